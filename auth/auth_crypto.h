// auth_crypto — every cryptographic step of the library: stored password hashes, random
// identifiers, temporary passwords and HMAC-SHA256. Keeps no state; every answer is a result code.
#ifndef AUTH_CRYPTO_H
#define AUTH_CRYPTO_H

#include <cstddef>
#include <cstdint>

constexpr int kAuthHashIterations = 10000;
constexpr int kAuthMaxIterations = 99999999;
constexpr size_t kAuthSaltBytes = 16;
constexpr size_t kAuthKeyBytes = 32;
constexpr size_t kAuthHashTextSize = 128;  // stored hash field with its NUL
constexpr size_t kAuthUuidTextSize = 37;
constexpr size_t kAuthSessionIdTextSize = 65;
constexpr size_t kAuthTempPasswordLen = 12;
constexpr size_t kAuthMaxPasswordLen = 128;  // the longest minimum length a policy may ask for

int auth_crypto_init();
void auth_crypto_cleanup();

// Overwrites n bytes in a way the compiler keeps.
void auth_crypto_wipe(void *p, size_t n);

// A local record or buffer that is wiped when it goes out of scope, on every path.
template <typename T>
struct AuthWiped {
    T value{};
    AuthWiped() = default;
    AuthWiped(const AuthWiped &) = delete;
    AuthWiped &operator=(const AuthWiped &) = delete;
    ~AuthWiped() { auth_crypto_wipe(&value, sizeof value); }
    T *operator->() { return &value; }
    T *get() { return &value; }
};

int auth_crypto_random_bytes(void *buf, size_t len);

// Writes a new "$p2$10000$<salt>$<key>" text into out (kAuthHashTextSize bytes).
int auth_crypto_password_hash(const char *password, char *out);

// 0 when password matches the stored text; -8 on mismatch or a malformed text.
int auth_crypto_password_verify(const char *password, const char *stored);

// Spends the work of one verification against a fixed stored hash of the current cost, so that a
// refusal with no stored hash to check takes as long as a wrong password; always -8.
int auth_crypto_password_verify_dummy(const char *password);

// How many derivations for a verification this process has run, so tests can see the work spent.
uint64_t auth_crypto_verify_count();

int auth_crypto_generate_uuid(char *out);        // kAuthUuidTextSize bytes
int auth_crypto_generate_session_id(char *out);  // kAuthSessionIdTextSize bytes

// A password of length characters (kAuthTempPasswordLen to kAuthMaxPasswordLen) and a NUL into out
// (size > length), drawn uniformly from capitals, small letters, digits 2 to 9 and eight specials,
// none that reads like another (no I, O, l, o, 0 or 1), with at least two capitals, two small
// letters, three digits and two specials. -3, -13.
int auth_crypto_generate_password(char *out, size_t size, size_t length);

// Twelve characters and a NUL into out; size must be at least 13.
int auth_crypto_generate_temp_password(char *out, size_t size);

// HMAC-SHA256 of data under key as 64 lower-case hex digits and a NUL (65 bytes).
int auth_crypto_hmac_sha256_hex(const void *data, size_t data_len, const void *key, size_t key_len, char *out);

#endif
