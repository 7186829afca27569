// integrity_keys — the chain's key file, read whole and held to the P-256 format, or made for a new
// chain; the public key, the signatures of records and the head key derived from the private one.
// Prints nothing; every failure is a result code.
#include "integrity_keys.h"

#include "bounded_file.h"
#include "chain_file.h"
#include "orvik_integrity_internal.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvik_chain {

namespace {

constexpr size_t kKeyPemBufLen = 1024;
constexpr long kMaxKeyFileLen = 1023;
// No key file is opened for reading when larger than this, whatever its format allows.
constexpr uint64_t kKeyFileReadCap = 16 * 1024;
// The head key is derived under this label (see derive_head_key).
constexpr char kHeadKeyLabel[] = "orvik-integrity-head-key-v2";
constexpr const char *kOldest =
    "SELECT payload, prev_hash, hash, signature FROM integrity_records ORDER BY sequence ASC LIMIT 1;";

bool is_p256_key(mbedtls_pk_context *key) {
    if (!mbedtls_pk_can_do(key, MBEDTLS_PK_ECDSA)) return false;
    const mbedtls_ecp_keypair *ec = mbedtls_pk_ec(*key);
    return ec != nullptr && ec->grp.id == MBEDTLS_ECP_DP_SECP256R1;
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
    int fd = orvik_chain_file::create_new(ctx->key_path);
    if (fd < 0) {
        secure_zero(pem, sizeof pem);
        return ORVIK_INTEGRITY_ERR_KEY_FILE;
    }
    size_t put = 0;
    while (put < len) {
        long n = orvik_chain_file::write_some(fd, pem + put, len - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    secure_zero(pem, sizeof pem);
    // The key must be on disk before any record signed with it is.
    bool flushed = orvik_chain_file::sync_close(fd);
    if (put != len || !flushed) {
        // This call created the file: a partial key must not be mistaken for a real one later.
        std::remove(ctx->key_path);
        return ORVIK_INTEGRITY_ERR_KEY_FILE;
    }
    orvik_chain_file::sync_parent_directory(ctx->key_path);
    return ORVIK_INTEGRITY_OK;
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

}  // namespace

size_t write_pub_der(mbedtls_pk_context *key, PubDer &out) {
    int n = mbedtls_pk_write_pubkey_der(key, out.buf, sizeof out.buf);
    out.len = n > 0 ? static_cast<size_t>(n) : 0;
    return out.len;
}

void secure_zero(void *p, size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--) *v++ = 0;
}

bool verify_sig(mbedtls_pk_context *key, const uint8_t *hash, const Blob &sig) {
    if (sig.data == nullptr) return false;
    return mbedtls_pk_verify(key, MBEDTLS_MD_SHA256, hash, kHashLen, sig.data, sig.len) == 0;
}

int sign_hash(orvik_integrity_ctx *ctx, const uint8_t *hash, uint8_t *sig, size_t *sig_len) {
    return mbedtls_pk_sign(&ctx->sign_key, MBEDTLS_MD_SHA256, hash, kHashLen, sig, sig_len, mbedtls_ctr_drbg_random,
                           &ctx->drbg) == 0
               ? ORVIK_INTEGRITY_OK
               : ORVIK_INTEGRITY_ERR_CRYPTO;
}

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

}  // namespace orvik_chain
