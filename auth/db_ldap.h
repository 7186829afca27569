// db_ldap — directory sources, their further search bases and the grants of roles to directory
// containers, with the questions grants raise: which grants cover a DN and which of them count,
// which lie on, above or below a DN, and which known directory users lie under a container.
// The administrator password of a source is stored only in protected form.
#ifndef DB_LDAP_H
#define DB_LDAP_H

#include "orvik_auth.h"

#include <cstddef>
#include <string>
#include <vector>

// Sources. Records read here hold the clear administrator password: callers wipe them after use.
int auth_db_ldap_source_insert(const orvik_auth_ldap_source *source, int *out_id);
int auth_db_ldap_source_update(const orvik_auth_ldap_source *source);
int auth_db_ldap_source_delete(int id);
int auth_db_ldap_source_list(int active_only, orvik_auth_ldap_source **out, int *out_count);
int auth_db_ldap_source_get(int id, orvik_auth_ldap_source *out);
// The source without its password, which is neither read nor decrypted; *has_password tells
// whether one is stored.
int auth_db_ldap_source_get_public(int id, orvik_auth_ldap_source *out, int *has_password);
int auth_db_ldap_source_get_first_active(orvik_auth_ldap_source *out);
// id > 0: that source; otherwise the first active one. -31 when there is none.
int auth_db_ldap_source_resolve(int id, orvik_auth_ldap_source *out);

// Search bases.
int auth_db_ldap_base_insert(const orvik_auth_ldap_base *base, int *out_id);
int auth_db_ldap_base_delete(int id);
int auth_db_ldap_base_list(int source_id, int active_only, orvik_auth_ldap_base **out, int *out_count);

// Container grants. Arrays are the caller's, released with free; zero rows give none.
int auth_db_ldap_ou_role_insert(int source_id, const char *ou_dn, const char *role_id, int is_recursive,
                                const char *created_by);
int auth_db_ldap_ou_role_delete(int id);
int auth_db_ldap_ou_role_list(int source_id, orvik_auth_ldap_ou_role **out, int *out_count);
// The grants covering dn, deepest container first, the deepest marked effective.
int auth_db_ldap_ou_role_match_list(const char *dn, orvik_auth_ldap_grant **out, int *out_count);
// Merges the sets of the roles of the effective ones of n grants into out; a failed read clears out
// and answers its code, as it is not a grant that adds nothing.
int auth_db_ldap_grants_merge(const orvik_auth_ldap_grant *hits, int n, orvik_auth_permissions *out);
// Union of the sets of the effective grants; *out_count (optional) gets the number of matching grants.
int auth_db_ldap_ou_role_match(const char *dn, orvik_auth_permissions *out, int *out_count);
int auth_db_ldap_group_mappings(int source_id, const char *dn, orvik_auth_ldap_group_mapping **out, int *out_count);
// The groups the directory user belonged to at the last sign-in, into *out; 0 or -12.
int auth_db_ldap_user_groups_get(const char *user_id, std::vector<std::string> *out);
// Replaces the groups the directory user belongs to, as the last sign-in read them (DNs of at most
// 511 bytes); part of the caller's transaction. Unchanged groups write nothing.
int auth_db_ldap_user_groups_set(const char *user_id, const std::vector<std::string> &group_dns);
// The grants on the groups the user belongs to, letter case aside, every one effective, oldest
// first. The array is the caller's, released with free.
int auth_db_ldap_group_grant_list(const char *user_id, orvik_auth_ldap_grant **out, int *out_count);
// Union of the sets of those grants; *out_count (optional) gets their number.
int auth_db_ldap_group_grant_match(const char *user_id, orvik_auth_permissions *out, int *out_count);
// The known directory users under ou_dn by the DN rule, and those whose groups include ou_dn.
int auth_db_ldap_group_member_list(const char *ou_dn, int recursive, orvik_auth_ldap_group_member **out,
                                   int *out_count);

// 1 when dn lies under ou_dn (its whole subtree, or only its direct children when recursive is 0).
int dn_is_under_ou(const char *dn, const char *ou_dn, int recursive);
// 1 plus the number of commas that separate RDNs.
int dn_depth(const char *dn);
void sort_hits_by_depth(orvik_auth_ldap_grant *hits, int count);
int auth_db_ldap_user_exists(const char *user_id);

// Failed sign-ins of a directory person who has no shadow user yet, kept by the entry's DN (letter
// case aside). reserve, inside the caller's write transaction: -9 while the entry's lockout runs,
// else one attempt counted and, at max_attempts, the entry locked until locked_until (*out_lock that
// value, else 0). release: takes back a reserved attempt and the lock it set (lock, 0 for none).
// clear: forgets the entry's count, at the first sign-in that makes its shadow user.
int auth_db_ldap_attempt_reserve(const char *dn, int max_attempts, int64_t locked_until, int64_t *out_lock);
int auth_db_ldap_attempt_release(const char *dn, int64_t lock);
int auth_db_ldap_attempt_clear(const char *dn);
// The entry's count and lock end (0 for none); 0, or -7 when nothing is counted for it.
int auth_db_ldap_attempt_get(const char *dn, int *out_count, int64_t *out_locked_until);

#endif
