// audit_db — the shape of the audit database: pragmas, schema with its append-only triggers, the
// filter turned into bound WHERE/ORDER BY/LIMIT clauses, and the copy of a row into an event record.
#ifndef AUDIT_DB_H
#define AUDIT_DB_H

#include "audit_json.h"
#include "orvik_audit.h"

#include <sqlite3.h>

#include <cstddef>

// The event list, in the column order audit_db_row_to_event reads.
extern const char *const kAuditEventSelect;
// The number of events.
extern const char *const kAuditEventCount;
// The event list as the exports read it, in the column order audit_db_row_to_export reads.
extern const char *const kAuditExportSelect;

// Runs the pragmas and the schema; 0, -3 for a null connection, -12 at the first failing statement,
// -14 (nothing written) when the database holds tables, views or triggers other than the schema's
// own, or lacks one of them.
int audit_db_init_schema(sqlite3 *db);

// 0 when the tables, views and triggers of db are exactly those of the schema, by name and text;
// -14 when they differ, -12 when the schema cannot be read.
int audit_db_check_schema(sqlite3 *db);

// Builds, prepares and binds base + the filter's clauses (+ order, limit and offset when ordered);
// NULL when an argument is null, the base is 768 bytes or longer, or it does not prepare.
sqlite3_stmt *audit_db_prepare_filtered(sqlite3 *db, const char *base, const orvik_audit_filter *filter, int ordered);

// Copies the row under stmt into *out with its signature count; 0, -1 when a heap copy fails,
// -12 when the count cannot be read. Nothing stays allocated on failure.
int audit_db_row_to_event(sqlite3 *db, sqlite3_stmt *stmt, orvik_audit_event *out);

// Points *out at the columns of the export row under stmt, whole texts as stored; valid until the
// statement steps again.
void audit_db_row_to_export(sqlite3_stmt *stmt, audit_export_row *out);

// Copies len bytes of src into a field of size bytes, cut at a UTF-8 character boundary so that
// it fits with its NUL.
void audit_db_copy_field(char *dst, size_t size, const char *src, size_t len);

// Copies text column col into a fixed field; SQL NULL leaves it empty.
void audit_db_column_field(sqlite3_stmt *stmt, int col, char *dst, size_t size);

// Finalizes its statement on every path.
class AuditStmt {
public:
    AuditStmt(sqlite3 *db, const char *sql);
    explicit AuditStmt(sqlite3_stmt *stmt) : stmt_(stmt) {}
    ~AuditStmt() { sqlite3_finalize(stmt_); }
    AuditStmt(const AuditStmt &) = delete;
    AuditStmt &operator=(const AuditStmt &) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt *get() const { return stmt_; }
    int step() { return sqlite3_step(stmt_); }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

#endif  // AUDIT_DB_H
