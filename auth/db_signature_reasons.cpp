// db_signature_reasons — rows of signature_reasons. Prints nothing; every failure is a result code.
#include "db_signature_reasons.h"

#include "auth_db.h"

#include <cstdlib>

namespace {

bool has_text(const char *s) { return s != nullptr && s[0] != '\0'; }

// Reads the columns in the order the list query selects them, 0 reason_id and 1 reason_name, and
// returns true for each row.
bool fill_reason(const AuthStmt &st, orvik_auth_signature_reason *r) {
    st.column_text(0, r->reason_id);
    st.column_text(1, r->reason_name);
    return true;
}

}  // namespace

int auth_db_signature_reason_insert(const char *app_name, const char *reason_id, const char *reason_name,
                                    const char *role_name) {
    // The application, the reason id and the role must be non-empty, while the reason name may be
    // empty as long as it is not null.
    if (!has_text(app_name) || !has_text(reason_id) || reason_name == nullptr || !has_text(role_name)) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    // OR IGNORE turns a row that breaks a table constraint, such as one already stored, into no
    // change instead of an error.
    AuthStmt st("INSERT OR IGNORE INTO signature_reasons (app_name, reason_id, reason_name, role_name) "
                "VALUES (?, ?, ?, ?);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, app_name);
    st.bind_text(2, reason_id);
    st.bind_text(3, reason_name);
    st.bind_text(4, role_name);
    return st.run();
}

int auth_db_signature_reason_delete_app(const char *app_name) {
    if (!has_text(app_name)) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Removes the application's reasons for every role in one statement.
    AuthStmt st("DELETE FROM signature_reasons WHERE app_name = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, app_name);
    return st.run();
}

int auth_db_signature_reason_list_by_role(const char *app_name, const char *role_name,
                                          orvik_auth_signature_reason **out, int *out_count) {
    // Both outputs are cleared before any check, so even a refused call leaves a null array and a
    // count of 0.
    if (out != nullptr) *out = nullptr;
    if (out_count != nullptr) *out_count = 0;
    // Unlike the application, the role name only has to be non-null here, so an empty role name is
    // a valid filter.
    if (!has_text(app_name) || role_name == nullptr || out == nullptr || out_count == nullptr) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    // The cast makes the ids sort as numbers: "2" comes before "10", where text order would put
    // "10" first.
    AuthStmt st("SELECT reason_id, reason_name FROM signature_reasons WHERE app_name = ? AND role_name = ? "
                "ORDER BY CAST(reason_id AS INTEGER);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, app_name);
    st.bind_text(2, role_name);
    return auth_db_collect(st, 8, false, fill_reason, out, out_count);
}

void auth_db_free_signature_reasons(orvik_auth_signature_reason *reasons) { std::free(reasons); }
