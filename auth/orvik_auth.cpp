// orvik_auth — the exported front of the library. Prints nothing; every failure is a result code.
// Each export that takes a session runs the session check or the administrator gate first and only
// then looks at its own arguments, so a bad argument on a dead session answers the session's code.
#include "orvik_auth.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_first_password.h"
#include "auth_ldap.h"
#include "auth_lifecycle.h"
#include "auth_local_db.h"
#include "auth_manager.h"
#include "db_app_perm.h"
#include "auth_perm.h"
#include "auth_session_check.h"
#include "auth_subject.h"
#include "auth_text.h"
#include "db_role.h"
#include "db_users.h"
#include "recovery.h"
#include "sqlite_check.h"

#include <cstdlib>
#include <cstring>

namespace {

// Puts a C interface over the library's internal layers. Each export checks initialization, the
// session or the administrator gate, then its own pointers and strings, and hands the work to a
// provider slot, the database layer, or the recovery and first-password helpers. Sign-in, logout
// and password change use the provider picked by the sign-in type or by the session. The user and
// role calls that go through a provider use the local one. Records made here come from calloc and
// the destroy and list-free exports wipe them before freeing. Changes that could drop the last
// local administrator run inside keeping_an_administrator, and newly drawn passwords are held per
// session until an administrator takes them.
constexpr char kVersion[] = "1.0.0";
constexpr char kSystem[] = "system";
constexpr char kAdminRoleName[] = "Administrator";
constexpr char kAdminRoleDescription[] = "Built-in administrator role";
constexpr char kAdminFullName[] = "System Administrator";
// Rights bits 0 to 15 of the first administrator's role; 16 to 31 are left for later rights.
constexpr uint32_t kAdminRights = 65535;

// Wipes count records' worth of bytes before freeing, so the freed memory keeps none of the record
// contents; e.g. 3 users wipe 3 * sizeof(orvik_auth_user) bytes. A count of zero or less skips the
// wipe but still frees, and null does nothing.
template <typename T>
void wipe_and_free(T *records, int count) {
    if (records == nullptr) return;
    if (count > 0) auth_crypto_wipe(records, static_cast<size_t>(count) * sizeof(T));
    std::free(records);
}

// Null when no local provider is registered; the callers below turn that into
// ORVIK_AUTH_ERR_NOT_INITIALIZED.
const auth_provider *local_provider() { return auth_manager_get_provider(ORVIK_AUTH_TYPE_LOCAL); }

// One slot of the local provider, or null when the provider or the slot is missing. The user and
// role operations run here whatever the type of the session that asks for them.
template <typename Slot>
Slot local_slot(Slot auth_provider::*slot) {
    const auth_provider *local = local_provider();
    // Reads the slot through a pointer to member, so one helper serves every slot; e.g.
    // local_slot(&auth_provider::update_user) yields the local update function or null.
    return local != nullptr ? local->*slot : nullptr;
}

// A zero-filled record for the caller, or null when memory runs out.
template <typename T>
T *new_record() {
    // Paired with std::free in wipe_and_free, which is how every record made here is released.
    return static_cast<T *>(std::calloc(1, sizeof(T)));
}

// Nulls the caller's out pointer before any check, so every error return leaves null rather than a
// stale pointer; a null out is itself tolerated.
template <typename T>
void clear_out(T **out) {
    if (out != nullptr) *out = nullptr;
}

// The list form also zeroes the count, so a caller that frees with (null, 0) after a failure frees
// nothing.
template <typename T>
void clear_out(T **out, int *count) {
    clear_out(out);
    if (count != nullptr) *count = 0;
}

// Null and "" are treated alike for names and ids.
bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// Reads session->user_id without a null check, so the session must already have passed the session
// check or the administrator gate. Every caller below does that first, and also rejects an empty
// user_id.
bool is_own_account(const orvik_auth_session *session, const char *user_id) {
    return std::strcmp(session->user_id, user_id) == 0;
}

// Whether names without a user belong to the directory: only while a directory provider serves
// them and directory sign-in is configured.
int directory_sign_in_enabled() {
    return auth_manager_get_provider(ORVIK_AUTH_TYPE_LDAP) != nullptr && auth_ldap_is_enabled() ? 1 : 0;
}

// Hands a user record to the caller without its stored hash.
void hand_out_user(orvik_auth_user *user) { auth_crypto_wipe(user->password_hash, sizeof user->password_hash); }

// Runs a table read that fills a new record for the caller: *out gets it on success, else it is freed.
template <typename T, typename Read>
int read_record(const char *key, Read read, T **out) {
    // A null read means the local provider or its slot is missing, and this is reported before any
    // memory is taken.
    if (read == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    T *record = new_record<T>();
    if (record == nullptr) return ORVIK_AUTH_ERR_NO_MEMORY;
    // read fills the zeroed record. On failure the partly filled record is wiped and freed, and
    // *out stays null as the caller cleared it.
    int rc = read(key, record);
    if (rc != ORVIK_AUTH_OK) {
        wipe_and_free(record, 1);
        return rc;
    }
    *out = record;
    return ORVIK_AUTH_OK;
}

// Every right and every command, with the rights view narrowed to the rights defined so far.
orvik_auth_permissions administrator_permissions() {
    // Every bit is set first and the rights are applied second. Role creation below starts from a
    // cleared set instead, so only this role starts out holding commands.
    orvik_auth_permissions set;
    std::memset(set.bits, 0xFF, sizeof set.bits);
    auth_perm_from_u32(&set, kAdminRights);
    return set;
}

// Finds the administrator role or makes it; an existing role of that name is taken as it is.
int administrator_role(const auth_provider *local, orvik_auth_role *role) {
    // Any answer other than not found, success included, returns as it is; only a missing role
    // goes on to be created by the system name.
    int rc = auth_db_role_get_by_name(kAdminRoleName, role);
    if (rc != ORVIK_AUTH_ERR_NOT_FOUND) return rc;
    // A missing create_role slot is checked only when a role has to be made.
    if (local->create_role == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    orvik_auth_permissions set = administrator_permissions();
    return local->create_role(kAdminRoleName, kAdminRoleDescription, &set, kSystem, role);
}

// Runs change in one transaction and keeps it only when an active local user still holds the
// administrator right afterwards: otherwise nobody could sign in to give it back (-3, nothing
// changed). A station that had no such user before is not held to it.
template <typename Change>
int keeping_an_administrator(Change change) {
    // auth_db_local_admin_exists answers 1, 0 or a negative code, and a negative answer is
    // returned from the transaction as it is.
    return auth_db_in_transaction([&] {
        const int before = auth_db_local_admin_exists();
        if (before < 0) return before;
        int rc = change();
        // A failed change returns its own code. When no administrator existed before (before ==
        // 0), the change stands without the second count.
        if (rc != ORVIK_AUTH_OK || before == 0) return rc;
        const int after = auth_db_local_admin_exists();
        if (after < 0) return after;
        // Example: deleting the only active local administrator gives before 1 and after 0, so the
        // answer is ORVIK_AUTH_ERR_INVALID_ARG.
        return after == 1 ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_INVALID_ARG;
    });
}

// Pairs a settings key with the value to store, so the six policy values are written in one loop.
struct SecuritySetting {
    const char *key;
    int value;
};

// The settings key of the installation identity; one installation, one id, kept beside the
// security settings.
constexpr char kInstallationKey[] = "installation_id";
// Longest accepted id in characters; get_installation sizes its read buffer from it as well.
constexpr size_t kInstallationMax = 64;

// Accepts 1 to 64 ASCII letters, digits and hyphens; e.g. "site-01" passes, while "site_01" or a
// 65-character id fails. The caller has already rejected null.
bool installation_id_valid(const char *id) {
    const size_t len = std::strlen(id);
    if (len == 0 || len > kInstallationMax) return false;
    for (size_t i = 0; i < len; ++i) {
        const char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Static storage that the caller must not free.
const char *orvik_auth_get_version(void) { return kVersion; }

int orvik_auth_init(const char *db_path) { return auth_lifecycle_init(db_path); }

void orvik_auth_cleanup(void) { auth_lifecycle_cleanup(); }

int orvik_auth_check_file(int whole) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    halvo_db::FileCheck file =
        halvo_db::check_file(auth_db_handle(), whole != 0 ? halvo_db::CheckDepth::Whole : halvo_db::CheckDepth::Quick);
    // Three outcomes: Sound maps to OK, Damaged to ORVIK_AUTH_ERR_CORRUPT, and any other result to
    // ORVIK_AUTH_ERR_DATABASE. whole nonzero asks for the full check, zero for the quick one.
    if (file == halvo_db::FileCheck::Sound) return ORVIK_AUTH_OK;
    return file == halvo_db::FileCheck::Damaged ? ORVIK_AUTH_ERR_CORRUPT : ORVIK_AUTH_ERR_DATABASE;
}

int orvik_auth_needs_setup(void) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    int count = 0;
    int rc = auth_db_user_count(&count);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Answers 1 only for an empty user table, 0 once any user exists, or the count's failure code.
    return count == 0 ? 1 : 0;
}

int orvik_auth_get_installation(char *buf, size_t size) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (buf == nullptr || size == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    // One byte beyond the longest id: a longer stored text is handed out cut, and matches no id.
    char text[kInstallationMax + 2] = {};
    const int rc = auth_db_setting_get(kInstallationKey, text, sizeof text);
    // No stored id is not an error: the caller gets an empty string and OK.
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) {
        buf[0] = '\0';
        return ORVIK_AUTH_OK;
    }
    if (rc != ORVIK_AUTH_OK) return rc;
    const size_t len = std::strlen(text);
    // The id and its terminator must fit. E.g. a 10-character id needs a size of at least 11; a
    // size of 10 answers invalid argument and leaves buf untouched.
    if (len >= size) return ORVIK_AUTH_ERR_INVALID_ARG;
    std::memcpy(buf, text, len + 1);
    return ORVIK_AUTH_OK;
}

int orvik_auth_set_installation(const char *id) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (id == nullptr || !installation_id_valid(id)) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Any store failure is reported as ORVIK_AUTH_ERR_DATABASE, whatever code the settings layer
    // gave.
    return auth_db_setting_set(kInstallationKey, id) == ORVIK_AUTH_OK ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_DATABASE;
}

int orvik_auth_create_initial_admin(const char *username, const char *password) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (empty(username) || password == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    int count = 0;
    int rc = auth_db_user_count(&count);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Allowed only while the user table is empty; once any user exists the call answers
    // ORVIK_AUTH_ERR_EXISTS before anything is made.
    if (count > 0) return ORVIK_AUTH_ERR_EXISTS;
    const auth_provider *local = local_provider();
    // All three slots are checked up front, because a failure after create_user needs delete_user
    // to take the account back.
    if (local == nullptr || local->create_user == nullptr || local->assign_role == nullptr ||
        local->delete_user == nullptr) {
        return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    }
    AuthWiped<orvik_auth_user> admin;
    // A null email, with the system name as creator. The password is the caller's own, not a drawn
    // one.
    rc = local->create_user(username, kAdminFullName, nullptr, password, kSystem, admin.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    // The first administrator chose this password himself: it is his own, with the usual expiry.
    auth_db_user_keep_password(admin->user_id, auth_new_password_expiry());
    orvik_auth_role role;
    rc = administrator_role(local, &role);
    // Role lookup or creation, then assignment; the first failure carries through to the undo
    // below. A role made here stays even if assignment then fails.
    if (rc == ORVIK_AUTH_OK) rc = local->assign_role(admin->user_id, role.role_id);
    // An administrator without his role could never administer: take the account back.
    if (rc != ORVIK_AUTH_OK) local->delete_user(admin->user_id);
    return rc;
}

int orvik_auth_configure_security(int session_timeout_minutes, int max_failed_login_attempts,
                                  int account_lockout_duration_minutes, int password_min_length,
                                  int password_require_complexity, int password_expiry_days) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // Accepted ranges: timeout 1 to 1440 minutes, 1 to 100 failed attempts, lockout of at least 1
    // minute with no upper bound, minimum length 6 to 128, complexity 0 or 1, expiry 0 to 365
    // days. E.g. a timeout of 0 or 1441 is refused before anything is written.
    if (session_timeout_minutes < 1 || session_timeout_minutes > 1440 || max_failed_login_attempts < 1 ||
        max_failed_login_attempts > 100 || account_lockout_duration_minutes < 1 || password_min_length < 6 ||
        password_min_length > 128 || (password_require_complexity != 0 && password_require_complexity != 1) ||
        password_expiry_days < 0 || password_expiry_days > 365) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    const SecuritySetting settings[] = {
        {AUTH_KEY_SESSION_TIMEOUT, session_timeout_minutes},          {AUTH_KEY_MAX_FAILED, max_failed_login_attempts},
        {AUTH_KEY_LOCKOUT_MINUTES, account_lockout_duration_minutes}, {AUTH_KEY_PW_MIN_LENGTH, password_min_length},
        {AUTH_KEY_PW_COMPLEXITY, password_require_complexity},        {AUTH_KEY_PW_EXPIRY_DAYS, password_expiry_days},
    };
    // One policy: either all six values change or none does.
    if (auth_db_begin_write() != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_DATABASE;
    // Any failed write rolls back the whole batch, and a failed commit also tries a rollback.
    // Every failure here maps to ORVIK_AUTH_ERR_DATABASE.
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

int orvik_auth_resolve_auth_type(const char *username, int *auth_type) {
    // Here the arguments are checked before the init check, so null arguments answer invalid
    // argument even before init.
    if (username == nullptr || auth_type == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    *auth_type = ORVIK_AUTH_TYPE_LOCAL;
    AuthWiped<orvik_auth_user> user;
    // A name in the user table takes that user's stored type. Any lookup failure, not only not
    // found, falls to the directory rule, and without directory sign-in the answer stays local.
    if (auth_db_user_get_by_username(username, user.get()) == ORVIK_AUTH_OK) {
        *auth_type = user->auth_type;
    } else if (directory_sign_in_enabled()) {
        *auth_type = ORVIK_AUTH_TYPE_LDAP;
    }
    return ORVIK_AUTH_OK;
}

int orvik_auth_sign_in_subject(const char *username, int *known, char *fingerprint, size_t size) {
    // The fingerprint buffer must hold at least 17 bytes before auth_subject_of is asked.
    if (username == nullptr || known == nullptr || fingerprint == nullptr || size < 17)
        return ORVIK_AUTH_ERR_INVALID_ARG;
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    return auth_subject_of(username, known, fingerprint, size);
}

int orvik_auth_authenticate(const char *username, const char *password, int auth_type, const char *ip_address,
                            const char *device_info, orvik_auth_session **session) {
    // The plain form is the state form with no account-state out.
    return orvik_auth_authenticate_state(username, password, auth_type, ip_address, device_info, session, nullptr);
}

namespace {

// The sign-in of every authenticate export: the session is opened in the transaction that spends
// the sign-in, so a password good for one sign-in opens one session.
int sign_in(const char *username, const char *password, int auth_type, const AuthSignInGate &gate,
            const char *ip_address, const char *device_info, orvik_auth_session **session, int *account_state) {
    // No stand-in here: a sign-in is checked by exactly the provider it asks for.
    const auth_provider *provider = auth_manager_get_provider(auth_type);
    if (provider == nullptr || provider->create_session == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // Allocated before the sign-in so the session can be written inside it. The record is wiped
    // and freed on any failure, and *session is set only on success.
    orvik_auth_session *record = new_record<orvik_auth_session>();
    if (record == nullptr) return ORVIK_AUTH_ERR_NO_MEMORY;
    AuthWiped<orvik_auth_user> user;
    const int rc = auth_manager_sign_in(
        username, password, auth_type, gate,
        [&](const orvik_auth_user &signed_in) {
            // auth_manager_sign_in calls this with the signed-in user; the callback writes the new
            // session into record, and its code becomes part of the sign-in's result.
            return provider->create_session(&signed_in, ip_address, device_info, record);
        },
        user.get(), account_state);
    if (rc != ORVIK_AUTH_OK) {
        wipe_and_free(record, 1);
        return rc;
    }
    *session = record;
    return ORVIK_AUTH_OK;
}

}  // namespace

int orvik_auth_authenticate_state(const char *username, const char *password, int auth_type, const char *ip_address,
                                  const char *device_info, orvik_auth_session **session, int *account_state) {
    // Out values are reset before the init check, so even a not-initialized answer leaves *session
    // null and the state at none.
    if (account_state != nullptr) *account_state = ORVIK_AUTH_DIR_STATE_NONE;
    clear_out(session);
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (username == nullptr || password == nullptr || session == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Passes a default-constructed gate, where the command form passes holds_command.
    return sign_in(username, password, auth_type, {}, ip_address, device_info, session, account_state);
}

int orvik_auth_authenticate_command(const char *username, const char *password, int auth_type, const char *app_name,
                                    const char *cmd_id, const char *ip_address, const char *device_info,
                                    orvik_auth_session **session, int *account_state) {
    if (account_state != nullptr) *account_state = ORVIK_AUTH_DIR_STATE_NONE;
    clear_out(session);
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // Unlike the plain form, the app and command names must also be non-empty.
    if (username == nullptr || password == nullptr || session == nullptr || app_name == nullptr ||
        app_name[0] == '\0' || cmd_id == nullptr || cmd_id[0] == '\0') {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    // Runs with the user being signed in. It looks up the command's bit, computes that user's
    // rights and requires the bit. E.g. a command with no table entry gives a negative lookup and
    // the sign-in is denied.
    const auto holds_command = [app_name, cmd_id](const orvik_auth_user &user) {
        const int bit = auth_db_app_perm_lookup(app_name, cmd_id);
        // A table that cannot be read says nothing of the user's rights.
        if (bit == ORVIK_AUTH_ERR_DATABASE) return bit;
        if (bit < 0) return ORVIK_AUTH_ERR_PERMISSION_DENIED;
        orvik_auth_permissions rights;
        // Rights are computed for the user here, since no session exists yet to hold them.
        const int rc = auth_manager_compute_permissions(&user, &rights, nullptr);
        if (rc != ORVIK_AUTH_OK) return rc;
        return auth_perm_check(&rights, bit) ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_PERMISSION_DENIED;
    };
    return sign_in(username, password, auth_type, holds_command, ip_address, device_info, session, account_state);
}

int orvik_auth_ldap_configure(const char *server_uri, const char *base_dn, const char *bind_dn_template) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // This layer adds only the init check; the arguments go to auth_ldap_configure as given.
    return auth_ldap_configure(server_uri, base_dn, bind_dn_template);
}

// Answers 0, not an error code, when the library is not initialized.
int orvik_auth_ldap_is_enabled(void) { return auth_is_initialized() ? auth_ldap_is_enabled() : 0; }

int orvik_auth_session_validate(orvik_auth_session *session) { return auth_check_session(session); }

int orvik_auth_session_is_valid(orvik_auth_session *session) {
    // Collapses every non-OK answer of the session check to 0.
    return auth_check_session(session) == ORVIK_AUTH_OK ? 1 : 0;
}

int orvik_auth_session_read(orvik_auth_session *session) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (session == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Directory sessions live in the same table under the same rules.
    return local_db_read_session(session);
}

// Opens a hold that change_commit closes with true or change_rollback closes with false.
int orvik_auth_change_begin(void) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    return auth_db_hold_begin();
}

int orvik_auth_change_commit(void) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    return auth_db_hold_end(true);
}

int orvik_auth_change_rollback(void) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    return auth_db_hold_end(false);
}

int orvik_auth_session_end_reason(const orvik_auth_session *session, int *reason) {
    // Here the arguments are checked before the init check.
    if (session == nullptr || reason == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // Directory sessions live in the same table under the same rules.
    return local_db_session_end_reason(session, reason);
}

int orvik_auth_logout(orvik_auth_session *session) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (session == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // The provider comes from the session itself, not from a type argument.
    const auth_provider *provider = auth_session_provider(session);
    if (provider == nullptr || provider->logout_session == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // A password drawn in this session and not taken is nobody's to take any more.
    auth_first_password_forget(session->session_id);
    int rc = provider->logout_session(session);
    // Freed only when logout succeeds; on failure the caller still owns the record and may retry
    // or destroy it.
    if (rc == ORVIK_AUTH_OK) wipe_and_free(session, 1);
    return rc;
}

int orvik_auth_change_password(orvik_auth_session *session, const char *old_password, const char *new_password,
                               const char *confirm_password) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // new_password must be non-empty and equal confirm_password byte for byte. old_password goes
    // on to the provider unchecked here.
    if (empty(new_password) || session == nullptr || confirm_password == nullptr ||
        std::strcmp(new_password, confirm_password) != 0) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    int rc = auth_check_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    const auth_provider *provider = auth_session_provider(session);
    if (provider == nullptr || provider->change_password == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    rc = provider->change_password(session->user_id, old_password, new_password, session->session_id);
    // Clears the flag on the caller's record as well, so must_change_password answers 0 for this
    // session without another read.
    if (rc == ORVIK_AUTH_OK) session->must_change_password = 0;
    return rc;
}

int orvik_auth_must_change_password(orvik_auth_session *session) {
    // The session check's failure code, else 1 or 0 from the flag held in the session record.
    // password_expired below works the same way.
    int rc = auth_check_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    return session->must_change_password != 0 ? 1 : 0;
}

int orvik_auth_password_expired(orvik_auth_session *session) {
    int rc = auth_check_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    return session->password_expired != 0 ? 1 : 0;
}

int orvik_auth_check_permission(const orvik_auth_session *session, uint32_t mask) {
    if (session == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Tests the 32-bit rights view held in the session record, and any one bit of mask is enough;
    // e.g. mask 0x6 passes with rights 0x4. A mask of 0 answers denied.
    return (auth_perm_to_u32(&session->permissions) & mask) != 0 ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_PERMISSION_DENIED;
}

uint32_t orvik_auth_get_permissions(const orvik_auth_session *session) {
    // A null session yields 0, the same value as a session that holds no rights.
    return session != nullptr ? auth_perm_to_u32(&session->permissions) : 0;
}

int orvik_auth_user_create(orvik_auth_session *session, const char *username, const char *full_name, const char *email,
                           orvik_auth_user **user) {
    clear_out(user);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    // email may be null. The administrator gate has already run, so session is known to be usable.
    if (empty(username) || full_name == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    auto create = local_slot(&auth_provider::create_user);
    if (create == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // Allocated first, so running out of memory never leaves a user the caller does not know of.
    orvik_auth_user *record = nullptr;
    if (user != nullptr && (record = new_record<orvik_auth_user>()) == nullptr) return ORVIK_AUTH_ERR_NO_MEMORY;
    // A password of this account's own, which nobody but the administrator sees once; one drawn
    // before and not taken is no answer to this creation.
    auth_first_password_forget(session->session_id);
    AuthWiped<char[kAuthFirstPasswordSize]> password;
    // On a failed draw, create is skipped and the draw's code is returned.
    rc = auth_first_password_draw(password.value);
    AuthWiped<orvik_auth_user> made;
    // The creator is recorded as the administrator's username.
    if (rc == ORVIK_AUTH_OK) rc = create(username, full_name, email, password.value, session->username, made.get());
    if (rc != ORVIK_AUTH_OK) {
        wipe_and_free(record, 1);
        return rc;
    }
    // The password is held under the session only after creation succeeded, for
    // user_initial_password to take.
    auth_first_password_hold(session->session_id, password.value);
    if (record != nullptr) {
        *record = made.value;
        hand_out_user(record);
        *user = record;
    }
    return ORVIK_AUTH_OK;
}

int orvik_auth_user_initial_password(orvik_auth_session *session, char *out, size_t size) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (out == nullptr || size == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Gives what user_create or reset_password last held for this session. Both forget any earlier
    // password before drawing, and so does logout.
    return auth_first_password_take(session->session_id, out, size);
}

int orvik_auth_user_get(orvik_auth_session *session, const char *user_id, orvik_auth_user **user) {
    clear_out(user);
    int rc = auth_check_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(user_id) || user == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // A non-administrator may read only his own account; e.g. a session for user A asking for user
    // B gets permission denied.
    if (!auth_session_is_admin(session) && !is_own_account(session, user_id)) {
        return ORVIK_AUTH_ERR_PERMISSION_DENIED;
    }
    // read_record answers not initialized when the local get_user slot is missing.
    rc = read_record(user_id, local_slot(&auth_provider::get_user), user);
    if (rc == ORVIK_AUTH_OK) hand_out_user(*user);
    return rc;
}

int orvik_auth_user_list(orvik_auth_session *session, int auth_type, orvik_auth_user **users, int *count) {
    clear_out(users, count);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (users == nullptr || count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // auth_type goes to the table list as given.
    rc = auth_db_user_list(auth_type, users, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Every record in the list has its hash wiped before it reaches the caller.
    for (int i = 0; i < *count; ++i) hand_out_user(&(*users)[i]);
    return ORVIK_AUTH_OK;
}

int orvik_auth_user_update(orvik_auth_session *session, const orvik_auth_user *user) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Only the id is checked here; every other field goes to the provider as the caller wrote it.
    if (user == nullptr || user->user_id[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    auto update = local_slot(&auth_provider::update_user);
    if (update == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // The caller's record stays as it is; the change is signed with the administrator's name.
    AuthWiped<orvik_auth_user> change;
    change.value = *user;
    auth_text_set(change->modified_by, session->username);
    // Overrides any modified_by and modified_at the caller set.
    change->modified_at = auth_now();
    // Runs under keeping_an_administrator because an update can change whether a user still counts
    // as an active administrator.
    return keeping_an_administrator([&] { return update(change.get()); });
}

int orvik_auth_user_delete(orvik_auth_session *session, const char *user_id) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    // An administrator's own account is refused, answering invalid argument.
    if (empty(user_id) || is_own_account(session, user_id)) return ORVIK_AUTH_ERR_INVALID_ARG;
    auto remove = local_slot(&auth_provider::delete_user);
    if (remove == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    return keeping_an_administrator([&] { return remove(user_id); });
}

int orvik_auth_user_reset_password(orvik_auth_session *session, const char *user_id) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(user_id) || is_own_account(session, user_id)) return ORVIK_AUTH_ERR_INVALID_ARG;
    auto reset = local_slot(&auth_provider::reset_password);
    if (reset == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // Any password still held for this session is dropped first, so a failed reset leaves nothing
    // from before to be taken.
    auth_first_password_forget(session->session_id);
    AuthWiped<orvik_auth_user> target;
    // The target is read first, to know its type after the reset and to answer not found before
    // any password is drawn.
    rc = auth_db_user_get_by_id(user_id, target.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    AuthWiped<char[kAuthFirstPasswordSize]> password;
    rc = auth_first_password_draw(password.value);
    if (rc == ORVIK_AUTH_OK) rc = reset(user_id, password.value);
    // A directory account signs in at the directory whatever its local hash: nothing to hand over.
    if (rc == ORVIK_AUTH_OK && target->auth_type == ORVIK_AUTH_TYPE_LOCAL)
        auth_first_password_hold(session->session_id, password.value);
    return rc;
}

int orvik_auth_role_create(orvik_auth_session *session, const char *role_name, const char *description, uint32_t rights,
                           orvik_auth_role **role) {
    clear_out(role);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(role_name)) return ORVIK_AUTH_ERR_INVALID_ARG;
    auto create = local_slot(&auth_provider::create_role);
    if (create == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    orvik_auth_role *record = nullptr;
    // Allocated before the role is made, as in user_create, so running out of memory makes no
    // role.
    if (role != nullptr && (record = new_record<orvik_auth_role>()) == nullptr) return ORVIK_AUTH_ERR_NO_MEMORY;
    // Commands are granted separately; a new role holds rights only.
    orvik_auth_permissions set;
    auth_perm_clear_all(&set);
    auth_perm_from_u32(&set, rights);
    orvik_auth_role made;
    // description passes on as given and may be null here; the creator is the administrator's
    // username.
    rc = create(role_name, description, &set, session->username, &made);
    if (rc != ORVIK_AUTH_OK) {
        wipe_and_free(record, 1);
        return rc;
    }
    if (record != nullptr) {
        *record = made;
        *role = record;
    }
    return ORVIK_AUTH_OK;
}

int orvik_auth_role_get(orvik_auth_session *session, const char *role_id, orvik_auth_role **role) {
    clear_out(role);
    int rc = auth_check_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(role_id) || role == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Any valid session may read a role, while listing roles needs an administrator.
    return read_record(role_id, local_slot(&auth_provider::get_role), role);
}

int orvik_auth_role_list(orvik_auth_session *session, orvik_auth_role **roles, int *count) {
    clear_out(roles, count);
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (roles == nullptr || count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    return auth_db_role_list(roles, count);
}

int orvik_auth_role_delete(orvik_auth_session *session, const char *role_id) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(role_id)) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Deleting a role can take the administrator right from its holders, so it runs under the
    // administrator rule.
    return keeping_an_administrator([&] { return auth_db_role_delete(role_id); });
}

int orvik_auth_user_assign_role(orvik_auth_session *session, const char *user_id, const char *role_id) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(user_id) || empty(role_id)) return ORVIK_AUTH_ERR_INVALID_ARG;
    auto assign = local_slot(&auth_provider::assign_role);
    // Unlike revoke, assignment runs outside keeping_an_administrator.
    return assign != nullptr ? assign(user_id, role_id) : ORVIK_AUTH_ERR_NOT_INITIALIZED;
}

int orvik_auth_user_revoke_role(orvik_auth_session *session, const char *user_id, const char *role_id) {
    int rc = auth_require_admin_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(user_id) || empty(role_id)) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Revoking can leave no active administrator, so this also runs under
    // keeping_an_administrator.
    return keeping_an_administrator([&] { return auth_db_user_role_revoke(user_id, role_id); });
}

int orvik_auth_user_get_roles(orvik_auth_session *session, const char *user_id, orvik_auth_role **roles, int *count) {
    clear_out(roles, count);
    int rc = auth_check_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (empty(user_id) || roles == nullptr || count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Any valid session may list the roles of any user id; only a non-empty id is required.
    return auth_db_user_role_list(user_id, roles, count);
}

// Each release wipes the record bytes before freeing, and null does nothing.
void orvik_auth_user_destroy(orvik_auth_user *user) { wipe_and_free(user, 1); }

// count must match the list's count for the whole array to be wiped; zero or less frees without
// wiping.
void orvik_auth_user_list_free(orvik_auth_user *users, int count) { wipe_and_free(users, count); }

void orvik_auth_role_destroy(orvik_auth_role *role) { wipe_and_free(role, 1); }

void orvik_auth_role_list_free(orvik_auth_role *roles, int count) { wipe_and_free(roles, count); }

void orvik_auth_session_destroy(orvik_auth_session *session) { wipe_and_free(session, 1); }

int orvik_auth_recovery_generate_request(const char *username, const char *device_serial, char *request_code,
                                         size_t size) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // The recovery exports add only the init check; the arguments and result codes are those of
    // the recovery layer.
    return recovery_generate_request(username, device_serial, request_code, size);
}

int orvik_auth_recovery_vendor_generate_auth_code(const char *request_code, const uint8_t *key, int key_len,
                                                  char *auth_code, size_t size) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // key and key_len go through unchanged.
    return recovery_vendor_generate_auth_code(request_code, key, key_len, auth_code, size);
}

int orvik_auth_recovery_verify_and_reset(const char *request_code, const char *auth_code, char *temp_password,
                                         size_t size) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    return recovery_verify_and_reset(request_code, auth_code, temp_password, size);
}

int orvik_auth_recovery_cancel_request(const char *request_code) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // Cancelling and the status read below take the request code alone.
    return recovery_cancel_request(request_code);
}

int orvik_auth_recovery_get_status(const char *request_code, int *status, int64_t *expires_at, int *failure_count) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    return recovery_get_status(request_code, status, expires_at, failure_count);
}

}  // extern "C"
