// auth_ldap_dir — the directory work of the administration functions, on libldap: one person by name
// or by DN, persons by keyword over search bases, the children of an entry, and the connection test.
// Bound administrator connections wait in a pool of four slots and are reused while they have been
// idle for at most five minutes, and what a sign-in server's root DSE said of its kind is kept as
// long; the connection test is never pooled. Prints its own diagnostic
// lines ("[orvik_auth] ..."), never a password; every failure is also a result code.
#ifndef AUTH_LDAP_DIR_H
#define AUTH_LDAP_DIR_H

#include "orvik_auth.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

struct ldap;     // libldap's LDAP handle
struct ldapmsg;  // libldap's LDAPMessage

// Persons in a directory: every person entry that is not a machine account; and one of them by
// sAMAccountName or uid, a format whose two "%s" both take the filter-escaped name.
extern const char kDirPersonFilter[];
extern const char kDirPersonByNameFilter[];

// Requests on a source's pooled administrator connection. Arrays are the caller's, released with a
// plain free; no result gives no array and count 0.
int auth_ldap_dir_browse_children(const orvik_auth_ldap_source *source, const char *parent_dn,
                                  orvik_auth_ldap_tree_node **out, int *out_count);
int auth_ldap_dir_search_users(const orvik_auth_ldap_source *source, const orvik_auth_ldap_base *bases,
                               int base_count, const char *keyword, int max_results,
                               orvik_auth_ldap_entry **out, int *out_count);
int auth_ldap_dir_get_user_info(const orvik_auth_ldap_source *source, const char *username,
                                orvik_auth_ldap_entry *out);
int auth_ldap_dir_get_user_info_by_dn(const orvik_auth_ldap_source *source, const char *dn,
                                      orvik_auth_ldap_entry *out);

// Connects to server_uri, binds (anonymously for a null or empty bind_dn) and reads the root DSE, on
// a connection of its own. message (optional) gets "<step>: <reason>" on failure, empty on success.
int auth_ldap_dir_test(const char *server_uri, const char *bind_dn, const char *password, int timeout_seconds,
                       char *message, size_t size);

// Escapes value for an LDAP filter: "(", ")", "*" and "\" become \28, \29, \2a and \5c. A null value
// gives the empty text. -3 for a null or empty buffer, or when the escaped text and its NUL exceed size.
int auth_ldap_escape_filter_value(const char *value, char *out, size_t size);

// Closes every pooled connection.
void auth_ldap_dir_pool_shutdown();

// Opens a connection to server_uri without binding: protocol 3, referrals never followed, the
// connect and every synchronous call bounded by timeout_seconds (10 when not positive). An ldaps://
// server must present a certificate that verifies against the installation's CA file (or the system
// trust store). -33 with "initialize: ..." or "connect: ..." in message (optional) on failure.
int dir_connect(const char *server_uri, int timeout_seconds, struct ldap **out, char *message, size_t size);

// Simple bind with dn and password. A non-empty dn with an empty password is refused here (an
// unauthenticated bind would pass for a good one): -34, *ldap_rc LDAP_INAPPROPRIATE_AUTH. Otherwise
// 0 or -34 with the server's code in *ldap_rc (optional).
int dir_simple_bind(struct ldap *ld, const char *dn, const char *password, int *ldap_rc);

// Searches in pages of page_size (RFC 2696, not critical: a server without it answers whole), so
// that a server's size limit on one answer never cuts a listing. take(entry) gets every entry and
// answers false once it wants no more; the rest of the search is then given up. Answers the
// server's last result code (LDAP_SIZELIMIT_EXCEEDED when it cut the listing all the same); each
// page waits at most timeout_seconds, and *ldap_ms grows by the time spent waiting. also (optional)
// goes with every page request.
int dir_paged_search(struct ldap *ld, const char *base, int scope, const char *filter, const char **attrs,
                     int timeout_seconds, int page_size, int64_t *ldap_ms,
                     const std::function<bool(struct ldapmsg *)> &take, struct ldapcontrol *also = nullptr);

// Whether the server at server_uri, reached through the bound connection ld, is an Active Directory
// domain controller, as its root DSE says. The answer is kept for that address while a pooled
// connection may idle; a read that fails answers false and is not kept.
bool dir_is_active_directory(struct ldap *ld, const char *server_uri);

// Unbinds and frees a connection; null is ignored.
void dir_close(struct ldap *ld);

// The first value of attr, by its byte length, into field of size bytes (cut at a character
// boundary); false when the entry has none or only an empty one.
bool dir_read_attr(struct ldap *ld, struct ldapmsg *entry, const char *attr, char *field, size_t size);

// The entry's DN whole into field of size bytes: 0, -7 when the client library yields none, -3 when
// it does not fit (the field is then empty: a cut DN would name another entry).
int dir_read_dn(struct ldap *ld, struct ldapmsg *entry, char *field, size_t size);

// libldap writes to its sockets with write(2), so a server that has dropped the connection raises
// SIGPIPE, whose default action ends the process. While a guard lives, SIGPIPE is blocked on the
// calling thread and one raised meanwhile is consumed, so the dead server shows as an error code.
// Every function of this module that reaches a server runs under one; guards nest.
class DirSigpipeGuard {
public:
    DirSigpipeGuard();
    ~DirSigpipeGuard();
    DirSigpipeGuard(const DirSigpipeGuard &) = delete;
    DirSigpipeGuard &operator=(const DirSigpipeGuard &) = delete;

private:
#ifndef _WIN32
    sigset_t old_mask_;
    bool was_pending_ = false;
#endif
};

// A value as it may appear in a diagnostic line: every byte outside printable ASCII becomes "?", so a
// value can never start a line of its own, and the text is cut at limit bytes.
std::string auth_ldap_diag_value(const char *value, size_t limit = 511);

// The clock of the pool's idle limit, in milliseconds since 1970; null restores the system clock.
// For tests.
void dir_pool_set_clock(int64_t (*now_ms)());

#endif
