// auth_default_source — the installation's own directory source, written at start-up on a
// connection of its own to the database file, so that it never joins a transaction of the library's
// connection: SQLite's file locks order it with every other writer. Prints nothing.
#ifndef AUTH_DEFAULT_SOURCE_H
#define AUTH_DEFAULT_SOURCE_H

#include "orvik_auth.h"

// Inserts the source unless one with its name or its server_uri exists; *added 1 when it wrote it.
// The administrator password is stored protected under the key that the installation settings
// beside db_path name. 0; -3 for missing texts; -12 when the file or the statement fails; -13.
int auth_default_source_add(const char *db_path, const orvik_auth_ldap_source *source, int *added);

// *stored 1 when a source with the name or the server_uri holds a protected administrator
// password, else 0. 0; -3; -12.
int auth_default_source_password_stored(const char *db_path, const char *name, const char *server_uri, int *stored);

#endif
