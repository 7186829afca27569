// db_users — rows of the users table to and from orvik_auth_user records. Prints nothing; every
// failure is a result code.
#include "db_users.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_name_fold.h"
#include "auth_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The positions in this list are the column indices fill_user reads, 0 user_id through 17
// account_locked_until; ldap_dn at 16 is selected but never copied into the record, and the
// directory query adds is_deleted as 18.
constexpr char kUserColumns[] =
    "user_id, username, full_name, email, password_hash, auth_type, auth_provider, status, created_at, "
    "created_by, modified_at, modified_by, last_login_at, failed_login_count, password_expires_at, "
    "must_change_password, ldap_dn, account_locked_until";

// Both single-row lookups skip soft-deleted rows, so a deleted user reads as not found by id and
// by name alike.
const std::string kSelectById =
    std::string("SELECT ") + kUserColumns + " FROM users WHERE user_id = ? AND is_deleted = 0;";
const std::string kSelectByName =
    std::string("SELECT ") + kUserColumns + " FROM users WHERE username = ? AND is_deleted = 0;";
// The one auth_type is bound to both placeholders: -1 makes "? < 0" true and lists every type,
// while 1 lists only rows with auth_type 1. The list and the count share this filter so that the
// count sizes the same rows the list reads.
constexpr char kListFilter[] = " FROM users WHERE is_deleted = 0 AND (? < 0 OR auth_type = ?)";
const std::string kSelectList = std::string("SELECT ") + kUserColumns + kListFilter + " ORDER BY username;";
const std::string kCountList = std::string("SELECT COUNT(*)") + kListFilter + ";";

// Directory users by name or DN, letter case aside as the directory compares names, deleted ones
// too (column 18 is_deleted), the best fit first: the id built from the name, then the DN, then
// the oldest row.
const std::string kDirName = std::string(" COLLATE ") + kAuthPersonNameCollation;
// DNs are compared under a different collation from names and user ids.
const std::string kDirDn = std::string(" COLLATE ") + kAuthNameCollation;
// ?1 is the name, ?2 "ldap:" + name and ?3 the DN or ''. An empty ?3 switches the DN test off. In
// ORDER BY each comparison is 1 or 0, so DESC puts the exact id first, then DN matches, then the
// oldest created_at, and user_id breaks any tie.
const std::string kSelectDirectoryMatches =
    std::string("SELECT ") + kUserColumns + ", is_deleted FROM users WHERE auth_type = 1 AND (username = ?1" +
    kDirName + " OR user_id = ?2" + kDirName + " OR (?3 <> '' AND ldap_dn = ?3" + kDirDn +
    ")) ORDER BY user_id = ?2 DESC, (?3 <> '' AND ldap_dn = ?3" + kDirDn + ") DESC, created_at, user_id;";

// Zeroing first leaves every field not read here, ldap_dn among them, empty or 0 instead of
// holding what the caller's record held before.
void fill_user(const AuthStmt &st, orvik_auth_user *u) {
    std::memset(u, 0, sizeof *u);
    st.column_text(0, u->user_id);
    st.column_text(1, u->username);
    st.column_text(2, u->full_name);
    st.column_text(3, u->email);
    st.column_text(4, u->password_hash);
    u->auth_type = st.column_int(5);
    st.column_text(6, u->auth_provider);
    u->status = st.column_int(7);
    u->created_at = st.column_int64(8);
    st.column_text(9, u->created_by);
    u->modified_at = st.column_int64(10);
    st.column_text(11, u->modified_by);
    u->last_login_at = st.column_int64(12);
    u->failed_login_count = st.column_int(13);
    u->password_expires_at = st.column_int64(14);
    u->must_change_password = st.column_int(15);
    u->locked_until = st.column_int64(17);
}

// Every row is filled and kept; the directory lookup uses its own callback instead, because it
// must count deleted rows apart.
int collect_users(AuthStmt &st, size_t initial, orvik_auth_user **out, int *out_count) {
    return auth_db_collect(
        st, initial, true,
        [](const AuthStmt &row, orvik_auth_user *u) {
            fill_user(row, u);
            return true;
        },
        out, out_count);
}

// Shared by the lookups by id and by name: only the first row is read, and a query with no row
// gives NOT_FOUND rather than a database error.
int get_one(const std::string &sql, const char *key, orvik_auth_user *out) {
    if (!auth_db_is_open() || key == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st(sql.c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, key);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    fill_user(st, out);
    return ORVIK_AUTH_OK;
}

}  // namespace

// The statement's CASE leaves first_password_hash NULL unless must_change_password is exactly 1.
int auth_db_user_insert(const orvik_auth_user *u) {
    if (!auth_db_is_open() || u == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // A password the account must change was handed out: its hash is kept for the comparison a
    // change makes.
    AuthStmt st("INSERT INTO users (user_id, username, full_name, email, password_hash, auth_type, auth_provider, "
                "status, created_at, created_by, failed_login_count, password_expires_at, must_change_password, "
                "first_password_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                "CASE WHEN ?13 = 1 THEN ?5 END);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, u->user_id);
    st.bind_text(2, u->username);
    st.bind_text(3, u->full_name);
    st.bind_text_or_null(4, u->email);
    st.bind_text(5, u->password_hash);
    st.bind_int(6, u->auth_type);
    st.bind_text(7, u->auth_provider);
    st.bind_int(8, u->status);
    st.bind_int64(9, u->created_at);
    st.bind_text(10, u->created_by);
    st.bind_int(11, u->failed_login_count);
    st.bind_int64(12, u->password_expires_at);
    st.bind_int(13, u->must_change_password);
    return st.run(true);
}

int auth_db_user_get_by_id(const char *user_id, orvik_auth_user *out) { return get_one(kSelectById, user_id, out); }

int auth_db_user_get_by_username(const char *username, orvik_auth_user *out) {
    return get_one(kSelectByName, username, out);
}

// COUNT(*) always yields one row; the DONE branch only sets 0 in case none comes back.
int auth_db_user_count(int *out_count) {
    if (!auth_db_is_open() || out_count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("SELECT COUNT(*) FROM users WHERE is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    int rc = st.step();
    if (rc == SQLITE_ROW) {
        *out_count = st.column_int(0);
        return ORVIK_AUTH_OK;
    }
    if (rc != SQLITE_DONE) return ORVIK_AUTH_ERR_DATABASE;
    *out_count = 0;
    return ORVIK_AUTH_OK;
}

int auth_db_user_list(int auth_type, orvik_auth_user **out, int *out_count) {
    if (!auth_db_is_open() || out == nullptr || out_count == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    *out = nullptr;
    *out_count = 0;
    // The array is made as large as the rows counted just before, once: growing it by doubling
    // copied and wiped every record several times over. Rows added in between still fit, the
    // array then growing as usual.
    size_t expected = 16;
    {
        // The braces end the count statement's lifetime before the list statement is prepared.
        AuthStmt count(kCountList.c_str());
        if (!count) return ORVIK_AUTH_ERR_DATABASE;
        count.bind_int(1, auth_type);
        count.bind_int(2, auth_type);
        if (count.step() != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
        // std::max keeps the starting capacity at least 1: a count of 0 gives 1, and a count of 40
        // gives 40.
        expected = static_cast<size_t>(std::max(1, count.column_int(0)));
    }
    AuthStmt st(kSelectList.c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, auth_type);
    st.bind_int(2, auth_type);
    return collect_users(st, expected, out, out_count);
}

int auth_db_user_directory_matches(const char *name, const char *dn, orvik_auth_user **out, int *out_count,
                                   int *out_deleted) {
    if (!auth_db_is_open() || name == nullptr || out == nullptr || out_count == nullptr || out_deleted == nullptr) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    *out = nullptr;
    *out_count = 0;
    *out_deleted = 0;
    AuthStmt st(kSelectDirectoryMatches.c_str());
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, name);
    // For the name "jdoe" this binds "ldap:jdoe", the user id that auth_db_user_make_ldap_shadow
    // builds.
    st.bind_text(2, (std::string("ldap:") + name).c_str());
    // A null DN is bound as '', which makes "?3 <> ''" false, so no row matches by DN.
    st.bind_text(3, dn != nullptr ? dn : "");
    int deleted = 0;
    int rc = auth_db_collect(
        st, 4, true,
        [&deleted](const AuthStmt &row, orvik_auth_user *u) {
            // Column 18 is is_deleted. A deleted row only raises the count and returns false
            // instead of being filled, so *out holds live users alone.
            if (row.column_int(18) != 0) {
                ++deleted;
                return false;
            }
            fill_user(row, u);
            return true;
        },
        out, out_count);
    // The deleted count is published only on success, so a failed read leaves *out_deleted at 0.
    if (rc == ORVIK_AUTH_OK) *out_deleted = deleted;
    return rc;
}

int auth_db_user_directory_known(const char *name, const char *dn, char *live_id, size_t size) {
    // Cleared first, so live_id is empty on failure and when only deleted accounts match.
    if (live_id != nullptr && size > 0) live_id[0] = '\0';
    orvik_auth_user *live = nullptr;
    int count = 0;
    int deleted = 0;
    int rc = auth_db_user_directory_matches(name, dn, &live, &count, &deleted);
    if (rc == ORVIK_AUTH_OK && count > 0 && live_id != nullptr && size > 0) {
        // live[0] is the best live match, because the query's ORDER BY sets the array's order.
        auth_text_copy(live_id, size, live[0].user_id);
    }
    // Freed on every path, failure and zero rows included, before the result is decided.
    orvik_auth_user_list_free(live, count);
    if (rc != ORVIK_AUTH_OK) return rc;
    // A deleted match alone still answers 1, with live_id left empty; for example, one deleted row
    // and no live row gives 1.
    return count > 0 || deleted > 0 ? 1 : 0;
}

int auth_db_user_update(const orvik_auth_user *u) {
    // An empty user_id is refused as well as a null record, since it could match no row.
    if (!auth_db_is_open() || u == nullptr || u->user_id[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("UPDATE users SET full_name = ?, email = ?, auth_provider = ?, status = ?, modified_at = ?, "
                "modified_by = ? WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, u->full_name);
    st.bind_text_or_null(2, u->email);
    st.bind_text(3, u->auth_provider);
    st.bind_int(4, u->status);
    // modified_at comes from the clock, not from the record; its other audit fields are left as
    // stored.
    st.bind_int64(5, auth_now());
    st.bind_text(6, u->modified_by);
    st.bind_text(7, u->user_id);
    // run_hit makes an update that touches no live row an error, as the NOT_FOUND test in
    // auth_db_user_spend_sign_in relies on.
    return st.run_hit();
}

int auth_db_user_soft_delete(const char *user_id, const char *deleted_by) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // The row is kept and marked deleted, and its status becomes disabled. A second call on the
    // same user matches no row, because of is_deleted = 0.
    AuthStmt st("UPDATE users SET is_deleted = 1, deleted_at = ?, deleted_by = ?, status = ? "
                "WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int64(1, auth_now());
    st.bind_text(2, deleted_by != nullptr ? deleted_by : "");
    st.bind_int(3, ORVIK_AUTH_USER_DISABLED);
    st.bind_text(4, user_id);
    return st.run_hit();
}

int auth_db_user_update_password(const char *user_id, const char *hash, int64_t password_expires_at) {
    if (!auth_db_is_open() || user_id == nullptr || hash == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // The must-change flag is left as stored; auth_db_user_set_password writes it too.
    AuthStmt st("UPDATE users SET password_hash = ?, password_expires_at = ?, modified_at = ? "
                "WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, hash);
    st.bind_int64(2, password_expires_at);
    st.bind_int64(3, auth_now());
    st.bind_text(4, user_id);
    return st.run_hit();
}

int auth_db_user_set_password(const char *user_id, const char *hash, int64_t password_expires_at,
                              int must_change_password) {
    if (!auth_db_is_open() || user_id == nullptr || hash == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("UPDATE users SET password_hash = ?, password_expires_at = ?, must_change_password = ?, "
                "modified_at = ? WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, hash);
    st.bind_int64(2, password_expires_at);
    // Any nonzero flag is stored as 1, which the "= 1" tests in the sign-in statements depend on.
    st.bind_int(3, must_change_password != 0 ? 1 : 0);
    st.bind_int64(4, auth_now());
    st.bind_text(5, user_id);
    return st.run_hit();
}

int auth_db_user_reset_password(const char *user_id, const char *hash, const char *modified_by,
                                int64_t password_expires_at) {
    if (!auth_db_is_open() || user_id == nullptr || hash == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // ?1 goes into both hash columns, so the reset password becomes the one a later change is
    // compared against. Failures and lock are cleared with it.
    AuthStmt st("UPDATE users SET password_hash = ?1, first_password_hash = ?1, password_expires_at = ?2, "
                "must_change_password = 1, failed_login_count = 0, account_locked_until = NULL, modified_at = ?3, "
                "modified_by = ?4 WHERE user_id = ?5 AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, hash);
    st.bind_int64(2, password_expires_at);
    st.bind_int64(3, auth_now());
    // A null modified_by is stored as an empty text.
    st.bind_text(4, modified_by != nullptr ? modified_by : "");
    st.bind_text(5, user_id);
    return st.run_hit();
}

int auth_db_user_update_last_login(const char *user_id) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // A local password that had to be changed was good for this one sign-in: it expires now.
    AuthStmt st("UPDATE users SET last_login_at = ?1, failed_login_count = 0, account_locked_until = NULL, "
                "password_expires_at = CASE WHEN must_change_password = 1 AND auth_type = 0 THEN ?1 "
                "ELSE password_expires_at END WHERE user_id = ?2 AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    // The one ?1 value is both the sign-in time and, for a local must-change password, its new
    // expiry.
    st.bind_int64(1, auth_now());
    st.bind_text(2, user_id);
    // run, not run_hit: a missing or deleted user is not reported as not found here.
    return st.run();
}

int auth_db_user_increment_failed_login(const char *user_id) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("UPDATE users SET failed_login_count = failed_login_count + 1 WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    return st.run();
}

int auth_db_user_record_failed_login(const char *user_id, int max_attempts, int64_t locked_until) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Old values on the right: the count before this failure plus one decides the lock.
    AuthStmt st("UPDATE users SET failed_login_count = IFNULL(failed_login_count, 0) + 1, account_locked_until = "
                "CASE WHEN IFNULL(failed_login_count, 0) + 1 >= ? THEN ? ELSE account_locked_until END "
                "WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    // For example, with max_attempts 5 a stored count of 4 becomes 5 and sets the lock, while a
    // count of 2 becomes 3 and keeps the old lock.
    st.bind_int(1, max_attempts);
    st.bind_int64(2, locked_until);
    st.bind_text(3, user_id);
    return st.run_hit();
}

int auth_db_user_reserve_attempt(const char *user_id, int max_attempts, int64_t locked_until, int64_t *out_lock) {
    // Zeroed before any check, so every early return reports no lock.
    if (out_lock != nullptr) *out_lock = 0;
    if (!auth_db_is_open() || user_id == nullptr || out_lock == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    const int locked = auth_db_user_is_locked(user_id, nullptr);
    // Negative results, NOT_FOUND among them, are passed through unchanged.
    if (locked < 0) return locked;
    if (locked == 1) return ORVIK_AUTH_ERR_LOCKED;
    // The attempt is counted as failed before the password is known; auth_db_user_release_attempt
    // or the sign-in step undoes it.
    const int rc = auth_db_user_record_failed_login(user_id, max_attempts, locked_until);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Reads back whether the stored lock now equals locked_until, that is whether this attempt set
    // it: 1 copies locked_until into *out_lock, 0 leaves it 0.
    AuthStmt st("SELECT account_locked_until = ? FROM users WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int64(1, locked_until);
    st.bind_text(2, user_id);
    if (st.step() != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    if (st.column_int(0) == 1) *out_lock = locked_until;
    return ORVIK_AUTH_OK;
}

int auth_db_user_add_attempts(const char *user_id, int count, int64_t locked_until) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // MAX only raises: a stored count of 3 with count 5 becomes 5, and 7 stays 7. NULLIF turns a
    // combined lock of 0 back into NULL, so a locked_until of 0 with no stored lock keeps it NULL.
    AuthStmt st("UPDATE users SET failed_login_count = MAX(IFNULL(failed_login_count, 0), ?1), "
                "account_locked_until = NULLIF(MAX(IFNULL(account_locked_until, 0), ?2), 0) "
                "WHERE user_id = ?3 AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int(1, count);
    st.bind_int64(2, locked_until);
    st.bind_text(3, user_id);
    return st.run_hit();
}

int auth_db_user_release_attempt(const char *user_id, int64_t lock) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // The count never drops below 0: a count of 0 stays 0. The lock is cleared only when lock is
    // nonzero and still the stored value, so a lock written by another attempt stays.
    AuthStmt st("UPDATE users SET failed_login_count = MAX(IFNULL(failed_login_count, 0) - 1, 0), "
                "account_locked_until = CASE WHEN ?1 <> 0 AND account_locked_until = ?1 THEN NULL "
                "ELSE account_locked_until END WHERE user_id = ?2 AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int64(1, lock);
    st.bind_text(2, user_id);
    return st.run();
}

int auth_db_user_spend_sign_in(const char *user_id, const char *hash) {
    if (!auth_db_is_open() || user_id == nullptr || hash == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // A local password to be changed is good until the first sign-in, which expires it now.
    AuthStmt st("UPDATE users SET last_login_at = ?1, failed_login_count = 0, account_locked_until = NULL, "
                "password_expires_at = CASE WHEN must_change_password = 1 AND auth_type = 0 THEN ?1 "
                "ELSE password_expires_at END WHERE user_id = ?2 AND is_deleted = 0 AND (auth_type <> 0 OR "
                "(password_hash = ?3 AND NOT (must_change_password = 1 AND password_expires_at > 0 AND "
                "password_expires_at <= ?1)));");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int64(1, auth_now());
    st.bind_text(2, user_id);
    st.bind_text(3, hash);
    const int rc = st.run_hit();
    // Only a miss goes on to find out why; success and database errors are returned as they are.
    if (rc != ORVIK_AUTH_ERR_NOT_FOUND) return rc;
    // A hash that still matches with the flag still 1 can only have failed the expiry test, so it
    // answers INITIAL_PASSWORD_EXPIRED. Any other row, or no row at all, answers BAD_CREDENTIALS.
    AuthStmt spent("SELECT password_hash = ? AND must_change_password = 1 FROM users WHERE user_id = ? AND "
                   "is_deleted = 0;");
    if (!spent) return ORVIK_AUTH_ERR_DATABASE;
    spent.bind_text(1, hash);
    spent.bind_text(2, user_id);
    const int step = spent.step();
    if (step == SQLITE_ROW && spent.column_int(0) == 1) return ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED;
    return step == SQLITE_ROW || step == SQLITE_DONE ? ORVIK_AUTH_ERR_BAD_CREDENTIALS : ORVIK_AUTH_ERR_DATABASE;
}

int auth_db_user_get_first_password_hash(const char *user_id, char *out, size_t size) {
    if (!auth_db_is_open() || user_id == nullptr || out == nullptr || size == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    // Emptied first, so out holds no old text when the user is missing or the read fails.
    out[0] = '\0';
    AuthStmt st("SELECT first_password_hash FROM users WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    st.column_text(0, out, size);
    return ORVIK_AUTH_OK;
}

int auth_db_user_set_lockout(const char *user_id, int64_t locked_until) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("UPDATE users SET account_locked_until = ? WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int64(1, locked_until);
    st.bind_text(2, user_id);
    // run, not run_hit: a missing user is not reported here.
    return st.run();
}

int auth_db_user_is_locked(const char *user_id, int64_t *out_locked_until) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("SELECT account_locked_until FROM users WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    int64_t until = st.column_int64(0);
    if (out_locked_until != nullptr) *out_locked_until = until;
    // A lock counts only while it lies in the future: with until 1000 the answer is 1 at now 999
    // and 0 at now 1000. An until of 0 means no lock.
    return until > 0 && auth_now() < until ? 1 : 0;
}

int auth_db_user_set_ldap_dn(const char *user_id, const char *dn) {
    if (!auth_db_is_open() || user_id == nullptr || dn == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("UPDATE users SET ldap_dn = ? WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, dn);
    st.bind_text(2, user_id);
    return st.run_hit();
}

int auth_db_user_get_ldap_dn(const char *user_id, char *buf, size_t size) {
    if (!auth_db_is_open() || user_id == nullptr || buf == nullptr || size == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("SELECT ldap_dn FROM users WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, user_id);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    st.column_text(0, buf, size);
    // A stored but empty DN is reported as NOT_FOUND, the same as a missing user.
    return buf[0] != '\0' ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_NOT_FOUND;
}

int auth_db_user_set_must_change_password(const char *user_id, int flag) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("UPDATE users SET must_change_password = ? WHERE user_id = ? AND is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    // Normalised to 0 or 1, as auth_db_user_set_password does.
    st.bind_int(1, flag != 0 ? 1 : 0);
    st.bind_text(2, user_id);
    return st.run_hit();
}

int auth_db_user_keep_password(const char *user_id, int64_t password_expires_at) {
    if (!auth_db_is_open() || user_id == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // The flag is cleared and the expiry written together in one statement.
    AuthStmt st("UPDATE users SET must_change_password = 0, password_expires_at = ? WHERE user_id = ? AND "
                "is_deleted = 0;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_int64(1, password_expires_at);
    st.bind_text(2, user_id);
    return st.run_hit();
}

int auth_db_user_make_ldap_shadow(const char *username, const char *display_name, const char *mail,
                                  const char *created_by, orvik_auth_user *out) {
    // Zeroed first, so the fields left unset, such as the password hash, the counts and the
    // expiries, stay empty or 0.
    std::memset(out, 0, sizeof *out);
    const char *name = username != nullptr ? username : "";
    // A cut id would be another person's, or nobody's, and a cut name or address no longer theirs:
    // refused, never shortened. The texts may be a caller's fixed fields without their NUL, so
    // they are measured within the sizes of the fields they go to.
    const size_t len = strnlen(name, sizeof out->username);
    // "ldap:" adds 5 characters to the id, so a name that fits username can still be refused: it
    // also needs 5 + len to stay below the size of user_id, which leaves room for the NUL.
    if (len >= sizeof out->username || sizeof "ldap:" - 1 + len >= sizeof out->user_id ||
        !auth_text_fits(display_name, sizeof out->full_name) || !auth_text_fits(mail, sizeof out->email)) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    auth_text_set(out->user_id, (std::string("ldap:") + name).c_str());
    auth_text_set(out->username, name);
    // A null or empty display name falls back to the user name.
    auth_text_set(out->full_name, display_name != nullptr && display_name[0] != '\0' ? display_name : name);
    auth_text_set(out->email, mail);
    out->auth_type = ORVIK_AUTH_TYPE_LDAP;
    auth_text_set(out->auth_provider, "ldap");
    out->status = ORVIK_AUTH_USER_ACTIVE;
    out->created_at = auth_now();
    auth_text_set(out->created_by, created_by);
    return ORVIK_AUTH_OK;
}
