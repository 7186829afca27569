// auth_db — the library's one database connection: open, schema, migrations, transactions and the
// settings table with typed defaults. Also the statement guard every table module uses.
#ifndef AUTH_DB_H
#define AUTH_DB_H

#include "auth_crypto.h"
#include "orvik_auth.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

int auth_db_open(const char *path);
void auth_db_close();
int auth_db_is_open();
sqlite3 *auth_db_handle();
// The path the connection was opened with; empty while closed.
const char *auth_db_path();

int auth_db_begin();
// Begins a transaction that writes: it takes the write lock at once (waiting like every statement),
// so a read inside it can never leave it unable to write when another connection wrote meanwhile.
int auth_db_begin_write();
int auth_db_commit();
int auth_db_rollback();
// A held change: one write transaction that the caller, not the library, ends, so that a change is
// kept only when what must go with it (its audit event) was written. While it is open, the
// transactions above nest in it. -3 when one is open already (begin) or none is (end).
int auth_db_hold_begin();
// Commits (keep) or rolls back the held change; a commit that fails leaves nothing of it.
int auth_db_hold_end(bool keep);

int auth_db_setting_set(const char *key, const char *value);
int auth_db_setting_get(const char *key, char *buf, size_t size);

int auth_setting_get_int(const char *key, int def);
int auth_setting_set_int(const char *key, int value);
int auth_setting_get_str(const char *key, char *buf, size_t size, const char *def);
int auth_setting_set_str(const char *key, const char *value);
int auth_get_session_timeout_minutes();

// Settings keys.
#define AUTH_KEY_SESSION_TIMEOUT "security.session_timeout_minutes"
#define AUTH_KEY_MAX_FAILED "security.max_failed_login_attempts"
#define AUTH_KEY_LOCKOUT_MINUTES "security.account_lockout_duration_minutes"
#define AUTH_KEY_PW_MIN_LENGTH "security.password_min_length"
#define AUTH_KEY_PW_COMPLEXITY "security.password_require_complexity"
#define AUTH_KEY_PW_EXPIRY_DAYS "security.password_expiry_days"
#define AUTH_KEY_LDAP_SERVER_URI "ldap.server_uri"
#define AUTH_KEY_LDAP_BASE_DN "ldap.base_dn"
#define AUTH_KEY_LDAP_BIND_TEMPLATE "ldap.bind_dn_template"
#define AUTH_KEY_LDAP_SEARCH_FILTER "ldap.search_filter"
#define AUTH_KEY_LDAP_ENABLED "ldap.enabled"

// Seconds since 1970-01-01 UTC.
int64_t auth_now();
// Replaces the clock behind auth_now, so tests can move time past a limit; null restores the
// system clock.
void auth_set_clock(int64_t (*now)());

// Minutes and days from a setting, as seconds in 64 bits.
inline int64_t auth_minutes_to_seconds(int minutes) { return static_cast<int64_t>(minutes) * 60; }
inline int64_t auth_days_to_seconds(int days) { return static_cast<int64_t>(days) * 86400; }

// Expiry of a password set now: "security.password_expiry_days" ahead, or 0 (never) for 0 or less.
int64_t auth_new_password_expiry();

// Runs body inside one transaction: committed when it answers 0, rolled back otherwise, so either
// every write of body stays or none does. Answers body's code, or the failed BEGIN's or COMMIT's.
template <typename Body>
int auth_db_in_transaction(Body body) {
    int rc = auth_db_begin_write();
    if (rc != ORVIK_AUTH_OK) return rc;
    rc = body();
    if (rc != ORVIK_AUTH_OK) {
        auth_db_rollback();
        return rc;
    }
    rc = auth_db_commit();
    if (rc != ORVIK_AUTH_OK) auth_db_rollback();
    return rc;
}

// A statement prepared on the shared connection, finalized on every path.
class AuthStmt {
public:
    explicit AuthStmt(const char *sql);
    ~AuthStmt();
    AuthStmt(const AuthStmt &) = delete;
    AuthStmt &operator=(const AuthStmt &) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt *get() const { return stmt_; }

    void bind_text(int index, const char *text);          // null binds NULL
    void bind_text_or_null(int index, const char *text);  // empty binds NULL as well
    void bind_int(int index, int value);
    void bind_int64(int index, int64_t value);
    void bind_blob(int index, const void *data, size_t len);

    int step() { return sqlite3_step(stmt_); }
    // Makes the statement ready to run again, its bindings kept until bound anew.
    void reset() { sqlite3_reset(stmt_); }
    // Steps once and maps the end: 0 when done, -6 for a constraint when constraint_exists, else -12.
    int run(bool constraint_exists = false);
    // run() for an update or delete that must hit a row: -7 when it changed none.
    int run_hit();
    // Rows changed by the last run on the connection.
    int changes() const;

    // Column readers; a NULL column reads as empty text or 0.
    void column_text(int col, char *field, size_t size) const;
    template <size_t N>
    void column_text(int col, char (&field)[N]) const {
        column_text(col, field, N);
    }
    int column_int(int col) const { return sqlite3_column_int(stmt_, col); }
    int64_t column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// Reads the remaining rows of st into a new array owned by the caller (released with free or the
// record's list function). The array starts with room for `initial` records and doubles when full;
// fill(st, record) fills a zeroed record and answers false to leave the row out. Zero rows give an
// allocated empty array when keep_empty, else none. On failure what was read is wiped and freed,
// *out is null and *out_count 0: -4 when the array cannot grow, -12 when a step fails.
template <typename T, typename Fill>
int auth_db_collect(AuthStmt &st, size_t initial, bool keep_empty, Fill fill, T **out, int *out_count) {
    *out = nullptr;
    *out_count = 0;
    size_t cap = initial;
    size_t n = 0;
    T *items = static_cast<T *>(std::calloc(cap, sizeof(T)));
    if (items == nullptr) return ORVIK_AUTH_ERR_NO_MEMORY;
    int rc = ORVIK_AUTH_OK;
    int step;
    while ((step = st.step()) == SQLITE_ROW) {
        if (n == cap) {
            T *grown = static_cast<T *>(std::calloc(cap * 2, sizeof(T)));
            if (grown == nullptr) {
                rc = ORVIK_AUTH_ERR_NO_MEMORY;
                break;
            }
            // Copied and wiped rather than reallocated, so no stale copy of a secret is left behind.
            std::memcpy(grown, items, n * sizeof(T));
            auth_crypto_wipe(items, n * sizeof(T));
            std::free(items);
            items = grown;
            cap *= 2;
        }
        if (fill(st, &items[n])) {
            ++n;
        } else {
            auth_crypto_wipe(&items[n], sizeof(T));
        }
    }
    if (rc == ORVIK_AUTH_OK && step != SQLITE_DONE) rc = ORVIK_AUTH_ERR_DATABASE;
    if (rc != ORVIK_AUTH_OK || (n == 0 && !keep_empty)) {
        auth_crypto_wipe(items, n * sizeof(T));
        std::free(items);
        return rc;
    }
    *out = items;
    *out_count = static_cast<int>(n);
    return ORVIK_AUTH_OK;
}

#endif
