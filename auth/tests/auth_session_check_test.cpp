// The session check and the administrator gate that every export taking a session runs first.
#include "api_fixture.h"

#include "auth_lifecycle.h"
#include "auth_session_check.h"

namespace {

using namespace authtest;

using SessionCheck = ApiTest;

// The session is opened while the library is up, so the record is real; after cleanup the
// not-initialised code comes ahead even of the null-argument case, and the provider lookup answers
// nullptr.
TEST_F(SessionCheck, BeforeInitEveryCheckAnswersNotInitialised) {
    SessionPtr s = open_session_of("ann", ORVIK_AUTH_PERM_ADMIN);
    ASSERT_TRUE(s);
    orvik_auth_cleanup();
    EXPECT_EQ(auth_check_session(s.get()), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(auth_check_session(nullptr), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(auth_require_admin_session(s.get()), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(auth_require_admin_session(nullptr), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(auth_session_provider(s.get()), nullptr);
}

// With the library initialised, both checks report a null session as an invalid argument.
TEST_F(SessionCheck, NullSessionIsAnInvalidArgument) {
    EXPECT_EQ(auth_check_session(nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(auth_require_admin_session(nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
}

// Type 7 has no registered provider, so the lookup falls back to the local provider and validation
// succeeds through it.
TEST_F(SessionCheck, TypeWithoutProviderIsValidatedByTheLocalProvider) {
    SessionPtr s = open_session_of("ann", ORVIK_AUTH_PERM_READ);
    ASSERT_TRUE(s);
    s->auth_type = 7;
    EXPECT_EQ(auth_session_provider(s.get()), &auth_local_provider);
    EXPECT_EQ(auth_check_session(s.get()), 0);
    EXPECT_EQ(s->auth_type, ORVIK_AUTH_TYPE_LOCAL);  // refreshed from the row
}

TEST_F(SessionCheck, ProviderWithoutValidationAnswersNotInitialised) {
    // A copy of the local provider registered under type 5 with no validate_session hook; static
    // storage keeps the address passed to registration alive beyond this test body.
    static const auth_provider no_validation = [] {
        auth_provider p = auth_local_provider;
        p.type = 5;
        p.validate_session = nullptr;
        return p;
    }();
    ASSERT_EQ(auth_manager_register_provider(&no_validation), 0);
    SessionPtr s = open_session_of("ann", ORVIK_AUTH_PERM_ADMIN);
    ASSERT_TRUE(s);
    s->auth_type = 5;
    // A provider lacking the validation hook yields the not-initialised code from both checks
    // rather than a pass.
    EXPECT_EQ(auth_check_session(s.get()), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(auth_require_admin_session(s.get()), ORVIK_AUTH_ERR_NOT_INITIALIZED);
}

TEST_F(SessionCheck, RevokedSessionAnswersItsCodeThroughBothChecks) {
    SessionPtr s = open_session_of("ann", ORVIK_AUTH_PERM_ADMIN);
    ASSERT_TRUE(s);
    // Status 1 on every stored session row marks it revoked while the caller's record is
    // untouched; the gate passes the session-invalid code through unchanged instead of reporting a
    // permission failure.
    exec_sql("UPDATE sessions SET status = 1;");
    EXPECT_EQ(auth_check_session(s.get()), ORVIK_AUTH_ERR_SESSION_INVALID);
    EXPECT_EQ(auth_require_admin_session(s.get()), ORVIK_AUTH_ERR_SESSION_INVALID);
}

// The gate reads the set that validation just recomputed, not the one the caller holds.
TEST_F(SessionCheck, AdministratorGateTestsTheRefreshedSet) {
    SessionPtr admin = open_session_of("ann", ORVIK_AUTH_PERM_ADMIN | ORVIK_AUTH_PERM_READ);
    SessionPtr reader = open_session_of("ben", ORVIK_AUTH_PERM_READ);
    ASSERT_TRUE(admin && reader);
    // The reader passes plain validation but not the gate, so the two checks differ only in the
    // permission test.
    EXPECT_EQ(auth_require_admin_session(admin.get()), 0);
    EXPECT_EQ(auth_require_admin_session(reader.get()), ORVIK_AUTH_ERR_PERMISSION_DENIED);
    EXPECT_EQ(auth_check_session(reader.get()), 0);

    auth_perm_set(&reader->permissions, 6);  // forged in the caller's record
    EXPECT_EQ(auth_require_admin_session(reader.get()), ORVIK_AUTH_ERR_PERMISSION_DENIED);

    // Removing the role assignment held by ann leaves her no granted bits: the gate now denies
    // her, and validation has overwritten her held set with zero.
    exec_sql("DELETE FROM user_roles WHERE role_id = (SELECT role_id FROM roles WHERE role_name = 'role of ann');");
    EXPECT_EQ(auth_require_admin_session(admin.get()), ORVIK_AUTH_ERR_PERMISSION_DENIED);
    EXPECT_EQ(auth_perm_to_u32(&admin->permissions), 0u);
}

}  // namespace
