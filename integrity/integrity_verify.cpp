// integrity_verify — the verification of a whole chain: links and hashes checked in order, the
// signatures of each batch checked across threads, each thread with its own key object, and the
// end judged against the head row and the marker read before the snapshot. Writes nothing.
// Prints nothing; every failure is a result code.
#include "integrity_verify.h"

#include "integrity_chain.h"
#include "integrity_head.h"
#include "integrity_keys.h"
#include "orvik_integrity_internal.h"

#include <mbedtls/pk.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace orvik_chain {

namespace {

constexpr const char *kVerifyRow =
    "SELECT record_id, payload, prev_hash, hash, signature FROM integrity_records WHERE sequence = ?;";

// One record's signature check, queued for the verifying threads.
struct SigJob {
    int64_t sequence;
    uint8_t hash[kHashLen];
    uint8_t sig[kSigBufLen];
    size_t sig_len;
};

// Verifies the batch's signatures across threads, each with its own key object (the EC group caches
// tables inside the key and must not be shared); answers the index of the first failure or -1.
long first_bad_signature(const std::vector<SigJob> &jobs, const PubDer &pub_der) {
    if (jobs.empty()) return -1;
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    unsigned nthreads = static_cast<unsigned>(std::min<size_t>(hw, (jobs.size() + 31) / 32));
    nthreads = std::max(1u, nthreads);
    std::atomic<long> first_bad{LONG_MAX};
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        mbedtls_pk_context key;
        mbedtls_pk_init(&key);
        bool key_ok = mbedtls_pk_parse_public_key(&key, pub_der.data(), pub_der.size()) == 0;
        constexpr size_t kChunk = 16;
        for (;;) {
            size_t start = next.fetch_add(kChunk);
            if (start >= jobs.size() || static_cast<long>(start) > first_bad.load()) break;
            size_t end = std::min(jobs.size(), start + kChunk);
            for (size_t i = start; i < end; ++i) {
                const SigJob &j = jobs[i];
                bool ok = key_ok && mbedtls_pk_verify(&key, MBEDTLS_MD_SHA256, j.hash, kHashLen, j.sig, j.sig_len) == 0;
                if (!ok) {
                    long cur = first_bad.load();
                    while (static_cast<long>(i) < cur && !first_bad.compare_exchange_weak(cur, static_cast<long>(i))) {}
                    break;
                }
            }
        }
        mbedtls_pk_free(&key);
    };
    if (nthreads == 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        pool.reserve(nthreads - 1);
        for (unsigned t = 1; t < nthreads; ++t) {
            // Fewer threads when the system refuses one: the others share its work.
            try {
                pool.emplace_back(worker);
            } catch (const std::exception &) {
                break;
            }
        }
        worker();
        for (auto &th : pool) th.join();
    }
    long fb = first_bad.load();
    return fb == LONG_MAX ? -1 : fb;
}

}  // namespace

int verify_chain(orvik_integrity_ctx *ctx, orvik_integrity_progress_fn progress, void *user, int64_t *out_total,
                 int64_t *out_first_bad) {
    // A damaged file is neither intact nor tampered with: its rows cannot be taken on their word. The
    // whole check, indexes too: a lookup through a damaged index finds no record where one is.
    int checked = orvik_integrity_check_file(ctx, 1);
    if (checked != ORVIK_INTEGRITY_OK) return checked;
    // The marker is read before the snapshot: it is written only after its commit, so the snapshot
    // reaches its end or beyond. Records and head row are read in one snapshot: a write meanwhile
    // would move the head past them.
    Marker marker;
    int mrc = read_marker_shared(ctx, &marker);
    if (mrc != ORVIK_INTEGRITY_OK) return mrc;
    ReadSnapshot snap(ctx->db);
    if (!snap) return ORVIK_INTEGRITY_ERR_DATABASE;
    int64_t count = count_records(ctx->db);
    if (count < 0) return ORVIK_INTEGRITY_ERR_DATABASE;

    PubDer pub_der;
    if (write_pub_der(&ctx->sign_key, pub_der) == 0) return ORVIK_INTEGRITY_ERR_CRYPTO;

    // Links and hashes are checked in order; signatures of a batch are checked in parallel, and
    // the first bad record is the lowest sequence that fails any check.
    // Someone watching is told more often than the batch that serves speed best.
    const size_t kBatch = progress != nullptr ? 1024 : 4096;
    if (progress != nullptr) progress(user, 0, count);
    std::vector<SigJob> jobs;
    jobs.reserve(static_cast<size_t>(std::min<int64_t>(count, kBatch)));
    uint8_t expected_prev[kHashLen];
    std::memcpy(expected_prev, kZeroHash, kHashLen);

    for (int64_t i = 1; i <= count + 1; ++i) {
        // Failure at record i, if any. A database or hashing failure is not record i's fault, but
        // the signatures still queued belong to earlier records and are checked before it is answered.
        int code = ORVIK_INTEGRITY_OK;
        if (i <= count) {
            Stmt st(ctx->db, kVerifyRow);
            int rc = SQLITE_ERROR;
            if (st) {
                sqlite3_bind_int64(st.get(), 1, i);
                rc = st.step();
            }
            if (rc == SQLITE_DONE) {
                code = ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
            } else if (rc != SQLITE_ROW) {
                code = ORVIK_INTEGRITY_ERR_DATABASE;
            } else {
                Blob payload = column_blob(st.get(), 1), prev = column_blob(st.get(), 2);
                Blob hash = column_blob(st.get(), 3), sig = column_blob(st.get(), 4);
                uint8_t computed[kHashLen];
                if (prev.len != kHashLen || std::memcmp(prev.data, expected_prev, kHashLen) != 0) {
                    code = ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
                } else if (!chain_hash(payload.data != nullptr ? payload.data : kZeroHash, payload.len, prev.data,
                                       computed)) {
                    code = ORVIK_INTEGRITY_ERR_CRYPTO;
                } else if (hash.len != kHashLen || std::memcmp(hash.data, computed, kHashLen) != 0 ||
                           sig.data == nullptr || sig.len > kSigBufLen) {
                    code = ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID;
                } else {
                    SigJob job;
                    job.sequence = i;
                    std::memcpy(job.hash, hash.data, kHashLen);
                    std::memcpy(job.sig, sig.data, sig.len);
                    job.sig_len = sig.len;
                    jobs.push_back(job);
                    std::memcpy(expected_prev, hash.data, kHashLen);
                }
            }
        }
        bool end = i > count || code != ORVIK_INTEGRITY_OK;
        if (end || jobs.size() >= kBatch) {
            long bad = first_bad_signature(jobs, pub_der);
            if (bad >= 0) {
                if (out_first_bad != nullptr) *out_first_bad = jobs[static_cast<size_t>(bad)].sequence;
                return ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID;
            }
            if (progress != nullptr && !jobs.empty()) progress(user, jobs.back().sequence, count);
            jobs.clear();
        }
        if (code == ORVIK_INTEGRITY_ERR_CRYPTO || code == ORVIK_INTEGRITY_ERR_DATABASE) return code;
        if (code != ORVIK_INTEGRITY_OK) {
            if (out_first_bad != nullptr) *out_first_bad = i;
            return code;
        }
    }
    Tail tail;
    int64_t cut = 0;
    int rc = judge_end_read(ctx, marker, &tail, &cut);
    if (rc == ORVIK_INTEGRITY_ERR_CHAIN_BROKEN && out_first_bad != nullptr) *out_first_bad = cut;
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    if (out_total != nullptr) *out_total = count;
    return ORVIK_INTEGRITY_OK;
}

}  // namespace orvik_chain
