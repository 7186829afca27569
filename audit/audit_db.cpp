// audit_db — schema, filtered statements and row copies of the audit database. Prints nothing;
// every failure is a result code or a missing statement.
#include "audit_db.h"

#include "utf8_cut.h"

#include <cstdlib>
#include <cstring>
#include <string>

const char *const kAuditEventSelect =
    "SELECT id, record_id, timestamp, username, user_id, event_type, action,        target, old_value, "
    "new_value, reason, details, machine,        ip_address, session_id, outcome FROM audit_events";
const char *const kAuditEventCount = "SELECT COUNT(*) FROM audit_events";
const char *const kAuditExportSelect =
    "SELECT id, record_id, timestamp, username, user_id, event_type, action, target, old_value, new_value, "
    "reason, details, machine, ip_address, session_id, outcome, (SELECT COUNT(*) FROM electronic_signatures s "
    "WHERE s.event_id = audit_events.id) FROM audit_events";

namespace {

constexpr size_t kMaxBase = 768;
constexpr int kDefaultLimit = 1000;

constexpr const char *kPragmas[] = {
    "PRAGMA journal_mode=WAL;",
    "PRAGMA synchronous=FULL;",
    "PRAGMA foreign_keys=ON;",
};

constexpr const char *ddl[] = {
    "CREATE TABLE IF NOT EXISTS audit_events (  id          INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  record_id   TEXT    NOT NULL UNIQUE,  timestamp   INTEGER NOT NULL,  username    TEXT    NOT NULL,"
    "  user_id     TEXT,  event_type  INTEGER NOT NULL,  action      TEXT    NOT NULL,  target      TEXT,"
    "  old_value   TEXT,  new_value   TEXT,  reason      TEXT,  details     TEXT,  machine     TEXT,"
    "  ip_address  TEXT,  session_id  TEXT,  outcome     INTEGER NOT NULL);",

    "CREATE TABLE IF NOT EXISTS electronic_signatures (  id              INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  record_id       TEXT    NOT NULL UNIQUE,  event_id        INTEGER NOT NULL,"
    "  signed_at       INTEGER NOT NULL,  username        TEXT    NOT NULL,  user_id         TEXT,"
    "  meaning         TEXT    NOT NULL,  reason          TEXT,  attested_method TEXT,"
    "  FOREIGN KEY(event_id) REFERENCES audit_events(id));",

    "CREATE TABLE IF NOT EXISTS signature_policies (  action            TEXT PRIMARY KEY,"
    "  require_signature INTEGER NOT NULL DEFAULT 0,  require_reason    INTEGER NOT NULL DEFAULT 0,"
    "  reauth_required   INTEGER NOT NULL DEFAULT 0);",

    // Each equality filter also has an index ending in timestamp: with the row id that SQLite keeps
    // at the end of every index, it yields the rows already in list order, so a filtered page reads
    // only the rows it returns.
    "CREATE INDEX IF NOT EXISTS idx_events_ts ON audit_events(timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_events_user ON audit_events(username);"
    "CREATE INDEX IF NOT EXISTS idx_events_action ON audit_events(action);"
    "CREATE INDEX IF NOT EXISTS idx_sig_event ON electronic_signatures(event_id);"
    "CREATE INDEX IF NOT EXISTS idx_events_user_ts ON audit_events(username, timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_events_action_ts ON audit_events(action, timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_events_type_ts ON audit_events(event_type, timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_events_outcome_ts ON audit_events(outcome, timestamp);",

    "CREATE TRIGGER IF NOT EXISTS trg_events_no_update BEFORE UPDATE ON audit_events BEGIN"
    " SELECT RAISE(ABORT, 'audit_events is append-only'); END;"
    "CREATE TRIGGER IF NOT EXISTS trg_events_no_delete BEFORE DELETE ON audit_events BEGIN"
    " SELECT RAISE(ABORT, 'audit_events is append-only'); END;"
    "CREATE TRIGGER IF NOT EXISTS trg_sig_no_update BEFORE UPDATE ON electronic_signatures BEGIN"
    " SELECT RAISE(ABORT, 'electronic_signatures is append-only'); END;"
    "CREATE TRIGGER IF NOT EXISTS trg_sig_no_delete BEFORE DELETE ON electronic_signatures BEGIN"
    " SELECT RAISE(ABORT, 'electronic_signatures is append-only'); END;",
};

// Heap copy of text column col, or NULL for SQL NULL; *failed tells an allocation failure apart.
char *column_dup(sqlite3_stmt *stmt, int col, bool *failed) {
    if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return nullptr;
    const unsigned char *text = sqlite3_column_text(stmt, col);
    size_t len = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr) {
        *failed = true;
        return nullptr;
    }
    if (len > 0) std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

void free_heap_texts(orvik_audit_event *ev) {
    std::free(ev->old_value);
    std::free(ev->new_value);
    std::free(ev->reason);
    std::free(ev->details);
    std::memset(ev, 0, sizeof *ev);
}

}  // namespace

AuditStmt::AuditStmt(sqlite3 *db, const char *sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

void audit_db_copy_field(char *dst, size_t size, const char *src, size_t len) {
    if (size == 0) return;
    const size_t n = halvo_text::utf8_cut_len(src, len, size - 1);
    if (n > 0) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void audit_db_column_field(sqlite3_stmt *stmt, int col, char *dst, size_t size) {
    const unsigned char *text = sqlite3_column_text(stmt, col);
    if (text == nullptr) {
        if (size > 0) dst[0] = '\0';
        return;
    }
    audit_db_copy_field(dst, size, reinterpret_cast<const char *>(text),
                        static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

namespace {

// Runs a pragma, trying again while another connection holds the lock: turning a new file to
// write-ahead logging needs it exclusively and does not wait through the busy handler, so two
// processes opening a new trail at once would otherwise fail one of them.
int exec_pragma(sqlite3 *db, const char *sql) {
    constexpr int kStepMs = 10, kWaitMs = 30000;
    int rc;
    for (int waited = 0; (rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) == SQLITE_BUSY && waited < kWaitMs;
         waited += kStepMs)
        sqlite3_sleep(kStepMs);
    return rc;
}

// The tables, views and triggers of a schema, each as type, name and text, in one order.
constexpr const char *kSchemaObjects = "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_schema "
                                       "WHERE type IN ('table', 'view', 'trigger') ORDER BY type, name;";

// The objects of db as kSchemaObjects lists them; false when they cannot be read.
bool schema_objects(sqlite3 *db, std::string *out) {
    AuditStmt st(db, kSchemaObjects);
    if (!st) return false;
    out->clear();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        *out += reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
        *out += '\n';
    }
    return rc == SQLITE_DONE;
}

// The objects the schema makes, from a database of our own in memory that holds nothing else.
bool expected_objects(std::string *out) {
    sqlite3 *mem = nullptr;
    bool ok = sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    for (const char *sql : ddl) ok = ok && sqlite3_exec(mem, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && schema_objects(mem, out);
    sqlite3_close(mem);
    return ok;
}

}  // namespace

int audit_db_check_schema(sqlite3 *db) {
    std::string want, have;
    if (!expected_objects(&want) || !schema_objects(db, &have)) return ORVIK_AUDIT_ERR_DATABASE;
    // A trigger, view or table of someone else's could drop, change or invent rows behind the trail.
    return have == want ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_TAMPERED;
}

namespace {

// Whether db holds any table, view or trigger yet (a new file holds none).
bool schema_made(sqlite3 *db, bool *made) {
    AuditStmt st(db, "SELECT COUNT(*) FROM sqlite_schema WHERE type IN ('table', 'view', 'trigger');");
    if (!st || st.step() != SQLITE_ROW) return false;
    *made = sqlite3_column_int64(st.get(), 0) > 0;
    return true;
}

}  // namespace

int audit_db_init_schema(sqlite3 *db) {
    if (db == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    for (const char *sql : kPragmas)
        if (exec_pragma(db, sql) != SQLITE_OK) return ORVIK_AUDIT_ERR_DATABASE;
    // Under the write lock, which a connection waits for: a schema statement on its own would take
    // that lock only after reading, and fail at once when another process created the file meanwhile.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) return ORVIK_AUDIT_ERR_DATABASE;
    // An existing trail must be the library's own as it stands: what is missing is not made anew.
    bool made = false;
    int checked = schema_made(db, &made) ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_DATABASE;
    if (checked == ORVIK_AUDIT_OK && made) checked = audit_db_check_schema(db);
    if (checked != ORVIK_AUDIT_OK) {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return checked;
    }
    for (const char *sql : ddl) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            return ORVIK_AUDIT_ERR_DATABASE;
        }
    }
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK) return ORVIK_AUDIT_OK;
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return ORVIK_AUDIT_ERR_DATABASE;
}

sqlite3_stmt *audit_db_prepare_filtered(sqlite3 *db, const char *base, const orvik_audit_filter *filter, int ordered) {
    if (db == nullptr || base == nullptr || std::strlen(base) >= kMaxBase) return nullptr;
    std::string sql(base);
    sql += " WHERE 1=1";
    if (filter != nullptr) {
        if (filter->username != nullptr) sql += " AND username = ?";
        if (filter->action != nullptr) sql += " AND action = ?";
        if (filter->event_type != -1) sql += " AND event_type = ?";
        if (filter->outcome != -1) sql += " AND outcome = ?";
        if (filter->from_ts > 0) sql += " AND timestamp >= ?";
        if (filter->to_ts > 0) sql += " AND timestamp <= ?";
    }
    if (ordered) sql += " ORDER BY timestamp DESC, id DESC LIMIT ? OFFSET ?";

    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    int i = 0;
    if (filter != nullptr) {
        if (filter->username != nullptr) sqlite3_bind_text(stmt, ++i, filter->username, -1, SQLITE_TRANSIENT);
        if (filter->action != nullptr) sqlite3_bind_text(stmt, ++i, filter->action, -1, SQLITE_TRANSIENT);
        if (filter->event_type != -1) sqlite3_bind_int(stmt, ++i, filter->event_type);
        if (filter->outcome != -1) sqlite3_bind_int(stmt, ++i, filter->outcome);
        if (filter->from_ts > 0) sqlite3_bind_int64(stmt, ++i, filter->from_ts);
        if (filter->to_ts > 0) sqlite3_bind_int64(stmt, ++i, filter->to_ts);
    }
    if (ordered) {
        int limit = filter != nullptr && filter->limit > 0 ? filter->limit : kDefaultLimit;
        int offset = filter != nullptr && filter->offset > 0 ? filter->offset : 0;
        sqlite3_bind_int(stmt, ++i, limit);
        sqlite3_bind_int(stmt, ++i, offset);
    }
    return stmt;
}

void audit_db_row_to_export(sqlite3_stmt *stmt, audit_export_row *out) {
    auto text = [stmt](int col) { return reinterpret_cast<const char *>(sqlite3_column_text(stmt, col)); };
    *out = audit_export_row{};
    out->id = sqlite3_column_int64(stmt, 0);
    out->record_id = text(1);
    out->timestamp = sqlite3_column_int64(stmt, 2);
    out->username = text(3);
    out->user_id = text(4);
    out->event_type = sqlite3_column_int(stmt, 5);
    out->action = text(6);
    out->target = text(7);
    out->old_value = text(8);
    out->new_value = text(9);
    out->reason = text(10);
    out->details = text(11);
    out->machine = text(12);
    out->ip_address = text(13);
    out->session_id = text(14);
    out->outcome = sqlite3_column_int(stmt, 15);
    out->signature_count = sqlite3_column_int(stmt, 16);
}

int audit_db_row_to_event(sqlite3 *db, sqlite3_stmt *stmt, orvik_audit_event *out) {
    std::memset(out, 0, sizeof *out);
    out->id = sqlite3_column_int64(stmt, 0);
    audit_db_column_field(stmt, 1, out->record_id, sizeof out->record_id);
    out->timestamp = sqlite3_column_int64(stmt, 2);
    audit_db_column_field(stmt, 3, out->username, sizeof out->username);
    audit_db_column_field(stmt, 4, out->user_id, sizeof out->user_id);
    out->event_type = sqlite3_column_int(stmt, 5);
    audit_db_column_field(stmt, 6, out->action, sizeof out->action);
    audit_db_column_field(stmt, 7, out->target, sizeof out->target);
    bool failed = false;
    out->old_value = column_dup(stmt, 8, &failed);
    out->new_value = column_dup(stmt, 9, &failed);
    out->reason = column_dup(stmt, 10, &failed);
    out->details = column_dup(stmt, 11, &failed);
    if (failed) {
        free_heap_texts(out);
        return -1;
    }
    audit_db_column_field(stmt, 12, out->machine, sizeof out->machine);
    audit_db_column_field(stmt, 13, out->ip_address, sizeof out->ip_address);
    audit_db_column_field(stmt, 14, out->session_id, sizeof out->session_id);
    out->outcome = sqlite3_column_int(stmt, 15);

    // A count that cannot be read is an error: reporting 0 would hide the event's signatures.
    AuditStmt count(db, "SELECT COUNT(*) FROM electronic_signatures WHERE event_id = ?;");
    if (!count) {
        free_heap_texts(out);
        return ORVIK_AUDIT_ERR_DATABASE;
    }
    sqlite3_bind_int64(count.get(), 1, out->id);
    int rc = count.step();
    if (rc == SQLITE_ROW) {
        out->signature_count = sqlite3_column_int(count.get(), 0);
    } else if (rc != SQLITE_DONE) {
        free_heap_texts(out);
        return ORVIK_AUDIT_ERR_DATABASE;
    }
    return ORVIK_AUDIT_OK;
}
