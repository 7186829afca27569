// auth_db — owns the connection to the authentication database, its schema and the settings.
// Prints its own diagnostic lines ("[orvik_auth] ..."); every failure is also a result code.
#include "auth_db.h"

#include "auth_file.h"
#include "auth_install.h"
#include "auth_name_fold.h"
#include "auth_text.h"
#include "orvik_auth.h"
#include "owned_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

sqlite3 *g_db = nullptr;
char g_db_path[512] = {};
bool g_held = false;  // a held change is open (auth_db_hold_begin)
// How long a statement waits for another connection's lock before it answers -12: long enough for
// the longest write of another connection (a schema, a permission import) on a slow, busy machine.
constexpr int kBusyTimeoutMs = 30000;
int64_t (*g_clock)() = nullptr;  // null: the system clock

// Created in this order; IF NOT EXISTS keeps an existing file as it is.
constexpr const char *kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS users ("
    " user_id TEXT PRIMARY KEY, username TEXT NOT NULL, full_name TEXT NOT NULL, email TEXT,"
    " password_hash TEXT, auth_type INTEGER NOT NULL, auth_provider TEXT, status INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL, created_by TEXT, modified_at INTEGER, modified_by TEXT,"
    " last_login_at INTEGER, failed_login_count INTEGER DEFAULT 0, password_expires_at INTEGER,"
    " must_change_password INTEGER DEFAULT 0, account_locked_until INTEGER, is_deleted INTEGER DEFAULT 0,"
    " deleted_at INTEGER, deleted_by TEXT, ldap_dn TEXT, first_password_hash TEXT);",
    "CREATE TABLE IF NOT EXISTS roles ("
    " role_id TEXT PRIMARY KEY, role_name TEXT UNIQUE NOT NULL, description TEXT,"
    " permissions BLOB NOT NULL, created_at INTEGER NOT NULL, created_by TEXT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS user_roles ("
    " user_id TEXT NOT NULL, role_id TEXT NOT NULL, assigned_at INTEGER NOT NULL,"
    " assigned_by TEXT NOT NULL, expires_at INTEGER, PRIMARY KEY (user_id, role_id),"
    " FOREIGN KEY (user_id) REFERENCES users(user_id) ON DELETE CASCADE,"
    " FOREIGN KEY (role_id) REFERENCES roles(role_id) ON DELETE CASCADE);",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " session_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, auth_type INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, last_activity_at INTEGER NOT NULL,"
    " ip_address TEXT, device_info TEXT, status INTEGER NOT NULL,"
    " FOREIGN KEY (user_id) REFERENCES users(user_id) ON DELETE CASCADE);",
    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY, value TEXT NOT NULL, modified_at INTEGER, modified_by TEXT);",
    "CREATE TABLE IF NOT EXISTS password_recovery_requests ("
    " request_id TEXT PRIMARY KEY, request_code TEXT NOT NULL UNIQUE, device_serial TEXT NOT NULL,"
    " target_user_id TEXT NOT NULL, target_username TEXT NOT NULL, created_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL, status INTEGER DEFAULT 0, used_at INTEGER, auth_code_hash TEXT,"
    " failure_count INTEGER DEFAULT 0, reset_by TEXT,"
    " FOREIGN KEY (target_user_id) REFERENCES users(user_id));",
    "CREATE TABLE IF NOT EXISTS ldap_sources ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, server_uri TEXT NOT NULL,"
    " base_dn TEXT NOT NULL, bind_dn_template TEXT, search_filter TEXT, admin_bind_dn TEXT,"
    " admin_password TEXT, use_tls INTEGER DEFAULT 1, timeout_seconds INTEGER DEFAULT 10,"
    " is_active INTEGER DEFAULT 1, created_at INTEGER NOT NULL, created_by TEXT NOT NULL,"
    " modified_at INTEGER, modified_by TEXT);",
    "CREATE TABLE IF NOT EXISTS ldap_search_bases ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL, base_dn TEXT NOT NULL,"
    " label TEXT NOT NULL, search_scope INTEGER DEFAULT 2, search_filter TEXT, is_active INTEGER DEFAULT 1,"
    " created_at INTEGER NOT NULL, created_by TEXT NOT NULL, UNIQUE(source_id, base_dn),"
    " FOREIGN KEY (source_id) REFERENCES ldap_sources(id) ON DELETE CASCADE);",
    "CREATE TABLE IF NOT EXISTS ldap_ou_roles ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL DEFAULT 0, ou_dn TEXT NOT NULL,"
    " role_id TEXT NOT NULL, is_recursive INTEGER DEFAULT 1, created_at INTEGER NOT NULL,"
    " created_by TEXT NOT NULL, UNIQUE(source_id, ou_dn, role_id),"
    " FOREIGN KEY (role_id) REFERENCES roles(role_id));",
    // The groups a directory user belonged to at the last sign-in, as the directory named them.
    // Failed sign-ins of directory persons who have no shadow user yet, by the entry's folded DN.
    "CREATE TABLE IF NOT EXISTS ldap_attempts ("
    " entry_key TEXT PRIMARY KEY, failed_login_count INTEGER NOT NULL DEFAULT 0, account_locked_until INTEGER);",
    "CREATE TABLE IF NOT EXISTS ldap_user_groups ("
    " user_id TEXT NOT NULL, group_dn TEXT NOT NULL, PRIMARY KEY (user_id, group_dn));",
    "CREATE TABLE IF NOT EXISTS app_permissions ("
    " permission_id INTEGER PRIMARY KEY, app_name TEXT NOT NULL, cmd_id TEXT NOT NULL,"
    " cmd_name TEXT NOT NULL, category TEXT, is_active INTEGER DEFAULT 1, UNIQUE(app_name, cmd_id));",
    "CREATE TABLE IF NOT EXISTS app_versions ("
    " app_name TEXT PRIMARY KEY, version TEXT NOT NULL, imported_at INTEGER NOT NULL,"
    " xml_path TEXT NOT NULL, xml_mtime INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS signature_reasons ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, app_name TEXT NOT NULL, reason_id TEXT NOT NULL,"
    " reason_name TEXT NOT NULL, role_name TEXT NOT NULL, UNIQUE(app_name, reason_id, role_name),"
    " FOREIGN KEY (app_name) REFERENCES app_versions(app_name) ON DELETE CASCADE);",
};

// Columns that files of older versions lack, added on open.
struct Migration {
    const char *column;
    const char *sql;
};
constexpr Migration kMigrations[] = {
    {"account_locked_until", "ALTER TABLE users ADD COLUMN account_locked_until INTEGER;"},
    {"ldap_dn", "ALTER TABLE users ADD COLUMN ldap_dn TEXT;"},
    {"first_password_hash", "ALTER TABLE users ADD COLUMN first_password_hash TEXT;"},
};

constexpr const char *kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_users_username ON users(username);",
    "CREATE INDEX IF NOT EXISTS idx_users_auth_type ON users(auth_type);",
    "CREATE INDEX IF NOT EXISTS idx_users_is_deleted ON users(is_deleted);",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_users_username_active ON users(username) WHERE is_deleted = 0;",
    "CREATE INDEX IF NOT EXISTS idx_users_ldap_dn ON users(ldap_dn);",
    "CREATE INDEX IF NOT EXISTS idx_sessions_user_id ON sessions(user_id);",
    "CREATE INDEX IF NOT EXISTS idx_sessions_expires_at ON sessions(expires_at);",
    "CREATE INDEX IF NOT EXISTS idx_sessions_status ON sessions(status);",
    "CREATE INDEX IF NOT EXISTS idx_recovery_request_code ON password_recovery_requests(request_code);",
    "CREATE INDEX IF NOT EXISTS idx_recovery_status ON password_recovery_requests(status);",
    "CREATE INDEX IF NOT EXISTS idx_ldap_ou_roles_dn ON ldap_ou_roles(ou_dn);",
    "CREATE INDEX IF NOT EXISTS idx_app_permissions_app_name ON app_permissions(app_name);",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_app_permissions_lookup ON app_permissions(app_name, cmd_id);",
    "CREATE INDEX IF NOT EXISTS idx_signature_reasons_app ON signature_reasons(app_name);",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_signature_reasons_lookup"
    " ON signature_reasons(app_name, reason_id, role_name);",
};

void print_sql_error() {
    const char *msg = g_db != nullptr ? sqlite3_errmsg(g_db) : nullptr;
    std::fprintf(stderr, "[orvik_auth] SQL error: %s\n", msg != nullptr ? msg : "?");
}

bool exec(const char *sql) { return sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// 1 when the users table has the column, 0 when not, -1 when the table cannot be read.
int users_has_column(const char *column) {
    AuthStmt st("SELECT 1 FROM pragma_table_info('users') WHERE name = ?;");
    if (!st) return -1;
    st.bind_text(1, column);
    int rc = st.step();
    if (rc == SQLITE_ROW) return 1;
    return rc == SQLITE_DONE ? 0 : -1;
}

// Creates the missing tables, columns and indexes; false at the first statement that fails.
bool create_schema() {
    for (const char *sql : kCreateTables) {
        if (!exec(sql)) return false;
    }
    // Only a column that is really missing is added, so a failing ALTER is a real fault.
    for (const Migration &m : kMigrations) {
        int has = users_has_column(m.column);
        if (has < 0 || (has == 0 && !exec(m.sql))) return false;
    }
    for (const char *sql : kCreateIndexes) {
        if (!exec(sql)) return false;
    }
    return true;
}

void fail_open() {
    print_sql_error();
    sqlite3_close(g_db);
    g_db = nullptr;
    g_db_path[0] = '\0';
}

int run_transaction_statement(const char *sql) {
    if (g_db == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (!exec(sql)) {
        print_sql_error();
        return ORVIK_AUTH_ERR_DATABASE;
    }
    return ORVIK_AUTH_OK;
}

// A step of a held change. After a failed write has ended the held transaction, a savepoint would
// open a transaction of its own and commit on its release: the step is refused instead.
int begin_step() {
    if (g_db == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (sqlite3_get_autocommit(g_db)) return ORVIK_AUTH_ERR_DATABASE;
    return run_transaction_statement("SAVEPOINT auth_step;");
}

// A commit of the connection's own while a change is held can only come from a write made after
// SQLite ended the held transaction on a failure: it is turned into a rollback, so that nothing
// stands that the held change's end did not keep.
int refuse_commit_while_held(void *) { return g_held ? 1 : 0; }

}  // namespace

int64_t auth_now() { return g_clock != nullptr ? g_clock() : static_cast<int64_t>(std::time(nullptr)); }

void auth_set_clock(int64_t (*now)()) { g_clock = now; }

AuthStmt::AuthStmt(const char *sql) {
    if (g_db == nullptr || sqlite3_prepare_v2(g_db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

AuthStmt::~AuthStmt() { sqlite3_finalize(stmt_); }

void AuthStmt::bind_text(int index, const char *text) {
    if (text == nullptr) {
        sqlite3_bind_null(stmt_, index);
    } else {
        sqlite3_bind_text(stmt_, index, text, -1, SQLITE_TRANSIENT);
    }
}

void AuthStmt::bind_text_or_null(int index, const char *text) {
    bind_text(index, text != nullptr && text[0] != '\0' ? text : nullptr);
}

void AuthStmt::bind_int(int index, int value) { sqlite3_bind_int(stmt_, index, value); }

void AuthStmt::bind_int64(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void AuthStmt::bind_blob(int index, const void *data, size_t len) {
    sqlite3_bind_blob(stmt_, index, data, static_cast<int>(len), SQLITE_TRANSIENT);
}

int AuthStmt::run(bool constraint_exists) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return ORVIK_AUTH_OK;
    if (constraint_exists && (rc & 0xFF) == SQLITE_CONSTRAINT) return ORVIK_AUTH_ERR_EXISTS;
    return ORVIK_AUTH_ERR_DATABASE;
}

int AuthStmt::run_hit() {
    int rc = run();
    if (rc != ORVIK_AUTH_OK) return rc;
    return changes() > 0 ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_NOT_FOUND;
}

int AuthStmt::changes() const { return sqlite3_changes(sqlite3_db_handle(stmt_)); }

void AuthStmt::column_text(int col, char *field, size_t size) const {
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
    size_t len = text != nullptr ? static_cast<size_t>(sqlite3_column_bytes(stmt_, col)) : 0;
    auth_text_copy_n(field, size, text, len);
}

int auth_db_open(const char *path) {
    if (path == nullptr || path[0] == '\0') return ORVIK_AUTH_ERR_INVALID_ARG;
    if (g_db != nullptr) return ORVIK_AUTH_OK;
    // Password hashes, live session ids and recovery codes: a new file is its owner's alone, and
    // SQLite gives the -wal and -shm files the mode of the database. A failure here is left to
    // the open below to report.
    halvo_file::create_private(path);
    if (sqlite3_open_v2(path, &g_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const char *msg = g_db != nullptr ? sqlite3_errmsg(g_db) : "unknown";
        std::fprintf(stderr, "[orvik_auth] cannot open db '%s': %s\n", path, msg);
        sqlite3_close(g_db);
        g_db = nullptr;
        return ORVIK_AUTH_ERR_DATABASE;
    }
    auth_text_copy(g_db_path, sizeof g_db_path, path);
    // Other processes on the same file hold its lock for a few milliseconds at a time.
    sqlite3_busy_timeout(g_db, kBusyTimeoutMs);
    sqlite3_commit_hook(g_db, refuse_commit_while_held, nullptr);
    // Directory names compare by one rule in SQL and in code.
    if (auth_name_fold_register(g_db) != ORVIK_AUTH_OK) {
        fail_open();
        return ORVIK_AUTH_ERR_DATABASE;
    }
    if (!exec("PRAGMA foreign_keys = ON;")) print_sql_error();
    // The journal mode cannot change inside the transaction below.
    if (!exec("PRAGMA journal_mode = WAL;")) print_sql_error();
    // The schema is made or brought up to date in one transaction: one durable commit instead of one
    // per statement, and a file is never left with half of it. Closing the connection on a failure
    // rolls it back.
    if (!exec("BEGIN IMMEDIATE;") || !create_schema() || !exec("COMMIT;")) {
        fail_open();
        return ORVIK_AUTH_ERR_DATABASE;
    }
    // The installation settings belong to this database and are read with it.
    int rc = auth_install_load(path);
    if (rc != ORVIK_AUTH_OK) {
        sqlite3_close(g_db);
        g_db = nullptr;
        g_db_path[0] = '\0';
    }
    return rc;
}

void auth_db_close() {
    auth_install_clear();
    g_held = false;  // closing rolls a held change back
    if (g_db != nullptr) {
        sqlite3_close(g_db);
        g_db = nullptr;
    }
    g_db_path[0] = '\0';
}

int auth_db_is_open() { return g_db != nullptr ? 1 : 0; }

sqlite3 *auth_db_handle() { return g_db; }

const char *auth_db_path() { return g_db_path; }

// Inside a held change the library's own transactions are savepoints of it: they still stand or
// fall whole, and the held change decides on all of them together.
int auth_db_begin() { return g_held ? begin_step() : run_transaction_statement("BEGIN TRANSACTION;"); }

int auth_db_begin_write() { return g_held ? begin_step() : run_transaction_statement("BEGIN IMMEDIATE;"); }

int auth_db_commit() { return run_transaction_statement(g_held ? "RELEASE auth_step;" : "COMMIT;"); }

int auth_db_rollback() {
    if (!g_held) return run_transaction_statement("ROLLBACK;");
    // A failed write may have ended the whole transaction already; then there is nothing to undo.
    if (sqlite3_get_autocommit(g_db)) return ORVIK_AUTH_ERR_DATABASE;
    const int rc = run_transaction_statement("ROLLBACK TO auth_step;");
    return rc != ORVIK_AUTH_OK ? rc : run_transaction_statement("RELEASE auth_step;");
}

int auth_db_hold_begin() {
    if (g_db == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (g_held) return ORVIK_AUTH_ERR_INVALID_ARG;
    const int rc = run_transaction_statement("BEGIN IMMEDIATE;");
    if (rc == ORVIK_AUTH_OK) g_held = true;
    return rc;
}

int auth_db_hold_end(bool keep) {
    if (g_db == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (!g_held) return ORVIK_AUTH_ERR_INVALID_ARG;
    g_held = false;
    // SQLite ends a transaction on its own after some failed writes: nothing stands then.
    if (sqlite3_get_autocommit(g_db)) return keep ? ORVIK_AUTH_ERR_DATABASE : ORVIK_AUTH_OK;
    int rc = run_transaction_statement(keep ? "COMMIT;" : "ROLLBACK;");
    if (rc != ORVIK_AUTH_OK && !sqlite3_get_autocommit(g_db)) run_transaction_statement("ROLLBACK;");
    return rc;
}

int auth_db_setting_set(const char *key, const char *value) {
    if (g_db == nullptr || key == nullptr || value == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("INSERT OR REPLACE INTO settings (key, value, modified_at) VALUES (?, ?, ?);");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, key);
    st.bind_text(2, value);
    st.bind_int64(3, auth_now());
    return st.run();
}

int auth_db_setting_get(const char *key, char *buf, size_t size) {
    if (g_db == nullptr || key == nullptr || buf == nullptr || size == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    AuthStmt st("SELECT value FROM settings WHERE key = ?;");
    if (!st) return ORVIK_AUTH_ERR_DATABASE;
    st.bind_text(1, key);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_AUTH_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_AUTH_ERR_DATABASE;
    st.column_text(0, buf, size);
    return ORVIK_AUTH_OK;
}

int auth_setting_get_int(const char *key, int def) {
    if (key == nullptr) return def;
    char text[32];
    if (auth_db_setting_get(key, text, sizeof text) != ORVIK_AUTH_OK) return def;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return def;
    // Out-of-range texts saturate: strtoll clamps to its own range, this to int's.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int auth_setting_set_int(const char *key, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return auth_db_setting_set(key, text);
}

int auth_setting_get_str(const char *key, char *buf, size_t size, const char *def) {
    if (buf == nullptr || size == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    if (g_db != nullptr && key != nullptr && auth_db_setting_get(key, buf, size) == ORVIK_AUTH_OK) {
        return ORVIK_AUTH_OK;
    }
    auth_text_copy(buf, size, def);
    return ORVIK_AUTH_OK;
}

int auth_setting_set_str(const char *key, const char *value) { return auth_db_setting_set(key, value); }

int auth_get_session_timeout_minutes() { return auth_setting_get_int(AUTH_KEY_SESSION_TIMEOUT, 30); }

int64_t auth_new_password_expiry() {
    int days = auth_setting_get_int(AUTH_KEY_PW_EXPIRY_DAYS, 90);
    return days > 0 ? auth_now() + auth_days_to_seconds(days) : 0;
}
