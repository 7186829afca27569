// auth_first_password — one held password at a time, wiped when it is taken, replaced or forgotten.
// Prints nothing.
#include "auth_first_password.h"

#include "auth_db.h"
#include "auth_manager.h"
#include "orvik_auth.h"

#include <algorithm>
#include <cstring>

namespace {

struct Held {
    bool present = false;
    char session_id[65] = {};
    char password[kAuthFirstPasswordSize] = {};
};

Held g_held;

void wipe_held() {
    auth_crypto_wipe(&g_held, sizeof g_held);
    g_held.present = false;
}

}  // namespace

int auth_first_password_draw(char *out) {
    if (out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    out[0] = '\0';
    const int min_length = auth_setting_get_int(AUTH_KEY_PW_MIN_LENGTH, 8);
    const size_t wanted = min_length > 0 ? static_cast<size_t>(min_length) : 0;
    const size_t length = std::max(kAuthTempPasswordLen, wanted);
    if (length > kAuthMaxPasswordLen) return ORVIK_AUTH_ERR_INVALID_ARG;
    int rc = auth_crypto_generate_password(out, kAuthFirstPasswordSize, length);
    // Every class is drawn and the length is the policy's, so this holds; checked all the same,
    // since an account must never be handed out under a password the policy refuses.
    if (rc == ORVIK_AUTH_OK) rc = auth_manager_validate_password_policy(out);
    if (rc != ORVIK_AUTH_OK) auth_crypto_wipe(out, kAuthFirstPasswordSize);
    return rc;
}

int64_t auth_first_password_expiry() { return auth_now() + kAuthFirstPasswordLifetime; }

void auth_first_password_hold(const char *session_id, const char *password) {
    wipe_held();
    if (session_id == nullptr || password == nullptr) return;
    if (std::strlen(session_id) >= sizeof g_held.session_id || std::strlen(password) >= sizeof g_held.password) return;
    std::strcpy(g_held.session_id, session_id);
    std::strcpy(g_held.password, password);
    g_held.present = true;
}

int auth_first_password_take(const char *session_id, char *out, size_t size) {
    if (out == nullptr || size == 0) return ORVIK_AUTH_ERR_INVALID_ARG;
    out[0] = '\0';
    if (session_id == nullptr || !g_held.present || std::strcmp(g_held.session_id, session_id) != 0)
        return ORVIK_AUTH_ERR_NOT_FOUND;
    const size_t len = std::strlen(g_held.password);
    if (len >= size) return ORVIK_AUTH_ERR_INVALID_ARG;
    std::memcpy(out, g_held.password, len + 1);
    wipe_held();
    return ORVIK_AUTH_OK;
}

void auth_first_password_forget(const char *session_id) {
    if (session_id == nullptr || (g_held.present && std::strcmp(g_held.session_id, session_id) == 0)) wipe_held();
}
