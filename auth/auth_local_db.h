// auth_local_db — the local provider: passwords kept as stored hashes in the users table, and the
// user, session and role operations that the directory provider shares with it.
#ifndef AUTH_LOCAL_DB_H
#define AUTH_LOCAL_DB_H

#include "auth_manager.h"

extern const auth_provider auth_local_provider;

int local_db_authenticate(const char *username, const char *password, orvik_auth_user *out);
// A created user signs in with password once, within 72 hours, and must then choose its own.
int local_db_create_user(const char *username, const char *full_name, const char *email, const char *password,
                         const char *created_by, orvik_auth_user *out);
int local_db_get_user(const char *user_id, orvik_auth_user *out);
int local_db_update_user(const orvik_auth_user *user);
int local_db_delete_user(const char *user_id);
// Gives the user password, to be changed at its one sign-in within 72 hours, clears its failed count
// and lock and ends its sessions, all or nothing.
int local_db_reset_password(const char *user_id, const char *password);
int local_db_change_password(const char *user_id, const char *old_password, const char *new_password,
                             const char *keep_session_id = nullptr);
int local_db_create_session(const orvik_auth_user *user, const char *ip_address, const char *device_info,
                            orvik_auth_session *out);
int local_db_validate_session(orvik_auth_session *session);
// local_db_validate_session without moving the session's end on or noting activity.
int local_db_read_session(orvik_auth_session *session);
int local_db_logout_session(orvik_auth_session *session);
// Why the session's row no longer validates (ORVIK_AUTH_SESSION_END_*), by the checks of the
// validation in their order; changes nothing.
int local_db_session_end_reason(const orvik_auth_session *session, int *reason);
int local_db_create_role(const char *role_name, const char *description, const orvik_auth_permissions *permissions,
                         const char *created_by, orvik_auth_role *out);
int local_db_get_role(const char *role_id, orvik_auth_role *out);
int local_db_assign_role(const char *user_id, const char *role_id);
int local_db_user_permissions(const char *user_id, orvik_auth_permissions *out);
int local_provider_init();
void local_provider_cleanup();

#endif
