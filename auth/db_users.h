// db_users — the only code that reads and writes the users table. Checks its arguments and nothing
// else: the callers decide who may do what. Deleted users are invisible to every operation.
#ifndef DB_USERS_H
#define DB_USERS_H

#include "orvik_auth.h"

#include <cstddef>
#include <cstdint>

int auth_db_user_insert(const orvik_auth_user *user);
int auth_db_user_get_by_id(const char *user_id, orvik_auth_user *out);
int auth_db_user_get_by_username(const char *username, orvik_auth_user *out);
int auth_db_user_count(int *out_count);
// auth_type < 0 lists every type; the array is the caller's (orvik_auth_user_list_free).
int auth_db_user_list(int auth_type, orvik_auth_user **out, int *out_count);
int auth_db_user_update(const orvik_auth_user *user);
int auth_db_user_soft_delete(const char *user_id, const char *deleted_by);
int auth_db_user_update_password(const char *user_id, const char *hash, int64_t password_expires_at);
// Writes hash, expiry and the must-change flag in one statement.
int auth_db_user_set_password(const char *user_id, const char *hash, int64_t password_expires_at,
                              int must_change_password);
int auth_db_user_reset_password(const char *user_id, const char *hash, const char *modified_by,
                                int64_t password_expires_at);
// Writes a sign-in: last_login_at now, failed count and lock cleared, and a local password that had
// to be changed expired now, since it was good for this one sign-in.
int auth_db_user_update_last_login(const char *user_id);
int auth_db_user_increment_failed_login(const char *user_id);
// Adds one failed sign-in to the count and, when the count reaches max_attempts, locks the account
// until locked_until, in one statement, so that failures in other processes are never lost. -7 for
// no such user.
int auth_db_user_record_failed_login(const char *user_id, int max_attempts, int64_t locked_until);
int auth_db_user_set_lockout(const char *user_id, int64_t locked_until);
// Reserves one sign-in attempt before its password is checked, inside the caller's write
// transaction, so that the decision and the count are one step for every process: -9 while a
// lockout runs (nothing counted), else the attempt counted as failed and, when it reaches
// max_attempts, the account locked until locked_until (*out_lock that value, else 0). -7 no user.
int auth_db_user_reserve_attempt(const char *user_id, int max_attempts, int64_t locked_until, int64_t *out_lock);
// Raises the account's failed count to at least count and its lock to at least locked_until (0:
// none), for attempts counted elsewhere for the same person. -7 no user.
int auth_db_user_add_attempts(const char *user_id, int count, int64_t locked_until);
// Takes back a reserved attempt whose outcome proved nothing against the password, and the lock it
// set (lock, 0 for none) unless another write replaced it.
int auth_db_user_release_attempt(const char *user_id, int64_t lock);
// The sign-in's one step: clears count and lock and spends a local password that had to be changed,
// only while that password (hash, the one just checked) is still the account's and unspent, so that
// one sign-in alone can win it. 0; -14 when it was spent meanwhile; -8 when the account or its
// password changed meanwhile.
int auth_db_user_spend_sign_in(const char *user_id, const char *hash);
// The hash of the password last handed out for the account (created or reset), into out
// (kAuthHashTextSize bytes); empty when there is none. -7 no user.
int auth_db_user_get_first_password_hash(const char *user_id, char *out, size_t size);
// 1 while a lockout runs, 0 otherwise; *out_locked_until gets the stored end (0 for none).
int auth_db_user_is_locked(const char *user_id, int64_t *out_locked_until);
int auth_db_user_set_ldap_dn(const char *user_id, const char *dn);
int auth_db_user_get_ldap_dn(const char *user_id, char *buf, size_t size);
int auth_db_user_set_must_change_password(const char *user_id, int flag);
// The user's password is its own: no change asked for, and it expires at password_expires_at.
int auth_db_user_keep_password(const char *user_id, int64_t password_expires_at);

// The directory users that one person may already have, letter case aside (auth_name_fold): user name name or
// user id "ldap:" + name, or the stored DN dn when dn is not null or empty. The live ones go to *out
// (an allocated array, released with orvik_auth_user_list_free), best first: the id "ldap:" + name
// exactly, then a DN match, then the oldest; *out_deleted counts the deleted ones.
int auth_db_user_directory_matches(const char *name, const char *dn, orvik_auth_user **out, int *out_count,
                                   int *out_deleted);

// Whether a directory person is already known here, by the rule above and whatever the entry's
// spelling: 1 when an account matches, a deleted one too; 0 when none; or a failed read's code.
// live_id (optional, size bytes) gets the user id of the best live match, empty when none.
int auth_db_user_directory_known(const char *name, const char *dn, char *live_id, size_t size);

// The shadow user of a directory person, as directory sign-in and import insert it: user id "ldap:"
// followed by username, full name display_name or else username, mail (empty: none), no password,
// auth type directory, active, created now by created_by. The entry's DN is stored after the insert.
// -3 when the user id, the name, the full name or the mail would not fit its field.
int auth_db_user_make_ldap_shadow(const char *username, const char *display_name, const char *mail,
                                  const char *created_by, orvik_auth_user *out);

#endif
