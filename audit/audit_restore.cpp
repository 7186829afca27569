// audit_restore — brings back the rows of writes whose chain record committed but whose rows did
// not, byte for byte from the texts the chain holds, inside the caller's write transaction. Reads the
// chain and never writes it; restores nothing before the newest record that has its row. Prints
// nothing; every failure is a result code.
#include "audit_restore.h"

#include "audit_db.h"
#include "audit_json.h"
#include "orvik_audit_internal.h"
#include "orvik_integrity.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char *kChainNewestFirst =
    "SELECT sequence, record_id, payload FROM integrity_records WHERE sequence > 1 ORDER BY sequence DESC;";
constexpr const char *kPolicyFlags =
    "SELECT require_signature, require_reason, reauth_required FROM signature_policies WHERE action = ?;";
constexpr const char *kEventByRecordId = "SELECT id FROM audit_events WHERE record_id = ?;";
constexpr const char *kSignatureByRecordId = "SELECT id FROM electronic_signatures WHERE record_id = ?;";

// 1 when the policy row of the sealed policy text under st's column col holds its flags, 0 when it
// does not (or the text cannot be read: restoring it reports that), -1 when the row cannot be read.
int policy_row_matches(sqlite3_stmt *st, int col) try {
    audit_sealed_policy sealed;
    if (read_policy_text(st, col, &sealed) != ORVIK_AUDIT_OK) return 0;
    AuditStmt row(g_audit.db, kPolicyFlags);
    if (!row) return -1;
    sqlite3_bind_text(row.get(), 1, sealed.action.c_str(), -1, SQLITE_TRANSIENT);
    int rc = row.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    return sqlite3_column_int(row.get(), 0) == sealed.require_signature &&
                   sqlite3_column_int(row.get(), 1) == sealed.require_reason &&
                   sqlite3_column_int(row.get(), 2) == sealed.reauth_required
               ? 1
               : 0;
} catch (const std::bad_alloc &) {
    return -1;
}

// The id of the row whose record id is rid in table, 0 when there is none, -1 when it cannot be read.
int64_t row_id(const char *table_sql, const char *rid) {
    AuditStmt st(g_audit.db, table_sql);
    if (!st) return -1;
    sqlite3_bind_text(st.get(), 1, rid, -1, SQLITE_TRANSIENT);
    int rc = st.step();
    if (rc == SQLITE_ROW) return sqlite3_column_int64(st.get(), 0);
    return rc == SQLITE_DONE ? 0 : -1;
}

// The id that rid names under prefix ("EVT-7" gives 7), or 0 when rid is not prefix followed by
// an id as record_id writes it.
int64_t id_of(const char *prefix, const char *rid) {
    size_t n = std::strlen(prefix);
    if (std::strncmp(rid, prefix, n) != 0 || rid[n] < '1' || rid[n] > '9' || std::strlen(rid + n) > 18) return 0;
    int64_t id = 0;
    for (const char *p = rid + n; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        id = id * 10 + (*p - '0');
    }
    return id;
}

// Inserts the row read back from a sealed text, with the statement and binding of the write.
int insert_restored(const SealedRow &row, int64_t id, const char *rid, int64_t t) {
    AuditStmt st(g_audit.db, row.insert_sql);
    if (!st) return ORVIK_AUDIT_ERR_DATABASE;
    row.bind(st.get(), row.input, id, rid, t);
    int rc = st.step();
    if (rc == SQLITE_DONE) return sqlite3_changes(g_audit.db) == 1 ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_TAMPERED;
    // A row the trail refuses (its event is gone, a column is empty) is not the one that was sealed.
    return (rc & 0xff) == SQLITE_CONSTRAINT ? ORVIK_AUDIT_ERR_TAMPERED : ORVIK_AUDIT_ERR_DATABASE;
}

// The answer to reading the sealed text of rid back: 0, -4, or -14 when it is not a text this
// library seals under rid (text_rid being the record id the text names).
int read_back_code(int read, const char *text_rid, const char *rid) {
    if (read == -1) return ORVIK_AUDIT_ERR_NO_MEMORY;
    return read == 0 && std::strcmp(text_rid, rid) == 0 ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_TAMPERED;
}

// Restores the row of the chain record rid (checked by the chain: hash, signature and link) from
// its sealed text; -14 when that text is not one this library seals under rid.
int restore_row(const char *rid) {
    orvik_integrity_record rec;
    int irc = orvik_integrity_read(g_audit.chain, rid, 0, &rec);
    const char *text = reinterpret_cast<const char *>(rec.payload);
    size_t len = rec.payload_len;
    int rc = audit_map_integrity(irc);
    if (rc == ORVIK_AUDIT_OK && id_of("EVT-", rid) > 0) {
        audit_sealed_event ev;
        int read = audit_read_event_payload(text, len, &ev);
        rc = read_back_code(read, ev.record_id, rid);
        SealedRow row{"audit_events", "EVT-", kInsertEvent, nullptr, event_payload, bind_event, &ev.input};
        // The row's id is the one its sealed text names; the chain's record_id column is not sealed.
        if (rc == ORVIK_AUDIT_OK) rc = insert_restored(row, id_of("EVT-", ev.record_id), ev.record_id, ev.timestamp);
    } else if (rc == ORVIK_AUDIT_OK && id_of("SIG-", rid) > 0) {
        audit_sealed_signature sig;
        int read = audit_read_sig_payload(text, len, &sig);
        rc = read_back_code(read, sig.record_id, rid);
        // The signed event is the row that carries the event's record id.
        int64_t event_id = rc == ORVIK_AUDIT_OK ? row_id(kEventByRecordId, sig.event_record_id) : 0;
        if (event_id < 0) rc = ORVIK_AUDIT_ERR_DATABASE;
        if (rc == ORVIK_AUDIT_OK && event_id == 0) rc = ORVIK_AUDIT_ERR_TAMPERED;
        SignatureInput in{event_id, sig.event_record_id, &sig.input};
        SealedRow row{"electronic_signatures", "SIG-", kInsertSignature, nullptr, signature_payload,
                      bind_signature,          &in};
        if (rc == ORVIK_AUDIT_OK) rc = insert_restored(row, id_of("SIG-", sig.record_id), sig.record_id, sig.signed_at);
    } else if (rc == ORVIK_AUDIT_OK && id_of("POL-", rid) > 0) {
        audit_sealed_policy sealed;
        int read = audit_read_policy_payload(text, len, &sealed);
        rc = read_back_code(read, sealed.record_id.c_str(), rid);
        PolicyInput in{sealed.action.c_str(), sealed.require_signature, sealed.require_reason, sealed.reauth_required};
        if (rc == ORVIK_AUDIT_OK) rc = upsert_policy_locked(in);
    } else if (rc == ORVIK_AUDIT_OK) {
        rc = ORVIK_AUDIT_ERR_TAMPERED;  // a record the trail has no row kind for
    }
    orvik_integrity_record_free(&rec);
    return rc;
}

}  // namespace

// A write whose chain record committed but whose rows did not (a crash, a failed COMMIT) can only
// have left records after the newest one that has its row: every write appends to the chain's
// end while it holds the trail's write lock. Inside the caller's write transaction, this restores
// the rows of those records, oldest first, byte for byte as the write would have stored them.
int restore_interrupted_locked() try {
    std::vector<std::string> pending;  // newest first
    {
        AuditStmt st(g_audit.chain_db, kChainNewestFirst);
        if (!st) return ORVIK_AUDIT_ERR_INTEGRITY;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            const char *rid = column_text(st.get(), 1);
            if (rid == nullptr) return ORVIK_AUDIT_ERR_TAMPERED;
            const char *table_sql = id_of("EVT-", rid) > 0   ? kEventByRecordId
                                    : id_of("SIG-", rid) > 0 ? kSignatureByRecordId
                                                             : nullptr;
            // A policy record has its row when the action's row holds what it seals.
            int64_t id = table_sql != nullptr     ? row_id(table_sql, rid)
                         : id_of("POL-", rid) > 0 ? policy_row_matches(st.get(), 2)
                                                  : 0;
            if (id < 0) return ORVIK_AUDIT_ERR_DATABASE;
            if (id > 0) break;
            pending.emplace_back(rid);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return ORVIK_AUDIT_ERR_INTEGRITY;
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        int rc = restore_row(it->c_str());
        if (rc != ORVIK_AUDIT_OK) return rc;
    }
    return ORVIK_AUDIT_OK;
} catch (const std::bad_alloc &) {
    return ORVIK_AUDIT_ERR_NO_MEMORY;
}
