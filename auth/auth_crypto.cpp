// auth_crypto — PBKDF2-HMAC-SHA256 password hashes, identifiers and HMAC on OpenSSL's libcrypto.
// Prints nothing; every buffer that held a password, salt, key or digest is wiped before returning.
#include "auth_crypto.h"

#include "orvik_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

// The stored text starts with this marker and parse_stored rejects any text without it, so hashes
// written by auth_crypto_password_hash are the only format auth_crypto_password_verify accepts.
constexpr char kPrefix[] = "$p2$";
constexpr char kHexTable[] = "0123456789abcdef";
// Caps the salt of a stored text at 64 hex digits, which decode into the 32-byte salt buffer of
// StoredHash; a salt of 0 hex digits is accepted.
constexpr size_t kMaxSaltHex = 64;

// Counts only derivations started by auth_crypto_password_verify, including those reached through
// the dummy path; relaxed order is enough because nothing else is read alongside it.
std::atomic<uint64_t> g_verifications{0};

// A stored hash of the current cost that no password is known to match: what a refusal without a
// stored hash of its own verifies against.
const std::string kDummyStored = std::string(kPrefix) + std::to_string(kAuthHashIterations) +
                                 "$9f3c1a7e5b2d4068a1c3e5f7092b4d6f$"
                                 "3b8e1d6f0a4c7e2b9d5f1a3c6e8b0d2f4a6c8e0b2d4f6a8c0e2b4d6f8a0c2e4b";

constexpr char kUpper[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr char kLower[] = "abcdefghijkmnpqrstuvwxyz";
constexpr char kDigit[] = "23456789";
constexpr char kSpecial[] = "!@#$%^&*";
// The four sets joined in order, 24 + 24 + 8 + 8 = 64 characters, so a draw from it needs no
// rejection in random_index.
constexpr char kAll[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789!@#$%^&*";

// out must hold 2n + 1 bytes; each byte becomes two lower-case digits, high nibble first, e.g.
// 0xA7 gives "a7".
void to_hex(const unsigned char *in, size_t n, char *out) {
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHexTable[in[i] >> 4];
        out[2 * i + 1] = kHexTable[in[i] & 0x0F];
    }
    out[2 * n] = '\0';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes exactly n hex digits into n / 2 bytes; false on a non-hex digit.
bool from_hex(const char *in, size_t n, unsigned char *out) {
    for (size_t i = 0; i < n; i += 2) {
        int hi = hex_value(in[i]);
        int lo = hex_value(in[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = static_cast<unsigned char>((hi << 4) | lo);
    }
    return true;
}

bool derive(const char *password, const unsigned char *salt, size_t salt_len, int iterations,
            unsigned char key[kAuthKeyBytes]) {
    // A zero-length salt still hands PBKDF2 a valid pointer; salt_len stays 0, so no salt byte is
    // hashed.
    static const unsigned char kEmpty[1] = {0};
    return PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt_len > 0 ? salt : kEmpty,
                             static_cast<int>(salt_len), iterations, EVP_sha256(), static_cast<int>(kAuthKeyBytes),
                             key) == 1;
}

// A parsed stored text; its buffers are wiped by the destructor.
struct StoredHash {
    int iterations = 0;
    unsigned char salt[kMaxSaltHex / 2] = {};
    size_t salt_len = 0;
    unsigned char key[kAuthKeyBytes] = {};
    ~StoredHash() {
        auth_crypto_wipe(salt, sizeof salt);
        auth_crypto_wipe(key, sizeof key);
    }
};

// Reads "$p2$<count>$<salt hex>$<64 hex>"; the count is decimal digits only, 1 to 99999999.
bool parse_stored(const char *stored, StoredHash &out) {
    // sizeof counts the NUL, so the prefix length is 4.
    const size_t prefix_len = sizeof kPrefix - 1;
    if (std::strncmp(stored, kPrefix, prefix_len) != 0) return false;
    const char *p = stored + prefix_len;
    long count = 0;
    const char *digits = p;
    while (*p >= '0' && *p <= '9') {
        count = count * 10 + (*p - '0');
        // Checked after each digit, so count never exceeds 99999999 before the next multiply and
        // cannot overflow a long.
        if (count > kAuthMaxIterations) return false;
        ++p;
    }
    // Refuses an empty count, a missing '$' after it, and a count of 0 (such as "0" or "000").
    if (p == digits || *p != '$' || count < 1) return false;
    const char *salt = ++p;
    const char *salt_end = std::strchr(salt, '$');
    if (salt_end == nullptr) return false;
    size_t salt_hex = static_cast<size_t>(salt_end - salt);
    // An odd number of digits would leave a half byte, and more than 64 would overflow
    // StoredHash::salt.
    if (salt_hex % 2 != 0 || salt_hex > kMaxSaltHex) return false;
    const char *key = salt_end + 1;
    // The key must be exactly 64 hex digits, so trailing text after the key is refused.
    if (std::strlen(key) != 2 * kAuthKeyBytes) return false;
    out.iterations = static_cast<int>(count);
    out.salt_len = salt_hex / 2;
    return from_hex(salt, salt_hex, out.salt) && from_hex(key, 2 * kAuthKeyBytes, out.key);
}

}  // namespace

// Both are kept for the library's start and stop sequence and do nothing here.
int auth_crypto_init() { return ORVIK_AUTH_OK; }

void auth_crypto_cleanup() {}

void auth_crypto_wipe(void *p, size_t n) {
    if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

int auth_crypto_random_bytes(void *buf, size_t len) {
    // RAND_bytes takes an int length, so lengths above INT_MAX are refused rather than truncated.
    if (buf == nullptr || len == 0 || len > INT_MAX) return ORVIK_AUTH_ERR_INVALID_ARG;
    return RAND_bytes(static_cast<unsigned char *>(buf), static_cast<int>(len)) == 1 ? ORVIK_AUTH_OK
                                                                                     : ORVIK_AUTH_ERR_CRYPTO;
}

int auth_crypto_password_hash(const char *password, char *out) {
    if (password == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    unsigned char salt[kAuthSaltBytes];
    unsigned char key[kAuthKeyBytes];
    char salt_hex[2 * kAuthSaltBytes + 1];
    char key_hex[2 * kAuthKeyBytes + 1];
    int rc = auth_crypto_random_bytes(salt, sizeof salt);
    // Each step runs only if the previous one succeeded, so rc keeps the first failure.
    if (rc == ORVIK_AUTH_OK && !derive(password, salt, sizeof salt, kAuthHashIterations, key)) {
        rc = ORVIK_AUTH_ERR_CRYPTO;
    }
    if (rc == ORVIK_AUTH_OK) {
        to_hex(salt, sizeof salt, salt_hex);
        to_hex(key, sizeof key, key_hex);
        // With 16 salt bytes the text is 4 + 5 + 1 + 32 + 1 + 64 = 107 characters, well inside the
        // 128 bytes of kAuthHashTextSize.
        std::snprintf(out, kAuthHashTextSize, "$p2$%d$%s$%s", kAuthHashIterations, salt_hex, key_hex);
    }
    // Reached on success and on failure alike, so no intermediate stays in memory.
    auth_crypto_wipe(salt, sizeof salt);
    auth_crypto_wipe(key, sizeof key);
    auth_crypto_wipe(salt_hex, sizeof salt_hex);
    auth_crypto_wipe(key_hex, sizeof key_hex);
    return rc;
}

int auth_crypto_password_verify(const char *password, const char *stored) {
    if (password == nullptr || stored == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    StoredHash parsed;
    if (!parse_stored(stored, parsed)) return ORVIK_AUTH_ERR_BAD_CREDENTIALS;
    unsigned char derived[kAuthKeyBytes];
    // Counted before derivation, so a derivation that fails is still counted; a text that does not
    // parse returns earlier and is not counted.
    g_verifications.fetch_add(1, std::memory_order_relaxed);
    if (!derive(password, parsed.salt, parsed.salt_len, parsed.iterations, derived)) {
        auth_crypto_wipe(derived, sizeof derived);
        return ORVIK_AUTH_ERR_CRYPTO;
    }
    // Every byte is compared so the time taken does not tell where the keys differ.
    unsigned char diff = 0;
    for (size_t i = 0; i < kAuthKeyBytes; ++i) diff |= static_cast<unsigned char>(derived[i] ^ parsed.key[i]);
    auth_crypto_wipe(derived, sizeof derived);
    return diff == 0 ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_BAD_CREDENTIALS;
}

int auth_crypto_password_verify_dummy(const char *password) {
    // The verification's result is discarded and a null password is replaced by an empty one, so
    // the full derivation cost is spent either way.
    auth_crypto_password_verify(password != nullptr ? password : "", kDummyStored.c_str());
    return ORVIK_AUTH_ERR_BAD_CREDENTIALS;
}

uint64_t auth_crypto_verify_count() { return g_verifications.load(std::memory_order_relaxed); }

int auth_crypto_generate_uuid(char *out) {
    if (out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    unsigned char b[16];
    int rc = auth_crypto_random_bytes(b, sizeof b);
    if (rc != ORVIK_AUTH_OK) return rc;
    // Sets the top nibble of byte 6 to 4 and the top two bits of byte 8 to 10, the layout of a
    // random UUID; the other 122 bits stay random.
    b[6] = static_cast<unsigned char>(0x40 | (b[6] & 0x0F));
    b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3F));
    // 32 hex digits and 4 dashes plus the NUL make the 37 bytes of kAuthUuidTextSize.
    std::snprintf(out, kAuthUuidTextSize, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return ORVIK_AUTH_OK;
}

int auth_crypto_generate_session_id(char *out) {
    if (out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    unsigned char b[32];
    int rc = auth_crypto_random_bytes(b, sizeof b);
    // 32 bytes give 64 hex digits and a NUL, which is kAuthSessionIdTextSize.
    if (rc == ORVIK_AUTH_OK) to_hex(b, sizeof b, out);
    auth_crypto_wipe(b, sizeof b);
    return rc;
}

namespace {

// A uniform index below n (2 to 256) from the random source: bytes past the last whole multiple of
// n are drawn again, so no character is likelier than another.
int random_index(size_t n, size_t *out) {
    // For n = 24, 256 % 24 = 16, so the limit is 240: bytes 240 to 255 are drawn again and each
    // index keeps exactly 10 byte values; for n = 8 or 64 the limit is 256 and nothing is redrawn.
    const unsigned limit = 256u - 256u % static_cast<unsigned>(n);
    unsigned char b = 0;
    do {
        int rc = auth_crypto_random_bytes(&b, 1);
        if (rc != ORVIK_AUTH_OK) return rc;
    } while (b >= limit);
    *out = b % n;
    auth_crypto_wipe(&b, 1);
    return ORVIK_AUTH_OK;
}

}  // namespace

int auth_crypto_generate_password(char *out, size_t size, size_t length) {
    // The 12-character minimum guarantees that length - 9 below cannot wrap, and the 128-character
    // maximum keeps pw large enough.
    if (out == nullptr || length < kAuthTempPasswordLen || length > kAuthMaxPasswordLen || size < length + 1) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    // Two capitals, two small letters, three digits and two specials, the rest from all of them,
    // then shuffled: every class of the policy is there whatever the draw.
    struct Part {
        const char *set;
        size_t count;
    };
    // For the minimum length of 12, this draws 2 + 2 + 3 + 2 fixed characters and then 3 from the
    // full set.
    const Part parts[] = {{kUpper, 2}, {kLower, 2}, {kDigit, 3}, {kSpecial, 2}, {kAll, length - 9}};
    char pw[kAuthMaxPasswordLen];
    size_t at = 0;
    size_t pick = 0;
    int rc = ORVIK_AUTH_OK;
    // Once a random draw fails, rc stops every later draw, and out is left unwritten.
    for (const Part &part : parts) {
        const size_t n = std::strlen(part.set);
        for (size_t i = 0; i < part.count && rc == ORVIK_AUTH_OK; ++i) {
            rc = random_index(n, &pick);
            if (rc == ORVIK_AUTH_OK) pw[at++] = part.set[pick];
        }
    }
    // A Fisher-Yates pass: position i swaps with a uniform index from 0 to i, so the fixed classes
    // end up anywhere in the password.
    for (size_t i = length - 1; i > 0 && rc == ORVIK_AUTH_OK; --i) {
        rc = random_index(i + 1, &pick);
        if (rc == ORVIK_AUTH_OK) std::swap(pw[i], pw[pick]);
    }
    if (rc == ORVIK_AUTH_OK) {
        std::memcpy(out, pw, length);
        out[length] = '\0';
    }
    // The whole buffer is wiped, not just length bytes, and the last index drawn is cleared too.
    auth_crypto_wipe(pw, sizeof pw);
    pick = 0;
    return rc;
}

int auth_crypto_generate_temp_password(char *out, size_t size) {
    return auth_crypto_generate_password(out, size, kAuthTempPasswordLen);
}

int auth_crypto_hmac_sha256_hex(const void *data, size_t data_len, const void *key, size_t key_len, char *out) {
    if (data == nullptr || key == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // HMAC takes an int key length, so larger keys are refused.
    if (key_len > INT_MAX) return ORVIK_AUTH_ERR_INVALID_ARG;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    int rc = ORVIK_AUTH_ERR_CRYPTO;
    // Success is reported only for a 32-byte digest, which fills out with 64 hex digits and a NUL.
    if (HMAC(EVP_sha256(), key, static_cast<int>(key_len), static_cast<const unsigned char *>(data), data_len, md,
             &md_len) != nullptr &&
        md_len == 32) {
        to_hex(md, 32, out);
        rc = ORVIK_AUTH_OK;
    }
    // Wiped whether or not HMAC succeeded.
    auth_crypto_wipe(md, sizeof md);
    return rc;
}
