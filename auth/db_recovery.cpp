// db_recovery — rows of password_recovery_requests. Prints nothing; every failure is a result code.
#include "db_recovery.h"

#include "auth_db.h"
#include "orvik_auth.h"

// Adds one request row. All five texts are required, created_at is stamped from auth_now, and
// expires_at is stored exactly as the caller computed it. A closed database is reported as an
// invalid argument here, not as not-initialized.
int auth_db_recovery_create(const char *request_id, const char *code, const char *device_serial,
                            const char *target_user_id, const char *target_username, int64_t expires_at) {
    if (!auth_db_is_open() || request_id == nullptr || code == nullptr || device_serial == nullptr ||
        target_user_id == nullptr || target_username == nullptr) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    // status and failure_count start from the literal 0s in the SQL rather than from bound values,
    // so only seven placeholders are bound below.
    AuthStmt st("INSERT INTO password_recovery_requests (request_id, request_code, device_serial, target_user_id, "
                "target_username, created_at, expires_at, status, failure_count) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, request_id);
    st.bind_text(2, code);
    st.bind_text(3, device_serial);
    st.bind_text(4, target_user_id);
    st.bind_text(5, target_username);
    st.bind_int64(6, auth_now());
    st.bind_int64(7, expires_at);
    return st.run(true);
}

// Looks a request up by its exact code and copies each column only into the outputs that are
// non-null. Text outputs are cut to their given sizes. Only the first row a step returns is read.
int auth_db_recovery_get_by_code(const char *code, char *request_id, size_t request_id_size, char *target_user_id,
                                 size_t target_user_id_size, char *target_username, size_t target_username_size,
                                 int64_t *expires_at, int *status, int *failure_count) {
    if (!auth_db_is_open() || code == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("SELECT request_id, target_user_id, target_username, expires_at, status, failure_count "
                "FROM password_recovery_requests WHERE request_code = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, code);
    int rc = st.step();
    // On a missing row or a failed step, every output is left as the caller passed it.
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    if (request_id != nullptr) st.column_text(0, request_id, request_id_size);
    if (target_user_id != nullptr) st.column_text(1, target_user_id, target_user_id_size);
    if (target_username != nullptr) st.column_text(2, target_username, target_username_size);
    if (expires_at != nullptr) *expires_at = st.column_int64(3);
    if (status != nullptr) *status = st.column_int(4);
    if (failure_count != nullptr) *failure_count = st.column_int(5);
    return ORVIK_AUTH_OK;
}

int auth_db_recovery_update_status(const char *code, int status, const char *reset_by) {
    if (!auth_db_is_open() || code == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("UPDATE password_recovery_requests SET status = ?, used_at = ?, reset_by = ? WHERE request_code = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, status);
    // used_at is set to now only for the used status. Any other status writes 0, so moving a
    // request from used to another status erases its use time.
    st.bind_int64(2, status == ORVIK_AUTH_RECOVERY_USED ? auth_now() : 0);
    st.bind_text(3, reset_by != nullptr ? reset_by : "");
    st.bind_text(4, code);
    return st.run_hit();
}

// Counts one more failure on any request with this code, whatever its status or expiry. The count
// has no ceiling here; it only grows.
int auth_db_recovery_increment_failure(const char *code) {
    if (!auth_db_is_open() || code == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("UPDATE password_recovery_requests SET failure_count = failure_count + 1 WHERE request_code = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, code);
    return st.run();
}

int auth_db_recovery_cleanup_expired() {
    if (!auth_db_is_open()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    // The strict < leaves a request whose expires_at equals now still pending until a later call.
    AuthStmt st("UPDATE password_recovery_requests SET status = ? WHERE status = ? AND expires_at < ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, ORVIK_AUTH_RECOVERY_EXPIRED);
    st.bind_int(2, ORVIK_AUTH_RECOVERY_PENDING);
    st.bind_int64(3, auth_now());
    return st.run();
}
