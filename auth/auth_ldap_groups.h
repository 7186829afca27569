// auth_ldap_groups — the groups a signed-in person belongs to, read on the connection bound as that
// person: on Active Directory by its in-chain rule in one search; elsewhere the groups whose member
// or uniqueMember names the person, then those that name one of these, and so on. Only what the
// server answers makes a person a member; groups known from an earlier sign-in merely let one search
// ask about several levels at once. Prints one line per failure, never a password.
#ifndef AUTH_LDAP_GROUPS_H
#define AUTH_LDAP_GROUPS_H

#include "auth_ldap.h"

#include <string>
#include <vector>

struct ldap;  // libldap's LDAP handle

// The DNs of the groups under cfg's base DN that hold person_dn, nested ones too, into *groups in the
// order found. known (the groups of an earlier sign-in; may be empty, stale or wrong) only steers the
// searches, never the answer. 0, or -35 when a search fails.
int auth_ldap_read_groups(struct ldap *ld, const ldap_config &cfg, const std::string &person_dn,
                          const std::vector<std::string> &known, std::vector<std::string> *groups);

#endif
