// auth_install — the installation settings the library holds while its database is open: the path
// of the secret key file, the CA file of directory servers, the vendor recovery key, and the initial
// password that an old settings file may still name. Never prints a value.
#ifndef AUTH_INSTALL_H
#define AUTH_INSTALL_H

#include <cstddef>

// Reads the settings file beside the database at db_path, creating it owner-only when the
// installation has none yet. 0, or -12 when it cannot be read or created.
int auth_install_load(const char *db_path);

// Forgets every value, wiping the secrets.
void auth_install_clear();

// The key file that protects stored secrets; empty while nothing is loaded.
const char *auth_install_key_file();

// The password that older installations gave every created or reset account alike, as an old
// settings file names it; empty when it names none. It decides no account's password: an account
// still holding it is refused at sign-in, and no password change may set it.
const char *auth_install_initial_password();

// The CA certificate file that ldaps:// servers are verified against; empty for the system's trust
// store.
const char *auth_install_ldap_ca_file();
// The vendor recovery key: the bytes of its value in the settings file and their count in *len.
// Length 0 when the installation names none.
const char *auth_install_vendor_secret(size_t *len);

#endif
