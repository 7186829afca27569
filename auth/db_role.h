// db_role — the roles and user_roles tables and the queries that join them. A user's permission
// set is the union of the sets of all its roles.
#ifndef DB_ROLE_H
#define DB_ROLE_H

#include "orvik_auth.h"

int auth_db_role_insert(const orvik_auth_role *role);
int auth_db_role_get(const char *role_id, orvik_auth_role *out);
int auth_db_role_get_by_name(const char *role_name, orvik_auth_role *out);
int auth_db_role_update(const orvik_auth_role *role);
// Removes the role and its assignments; -12 while a container grant still names it.
int auth_db_role_delete(const char *role_id);
int auth_db_user_role_assign(const char *user_id, const char *role_id, const char *assigned_by);
int auth_db_user_role_revoke(const char *user_id, const char *role_id);
// Arrays are the caller's (orvik_auth_role_list_free); an empty list is an allocated empty array.
int auth_db_role_list(orvik_auth_role **out, int *out_count);
int auth_db_user_role_list(const char *user_id, orvik_auth_role **out, int *out_count);
int auth_db_user_permissions(const char *user_id, orvik_auth_permissions *out);
// 1 when an active local user holds the administrator right through one of its roles, else 0; -12.
int auth_db_local_admin_exists();
int auth_db_user_role_count(const char *user_id, int *out_count);
// Every user_roles row of user_id by role id, with its role's columns; a record with only the role
// id where the role is gone. The array is the caller's (orvik_auth_role_list_free).
int auth_db_user_role_rows(const char *user_id, orvik_auth_role **out, int *out_count);

#endif
