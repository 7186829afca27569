// db_session — rows of the sessions table to and from orvik_auth_session records. Prints nothing.
#include "db_session.h"

#include "auth_db.h"

#include <cstring>

int auth_db_session_insert(const orvik_auth_session *s) {
    // Both ids must be non-empty. The record's own status is ignored: a new row is always inserted
    // as active.
    if (!auth_db_is_open() || s == nullptr || s->session_id[0] == '\0' || s->user_id[0] == '\0') {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    AuthStmt st("INSERT INTO sessions (session_id, user_id, auth_type, created_at, expires_at, last_activity_at, "
                "ip_address, device_info, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, s->session_id);
    st.bind_text(2, s->user_id);
    st.bind_int(3, s->auth_type);
    st.bind_int64(4, s->created_at);
    st.bind_int64(5, s->expires_at);
    st.bind_int64(6, s->last_activity_at);
    st.bind_text_or_null(7, s->ip_address);
    st.bind_text_or_null(8, s->device_info);
    st.bind_int(9, ORVIK_AUTH_SESSION_ACTIVE);
    return st.run(true);
}

int auth_db_session_get(const char *session_id, orvik_auth_session *out) {
    if (!auth_db_is_open() || session_id == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("SELECT session_id, user_id, auth_type, created_at, expires_at, last_activity_at, ip_address, "
                "device_info, status FROM sessions WHERE session_id = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, session_id);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    // The record is zeroed only once a row is found, so the not-found and error paths leave out
    // untouched.
    std::memset(out, 0, sizeof *out);
    st.column_text(0, out->session_id);
    st.column_text(1, out->user_id);
    out->auth_type = st.column_int(2);
    out->created_at = st.column_int64(3);
    out->expires_at = st.column_int64(4);
    out->last_activity_at = st.column_int64(5);
    st.column_text(6, out->ip_address);
    st.column_text(7, out->device_info);
    // The record is filled even for a revoked or otherwise inactive session, which is then
    // reported as session-invalid. The status value itself is not copied into out.
    return st.column_int(8) == ORVIK_AUTH_SESSION_ACTIVE ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_SESSION_INVALID;
}

int auth_db_session_touch(const char *session_id, int64_t expires_at, int64_t last_activity_at) {
    if (!auth_db_is_open() || session_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Only an active session is touched; both times are stored exactly as the caller passes them,
    // with nothing derived from now.
    AuthStmt st("UPDATE sessions SET expires_at = ?, last_activity_at = ? WHERE session_id = ? AND status = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int64(1, expires_at);
    st.bind_int64(2, last_activity_at);
    st.bind_text(3, session_id);
    st.bind_int(4, ORVIK_AUTH_SESSION_ACTIVE);
    return st.run_hit();
}

int auth_db_session_revoke(const char *session_id) {
    if (!auth_db_is_open() || session_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Only an active session moves to revoked, so revoking the same id a second time matches no
    // row.
    AuthStmt st("UPDATE sessions SET status = ? WHERE session_id = ? AND status = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, ORVIK_AUTH_SESSION_REVOKED);
    st.bind_text(2, session_id);
    st.bind_int(3, ORVIK_AUTH_SESSION_ACTIVE);
    return st.run_hit();
}

int auth_db_session_revoke_all_for_user(const char *user_id, const char *except_session_id) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // IS NOT, unlike !=, stays true when the bound value is NULL. That keeps a null
    // except_session_id from making every row fail the test.
    AuthStmt st("UPDATE sessions SET status = ? WHERE user_id = ? AND status = ? AND session_id IS NOT ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, ORVIK_AUTH_SESSION_REVOKED);
    st.bind_text(2, user_id);
    st.bind_int(3, ORVIK_AUTH_SESSION_ACTIVE);
    st.bind_text(4, except_session_id);  // NULL spares none
    return st.run();
}
