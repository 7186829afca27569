// auth_manager — the provider registry, the sign-in sequence, the password policy and the
// permission computation. Prints nothing; every failure is a result code. A failure is counted and
// the lock set in one statement, so counting stays exact with several processes on one database.
#include "auth_manager.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_perm.h"
#include "db_ldap.h"
#include "db_role.h"
#include "db_users.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Registry {
    int count = 0;
    int initialized = 0;
    const auth_provider *providers[kAuthMaxProviders] = {};
};

Registry g_mgr;

constexpr size_t kDnBufferSize = 512;

// The stored account a sign-in name belongs to, as the provider finds it (by the exact user name
// when it has no way of its own): 0, -7 for none, or a failed read's code.
int find_account(const auth_provider *provider, const char *username, orvik_auth_user *out) {
    if (provider != nullptr && provider->find_account != nullptr) return provider->find_account(username, out);
    return auth_db_user_get_by_username(username, out);
}

// Counts a wrong answer against the account and locks it once the count reaches the maximum, in
// one write. Answers -9 when the account is locked now, -8 when not, or the code of a failed step
// (never an uncounted -8).
int count_failure(const auth_provider *provider, const char *username) {
    AuthWiped<orvik_auth_user> user;
    int rc = find_account(provider, username, user.get());
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return ORVIK_AUTH_ERR_BAD_CREDENTIALS;
    if (rc != ORVIK_AUTH_OK) return rc;
    int max_attempts = auth_setting_get_int(AUTH_KEY_MAX_FAILED, 5);
    int minutes = auth_setting_get_int(AUTH_KEY_LOCKOUT_MINUTES, 30);
    rc = auth_db_user_record_failed_login(user->user_id, max_attempts, auth_now() + auth_minutes_to_seconds(minutes));
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return ORVIK_AUTH_ERR_BAD_CREDENTIALS;  // deleted meanwhile
    if (rc != ORVIK_AUTH_OK) return rc;
    rc = auth_db_user_is_locked(user->user_id, nullptr);
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return ORVIK_AUTH_ERR_BAD_CREDENTIALS;
    if (rc < 0) return rc;
    return rc == 1 ? ORVIK_AUTH_ERR_LOCKED : ORVIK_AUTH_ERR_BAD_CREDENTIALS;
}

// 1 when the account of that name is locked by time, 0 when not or there is none, or a failed
// read's code.
int locked_by_time(const auth_provider *provider, const char *username) {
    AuthWiped<orvik_auth_user> user;
    int rc = find_account(provider, username, user.get());
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return 0;
    if (rc != ORVIK_AUTH_OK) return rc;
    return auth_db_user_is_locked(user->user_id, nullptr);
}

// The state a refusal of the provider proved with the right password, from the record it left.
int proven_state(const orvik_auth_user &refused) {
    if (refused.must_change_password != 0) return ORVIK_AUTH_DIR_STATE_MUST_CHANGE;
    if (refused.password_expired != 0) return ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED;
    if (refused.status == ORVIK_AUTH_USER_DISABLED) return ORVIK_AUTH_DIR_STATE_DISABLED;
    if (refused.status == ORVIK_AUTH_USER_EXPIRED) return ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED;
    return ORVIK_AUTH_DIR_STATE_NONE;
}

}  // namespace

int auth_manager_init() {
    if (!g_mgr.initialized) {
        g_mgr = Registry();
        g_mgr.initialized = 1;
    }
    return ORVIK_AUTH_OK;
}

void auth_manager_cleanup() {
    g_mgr.count = 0;
    g_mgr.initialized = 0;
}

int auth_manager_register_provider(const auth_provider *provider) {
    if (!g_mgr.initialized) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (provider == nullptr || provider->authenticate == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    if (g_mgr.count >= kAuthMaxProviders) return ORVIK_AUTH_ERR_GENERAL;
    g_mgr.providers[g_mgr.count++] = provider;
    return ORVIK_AUTH_OK;
}

const auth_provider *auth_manager_get_provider(int type) {
    if (!g_mgr.initialized) return nullptr;
    for (int i = 0; i < g_mgr.count; ++i) {
        if (g_mgr.providers[i]->type == type) return g_mgr.providers[i];
    }
    return nullptr;
}

int auth_manager_validate_password_policy(const char *password) {
    if (password == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    int min_length = auth_setting_get_int(AUTH_KEY_PW_MIN_LENGTH, 8);
    int complexity = auth_setting_get_int(AUTH_KEY_PW_COMPLEXITY, 1);
    size_t len = std::strlen(password);
    if (min_length > 0 && len < static_cast<size_t>(min_length)) return ORVIK_AUTH_ERR_INVALID_ARG;
    if (complexity == 0) return ORVIK_AUTH_OK;
    if (len == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    bool upper = false, lower = false, digit = false, special = false;
    for (const char *p = password; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') {
            upper = true;
        } else if (c >= 'a' && c <= 'z') {
            lower = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            special = true;  // every other byte, those of non-ASCII characters too
        }
    }
    return upper && lower && digit && special ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_INVALID_ARG;
}

int auth_manager_effective_grants(const orvik_auth_user *user, orvik_auth_permissions *out, int *out_source,
                                  orvik_auth_ldap_grant **grants, int *count) {
    if (out_source != nullptr) *out_source = kAuthPermNone;
    if (grants != nullptr) *grants = nullptr;
    if (count != nullptr) *count = 0;
    if (user == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    auth_perm_clear_all(out);
    int roles = 0;
    int rc = auth_db_user_role_count(user->user_id, &roles);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (roles > 0) {
        rc = auth_db_user_permissions(user->user_id, out);
        if (rc != ORVIK_AUTH_OK) return rc;
        if (out_source != nullptr) *out_source = kAuthPermDirectRoles;
        // A sign-in needs no more; a review is shown the grants that direct roles set aside.
        if (grants == nullptr) return ORVIK_AUTH_OK;
    }
    if (user->auth_type != ORVIK_AUTH_TYPE_LDAP) return ORVIK_AUTH_OK;
    // Without a stored DN no container grant can apply; a read that fails is reported, never taken
    // for "no rights". Where no container grant covers the person, the grants on their groups do.
    char dn[kDnBufferSize];
    rc = auth_db_user_get_ldap_dn(user->user_id, dn, sizeof dn);
    if (rc != ORVIK_AUTH_OK && rc != ORVIK_AUTH_ERR_NOT_FOUND) return rc;
    orvik_auth_ldap_grant *hits = nullptr;
    int n = 0;
    if (rc == ORVIK_AUTH_OK && dn[0] != '\0') {
        rc = auth_db_ldap_ou_role_match_list(dn, &hits, &n);
    } else {
        rc = ORVIK_AUTH_OK;
    }
    if (rc == ORVIK_AUTH_OK && n == 0) {
        std::free(hits);
        hits = nullptr;
        rc = auth_db_ldap_group_grant_list(user->user_id, &hits, &n);
    }
    if (rc == ORVIK_AUTH_OK && roles > 0) {
        for (int i = 0; i < n; ++i) hits[i].is_effective = 0;
    } else if (rc == ORVIK_AUTH_OK) {
        orvik_auth_permissions granted;
        auth_perm_clear_all(&granted);
        rc = auth_db_ldap_grants_merge(hits, n, &granted);
        if (rc == ORVIK_AUTH_OK) {
            auth_perm_merge(out, &granted);
            if (out_source != nullptr && n > 0) *out_source = kAuthPermContainerGrants;
        }
    }
    if (rc != ORVIK_AUTH_OK) {
        std::free(hits);
        auth_perm_clear_all(out);
        if (out_source != nullptr) *out_source = kAuthPermNone;
        return rc;
    }
    if (grants != nullptr) {
        *grants = hits;
    } else {
        std::free(hits);
    }
    if (count != nullptr) *count = n;
    return ORVIK_AUTH_OK;
}

int auth_manager_compute_permissions(const orvik_auth_user *user, orvik_auth_permissions *out, int *out_source) {
    return auth_manager_effective_grants(user, out, out_source, nullptr, nullptr);
}

int auth_manager_authenticate(const char *username, const char *password, int auth_type, orvik_auth_user *out,
                              int *account_state) {
    if (account_state != nullptr) *account_state = ORVIK_AUTH_DIR_STATE_NONE;
    if (!g_mgr.initialized) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (username == nullptr || password == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;

    const auth_provider *provider = auth_manager_get_provider(auth_type);

    // A running lockout refuses before any provider sees the password, and counts nothing.
    int locked = locked_by_time(provider, username);
    if (locked < 0) return locked;
    if (locked == 1) return ORVIK_AUTH_ERR_LOCKED;

    if (provider == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;

    AuthWiped<orvik_auth_user> user;
    int rc = provider->authenticate(username, password, user.get());
    if (rc == ORVIK_AUTH_ERR_BAD_CREDENTIALS) {
        // The right password of an account that may not sign in now is no guess.
        const int state = proven_state(user.value);
        if (state == ORVIK_AUTH_DIR_STATE_NONE) return count_failure(provider, username);
        if (account_state != nullptr) *account_state = state;
        return ORVIK_AUTH_ERR_BAD_CREDENTIALS;
    }
    if (rc != ORVIK_AUTH_OK) return rc;

    rc = auth_db_user_update_last_login(user->user_id);
    if (rc != ORVIK_AUTH_OK) return rc;
    user->failed_login_count = 0;
    if (user->auth_type == ORVIK_AUTH_TYPE_LDAP) {
        orvik_auth_permissions perms;
        int source = kAuthPermNone;
        rc = auth_manager_compute_permissions(user.get(), &perms, &source);
        if (rc != ORVIK_AUTH_OK) return rc;
        // Signed in at the directory, but nothing here lets the user do anything.
        if (source == kAuthPermNone) return ORVIK_AUTH_ERR_PERMISSION_DENIED;
    }
    *out = user.value;
    return ORVIK_AUTH_OK;
}
