// auth_local_db — the sixteen operations of the local provider. Prints nothing; every failure is a
// result code. Passwords, hashes and user records in local buffers are wiped before every return.
#include "auth_local_db.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_first_password.h"
#include "auth_install.h"
#include "auth_text.h"
#include "db_role.h"
#include "db_session.h"
#include "db_users.h"

#include <cstring>

namespace {

constexpr char kResetBy[] = "admin";

int64_t session_end(int64_t from) { return from + auth_minutes_to_seconds(auth_get_session_timeout_minutes()); }

int password_expired(const orvik_auth_user &u) {
    return u.password_expires_at > 0 && u.password_expires_at < auth_now() ? 1 : 0;
}

// The verifier's answer as a sign-in sees it: a mismatch or a malformed hash is a wrong password.
int verify_password(const char *password, const char *hash) {
    int rc = auth_crypto_password_verify(password, hash);
    if (rc == ORVIK_AUTH_OK || rc == ORVIK_AUTH_ERR_BAD_CREDENTIALS) return rc;
    return rc == ORVIK_AUTH_ERR_INVALID_ARG ? ORVIK_AUTH_ERR_BAD_CREDENTIALS : ORVIK_AUTH_ERR_CRYPTO;
}

// Whether a password that must be changed can no longer sign in: its time ran out, or the sign-in
// it was good for has happened (which sets its expiry to that moment).
bool first_password_spent(const orvik_auth_user &u) {
    return u.password_expires_at > 0 && u.password_expires_at <= auth_now();
}

// Whether password is the initial password an old installation settings file names.
bool is_shared_initial(const char *password) {
    const char *shared = auth_install_initial_password();
    return shared[0] != '\0' && std::strcmp(password, shared) == 0;
}

// Ends the session row for a reason found at validation; the caller's record is dead from now on.
int end_session(const char *session_id) {
    auth_db_session_revoke(session_id);
    return ORVIK_AUTH_ERR_SESSION_INVALID;
}

}  // namespace

int local_db_authenticate(const char *username, const char *password, orvik_auth_user *out) {
    if (username == nullptr || password == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthWiped<orvik_auth_user> user;
    int rc = auth_db_user_get_by_username(username, user.get());
    // Every -8 costs one verification, so that the time taken does not tell which names exist.
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return auth_crypto_password_verify_dummy(password);
    if (rc != ORVIK_AUTH_OK) return rc;  // a failed read is not a wrong password
    // A directory account never signs in with a local password, whatever hash it may hold.
    if (user->auth_type != ORVIK_AUTH_TYPE_LOCAL) return auth_crypto_password_verify_dummy(password);
    if (user->status == ORVIK_AUTH_USER_LOCKED) return ORVIK_AUTH_ERR_LOCKED;
    if (user->status != ORVIK_AUTH_USER_ACTIVE) return auth_crypto_password_verify_dummy(password);
    rc = verify_password(password, user->password_hash);
    if (rc != ORVIK_AUTH_OK) return rc;
    // A password someone else handed out signs in once and only while it is fresh; so does none
    // that an old installation gave every new account alike. The administrator resets the account.
    if (user->must_change_password == 1 && (first_password_spent(user.value) || is_shared_initial(password))) {
        return ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED;
    }
    user->password_expired = password_expired(user.value);
    *out = user.value;
    return ORVIK_AUTH_OK;
}

int local_db_create_user(const char *username, const char *full_name, const char *email, const char *password,
                         const char *created_by, orvik_auth_user *out) {
    if (username == nullptr || full_name == nullptr || password == nullptr || out == nullptr) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    std::memset(out, 0, sizeof *out);
    AuthWiped<orvik_auth_user> user;
    // A cut name would be another account than the one asked for: refused, never shortened.
    if (!auth_text_fits(username, sizeof user->username) || !auth_text_fits(full_name, sizeof user->full_name) ||
        !auth_text_fits(email, sizeof user->email)) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    int rc = auth_manager_validate_password_policy(password);
    if (rc != ORVIK_AUTH_OK) return rc;
    rc = auth_crypto_password_hash(password, user->password_hash);
    if (rc != ORVIK_AUTH_OK) return rc;
    char uuid[kAuthUuidTextSize];
    rc = auth_crypto_generate_uuid(uuid);
    if (rc != ORVIK_AUTH_OK) return rc;
    auth_text_set(user->user_id, uuid);
    auth_text_set(user->username, username);
    auth_text_set(user->full_name, full_name);
    auth_text_set(user->email, email);
    user->auth_type = ORVIK_AUTH_TYPE_LOCAL;
    auth_text_set(user->auth_provider, "local");
    user->status = ORVIK_AUTH_USER_ACTIVE;
    user->created_at = auth_now();
    auth_text_set(user->created_by, created_by);
    user->failed_login_count = 0;
    user->must_change_password = 1;
    user->password_expires_at = auth_first_password_expiry();
    rc = auth_db_user_insert(user.get());
    *out = user.value;
    auth_crypto_wipe(out->password_hash, sizeof out->password_hash);
    return rc;
}

int local_db_get_user(const char *user_id, orvik_auth_user *out) { return auth_db_user_get_by_id(user_id, out); }

int local_db_update_user(const orvik_auth_user *user) { return auth_db_user_update(user); }

int local_db_delete_user(const char *user_id) {
    int rc = auth_db_user_soft_delete(user_id, "");
    if (rc == ORVIK_AUTH_OK) auth_db_session_revoke_all_for_user(user_id);
    return rc;
}

int local_db_reset_password(const char *user_id, const char *password) {
    if (user_id == nullptr || password == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    char hash[kAuthHashTextSize];
    int rc = auth_crypto_password_hash(password, hash);
    if (rc != ORVIK_AUTH_OK) return rc;
    int64_t expires = auth_first_password_expiry();
    // The old sessions end together with the old password, or neither changes.
    rc = auth_db_in_transaction([&] {
        int step = auth_db_user_reset_password(user_id, hash, kResetBy, expires);
        return step != ORVIK_AUTH_OK ? step : auth_db_session_revoke_all_for_user(user_id);
    });
    auth_crypto_wipe(hash, sizeof hash);
    return rc;
}

int local_db_change_password(const char *user_id, const char *old_password, const char *new_password,
                             const char *keep_session_id) {
    if (user_id == nullptr || new_password == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthWiped<orvik_auth_user> user;
    int rc = auth_db_user_get_by_id(user_id, user.get());
    if (rc != ORVIK_AUTH_OK) return rc;
    if (old_password != nullptr && old_password[0] != '\0') {
        if (auth_crypto_password_verify(old_password, user->password_hash) != ORVIK_AUTH_OK) {
            return ORVIK_AUTH_ERR_BAD_CREDENTIALS;
        }
    } else if (user->must_change_password != 1) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    rc = auth_manager_validate_password_policy(new_password);
    if (rc != ORVIK_AUTH_OK) return rc;
    // A change must leave a password only its owner knows: not the one it replaces, not the one an
    // administrator handed out last (which whoever saw it handed out knows too, also after a change
    // in between) and not the initial password an old installation gave every new account.
    if (is_shared_initial(new_password) ||
        auth_crypto_password_verify(new_password, user->password_hash) == ORVIK_AUTH_OK) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    char handed_out[kAuthHashTextSize];
    rc = auth_db_user_get_first_password_hash(user_id, handed_out, sizeof handed_out);
    const bool is_handed_out = rc == ORVIK_AUTH_OK && handed_out[0] != '\0' &&
                               auth_crypto_password_verify(new_password, handed_out) == ORVIK_AUTH_OK;
    auth_crypto_wipe(handed_out, sizeof handed_out);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (is_handed_out) return ORVIK_AUTH_ERR_INVALID_ARG;
    char hash[kAuthHashTextSize];
    rc = auth_crypto_password_hash(new_password, hash);
    if (rc == ORVIK_AUTH_OK) {
        int64_t expires = auth_new_password_expiry();
        // Whoever signed in elsewhere with the old password is signed out with it, or nothing changes.
        rc = auth_db_in_transaction([&] {
            int step = auth_db_user_set_password(user_id, hash, expires, 0);
            return step != ORVIK_AUTH_OK ? step : auth_db_session_revoke_all_for_user(user_id, keep_session_id);
        });
    }
    auth_crypto_wipe(hash, sizeof hash);
    return rc;
}

int local_db_create_session(const orvik_auth_user *user, const char *ip_address, const char *device_info,
                            orvik_auth_session *out) {
    if (user == nullptr || out == nullptr || user->user_id[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    std::memset(out, 0, sizeof *out);
    int rc = auth_crypto_generate_session_id(out->session_id);
    if (rc != ORVIK_AUTH_OK) return rc;
    auth_text_set(out->user_id, user->user_id);
    auth_text_set(out->username, user->username);
    out->auth_type = user->auth_type;
    out->created_at = auth_now();
    out->last_activity_at = out->created_at;
    out->expires_at = session_end(out->created_at);
    auth_text_set(out->ip_address, ip_address);
    auth_text_set(out->device_info, device_info);
    rc = auth_manager_compute_permissions(user, &out->permissions, nullptr);
    if (rc != ORVIK_AUTH_OK) return rc;
    out->must_change_password = user->must_change_password;
    out->password_expired = user->password_expired;
    return auth_db_session_insert(out);
}

namespace {

// Validates the session's row and refreshes the record from it and its user; extend moves its end
// on by the session timeout and notes the activity, as a validation does.
int refresh_session(orvik_auth_session *session, bool extend) {
    if (session == nullptr || session->session_id[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    orvik_auth_session row;
    int rc = auth_db_session_get(session->session_id, &row);
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND || rc == ORVIK_AUTH_ERR_SESSION_INVALID) return ORVIK_AUTH_ERR_SESSION_INVALID;
    if (rc != ORVIK_AUTH_OK) return rc;
    int64_t now = auth_now();
    if (row.expires_at < now) return end_session(row.session_id);

    AuthWiped<orvik_auth_user> user;
    rc = auth_db_user_get_by_id(row.user_id, user.get());
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) return end_session(row.session_id);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (user->status != ORVIK_AUTH_USER_ACTIVE || user->auth_type != row.auth_type) {
        return end_session(row.session_id);
    }

    session->auth_type = row.auth_type;
    session->created_at = row.created_at;
    auth_text_set(session->user_id, user->user_id);
    auth_text_set(session->username, user->username);
    session->must_change_password = user->must_change_password;
    session->password_expired = password_expired(user.value);
    rc = auth_manager_compute_permissions(user.get(), &session->permissions, nullptr);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (!extend) {
        session->last_activity_at = row.last_activity_at;
        session->expires_at = row.expires_at;
        return ORVIK_AUTH_OK;
    }

    int64_t expires = session_end(now);
    rc = auth_db_session_touch(row.session_id, expires, now);
    if (rc != ORVIK_AUTH_OK) return rc;
    session->last_activity_at = now;
    session->expires_at = expires;
    return ORVIK_AUTH_OK;
}

}  // namespace

int local_db_validate_session(orvik_auth_session *session) { return refresh_session(session, true); }

int local_db_read_session(orvik_auth_session *session) { return refresh_session(session, false); }

int local_db_session_end_reason(const orvik_auth_session *session, int *reason) {
    if (session == nullptr || reason == nullptr || session->session_id[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    *reason = ORVIK_AUTH_SESSION_END_REVOKED;
    orvik_auth_session row;
    const int state = auth_db_session_get(session->session_id, &row);
    if (state == ORVIK_AUTH_ERR_NOT_FOUND) return ORVIK_AUTH_OK;
    if (state != ORVIK_AUTH_OK && state != ORVIK_AUTH_ERR_SESSION_INVALID) return state;
    if (row.expires_at < auth_now()) {
        *reason = ORVIK_AUTH_SESSION_END_EXPIRED;
        return ORVIK_AUTH_OK;
    }
    AuthWiped<orvik_auth_user> user;
    const int rc = auth_db_user_get_by_id(row.user_id, user.get());
    if (rc == ORVIK_AUTH_ERR_NOT_FOUND) {
        *reason = ORVIK_AUTH_SESSION_END_USER_DELETED;
    } else if (rc != ORVIK_AUTH_OK) {
        return rc;
    } else if (user->status != ORVIK_AUTH_USER_ACTIVE) {
        *reason = ORVIK_AUTH_SESSION_END_USER_DISABLED;
    } else if (state == ORVIK_AUTH_OK && user->auth_type == row.auth_type) {
        *reason = ORVIK_AUTH_SESSION_END_NONE;
    } else if (state != ORVIK_AUTH_OK && user->must_change_password && user->modified_at >= row.last_activity_at) {
        // A reset ends every session of the user and leaves the change of password pending.
        *reason = ORVIK_AUTH_SESSION_END_PASSWORD_RESET;
    }
    return ORVIK_AUTH_OK;
}

int local_db_logout_session(orvik_auth_session *session) {
    if (session == nullptr || session->session_id[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    int rc = auth_db_session_revoke(session->session_id);
    auth_crypto_wipe(session, sizeof *session);
    return rc;
}

int local_db_create_role(const char *role_name, const char *description, const orvik_auth_permissions *permissions,
                         const char *created_by, orvik_auth_role *out) {
    if (role_name == nullptr || permissions == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    std::memset(out, 0, sizeof *out);
    char uuid[kAuthUuidTextSize];
    int rc = auth_crypto_generate_uuid(uuid);
    if (rc != ORVIK_AUTH_OK) return rc;
    auth_text_set(out->role_id, uuid);
    auth_text_set(out->role_name, role_name);
    auth_text_set(out->description, description);
    out->permissions = *permissions;
    out->created_at = auth_now();
    auth_text_set(out->created_by, created_by);
    return auth_db_role_insert(out);
}

int local_db_get_role(const char *role_id, orvik_auth_role *out) { return auth_db_role_get(role_id, out); }

int local_db_assign_role(const char *user_id, const char *role_id) {
    return auth_db_user_role_assign(user_id, role_id, "");
}

int local_db_user_permissions(const char *user_id, orvik_auth_permissions *out) {
    return auth_db_user_permissions(user_id, out);
}

int local_provider_init() { return ORVIK_AUTH_OK; }

// A password drawn for an account and not yet handed over goes with the library's state.
void local_provider_cleanup() { auth_first_password_forget(); }

const auth_provider auth_local_provider = {
    ORVIK_AUTH_TYPE_LOCAL,
    local_db_authenticate,
    local_db_create_user,
    local_db_get_user,
    local_db_update_user,
    local_db_delete_user,
    local_db_reset_password,
    local_db_change_password,
    local_db_create_session,
    local_db_validate_session,
    local_db_logout_session,
    local_db_create_role,
    local_db_get_role,
    local_db_assign_role,
    local_db_user_permissions,
    local_provider_init,
    local_provider_cleanup,
    nullptr,  // accounts by their exact user name
    nullptr,  // the typed name is the account's, as it stands
    nullptr,
    nullptr,
};
