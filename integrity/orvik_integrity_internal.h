// orvik_integrity_internal — what the chain's modules share and keep from callers: the state of an
// open handle and of a cursor, the chain database's fixed sizes and shared statements, the guard of
// a statement and the reading of a blob column, and the link hash every module checks records with.
#ifndef ORVIK_INTEGRITY_INTERNAL_H
#define ORVIK_INTEGRITY_INTERNAL_H

#include "head_file.h"
#include "orvik_integrity.h"
#include "sqlite_busy.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvik_chain {

using halvo_db::kBusyTimeoutMs;

constexpr size_t kHashLen = 32;
constexpr size_t kSigBufLen = 100;
constexpr uint8_t kZeroHash[kHashLen] = {};

constexpr const char *kCount = "SELECT COUNT(*) FROM integrity_records;";
constexpr const char *kHashBySeq = "SELECT hash FROM integrity_records WHERE sequence = ?;";

// The statements of every write, prepared once per handle (kCachedSql in integrity_chain.cpp). A
// statement is found in the handle's cache by its address, so these have one definition for all
// modules.
extern const char *const kBeginImmediate;
extern const char *const kCommit;
extern const char *const kTail;
extern const char *const kReadHead;
extern const char *const kInsert;
extern const char *const kWriteHead;
constexpr size_t kCachedCount = 6;

}  // namespace orvik_chain

struct orvik_integrity_ctx {
    sqlite3 *db = nullptr;
    mbedtls_pk_context sign_key;
    mbedtls_pk_context verify_key;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_context entropy;
    char *db_path = nullptr;
    char *key_path = nullptr;
    std::chrono::steady_clock::time_point busy_since;      // start of the current wait for a lock
    uint8_t head_key[32] = {};                             // authenticates the head row and the marker
    std::string marker;                                    // "<db_path>-head"; empty for an in-memory chain
    orvik_head_file::Lock lock;                            // "<db_path>-head.lock", taken around each write
    sqlite3_stmt *cached[orvik_chain::kCachedCount] = {};  // kCachedSql, each prepared at its first use
};

// A statement kept open between calls: its read transaction is the snapshot.
struct orvik_integrity_cursor {
    sqlite3_stmt *stmt = nullptr;
};

namespace orvik_chain {

// The handle's slot for sql when it is one of kCachedSql, null otherwise.
sqlite3_stmt **cached_slot(orvik_integrity_ctx *ctx, const char *sql);

// Finalizes its statement on every path; one of the handle's prepared statements is reset instead.
class Stmt {
public:
    Stmt(sqlite3 *db, const char *sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    Stmt(orvik_integrity_ctx *ctx, const char *sql) : slot_(cached_slot(ctx, sql)) {
        sqlite3_stmt **target = slot_ != nullptr ? slot_ : &stmt_;
        if (*target == nullptr && sqlite3_prepare_v3(ctx->db, sql, -1, slot_ != nullptr ? SQLITE_PREPARE_PERSISTENT : 0,
                                                     target, nullptr) != SQLITE_OK) {
            sqlite3_finalize(*target);
            *target = nullptr;
        }
        if (slot_ != nullptr) stmt_ = *slot_;
    }
    ~Stmt() {
        if (slot_ == nullptr) {
            sqlite3_finalize(stmt_);
        } else if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt *get() const { return stmt_; }
    int step() { return sqlite3_step(stmt_); }

private:
    sqlite3_stmt **slot_ = nullptr;
    sqlite3_stmt *stmt_ = nullptr;
};

// A blob column as a view; null when SQL NULL or empty.
struct Blob {
    const uint8_t *data = nullptr;
    size_t len = 0;
};

// The blob in column col of the row under s.
Blob column_blob(sqlite3_stmt *s, int col);

// The link hash of a record: SHA-256 over its payload and the hash of the record before it.
bool chain_hash(const uint8_t *payload, size_t len, const uint8_t *prev, uint8_t out[kHashLen]);

bool exec(sqlite3 *db, const char *sql);

// Runs one statement of the handle's to its end.
bool run(orvik_integrity_ctx *ctx, const char *sql);

// Answers the record count, or -1 when it cannot be read.
int64_t count_records(sqlite3 *db);

// Runs statements of one read snapshot; commits on every path.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3 *db) : db_(db), begun_(exec(db, "BEGIN;")) {}
    ~ReadSnapshot() {
        if (begun_ && !exec(db_, "COMMIT;")) exec(db_, "ROLLBACK;");
    }
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;
    explicit operator bool() const { return begun_; }

private:
    sqlite3 *db_;
    bool begun_;
};

}  // namespace orvik_chain

#endif  // ORVIK_INTEGRITY_INTERNAL_H
