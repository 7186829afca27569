// secret_box — protected values are a mark followed by base64 text. Linux: "{aes256gcm}" then
// nonce (12 bytes), cipher text and tag (16 bytes). Windows: "{dpapi}" then the protected blob.
#include "secret_box.h"

#include "bounded_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <vector>

#ifdef _WIN32
#  include "secret_dpapi.h"
#else
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

// Parsers skip sizeof mark - 1 characters, the mark without its NUL, before reading the base64
// text.
constexpr char kGcmMark[] = "{aes256gcm}";
constexpr char kDpapiMark[] = "{dpapi}";
// A sealed blob is nonce, cipher text and tag back to back, so a secret of n bytes takes 12 + n +
// 16 bytes: an 8-byte secret becomes 36 bytes and 48 base64 characters.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Binds every protected value to this use, so a blob made elsewhere with the same key is refused.
constexpr unsigned char kAad[] = "orvik-secret-v1";

// Only as many characters as the mark has are compared, so anything may follow it; strncmp stops
// at a NUL in s, so a text shorter than the mark never matches.
bool starts_with(const char *s, const char *mark) { return std::strncmp(s, mark, std::strlen(mark)) == 0; }

std::string to_base64(const std::vector<unsigned char> &in) {
    // EVP_EncodeBlock writes four characters per started group of three bytes, plus a NUL: 36
    // bytes need 48 + 1. The resize drops the NUL, and an empty input leaves an empty string.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), in.data(), static_cast<int>(in.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Strict base64: whole quartets only; false on anything else.
bool from_base64(const char *in, std::vector<unsigned char> *out) {
    size_t len = std::strlen(in);
    // Refusing lengths that are not whole quartets also keeps in[len - 2] inside the text below.
    if (len == 0 || len % 4 != 0) return false;
    out->assign(len / 4 * 3, 0);
    int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char *>(in), static_cast<int>(len));
    if (n < 0) return false;
    // EVP_DecodeBlock counts a padded quartet as three full bytes, so each trailing '=' is taken
    // off: "QQ==" gives n = 3 and pad = 2, leaving one byte.
    size_t pad = (in[len - 1] == '=') + (in[len - 2] == '=');
    out->resize(static_cast<size_t>(n) - pad);
    return true;
}

// The bytes are overwritten first, because clear() alone would leave them in the vector's storage.
void wipe(std::vector<unsigned char> &v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

int copy_out(const unsigned char *plain, size_t len, char *out, size_t size) {
    // The clear text needs len + 1 bytes, so a 12-byte secret needs size of at least 13. An
    // embedded NUL is refused because the caller would read a shortened string. Too long is
    // reported even when a NUL is also present, and out is wiped on either failure.
    if (len + 1 > size || std::memchr(plain, '\0', len) != nullptr) {
        OPENSSL_cleanse(out, size);
        return len + 1 > size ? kSecretErrTooLong : kSecretErrInvalid;
    }
    std::memcpy(out, plain, len);
    out[len] = '\0';
    return kSecretOk;
}

#ifndef _WIN32

// Reads the key; the file must be a regular file of exactly kKeyBytes bytes.
int read_key(const char *path, unsigned char key[kKeyBytes]) {
    size_t len = 0;
    // A read that yields fewer than kKeyBytes bytes is not a key; the partly filled buffer is
    // wiped before the error.
    if (halvo_file::read_into(path, key, kKeyBytes, &len) == halvo_file::kOk && len == kKeyBytes) return kSecretOk;
    OPENSSL_cleanse(key, kKeyBytes);
    return kSecretErrKey;
}

// Creates the key file owner-only with a fresh key; another writer that got there first wins.
int read_or_create_key(const char *path, unsigned char key[kKeyBytes]) {
    if (read_key(path, key) == kSecretOk) return kSecretOk;
    // O_EXCL makes creation atomic: if another process created the file after the failed read,
    // open fails with EEXIST and that process's key is read rather than overwritten.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return errno == EEXIST ? read_key(path, key) : kSecretErrKey;
    int rc = kSecretErrKey;
    if (RAND_bytes(key, static_cast<int>(kKeyBytes)) != 1) {
        rc = kSecretErrCrypto;
    } else if (write(fd, key, kKeyBytes) == static_cast<ssize_t>(kKeyBytes) && fsync(fd) == 0) {
        rc = kSecretOk;
    }
    close(fd);
    // A failed write, fsync or random draw removes the file just created, so no empty or short
    // file remains for read_key to refuse on every later call.
    if (rc != kSecretOk) {
        OPENSSL_cleanse(key, kKeyBytes);
        unlink(path);
    }
    return rc;
}

int gcm_seal(const unsigned char key[kKeyBytes], const char *plain, std::vector<unsigned char> *blob) {
    size_t len = std::strlen(plain);
    blob->assign(kNonceBytes + len + kTagBytes, 0);
    unsigned char *nonce = blob->data();
    unsigned char *ct = nonce + kNonceBytes;
    // A fresh nonce for every seal, so sealing the same text twice under one key gives different
    // blobs.
    if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return kSecretErrCrypto;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int fin = 0;
    // The AAD goes in first with a null output buffer, then the text. GCM adds no bytes at the
    // final step, so the tag lands right after the len cipher bytes, at ct + len.
    bool ok =
        ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &n, kAad, sizeof kAad - 1) == 1 &&
        EVP_EncryptUpdate(ctx, ct, &n, reinterpret_cast<const unsigned char *>(plain), static_cast<int>(len)) == 1 &&
        EVP_EncryptFinal_ex(ctx, ct + n, &fin) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), ct + len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? kSecretOk : kSecretErrCrypto;
}

int gcm_open(const unsigned char key[kKeyBytes], const std::vector<unsigned char> &blob,
             std::vector<unsigned char> *plain) {
    // Exactly 28 bytes is an empty secret; anything shorter cannot be a sealed value.
    if (blob.size() < kNonceBytes + kTagBytes) return kSecretErrInvalid;
    size_t len = blob.size() - kNonceBytes - kTagBytes;
    const unsigned char *nonce = blob.data();
    const unsigned char *ct = nonce + kNonceBytes;
    unsigned char tag[kTagBytes];
    std::memcpy(tag, ct + len, kTagBytes);
    plain->assign(len + 1, 0);  // room for a final block of zero length
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return kSecretErrCrypto;
    int n = 0;
    int fin = 0;
    // The expected tag must be set before EVP_DecryptFinal_ex, which checks it. A setup failure is
    // kept apart as kSecretErrCrypto.
    bool ready = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
                 EVP_DecryptUpdate(ctx, nullptr, &n, kAad, sizeof kAad - 1) == 1 &&
                 EVP_DecryptUpdate(ctx, plain->data(), &n, ct, static_cast<int>(len)) == 1 &&
                 EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1;
    // A failing final step means the tag does not match: damaged text or another key.
    int rc = !ready                                                   ? kSecretErrCrypto
             : EVP_DecryptFinal_ex(ctx, plain->data() + n, &fin) == 1 ? kSecretOk
                                                                      : kSecretErrInvalid;
    EVP_CIPHER_CTX_free(ctx);
    // Only verified text keeps its bytes, trimmed to len; after a mismatch the decrypted bytes are
    // wiped.
    if (rc == kSecretOk) {
        plain->resize(len);
    } else {
        wipe(*plain);
    }
    return rc;
}

#endif

}  // namespace

int secret_is_protected(const char *stored) {
    // Either mark counts on either platform, so a Windows value still reads as protected on Linux,
    // where secret_unprotect answers kSecretErrInvalid for it.
    if (stored == nullptr) return 0;
    return starts_with(stored, kGcmMark) || starts_with(stored, kDpapiMark) ? 1 : 0;
}

#ifndef _WIN32

int secret_protect(const char *key_path, const char *plain, std::string *out) {
    if (key_path == nullptr || plain == nullptr || out == nullptr) return kSecretErrArg;
    unsigned char key[kKeyBytes];
    // The key is created on first use. *out is assigned only on success.
    int rc = read_or_create_key(key_path, key);
    if (rc != kSecretOk) return rc;
    std::vector<unsigned char> blob;
    rc = gcm_seal(key, plain, &blob);
    OPENSSL_cleanse(key, sizeof key);
    if (rc == kSecretOk) *out = std::string(kGcmMark) + to_base64(blob);
    return rc;
}

int secret_derive_key(const char *key_path, const char *purpose, unsigned char out[kKeyBytes]) {
    if (key_path == nullptr || purpose == nullptr || out == nullptr) return kSecretErrArg;
    // out is zeroed first, so each early return leaves zeros rather than stale bytes.
    OPENSSL_cleanse(out, kKeyBytes);
    unsigned char key[kKeyBytes];
    int rc = read_or_create_key(key_path, key);
    if (rc != kSecretOk) return rc;
    unsigned int len = 0;
    // HMAC of purpose under the file key: the same key file and purpose always give the same 32
    // bytes.
    if (HMAC(EVP_sha256(), key, static_cast<int>(sizeof key), reinterpret_cast<const unsigned char *>(purpose),
             std::strlen(purpose), out, &len) == nullptr ||
        len != kKeyBytes) {
        OPENSSL_cleanse(out, kKeyBytes);
        rc = kSecretErrCrypto;
    }
    OPENSSL_cleanse(key, sizeof key);
    return rc;
}

int secret_unprotect(const char *key_path, const char *stored, char *out, size_t size) {
    if (key_path == nullptr || stored == nullptr || out == nullptr || size == 0) return kSecretErrArg;
    OPENSSL_cleanse(out, size);
    // The mark and base64 are checked before the key file is touched, so a malformed value fails
    // as kSecretErrInvalid even without a key file.
    if (!starts_with(stored, kGcmMark)) return kSecretErrInvalid;
    std::vector<unsigned char> blob;
    if (!from_base64(stored + sizeof kGcmMark - 1, &blob)) return kSecretErrInvalid;
    unsigned char key[kKeyBytes];
    // read_key, not read_or_create_key: a missing file gives kSecretErrKey instead of a fresh key
    // that could open nothing.
    int rc = read_key(key_path, key);
    if (rc != kSecretOk) return rc;
    std::vector<unsigned char> plain;
    rc = gcm_open(key, blob, &plain);
    OPENSSL_cleanse(key, sizeof key);
    if (rc == kSecretOk) rc = copy_out(plain.data(), plain.size(), out, size);
    wipe(plain);
    return rc;
}

#else

int secret_derive_key(const char *, const char *, unsigned char out[kKeyBytes]) {
    if (out != nullptr) OPENSSL_cleanse(out, kKeyBytes);
    return kSecretErrKey;
}

int secret_protect(const char *, const char *plain, std::string *out) {
    if (plain == nullptr || out == nullptr) return kSecretErrArg;
    std::vector<unsigned char> blob;
    // Machine scope, with kAad as the entropy, which the open call must pass again.
    if (!secret_dpapi_seal(kDpapiMachine, reinterpret_cast<const unsigned char *>(plain), std::strlen(plain), kAad,
                           sizeof kAad - 1, &blob)) {
        return kSecretErrCrypto;
    }
    *out = std::string(kDpapiMark) + to_base64(blob);
    return kSecretOk;
}

int secret_unprotect(const char *, const char *stored, char *out, size_t size) {
    if (stored == nullptr || out == nullptr || size == 0) return kSecretErrArg;
    OPENSSL_cleanse(out, size);
    if (!starts_with(stored, kDpapiMark)) return kSecretErrInvalid;
    std::vector<unsigned char> blob;
    if (!from_base64(stored + sizeof kDpapiMark - 1, &blob)) return kSecretErrInvalid;
    std::vector<unsigned char> plain;
    // Every refusal by the service is reported as kSecretErrInvalid.
    if (!secret_dpapi_open(blob.data(), blob.size(), kAad, sizeof kAad - 1, &plain)) return kSecretErrInvalid;
    int rc = copy_out(plain.data(), plain.size(), out, size);
    wipe(plain);
    return rc;
}

#endif
