// auth_lifecycle — one set of module state per process, set up by init and released by cleanup.
// Prints nothing itself (the database layer prints its own lines); every failure is a result code.
#include "auth_lifecycle.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "auth_ldap.h"
#include "auth_local_db.h"
#include "auth_manager.h"
#include "db_recovery.h"
#include "orvik_auth.h"

namespace {

int g_initialized = 0;

constexpr char kDefaultDbPath[] = "./orvik_auth.db";

// Undoes a partly done init, newest step first.
void release(bool registry) {
    if (registry) auth_manager_cleanup();
    auth_db_close();
    auth_crypto_cleanup();
}

}  // namespace

int auth_is_initialized() { return g_initialized; }

int auth_lifecycle_init(const char *db_path) {
    if (g_initialized) return ORVIK_AUTH_OK;
    int rc = auth_crypto_init();
    if (rc != ORVIK_AUTH_OK) return rc;
    rc = auth_db_open(db_path != nullptr ? db_path : kDefaultDbPath);
    if (rc != ORVIK_AUTH_OK) {
        auth_crypto_cleanup();
        return rc;
    }
    rc = auth_manager_init();
    if (rc != ORVIK_AUTH_OK) {
        release(false);
        return rc;
    }
    // Local first: lookups by type take the first match, and the local provider is the stand-in.
    rc = auth_manager_register_provider(&auth_local_provider);
    if (rc != ORVIK_AUTH_OK) {
        release(true);
        return rc;
    }
    if (auth_local_provider.init != nullptr) {
        rc = auth_local_provider.init();
        if (rc != ORVIK_AUTH_OK) {
            release(true);
            return rc;
        }
    }
    rc = auth_manager_register_provider(&auth_ldap_provider);
    if (rc != ORVIK_AUTH_OK) {
        release(true);
        return rc;
    }
    // A directory provider that fails to start leaves directory sign-in to answer for itself.
    const auth_provider *directory = auth_manager_get_provider(ORVIK_AUTH_TYPE_LDAP);
    if (directory != nullptr && directory->init != nullptr) directory->init();
    // Requests that ran out while the library was down read as expired from now on.
    auth_db_recovery_cleanup_expired();
    g_initialized = 1;
    return ORVIK_AUTH_OK;
}

void auth_lifecycle_cleanup() {
    if (!g_initialized) return;
    // Cleared first, so nothing reached from the providers' cleanup counts as initialised.
    g_initialized = 0;
    if (auth_local_provider.cleanup != nullptr) auth_local_provider.cleanup();
    const auth_provider *directory = auth_manager_get_provider(ORVIK_AUTH_TYPE_LDAP);
    if (directory != nullptr && directory->cleanup != nullptr) directory->cleanup();
    release(true);
}
