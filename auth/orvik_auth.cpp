// orvik_auth — the exported front of the library. Prints nothing; every failure is a result code.
// Each export that takes a session runs the session check or the administrator gate first and only
// then looks at its own arguments, so a bad argument on a dead session answers the session's code.
#include "orvik_auth.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_lifecycle.h"
#include "auth_manager.h"
#include "auth_perm.h"
#include "db_role.h"
#include "db_users.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kVersion[] = "1.0.0";
constexpr char kSystem[] = "system";
constexpr char kAdminRoleName[] = "Administrator";
constexpr char kAdminRoleDescription[] = "Built-in administrator role";
constexpr char kAdminFullName[] = "System Administrator";
// Rights bits 0 to 15 of the first administrator's role; 16 to 31 are left for later rights.
constexpr uint32_t kAdminRights = 65535;

template <typename T>
void wipe_and_free(T *records, int count) {
    if (records == nullptr) return;
    if (count > 0) auth_crypto_wipe(records, static_cast<size_t>(count) * sizeof(T));
    std::free(records);
}

const auth_provider *local_provider() { return auth_manager_get_provider(ORVIK_AUTH_TYPE_LOCAL); }

// Every right and every command, with the rights view narrowed to the rights defined so far.
orvik_auth_permissions administrator_permissions() {
    orvik_auth_permissions set;
    std::memset(set.bits, 0xFF, sizeof set.bits);
    auth_perm_from_u32(&set, kAdminRights);
    return set;
}

// Finds the administrator role or makes it; an existing role of that name is taken as it is.
int administrator_role(const auth_provider *local, orvik_auth_role *role) {
    int rc = auth_db_role_get_by_name(kAdminRoleName, role);
    if (rc != ORVIK_AUTH_ERR_NOT_FOUND) return rc;
    if (local->create_role == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    orvik_auth_permissions set = administrator_permissions();
    return local->create_role(kAdminRoleName, kAdminRoleDescription, &set, kSystem, role);
}

struct SecuritySetting {
    const char *key;
    int value;
};

} // namespace

extern "C" {

const char *orvik_auth_get_version(void) { return kVersion; }

int orvik_auth_init(const char *db_path) { return auth_lifecycle_init(db_path); }

void orvik_auth_cleanup(void) { auth_lifecycle_cleanup(); }

int orvik_auth_needs_setup(void) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    int count = 0;
    int rc = auth_db_user_count(&count);
    if (rc != ORVIK_AUTH_OK) return rc;
    return count == 0 ? 1 : 0;
}

int orvik_auth_create_initial_admin(const char *username, const char *password) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (username == nullptr || username[0] == '\0' || password == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    int count = 0;
    int rc = auth_db_user_count(&count);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (count > 0) return ORVIK_AUTH_ERR_EXISTS;
    const auth_provider *local = local_provider();
    if (local == nullptr || local->create_user == nullptr || local->assign_role == nullptr ||
        local->delete_user == nullptr) {
        return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    }
    AuthWiped<orvik_auth_user> admin;
    rc = local->create_user(username, kAdminFullName, nullptr, password, kSystem, admin.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    // The first administrator chose this password himself.
    auth_db_user_set_must_change_password(admin->user_id, 0);
    orvik_auth_role role;
    rc = administrator_role(local, &role);
    if (rc == ORVIK_AUTH_OK) rc = local->assign_role(admin->user_id, role.role_id);
    // An administrator without his role could never administer: take the account back.
    if (rc != ORVIK_AUTH_OK) local->delete_user(admin->user_id);
    return rc;
}

int orvik_auth_configure_security(int session_timeout_minutes, int max_failed_login_attempts,
                                  int account_lockout_duration_minutes, int password_min_length,
                                  int password_require_complexity, int password_expiry_days) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (session_timeout_minutes < 1 || session_timeout_minutes > 1440 || max_failed_login_attempts < 1 ||
        max_failed_login_attempts > 100 || account_lockout_duration_minutes < 1 || password_min_length < 6 ||
        password_min_length > 128 || (password_require_complexity != 0 && password_require_complexity != 1) ||
        password_expiry_days < 0 || password_expiry_days > 365) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    const SecuritySetting settings[] = {
        {AUTH_KEY_SESSION_TIMEOUT, session_timeout_minutes},
        {AUTH_KEY_MAX_FAILED, max_failed_login_attempts},
        {AUTH_KEY_LOCKOUT_MINUTES, account_lockout_duration_minutes},
        {AUTH_KEY_PW_MIN_LENGTH, password_min_length},
        {AUTH_KEY_PW_COMPLEXITY, password_require_complexity},
        {AUTH_KEY_PW_EXPIRY_DAYS, password_expiry_days},
    };
    // One policy: either all six values change or none does.
    if (auth_db_begin() != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_DATABASE;
    for (const SecuritySetting &s : settings) {
        if (auth_setting_set_int(s.key, s.value) != ORVIK_AUTH_OK) {
            auth_db_rollback();
            return ORVIK_AUTH_ERR_DATABASE;
        }
    }
    if (auth_db_commit() != ORVIK_AUTH_OK) {
        auth_db_rollback();
        return ORVIK_AUTH_ERR_DATABASE;
    }
    return ORVIK_AUTH_OK;
}

void orvik_auth_user_destroy(orvik_auth_user *user) { wipe_and_free(user, 1); }

void orvik_auth_user_list_free(orvik_auth_user *users, int count) { wipe_and_free(users, count); }

void orvik_auth_role_destroy(orvik_auth_role *role) { wipe_and_free(role, 1); }

void orvik_auth_role_list_free(orvik_auth_role *roles, int count) { wipe_and_free(roles, count); }

void orvik_auth_session_destroy(orvik_auth_session *session) { wipe_and_free(session, 1); }

} // extern "C"
