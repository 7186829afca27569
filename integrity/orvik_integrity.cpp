// orvik_integrity — the signed hash chain. Owns the chain database, the key file and the handle;
// prints nothing, takes no locks and keeps no global state: every failure is a result code.
#include "orvik_integrity.h"

#include "bounded_file.h"
#include "owned_file.h"
#include "sqlite_check.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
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
#include <new>
#include <string>
#include <thread>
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
// The head's signature covers this text, the sequence (8 bytes, big-endian) and the hash, so that
// no record's signature can stand in for it.
constexpr char kHeadDomain[] = "orvik-integrity-head-v1";
constexpr char kMarkerSuffix[] = "-head";
constexpr char kMarkerText[] = "This chain keeps a signed head in its database; without it the chain's end is cut.\n";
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

// Finalizes its statement on every path.
class Stmt {
public:
    Stmt(sqlite3 *db, const char *sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt *get() const { return stmt_; }
    int step() { return sqlite3_step(stmt_); }

private:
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
    // The stored head text this handle last wrote or verified: while the row still holds it, a
    // write need not check its signature again.
    std::string known_head;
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

void release(orvik_integrity_ctx *ctx) {
    if (ctx->db != nullptr) sqlite3_close(ctx->db);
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
    return ORVIK_INTEGRITY_OK;
}

// Inserts one sealed row; answers 0, -33 on a constraint, -16 otherwise.
int insert_row(sqlite3 *db, const char *record_id, const uint8_t *payload, size_t payload_len, const uint8_t *prev,
               const uint8_t *hash, const uint8_t *sig, size_t sig_len) {
    Stmt st(db, kInsert);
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

// The digest the head's signature is made over.
bool head_digest(int64_t sequence, const uint8_t *hash, uint8_t out[kHashLen]) {
    uint8_t be[8];
    for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(static_cast<uint64_t>(sequence) >> (56 - 8 * i));
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    bool ok = mbedtls_sha256_starts_ret(&sha, 0) == 0 &&
              mbedtls_sha256_update_ret(&sha, reinterpret_cast<const unsigned char *>(kHeadDomain),
                                        sizeof kHeadDomain - 1) == 0 &&
              mbedtls_sha256_update_ret(&sha, be, sizeof be) == 0 &&
              mbedtls_sha256_update_ret(&sha, hash, kHashLen) == 0 && mbedtls_sha256_finish_ret(&sha, out) == 0;
    mbedtls_sha256_free(&sha);
    return ok;
}

// The newest record; hash_ok is false when its hash is not 32 bytes.
struct Tail {
    int64_t sequence = 0;
    uint8_t hash[kHashLen] = {};
    bool hash_ok = false;
};

// 0 with the newest record, -31 for a chain without records, -16 when it cannot be read.
int read_tail(sqlite3 *db, Tail *out) {
    Stmt st(db, kTail);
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

// The stored head: "<sequence> <hash in hex> <signature in hex>".
struct Head {
    int64_t sequence = 0;
    uint8_t hash[kHashLen] = {};
    uint8_t sig[kSigBufLen] = {};
    size_t sig_len = 0;
};

bool parse_head(const std::string &text, Head *out) {
    size_t a = text.find(' ');
    size_t b = a == std::string::npos ? a : text.find(' ', a + 1);
    if (b == std::string::npos || a == 0 || a > 19) return false;
    int64_t seq = 0;
    for (size_t i = 0; i < a; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        seq = seq * 10 + (text[i] - '0');
    }
    size_t sig_hex = text.size() - b - 1;
    if (seq <= 0 || sig_hex == 0 || sig_hex % 2 != 0 || sig_hex / 2 > kSigBufLen) return false;
    out->sequence = seq;
    out->sig_len = sig_hex / 2;
    return from_hex(text.data() + a + 1, b - a - 1, out->hash, kHashLen) &&
           from_hex(text.data() + b + 1, sig_hex, out->sig, out->sig_len);
}

// Holds the stored head against the newest record: 0 when the key signed it and it names that
// record; -31 when there is no head; -30 otherwise, *first_bad the first record cut off, or the
// newest when the head names another; -16 when the head cannot be read.
int check_head(orvik_integrity_ctx *ctx, const Tail &tail, int64_t *first_bad) {
    std::string text;
    {
        Stmt st(ctx->db, kReadHead);
        if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
        int rc = st.step();
        if (rc == SQLITE_DONE) return ORVIK_INTEGRITY_ERR_NOT_FOUND;
        if (rc != SQLITE_ROW) return ORVIK_INTEGRITY_ERR_DATABASE;
        const unsigned char *v = sqlite3_column_text(st.get(), 0);
        if (v != nullptr)
            text.assign(reinterpret_cast<const char *>(v), static_cast<size_t>(sqlite3_column_bytes(st.get(), 0)));
    }
    Head head;
    bool sound = parse_head(text, &head);
    if (sound && text != ctx->known_head) {
        uint8_t digest[kHashLen];
        sound = head_digest(head.sequence, head.hash, digest) &&
                verify_sig(&ctx->verify_key, digest, Blob{head.sig, head.sig_len});
    }
    *first_bad = tail.sequence;
    if (!sound) return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    if (head.sequence > tail.sequence) {
        *first_bad = tail.sequence + 1;
        return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    }
    if (head.sequence < tail.sequence) {
        *first_bad = head.sequence + 1;
        return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    }
    if (!tail.hash_ok || std::memcmp(head.hash, tail.hash, kHashLen) != 0) return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    ctx->known_head = text;
    *first_bad = 0;
    return ORVIK_INTEGRITY_OK;
}

// Signs and stores the head naming record sequence with hash, inside the caller's write transaction.
int store_head(orvik_integrity_ctx *ctx, int64_t sequence, const uint8_t *hash) {
    uint8_t digest[kHashLen];
    if (!head_digest(sequence, hash, digest)) return ORVIK_INTEGRITY_ERR_CRYPTO;
    uint8_t sig[kSigBufLen];
    size_t sig_len = 0;
    if (sign_hash(ctx, digest, sig, &sig_len) != ORVIK_INTEGRITY_OK) return ORVIK_INTEGRITY_ERR_CRYPTO;
    // snprintf, because the standard library's integer-to-text digit table would otherwise become a
    // symbol of the library.
    char seq_text[24];
    std::snprintf(seq_text, sizeof seq_text, "%lld", static_cast<long long>(sequence));
    std::string text = std::string(seq_text) + ' ' + to_hex(hash, kHashLen) + ' ' + to_hex(sig, sig_len);
    Stmt st(ctx->db, kWriteHead);
    if (!st) return ORVIK_INTEGRITY_ERR_DATABASE;
    sqlite3_bind_text(st.get(), 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (st.step() != SQLITE_DONE) return ORVIK_INTEGRITY_ERR_DATABASE;
    ctx->known_head = text;
    return ORVIK_INTEGRITY_OK;
}

// Appends the records in order after the newest one and stores the new head, inside the caller's
// write transaction. A chain whose end no longer matches its head is not written to: sealing onto
// it would anchor the cut.
int append_locked(orvik_integrity_ctx *ctx, const orvik_integrity_record_input *recs, size_t count) {
    Tail tail;
    int rc = read_tail(ctx->db, &tail);
    if (rc != ORVIK_INTEGRITY_OK && rc != ORVIK_INTEGRITY_ERR_NOT_FOUND) return rc;
    uint8_t prev[kHashLen];
    std::memcpy(prev, kZeroHash, kHashLen);
    if (rc == ORVIK_INTEGRITY_OK) {
        int64_t bad = 0;
        int head = check_head(ctx, tail, &bad);
        if (head != ORVIK_INTEGRITY_OK)
            return head == ORVIK_INTEGRITY_ERR_NOT_FOUND ? ORVIK_INTEGRITY_ERR_CHAIN_BROKEN : head;
        std::memcpy(prev, tail.hash, kHashLen);
    }
    for (size_t i = 0; i < count; ++i) {
        uint8_t hash[kHashLen];
        if (!chain_hash(recs[i].payload, recs[i].payload_len, prev, hash)) return ORVIK_INTEGRITY_ERR_CRYPTO;
        uint8_t sig[kSigBufLen];
        size_t sig_len = 0;
        if (sign_hash(ctx, hash, sig, &sig_len) != ORVIK_INTEGRITY_OK) return ORVIK_INTEGRITY_ERR_CRYPTO;
        rc = insert_row(ctx->db, recs[i].record_id, recs[i].payload, recs[i].payload_len, prev, hash, sig, sig_len);
        if (rc != ORVIK_INTEGRITY_OK) return rc;
        std::memcpy(prev, hash, kHashLen);
    }
    return store_head(ctx, sqlite3_last_insert_rowid(ctx->db), prev);
}

int write_genesis(orvik_integrity_ctx *ctx) {
    orvik_integrity_record_input genesis{kGenesisId, reinterpret_cast<const uint8_t *>(kGenesisPayload),
                                         sizeof kGenesisPayload - 1};
    int rc = append_locked(ctx, &genesis, 1);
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

// The marker file beside the database; empty for an in-memory chain, which has no place for one.
std::string marker_path(const orvik_integrity_ctx *ctx) {
    if (std::strcmp(ctx->db_path, ":memory:") == 0 || ctx->db_path[0] == '\0') return std::string();
    return std::string(ctx->db_path) + kMarkerSuffix;
}

bool marker_exists(const orvik_integrity_ctx *ctx) {
    std::string path = marker_path(ctx);
    if (path.empty()) return false;
#ifdef _WIN32
    struct _stat st;
    return _stat(path.c_str(), &st) == 0;
#else
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
#endif
}

// Written once the head is committed, and never changed: a crash before it leaves a head without
// its marker, which the next open completes.
int ensure_marker(const orvik_integrity_ctx *ctx) {
    std::string path = marker_path(ctx);
    if (path.empty()) return ORVIK_INTEGRITY_OK;
    halvo_file::WriteStatus st =
        halvo_file::write_whole_private(path.c_str(), kMarkerText, sizeof kMarkerText - 1, halvo_file::Place::IfAbsent);
    return st == halvo_file::kWritten || st == halvo_file::kExists ? ORVIK_INTEGRITY_OK : ORVIK_INTEGRITY_ERR_DATABASE;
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

// The steps of open after the schema, key and GENESIS: the key must be the chain's and the end
// must match the head. A chain without head and marker was made before chains kept them, and is
// anchored at its present end; one with the marker but no head has lost its head.
int check_end_at_open(orvik_integrity_ctx *ctx) {
    int rc = check_key(ctx);
    if (rc != ORVIK_INTEGRITY_OK) return rc;
    int64_t bad = 0;
    {
        ReadSnapshot snap(ctx->db);
        if (!snap) return ORVIK_INTEGRITY_ERR_DATABASE;
        Tail tail;
        rc = read_tail(ctx->db, &tail);
        if (rc == ORVIK_INTEGRITY_OK) rc = check_head(ctx, tail, &bad);
    }
    if (rc == ORVIK_INTEGRITY_OK) return ensure_marker(ctx);
    if (rc != ORVIK_INTEGRITY_ERR_NOT_FOUND) return rc;
    if (marker_exists(ctx)) return ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    if (!exec(ctx->db, "BEGIN IMMEDIATE;")) return ORVIK_INTEGRITY_ERR_DATABASE;
    Tail tail;
    rc = read_tail(ctx->db, &tail);
    if (rc == ORVIK_INTEGRITY_OK) {
        rc = check_head(ctx, tail, &bad);  // another process may have anchored it meanwhile
        if (rc == ORVIK_INTEGRITY_ERR_NOT_FOUND)
            rc = tail.hash_ok ? store_head(ctx, tail.sequence, tail.hash) : ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
    }
    if (rc == ORVIK_INTEGRITY_OK && !exec(ctx->db, "COMMIT;")) rc = ORVIK_INTEGRITY_ERR_DATABASE;
    if (rc != ORVIK_INTEGRITY_OK) {
        exec(ctx->db, "ROLLBACK;");
        return rc;
    }
    return ensure_marker(ctx);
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
    // A new chain is its owner's alone, with its -wal and -shm files; a failure here is left to the
    // open below to report.
    halvo_file::create_private(db_path);
    if (sqlite3_open_v2(db_path, &ctx->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return fail(ORVIK_INTEGRITY_ERR_DATABASE);
    // Another process writing the same chain holds its lock only for one record: wait for it.
    sqlite3_busy_handler(ctx->db, wait_for_lock, &ctx->busy_since);
    // The journal mode cannot change inside the transaction below; neither result is looked at.
    exec(ctx->db, "PRAGMA journal_mode=WAL;");
    exec(ctx->db, "PRAGMA synchronous=FULL;");

    // A chain without records is set up under the write lock: two processes opening it at once
    // then make one key and one GENESIS record, the second one loading what the first made.
    bool locked = count_records(ctx->db) <= 0;
    if (locked && !exec(ctx->db, "BEGIN IMMEDIATE;")) return fail(ORVIK_INTEGRITY_ERR_DATABASE);
    int rc = open_locked(ctx);
    if (rc == ORVIK_INTEGRITY_OK && locked && !exec(ctx->db, "COMMIT;")) rc = ORVIK_INTEGRITY_ERR_DATABASE;
    if (rc != ORVIK_INTEGRITY_OK) return fail(rc);  // closing the connection rolls back
    try {
        rc = check_end_at_open(ctx);
    } catch (const std::bad_alloc &) {
        rc = ORVIK_INTEGRITY_ERR_NO_MEMORY;
    }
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
    // Reading the tail and appending under one write lock keeps two writers from forking the chain.
    if (!exec(ctx->db, "BEGIN IMMEDIATE;")) return ORVIK_INTEGRITY_ERR_DATABASE;
    int code;
    try {
        code = append_locked(ctx, recs, count);
    } catch (const std::bad_alloc &) {
        code = ORVIK_INTEGRITY_ERR_NO_MEMORY;
    }
    if (code == ORVIK_INTEGRITY_OK && !exec(ctx->db, "COMMIT;")) code = ORVIK_INTEGRITY_ERR_DATABASE;
    if (code != ORVIK_INTEGRITY_OK) exec(ctx->db, "ROLLBACK;");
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
    // Records and head are read in one snapshot: a write meanwhile would move the head past them.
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
    int64_t cut = count + 1;
    int rc = count > 0 ? read_tail(ctx->db, &tail) : ORVIK_INTEGRITY_ERR_NOT_FOUND;
    if (rc == ORVIK_INTEGRITY_OK) rc = check_head(ctx, tail, &cut);
    if (rc == ORVIK_INTEGRITY_ERR_NOT_FOUND) rc = ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;  // open gave it a head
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
    ReadSnapshot snap(ctx->db);
    if (!snap) return ORVIK_INTEGRITY_ERR_DATABASE;
    Tail tail;
    int64_t bad = 0;
    int rc = read_tail(ctx->db, &tail);
    if (rc == ORVIK_INTEGRITY_OK) rc = check_head(ctx, tail, &bad);
    if (rc == ORVIK_INTEGRITY_ERR_NOT_FOUND) rc = ORVIK_INTEGRITY_ERR_CHAIN_BROKEN;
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
