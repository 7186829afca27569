// orvik_integrity — the exported functions of the signed hash chain, each checking its arguments and
// calling into the modules: the key file (integrity_keys), the writes and the steps of open
// (integrity_chain), the head row and the marker (integrity_head), the records read back
// (integrity_read), the verification (integrity_verify) and the JSON export (integrity_json). The
// library prints nothing and keeps no global state: every failure is a result code.
#include "orvik_integrity.h"

#include "integrity_chain.h"
#include "integrity_head.h"
#include "integrity_json.h"
#include "integrity_keys.h"
#include "integrity_read.h"
#include "integrity_verify.h"
#include "orvik_integrity_internal.h"
#include "sqlite_check.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace orvik_chain;

namespace {

// This is the largest count orvik_integrity_write_batch accepts; for example, 17 records is
// rejected with INVALID_ARG.
constexpr size_t kMaxBatch = 16;

}  // namespace

extern "C" {

int orvik_integrity_open(const char *db_path, const char *key_path, orvik_integrity_ctx **out) {
    if (db_path == nullptr || key_path == nullptr || out == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    return open_chain(db_path, key_path, out);
}

// A null handle is ignored.
void orvik_integrity_close(orvik_integrity_ctx *ctx) {
    if (ctx != nullptr) release(ctx);
}

// A single write is a batch of one, so it takes the same checks and the same write path.
int orvik_integrity_write(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *rec) {
    return orvik_integrity_write_batch(ctx, rec, 1);
}

// Every record is checked before write_records is called, so one bad record stops the whole batch.
// Checks run record by record, and the first failing record decides the code. For example, if
// recs[2] repeats recs[0] and recs[3] has a null payload, the result is DUPLICATE_ID.
int orvik_integrity_write_batch(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *recs, size_t count) {
    if (ctx == nullptr || recs == nullptr || count == 0 || count > kMaxBatch) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    for (size_t i = 0; i < count; ++i) {
        const orvik_integrity_record_input &rec = recs[i];
        if (rec.record_id == nullptr || rec.payload == nullptr || rec.payload_len == 0 ||
            rec.payload_len > ORVIK_INTEGRITY_MAX_PAYLOAD)
            return ORVIK_INTEGRITY_ERR_INVALID_ARG;
        // strlen counts bytes, so the id limit is a limit in bytes.
        size_t id_len = std::strlen(rec.record_id);
        if (id_len == 0 || id_len > ORVIK_INTEGRITY_MAX_RECORD_ID) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
        // Each id is compared only with the ids before it in this batch; at most 16 records gives
        // at most 120 comparisons.
        for (size_t j = 0; j < i; ++j)
            if (std::strcmp(recs[j].record_id, rec.record_id) == 0) return ORVIK_INTEGRITY_ERR_DUPLICATE_ID;
    }
    return write_records(ctx, recs, count);
}

int orvik_integrity_read(orvik_integrity_ctx *ctx, const char *record_id, int64_t sequence,
                         orvik_integrity_record *out) {
    if (ctx == nullptr || out == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    // The record is zeroed before the remaining checks, so even INVALID_ARG leaves a payload that
    // is null and can be freed.
    std::memset(out, 0, sizeof *out);
    if (record_id == nullptr && sequence <= 0) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    return read_record(ctx, record_id, sequence, out);
}

int orvik_integrity_cursor_open(orvik_integrity_ctx *ctx, int order, orvik_integrity_cursor **out) {
    // *out is set to null before anything else, so every failure leaves it null.
    if (out != nullptr) *out = nullptr;
    if (ctx == nullptr || out == nullptr ||
        (order != ORVIK_INTEGRITY_NEWEST_FIRST && order != ORVIK_INTEGRITY_BY_RECORD_ID))
        return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    return open_cursor(ctx, order, out);
}

int orvik_integrity_cursor_next(orvik_integrity_cursor *cursor, orvik_integrity_record *out) {
    if (cursor == nullptr || out == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    std::memset(out, 0, sizeof *out);
    return next_record(cursor, out);
}

void orvik_integrity_cursor_close(orvik_integrity_cursor *cursor) {
    if (cursor == nullptr) return;
    // Finalizing the statement ends the cursor's read transaction.
    sqlite3_finalize(cursor->stmt);
    delete cursor;
}

int orvik_integrity_check_file(orvik_integrity_ctx *ctx, int whole) {
    if (ctx == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    halvo_db::FileCheck file =
        halvo_db::check_file(ctx->db, whole != 0 ? halvo_db::CheckDepth::Whole : halvo_db::CheckDepth::Quick);
    if (file == halvo_db::FileCheck::Sound) return ORVIK_INTEGRITY_OK;
    // A check that reports neither Sound nor Damaged counts as a database failure.
    return file == halvo_db::FileCheck::Damaged ? ORVIK_INTEGRITY_ERR_CORRUPT : ORVIK_INTEGRITY_ERR_DATABASE;
}

// The signature queue may fail to grow: that is an allocation failure, never an exception for the caller.
int orvik_integrity_verify_chain(orvik_integrity_ctx *ctx, int64_t *out_total, int64_t *out_first_bad) {
    return orvik_integrity_verify_chain_progress(ctx, nullptr, nullptr, out_total, out_first_bad);
}

int orvik_integrity_verify_chain_progress(orvik_integrity_ctx *ctx, orvik_integrity_progress_fn progress, void *user,
                                          int64_t *out_total, int64_t *out_first_bad) try {
    if (ctx == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    if (out_total != nullptr) *out_total = 0;
    if (out_first_bad != nullptr) *out_first_bad = 0;
    return verify_chain(ctx, progress, user, out_total, out_first_bad);
} catch (const std::bad_alloc &) {
    return ORVIK_INTEGRITY_ERR_NO_MEMORY;
}

// Each record's text is built in a std::string: a failed allocation there frees the text and answers -3.
int orvik_integrity_export_json(orvik_integrity_ctx *ctx, char **out, size_t *out_len) try {
    if (ctx == nullptr || out == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    *out = nullptr;
    if (out_len != nullptr) *out_len = 0;
    return export_json(ctx, out, out_len);
} catch (const std::bad_alloc &) {
    return ORVIK_INTEGRITY_ERR_NO_MEMORY;
}

// This exports the public half of sign_key. The DER is copied out of its fixed storage into a
// malloc'd buffer of exactly its length, and the caller owns that buffer. On failure *out_der is
// left untouched.
int orvik_integrity_export_pubkey(orvik_integrity_ctx *ctx, uint8_t **out_der, size_t *out_len) {
    if (ctx == nullptr || out_der == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    PubDer der;
    if (write_pub_der(&ctx->sign_key, der) == 0) return ORVIK_INTEGRITY_ERR_CRYPTO;
    auto *buf = static_cast<uint8_t *>(std::malloc(der.size()));
    if (buf == nullptr) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    std::memcpy(buf, der.data(), der.size());
    *out_der = buf;
    if (out_len != nullptr) *out_len = der.size();
    return ORVIK_INTEGRITY_OK;
}

// *out_sequence is zeroed here; out_hash is written only by read_head.
int orvik_integrity_head(orvik_integrity_ctx *ctx, int64_t *out_sequence, uint8_t out_hash[32]) try {
    if (ctx == nullptr || out_sequence == nullptr || out_hash == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    *out_sequence = 0;
    return read_head(ctx, out_sequence, out_hash);
} catch (const std::bad_alloc &) {
    return ORVIK_INTEGRITY_ERR_NO_MEMORY;
}

int orvik_integrity_count_file(const char *db_path, int64_t *out_count) {
    // An empty path is rejected before count_file runs; no open handle is needed.
    if (db_path == nullptr || db_path[0] == '\0' || out_count == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    *out_count = 0;
    return count_file(db_path, out_count);
}

// Only the payload is heap-owned. Setting it to null makes a second call harmless.
void orvik_integrity_record_free(orvik_integrity_record *rec) {
    if (rec == nullptr) return;
    std::free(rec->payload);
    rec->payload = nullptr;
    rec->payload_len = 0;
}

}  // extern "C"
