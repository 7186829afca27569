// The release functions of the exported front: null is ignored and every kind of record goes back
// through its own function (the sanitizer build checks that nothing leaks or is freed twice).
#include "orvik_auth.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Release, NullIsIgnored) {
    orvik_auth_user_destroy(nullptr);
    orvik_auth_user_list_free(nullptr, 3);
    orvik_auth_role_destroy(nullptr);
    orvik_auth_role_list_free(nullptr, 3);
    orvik_auth_session_destroy(nullptr);
}

TEST(Release, RecordsAndListsOfEveryKind) {
    orvik_auth_user_destroy(static_cast<orvik_auth_user *>(std::calloc(1, sizeof(orvik_auth_user))));
    orvik_auth_user_list_free(static_cast<orvik_auth_user *>(std::calloc(4, sizeof(orvik_auth_user))), 4);
    orvik_auth_user_list_free(static_cast<orvik_auth_user *>(std::calloc(16, sizeof(orvik_auth_user))), 0);
    orvik_auth_role_destroy(static_cast<orvik_auth_role *>(std::calloc(1, sizeof(orvik_auth_role))));
    orvik_auth_role_list_free(static_cast<orvik_auth_role *>(std::calloc(2, sizeof(orvik_auth_role))), 2);
    orvik_auth_session_destroy(static_cast<orvik_auth_session *>(std::calloc(1, sizeof(orvik_auth_session))));
}

} // namespace
