// integrity_chain — the chain database: its schema, the handle's connection with its busy handler
// and its prepared statements, the open that sets a chain up (key, GENESIS) and brings its end up
// to date, the writes that seal records after the newest one under the head they end in, and the
// count of a chain's records read without opening it. Prints nothing; every failure is a result
// code.
#include "integrity_chain.h"

#include "chain_file.h"
#include "head_file.h"
#include "integrity_head.h"
#include "integrity_keys.h"
#include "orvik_integrity_internal.h"
#include "owned_file.h"
#include "sqlite_busy.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace orvik_chain {

constexpr const char *kTail = "SELECT sequence, hash FROM integrity_records ORDER BY sequence DESC LIMIT 1;";
constexpr const char *kReadHead = "SELECT value FROM integrity_meta WHERE key = 'head';";
constexpr const char *kWriteHead = "INSERT OR REPLACE INTO integrity_meta (key, value) VALUES ('head', ?);";
constexpr const char *kInsert =
    "INSERT INTO integrity_records (record_id, payload, prev_hash, hash, signature, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?);";
constexpr const char *kBeginImmediate = "BEGIN IMMEDIATE;";
constexpr const char *kCommit = "COMMIT;";

namespace {

// Fixed CTR-DRBG personalization: 18 bytes, no terminating NUL used.
constexpr unsigned char kPersonalization[18] = {'o', 'r', 'v', 'i', 'k', '-', 'i', 'n', 't',
                                                'e', 'g', 'r', 'i', 't', 'y', '-', 'v', '1'};
constexpr char kGenesisId[] = "GENESIS";
constexpr char kGenesisPayload[] = "[GENESIS]";

constexpr const char *kCreateRecords =
    "CREATE TABLE IF NOT EXISTS integrity_records (  sequence     INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  record_id    TEXT    NOT NULL UNIQUE,  payload      BLOB    NOT NULL,  prev_hash    BLOB    NOT NULL,"
    "  hash         BLOB    NOT NULL,  signature    BLOB    NOT NULL,  created_at   INTEGER NOT NULL);";
constexpr const char *kCreateMeta =
    "CREATE TABLE IF NOT EXISTS integrity_meta (  key   TEXT PRIMARY KEY,  value TEXT NOT NULL);";

// The statements of every write, prepared once per handle.
constexpr const char *kCachedSql[] = {kBeginImmediate, kCommit, kTail, kReadHead, kInsert, kWriteHead};
static_assert(sizeof kCachedSql / sizeof kCachedSql[0] == kCachedCount, "one slot of the handle per statement");

// 1 when the database holds a record, 0 when it holds none or no table for them, -1 when it cannot
// be read.
int holds_records(sqlite3 *db) {
    Stmt t(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'integrity_records';");
    if (!t) return -1;
    int rc = t.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    int64_t n = count_records(db);
    return n < 0 ? -1 : n > 0 ? 1 : 0;
}

// Inserts one sealed row; answers 0, -33 on a constraint, -16 otherwise.
int insert_row(orvik_integrity_ctx *ctx, const char *record_id, const uint8_t *payload, size_t payload_len,
               const uint8_t *prev, const uint8_t *hash, const uint8_t *sig, size_t sig_len) {
    Stmt st(ctx, kInsert);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_text(st.get(), 1, record_id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob64(st.get(), 2, payload, payload_len, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.get(), 3, prev, kHashLen, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.get(), 4, hash, kHashLen, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.get(), 5, sig, static_cast<int>(sig_len), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.get(), 6, static_cast<sqlite3_int64>(std::time(nullptr)));
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_OK;
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return ORVIK_INTEGRITY_ERR_DUPLICATE_ID;
    return ORVIK_INTEGRITY_ERR_DATABASE;
}

// Appends the records in order after the newest one and stores the new head, inside the caller's
// write transaction and under the chain's lock; *end gets the new end for the marker, which the
// caller writes once the commit is done. A chain whose end is not anchored is not written to:
// sealing onto it would anchor the cut.
int append_locked(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *recs, size_t count, Anchor *end) {
    Marker m;
    int rc = read_marker(ctx, &m);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    Tail tail;
    bool has_tail = false;
    int64_t bad = 0;
    unsigned mend = 0;
    rc = judge_end(ctx, m, &tail, &has_tail, &bad, &mend);
    if (rc == ORVIK_INTEGRITY_ERR_NOT_FOUND) rc = has_tail ? ORVIK_INTEGRITY_ERR_CHAIN_BROKEN : ORVIK_INTEGRITY_OK;
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    uint8_t prev[kHashLen];
    std::memcpy(prev, has_tail ? tail.hash : kZeroHash, kHashLen);
    // The head row this commit writes must never stand beside the earlier version's marker (or
    // none): that pair is refused, so the marker names the present end first.
    if (has_tail && m.kind != MarkerKind::Current && (mend & kMendMarker) != 0) {
        rc = put_marker(ctx, tail.sequence, tail.hash);
        if (rc != ORVIK_INTEGRITY_OK) return rc;
    }
    for (size_t i = 0; i < count; ++i) {
        uint8_t hash[kHashLen];
        if (!chain_hash(recs[i].payload, recs[i].payload_len, prev, hash)) return ORVIK_INTEGRITY_ERR_CRYPTO;
        uint8_t sig[kSigBufLen];
        size_t sig_len = 0;
        if (sign_hash(ctx, hash, sig, &sig_len) != ORVIK_INTEGRITY_OK) return ORVIK_INTEGRITY_ERR_CRYPTO;
        rc = insert_row(ctx, recs[i].record_id, recs[i].payload, recs[i].payload_len, prev, hash, sig, sig_len);
        if (rc != ORVIK_INTEGRITY_OK) return rc;
        std::memcpy(prev, hash, kHashLen);
    }
    end->sequence = sqlite3_last_insert_rowid(ctx->db);
    std::memcpy(end->hash, prev, kHashLen);
    return store_head(ctx, end->sequence, prev);
}

int write_genesis(orvik_integrity_ctx *ctx) {
    orvik_integrity_record_input genesis{kGenesisId, reinterpret_cast<const uint8_t *>(kGenesisPayload),
                                         sizeof kGenesisPayload - 1};
    Anchor end;  // the marker follows once the commit is done, in check_end_at_open
    int rc = append_locked(ctx, &genesis, 1, &end);
    return rc == ORVIK_INTEGRITY_ERR_DUPLICATE_ID ? ORVIK_INTEGRITY_ERR_DATABASE : rc;
}

// Stores and commits the head row naming tail, signed as the earlier version did or as this one
// does, in a write transaction of its own.
int commit_head(orvik_integrity_ctx *ctx, const Tail &tail, bool signed_row) {
    if (!run(ctx, kBeginImmediate)) return ORVIK_INTEGRITY_ERR_DATABASE;
    Tail now;
    int rc = read_tail(ctx, &now);
    // Changed meanwhile by someone without the lock: not this library's end any more.
    if (rc == ORVIK_INTEGRITY_OK &&
        (now.sequence != tail.sequence || !now.hash_ok || std::memcmp(now.hash, tail.hash, kHashLen) != 0))
        rc = ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    if (rc == ORVIK_INTEGRITY_OK)
        rc = signed_row ? store_signed_head(ctx, tail.sequence, tail.hash) : store_head(ctx, tail.sequence, tail.hash);
    if (rc == ORVIK_INTEGRITY_OK && !run(ctx, kCommit)) rc = ORVIK_INTEGRITY_ERR_DATABASE;
    if (rc != ORVIK_INTEGRITY_OK) exec(ctx->db, "ROLLBACK;");
    return rc;
}

// The steps of open after the schema, key and GENESIS, under the chain's lock: the key must be the
// chain's and its end anchored. What the end still needs (the marker brought up to the end, the
// head row of this version, the anchor of a chain made before heads) is written, the marker first,
// so that a crash at any step leaves a state the next open accepts.
int check_end_at_open(orvik_integrity_ctx *ctx) {
    int rc = check_key(ctx);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    Marker m;
    rc = read_marker(ctx, &m);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    Tail tail;
    bool has_tail = false;
    int64_t bad = 0;
    unsigned mend = 0;
    {
        ReadSnapshot snap(ctx->db);
        if (!snap) return ORVIK_INTEGRITY_ERR_DATABASE;
        rc = judge_end(ctx, m, &tail, &has_tail, &bad, &mend);
    }
    if (rc == ORVIK_INTEGRITY_ERR_NOT_FOUND && !has_tail) return ORVIK_INTEGRITY_ERR_DATABASE;  // GENESIS is gone
    if (rc != ORVIK_INTEGRITY_OK && rc != ORVIK_INTEGRITY_ERR_NOT_FOUND) return rc;
    if (mend == kMendNone) return ORVIK_INTEGRITY_OK;
    if (!tail.hash_ok) return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    // The lock keeps every writer of this library out, so the end judged is the end anchored.
    // A chain of the version before heads is first anchored as the earlier version would have
    // (a signed head row: then upgraded like one of its chains), so that each step below leaves a
    // state that open accepts.
    if ((mend & kMendAnchor) != 0 && (rc = commit_head(ctx, tail, true)) != ORVIK_INTEGRITY_OK) return rc;
    if ((mend & kMendMarker) != 0 && (rc = put_marker(ctx, tail.sequence, tail.hash)) != ORVIK_INTEGRITY_OK) return rc;
    if ((mend & kMendHead) == 0) return ORVIK_INTEGRITY_OK;
    if ((rc = commit_head(ctx, tail, false)) != ORVIK_INTEGRITY_OK) return rc;
    // The earlier head rows would pass beside the earlier version's marker: the -wal file that may
    // still hold them is emptied when no reader holds it (best effort, without waiting).
    sqlite3_busy_handler(ctx->db, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(ctx->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_handler(ctx->db, halvo_db::wait_for_lock, &ctx->busy_since);
    return ORVIK_INTEGRITY_OK;
}

// The steps of open after the connection: schema, key, and the GENESIS record of an empty chain;
// for a chain without records, open runs them under the write lock.
int open_locked(orvik_integrity_ctx *ctx) {
    if (!exec(ctx->db, kCreateRecords) || !exec(ctx->db, kCreateMeta)) return ORVIK_INTEGRITY_ERR_DATABASE;
    int rc = key_load_or_generate(ctx);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    Stmt count(ctx->db, kCount);
    if (!count) return ORVIK_INTEGRITY_ERR_DATABASE;
    int step = count.step();
    if (step == SQLITE_ROW && sqlite3_column_int64(count.get(), 0) > 0) return ORVIK_INTEGRITY_OK;
    if (step != SQLITE_ROW && step != SQLITE_DONE) return ORVIK_INTEGRITY_ERR_DATABASE;
    return write_genesis(ctx);
}

// A heap copy of p, freed with std::free; null when it cannot be allocated.
char *dup_path(const char *p) {
    size_t n = std::strlen(p) + 1;
    char *c = static_cast<char *>(std::malloc(n));
    if (c != nullptr) std::memcpy(c, p, n);
    return c;
}

// Open after the handle is set up, under the chain's lock for a chain in a file.
int open_steps(orvik_integrity_ctx *ctx) {
    const char *db_path = ctx->db_path;
    // A chain whose marker stands is never made anew: its records were lost, not yet written.
    const bool marked = marker_stands(ctx);
    if (marked && !orvik_chain_file::exists(db_path)) return ORVIK_INTEGRITY_ERR_CHAIN_MISSING;
    // A new chain is its owner's alone, with its -wal and -shm files; a failure here is left to the
    // open below to report.
    halvo_file::create_private(db_path);
    if (sqlite3_open_v2(db_path, &ctx->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return ORVIK_INTEGRITY_ERR_DATABASE;
    // Another process writing the same chain holds its lock only for one record: wait for it.
    sqlite3_busy_handler(ctx->db, halvo_db::wait_for_lock, &ctx->busy_since);
    // Looked at before anything is written to the file, an emptied one included.
    if (marked && holds_records(ctx->db) == 0) return ORVIK_INTEGRITY_ERR_CHAIN_MISSING;
    // The journal mode cannot change inside the transaction below; neither result is looked at.
    exec(ctx->db, "PRAGMA journal_mode=WAL;");
    exec(ctx->db, "PRAGMA synchronous=FULL;");

    // A chain without records is set up under the write lock: two processes opening it at once
    // then make one key and one GENESIS record, the second one loading what the first made.
    bool locked = count_records(ctx->db) <= 0;
    if (locked && !exec(ctx->db, "BEGIN IMMEDIATE;")) return ORVIK_INTEGRITY_ERR_DATABASE;
    int rc = open_locked(ctx);
    if (rc == ORVIK_INTEGRITY_OK && locked && !exec(ctx->db, "COMMIT;")) rc = ORVIK_INTEGRITY_ERR_DATABASE;
    if (rc != ORVIK_INTEGRITY_OK) return rc;  // closing the connection rolls back
    return check_end_at_open(ctx);
}

}  // namespace

Blob column_blob(sqlite3_stmt *s, int col) {
    Blob b;
    if (sqlite3_column_type(s, col) == SQLITE_NULL) return b;
    const void *p = sqlite3_column_blob(s, col);
    int n = sqlite3_column_bytes(s, col);
    if (p != nullptr && n > 0) {
        b.data = static_cast<const uint8_t *>(p);
        b.len = static_cast<size_t>(n);
    }
    return b;
}

bool chain_hash(const uint8_t *payload, size_t len, const uint8_t *prev, uint8_t out[kHashLen]) {
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    bool ok = mbedtls_sha256_starts_ret(&sha, 0) == 0 && mbedtls_sha256_update_ret(&sha, payload, len) == 0 &&
              mbedtls_sha256_update_ret(&sha, prev, kHashLen) == 0 && mbedtls_sha256_finish_ret(&sha, out) == 0;
    mbedtls_sha256_free(&sha);
    return ok;
}

bool exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

int64_t count_records(sqlite3 *db) {
    Stmt st(db, kCount);
    if (!st) return -1;
    int rc = st.step();
    if (rc == SQLITE_ROW) return sqlite3_column_int64(st.get(), 0);
    return rc == SQLITE_DONE ? 0 : -1;
}

sqlite3_stmt **cached_slot(orvik_integrity_ctx *ctx, const char *sql) {
    for (size_t i = 0; i < kCachedCount; ++i)
        if (kCachedSql[i] == sql) return &ctx->cached[i];
    return nullptr;
}

bool run(orvik_integrity_ctx *ctx, const char *sql) {
    Stmt st(ctx, sql);
    return st && st.step() == SQLITE_DONE;
}

void release(orvik_integrity_ctx *ctx) {
    for (sqlite3_stmt *&st : ctx->cached) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    if (ctx->db != nullptr) sqlite3_close(ctx->db);
    orvik_head_file::lock_close(ctx->lock);
    secure_zero(ctx->head_key, sizeof ctx->head_key);
    mbedtls_pk_free(&ctx->sign_key);
    mbedtls_pk_free(&ctx->verify_key);
    mbedtls_ctr_drbg_free(&ctx->drbg);
    mbedtls_entropy_free(&ctx->entropy);
    std::free(ctx->db_path);
    std::free(ctx->key_path);
    delete ctx;
}

int open_chain(const char *db_path, const char *key_path, orvik_integrity_ctx **out) {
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

int write_records(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *recs, size_t count) {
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

int count_file(const char *db_path, int64_t *out_count) {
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

}  // namespace orvik_chain
