// orvik_audit — the exported front of the audit library: the module state, the writes that store
// a row and seal its canonical text into the chain, the queries, exports and policies. The restoring
// of rows whose write was cut short after its chain record is audit_restore's, the verification of
// trail against chain audit_verify's. Prints nothing; every failure is a result code.
#include "orvik_audit.h"

#include "audit_db.h"
#include "audit_fault.h"
#include "audit_json.h"
#include "audit_restore.h"
#include "audit_verify.h"
#include "orvik_audit_internal.h"
#include "orvik_integrity.h"
#include "owned_file.h"
#include "sqlite_busy.h"
#include "sqlite_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace {

constexpr const char *kDefaultAuditDb = "./orvik_audit.db";
constexpr const char *kDefaultChainDb = "./orvik_audit_chain.db";
constexpr const char *kDefaultChainKey = "./orvik_audit_chain.key";

constexpr const char *kUpsertPolicy =
    "INSERT INTO signature_policies (action, require_signature, require_reason, reauth_required) VALUES (?,?,?,?) "
    "ON CONFLICT(action) DO UPDATE SET   require_signature = excluded.require_signature,   require_reason    = "
    "excluded.require_reason,   reauth_required   = excluded.reauth_required;";
constexpr const char *kSelectEventForSigning = "SELECT record_id, action FROM audit_events WHERE id = ?;";
constexpr const char *kSelectSignatures =
    "SELECT id, event_id, record_id, signed_at, username, user_id,        meaning, reason, attested_method "
    "FROM electronic_signatures WHERE event_id = ? ORDER BY id ASC;";

// The policy records of the chain ("POL-" record ids), newest first.
constexpr const char *kChainPoliciesNewestFirst =
    "SELECT sequence, record_id, payload FROM integrity_records WHERE record_id >= 'POL-' AND record_id < 'POL.' "
    "ORDER BY sequence DESC;";
constexpr const char *kChainPolicyCount =
    "SELECT COUNT(*) FROM integrity_records WHERE record_id >= 'POL-' AND record_id < 'POL.';";

}  // namespace

AuditState g_audit;

#ifdef ORVIK_AUDIT_FAULT_POINTS
void (*audit_fault_hook)(const char *point) = nullptr;
#endif

namespace {

bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

void bind_text_or_null(sqlite3_stmt *stmt, int i, const char *text) {
    if (text == nullptr)
        sqlite3_bind_null(stmt, i);
    else
        sqlite3_bind_text(stmt, i, text, -1, SQLITE_TRANSIENT);
}

}  // namespace

// Shared with the restore and verification modules (orvik_audit_internal.h) -------------------

// prefix followed by id in decimal. (snprintf, because the standard library's integer-to-text
// digit table would otherwise become a symbol of the library.)
std::string record_id(const char *prefix, int64_t id) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld", prefix, static_cast<long long>(id));
    return text;
}

bool exec(const char *sql) { return sqlite3_exec(g_audit.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

const char *column_text(sqlite3_stmt *stmt, int col) {
    return reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
}

// A policy record's text as the chain holds it, read back; -14 when it is not one this library seals.
int read_policy_text(sqlite3_stmt *st, int col, audit_sealed_policy *out) {
    const char *text = static_cast<const char *>(sqlite3_column_blob(st, col));
    int read = audit_read_policy_payload(text, static_cast<size_t>(sqlite3_column_bytes(st, col)), out);
    if (read == -1) return ORVIK_AUDIT_ERR_NO_MEMORY;
    return read == 0 ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_TAMPERED;
}

char *event_payload(const void *input, const char *rid, int64_t t) {
    return audit_build_event_payload(rid, t, static_cast<const orvik_audit_event_input *>(input));
}

void bind_event(sqlite3_stmt *st, const void *input, int64_t id, const char *rid, int64_t t) {
    const auto *in = static_cast<const orvik_audit_event_input *>(input);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_text(st, 2, rid, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, t);
    bind_text_or_null(st, 4, in->username);
    bind_text_or_null(st, 5, in->user_id);
    sqlite3_bind_int(st, 6, in->event_type);
    bind_text_or_null(st, 7, in->action);
    bind_text_or_null(st, 8, in->target);
    bind_text_or_null(st, 9, in->old_value);
    bind_text_or_null(st, 10, in->new_value);
    bind_text_or_null(st, 11, in->reason);
    bind_text_or_null(st, 12, in->details);
    bind_text_or_null(st, 13, in->machine);
    bind_text_or_null(st, 14, in->ip_address);
    bind_text_or_null(st, 15, in->session_id);
    sqlite3_bind_int(st, 16, in->outcome);
}

char *signature_payload(const void *input, const char *rid, int64_t t) {
    const auto *in = static_cast<const SignatureInput *>(input);
    return audit_build_sig_payload(rid, in->event_rid, t, in->sig);
}

void bind_signature(sqlite3_stmt *st, const void *input, int64_t id, const char *rid, int64_t t) {
    const auto *in = static_cast<const SignatureInput *>(input);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_text(st, 2, rid, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, in->event_id);
    sqlite3_bind_int64(st, 4, t);
    bind_text_or_null(st, 5, in->sig->username);
    bind_text_or_null(st, 6, in->sig->user_id);
    bind_text_or_null(st, 7, in->sig->meaning);
    bind_text_or_null(st, 8, in->sig->reason);
    bind_text_or_null(st, 9, in->sig->attested_method);
}

// Inserts or replaces the action's row, inside the caller's write transaction.
int upsert_policy_locked(const PolicyInput &in) {
    AuditStmt st(g_audit.db, kUpsertPolicy);
    if (!st) return ORVIK_AUDIT_ERR_DATABASE;
    sqlite3_bind_text(st.get(), 1, in.action, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st.get(), 2, in.require_signature);
    sqlite3_bind_int(st.get(), 3, in.require_reason);
    sqlite3_bind_int(st.get(), 4, in.reauth_required);
    return st.step() == SQLITE_DONE && sqlite3_changes(g_audit.db) == 1 ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_DATABASE;
}

namespace {

// The action's policy is the one its newest policy record seals; the signature_policies rows are
// a copy for readers and are never taken on their word, so a row added or changed behind the
// library's back decides nothing. That record is checked by the chain (hash, signature, link)
// before it is used; one that does not verify, or any policy record that cannot be read, answers
// -14.
int load_policy(const char *action, orvik_audit_policy *out, int *found) try {
    std::memset(out, 0, sizeof *out);
    *found = 0;
    AuditStmt st(g_audit.chain_db, kChainPoliciesNewestFirst);
    if (!st) return ORVIK_AUDIT_ERR_INTEGRITY;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        audit_sealed_policy sealed;
        int read = read_policy_text(st.get(), 2, &sealed);
        if (read != ORVIK_AUDIT_OK) return read;
        if (sealed.action != action) continue;
        orvik_integrity_record rec;
        int irc = orvik_integrity_read(g_audit.chain, sealed.record_id.c_str(), 0, &rec);
        bool same = irc == ORVIK_INTEGRITY_OK &&
                    rec.payload_len == static_cast<size_t>(sqlite3_column_bytes(st.get(), 2)) &&
                    std::memcmp(rec.payload, sqlite3_column_blob(st.get(), 2), rec.payload_len) == 0;
        orvik_integrity_record_free(&rec);
        if (!same)
            return irc == ORVIK_INTEGRITY_OK || audit_map_integrity(irc) == ORVIK_AUDIT_ERR_TAMPERED
                       ? ORVIK_AUDIT_ERR_TAMPERED
                       : audit_map_integrity(irc);
        audit_db_copy_field(out->action, sizeof out->action, action, std::strlen(action));
        out->require_signature = sealed.require_signature;
        out->require_reason = sealed.require_reason;
        out->reauth_required = sealed.reauth_required;
        *found = 1;
        return ORVIK_AUDIT_OK;
    }
    return rc == SQLITE_DONE ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_INTEGRITY;
} catch (const std::bad_alloc &) {
    return ORVIK_AUDIT_ERR_NO_MEMORY;
}

// The largest id of table plus 1, never below floor.
int next_id(const char *table, int64_t floor, int64_t *out) {
    char sql[96];
    std::snprintf(sql, sizeof sql, "SELECT IFNULL(MAX(id), 0) + 1 FROM %s;", table);
    AuditStmt st(g_audit.db, sql);
    if (!st || st.step() != SQLITE_ROW) return ORVIK_AUDIT_ERR_DATABASE;
    *out = std::max<int64_t>(sqlite3_column_int64(st.get(), 0), floor);
    return ORVIK_AUDIT_OK;
}

// Inserts the rows and seals their records in one commit of the chain, inside the caller's write
// transaction, so that a signed event never stands without its signature. Ids whose chain record
// already exists (left by a write that was rolled back or cut short) are skipped.
int insert_sealed_locked(SealedRow *rows, size_t n, int64_t *out_ids) {
    constexpr size_t kMaxRows = 2;
    if (n == 0 || n > kMaxRows) return ORVIK_AUDIT_ERR_INVALID_ARG;
    int64_t t = static_cast<int64_t>(std::time(nullptr));
    for (;;) {
        int64_t ids[kMaxRows];
        std::string rids[kMaxRows];
        std::unique_ptr<char, decltype(&std::free)> payloads[kMaxRows] = {{nullptr, std::free}, {nullptr, std::free}};
        orvik_integrity_record_input recs[kMaxRows];
        for (size_t i = 0; i < n; ++i) {
            int rc = next_id(rows[i].table, *rows[i].floor, &ids[i]);
            if (rc != ORVIK_AUDIT_OK) return rc;
            rids[i] = record_id(rows[i].prefix, ids[i]);
            if (rows[i].signs_previous != nullptr && i > 0) {
                rows[i].signs_previous->event_id = ids[i - 1];
                rows[i].signs_previous->event_rid = rids[i - 1].c_str();
            }
            payloads[i].reset(rows[i].payload(rows[i].input, rids[i].c_str(), t));
            if (payloads[i] == nullptr) return ORVIK_AUDIT_ERR_NO_MEMORY;
            recs[i] = {rids[i].c_str(), reinterpret_cast<const uint8_t *>(payloads[i].get()),
                       std::strlen(payloads[i].get())};
        }
        if (!exec("SAVEPOINT seal;")) return ORVIK_AUDIT_ERR_DATABASE;
        int rc = ORVIK_AUDIT_OK;
        for (size_t i = 0; i < n && rc == ORVIK_AUDIT_OK; ++i) {
            if (i > 0) AUDIT_FAULT_POINT("between-event-and-signature");
            AuditStmt st(g_audit.db, rows[i].insert_sql);
            if (st) rows[i].bind(st.get(), rows[i].input, ids[i], rids[i].c_str(), t);
            // A row that a trigger quietly dropped is not stored: its seal would vouch for nothing.
            rc = st && st.step() == SQLITE_DONE && sqlite3_changes(g_audit.db) == 1 ? ORVIK_AUDIT_OK
                                                                                    : ORVIK_AUDIT_ERR_DATABASE;
        }
        int irc = ORVIK_INTEGRITY_OK;
        if (rc == ORVIK_AUDIT_OK) {
            irc = orvik_integrity_write_batch(g_audit.chain, recs, n);
            rc = audit_map_integrity(irc);
        }
        if (irc == ORVIK_INTEGRITY_OK || irc == ORVIK_INTEGRITY_ERR_DUPLICATE_ID)
            for (size_t i = 0; i < n; ++i) *rows[i].floor = ids[i] + 1;
        if (irc == ORVIK_INTEGRITY_ERR_DUPLICATE_ID) {
            if (!exec("ROLLBACK TO seal;") || !exec("RELEASE seal;")) return ORVIK_AUDIT_ERR_DATABASE;
            continue;
        }
        if (rc != ORVIK_AUDIT_OK) return rc;  // the caller rolls the whole transaction back
        if (!exec("RELEASE seal;")) return ORVIK_AUDIT_ERR_DATABASE;
        for (size_t i = 0; i < n; ++i) out_ids[i] = ids[i];
        return ORVIK_AUDIT_OK;
    }
}

int insert_event_locked(const orvik_audit_event_input *in, int64_t *out_id) {
    SealedRow row{"audit_events", "EVT-", kInsertEvent, &g_audit.event_floor, event_payload, bind_event, in};
    return insert_sealed_locked(&row, 1, out_id);
}

int insert_signature_locked(int64_t event_id, const char *event_rid, const orvik_audit_signature_input *sig,
                            int64_t *out_id) {
    SignatureInput in{event_id, event_rid, sig};
    SealedRow row{"electronic_signatures", "SIG-", kInsertSignature, &g_audit.sig_floor, signature_payload,
                  bind_signature,          &in};
    return insert_sealed_locked(&row, 1, out_id);
}

// The event and its signature, sealed in one commit; *out_id gets the event's id.
int insert_signed_event_locked(const orvik_audit_event_input *event, const orvik_audit_signature_input *sig,
                               int64_t *out_id) {
    SignatureInput in{0, nullptr, sig};
    SealedRow rows[2] = {{"audit_events", "EVT-", kInsertEvent, &g_audit.event_floor, event_payload, bind_event, event},
                         {"electronic_signatures", "SIG-", kInsertSignature, &g_audit.sig_floor, signature_payload,
                          bind_signature, &in, &in}};
    int64_t ids[2] = {0, 0};
    int rc = insert_sealed_locked(rows, 2, ids);
    if (rc == ORVIK_AUDIT_OK) *out_id = ids[0];
    return rc;
}

// Stores the action's row and seals it as the next "POL-" record, inside the caller's write
// transaction; ids a record already holds are skipped, as for events.
int insert_policy_locked(const PolicyInput &in) {
    int64_t t = static_cast<int64_t>(std::time(nullptr));
    int64_t n = 0;
    {
        AuditStmt count(g_audit.chain_db, kChainPolicyCount);
        if (!count || count.step() != SQLITE_ROW) return ORVIK_AUDIT_ERR_INTEGRITY;
        n = std::max<int64_t>(sqlite3_column_int64(count.get(), 0) + 1, g_audit.policy_floor);
    }
    int rc = upsert_policy_locked(in);
    if (rc != ORVIK_AUDIT_OK) return rc;
    for (;; ++n) {
        std::string rid = record_id("POL-", n);
        char *payload = audit_build_policy_payload(rid.c_str(), t, in.action, in.require_signature, in.require_reason,
                                                   in.reauth_required);
        if (payload == nullptr) return ORVIK_AUDIT_ERR_NO_MEMORY;
        orvik_integrity_record_input rec{rid.c_str(), reinterpret_cast<const uint8_t *>(payload), std::strlen(payload)};
        int irc = orvik_integrity_write(g_audit.chain, &rec);
        std::free(payload);
        if (irc == ORVIK_INTEGRITY_OK || irc == ORVIK_INTEGRITY_ERR_DUPLICATE_ID) g_audit.policy_floor = n + 1;
        if (irc != ORVIK_INTEGRITY_ERR_DUPLICATE_ID) return audit_map_integrity(irc);
    }
}

// Opens a write: the trail's write lock, then the rows of any write cut short before it.
int begin_write() {
    if (!exec("BEGIN IMMEDIATE;")) return ORVIK_AUDIT_ERR_DATABASE;
    int rc = restore_interrupted_locked();
    if (rc != ORVIK_AUDIT_OK) exec("ROLLBACK;");
    return rc;
}

// Commits a write that succeeded so far, or rolls it back.
int finish_write(int rc) {
    if (rc == ORVIK_AUDIT_OK) AUDIT_FAULT_POINT("before-row-commit");
    if (rc == ORVIK_AUDIT_OK && !exec("COMMIT;")) rc = ORVIK_AUDIT_ERR_DATABASE;
    if (rc != ORVIK_AUDIT_OK) exec("ROLLBACK;");
    return rc;
}

// The longest record id number and storage time a text can be sealed with: a text is measured with
// them before anything is written, so that the chain never refuses it halfway through a write.
constexpr int64_t kWidestId = INT64_MAX;
constexpr int64_t kWidestTime = INT64_MIN;

bool utf8_or_absent(std::initializer_list<const char *> texts) {
    for (const char *t : texts)
        if (t != nullptr && !audit_text_is_utf8(t)) return false;
    return true;
}

// 0 when the canonical text (a heap text, freed here) fits into one chain record, -3 when it does
// not, -4 when it could not be built.
int fits_chain(char *text) {
    if (text == nullptr) return ORVIK_AUDIT_ERR_NO_MEMORY;
    size_t len = std::strlen(text);
    std::free(text);
    return len <= ORVIK_INTEGRITY_MAX_PAYLOAD ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_INVALID_ARG;
}

// The event names its user and action, every text is UTF-8, and its canonical text fits the chain.
int check_event(const orvik_audit_event_input *in) {
    if (in == nullptr || empty(in->username) || empty(in->action)) return ORVIK_AUDIT_ERR_INVALID_ARG;
    if (!utf8_or_absent({in->username, in->user_id, in->action, in->target, in->old_value, in->new_value, in->reason,
                         in->details, in->machine, in->ip_address, in->session_id}))
        return ORVIK_AUDIT_ERR_INVALID_ARG;
    return fits_chain(audit_build_event_payload(record_id("EVT-", kWidestId).c_str(), kWidestTime, in));
}

// The signer and meaning are required, and a reason when the policy asks for one; texts as for an
// event. event_rid is the signed event's record id, or null while the event is still to be written.
int check_signature(const orvik_audit_signature_input *sig, const orvik_audit_policy &policy, int found,
                    const char *event_rid) {
    if (sig == nullptr || empty(sig->username) || empty(sig->meaning)) return ORVIK_AUDIT_ERR_INVALID_ARG;
    if (found && policy.require_reason != 0 && empty(sig->reason)) return ORVIK_AUDIT_ERR_INVALID_ARG;
    if (!utf8_or_absent({sig->username, sig->user_id, sig->meaning, sig->reason, sig->attested_method}))
        return ORVIK_AUDIT_ERR_INVALID_ARG;
    std::string widest_event = record_id("EVT-", kWidestId);
    return fits_chain(audit_build_sig_payload(record_id("SIG-", kWidestId).c_str(),
                                              event_rid != nullptr ? event_rid : widest_event.c_str(), kWidestTime,
                                              sig));
}

std::string absolute_path(const char *path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::u8path(path), ec);
    return ec ? std::string(path) : abs.u8string();
}

// Grows a malloc'ed array to hold one more element; false when the allocation fails.
template <typename T>
bool grow(T **array, int count, int *cap, int initial) {
    if (count < *cap) return true;
    int ncap = *cap == 0 ? initial : *cap * 2;
    T *p = static_cast<T *>(std::realloc(*array, sizeof(T) * static_cast<size_t>(ncap)));
    if (p == nullptr) return false;
    *array = p;
    *cap = ncap;
    return true;
}

// Builds an export text from the rows the filter selects, read whole from the trail: head, then
// append(buf, row) for each row with sep between them, then tail.
int export_text(const orvik_audit_filter *filter, char **out, size_t *out_len, const char *head, const char *sep,
                const char *tail, int (*append)(audit_buf &, const audit_export_row *)) {
    if (out == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    *out = nullptr;
    if (out_len != nullptr) *out_len = 0;
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    AuditStmt st(audit_db_prepare_filtered(g_audit.db, kAuditExportSelect, filter, 1));
    if (!st) return ORVIK_AUDIT_ERR_DATABASE;
    audit_buf buf;
    int rc = audit_buf_append_raw(buf, head) == 0 ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_NO_MEMORY;
    int step = SQLITE_DONE;
    for (bool first = true; rc == ORVIK_AUDIT_OK && (step = st.step()) == SQLITE_ROW; first = false) {
        audit_export_row row;
        audit_db_row_to_export(st.get(), &row);
        if ((!first && audit_buf_append_raw(buf, sep) != 0) || append(buf, &row) != 0) rc = ORVIK_AUDIT_ERR_NO_MEMORY;
    }
    if (rc == ORVIK_AUDIT_OK && step != SQLITE_DONE) rc = ORVIK_AUDIT_ERR_DATABASE;
    if (rc == ORVIK_AUDIT_OK && audit_buf_append_raw(buf, tail) != 0) rc = ORVIK_AUDIT_ERR_NO_MEMORY;
    if (rc != ORVIK_AUDIT_OK) {
        audit_buf_free(buf);
        return rc;
    }
    *out = audit_buf_release(buf, out_len);
    return ORVIK_AUDIT_OK;
}

}  // namespace

int audit_map_integrity(int code) {
    switch (code) {
    case ORVIK_INTEGRITY_OK: return ORVIK_AUDIT_OK;
    case ORVIK_INTEGRITY_ERR_INVALID_ARG: return ORVIK_AUDIT_ERR_INVALID_ARG;
    case ORVIK_INTEGRITY_ERR_NO_MEMORY: return ORVIK_AUDIT_ERR_NO_MEMORY;
    case ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID:
    case ORVIK_INTEGRITY_ERR_CHAIN_BROKEN: return ORVIK_AUDIT_ERR_TAMPERED;
    case ORVIK_INTEGRITY_ERR_NOT_FOUND: return ORVIK_AUDIT_ERR_NOT_FOUND;
    case ORVIK_INTEGRITY_ERR_CORRUPT: return ORVIK_AUDIT_ERR_CORRUPT;
    case ORVIK_INTEGRITY_ERR_KEY_MISMATCH: return ORVIK_AUDIT_ERR_KEY_MISMATCH;
    case ORVIK_INTEGRITY_ERR_CHAIN_MISSING: return ORVIK_AUDIT_ERR_CHAIN_MISSING;
    default: return ORVIK_AUDIT_ERR_INTEGRITY;
    }
}

extern "C" {

const char *orvik_audit_get_version(void) { return "1.0.0"; }

int orvik_audit_init(const char *audit_db_path, const char *chain_db_path, const char *chain_key_path) {
    if (g_audit.initialized) return ORVIK_AUDIT_OK;
    const char *db_path = audit_db_path != nullptr ? audit_db_path : kDefaultAuditDb;
    const char *chain_path = chain_db_path != nullptr ? chain_db_path : kDefaultChainDb;
    const char *key_path = chain_key_path != nullptr ? chain_key_path : kDefaultChainKey;

    sqlite3 *db = nullptr;
    // A new trail is its owner's alone, with its -wal and -shm files; a failure here is left to the
    // open below to report.
    halvo_file::create_private(db_path);
    if (sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return ORVIK_AUDIT_ERR_DATABASE;
    }
    sqlite3_busy_handler(db, halvo_db::wait_for_lock, &g_audit.busy_since);
    int rc = audit_db_init_schema(db);
    if (rc != ORVIK_AUDIT_OK) {
        sqlite3_close(db);
        return rc;
    }
    orvik_integrity_ctx *chain = nullptr;
    rc = orvik_integrity_open(chain_path, key_path, &chain);
    if (rc != ORVIK_INTEGRITY_OK) {
        sqlite3_close(db);
        return audit_map_integrity(rc);
    }
    g_audit.db = db;
    g_audit.chain = chain;
    g_audit.event_floor = 0;
    g_audit.sig_floor = 0;
    g_audit.policy_floor = 0;
    // Absolute, so that the chain is found again whatever the working directory becomes.
    std::string chain_abs = absolute_path(chain_path);
    if (sqlite3_open_v2(chain_abs.c_str(), &g_audit.chain_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        orvik_audit_cleanup();
        return ORVIK_AUDIT_ERR_INTEGRITY;
    }
    sqlite3_busy_timeout(g_audit.chain_db, halvo_db::kBusyTimeoutMs);
    // The rows of a write cut short are back before anything else reads or writes the trail.
    rc = begin_write();
    if (rc == ORVIK_AUDIT_OK && !exec("COMMIT;")) {
        exec("ROLLBACK;");
        rc = ORVIK_AUDIT_ERR_DATABASE;
    }
    if (rc != ORVIK_AUDIT_OK) {
        orvik_audit_cleanup();
        return rc;
    }
    g_audit.initialized = 1;
    return ORVIK_AUDIT_OK;
}

void orvik_audit_cleanup(void) {
    if (g_audit.chain != nullptr) orvik_integrity_close(g_audit.chain);
    g_audit.chain = nullptr;
    if (g_audit.chain_db != nullptr) sqlite3_close(g_audit.chain_db);
    g_audit.chain_db = nullptr;
    if (g_audit.db != nullptr) sqlite3_close(g_audit.db);
    g_audit.db = nullptr;
    g_audit.initialized = 0;
}

int orvik_audit_log(const orvik_audit_event_input *event, int64_t *out_event_id) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    int checked = check_event(event);
    if (checked != ORVIK_AUDIT_OK) return checked;
    orvik_audit_policy policy;
    int found = 0;
    int loaded = load_policy(event->action, &policy, &found);
    if (loaded != ORVIK_AUDIT_OK) return loaded;
    if (found && policy.require_signature != 0) return ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED;
    int begun = begin_write();
    if (begun != ORVIK_AUDIT_OK) return begun;
    int64_t id = 0;
    int rc = finish_write(insert_event_locked(event, &id));
    if (rc == ORVIK_AUDIT_OK && out_event_id != nullptr) *out_event_id = id;
    return rc;
}

int orvik_audit_log_signed(const orvik_audit_event_input *event, const orvik_audit_signature_input *signature,
                           int64_t *out_event_id) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    int checked = check_event(event);
    if (checked != ORVIK_AUDIT_OK) return checked;
    orvik_audit_policy policy;
    int found = 0;
    int loaded = load_policy(event->action, &policy, &found);
    if (loaded != ORVIK_AUDIT_OK) return loaded;
    // Both texts are checked before the event is written: a signature refused after its event was
    // sealed would leave that event in the trail without the signature its policy asks for.
    checked = check_signature(signature, policy, found, nullptr);
    if (checked != ORVIK_AUDIT_OK) return checked;
    int begun = begin_write();
    if (begun != ORVIK_AUDIT_OK) return begun;
    int64_t id = 0;
    int rc = finish_write(insert_signed_event_locked(event, signature, &id));
    if (rc == ORVIK_AUDIT_OK && out_event_id != nullptr) *out_event_id = id;
    return rc;
}

int orvik_audit_sign_event(int64_t event_id, const orvik_audit_signature_input *signature, int64_t *out_signature_id) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (signature == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    std::string rid, action;
    {
        AuditStmt st(g_audit.db, kSelectEventForSigning);
        if (!st) return ORVIK_AUDIT_ERR_DATABASE;
        sqlite3_bind_int64(st.get(), 1, event_id);
        int rc = st.step();
        if (rc == SQLITE_DONE) return ORVIK_AUDIT_ERR_NOT_FOUND;
        if (rc != SQLITE_ROW) return ORVIK_AUDIT_ERR_DATABASE;
        const char *r = column_text(st.get(), 0);
        const char *a = column_text(st.get(), 1);
        rid = r != nullptr ? r : "";
        action = a != nullptr ? a : "";
    }
    // The policy is that of the whole action text: a shortened copy could name another action.
    orvik_audit_policy policy;
    int found = 0;
    int loaded = load_policy(action.c_str(), &policy, &found);
    if (loaded != ORVIK_AUDIT_OK) return loaded;
    int checked = check_signature(signature, policy, found, rid.c_str());
    if (checked != ORVIK_AUDIT_OK) return checked;
    int begun = begin_write();
    if (begun != ORVIK_AUDIT_OK) return begun;
    int64_t sig_id = 0;
    int rc = finish_write(insert_signature_locked(event_id, rid.c_str(), signature, &sig_id));
    if (rc == ORVIK_AUDIT_OK && out_signature_id != nullptr) *out_signature_id = sig_id;
    return rc;
}

int orvik_audit_get_signatures(int64_t event_id, orvik_audit_signature **out, int *out_count) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (out == nullptr || out_count == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    *out = nullptr;
    *out_count = 0;
    AuditStmt st(g_audit.db, kSelectSignatures);
    if (!st) return ORVIK_AUDIT_ERR_DATABASE;
    sqlite3_bind_int64(st.get(), 1, event_id);
    orvik_audit_signature *array = nullptr;
    int count = 0, cap = 0, rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        if (!grow(&array, count, &cap, 4)) {
            std::free(array);
            return ORVIK_AUDIT_ERR_NO_MEMORY;
        }
        sqlite3_stmt *s = st.get();
        orvik_audit_signature &sig = array[count++];
        std::memset(&sig, 0, sizeof sig);
        sig.id = sqlite3_column_int64(s, 0);
        sig.event_id = sqlite3_column_int64(s, 1);
        audit_db_column_field(s, 2, sig.record_id, sizeof sig.record_id);
        sig.signed_at = sqlite3_column_int64(s, 3);
        audit_db_column_field(s, 4, sig.username, sizeof sig.username);
        audit_db_column_field(s, 5, sig.user_id, sizeof sig.user_id);
        audit_db_column_field(s, 6, sig.meaning, sizeof sig.meaning);
        audit_db_column_field(s, 7, sig.reason, sizeof sig.reason);
        audit_db_column_field(s, 8, sig.attested_method, sizeof sig.attested_method);
    }
    // A step that fails is not the end of the list: a partial list would pass for the whole one.
    if (rc != SQLITE_DONE) {
        std::free(array);
        return ORVIK_AUDIT_ERR_DATABASE;
    }
    *out = array;
    *out_count = count;
    return ORVIK_AUDIT_OK;
}

void orvik_audit_free_signatures(orvik_audit_signature *array) { std::free(array); }

int orvik_audit_query(const orvik_audit_filter *filter, orvik_audit_event **out, int *out_count) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (out == nullptr || out_count == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    *out = nullptr;
    *out_count = 0;
    AuditStmt st(audit_db_prepare_filtered(g_audit.db, kAuditEventSelect, filter, 1));
    if (!st) return ORVIK_AUDIT_ERR_DATABASE;
    orvik_audit_event *array = nullptr;
    int count = 0, cap = 0, rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        int copy = grow(&array, count, &cap, 16) ? audit_db_row_to_event(g_audit.db, st.get(), &array[count]) : -1;
        if (copy != ORVIK_AUDIT_OK) {
            orvik_audit_free_events(array, count);
            return copy == -1 ? ORVIK_AUDIT_ERR_NO_MEMORY : copy;
        }
        ++count;
    }
    if (rc != SQLITE_DONE) {
        orvik_audit_free_events(array, count);
        return ORVIK_AUDIT_ERR_DATABASE;
    }
    *out = array;
    *out_count = count;
    return ORVIK_AUDIT_OK;
}

void orvik_audit_free_events(orvik_audit_event *array, int count) {
    if (array == nullptr) return;
    for (int i = 0; i < count; ++i) {
        std::free(array[i].old_value);
        std::free(array[i].new_value);
        std::free(array[i].reason);
        std::free(array[i].details);
    }
    std::free(array);
}

int orvik_audit_count(const orvik_audit_filter *filter, int64_t *out_count) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (out_count == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    *out_count = 0;
    AuditStmt st(audit_db_prepare_filtered(g_audit.db, kAuditEventCount, filter, 0));
    if (!st) return ORVIK_AUDIT_ERR_DATABASE;
    int rc = st.step();
    if (rc == SQLITE_ROW)
        *out_count = sqlite3_column_int64(st.get(), 0);
    else if (rc != SQLITE_DONE)
        return ORVIK_AUDIT_ERR_DATABASE;
    return ORVIK_AUDIT_OK;
}

int orvik_audit_count_file(const char *audit_db_path, const orvik_audit_filter *filter, int64_t *out_count) {
    if (empty(audit_db_path) || out_count == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    *out_count = 0;
    // Read-only: a missing trail is not created, and the open trail, if any, is not touched.
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(audit_db_path, &db, SQLITE_OPEN_READONLY, nullptr);
    if (opened != SQLITE_OK) {
        sqlite3_close(db);
        return opened == SQLITE_CANTOPEN ? ORVIK_AUDIT_ERR_NOT_FOUND : ORVIK_AUDIT_ERR_DATABASE;
    }
    std::chrono::steady_clock::time_point since;
    sqlite3_busy_handler(db, halvo_db::wait_for_lock, &since);
    int rc = ORVIK_AUDIT_ERR_DATABASE;
    {
        AuditStmt st(audit_db_prepare_filtered(db, kAuditEventCount, filter, 0));
        if (st && st.step() == SQLITE_ROW) {
            *out_count = sqlite3_column_int64(st.get(), 0);
            rc = ORVIK_AUDIT_OK;
        }
    }
    sqlite3_close(db);
    return rc;
}

int orvik_audit_export_json(const orvik_audit_filter *filter, char **out, size_t *out_len) {
    return export_text(filter, out, out_len, "[", ",", "]", audit_json_append_event);
}

int orvik_audit_export_csv(const orvik_audit_filter *filter, char **out, size_t *out_len) {
    return export_text(filter, out, out_len, kAuditCsvHeader, "", "", audit_csv_append_event);
}

int orvik_audit_export_chain_json(char **out, size_t *out_len) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (out == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    return audit_map_integrity(orvik_integrity_export_json(g_audit.chain, out, out_len));
}

int orvik_audit_export_pubkey(uint8_t **out_der, size_t *out_len) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (out_der == nullptr || out_len == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    return audit_map_integrity(orvik_integrity_export_pubkey(g_audit.chain, out_der, out_len));
}

void orvik_audit_free_buffer(void *buffer) { std::free(buffer); }

int orvik_audit_chain_head(int64_t *out_sequence, uint8_t out_hash[32]) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (out_sequence == nullptr || out_hash == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    return audit_map_integrity(orvik_integrity_head(g_audit.chain, out_sequence, out_hash));
}

int orvik_audit_chain_payload(int64_t sequence, char **out, size_t *out_len) {
    if (out != nullptr) *out = nullptr;
    if (out_len != nullptr) *out_len = 0;
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (out == nullptr || sequence <= 0) return ORVIK_AUDIT_ERR_INVALID_ARG;
    orvik_integrity_record rec;
    const int irc = orvik_integrity_read(g_audit.chain, nullptr, sequence, &rec);
    // A record that does not verify still hands out what it holds.
    if (rec.payload == nullptr) return audit_map_integrity(irc);
    *out = reinterpret_cast<char *>(rec.payload);
    if (out_len != nullptr) *out_len = rec.payload_len;
    return ORVIK_AUDIT_OK;
}

int orvik_audit_check_file(int file, int whole) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (file == ORVIK_AUDIT_FILE_CHAIN) return audit_map_integrity(orvik_integrity_check_file(g_audit.chain, whole));
    if (file != ORVIK_AUDIT_FILE_TRAIL) return ORVIK_AUDIT_ERR_INVALID_ARG;
    halvo_db::FileCheck trail =
        halvo_db::check_file(g_audit.db, whole != 0 ? halvo_db::CheckDepth::Whole : halvo_db::CheckDepth::Quick);
    if (trail == halvo_db::FileCheck::Sound) return ORVIK_AUDIT_OK;
    return trail == halvo_db::FileCheck::Damaged ? ORVIK_AUDIT_ERR_CORRUPT : ORVIK_AUDIT_ERR_DATABASE;
}

int orvik_audit_verify(int64_t *out_total, int64_t *out_first_bad) {
    return orvik_audit_verify_progress(nullptr, nullptr, out_total, out_first_bad);
}

int orvik_audit_verify_progress(orvik_audit_progress_fn progress, void *user, int64_t *out_total,
                                int64_t *out_first_bad) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (out_total != nullptr) *out_total = 0;
    if (out_first_bad != nullptr) *out_first_bad = 0;
    int64_t total = 0, first_bad = 0;
    // The files are read whole first, indexes too: what a damaged file holds is neither intact nor
    // tampered with. The chain's file the chain's verification checks.
    int checked = orvik_audit_check_file(ORVIK_AUDIT_FILE_TRAIL, 1);
    if (checked != ORVIK_AUDIT_OK) return checked;
    int rc =
        audit_map_integrity(orvik_integrity_verify_chain_progress(g_audit.chain, progress, user, &total, &first_bad));
    if (rc == ORVIK_AUDIT_OK) rc = verify_rows(&first_bad);
    if (rc == ORVIK_AUDIT_ERR_TAMPERED && out_first_bad != nullptr) *out_first_bad = first_bad;
    if (rc == ORVIK_AUDIT_OK && out_total != nullptr) *out_total = total;
    return rc;
}

int orvik_audit_set_policy(const char *action, int require_signature, int require_reason, int reauth_required) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (empty(action) || !audit_text_is_utf8(action)) return ORVIK_AUDIT_ERR_INVALID_ARG;
    PolicyInput in{action, require_signature != 0 ? 1 : 0, require_reason != 0 ? 1 : 0, reauth_required != 0 ? 1 : 0};
    int fits = fits_chain(audit_build_policy_payload(record_id("POL-", kWidestId).c_str(), kWidestTime, action,
                                                     in.require_signature, in.require_reason, in.reauth_required));
    if (fits != ORVIK_AUDIT_OK) return fits;
    // Sealed as every event is: a policy row without its record decides nothing.
    int begun = begin_write();
    if (begun != ORVIK_AUDIT_OK) return begun;
    return finish_write(insert_policy_locked(in));
}

int orvik_audit_check_policy(const char *action, orvik_audit_policy *out) {
    if (!g_audit.initialized) return ORVIK_AUDIT_ERR_NOT_INITIALIZED;
    if (empty(action) || out == nullptr) return ORVIK_AUDIT_ERR_INVALID_ARG;
    int found = 0;
    int loaded = load_policy(action, out, &found);
    if (loaded != ORVIK_AUDIT_OK) return loaded;
    if (found) return ORVIK_AUDIT_OK;
    audit_db_copy_field(out->action, sizeof out->action, action, std::strlen(action));
    return ORVIK_AUDIT_ERR_NOT_FOUND;
}

}  // extern "C"
