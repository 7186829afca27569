// auth_ldap_dir — the directory reads of the administration functions, on libldap: one person by name
// or by DN, persons by keyword over search bases, the children of an entry, and the connection test.
// The reads run on the pooled administrator connections (auth_ldap_pool); the connection test is
// never pooled. Prints its own diagnostic lines ("[orvik_auth] ..."), never a password; every failure
// is also a result code.
#ifndef AUTH_LDAP_DIR_H
#define AUTH_LDAP_DIR_H

#include "orvik_auth.h"

#include <cstddef>

// The person filters of a server are auth_ldap_schema's, which leaves computer accounts out only
// where the server's schema knows their class.

// Requests on a source's pooled administrator connection. Arrays are the caller's, released with a
// plain free; no result gives no array and count 0.
int auth_ldap_dir_browse_children(const orvik_auth_ldap_source *source, const char *parent_dn,
                                  orvik_auth_ldap_tree_node **out, int *out_count);
int auth_ldap_dir_search_users(const orvik_auth_ldap_source *source, const orvik_auth_ldap_base *bases, int base_count,
                               const char *keyword, int max_results, orvik_auth_ldap_entry **out, int *out_count);
int auth_ldap_dir_get_user_info(const orvik_auth_ldap_source *source, const char *username, orvik_auth_ldap_entry *out);
int auth_ldap_dir_get_user_info_by_dn(const orvik_auth_ldap_source *source, const char *dn, orvik_auth_ldap_entry *out);

// Connects to server_uri (StartTLS first with use_tls), binds (anonymously for a null or empty
// bind_dn) and reads the root DSE, on a connection of its own. message (optional) gets
// "<step>: <reason>" on failure, empty on success.
int auth_ldap_dir_test(const char *server_uri, int use_tls, const char *bind_dn, const char *password,
                       int timeout_seconds, char *message, size_t size);

#endif
