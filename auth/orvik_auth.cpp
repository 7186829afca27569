// orvik_auth — the exported front of the library. Prints nothing; every failure is a result code.
#include "orvik_auth.h"

#include "auth_crypto.h"

#include <cstdlib>

namespace {

template <typename T>
void wipe_and_free(T *records, int count) {
    if (records == nullptr) return;
    if (count > 0) auth_crypto_wipe(records, static_cast<size_t>(count) * sizeof(T));
    std::free(records);
}

} // namespace

extern "C" {

void orvik_auth_user_destroy(orvik_auth_user *user) { wipe_and_free(user, 1); }

void orvik_auth_user_list_free(orvik_auth_user *users, int count) { wipe_and_free(users, count); }

void orvik_auth_role_destroy(orvik_auth_role *role) { wipe_and_free(role, 1); }

void orvik_auth_role_list_free(orvik_auth_role *roles, int count) { wipe_and_free(roles, count); }

void orvik_auth_session_destroy(orvik_auth_session *session) { wipe_and_free(session, 1); }

} // extern "C"
