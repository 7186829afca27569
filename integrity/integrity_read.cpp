// integrity_read — records read back: one by record id or sequence, copied into the caller's record
// with its hash, signature and link to the record before it checked, and the cursors that walk all
// records but GENESIS in one snapshot, copied as stored. Writes nothing. Prints nothing; every
// failure is a result code.
#include "integrity_read.h"

#include "integrity_keys.h"
#include "orvik_integrity_internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvik_chain {

namespace {

// Every query here returns the same seven columns in the same order: sequence 0, record_id 1,
// payload 2, prev_hash 3, hash 4, signature 5, created_at 6. read_record and next_record read them
// by these positions, so a change to any one query must keep that order.
constexpr const char *kReadById =
    "SELECT sequence, record_id, payload, prev_hash, hash, signature, created_at FROM integrity_records "
    "WHERE record_id = ?;";
// Unlike the cursor queries, this one does not filter on sequence, so sequence 1 (GENESIS) can be
// read here; read_record handles it separately.
constexpr const char *kReadBySeq =
    "SELECT sequence, record_id, payload, prev_hash, hash, signature, created_at FROM integrity_records "
    "WHERE sequence = ?;";
// Cursors leave out the GENESIS record, which the library writes itself.
constexpr const char *kNewestFirst =
    "SELECT sequence, record_id, payload, prev_hash, hash, signature, created_at FROM integrity_records "
    "WHERE sequence > 1 ORDER BY sequence DESC;";
constexpr const char *kByRecordId =
    "SELECT sequence, record_id, payload, prev_hash, hash, signature, created_at FROM integrity_records "
    "WHERE sequence > 1 ORDER BY record_id ASC;";

}  // namespace

// When record_id is given it is used and sequence is ignored. The row is copied into *out first
// and checked afterwards, in this order: lengths, recomputed hash, signature against verify_key,
// then the link to the record before it. A failing check therefore still leaves the copied fields
// and the malloc'd payload in *out.
int read_record(orvik_integrity_ctx *ctx, const char *record_id, int64_t sequence, orvik_integrity_record *out) {
    Stmt st(ctx->db, record_id != nullptr ? kReadById : kReadBySeq);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    if (record_id != nullptr)
        sqlite3_bind_text(st.get(), 1, record_id, -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_int64(st.get(), 1, sequence);
    // Only the first row is read.
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;

    sqlite3_stmt *s = st.get();
    // sqlite3_column_bytes for column 1 is called later, after this text fetch, so it gives the
    // length of that UTF-8 text.
    const unsigned char *id = sqlite3_column_text(s, 1);
    Blob payload = column_blob(s, 2), prev = column_blob(s, 3), hash = column_blob(s, 4), sig = column_blob(s, 5);
    // column_blob answers null for an empty blob as well as for SQL NULL, so an empty payload or
    // signature is reported as a database error.
    if (id == nullptr || payload.data == nullptr || prev.data == nullptr || hash.data == nullptr || sig.data == nullptr)
        return ORVIK_INTEGRITY_ERR_DATABASE;

    out->sequence = sqlite3_column_int64(s, 0);
    out->created_at = sqlite3_column_int64(s, 6);
    // An id longer than the buffer is cut to leave room for the terminating NUL.
    size_t id_len = std::min<size_t>(static_cast<size_t>(sqlite3_column_bytes(s, 1)), sizeof out->record_id - 1);
    std::memcpy(out->record_id, id, id_len);
    out->record_id[id_len] = '\0';
    // The extra zero byte lets a text payload be read as a C string; payload_len does not count
    // it.
    out->payload = static_cast<uint8_t *>(std::malloc(payload.len + 1));
    if (out->payload == nullptr) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    std::memcpy(out->payload, payload.data, payload.len);
    out->payload[payload.len] = 0;
    out->payload_len = payload.len;
    // Only the copy is cut to fit the buffer; verify_sig below is given the full stored signature.
    out->signature_len = std::min(sig.len, sizeof out->signature);
    std::memcpy(out->signature, sig.data, out->signature_len);
    // If either length is wrong, that hash stays zero in *out, because orvik_integrity_read zeroed
    // the record before this call.
    if (prev.len != kHashLen) return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    if (hash.len != kHashLen) return ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID;
    std::memcpy(out->prev_hash, prev.data, kHashLen);
    std::memcpy(out->hash, hash.data, kHashLen);

    uint8_t computed[kHashLen];
    // The hash is recomputed from the stored payload and prev_hash and must equal the stored hash.
    // Only then is the stored hash checked against the signature.
    if (!chain_hash(payload.data, payload.len, prev.data, computed)) return ORVIK_INTEGRITY_ERR_CRYPTO;
    if (std::memcmp(computed, hash.data, kHashLen) != 0 || !verify_sig(&ctx->verify_key, hash.data, sig))
        return ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID;

    // Sequence 1 has no record before it, so its link is sound only when prev_hash is all zeros.
    if (out->sequence <= 1)
        return std::memcmp(out->prev_hash, kZeroHash, kHashLen) == 0 ? ORVIK_INTEGRITY_OK
                                                                     : ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    // This uses the plain database handle rather than the cached statements, so the statement is
    // finalized when it goes out of scope.
    Stmt before(ctx->db, kHashBySeq);
    if (!before) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_int64(before.get(), 1, out->sequence - 1);
    int step = before.step();
    // A missing predecessor (SQLITE_DONE) and a hash that does not match both fall through to
    // CHAIN_BROKEN.
    if (step == SQLITE_ROW) {
        Blob h = column_blob(before.get(), 0);
        if (h.len == kHashLen && std::memcmp(h.data, out->prev_hash, kHashLen) == 0) return ORVIK_INTEGRITY_OK;
    } else if (step != SQLITE_DONE) {
        // A failing database says nothing about the link.
        return ORVIK_INTEGRITY_ERR_DATABASE;
    }
    return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
}

// Any order other than NEWEST_FIRST selects the record_id query; the exported wrapper has already
// rejected other values. The statement is only prepared here; its read transaction begins at the
// first step in next_record.
int open_cursor(orvik_integrity_ctx *ctx, int order, orvik_integrity_cursor **out) {
    auto *cursor = new (std::nothrow) orvik_integrity_cursor;
    if (cursor == nullptr) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    if (sqlite3_prepare_v2(ctx->db, order == ORVIK_INTEGRITY_NEWEST_FIRST ? kNewestFirst : kByRecordId, -1,
                           &cursor->stmt, nullptr) != SQLITE_OK) {
        // This finalizes the statement (which may be null) and frees the cursor; the wrapper left
        // *out null.
        orvik_integrity_cursor_close(cursor);
        return ORVIK_INTEGRITY_ERR_DATABASE;
    }
    *out = cursor;
    return ORVIK_INTEGRITY_OK;
}

// Each call returns one row, and NOT_FOUND marks the end. Nothing is verified here: lengths,
// hashes and signatures are copied as stored.
int next_record(orvik_integrity_cursor *cursor, orvik_integrity_record *out) {
    sqlite3_stmt *s = cursor->stmt;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
    const unsigned char *id = sqlite3_column_text(s, 1);
    Blob payload = column_blob(s, 2), prev = column_blob(s, 3), hash = column_blob(s, 4), sig = column_blob(s, 5);
    // Only the id and payload are required; a null prev_hash, hash or signature is tolerated.
    if (id == nullptr || payload.data == nullptr) return ORVIK_INTEGRITY_ERR_DATABASE;
    out->sequence = sqlite3_column_int64(s, 0);
    out->created_at = sqlite3_column_int64(s, 6);
    const size_t id_len = std::min<size_t>(static_cast<size_t>(sqlite3_column_bytes(s, 1)), sizeof out->record_id - 1);
    std::memcpy(out->record_id, id, id_len);
    out->record_id[id_len] = '\0';
    // As stored: a hash of another length is left zero, for the verification to name.
    if (prev.len == kHashLen) std::memcpy(out->prev_hash, prev.data, kHashLen);
    if (hash.len == kHashLen) std::memcpy(out->hash, hash.data, kHashLen);
    out->signature_len = std::min(sig.len, sizeof out->signature);
    // A null signature has length 0, so signature_len is 0 and nothing is copied.
    if (sig.data != nullptr) std::memcpy(out->signature, sig.data, out->signature_len);
    // The payload is allocated last, after every other field is filled. On NO_MEMORY all those
    // fields are set and payload stays null.
    out->payload = static_cast<uint8_t *>(std::malloc(payload.len + 1));
    if (out->payload == nullptr) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    std::memcpy(out->payload, payload.data, payload.len);
    out->payload[payload.len] = 0;
    out->payload_len = payload.len;
    return ORVIK_INTEGRITY_OK;
}

}  // namespace orvik_chain
