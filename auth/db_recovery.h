// db_recovery — the password_recovery_requests table. Rows are never deleted: a request stays with
// its final status. Checks its arguments and nothing else; the recovery procedure decides.
#ifndef DB_RECOVERY_H
#define DB_RECOVERY_H

#include <cstddef>
#include <cstdint>

// A new pending request created now; -6 when the id or the code is already in the table.
int auth_db_recovery_create(const char *request_id, const char *code, const char *device_serial,
                            const char *target_user_id, const char *target_username, int64_t expires_at);

// The request with exactly this code; every out is optional (null), texts cut to their sizes.
int auth_db_recovery_get_by_code(const char *code, char *request_id, size_t request_id_size, char *target_user_id,
                                 size_t target_user_id_size, char *target_username, size_t target_username_size,
                                 int64_t *expires_at, int *status, int *failure_count);

// Sets the status, used_at (now for the used status, else 0) and reset_by (empty for null).
int auth_db_recovery_update_status(const char *code, int status, const char *reset_by);

int auth_db_recovery_increment_failure(const char *code);

// Marks every pending request whose expiry has passed as expired; -5 while the database is closed.
int auth_db_recovery_cleanup_expired();

#endif
