// db_app_perm — rows of app_permissions and app_versions; role bits through the role table.
// Prints nothing; every failure is a result code.
#include "db_app_perm.h"

#include "auth_db.h"
#include "auth_perm.h"
#include "db_role.h"
#include "orvik_auth.h"

namespace {

bool has_text(const char *s) { return s != nullptr && s[0] != '\0'; }

// Answers the command's number, or -1 for any failure.
int insert_with_next_id(const char *app_name, const char *cmd_id, const char *cmd_name, const char *category) {
    // The number comes from auth_db_app_perm_next_id, so when the range is full (-1 there) no
    // statement is prepared and nothing is written.
    int id = auth_db_app_perm_next_id();
    if (id < 0) return -1;
    AuthStmt st("INSERT INTO app_permissions (permission_id, app_name, cmd_id, cmd_name, category) "
                "VALUES (?, ?, ?, ?, ?);");
    if (!st) return -1;
    st.bind_int(1, id);
    st.bind_text(2, app_name);
    st.bind_text(3, cmd_id);
    st.bind_text(4, cmd_name);
    st.bind_text(5, category);
    // On success answers the permission number that was bound, not a rowid, so callers get the
    // command's bit directly.
    return st.run() == ORVIK_AUTH_OK ? id : -1;
}

// Shared by grant and revoke: reads the whole role, changes one bit of its permission set and
// writes the role back, so every other bit and column stays as it was loaded.
int change_bit(const char *role_id, int bit, bool set) {
    // Bit 511 passes, while 512 or any negative bit answers the invalid-argument code before the
    // role is read.
    if (!has_text(role_id) || bit < 0 || bit >= ORVIK_AUTH_PERMISSION_BITS) return ORVIK_AUTH_ERR_INVALID_ARG;
    orvik_auth_role role;
    int rc = auth_db_role_get(role_id, &role);
    // A missing role or a failed read is passed up unchanged, and nothing is written.
    if (rc != ORVIK_AUTH_OK) return rc;
    if (set) {
        auth_perm_set(&role.permissions, bit);
    } else {
        auth_perm_clear(&role.permissions, bit);
    }
    return auth_db_role_update(&role);
}

}  // namespace

// Only rows with is_active = 1 are searched, so a deactivated command answers -1 just like one
// never registered; only a failed prepare or step answers the database code.
int auth_db_app_perm_lookup(const char *app_name, const char *cmd_id) {
    if (!has_text(app_name) || !has_text(cmd_id)) return -1;
    AuthStmt st("SELECT permission_id FROM app_permissions WHERE app_name = ? AND cmd_id = ? AND is_active = 1;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, app_name);
    st.bind_text(2, cmd_id);
    const int rc = st.step();
    if (rc == SQLITE_ROW) return st.column_int(0);
    return rc == SQLITE_DONE ? -1 : ORVIK_AUTH_ERR_DATABASE;
}

// app_name is bound as given; the count covers this one application's active rows only.
int auth_db_app_perm_count_active(const char *app_name) {
    AuthStmt st("SELECT COUNT(*) FROM app_permissions WHERE app_name = ? AND is_active = 1;");
    if (!st) return -1;
    st.bind_text(1, app_name);
    // A query that yields no row answers -1; since COUNT(*) yields a row whenever the step
    // succeeds, 0 means the application has no active command.
    return st.step() == SQLITE_ROW ? st.column_int(0) : -1;
}

int auth_db_app_perm_list_active(orvik_auth_command **out, int *out_count) {
    AuthStmt st("SELECT permission_id, app_name, cmd_id, cmd_name FROM app_permissions WHERE is_active = 1 "
                "ORDER BY permission_id;");
    // Only the number, application, command id and command name are copied into each record;
    // category is not read here.
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    auto fill = [](const AuthStmt &row, orvik_auth_command *c) {
        c->permission_id = row.column_int(0);
        row.column_text(1, c->app_name);
        row.column_text(2, c->cmd_id);
        row.column_text(3, c->cmd_name);
        return true;
    };
    return auth_db_collect(st, 32, true, fill, out, out_count);
}

int auth_db_app_perm_next_id() {
    // MAX covers active and inactive rows alike, so a number once given out is never handed to
    // another command.
    AuthStmt st("SELECT MAX(permission_id) FROM app_permissions;");
    if (!st) return -1;
    if (st.step() != SQLITE_ROW) return -1;
    // An empty table makes MAX NULL, so the very first command gets kAuthFirstCommandBit, 32.
    if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL) return kAuthFirstCommandBit;
    int64_t max = st.column_int64(0);
    // Keeps the application-rights range free: even if the largest stored number were 10, the next
    // one is 32.
    if (max < kAuthFirstCommandBit) return kAuthFirstCommandBit;
    // Example: a largest number of 40 gives 41, while 511 would give 512, which is not below
    // ORVIK_AUTH_PERMISSION_BITS, so -1. The 64-bit read keeps max + 1 from overflowing.
    return max + 1 < ORVIK_AUTH_PERMISSION_BITS ? static_cast<int>(max + 1) : -1;
}

int auth_db_app_perm_insert(const char *app_name, const char *cmd_id, const char *cmd_name, const char *category) {
    // cmd_name may be empty but not null; category is handed to the binding without a check.
    if (!has_text(app_name) || !has_text(cmd_id) || cmd_name == nullptr) return -1;
    return insert_with_next_id(app_name, cmd_id, cmd_name, category);
}

int auth_db_app_perm_upsert(const char *app_name, const char *cmd_id, const char *cmd_name, const char *category) {
    if (!has_text(app_name) || !has_text(cmd_id) || cmd_name == nullptr) return -1;
    int id = -1;
    {
        // This search ignores is_active, so a command that was deactivated is found again and
        // keeps its old number.
        AuthStmt st("SELECT permission_id FROM app_permissions WHERE app_name = ? AND cmd_id = ?;");
        if (!st) return -1;
        st.bind_text(1, app_name);
        st.bind_text(2, cmd_id);
        int rc = st.step();
        if (rc == SQLITE_ROW) {
            id = st.column_int(0);
        } else if (rc != SQLITE_DONE) {
            // A step error answers -1 instead of falling through to an insert that would give the
            // command a second number.
            return -1;
        }
    }
    // A command not known at all gets a fresh number, exactly as auth_db_app_perm_insert would
    // give it.
    if (id < 0) return insert_with_next_id(app_name, cmd_id, cmd_name, category);
    // Rename and reactivation happen in one statement; app_name, cmd_id and the number stay as
    // they were.
    AuthStmt st("UPDATE app_permissions SET cmd_name = ?, category = ?, is_active = 1 WHERE permission_id = ?;");
    if (!st) return -1;
    st.bind_text(1, cmd_name);
    st.bind_text(2, category);
    st.bind_int(3, id);
    return st.run() == ORVIK_AUTH_OK ? id : -1;
}

int auth_db_app_perm_deactivate_app(const char *app_name) {
    if (!has_text(app_name)) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Every command row of the application is marked inactive whatever its state; the rows and
    // their numbers stay.
    AuthStmt st("UPDATE app_permissions SET is_active = 0 WHERE app_name = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, app_name);
    return st.run();
}

int auth_db_app_perm_deactivate(int permission_id) {
    // Numbers below kAuthFirstCommandBit are application rights, which never have a command row,
    // so they are refused before any query.
    if (permission_id < kAuthFirstCommandBit) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("UPDATE app_permissions SET is_active = 0 WHERE permission_id = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, permission_id);
    return st.run();
}

int auth_db_app_version_set(const char *app_name, const char *version, const char *xml_path, int64_t xml_mtime) {
    if (!has_text(app_name) || version == nullptr || xml_path == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("INSERT OR REPLACE INTO app_versions (app_name, version, imported_at, xml_path, xml_mtime) "
                "VALUES (?, ?, ?, ?, ?);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, app_name);
    st.bind_text(2, version);
    // imported_at is the time of this call from auth_now; the file's own time goes to xml_mtime.
    st.bind_int64(3, auth_now());
    st.bind_text(4, xml_path);
    st.bind_int64(5, xml_mtime);
    return st.run();
}

int auth_db_app_version_get(const char *app_name, char *version, size_t size, int64_t *out_mtime) {
    // Both outputs are cleared first, so every failure path leaves an empty version and a zero
    // time.
    if (version != nullptr && size > 0) version[0] = '\0';
    if (out_mtime != nullptr) *out_mtime = 0;
    if (!has_text(app_name) || out_mtime == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("SELECT version, xml_mtime FROM app_versions WHERE app_name = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, app_name);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    // The version is copied bounded by size; with a null version only the time is filled.
    if (version != nullptr) st.column_text(0, version, size);
    *out_mtime = st.column_int64(1);
    return ORVIK_AUTH_OK;
}

int auth_db_role_grant_permission(const char *role_id, int bit) { return change_bit(role_id, bit, true); }

int auth_db_role_revoke_permission(const char *role_id, int bit) { return change_bit(role_id, bit, false); }

int auth_db_role_check_permission(const char *role_id, int bit) {
    // Same bit range check as change_bit; the answer is auth_perm_check's result for the loaded
    // role, or the role read's error code.
    if (!has_text(role_id) || bit < 0 || bit >= ORVIK_AUTH_PERMISSION_BITS) return ORVIK_AUTH_ERR_INVALID_ARG;
    orvik_auth_role role;
    int rc = auth_db_role_get(role_id, &role);
    return rc == ORVIK_AUTH_OK ? auth_perm_check(&role.permissions, bit) : rc;
}
