// db_app_perm — the app_permissions and app_versions tables, and single bits of a role's permission
// set. A command keeps its permission number for good: rows are deactivated, never deleted.
#ifndef DB_APP_PERM_H
#define DB_APP_PERM_H

#include "orvik_auth.h"

#include <cstddef>
#include <cstdint>

// Bits below this number are the application rights; commands are numbered from here up.
constexpr int kAuthFirstCommandBit = 32;

// The permission number of the active command, -1 when there is none, or -12 when the query fails.
int auth_db_app_perm_lookup(const char *app_name, const char *cmd_id);
// The number of the application's active commands, or -1 when the query fails.
int auth_db_app_perm_count_active(const char *app_name);
// The number a new command gets: one above the largest in use, at least 32; -1 when it would be
// 512 or more, or the query fails.
int auth_db_app_perm_next_id();
// Adds the command under the next number: that number, or -1.
int auth_db_app_perm_insert(const char *app_name, const char *cmd_id, const char *cmd_name, const char *category);
// Renames and reactivates a known command, or inserts a new one: its number, or -1.
int auth_db_app_perm_upsert(const char *app_name, const char *cmd_id, const char *cmd_name, const char *category);
// Every active command of every application by permission number, granted left 0; the array is
// the caller's (free), allocated also when empty.
int auth_db_app_perm_list_active(orvik_auth_command **out, int *out_count);
int auth_db_app_perm_deactivate_app(const char *app_name);
int auth_db_app_perm_deactivate(int permission_id);

int auth_db_app_version_set(const char *app_name, const char *version, const char *xml_path, int64_t xml_mtime);
// version may be null (size 0) when only the time is wanted; -7 when the application has no row.
int auth_db_app_version_get(const char *app_name, char *version, size_t size, int64_t *out_mtime);

// Load the role, set or clear one bit and write it back: 0, -3 for a bit outside 0 to 511, or the
// role table's codes (-7 no such role).
int auth_db_role_grant_permission(const char *role_id, int bit);
int auth_db_role_revoke_permission(const char *role_id, int bit);
// 1 when the role holds the bit, 0 when not, or a negative code.
int auth_db_role_check_permission(const char *role_id, int bit);

#endif
