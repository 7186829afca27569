// auth_subject — the account's name or the fingerprint of a name that belongs to no account. The
// fingerprint key is derived from the installation's secret key file under a label of its own, so
// the file's key never meets a text the user typed; the same name always gives the same digits.
#include "auth_subject.h"

#include "auth_crypto.h"
#include "auth_install.h"
#include "auth_ldap.h"
#include "auth_ldap_conn.h"
#include "db_users.h"
#include "orvik_auth.h"
#include "secret_box.h"

#include <cstring>

namespace {

constexpr size_t kFingerprintDigits = 16;

}  // namespace

int auth_subject_of(const char *username, int *known, char *fingerprint, size_t size) {
    if (username == nullptr || known == nullptr || fingerprint == nullptr || size < kFingerprintDigits + 1)
        return ORVIK_AUTH_ERR_INVALID_ARG;
    fingerprint[0] = '\0';
    AuthWiped<orvik_auth_user> user;
    *known = auth_db_user_get_by_username(username, user.get()) == ORVIK_AUTH_OK ||
                     ldap_provider_find_account(username, user.get()) == ORVIK_AUTH_OK
                 ? 1
                 : 0;
    if (*known) return ORVIK_AUTH_OK;
    unsigned char key[32];
    if (secret_derive_key(auth_install_key_file(), "orvik-sign-in-name-v1", key) != kSecretOk)
        return ORVIK_AUTH_ERR_CRYPTO;
    char hex[65];
    const int rc = auth_crypto_hmac_sha256_hex(username, std::strlen(username), key, sizeof key, hex);
    auth_crypto_wipe(key, sizeof key);
    if (rc != ORVIK_AUTH_OK) return rc;
    std::memcpy(fingerprint, hex, kFingerprintDigits);
    fingerprint[kFingerprintDigits] = '\0';
    auth_crypto_wipe(hex, sizeof hex);
    return ORVIK_AUTH_OK;
}

std::string auth_subject_diag(const char *username) {
    int known = 0;
    char fingerprint[kFingerprintDigits + 1] = {};
    // A name the library cannot place is not printed either; without a key it has no fingerprint.
    if (auth_subject_of(username, &known, fingerprint, sizeof fingerprint) == ORVIK_AUTH_OK && known)
        return auth_ldap_diag_value(username);
    return std::string("unknown:") + fingerprint;
}
