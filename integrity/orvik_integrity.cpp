// orvik_integrity — the signed hash chain. Owns the chain database, the key file, the marker and
// lock files beside the database and the handle; prints nothing and keeps no global state: every
// failure is a result code.
#include "orvik_integrity.h"

#include "bounded_file.h"
#include "head_file.h"
#include "owned_file.h"
#include "sqlite_check.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace {

constexpr size_t kHashLen = 32;
constexpr size_t kSigBufLen = 100;
constexpr size_t kKeyPemBufLen = 1024;
constexpr size_t kPubDerBufLen = 256;
constexpr long kMaxKeyFileLen = 1023;
// No key file is opened for reading when larger than this, whatever its format allows.
constexpr uint64_t kKeyFileReadCap = 16 * 1024;
// Long enough for another connection's longest write on a slow, busy machine.
constexpr int kBusyTimeoutMs = 30000;
// Fixed CTR-DRBG personalization: 18 bytes, no terminating NUL used.
constexpr unsigned char kPersonalization[18] = {'o', 'r', 'v', 'i', 'k', '-', 'i', 'n', 't',
                                                'e', 'g', 'r', 'i', 't', 'y', '-', 'v', '1'};
constexpr uint8_t kZeroHash[kHashLen] = {};
constexpr char kGenesisId[] = "GENESIS";
constexpr char kGenesisPayload[] = "[GENESIS]";

constexpr const char *kCreateRecords =
    "CREATE TABLE IF NOT EXISTS integrity_records (  sequence     INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  record_id    TEXT    NOT NULL UNIQUE,  payload      BLOB    NOT NULL,  prev_hash    BLOB    NOT NULL,"
    "  hash         BLOB    NOT NULL,  signature    BLOB    NOT NULL,  created_at   INTEGER NOT NULL);";
constexpr const char *kCreateMeta =
    "CREATE TABLE IF NOT EXISTS integrity_meta (  key   TEXT PRIMARY KEY,  value TEXT NOT NULL);";
constexpr const char *kCount = "SELECT COUNT(*) FROM integrity_records;";
constexpr const char *kInsert =
    "INSERT INTO integrity_records (record_id, payload, prev_hash, hash, signature, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?);";
constexpr const char *kTail = "SELECT sequence, hash FROM integrity_records ORDER BY sequence DESC LIMIT 1;";
constexpr const char *kOldest =
    "SELECT payload, prev_hash, hash, signature FROM integrity_records ORDER BY sequence ASC LIMIT 1;";
constexpr const char *kReadHead = "SELECT value FROM integrity_meta WHERE key = 'head';";
constexpr const char *kWriteHead = "INSERT OR REPLACE INTO integrity_meta (key, value) VALUES ('head', ?);";
// The head's format (orvik_integrity.h): the row and the marker are authenticated under one key in
// two domains, so that neither stands in for the other, and no record's signature for either.
constexpr char kHeadKeyLabel[] = "orvik-integrity-head-key-v2";
constexpr char kHeadDomain[] = "orvik-integrity-head-v2";
constexpr char kMarkerDomain[] = "orvik-integrity-marker-v2";
constexpr char kHeadTag[] = "h2";
constexpr char kMarkerTag[] = "orvik-integrity-marker-v2";
constexpr char kMarkerSuffix[] = "-head";
constexpr char kLockSuffix[] = "-head.lock";
constexpr size_t kMarkerCap = 256;
// The earlier version signed the head row over this text, the sequence and the hash, and wrote a
// marker of fixed text; such a chain is read, and upgraded at its first open.
constexpr char kSignedHeadDomain[] = "orvik-integrity-head-v1";
constexpr char kLegacyMarkerText[] =
    "This chain keeps a signed head in its database; without it the chain's end is cut.\n";
constexpr size_t kMaxBatch = 16;
constexpr const char *kHashBySeq = "SELECT hash FROM integrity_records WHERE sequence = ?;";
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
constexpr const char *kVerifyRow =
    "SELECT record_id, payload, prev_hash, hash, signature FROM integrity_records WHERE sequence = ?;";
constexpr const char *kExportRow =
    "SELECT record_id, payload, prev_hash, hash, signature, created_at FROM integrity_records "
    "WHERE sequence = ?;";

constexpr const char *kBeginImmediate = "BEGIN IMMEDIATE;";
constexpr const char *kCommit = "COMMIT;";
// The statements of every write, prepared once per handle.
constexpr const char *kCachedSql[] = {kBeginImmediate, kCommit, kTail, kReadHead, kInsert, kWriteHead};
constexpr size_t kCachedCount = sizeof kCachedSql / sizeof kCachedSql[0];

}  // namespace

struct orvik_integrity_ctx;

namespace {

sqlite3 *db_of(orvik_integrity_ctx *ctx);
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
        if (*target == nullptr &&
            sqlite3_prepare_v3(db_of(ctx), sql, -1, slot_ != nullptr ? SQLITE_PREPARE_PERSISTENT : 0, target,
                               nullptr) != SQLITE_OK) {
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

bool verify_sig(mbedtls_pk_context *key, const uint8_t *hash, const Blob &sig) {
    if (sig.data == nullptr) return false;
    return mbedtls_pk_verify(key, MBEDTLS_MD_SHA256, hash, kHashLen, sig.data, sig.len) == 0;
}

bool exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Answers the record count, or -1 when it cannot be read.
int64_t count_records(sqlite3 *db) {
    Stmt st(db, kCount);
    if (!st) return -1;
    int rc = st.step();
    if (rc == SQLITE_ROW) return sqlite3_column_int64(st.get(), 0);
    return rc == SQLITE_DONE ? 0 : -1;
}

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

bool file_exists(const char *path) {
#ifdef _WIN32
    struct _stat st;
    return _stat(path, &st) == 0;
#else
    struct stat st;
    return ::stat(path, &st) == 0;
#endif
}

// A DER SubjectPublicKeyInfo in fixed storage, so that no export has to allocate for it.
struct PubDer {
    unsigned char buf[kPubDerBufLen];
    size_t len = 0;
    // The writer fills the buffer from its end.
    const unsigned char *data() const { return buf + sizeof buf - len; }
    size_t size() const { return len; }
};

// Writes the public half of key as DER into out; answers its length or 0 on failure.
size_t write_pub_der(mbedtls_pk_context *key, PubDer &out) {
    int n = mbedtls_pk_write_pubkey_der(key, out.buf, sizeof out.buf);
    out.len = n > 0 ? static_cast<size_t>(n) : 0;
    return out.len;
}

bool is_p256_key(mbedtls_pk_context *key) {
    if (!mbedtls_pk_can_do(key, MBEDTLS_PK_ECDSA)) return false;
    const mbedtls_ecp_keypair *ec = mbedtls_pk_ec(*key);
    return ec != nullptr && ec->grp.id == MBEDTLS_ECP_DP_SECP256R1;
}

void secure_zero(void *p, size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--) *v++ = 0;
}

}  // namespace

struct orvik_integrity_ctx {
    sqlite3 *db = nullptr;
    mbedtls_pk_context sign_key;
    mbedtls_pk_context verify_key;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_context entropy;
    char *db_path = nullptr;
    char *key_path = nullptr;
    std::chrono::steady_clock::time_point busy_since;  // start of the current wait for a lock
    uint8_t head_key[32] = {};                         // authenticates the head row and the marker
    std::string marker;                                // "<db_path>-head"; empty for an in-memory chain
    orvik_head_file::Lock lock;                        // "<db_path>-head.lock", taken around each write
    sqlite3_stmt *cached[kCachedCount] = {};           // kCachedSql, each prepared at its first use
};

// A statement kept open between calls: its read transaction is the snapshot.
struct orvik_integrity_cursor {
    sqlite3_stmt *stmt = nullptr;
};

namespace {

// Waits for another connection's lock in steps of 1 ms, up to kBusyTimeoutMs in all. SQLite's own
// timeout sleeps ever longer between tries (up to 100 ms), so a writer that appends again at once
// would keep the lock from a waiting one until it stopped writing altogether.
int wait_for_lock(void *arg, int tries) {
    auto *since = static_cast<std::chrono::steady_clock::time_point *>(arg);
    auto now = std::chrono::steady_clock::now();
    if (tries == 0) *since = now;
    if (now - *since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    sqlite3_sleep(1);
    return 1;
}

sqlite3 *db_of(orvik_integrity_ctx *ctx) { return ctx->db; }

sqlite3_stmt **cached_slot(orvik_integrity_ctx *ctx, const char *sql) {
    for (size_t i = 0; i < kCachedCount; ++i)
        if (kCachedSql[i] == sql) return &ctx->cached[i];
    return nullptr;
}

// Runs one statement of the handle's to its end.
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

int sign_hash(orvik_integrity_ctx *ctx, const uint8_t *hash, uint8_t *sig, size_t *sig_len) {
    return mbedtls_pk_sign(&ctx->sign_key, MBEDTLS_MD_SHA256, hash, kHashLen, sig, sig_len, mbedtls_ctr_drbg_random,
                           &ctx->drbg) == 0
               ? ORVIK_INTEGRITY_OK
               : ORVIK_INTEGRITY_ERR_CRYPTO;
}

// Reads the key file whole; a FIFO, device or directory, or a file too large for the key format,
// is refused at once without being read.
int load_key_file(orvik_integrity_ctx *ctx, int fd, uint64_t size) {
    if (size < 1 || size > static_cast<uint64_t>(kMaxKeyFileLen)) {
        halvo_file::close_fd(fd);
        return ORVIK_INTEGRITY_ERR_KEY_FILE;
    }
    size_t len = static_cast<size_t>(size);
    unsigned char buf[kMaxKeyFileLen + 1];
    halvo_file::Status got = halvo_file::read_exact(fd, buf, len);
    halvo_file::close_fd(fd);
    if (got != halvo_file::kOk) {
        secure_zero(buf, sizeof buf);
        return ORVIK_INTEGRITY_ERR_KEY_FILE;
    }
    buf[len] = '\0';
    // PEM text is handed to the parser with its terminating NUL.
    int rc = mbedtls_pk_parse_key(&ctx->sign_key, buf, len + 1, nullptr, 0);
    secure_zero(buf, sizeof buf);
    // Only P-256 keys: any other key would not fit the chain's signature format.
    if (rc != 0 || !is_p256_key(&ctx->sign_key)) return ORVIK_INTEGRITY_ERR_KEY_FILE;
    // The file carries the public point beside the private scalar and the parser takes both as
    // written: a point that does not belong to the scalar would sign records no one can verify.
    const mbedtls_ecp_keypair *ec = mbedtls_pk_ec(ctx->sign_key);
    if (mbedtls_ecp_check_pub_priv(ec, ec) != 0) return ORVIK_INTEGRITY_ERR_KEY_FILE;
    return ORVIK_INTEGRITY_OK;
}

#ifndef _WIN32
// Flushes the directory entry of a file just created, so that the file's name survives a power
// loss as its content does. Best effort: a directory we may not open or a file system that cannot
// sync one keeps the file's own flush.
void sync_parent_directory(const char *path) {
    const char *slash = std::strrchr(path, '/');
    size_t n = slash == nullptr ? 0 : slash == path ? 1 : static_cast<size_t>(slash - path);
    char *dir = static_cast<char *>(std::malloc(n + 2));
    if (dir == nullptr) return;
    if (n == 0) {
        std::strcpy(dir, ".");
    } else {
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::free(dir);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}
#endif

int generate_key_file(orvik_integrity_ctx *ctx) {
    if (mbedtls_pk_setup(&ctx->sign_key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0 ||
        mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(ctx->sign_key), mbedtls_ctr_drbg_random,
                            &ctx->drbg) != 0)
        return ORVIK_INTEGRITY_ERR_CRYPTO;
    unsigned char pem[kKeyPemBufLen];
    if (mbedtls_pk_write_key_pem(&ctx->sign_key, pem, sizeof pem) != 0) {
        secure_zero(pem, sizeof pem);
        return ORVIK_INTEGRITY_ERR_CRYPTO;
    }
    size_t len = std::strlen(reinterpret_cast<char *>(pem));
#ifdef _WIN32
    int fd = _open(ctx->key_path, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(ctx->key_path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        secure_zero(pem, sizeof pem);
        return ORVIK_INTEGRITY_ERR_KEY_FILE;
    }
    size_t put = 0;
    while (put < len) {
        auto n = write(fd, pem + put, static_cast<unsigned>(len - put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    secure_zero(pem, sizeof pem);
    // The key must be on disk before any record signed with it is.
#ifdef _WIN32
    bool synced = _commit(fd) == 0;
#else
    bool synced = fsync(fd) == 0;
#endif
    bool closed = close(fd) == 0;
    if (put != len || !synced || !closed) {
        // This call created the file: a partial key must not be mistaken for a real one later.
        std::remove(ctx->key_path);
        return ORVIK_INTEGRITY_ERR_KEY_FILE;
    }
#ifndef _WIN32
    sync_parent_directory(ctx->key_path);
#endif
    return ORVIK_INTEGRITY_OK;
}

int derive_head_key(orvik_integrity_ctx *ctx);

int key_load_or_generate(orvik_integrity_ctx *ctx) {
    int fd = -1;
    uint64_t size = 0;
    halvo_file::Status opened = halvo_file::open_regular(ctx->key_path, kKeyFileReadCap, &fd, &size);
    int rc;
    if (opened == halvo_file::kOk) {
        rc = load_key_file(ctx, fd, size);
    } else if (opened != halvo_file::kMissing) {
        return ORVIK_INTEGRITY_ERR_KEY_FILE;
    } else {
        // A chain that already holds records was signed with a key we cannot read now; a new key
        // would make every existing record look forged.
        int64_t n = count_records(ctx->db);
        if (n != 0) return n < 0 ? ORVIK_INTEGRITY_ERR_DATABASE : ORVIK_INTEGRITY_ERR_KEY_FILE;
        rc = generate_key_file(ctx);
    }
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    PubDer der;
    if (write_pub_der(&ctx->sign_key, der) == 0 ||
        mbedtls_pk_parse_public_key(&ctx->verify_key, der.data(), der.size()) != 0)
        return ORVIK_INTEGRITY_ERR_CRYPTO;
    return derive_head_key(ctx);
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

std::string to_hex(const uint8_t *data, size_t len) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 15]);
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads exactly len bytes written by to_hex from the front of text.
bool from_hex(const char *text, size_t text_len, uint8_t *out, size_t len) {
    if (text_len != len * 2) return false;
    for (size_t i = 0; i < len; ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

void put_be64(int64_t v, uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (56 - 8 * i));
}

// The digest the earlier version's head signature was made over.
bool signed_head_digest(int64_t sequence, const uint8_t *hash, uint8_t out[kHashLen]) {
    uint8_t be[8];
    put_be64(sequence, be);
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    bool ok = mbedtls_sha256_starts_ret(&sha, 0) == 0 &&
              mbedtls_sha256_update_ret(&sha, reinterpret_cast<const unsigned char *>(kSignedHeadDomain),
                                        sizeof kSignedHeadDomain - 1) == 0 &&
              mbedtls_sha256_update_ret(&sha, be, sizeof be) == 0 &&
              mbedtls_sha256_update_ret(&sha, hash, kHashLen) == 0 && mbedtls_sha256_finish_ret(&sha, out) == 0;
    mbedtls_sha256_free(&sha);
    return ok;
}

// HMAC-SHA256 under key (32 bytes) over the parts in order.
bool hmac(const uint8_t *key, std::initializer_list<std::pair<const void *, size_t>> parts, uint8_t out[kHashLen]) {
    const mbedtls_md_info_t *md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    mbedtls_md_context_t c;
    mbedtls_md_init(&c);
    bool ok = md != nullptr && mbedtls_md_setup(&c, md, 1) == 0 && mbedtls_md_hmac_starts(&c, key, kHashLen) == 0;
    for (const auto &part : parts)
        ok = ok && mbedtls_md_hmac_update(&c, static_cast<const unsigned char *>(part.first), part.second) == 0;
    ok = ok && mbedtls_md_hmac_finish(&c, out) == 0;
    mbedtls_md_free(&c);
    return ok;
}

// The head's authenticator in the given domain (the database row's or the marker's).
bool head_mac(const orvik_integrity_ctx *ctx, const char *domain, int64_t sequence, const uint8_t *hash,
              uint8_t out[kHashLen]) {
    uint8_t be[8];
    put_be64(sequence, be);
    return hmac(ctx->head_key, {{domain, std::strlen(domain)}, {be, sizeof be}, {hash, kHashLen}}, out);
}

// The head key: HMAC-SHA256 keyed with the private scalar (32 bytes, big-endian) over a fixed label.
int derive_head_key(orvik_integrity_ctx *ctx) {
    uint8_t d[32];
    const mbedtls_ecp_keypair *ec = mbedtls_pk_ec(ctx->sign_key);
    bool ok = ec != nullptr && mbedtls_mpi_write_binary(&ec->d, d, sizeof d) == 0 &&
              hmac(d, {{kHeadKeyLabel, sizeof kHeadKeyLabel - 1}}, ctx->head_key);
    secure_zero(d, sizeof d);
    return ok ? ORVIK_INTEGRITY_OK : ORVIK_INTEGRITY_ERR_CRYPTO;
}

// Equal in time independent of where two authenticators differ.
bool same_mac(const uint8_t *a, const uint8_t *b) {
    uint8_t diff = 0;
    for (size_t i = 0; i < kHashLen; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

// The newest record; hash_ok is false when its hash is not 32 bytes.
struct Tail {
    int64_t sequence = 0;
    uint8_t hash[kHashLen] = {};
    bool hash_ok = false;
};

// 0 with the newest record, -31 for a chain without records, -16 when it cannot be read.
int read_tail(orvik_integrity_ctx *ctx, Tail *out) {
    Stmt st(ctx, kTail);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
    out->sequence = sqlite3_column_int64(st.get(), 0);
    Blob h = column_blob(st.get(), 1);
    out->hash_ok = h.len == kHashLen;
    if (out->hash_ok) std::memcpy(out->hash, h.data, kHashLen);
    return ORVIK_INTEGRITY_OK;
}

// 0 when the record at sequence has hash, -30 when it is missing or has another, -16.
int check_hash_at(sqlite3 *db, int64_t sequence, const uint8_t *hash) {
    Stmt st(db, kHashBySeq);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_int64(st.get(), 1, sequence);
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
    Blob h = column_blob(st.get(), 0);
    return h.len == kHashLen && std::memcmp(h.data, hash, kHashLen) == 0 ? ORVIK_INTEGRITY_OK
                                                                         : ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
}

// A named end of the chain: a sequence and its record's hash.
struct Anchor {
    int64_t sequence = 0;
    uint8_t hash[kHashLen] = {};
};

// Reads "<sequence> <hash in hex> <authenticator in hex>" (exactly that, nothing around it).
bool parse_anchor(const char *text, size_t len, Anchor *out, uint8_t *auth, size_t *auth_len, size_t auth_cap) {
    const char *end = text + len;
    const char *sp1 = static_cast<const char *>(std::memchr(text, ' ', len));
    if (sp1 == nullptr || sp1 == text || sp1 - text > 18 || text[0] == '0') return false;
    int64_t seq = 0;
    for (const char *p = text; p < sp1; ++p) {
        if (*p < '0' || *p > '9') return false;
        seq = seq * 10 + (*p - '0');
    }
    const char *hash = sp1 + 1;
    if (end - hash < static_cast<ptrdiff_t>(2 * kHashLen + 2) || hash[2 * kHashLen] != ' ') return false;
    const char *mac = hash + 2 * kHashLen + 1;
    size_t mac_hex = static_cast<size_t>(end - mac);
    if (mac_hex == 0 || mac_hex % 2 != 0 || mac_hex / 2 > auth_cap) return false;
    out->sequence = seq;
    *auth_len = mac_hex / 2;
    return from_hex(hash, 2 * kHashLen, out->hash, kHashLen) && from_hex(mac, mac_hex, auth, *auth_len);
}

// "<tag> <sequence> <hash> <authenticator>" as the database's head row or the marker holds it.
std::string anchor_text(const orvik_integrity_ctx *ctx, const char *tag, const char *domain, int64_t sequence,
                        const uint8_t *hash) {
    uint8_t mac[kHashLen];
    if (!head_mac(ctx, domain, sequence, hash, mac)) return std::string();
    // snprintf, because the standard library's integer-to-text digit table would otherwise become a
    // symbol of the library.
    char seq_text[24];
    std::snprintf(seq_text, sizeof seq_text, "%lld", static_cast<long long>(sequence));
    return std::string(tag) + ' ' + seq_text + ' ' + to_hex(hash, kHashLen) + ' ' + to_hex(mac, kHashLen);
}

// The head row of the database, as found.
enum class RowKind {
    Missing,  // no row
    Bad,      // unreadable, or its authenticator does not verify
    Signed,   // the earlier version's: signed with the chain's key
    Current,  // authenticated under the head key
};

struct HeadRow {
    RowKind kind = RowKind::Missing;
    Anchor at;
};

// 0 with the head row judged, -16 when it cannot be read.
int read_head_row(orvik_integrity_ctx *ctx, HeadRow *out) {
    std::string text;
    {
        Stmt st(ctx, kReadHead);
        if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
        int rc = st.step();
        if (rc == SQLITE_DONE) {
            out->kind = RowKind::Missing;
            return ORVIK_INTEGRITY_OK;
        }
        if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
        const unsigned char *v = sqlite3_column_text(st.get(), 0);
        if (v != nullptr)
            text.assign(reinterpret_cast<const char *>(v), static_cast<size_t>(sqlite3_column_bytes(st.get(), 0)));
    }
    out->kind = RowKind::Bad;
    uint8_t auth[kSigBufLen];
    size_t auth_len = 0;
    const size_t tag_len = sizeof kHeadTag - 1;
    if (text.compare(0, tag_len + 1, std::string(kHeadTag) + ' ') == 0) {
        uint8_t mac[kHashLen];
        if (parse_anchor(text.data() + tag_len + 1, text.size() - tag_len - 1, &out->at, auth, &auth_len, kHashLen) &&
            auth_len == kHashLen && head_mac(ctx, kHeadDomain, out->at.sequence, out->at.hash, mac) &&
            same_mac(mac, auth))
            out->kind = RowKind::Current;
        return ORVIK_INTEGRITY_OK;
    }
    uint8_t digest[kHashLen];
    if (parse_anchor(text.data(), text.size(), &out->at, auth, &auth_len, kSigBufLen) &&
        signed_head_digest(out->at.sequence, out->at.hash, digest) &&
        verify_sig(&ctx->verify_key, digest, Blob{auth, auth_len}))
        out->kind = RowKind::Signed;
    return ORVIK_INTEGRITY_OK;
}

// Stores the head row naming record sequence with hash, inside the caller's write transaction.
int store_head(orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash) {
    const std::string text = anchor_text(ctx, kHeadTag, kHeadDomain, sequence, hash);
    if (text.empty()) return ORVIK_INTEGRITY_ERR_CRYPTO;
    Stmt st(ctx, kWriteHead);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_text(st.get(), 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return st.step() == SQLITE_DONE ? ORVIK_INTEGRITY_OK : ORVIK_INTEGRITY_ERR_DATABASE;
}

// Stores the head row as the earlier version signed it, inside the caller's write transaction.
int store_signed_head(orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash) {
    uint8_t digest[kHashLen], sig[kSigBufLen];
    size_t sig_len = 0;
    if (!signed_head_digest(sequence, hash, digest) || sign_hash(ctx, digest, sig, &sig_len) != ORVIK_INTEGRITY_OK)
        return ORVIK_INTEGRITY_ERR_CRYPTO;
    char seq_text[24];
    std::snprintf(seq_text, sizeof seq_text, "%lld", static_cast<long long>(sequence));
    const std::string text = std::string(seq_text) + ' ' + to_hex(hash, kHashLen) + ' ' + to_hex(sig, sig_len);
    Stmt st(ctx, kWriteHead);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_text(st.get(), 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return st.step() == SQLITE_DONE ? ORVIK_INTEGRITY_OK : ORVIK_INTEGRITY_ERR_DATABASE;
}

// The marker file, as found.
enum class MarkerKind {
    None,     // no file (or an in-memory chain, which has no place for one)
    Bad,      // not a marker of this chain: unreadable, garbled, or under another key
    Legacy,   // the earlier version's fixed text
    Current,  // authenticated under the head key
};

struct Marker {
    MarkerKind kind = MarkerKind::None;
    Anchor at;
};

bool marker_stands(const orvik_integrity_ctx *ctx) { return !ctx->marker.empty() && file_exists(ctx->marker.c_str()); }

// 0 with the marker judged, -16 when it cannot be read.
int read_marker(const orvik_integrity_ctx *ctx, Marker *out) {
    out->kind = MarkerKind::None;
    if (ctx->marker.empty()) return ORVIK_INTEGRITY_OK;
    char buf[kMarkerCap + 1];
    size_t len = 0;
    halvo_file::Status st = halvo_file::read_into(ctx->marker.c_str(), buf, kMarkerCap, &len);
    if (st == halvo_file::kMissing) return ORVIK_INTEGRITY_OK;
    if (st == halvo_file::kReadFailed || st == halvo_file::kNoMemory) return ORVIK_INTEGRITY_ERR_DATABASE;
    out->kind = MarkerKind::Bad;
    if (st != halvo_file::kOk) return ORVIK_INTEGRITY_OK;  // too large, or no regular file: no marker of ours
    if (len == sizeof kLegacyMarkerText - 1 && std::memcmp(buf, kLegacyMarkerText, len) == 0) {
        out->kind = MarkerKind::Legacy;
        return ORVIK_INTEGRITY_OK;
    }
    const size_t tag_len = sizeof kMarkerTag - 1;
    if (len < tag_len + 2 || std::memcmp(buf, kMarkerTag, tag_len) != 0 || buf[tag_len] != ' ' || buf[len - 1] != '\n')
        return ORVIK_INTEGRITY_OK;
    uint8_t auth[kHashLen], mac[kHashLen];
    size_t auth_len = 0;
    if (parse_anchor(buf + tag_len + 1, len - tag_len - 2, &out->at, auth, &auth_len, kHashLen) &&
        auth_len == kHashLen && head_mac(ctx, kMarkerDomain, out->at.sequence, out->at.hash, mac) &&
        same_mac(mac, auth))
        out->kind = MarkerKind::Current;
    return ORVIK_INTEGRITY_OK;
}

// read_marker for a call that holds no lock: it takes it shared, so that no write is read half done.
int read_marker_shared(orvik_integrity_ctx *ctx, Marker *out) {
    if (ctx->marker.empty()) return read_marker(ctx, out);
    if (!orvik_head_file::lock_take(ctx->lock, kBusyTimeoutMs, true)) return ORVIK_INTEGRITY_ERR_DATABASE;
    int rc = read_marker(ctx, out);
    orvik_head_file::lock_release(ctx->lock);
    return rc;
}

// Writes the marker naming sequence with hash, under the lock; nothing for an in-memory chain.
int put_marker(const orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash) {
    if (ctx->marker.empty()) return ORVIK_INTEGRITY_OK;
    const std::string text = anchor_text(ctx, kMarkerTag, kMarkerDomain, sequence, hash) + '\n';
    if (text.size() == 1) return ORVIK_INTEGRITY_ERR_CRYPTO;
    return orvik_head_file::overwrite(ctx->marker.c_str(), text.data(), text.size()) ? ORVIK_INTEGRITY_OK
                                                                                     : ORVIK_INTEGRITY_ERR_DATABASE;
}

// What a sound end still needs written before it is as this version leaves it.
enum Mend : unsigned {
    kMendNone = 0,
    kMendMarker = 1,  // the marker names an earlier end, or is the earlier version's, or is missing
    kMendHead = 2,    // the head row is the earlier version's
    kMendAnchor = 4,  // no head row and no marker: a chain of the version before heads
};

// The chain's end judged from the marker (read before the records, see orvik_integrity_h) and the
// head row against the newest record:
//   0            the end is anchored; *mend says what is still to be brought up to date;
//   -31          no records (a new chain) and no marker, or records without head row and marker
//                (a chain of the version before heads: *has_tail tells them apart);
//   -36          no records beside a marker;
//   -30          anything else, *first_bad the first record cut off, or the newest one;
//   -16          the database cannot be read.
int judge_end(orvik_integrity_ctx *ctx, const Marker &m, Tail *tail, bool *has_tail, int64_t *first_bad,
              unsigned *mend) {
    *first_bad = 0;
    *mend = kMendNone;
    *has_tail = false;
    int rc = read_tail(ctx, tail);
    if (rc == ORVIK_INTEGRITY_ERR_NOT_FOUND)
        return m.kind == MarkerKind::None ? ORVIK_INTEGRITY_ERR_NOT_FOUND : ORVIK_INTEGRITY_ERR_CHAIN_MISSING;
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    *has_tail = true;
    HeadRow h;
    rc = read_head_row(ctx, &h);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    const bool sound_row = h.kind == RowKind::Signed || h.kind == RowKind::Current;
    const bool names_tail = sound_row && tail->hash_ok && h.at.sequence == tail->sequence &&
                            std::memcmp(h.at.hash, tail->hash, kHashLen) == 0;
    auto broken = [first_bad](int64_t at) {
        *first_bad = at;
        return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    };
    // A head row that does not name the newest record: the first record it leaves out, or the newest;
    // one that is gone leaves out what came after the newest.
    auto row_fault = [&]() {
        if (h.kind == RowKind::Missing) return broken(tail->sequence + 1);
        if (sound_row && h.at.sequence > tail->sequence) return broken(tail->sequence + 1);
        if (sound_row && h.at.sequence < tail->sequence) return broken(h.at.sequence + 1);
        return broken(tail->sequence);
    };
    switch (m.kind) {
    case MarkerKind::Current:
        // Never an end older than the marker's, and the record it names must be there as it names it.
        if (tail->sequence < m.at.sequence) return broken(tail->sequence + 1);
        if (tail->sequence == m.at.sequence)
            rc = tail->hash_ok && std::memcmp(tail->hash, m.at.hash, kHashLen) == 0 ? ORVIK_INTEGRITY_OK
                                                                                    : ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
        else
            rc = check_hash_at(ctx->db, m.at.sequence, m.at.hash);
        if (rc == ORVIK_INTEGRITY_ERR_CHAIN_BROKEN) return broken(m.at.sequence);
        if (rc != ORVIK_INTEGRITY_OK) return rc;
        // Past it (a process ended between a commit and the marker's write) the head row
        // vouches for the records after it.
        if (!names_tail) return row_fault();
        if (tail->sequence > m.at.sequence) *mend |= kMendMarker;
        if (h.kind == RowKind::Signed) *mend |= kMendHead;
        return ORVIK_INTEGRITY_OK;
    case MarkerKind::Legacy:
        // The earlier version kept its head in the database alone.
        if (h.kind != RowKind::Signed || !names_tail) return row_fault();
        *mend = kMendMarker | kMendHead;
        return ORVIK_INTEGRITY_OK;
    case MarkerKind::Bad: return broken(tail->sequence);
    case MarkerKind::None: break;
    }
    if (h.kind == RowKind::Missing) {
        *mend = kMendAnchor | kMendMarker | kMendHead;
        return ORVIK_INTEGRITY_ERR_NOT_FOUND;
    }
    if (!names_tail) return row_fault();
    // The earlier version crashed between its head's commit and its marker; this version writes
    // the marker before the head row of a chain beyond GENESIS, so only a new chain's first
    // commit stands without one.
    if (h.kind == RowKind::Signed) {
        *mend = kMendMarker | kMendHead;
        return ORVIK_INTEGRITY_OK;
    }
    if (ctx->marker.empty()) return ORVIK_INTEGRITY_OK;
    if (tail->sequence == 1) {
        *mend = kMendMarker;
        return ORVIK_INTEGRITY_OK;
    }
    return broken(tail->sequence);  // the marker was removed
}

// judge_end for the calls that only read: the marker first, then the caller's snapshot. A head
// row that only this handle's open would write is missing.
int judge_end_read(orvik_integrity_ctx *ctx, const Marker &m, Tail *tail, int64_t *first_bad) {
    bool has_tail = false;
    unsigned mend = 0;
    int rc = judge_end(ctx, m, tail, &has_tail, first_bad, &mend);
    if (rc == ORVIK_INTEGRITY_ERR_NOT_FOUND) {
        *first_bad = has_tail ? tail->sequence + 1 : 1;
        rc = ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;  // open gave it a head
    }
    return rc;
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

// A chain's oldest record whose hash is sound but whose signature is not the loaded key's was
// made with another key: sealing with this one would fork the chain's signer. -34 then.
int check_key(orvik_integrity_ctx *ctx) {
    Stmt st(ctx->db, kOldest);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    int rc = st.step();
    if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_OK;
    if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
    Blob payload = column_blob(st.get(), 0), prev = column_blob(st.get(), 1);
    Blob hash = column_blob(st.get(), 2), sig = column_blob(st.get(), 3);
    uint8_t computed[kHashLen];
    if (payload.data == nullptr || prev.len != kHashLen || hash.len != kHashLen ||
        !chain_hash(payload.data, payload.len, prev.data, computed) || std::memcmp(computed, hash.data, kHashLen) != 0)
        return ORVIK_INTEGRITY_OK;  // a damaged record is verification's to report
    return verify_sig(&ctx->verify_key, hash.data, sig) ? ORVIK_INTEGRITY_OK : ORVIK_INTEGRITY_ERR_KEY_MISMATCH;
}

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
    sqlite3_busy_handler(ctx->db, wait_for_lock, &ctx->busy_since);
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

char *dup_path(const char *p) {
    size_t n = std::strlen(p) + 1;
    char *c = static_cast<char *>(std::malloc(n));
    if (c != nullptr) std::memcpy(c, p, n);
    return c;
}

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

// Growing text buffer of the JSON export; grows to twice its size plus the piece.
class JsonText {
public:
    bool init(size_t cap) {
        buf_ = static_cast<char *>(std::malloc(cap));
        if (buf_ == nullptr) return false;
        cap_ = cap;
        buf_[0] = '\0';
        return true;
    }
    ~JsonText() { std::free(buf_); }
    bool append(const char *s, size_t n) {
        if (len_ + n + 1 > cap_) {
            size_t ncap = cap_ * 2 + n;
            if (len_ + n + 1 > ncap) ncap = len_ + n + 1;
            char *nb = static_cast<char *>(std::realloc(buf_, ncap));
            if (nb == nullptr) return false;
            buf_ = nb;
            cap_ = ncap;
        }
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = '\0';
        return true;
    }
    bool append(const std::string &s) { return append(s.data(), s.size()); }
    char *release(size_t *len) {
        char *b = buf_;
        *len = len_;
        buf_ = nullptr;
        return b;
    }

private:
    char *buf_ = nullptr;
    size_t cap_ = 0;
    size_t len_ = 0;
};

void json_escape(std::string &out, const char *s, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

void hex_string(std::string &out, const Blob &b) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < b.len; ++i) {
        out.push_back(kHex[b.data[i] >> 4]);
        out.push_back(kHex[b.data[i] & 15]);
    }
    out.push_back('"');
}

// Open after the handle is set up, under the chain's lock for a chain in a file.
int open_steps(orvik_integrity_ctx *ctx) {
    const char *db_path = ctx->db_path;
    // A chain whose marker stands is never made anew: its records were lost, not yet written.
    const bool marked = marker_stands(ctx);
    if (marked && !file_exists(db_path)) return ORVIK_INTEGRITY_ERR_CHAIN_MISSING;
    // A new chain is its owner's alone, with its -wal and -shm files; a failure here is left to the
    // open below to report.
    halvo_file::create_private(db_path);
    if (sqlite3_open_v2(db_path, &ctx->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return ORVIK_INTEGRITY_ERR_DATABASE;
    // Another process writing the same chain holds its lock only for one record: wait for it.
    sqlite3_busy_handler(ctx->db, wait_for_lock, &ctx->busy_since);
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
} catch (const std::bad_alloc &) {
    return ORVIK_INTEGRITY_ERR_NO_MEMORY;
}

// Each record's text is built in a std::string: a failed allocation there frees the text and answers -3.
int orvik_integrity_export_json(orvik_integrity_ctx *ctx, char **out, size_t *out_len) try {
    if (ctx == nullptr || out == nullptr) return ORVIK_INTEGRITY_ERR_INVALID_ARG;
    *out = nullptr;
    if (out_len != nullptr) *out_len = 0;
    Stmt cs(ctx->db, kCount);
    if (!cs) return ORVIK_INTEGRITY_ERR_DATABASE;
    int crc = cs.step();
    if (crc != SQLITE_ROW && crc != SQLITE_DONE) return ORVIK_INTEGRITY_ERR_DATABASE;
    int64_t count = crc == SQLITE_ROW ? sqlite3_column_int64(cs.get(), 0) : 0;

    JsonText text;
    size_t cap = crc == SQLITE_ROW ? static_cast<size_t>(count) * 512 + 256 : 256;
    if (!text.init(cap) || !text.append("[", 1)) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    std::string piece;
    for (int64_t i = 1; i <= count; ++i) {
        Stmt st(ctx->db, kExportRow);
        if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
        sqlite3_bind_int64(st.get(), 1, i);
        if (st.step() != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
        sqlite3_stmt *s = st.get();
        piece.clear();
        if (i > 1) piece.push_back(',');
        const char *id = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        piece += "{\"record_id\":";
        json_escape(piece, id != nullptr ? id : "", id != nullptr ? std::strlen(id) : 0);
        char num[64];
        if (std::snprintf(num, sizeof num, ",\"sequence\":%lld,\"created_at\":%lld", static_cast<long long>(i),
                          static_cast<long long>(sqlite3_column_int64(s, 5))) < 0)
            return ORVIK_INTEGRITY_ERR_GENERAL;
        piece += num;
        piece += ",\"payload\":";
        Blob payload = column_blob(s, 1);
        const char *ptext = reinterpret_cast<const char *>(payload.data);
        size_t plen = payload.data != nullptr ? strnlen(ptext, payload.len) : 0;
        json_escape(piece, ptext, plen);
        piece += ",\"prev_hash\":";
        hex_string(piece, column_blob(s, 2));
        piece += ",\"hash\":";
        hex_string(piece, column_blob(s, 3));
        piece += ",\"signature\":";
        hex_string(piece, column_blob(s, 4));
        piece.push_back('}');
        if (!text.append(piece)) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    }
    if (!text.append("]", 1)) return ORVIK_INTEGRITY_ERR_NO_MEMORY;
    size_t len = 0;
    *out = text.release(&len);
    if (out_len != nullptr) *out_len = len;
    return ORVIK_INTEGRITY_OK;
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
    sqlite3_busy_handler(db, wait_for_lock, &since);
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
