// orvik_audit_internal — what the audit library's front keeps from its callers but shares with its
// restore and verification modules and its tests: the state of the open trail, the helpers of its
// statements, and the row kinds that a write stores and a restore stores again.
#ifndef ORVIK_AUDIT_INTERNAL_H
#define ORVIK_AUDIT_INTERNAL_H

#include "audit_json.h"
#include "orvik_audit.h"
#include "orvik_integrity.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>

// Maps a result of the integrity library to the audit code passed on to callers.
int audit_map_integrity(int integrity_code);

// The module state ----------------------------------------------------------------------------

struct AuditState {
    sqlite3 *db = nullptr;
    orvik_integrity_ctx *chain = nullptr;
    // A read-only connection of our own to the chain database, for what the integrity interface
    // does not look up: a record's sequence by its id, and the newest records.
    sqlite3 *chain_db = nullptr;
    int initialized = 0;
    // Lowest ids this process may still hand out: a chain record sealed under an id stays even when
    // its audit row is rolled back, so that id is never computed again.
    int64_t event_floor = 0;
    int64_t sig_floor = 0;
    int64_t policy_floor = 0;
    std::chrono::steady_clock::time_point busy_since;  // start of the audit database's current wait
};

// The open trail, set up by orvik_audit_init and taken down by orvik_audit_cleanup.
extern AuditState g_audit;

// prefix followed by id in decimal, the record id of a row.
std::string record_id(const char *prefix, int64_t id);

// Runs sql on the audit database; false when it fails.
bool exec(const char *sql);

// Text column col of the row under stmt; null for SQL NULL.
const char *column_text(sqlite3_stmt *stmt, int col);

// A policy record's text as the chain holds it, read back; -14 when it is not one this library seals.
int read_policy_text(sqlite3_stmt *st, int col, audit_sealed_policy *out);

// The row kinds --------------------------------------------------------------------------------

// The statements that store a row of each kind, run by its write and again by a restore.
constexpr const char *kInsertEvent =
    "INSERT INTO audit_events (id, record_id, timestamp, username, user_id, event_type, action,  target, "
    "old_value, new_value, reason, details, machine, ip_address,  session_id, outcome) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
constexpr const char *kInsertSignature =
    "INSERT INTO electronic_signatures (id, record_id, event_id, signed_at, username, user_id,  meaning, reason, "
    "attested_method) VALUES (?,?,?,?,?,?,?,?,?);";

// One row kind of the trail: how its record id, canonical text and row are made.
struct SealedRow {
    const char *table;
    const char *prefix;
    const char *insert_sql;
    int64_t *floor;
    // Canonical text of the row for record id rid stored at time t; NULL on allocation failure.
    char *(*payload)(const void *input, const char *rid, int64_t t);
    // Binds the row's columns from parameter 1 on.
    void (*bind)(sqlite3_stmt *stmt, const void *input, int64_t id, const char *rid, int64_t t);
    const void *input;
    // A signature sealed with the event before it: filled with that event's id and record id.
    struct SignatureInput *signs_previous = nullptr;
};

// The event row: its canonical text and the binding of kInsertEvent; input is an
// orvik_audit_event_input.
char *event_payload(const void *input, const char *rid, int64_t t);
void bind_event(sqlite3_stmt *st, const void *input, int64_t id, const char *rid, int64_t t);

// The signature row: the same for kInsertSignature; input is a SignatureInput.
struct SignatureInput {
    int64_t event_id;
    const char *event_rid;
    const orvik_audit_signature_input *sig;
};
char *signature_payload(const void *input, const char *rid, int64_t t);
void bind_signature(sqlite3_stmt *st, const void *input, int64_t id, const char *rid, int64_t t);

// The policy of action as set_policy stores it: each flag 0 or 1.
struct PolicyInput {
    const char *action;
    int32_t require_signature;
    int32_t require_reason;
    int32_t reauth_required;
};

// Inserts or replaces the action's row, inside the caller's write transaction.
int upsert_policy_locked(const PolicyInput &in);

#endif  // ORVIK_AUDIT_INTERNAL_H
