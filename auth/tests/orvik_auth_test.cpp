// The exported front: lifecycle exports, the first administrator, the security settings and the
// release functions (the sanitizer build checks that nothing leaks or is freed twice).
#include "api_fixture.h"

#include <cstdlib>

namespace {

using namespace authtest;

// Each release function must return without effect when handed a null pointer, even when the list
// forms get a nonzero count; the sanitizer build would report any crash or bad free here.
TEST(Release, NullIsIgnored) {
    orvik_auth_user_destroy(nullptr);
    orvik_auth_user_list_free(nullptr, 3);
    orvik_auth_role_destroy(nullptr);
    orvik_auth_role_list_free(nullptr, 3);
    orvik_auth_session_destroy(nullptr);
}

// Records from calloc have every pointer field null, so each release must free the block without
// touching null members. The list freed with a count of 0 shows that the array itself is still
// freed, or the sanitizer build reports a leak.
TEST(Release, RecordsAndListsOfEveryKind) {
    orvik_auth_user_destroy(static_cast<orvik_auth_user *>(std::calloc(1, sizeof(orvik_auth_user))));
    orvik_auth_user_list_free(static_cast<orvik_auth_user *>(std::calloc(4, sizeof(orvik_auth_user))), 4);
    orvik_auth_user_list_free(static_cast<orvik_auth_user *>(std::calloc(16, sizeof(orvik_auth_user))), 0);
    orvik_auth_role_destroy(static_cast<orvik_auth_role *>(std::calloc(1, sizeof(orvik_auth_role))));
    orvik_auth_role_list_free(static_cast<orvik_auth_role *>(std::calloc(2, sizeof(orvik_auth_role))), 2);
    orvik_auth_session_destroy(static_cast<orvik_auth_session *>(std::calloc(1, sizeof(orvik_auth_session))));
}

// The version is answered before any init, and the test compares its content, not just that it is
// non-null.
TEST(Version, IsAStaticTextAvailableBeforeInit) { EXPECT_STREQ(orvik_auth_get_version(), "1.0.0"); }

TEST(BeforeInit, LifecycleExportsAnswerNotInitialised) {
    EXPECT_EQ(orvik_auth_needs_setup(), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(orvik_auth_create_initial_admin("root", kApiPassword), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    // Without init the answer is ORVIK_AUTH_ERR_NOT_INITIALIZED even for null arguments, so the
    // init check comes before any argument check.
    EXPECT_EQ(orvik_auth_create_initial_admin(nullptr, nullptr), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(orvik_auth_configure_security(30, 5, 30, 8, 1, 90), ORVIK_AUTH_ERR_NOT_INITIALIZED);
}

class FirstAdmin : public ApiTest {
protected:
    // Counts every row in users, soft-deleted ones included, so a refusal that left even a deleted
    // row behind would show.
    int user_rows() { return static_cast<int>(query_int("SELECT COUNT(*) FROM users;")); }
};

// needs_setup answers a flag of 1 or 0 here, not a result code. Once a live user exists, a second
// first administrator is refused with ORVIK_AUTH_ERR_EXISTS whatever its username.
TEST_F(FirstAdmin, SetupIsNeededBeforeAndNotAfter) {
    EXPECT_EQ(orvik_auth_needs_setup(), 1);
    ASSERT_EQ(orvik_auth_create_initial_admin("root", kApiPassword), 0);
    EXPECT_EQ(orvik_auth_needs_setup(), 0);
    EXPECT_EQ(orvik_auth_create_initial_admin("root2", kApiPassword), ORVIK_AUTH_ERR_EXISTS);
    // A soft-deleted last user leaves the installation without any, so setup is needed again.
    exec_sql("UPDATE users SET is_deleted = 1, status = 2;");
    EXPECT_EQ(orvik_auth_needs_setup(), 1);
}

// The first administrator gets a fixed full name, "system" as creator, and no forced password
// change, and the role it is given is created with its own description and creator.
TEST_F(FirstAdmin, GetsEveryCommandAndTheSixteenDefinedRights) {
    ASSERT_EQ(orvik_auth_create_initial_admin("root", kApiPassword), 0);
    orvik_auth_user u;
    ASSERT_EQ(auth_db_user_get_by_username("root", &u), 0);
    EXPECT_STREQ(u.full_name, "System Administrator");
    EXPECT_STREQ(u.created_by, "system");
    EXPECT_EQ(u.must_change_password, 0);
    orvik_auth_role r;
    ASSERT_EQ(auth_db_role_get_by_name("Administrator", &r), 0);
    EXPECT_STREQ(r.description, "Built-in administrator role");
    EXPECT_STREQ(r.created_by, "system");
    // The 32-bit view reads 65535, so the low sixteen bits are set and bits 16 to 31 are clear;
    // the loop then requires every bit from 32 up to ORVIK_AUTH_PERMISSION_BITS to be set as well.
    EXPECT_EQ(auth_perm_to_u32(&r.permissions), 65535u);
    for (int bit = 32; bit < ORVIK_AUTH_PERMISSION_BITS; ++bit)
        ASSERT_EQ(auth_perm_check(&r.permissions, bit), 1) << bit;
    orvik_auth_permissions held;
    // The user's effective rights, reached through the role assignment, must equal the role's set
    // byte for byte.
    ASSERT_EQ(auth_db_user_permissions(u.user_id, &held), 0);
    EXPECT_EQ(std::memcmp(&held, &r.permissions, sizeof held), 0);
    // A session opened for root carries the same 65535 view, so the rights reach the session too.
    SessionPtr s = open_session("root");
    ASSERT_TRUE(s);
    EXPECT_EQ(auth_perm_to_u32(&s->permissions), 65535u);
}

// When a role named Administrator already exists, the first administrator reuses it: the same id,
// description and permission set, with exactly one user_roles row linking the new user to it.
TEST_F(FirstAdmin, AnExistingAdministratorRoleKeepsItsOwnSet) {
    orvik_auth_permissions set;
    std::memset(&set, 0, sizeof set);
    // Only ORVIK_AUTH_PERM_ADMIN is set, far less than the full set, so any overwrite of the
    // role's rights would show.
    auth_perm_from_u32(&set, ORVIK_AUTH_PERM_ADMIN);
    orvik_auth_role before;
    ASSERT_EQ(local_db_create_role("Administrator", "mine", &set, "installer", &before), 0);
    ASSERT_EQ(orvik_auth_create_initial_admin("root", kApiPassword), 0);
    orvik_auth_role after;
    ASSERT_EQ(auth_db_role_get_by_name("Administrator", &after), 0);
    EXPECT_STREQ(after.role_id, before.role_id);
    EXPECT_STREQ(after.description, "mine");
    EXPECT_EQ(std::memcmp(&after.permissions, &set, sizeof set), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM user_roles;"), 1);
}

// One refused input: the case name, the two arguments in call order, and the expected result.
struct AdminArgs {
    const char *name;
    const char *username;
    const char *password;
    int want;
};

class FirstAdminArgs : public FirstAdmin, public ::testing::WithParamInterface<AdminArgs> {};

// A refused first administrator leaves no user row behind, so setup can simply be tried again.
TEST_P(FirstAdminArgs, RefusalsLeaveNoUser) {
    // Each case must answer its code, leave no user row at all and keep needs_setup at 1.
    const AdminArgs &c = GetParam();
    EXPECT_EQ(orvik_auth_create_initial_admin(c.username, c.password), c.want);
    EXPECT_EQ(user_rows(), 0);
    EXPECT_EQ(orvik_auth_needs_setup(), 1);
}

// Every case answers -3: null or empty username, null or empty password, and "password", which the
// password policy refuses; none of them reaches the users table.
INSTANTIATE_TEST_SUITE_P(Cases, FirstAdminArgs,
                         ::testing::Values(AdminArgs{"NullName", nullptr, kApiPassword, -3},
                                           AdminArgs{"EmptyName", "", kApiPassword, -3},
                                           AdminArgs{"NullPassword", "root", nullptr, -3},
                                           AdminArgs{"EmptyPassword", "root", "", -3},
                                           AdminArgs{"PolicyRefused", "root", "password", -3}),
                         [](const auto &info) { return std::string(info.param.name); });

// The trigger aborts every user_roles insert, so the user row is written but the role link fails.
// The call then answers ORVIK_AUTH_ERR_EXISTS and marks the user deleted rather than removing the
// row, which keeps needs_setup at 1. Once the trigger is dropped, the same username can be set up,
// so the soft-deleted row does not block the name.
TEST_F(FirstAdmin, FailedRoleAssignmentTakesTheAccountBack) {
    exec_sql("CREATE TRIGGER refuse BEFORE INSERT ON user_roles BEGIN SELECT RAISE(ABORT, 'no'); END;");
    EXPECT_EQ(orvik_auth_create_initial_admin("root", kApiPassword), ORVIK_AUTH_ERR_EXISTS);
    EXPECT_EQ(query_int("SELECT is_deleted FROM users WHERE username = 'root';"), 1);
    EXPECT_EQ(orvik_auth_needs_setup(), 1);
    exec_sql("DROP TRIGGER refuse;");
    EXPECT_EQ(orvik_auth_create_initial_admin("root", kApiPassword), 0);
}

// One configure_security call: its six arguments in call order and the expected result.
struct Security {
    const char *name;
    int timeout, attempts, lockout, length, complexity, expiry;
    int want;
};

class SecurityRanges : public ApiTest, public ::testing::WithParamInterface<Security> {
protected:
    // Answers the stored text of the settings row with the given key.
    std::string setting(const char *key) {
        return query_text(std::string("SELECT value FROM settings WHERE key = '") + key + "';");
    }
};

// A refused call leaves the settings table empty, so all six values are checked before anything is
// written; an accepted call stores each value as its decimal text.
TEST_P(SecurityRanges, AcceptedValuesAreWrittenRefusedOnesWriteNothing) {
    const Security &c = GetParam();
    EXPECT_EQ(orvik_auth_configure_security(c.timeout, c.attempts, c.lockout, c.length, c.complexity, c.expiry),
              c.want);
    if (c.want != 0) {
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM settings;"), 0);
        return;
    }
    EXPECT_EQ(setting(AUTH_KEY_SESSION_TIMEOUT), std::to_string(c.timeout));
    EXPECT_EQ(setting(AUTH_KEY_MAX_FAILED), std::to_string(c.attempts));
    EXPECT_EQ(setting(AUTH_KEY_LOCKOUT_MINUTES), std::to_string(c.lockout));
    EXPECT_EQ(setting(AUTH_KEY_PW_MIN_LENGTH), std::to_string(c.length));
    EXPECT_EQ(setting(AUTH_KEY_PW_COMPLEXITY), std::to_string(c.complexity));
    EXPECT_EQ(setting(AUTH_KEY_PW_EXPIRY_DAYS), std::to_string(c.expiry));
}

// The cases mark the accepted ranges: timeout 1 to 1440, attempts 1 to 100, lockout at least 1
// with 2147483647 accepted, length 6 to 128, complexity 0 or 1, and expiry 0 to 365. Each refused
// case differs from Defaults in one argument only, so a failure points at the check for that
// field.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SecurityRanges,
    ::testing::Values(
        Security{"Defaults", 30, 5, 30, 8, 1, 90, 0}, Security{"LowerBounds", 1, 1, 1, 6, 0, 0, 0},
        Security{"UpperBounds", 1440, 100, 2147483647, 128, 1, 365, 0}, Security{"TimeoutZero", 0, 5, 30, 8, 1, 90, -3},
        Security{"Timeout1441", 1441, 5, 30, 8, 1, 90, -3}, Security{"AttemptsZero", 30, 0, 30, 8, 1, 90, -3},
        Security{"Attempts101", 30, 101, 30, 8, 1, 90, -3}, Security{"LockoutZero", 30, 5, 0, 8, 1, 90, -3},
        Security{"Length5", 30, 5, 30, 5, 1, 90, -3}, Security{"Length129", 30, 5, 30, 129, 1, 90, -3},
        Security{"ComplexityTwo", 30, 5, 30, 8, 2, 90, -3}, Security{"ComplexityNegative", 30, 5, 30, 8, -1, 90, -3},
        Security{"ExpiryNegative", 30, 5, 30, 8, 1, -1, -3}, Security{"Expiry366", 30, 5, 30, 8, 1, 366, -3}),
    [](const auto &info) { return std::string(info.param.name); });

// A write that fails half way through must not leave a policy mixed from old and new values.
TEST_F(SecurityRanges, FailedWriteKeepsThePreviousPolicyWhole) {
    ASSERT_EQ(orvik_auth_configure_security(30, 5, 30, 8, 1, 90), 0);
    // The trigger fires on an insert of the expiry key even though that key already holds 90, so
    // settings are written by insert; the abort must also undo the keys the same call wrote before
    // it.
    exec_sql("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'security.password_expiry_days' "
             "BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // The call answers ORVIK_AUTH_ERR_DATABASE, and the keys checked below still hold the first
    // call's values.
    EXPECT_EQ(orvik_auth_configure_security(60, 3, 10, 12, 0, 30), ORVIK_AUTH_ERR_DATABASE);
    EXPECT_EQ(setting(AUTH_KEY_SESSION_TIMEOUT), "30");
    EXPECT_EQ(setting(AUTH_KEY_MAX_FAILED), "5");
    EXPECT_EQ(setting(AUTH_KEY_PW_MIN_LENGTH), "8");
    EXPECT_EQ(setting(AUTH_KEY_PW_COMPLEXITY), "1");
    // The connection is usable afterwards: no transaction was left open.
    exec_sql("DROP TRIGGER refuse;");
    // The same call succeeds once the trigger is gone, and expiry now reads 30.
    EXPECT_EQ(orvik_auth_configure_security(60, 3, 10, 12, 0, 30), 0);
    EXPECT_EQ(setting(AUTH_KEY_PW_EXPIRY_DAYS), "30");
}

// With a minimum length of 6, complexity 0 and expiry 0, "simple" is accepted, and expiry 0 stores
// password_expires_at as 0.
TEST_F(SecurityRanges, NewPolicyAppliesToTheNextPassword) {
    ASSERT_EQ(orvik_auth_configure_security(30, 5, 30, 6, 0, 0), 0);
    EXPECT_EQ(orvik_auth_create_initial_admin("root", "simple"), 0);
    orvik_auth_user u;
    ASSERT_EQ(auth_db_user_get_by_username("root", &u), 0);
    EXPECT_EQ(u.password_expires_at, 0);
}

}  // namespace
