// auth_first_password — the password with which an administrator hands a created or reset local
// account to its owner: drawn at random for that account alone, long enough for the policy in
// force, valid for 72 hours and for one sign-in, which must change it. Between the drawing and the
// hand-over it is held in memory for the administrator's session that made it, which takes it
// once; it is never stored in the clear and never printed.
#ifndef AUTH_FIRST_PASSWORD_H
#define AUTH_FIRST_PASSWORD_H

#include "auth_crypto.h"

#include <cstddef>
#include <cstdint>

constexpr int64_t kAuthFirstPasswordLifetime = 72 * 3600;
constexpr size_t kAuthFirstPasswordSize = kAuthMaxPasswordLen + 1;  // the longest one with its NUL

// Draws a password that meets the policy in force into out (kAuthFirstPasswordSize bytes): as many
// characters as the policy's minimum length asks for, at least twelve. -13, or -3 when the policy
// asks for more than kAuthMaxPasswordLen characters.
int auth_first_password_draw(char *out);

// When a password set now stops signing in.
int64_t auth_first_password_expiry();

// Holds password for the session session_id to take, in place of any password held before.
void auth_first_password_hold(const char *session_id, const char *password);

// Copies the held password into out (size bytes with its NUL) and forgets it, when it was drawn for
// session_id: 0; -7 when none is held for that session; -3 when out is too small (out emptied, the
// password still held).
int auth_first_password_take(const char *session_id, char *out, size_t size);

// Forgets the held password: any (session_id null) or only one drawn for session_id.
void auth_first_password_forget(const char *session_id = nullptr);

#endif
