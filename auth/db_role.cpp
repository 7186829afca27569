// db_role — rows of roles and user_roles to and from orvik_auth_role records. Prints nothing.
#include "db_role.h"

#include "auth_db.h"
#include "auth_perm.h"

#include <cstring>
#include <string>

namespace {

// The prefix ends in WHERE, so get_role appends a condition holding exactly one placeholder. Its
// six columns are in the order fill_role reads by index 0 to 5.
constexpr char kSelectRole[] =
    "SELECT role_id, role_name, description, permissions, created_at, created_by FROM roles WHERE ";

// A stored set of any length but 64 bytes reads as the empty set.
void column_permissions(const AuthStmt &st, int col, orvik_auth_permissions *out) {
    // Clearing first makes a NULL blob or one of the wrong length read as the empty set rather
    // than leftover bits. For example, a 63-byte blob gives no permissions.
    auth_perm_clear_all(out);
    const void *blob = sqlite3_column_blob(st.get(), col);
    if (blob != nullptr && sqlite3_column_bytes(st.get(), col) == ORVIK_AUTH_PERMISSION_BYTES) {
        std::memcpy(out->bits, blob, ORVIK_AUTH_PERMISSION_BYTES);
    }
}

// Zeroes the whole record before filling it, so no field keeps data from a previous row. It never
// rejects a row; the bool result is the shape auth_db_collect takes for its row callback.
bool fill_role(const AuthStmt &st, orvik_auth_role *r) {
    std::memset(r, 0, sizeof *r);
    st.column_text(0, r->role_id);
    st.column_text(1, r->role_name);
    st.column_text(2, r->description);
    column_permissions(st, 3, &r->permissions);
    r->created_at = st.column_int64(4);
    st.column_text(5, r->created_by);
    return true;
}

// Builds the query as kSelectRole plus where and binds key to its single placeholder. It reads
// only the first row. A closed database or a null key or out gives invalid-arg.
int get_role(const char *where, const char *key, orvik_auth_role *out) {
    if (!auth_db_is_open() || key == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st((std::string(kSelectRole) + where).c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, key);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    fill_role(st, out);
    return ORVIK_AUTH_OK;
}

}  // namespace

int auth_db_role_insert(const orvik_auth_role *r) {
    // Only role_name is checked for emptiness; role_id is bound as given.
    if (!auth_db_is_open() || r == nullptr || r->role_name[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("INSERT INTO roles (role_id, role_name, description, permissions, created_at, created_by) "
                "VALUES (?, ?, ?, ?, ?, ?);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, r->role_id);
    st.bind_text(2, r->role_name);
    st.bind_text_or_null(3, r->description);
    // The whole bits array is stored raw. column_permissions reads it back only when its length
    // equals ORVIK_AUTH_PERMISSION_BYTES, so the two sizes must agree or stored sets read as
    // empty.
    st.bind_blob(4, r->permissions.bits, sizeof r->permissions.bits);
    st.bind_int64(5, r->created_at);
    st.bind_text(6, r->created_by);
    return st.run(true);
}

int auth_db_role_get(const char *role_id, orvik_auth_role *out) { return get_role("role_id = ?;", role_id, out); }

int auth_db_role_get_by_name(const char *role_name, orvik_auth_role *out) {
    return get_role("role_name = ?;", role_name, out);
}

int auth_db_role_update(const orvik_auth_role *r) {
    if (!auth_db_is_open() || r == nullptr || r->role_id[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    // created_at and created_by are not in the SET list, so an update keeps the role's original
    // creation data.
    AuthStmt st("UPDATE roles SET role_name = ?, description = ?, permissions = ? WHERE role_id = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, r->role_name);
    st.bind_text_or_null(2, r->description);
    st.bind_blob(3, r->permissions.bits, sizeof r->permissions.bits);
    st.bind_text(4, r->role_id);
    return st.run_hit();
}

int auth_db_role_delete(const char *role_id) {
    if (!auth_db_is_open() || role_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("DELETE FROM roles WHERE role_id = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, role_id);
    return st.run_hit();
}

int auth_db_user_role_assign(const char *user_id, const char *role_id, const char *assigned_by) {
    if (!auth_db_is_open() || user_id == nullptr || role_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("INSERT INTO user_roles (user_id, role_id, assigned_at, assigned_by) VALUES (?, ?, ?, ?);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    st.bind_text(2, role_id);
    st.bind_int64(3, auth_now());
    // A null assigned_by is stored as an empty string rather than NULL; assigned_at is always now.
    st.bind_text(4, assigned_by != nullptr ? assigned_by : "");
    return st.run(true);
}

int auth_db_user_role_revoke(const char *user_id, const char *role_id) {
    if (!auth_db_is_open() || user_id == nullptr || role_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("DELETE FROM user_roles WHERE user_id = ? AND role_id = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    st.bind_text(2, role_id);
    return st.run_hit();
}

int auth_db_role_list(orvik_auth_role **out, int *out_count) {
    // The outputs are reset before the query is prepared, so a failed prepare still leaves the
    // caller with null and zero.
    if (!auth_db_is_open() || out == nullptr || out_count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    *out = nullptr;
    *out_count = 0;
    AuthStmt st("SELECT role_id, role_name, description, permissions, created_at, created_by FROM roles "
                "ORDER BY role_name;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    return auth_db_collect(st, 16, true, fill_role, out, out_count);
}

int auth_db_user_role_list(const char *user_id, orvik_auth_role **out, int *out_count) {
    if (!auth_db_is_open() || user_id == nullptr || out == nullptr || out_count == nullptr) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    *out = nullptr;
    *out_count = 0;
    AuthStmt st("SELECT r.role_id, r.role_name, r.description, r.permissions, r.created_at, r.created_by FROM roles r "
                "JOIN user_roles ur ON r.role_id = ur.role_id WHERE ur.user_id = ? ORDER BY r.role_name;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    return auth_db_collect(st, 8, true, fill_role, out, out_count);
}

int auth_db_user_permissions(const char *user_id, orvik_auth_permissions *out) {
    if (!auth_db_is_open() || user_id == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // out is cleared before the loop. If a step fails partway, out holds the union of the rows
    // read so far while the database error is returned. For example, roles granting bit a and bit
    // b give a set with both.
    auth_perm_clear_all(out);
    AuthStmt st("SELECT r.permissions FROM roles r JOIN user_roles ur ON r.role_id = ur.role_id WHERE ur.user_id = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        // A blob of the wrong length is skipped outright; column_permissions would read it as
        // empty anyway, so merging it would add nothing.
        if (sqlite3_column_bytes(st.get(), 0) != ORVIK_AUTH_PERMISSION_BYTES) continue;
        orvik_auth_permissions one;
        column_permissions(st, 0, &one);
        auth_perm_merge(out, &one);
    }
    return rc == SQLITE_DONE ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_DATABASE;
}

int auth_db_local_admin_exists() {
    if (!auth_db_is_open()) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Scans each role of every active, non-deleted local user.
    AuthStmt st("SELECT r.permissions FROM users u JOIN user_roles ur ON ur.user_id = u.user_id "
                "JOIN roles r ON r.role_id = ur.role_id WHERE u.is_deleted = 0 AND u.status = ? AND u.auth_type = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, ORVIK_AUTH_USER_ACTIVE);
    st.bind_int(2, ORVIK_AUTH_TYPE_LOCAL);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        orvik_auth_permissions set;
        column_permissions(st, 0, &set);
        // Returns 1 at the first role whose set, seen through auth_perm_to_u32, has
        // ORVIK_AUTH_PERM_ADMIN, without reading further rows.
        if ((auth_perm_to_u32(&set) & ORVIK_AUTH_PERM_ADMIN) != 0) return 1;
    }
    return rc == SQLITE_DONE ? 0 : ORVIK_AUTH_ERR_DATABASE;
}

int auth_db_user_role_count(const char *user_id, int *out_count) {
    if (!auth_db_is_open() || user_id == nullptr || out_count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // The inner join counts only assignments whose role still exists. COUNT(*) yields one row even
    // when there are none, so the result normally comes from the first branch.
    AuthStmt st("SELECT COUNT(*) FROM user_roles ur JOIN roles r ON r.role_id = ur.role_id WHERE ur.user_id = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    int rc = st.step();
    if (rc == SQLITE_ROW) {
        *out_count = st.column_int(0);
        return ORVIK_AUTH_OK;
    }
    if (rc != SQLITE_DONE) return ORVIK_AUTH_ERR_DATABASE;
    *out_count = 0;
    return ORVIK_AUTH_OK;
}

int auth_db_user_role_rows(const char *user_id, orvik_auth_role **out, int *out_count) {
    if (!auth_db_is_open() || user_id == nullptr || out == nullptr || out_count == nullptr)
        return ORVIK_AUTH_ERR_INVALID_ARG;
    // The LEFT JOIN keeps assignments whose role row is gone. Their role columns are NULL, so
    // fill_role leaves those records zeroed apart from the role_id taken from user_roles, and
    // their permissions read as the empty set.
    AuthStmt st(
        "SELECT ur.role_id, r.role_name, r.description, r.permissions, r.created_at, r.created_by "
        "FROM user_roles ur LEFT JOIN roles r ON r.role_id = ur.role_id WHERE ur.user_id = ? ORDER BY ur.role_id;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    return auth_db_collect(st, 8, true, fill_role, out, out_count);
}
