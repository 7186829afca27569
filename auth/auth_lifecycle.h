// auth_lifecycle — the library's module state: whether it is initialised, and the steps that bring
// up and take down the crypto layer, the database and the provider registry together.
#ifndef AUTH_LIFECYCLE_H
#define AUTH_LIFECYCLE_H

// 1 between a successful auth_lifecycle_init and auth_lifecycle_cleanup, else 0.
int auth_is_initialized();

// Opens the database at db_path (null: "./orvik_auth.db") and registers the providers. 0 at once
// when already initialised; on failure everything acquired is released again and nothing stays open.
int auth_lifecycle_init(const char *db_path);

// Runs the providers' cleanup, empties the registry and closes the database; nothing unless
// initialised. Session rows stay in the database, so a kept record validates after a new init.
void auth_lifecycle_cleanup();

#endif
