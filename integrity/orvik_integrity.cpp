// orvik_integrity — the exported functions of the signed hash chain, each checking its arguments and
// calling into the modules: the key file (integrity_keys), the records and the steps of open
// (integrity_chain), the head row and the marker (integrity_head), the verification
// (integrity_verify) and the JSON export (integrity_json). The library prints nothing and keeps no
// global state: every failure is a result code.
#include "orvik_integrity.h"

#include "head_file.h"
#include "integrity_chain.h"
#include "integrity_head.h"
#include "integrity_json.h"
#include "integrity_keys.h"
#include "integrity_verify.h"
#include "orvik_integrity_internal.h"
#include "sqlite_busy.h"
#include "sqlite_check.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

using namespace orvik_chain;

namespace {

// Fixed CTR-DRBG personalization: 18 bytes, no terminating NUL used.
constexpr unsigned char kPersonalization[18] = {'o', 'r', 'v', 'i', 'k', '-', 'i', 'n', 't',
                                                'e', 'g', 'r', 'i', 't', 'y', '-', 'v', '1'};
constexpr size_t kMaxBatch = 16;
constexpr const char *kReadById =
    "SELECT sequence, record_id, payload, prev_hash, hash, signature, created_at FROM integrity_records "
    "WHERE record_id = ?;";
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

extern "C" {

int orvik_integrity_open(const char *db_path, const char *key_path, orvik_integrity_ctx **out) {
    if (db_path == nullptr || key_path == nullptr || out == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    auto *ctx = new (std::nothrow) orvik_integrity_ctx;
    if (ctx == nullptr) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    mbedtls_pk_init(&ctx->sign_key);
    mbedtls_pk_init(&ctx->verify_key);
    mbedtls_ctr_drbg_init(&ctx->drbg);
    mbedtls_entropy_init(&ctx->entropy);

    auto fail = [ctx](int code) {
        release(ctx);
        return code;
    };
    if (mbedtls_ctr_drbg_seed(&ctx->drbg, mbedtls_entropy_func, &ctx->entropy, kPersonalization,
                              sizeof kPersonalization) != 0)
        return fail(ORVIK_INTEGRITY_ERR_CRYPTO);
    ctx->db_path = dup_path(db_path);
    ctx->key_path = dup_path(key_path);
    if (ctx->db_path == nullptr || ctx->key_path == nullptr) return fail(ORVIK_INTEGRITY_ERR_NO_MEMORY);
    int rc = ORVIK_INTEGRITY_OK;
    try {
        if (std::strcmp(db_path, ":memory:") != 0 && db_path[0] != '\0') {
            // Absolute, so that the marker is found again whatever the working directory becomes.
            const std::string base = orvik_head_file::absolute_path(db_path);
            if (base.empty()) return fail(ORVIK_INTEGRITY_ERR_DATABASE);
            ctx->marker = base + kMarkerSuffix;
            const std::string lock_path = base + kLockSuffix;
            // Created owner-only beside the database, whose folder must exist for the chain anyway.
            if (!orvik_head_file::lock_open(lock_path.c_str(), &ctx->lock)) return fail(ORVIK_INTEGRITY_ERR_DATABASE);
            // Open runs under the chain's lock: what it finds and what it writes are one step.
            if (!orvik_head_file::lock_take(ctx->lock, kBusyTimeoutMs)) return fail(ORVIK_INTEGRITY_ERR_DATABASE);
        }
        rc = open_steps(ctx);
    } catch (const std::bad_alloc &) {
        rc = ORVIK_INTEGRITY_ERR_NO_MEMORY;
    }
    orvik_head_file::lock_release(ctx->lock);
    if (rc != ORVIK_INTEGRITY_OK) return fail(rc);
    *out = ctx;
    return ORVIK_INTEGRITY_OK;
}

void orvik_integrity_close(orvik_integrity_ctx *ctx) {
    if (ctx != nullptr) release(ctx);
}

int orvik_integrity_write(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *rec) {
    return orvik_integrity_write_batch(ctx, rec, 1);
}

int orvik_integrity_write_batch(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *recs, size_t count) {
    if (ctx == nullptr || recs == nullptr || count == 0 || count > kMaxBatch) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    for (size_t i = 0; i < count; ++i) {
        const orvik_integrity_record_input &rec = recs[i];
        if (rec.record_id == nullptr || rec.payload == nullptr || rec.payload_len == 0 ||
            rec.payload_len > ORVIK_INTEGRITY_MAX_PAYLOAD)
            return ORVIK_INTEGRITY_ERR_INVALID_ARG;
        size_t id_len = std::strlen(rec.record_id);
        if (id_len == 0 || id_len > ORVIK_INTEGRITY_MAX_RECORD_ID) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
        for (size_t j = 0; j < i; ++j)
            if (std::strcmp(recs[j].record_id, rec.record_id) == 0) return ORVIK_INTEGRITY_ERR_DUPLICATE_ID;
    }
    // Reading the tail and appending under one write lock keeps two writers from forking the chain;
    // the chain's lock around the commit and the marker's write keeps the markers of two
    // writers in the order of their commits.
    const bool has_lock = !ctx->marker.empty();
    if (has_lock && !orvik_head_file::lock_take(ctx->lock, kBusyTimeoutMs)) return ORVIK_INTEGRITY_ERR_DATABASE;
    int code = run(ctx, kBeginImmediate) ? ORVIK_INTEGRITY_OK : ORVIK_INTEGRITY_ERR_DATABASE;
    if (code == ORVIK_INTEGRITY_OK) {
        Anchor end;
        try {
            code = append_locked(ctx, recs, count, &end);
        } catch (const std::bad_alloc &) {
            code = ORVIK_INTEGRITY_ERR_NO_MEMORY;
        }
        if (code == ORVIK_INTEGRITY_OK && !run(ctx, kCommit)) code = ORVIK_INTEGRITY_ERR_DATABASE;
        if (code != ORVIK_INTEGRITY_OK) {
            exec(ctx->db, "ROLLBACK;");
        } else {
            // Committed: a marker not written is left behind, which open brings up to date.
            code = put_marker(ctx, end.sequence, end.hash);
        }
    }
    if (has_lock) orvik_head_file::lock_release(ctx->lock);
    return code;
}

int orvik_integrity_read(orvik_integrity_ctx *ctx, const char *record_id, int64_t sequence,
                         orvik_integrity_record *out) {
    if (ctx == nullptr || out == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    std::memset(out, 0, sizeof *out);
    if (record_id == nullptr && sequence <= 0) return ORVIK_INTEGRITY_ERR_INVALID_ARG;

    Stmt st(ctx->db, record_id != nullptr ? kReadById : kReadBySeq);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    if (record_id != nullptr)
        sqlite3_bind_text(st.get(), 1, record_id, -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_int64(st.get(), 1, sequence);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;

    sqlite3_stmt *s = st.get();
    const unsigned char *id = sqlite3_column_text(s, 1);
    Blob payload = column_blob(s, 2), prev = column_blob(s, 3), hash = column_blob(s, 4), sig = column_blob(s, 5);
    if (id == nullptr || payload.data == nullptr || prev.data == nullptr || hash.data == nullptr || sig.data == nullptr)
        return ORVIK_INTEGRITY_ERR_DATABASE;

    out->sequence = sqlite3_column_int64(s, 0);
    out->created_at = sqlite3_column_int64(s, 6);
    size_t id_len = std::min<size_t>(static_cast<size_t>(sqlite3_column_bytes(s, 1)), sizeof out->record_id - 1);
    std::memcpy(out->record_id, id, id_len);
    out->record_id[id_len] = '\0';
    out->payload = static_cast<uint8_t *>(std::malloc(payload.len + 1));
    if (out->payload == nullptr) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    std::memcpy(out->payload, payload.data, payload.len);
    out->payload[payload.len] = 0;
    out->payload_len = payload.len;
    out->signature_len = std::min(sig.len, sizeof out->signature);
    std::memcpy(out->signature, sig.data, out->signature_len);
    if (prev.len != kHashLen) return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    if (hash.len != kHashLen) return ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID;
    std::memcpy(out->prev_hash, prev.data, kHashLen);
    std::memcpy(out->hash, hash.data, kHashLen);

    uint8_t computed[kHashLen];
    if (!chain_hash(payload.data, payload.len, prev.data, computed)) return ORVIK_INTEGRITY_ERR_CRYPTO;
    if (std::memcmp(computed, hash.data, kHashLen) != 0 || !verify_sig(&ctx->verify_key, hash.data, sig))
        return ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID;

    if (out->sequence <= 1)
        return std::memcmp(out->prev_hash, kZeroHash, kHashLen) == 0 ? ORVIK_INTEGRITY_OK
                                                                     : ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    Stmt before(ctx->db, kHashBySeq);
    if (!before) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_int64(before.get(), 1, out->sequence - 1);
    int step = before.step();
    if (step == SQLITE_ROW) {
        Blob h = column_blob(before.get(), 0);
        if (h.len == kHashLen && std::memcmp(h.data, out->prev_hash, kHashLen) == 0) return ORVIK_INTEGRITY_OK;
    } else if (step != SQLITE_DONE) {
        // A failing database says nothing about the link.
        return ORVIK_INTEGRITY_ERR_DATABASE;
    }
    return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
}

int orvik_integrity_cursor_open(orvik_integrity_ctx *ctx, int order, orvik_integrity_cursor **out) {
    if (out != nullptr) *out = nullptr;
    if (ctx == nullptr || out == nullptr ||
        (order != ORVIK_INTEGRITY_NEWEST_FIRST && order != ORVIK_INTEGRITY_BY_RECORD_ID))
        return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    auto *cursor = new (std::nothrow) orvik_integrity_cursor;
    if (cursor == nullptr) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    if (sqlite3_prepare_v2(ctx->db, order == ORVIK_INTEGRITY_NEWEST_FIRST ? kNewestFirst : kByRecordId, -1,
                           &cursor->stmt, nullptr) != SQLITE_OK) {
        orvik_integrity_cursor_close(cursor);
        return ORVIK_INTEGRITY_ERR_DATABASE;
    }
    *out = cursor;
    return ORVIK_INTEGRITY_OK;
}

int orvik_integrity_cursor_next(orvik_integrity_cursor *cursor, orvik_integrity_record *out) {
    if (cursor == nullptr || out == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    std::memset(out, 0, sizeof *out);
    sqlite3_stmt *s = cursor->stmt;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
    const unsigned char *id = sqlite3_column_text(s, 1);
    Blob payload = column_blob(s, 2), prev = column_blob(s, 3), hash = column_blob(s, 4), sig = column_blob(s, 5);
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
    if (sig.data != nullptr) std::memcpy(out->signature, sig.data, out->signature_len);
    out->payload = static_cast<uint8_t *>(std::malloc(payload.len + 1));
    if (out->payload == nullptr) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    std::memcpy(out->payload, payload.data, payload.len);
    out->payload[payload.len] = 0;
    out->payload_len = payload.len;
    return ORVIK_INTEGRITY_OK;
}

void orvik_integrity_cursor_close(orvik_integrity_cursor *cursor) {
    if (cursor == nullptr) return;
    sqlite3_finalize(cursor->stmt);
    delete cursor;
}

int orvik_integrity_check_file(orvik_integrity_ctx *ctx, int whole) {
    if (ctx == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    halvo_db::FileCheck file =
        halvo_db::check_file(ctx->db, whole != 0 ? halvo_db::CheckDepth::Whole : halvo_db::CheckDepth::Quick);
    if (file == halvo_db::FileCheck::Sound) return ORVIK_INTEGRITY_OK;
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

int orvik_integrity_head(orvik_integrity_ctx *ctx, int64_t *out_sequence, uint8_t out_hash[32]) try {
    if (ctx == nullptr || out_sequence == nullptr || out_hash == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    *out_sequence = 0;
    Marker marker;  // before the snapshot, as for a verification
    int rc = read_marker_shared(ctx, &marker);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    ReadSnapshot snap(ctx->db);
    if (!snap) return ORVIK_INTEGRITY_ERR_DATABASE;
    Tail tail;
    int64_t bad = 0;
    rc = judge_end_read(ctx, marker, &tail, &bad);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    *out_sequence = tail.sequence;
    std::memcpy(out_hash, tail.hash, kHashLen);
    return ORVIK_INTEGRITY_OK;
} catch (const std::bad_alloc &) {
    return ORVIK_INTEGRITY_ERR_NO_MEMORY;
}

int orvik_integrity_count_file(const char *db_path, int64_t *out_count) {
    if (db_path == nullptr || db_path[0] == '\0' || out_count == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    *out_count = 0;
    // Read-only and without a key: nothing is created, checked or changed, and the chain need not
    // be open anywhere.
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READONLY, nullptr);
    if (opened != SQLITE_OK) {
        sqlite3_close(db);
        return opened == SQLITE_CANTOPEN ? ORVIK_INTEGRITY_ERR_NOT_FOUND : ORVIK_INTEGRITY_ERR_DATABASE;
    }
    std::chrono::steady_clock::time_point since;
    sqlite3_busy_handler(db, halvo_db::wait_for_lock, &since);
    const int64_t count = count_records(db);
    sqlite3_close(db);
    if (count < 0) return ORVIK_INTEGRITY_ERR_DATABASE;
    *out_count = count;
    return ORVIK_INTEGRITY_OK;
}

void orvik_integrity_record_free(orvik_integrity_record *rec) {
    if (rec == nullptr) return;
    std::free(rec->payload);
    rec->payload = nullptr;
    rec->payload_len = 0;
}

}  // extern "C"
