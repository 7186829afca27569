// auth_session_check — the two checks at the top of the exports that take a session: the session
// check (validation through the session's provider) and the administrator gate. Every export of
// the library that takes a session runs one of them before it looks at its own arguments.
#ifndef AUTH_SESSION_CHECK_H
#define AUTH_SESSION_CHECK_H

#include "auth_manager.h"
#include "orvik_auth.h"

// The provider registered for the session's auth_type, the local provider standing in when that
// type has none; null when neither exists or the library is not initialised.
const auth_provider *auth_session_provider(const orvik_auth_session *session);

// -5 before init, -3 for a null session, -5 without a provider or its validate_session slot, else
// the slot's code: 0 with the record refreshed and extended, -10 for a session that has ended.
int auth_check_session(orvik_auth_session *session);

// 1 when the record's permission set holds the administer bit; reads the record only.
int auth_session_is_admin(const orvik_auth_session *session);

// The session check, then -11 unless the refreshed permission set holds the administer bit.
int auth_require_admin_session(orvik_auth_session *session);

#endif
