// auth_install — the installation settings the library holds while its database is open: the path
// of the secret key file and the initial password of new and reset accounts. Never prints a value.
#ifndef AUTH_INSTALL_H
#define AUTH_INSTALL_H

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

#endif
