// db_session — the sessions table. Rows are never deleted: a session is active until revoked.
// The user name, permission set and password flags of a record are not stored in the row.
#ifndef DB_SESSION_H
#define DB_SESSION_H

#include "orvik_auth.h"

#include <cstdint>

int auth_db_session_insert(const orvik_auth_session *session);
// 0 for an active row, -10 for a revoked one (the record is filled all the same), -7 for none.
int auth_db_session_get(const char *session_id, orvik_auth_session *out);
int auth_db_session_touch(const char *session_id, int64_t expires_at, int64_t last_activity_at);
int auth_db_session_revoke(const char *session_id);
// Revokes every active session of the user but except_session_id (null: every one).
int auth_db_session_revoke_all_for_user(const char *user_id, const char *except_session_id = nullptr);

#endif
