// auth_install — loads the installation settings file when the database opens and keeps its values
// until it closes. A missing file is created owner-only with the default key file; no password is
// built into the library or written to the file.
#include "auth_install.h"

#include "auth_crypto.h"
#include "install_settings.h"
#include "orvik_auth.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

std::string g_key_file;
std::string g_initial_password;
std::string g_ldap_ca_file;
std::string g_vendor_secret;

void wipe(std::string &s) {
    if (!s.empty()) auth_crypto_wipe(&s[0], s.size());
    s.clear();
}

int create_defaults(const std::string &path) {
    InstallSettings values;
    values.set(kInstallKeySecretKeyFile, kInstallDefaultKeyFile);
    int rc = install_settings_create(path, values);
    // Another process may have created it first; reading it then gives the same values to both.
    return rc == kInstallOk || rc == kInstallExists ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_DATABASE;
}

}  // namespace

namespace {

int load(const char *db_path) {
    auth_install_clear();
    if (db_path == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    std::string path = install_settings_path(db_path);
    InstallSettings values;
    int rc = install_settings_read(path, &values);
    if (rc == kInstallMissing) {
        if (create_defaults(path) == ORVIK_AUTH_OK) rc = install_settings_read(path, &values);
    }
    if (rc == kInstallNoMemory) return ORVIK_AUTH_ERR_NO_MEMORY;
    if (rc != kInstallOk) {
        std::fprintf(stderr, "[orvik_auth] cannot read installation settings '%s'\n", path.c_str());
        return ORVIK_AUTH_ERR_DATABASE;
    }
    g_key_file = install_settings_resolve(path, values.get(kInstallKeySecretKeyFile, kInstallDefaultKeyFile));
    if (const std::string *initial = values.find(kInstallKeyInitialPassword)) g_initial_password.assign(*initial);
    std::string ca = values.get(kInstallKeyLdapCaFile);
    if (!ca.empty()) g_ldap_ca_file = install_settings_resolve(path, ca);
    if (const std::string *vendor = values.find(kInstallKeyVendorSecret)) g_vendor_secret.assign(*vendor);
    return ORVIK_AUTH_OK;
}

}  // namespace

// No allocation failure leaves here: the caller is a C entry point.
int auth_install_load(const char *db_path) {
    try {
        return load(db_path);
    } catch (const std::bad_alloc &) {
        auth_install_clear();
        return ORVIK_AUTH_ERR_NO_MEMORY;
    } catch (...) {
        auth_install_clear();
        return ORVIK_AUTH_ERR_GENERAL;
    }
}

void auth_install_clear() {
    g_key_file.clear();
    g_ldap_ca_file.clear();
    wipe(g_initial_password);
    wipe(g_vendor_secret);
}

const char *auth_install_key_file() { return g_key_file.c_str(); }

const char *auth_install_initial_password() { return g_initial_password.c_str(); }

const char *auth_install_ldap_ca_file() { return g_ldap_ca_file.c_str(); }
const char *auth_install_vendor_secret(size_t *len) {
    if (len != nullptr) *len = g_vendor_secret.size();
    return g_vendor_secret.data();
}
