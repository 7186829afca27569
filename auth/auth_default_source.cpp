// auth_default_source — one statement each on a short-lived connection; nothing is created, and a
// writer's lock is waited for as long as the library's own connection waits.
#include "auth_default_source.h"

#include "install_settings.h"
#include "secret_box.h"

#include <sqlite3.h>

#include <ctime>
#include <new>
#include <string>

namespace {

// Milliseconds sqlite3_busy_timeout lets each statement wait for another connection's lock (30
// seconds) before the step fails with a busy code, which add and the password check turn into -12.
constexpr int kBusyTimeoutMs = 30000;
// Bound in place of a source's timeout_seconds when that is 0 or less: a source with timeout 0 is
// stored with 10, one with 25 keeps 25.
constexpr int kDefaultTimeout = 10;

// Insert and existence check are one statement, so no other writer can slip in between them. ?1
// and ?2 are bound once and read twice. When a row with that name or that URI exists, the SELECT
// yields no row and nothing is written, which add reads back through sqlite3_changes as *added 0.
constexpr char kInsert[] = "INSERT INTO ldap_sources (name, server_uri, base_dn, bind_dn_template, admin_bind_dn,"
                           " admin_password, use_tls, timeout_seconds, is_active, created_at, created_by)"
                           " SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?9, 'system'"
                           " WHERE NOT EXISTS (SELECT 1 FROM ldap_sources WHERE name = ?1 OR server_uri = ?2);";
// Can answer two rows, one matching the name and another the URI; the caller looks at each of
// them.
constexpr char kStoredPasswords[] = "SELECT admin_password FROM ldap_sources WHERE name = ?1 OR server_uri = ?2;";

bool empty(const char *s) { return s == nullptr || s[0] == '\0'; }

// Closes the handle on every return path, including after a failed open, since sqlite3_open_v2 may
// hand back a handle even when it fails.
struct Connection {
    sqlite3 *db = nullptr;
    ~Connection() { sqlite3_close(db); }
};

// Finalizes the prepared statement on every return; a statement never prepared stays null.
struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Opens the existing file at db_path; never creates it.
int open_existing(const char *db_path, int flags, Connection *c) {
    // The flags never carry SQLITE_OPEN_CREATE, so a missing database file fails here with -12
    // rather than leaving a new empty file behind.
    if (sqlite3_open_v2(db_path, &c->db, flags, nullptr) != SQLITE_OK) return ORVIK_AUTH_ERR_DATABASE;
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    return ORVIK_AUTH_OK;
}

// The key file that the installation settings beside db_path name, as the library's init finds it.
int key_file_for(const char *db_path, std::string *out) {
    const std::string settings_path = install_settings_path(db_path);
    InstallSettings values;
    const int rc = install_settings_read(settings_path, &values);
    if (rc == kInstallNoMemory) return ORVIK_AUTH_ERR_NO_MEMORY;
    // A missing settings file is no error: values stays empty and the default key file name is
    // resolved beside the settings path.
    if (rc != kInstallOk && rc != kInstallMissing) return ORVIK_AUTH_ERR_DATABASE;
    *out = install_settings_resolve(settings_path, values.get(kInstallKeySecretKeyFile, kInstallDefaultKeyFile));
    return ORVIK_AUTH_OK;
}

void bind_or_null(sqlite3_stmt *st, int index, const char *text) {
    if (empty(text))
        sqlite3_bind_null(st, index);
    else
        sqlite3_bind_text(st, index, text, -1, SQLITE_TRANSIENT);
}

int add(const char *db_path, const orvik_auth_ldap_source *s, int *added) {
    std::string key_file;
    int rc = key_file_for(db_path, &key_file);
    if (rc != ORVIK_AUTH_OK) return rc;
    // The password is protected before any connection opens, so a key failure returns -13 without
    // touching the database. With no password, stored stays empty and binds NULL.
    std::string stored;
    if (!empty(s->admin_password) && secret_protect(key_file.c_str(), s->admin_password, &stored) != kSecretOk)
        return ORVIK_AUTH_ERR_CRYPTO;
    Connection c;
    rc = open_existing(db_path, SQLITE_OPEN_READWRITE, &c);
    if (rc != ORVIK_AUTH_OK) return rc;
    Statement st;
    if (sqlite3_prepare_v2(c.db, kInsert, -1, &st.stmt, nullptr) != SQLITE_OK) return ORVIK_AUTH_ERR_DATABASE;
    sqlite3_bind_text(st.stmt, 1, s->name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.stmt, 2, s->server_uri, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.stmt, 3, s->base_dn, -1, SQLITE_TRANSIENT);
    bind_or_null(st.stmt, 4, s->bind_dn_template);
    bind_or_null(st.stmt, 5, s->admin_bind_dn);
    bind_or_null(st.stmt, 6, stored.c_str());
    sqlite3_bind_int(st.stmt, 7, s->use_tls != 0 ? 1 : 0);
    sqlite3_bind_int(st.stmt, 8, s->timeout_seconds > 0 ? s->timeout_seconds : kDefaultTimeout);
    sqlite3_bind_int64(st.stmt, 9, static_cast<sqlite3_int64>(std::time(nullptr)));
    // Any end other than SQLITE_DONE, a lock still held after the busy timeout among them, gives
    // -12.
    if (sqlite3_step(st.stmt) != SQLITE_DONE) return ORVIK_AUTH_ERR_DATABASE;
    if (added != nullptr) *added = sqlite3_changes(c.db) > 0 ? 1 : 0;
    return ORVIK_AUTH_OK;
}

}  // namespace

int auth_default_source_add(const char *db_path, const orvik_auth_ldap_source *source, int *added) {
    if (added != nullptr) *added = 0;
    if (empty(db_path) || source == nullptr || empty(source->name) || empty(source->server_uri) ||
        empty(source->base_dn))
        return ORVIK_AUTH_ERR_INVALID_ARG;
    // The std::string work in add and key_file_for can throw; the entry point turns that into -4
    // instead of letting it leave.
    try {
        return add(db_path, source, added);
    } catch (const std::bad_alloc &) {
        return ORVIK_AUTH_ERR_NO_MEMORY;
    }
}

int auth_default_source_password_stored(const char *db_path, const char *name, const char *server_uri, int *stored) {
    if (stored != nullptr) *stored = 0;
    if (empty(db_path) || empty(name) || empty(server_uri) || stored == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    Connection c;
    int rc = open_existing(db_path, SQLITE_OPEN_READONLY, &c);
    if (rc != ORVIK_AUTH_OK) return rc;
    Statement st;
    if (sqlite3_prepare_v2(c.db, kStoredPasswords, -1, &st.stmt, nullptr) != SQLITE_OK) return ORVIK_AUTH_ERR_DATABASE;
    sqlite3_bind_text(st.stmt, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.stmt, 2, server_uri, -1, SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(st.stmt, 0));
        // A NULL column or a value secret_is_protected refuses leaves *stored as it was, so one
        // protected row among several is enough for 1.
        if (value != nullptr && secret_is_protected(value)) *stored = 1;
    }
    // Cleared on a failed step so that a 1 set by an earlier row never goes out with an error.
    if (rc != SQLITE_DONE) {
        *stored = 0;
        return ORVIK_AUTH_ERR_DATABASE;
    }
    return ORVIK_AUTH_OK;
}
