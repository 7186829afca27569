// auth_manager — what lies between the exported front and the login providers: the provider
// record and its registry, the sign-in sequence with failed-login counting and time lockout, the
// password policy, and a user's effective permission set.
#ifndef AUTH_MANAGER_H
#define AUTH_MANAGER_H

#include "orvik_auth.h"

#include <functional>
#include <string>

// Whom a sign-in's attempts count against, found before anything is written; a provider may ask
// its directory for it.
struct auth_identity {
    std::string name;     // the name the person's stored account is looked up by
    std::string dn;       // the directory entry's DN, empty when unknown
    bool entry = false;   // the entry was found in the directory: attempts count for it before a
                          // shadow user exists
    bool nobody = false;  // the directory has no such person: nothing is counted, no bind is made
};

// A login provider: the operations one authentication type offers. An empty slot is not offered.
struct auth_provider {
    int type;  // ORVIK_AUTH_TYPE_*
    // 0 with the user in out, or a refusal. A -8 for which the directory proved the password leaves
    // the account's state in out (status disabled or expired, password_expired, or
    // must_change_password set): that refusal is not counted as a failed guess.
    int (*authenticate)(const char *username, const char *password, orvik_auth_user *out);
    int (*create_user)(const char *username, const char *full_name, const char *email, const char *password,
                       const char *created_by, orvik_auth_user *out);
    int (*get_user)(const char *user_id, orvik_auth_user *out);
    int (*update_user)(const orvik_auth_user *user);
    int (*delete_user)(const char *user_id);
    int (*reset_password)(const char *user_id, const char *password);
    // Ends every other session of the user with the old password; keep_session_id (the caller's
    // own, or null for none) stays valid.
    int (*change_password)(const char *user_id, const char *old_password, const char *new_password,
                           const char *keep_session_id);
    int (*create_session)(const orvik_auth_user *user, const char *ip_address, const char *device_info,
                          orvik_auth_session *out);
    int (*validate_session)(orvik_auth_session *session);
    int (*logout_session)(orvik_auth_session *session);
    int (*create_role)(const char *role_name, const char *description, const orvik_auth_permissions *permissions,
                       const char *created_by, orvik_auth_role *out);
    int (*get_role)(const char *role_id, orvik_auth_role *out);
    int (*assign_role)(const char *user_id, const char *role_id);
    int (*user_permissions)(const char *user_id, orvik_auth_permissions *out);
    int (*init)();
    void (*cleanup)();
    // The stored account that a sign-in name belongs to, which the lockout checks and a failure is
    // counted against: 0 and the account, -7 for none. Empty: the user of exactly that name.
    int (*find_account)(const char *username, orvik_auth_user *out);
    // Optional, all three or none. identify: whom the name belongs to, asked outside any write
    // transaction; 0, or the code of a failed lookup (then nothing is counted). find_identity: the
    // stored account of that identity, inside the transaction that reserves the attempt; 0 or -7.
    // authenticate_as: authenticate for that identity.
    int (*identify)(const char *username, auth_identity *out);
    int (*find_identity)(const auth_identity &identity, orvik_auth_user *out);
    int (*authenticate_as)(const char *username, const char *password, const auth_identity &identity,
                           orvik_auth_user *out);
};

// Where a user's permission set came from.
enum AuthPermissionSource {
    kAuthPermNone = 0,
    kAuthPermDirectRoles = 1,
    kAuthPermContainerGrants = 2,
};

constexpr int kAuthMaxProviders = 10;

int auth_manager_init();
void auth_manager_cleanup();
int auth_manager_register_provider(const auth_provider *provider);
// The first registered provider of that type, or null.
const auth_provider *auth_manager_get_provider(int type);

// 0 when the password meets the policy in the settings, -3 otherwise.
int auth_manager_validate_password_policy(const char *password);

// The rule by which a sign-in grants rights, for sign-ins and access reviews alike: the user's direct
// roles decide when it has any. A directory user without them gets the union of the effective
// (deepest) container grants covering its stored DN, letter case aside, or where none covers it, of
// the grants on the groups (nested ones included) it belonged to at its last sign-in. *out gets the
// set, *out_source (optional) an AuthPermissionSource; kAuthPermNone for a directory user means a
// sign-in is refused. grants (optional) gets the grants looked at, the effective ones marked (none
// with direct roles), and *count their number; the array is the caller's, released with free.
int auth_manager_effective_grants(const orvik_auth_user *user, orvik_auth_permissions *out, int *out_source,
                                  orvik_auth_ldap_grant **grants, int *count);

// auth_manager_effective_grants without the grants.
int auth_manager_compute_permissions(const orvik_auth_user *user, orvik_auth_permissions *out, int *out_source);

// Signs a user in with the provider of auth_type, counting failures and locking the account.
// *account_state (optional) gets ORVIK_AUTH_DIR_STATE_* of a refusal that proved the password.
int auth_manager_authenticate(const char *username, const char *password, int auth_type, orvik_auth_user *out,
                              int *account_state = nullptr);

// Whether the lock until locked_until on user_id's account is the one that the sign-in in progress
// on this thread set when it reserved its attempt: the attempt that reaches the limit is still
// checked, so a provider's own check of the lock must let it through.
bool auth_manager_is_attempt_lock(const char *user_id, int64_t locked_until);

// Asked once the password is proven and before anything is spent: 0 lets the sign-in go on, any
// other code refuses it with that code, the attempt not counted.
using AuthSignInGate = std::function<int(const orvik_auth_user &)>;
// Runs in the write transaction that spends the sign-in (a session opened): a failure undoes both.
using AuthSignInOpen = std::function<int(const orvik_auth_user &)>;

// auth_manager_authenticate with a gate and what the sign-in opens (either may be empty). The
// attempt is counted before the password is checked, in the transaction that decides whether the
// account may try, and a local password that had to be changed is spent in the transaction that
// runs open, on the condition that it is still unspent: -14 for every other sign-in with it.
int auth_manager_sign_in(const char *username, const char *password, int auth_type, const AuthSignInGate &gate,
                         const AuthSignInOpen &open, orvik_auth_user *out, int *account_state = nullptr);

#endif
