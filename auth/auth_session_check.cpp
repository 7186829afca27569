// auth_session_check — validation runs through the provider that signed the session in, so a
// directory session is served by the directory provider's slots. Prints nothing.
#include "auth_session_check.h"

#include "auth_lifecycle.h"
#include "auth_perm.h"

namespace {

// Lies in byte 0 under mask 0x40, so it falls within the u32 rights view.
constexpr int kAdminBit = 6;  // ORVIK_AUTH_PERM_ADMIN

}  // namespace

const auth_provider *auth_session_provider(const orvik_auth_session *session) {
    if (!auth_is_initialized() || session == nullptr) return nullptr;
    const auth_provider *provider = auth_manager_get_provider(session->auth_type);
    // A session whose auth_type has no registered provider is validated by the local provider
    // instead.
    return provider != nullptr ? provider : auth_manager_get_provider(ORVIK_AUTH_TYPE_LOCAL);
}

int auth_check_session(orvik_auth_session *session) {
    if (!auth_is_initialized()) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    if (session == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    const auth_provider *provider = auth_session_provider(session);
    // A provider without a validate_session slot is reported like a missing provider, not as
    // success.
    if (provider == nullptr || provider->validate_session == nullptr) return ORVIK_AUTH_ERR_NOT_INITIALIZED;
    return provider->validate_session(session);
}

int auth_session_is_admin(const orvik_auth_session *session) {
    // Reads the set as it is now, without validating or refreshing the session first.
    return session != nullptr && auth_perm_check(&session->permissions, kAdminBit) ? 1 : 0;
}

int auth_require_admin_session(orvik_auth_session *session) {
    // Validation runs first so that the admin test reads the refreshed permission set. Its failure
    // code is returned as it is, ahead of any -11.
    int rc = auth_check_session(session);
    if (rc != ORVIK_AUTH_OK) return rc;
    return auth_session_is_admin(session) ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_PERMISSION_DENIED;
}
