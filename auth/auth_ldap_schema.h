// auth_ldap_schema — the person filters of one directory server, as its schema allows them. A
// filter term that names a class the server's schema does not define evaluates to Undefined
// (RFC 4511, 4.5.1), and so does its negation: "(!(objectClass=computer))" ANDed into a filter makes
// it match nothing on a server without Active Directory's class computer, OpenLDAP with its stock
// schemas among them. The exclusion of computer accounts therefore goes into the filters only for a
// server whose schema knows the class, read once per server from the subschema entry its root DSE
// names, and kept until the pool is shut down. Runs on the library's one calling thread.
#ifndef AUTH_LDAP_SCHEMA_H
#define AUTH_LDAP_SCHEMA_H

#include <string>

struct ldap;  // libldap's LDAP handle

// Whether the person filters for server_uri must leave computer accounts out: its schema defines
// the object class computer, or, where the schema cannot be read, the root DSE names the Active
// Directory capability. Reads through the bound connection ld, each step waiting at most
// timeout_seconds, unless the answer for server_uri is known. Returns LDAP_SUCCESS, or the code of
// a root DSE read that failed or of a server that stopped answering (then *exclude is false and
// nothing is kept); a subschema the account may not read falls back to the capability.
int dir_schema_excludes_computers(struct ldap *ld, const char *server_uri, int timeout_seconds, bool *exclude);

// Forgets what was read of every server.
void dir_schema_forget();

// Persons: entries of the person classes, less computer accounts where exclude is set.
std::string dir_person_filter(bool exclude);
// One person by sAMAccountName or uid; escaped_name is the filter-escaped name.
std::string dir_person_by_name_filter(bool exclude, const char *escaped_name);
// The browse filter: containers, groups and persons, computer accounts left out where exclude is set.
std::string dir_browse_filter(bool exclude);

#endif
