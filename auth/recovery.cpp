// recovery — request codes, auth codes and the one-time reset. Prints nothing; every failure is a
// result code. The temporary password leaves only through the caller's out text and only on success;
// the derived auth code, the password's hash and every random draw are wiped before returning.
#include "recovery.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_install.h"
#include "db_recovery.h"
#include "db_session.h"
#include "db_users.h"
#include "orvik_auth.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

namespace {

// The capital letters without I and O, then the digits 2 to 9: nothing an operator can misread.
constexpr char BASE32_ALPHABET[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kSymbols = 16;
constexpr size_t kAuthCodeLen = kRecoveryCodeBufferSize - 1;  // "AUTH-" and four groups of four

char symbol(unsigned char b) { return BASE32_ALPHABET[b & 0x1F]; }

// Writes prefix and the sixteen symbols in four dash-separated groups of four.
void write_code(const char *prefix, const char (&symbols)[kSymbols], char *out, size_t size) {
    char groups[4][5] = {};
    for (size_t g = 0; g < 4; ++g) std::memcpy(groups[g], symbols + 4 * g, 4);
    std::snprintf(out, size, "%s-%s-%s-%s-%s", prefix, groups[0], groups[1], groups[2], groups[3]);
    auth_crypto_wipe(groups, sizeof groups);
}

// The auth code of request_code under key: the first sixteen hex digits of the HMAC, each taken to
// a symbol by its low five bits. out holds kRecoveryCodeBufferSize bytes.
int derive_auth_code(const char *request_code, const void *key, size_t key_len, char *out) {
    char hex[kAuthSessionIdTextSize];
    int rc = auth_crypto_hmac_sha256_hex(request_code, std::strlen(request_code), key, key_len, hex);
    if (rc == ORVIK_AUTH_OK) {
        char symbols[kSymbols];
        for (size_t i = 0; i < kSymbols; ++i) symbols[i] = symbol(static_cast<unsigned char>(hex[i]));
        write_code("AUTH", symbols, out, kRecoveryCodeBufferSize);
        auth_crypto_wipe(symbols, sizeof symbols);
    }
    auth_crypto_wipe(hex, sizeof hex);
    return rc;
}

// Whole-text comparison in constant time, ASCII letter case ignored; expected is upper case already.
bool auth_codes_match(const char *offered, const char *expected) {
    if (std::strlen(offered) != kAuthCodeLen) return false;
    char folded[kAuthCodeLen];
    for (size_t i = 0; i < kAuthCodeLen; ++i) {
        char c = offered[i];
        folded[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    bool same = CRYPTO_memcmp(folded, expected, kAuthCodeLen) == 0;
    auth_crypto_wipe(folded, sizeof folded);
    return same;
}

// The answer for a request that is no longer pending.
int closed_status_code(int status) {
    return status == ORVIK_AUTH_RECOVERY_USED ? ORVIK_AUTH_ERR_RECOVERY_USED : ORVIK_AUTH_ERR_RECOVERY_EXPIRED;
}

// Sets the new password, ends the user's sessions and uses up the request, all or nothing, so a
// request can never reset a password twice. -7 when the user was deleted meanwhile, else -12.
int reset_user(const char *request_code, const char *user_id, const char *hash) {
    int64_t expires = auth_new_password_expiry();
    int rc = auth_db_in_transaction([&] {
        int step = auth_db_user_reset_password(user_id, hash, kRecoveryResetBy, expires);
        if (step != ORVIK_AUTH_OK) return step;
        if (auth_db_session_revoke_all_for_user(user_id) != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_DATABASE;
        return auth_db_recovery_update_status(request_code, ORVIK_AUTH_RECOVERY_USED, kRecoveryResetBy);
    });
    if (rc == ORVIK_AUTH_OK || rc == ORVIK_AUTH_ERR_NOT_FOUND) return rc;
    return ORVIK_AUTH_ERR_DATABASE;
}

}  // namespace

int recovery_generate_request(const char *username, const char *device_serial, char *out_code, size_t size) {
    if (username == nullptr || device_serial == nullptr || out_code == nullptr || size < kRecoveryCodeBufferSize) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    AuthWiped<orvik_auth_user> user;
    if (auth_db_user_get_by_username(username, user.get()) != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_NOT_FOUND;
    char request_id[kAuthUuidTextSize];
    int rc = auth_crypto_generate_uuid(request_id);
    if (rc != ORVIK_AUTH_OK) return rc;
    unsigned char random[kSymbols];
    rc = auth_crypto_random_bytes(random, sizeof random);
    if (rc == ORVIK_AUTH_OK) {
        char symbols[kSymbols];
        for (size_t i = 0; i < kSymbols; ++i) symbols[i] = symbol(random[i]);
        write_code("REQ", symbols, out_code, size);
        auth_crypto_wipe(symbols, sizeof symbols);
    }
    auth_crypto_wipe(random, sizeof random);
    if (rc != ORVIK_AUTH_OK) return rc;
    return auth_db_recovery_create(request_id, out_code, device_serial, user->user_id, username,
                                   auth_now() + kRecoveryLifetimeSeconds);
}

int recovery_vendor_generate_auth_code(const char *request_code, const uint8_t *key, int key_len, char *out,
                                       size_t size) {
    if (request_code == nullptr || key == nullptr || key_len < 0 || out == nullptr || size < kRecoveryCodeBufferSize) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    return derive_auth_code(request_code, key, static_cast<size_t>(key_len), out);
}

int recovery_verify_and_reset(const char *request_code, const char *auth_code, char *out_password, size_t size) {
    if (request_code == nullptr || auth_code == nullptr || out_password == nullptr ||
        size < kRecoveryPasswordBufferSize) {
        return ORVIK_AUTH_ERR_INVALID_ARG;
    }
    char user_id[sizeof(orvik_auth_user::user_id)];
    int64_t expires_at = 0;
    int status = 0;
    int failures = 0;
    if (auth_db_recovery_get_by_code(request_code, nullptr, 0, user_id, sizeof user_id, nullptr, 0, &expires_at,
                                     &status, &failures) != ORVIK_AUTH_OK) {
        return ORVIK_AUTH_ERR_NOT_FOUND;
    }
    if (status != ORVIK_AUTH_RECOVERY_PENDING) return closed_status_code(status);
    if (expires_at < auth_now()) {
        auth_db_recovery_update_status(request_code, ORVIK_AUTH_RECOVERY_EXPIRED, nullptr);
        return ORVIK_AUTH_ERR_RECOVERY_EXPIRED;
    }
    if (failures >= kRecoveryMaxFailures) return ORVIK_AUTH_ERR_RECOVERY_ATTEMPTS;

    // Under an empty key anyone could compute the codes, so without a key nothing is accepted.
    size_t key_len = 0;
    const char *key = auth_install_vendor_secret(&key_len);
    if (key_len == 0) return ORVIK_AUTH_ERR_GENERAL;
    char expected[kRecoveryCodeBufferSize];
    int rc = derive_auth_code(request_code, key, key_len, expected);
    bool match = rc == ORVIK_AUTH_OK && auth_codes_match(auth_code, expected);
    auth_crypto_wipe(expected, sizeof expected);
    if (rc != ORVIK_AUTH_OK) return rc;
    if (!match) {
        rc = auth_db_recovery_increment_failure(request_code);
        return rc == ORVIK_AUTH_OK ? ORVIK_AUTH_ERR_RECOVERY_CODE : rc;
    }

    rc = auth_crypto_generate_temp_password(out_password, size);
    if (rc != ORVIK_AUTH_OK) return rc;
    char hash[kAuthHashTextSize];
    rc = auth_crypto_password_hash(out_password, hash);
    if (rc == ORVIK_AUTH_OK) {
        rc = reset_user(request_code, user_id, hash);
    } else {
        rc = ORVIK_AUTH_ERR_CRYPTO;
    }
    auth_crypto_wipe(hash, sizeof hash);
    if (rc != ORVIK_AUTH_OK) auth_crypto_wipe(out_password, size);
    return rc;
}

int recovery_cancel_request(const char *request_code) {
    if (request_code == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    int status = 0;
    int rc = auth_db_recovery_get_by_code(request_code, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &status, nullptr);
    if (rc != ORVIK_AUTH_OK) return rc;
    // The record of a completed or ended request is kept as it is.
    if (status != ORVIK_AUTH_RECOVERY_PENDING) return closed_status_code(status);
    return auth_db_recovery_update_status(request_code, ORVIK_AUTH_RECOVERY_CANCELLED, nullptr);
}

int recovery_get_status(const char *request_code, int *status, int64_t *expires_at, int *failure_count) {
    if (request_code == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    return auth_db_recovery_get_by_code(request_code, nullptr, 0, nullptr, 0, nullptr, 0, expires_at, status,
                                        failure_count);
}
