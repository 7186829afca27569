// auth_install — the installation settings the library holds while its database is open: the path
// of the secret key file, the initial password of new and reset accounts and the vendor recovery
// key. Never prints a value.
#ifndef AUTH_INSTALL_H
#define AUTH_INSTALL_H

#include <cstddef>

// Reads the settings file beside the database at db_path, creating it owner-only with a fresh
// initial password when the installation has none yet. 0, or -12 when it cannot be read or created.
int auth_install_load(const char *db_path);

// Forgets every value, wiping the secrets.
void auth_install_clear();

// The key file that protects stored secrets; empty while nothing is loaded.
const char *auth_install_key_file();

// The password a local account gets when it is created or reset by an administrator; empty when
// the installation names none.
const char *auth_install_initial_password();

// The CA certificate file that ldaps:// servers are verified against; empty for the system's trust
// store.
const char *auth_install_ldap_ca_file();
// The vendor recovery key: the bytes of its value in the settings file and their count in *len.
// Length 0 when the installation names none.
const char *auth_install_vendor_secret(size_t *len);

#endif
