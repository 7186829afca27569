// The provider registry, the sign-in sequence with its lockout, the password policy and the
// permission computation.
#include "provider_fixture.h"

#include "auth_install.h"
#include "db_ldap.h"

namespace {

using namespace authtest;

using SignInTest = ProviderTest;

// Defaults: the fifth consecutive failure locks the account for 30 minutes. Attempts 1 to 4 answer
// -8 and the fifth answers -9.
TEST_F(SignInTest, LockoutSequenceWithDefaultSettings) {
    std::string id = add_local("alice");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(sign_in("alice", "wrong"), -8) << "attempt " << i;
    int64_t before = auth_now();
    EXPECT_EQ(sign_in("alice", "wrong"), -9);
    int64_t until = 0;
    EXPECT_EQ(auth_db_user_is_locked(id.c_str(), &until), 1);
    // The lock end lies between the clock read before the fifth attempt and the clock read after
    // it, each plus 1800 seconds.
    EXPECT_GE(until, before + 30 * 60);
    EXPECT_LE(until, auth_now() + 30 * 60);
    EXPECT_EQ(user(id).failed_login_count, 5);

    // During the lock even the right password is refused, and nothing more is counted.
    EXPECT_EQ(sign_in("alice", kGoodPassword), -9);
    EXPECT_EQ(user(id).failed_login_count, 5);

    // Once it runs out the count still stands: one more wrong password locks again at once.
    exec_sql("UPDATE users SET account_locked_until = strftime('%s','now') - 1;");
    EXPECT_EQ(sign_in("alice", "wrong"), -9);
    exec_sql("UPDATE users SET account_locked_until = strftime('%s','now') - 1;");
    orvik_auth_user out;
    // A right password after the lock has run out resets the count to 0, clears the lock and
    // records last_login_at.
    ASSERT_EQ(auth_manager_authenticate("alice", kGoodPassword, 0, &out), 0);
    EXPECT_EQ(out.failed_login_count, 0);
    orvik_auth_user stored = user(id);
    EXPECT_EQ(stored.failed_login_count, 0);
    EXPECT_GT(stored.last_login_at, 0);
    EXPECT_EQ(auth_db_user_is_locked(id.c_str(), &until), 0);
    EXPECT_EQ(until, 0);
}

TEST_F(SignInTest, SettingsShapeTheLockout) {
    std::string id = add_local("alice");
    // With a limit of 2 and 1 minute, the second wrong password locks the account for 60 seconds.
    ASSERT_EQ(auth_setting_set_int(AUTH_KEY_MAX_FAILED, 2), 0);
    ASSERT_EQ(auth_setting_set_int(AUTH_KEY_LOCKOUT_MINUTES, 1), 0);
    EXPECT_EQ(sign_in("alice", "wrong"), -8);
    int64_t before = auth_now();
    EXPECT_EQ(sign_in("alice", "wrong"), -9);
    int64_t until = 0;
    auth_db_user_is_locked(id.c_str(), &until);
    EXPECT_GE(until, before + 60);
    EXPECT_LE(until, auth_now() + 60);
}

TEST_F(SignInTest, HugeLockoutDurationDoesNotOverflow) {
    std::string id = add_local("alice");
    ASSERT_EQ(auth_setting_set_int(AUTH_KEY_MAX_FAILED, 1), 0);
    // The minutes value is stored as raw text, bypassing the integer setter. The lock end is at
    // least INT32_MAX minutes ahead, not wrapped round to a small or negative time.
    ASSERT_EQ(auth_db_setting_set(AUTH_KEY_LOCKOUT_MINUTES, "999999999999"), 0);
    EXPECT_EQ(sign_in("alice", "wrong"), -9);
    int64_t until = 0;
    auth_db_user_is_locked(id.c_str(), &until);
    EXPECT_GE(until, static_cast<int64_t>(INT32_MAX) * 60);
}

TEST_F(SignInTest, UnknownNameIsRefusedAndNothingIsWritten) {
    add_local("alice");
    // The trigger makes any update of users fail. Unknown names still answer -8 whatever password
    // is given, which shows that nothing is written for them.
    exec_sql("CREATE TRIGGER no_writes BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, 'written'); END;");
    EXPECT_EQ(sign_in("nobody", "wrong"), -8);
    EXPECT_EQ(sign_in("nobody", kGoodPassword), -8);
}

// status is the stored value, want the expected sign-in result, and counted the expected failure
// count afterwards.
struct StatusCase {
    const char *name;
    int status;
    int want;
    int counted;
};

class StoredStatus : public ProviderTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StoredStatus, RefusesAndCountsAsExpected) {
    std::string id = add_local("alice");
    exec_sql("UPDATE users SET status = " + std::to_string(GetParam().status) + ";");
    EXPECT_EQ(sign_in("alice", kGoodPassword), GetParam().want);
    EXPECT_EQ(user(id).failed_login_count, GetParam().counted);
}

// Stored status 1 answers -9 without counting. Status 2 and status 3 answer -8, like a wrong
// password, and count as a failure.
INSTANTIATE_TEST_SUITE_P(Statuses, StoredStatus,
                         ::testing::Values(StatusCase{"Active", 0, 0, 0}, StatusCase{"Locked", 1, -9, 0},
                                           StatusCase{"Disabled", 2, -8, 1}, StatusCase{"Expired", 3, -8, 1}),
                         [](const ::testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

int g_calls = 0;
// The progress handler returns nonzero once more calls have been made than the limit allows, which
// makes SQLite interrupt the running statement. With a limit of 0 the first call already
// interrupts.
int fail_from_call(void *limit) { return ++g_calls > *static_cast<int *>(limit) ? 1 : 0; }

TEST_F(SignInTest, FailedReadAnswersItsOwnCodeAndCountsNothing) {
    std::string id = add_local("alice");
    // Every statement now fails part-way, reads included.
    int limit = 0;
    g_calls = 0;
    // An interval of 1 calls the handler on every virtual machine step, so even short reads are
    // interrupted.
    sqlite3_progress_handler(auth_db_handle(), 1, fail_from_call, &limit);
    EXPECT_EQ(sign_in("alice", "wrong"), -12);
    orvik_auth_user out;
    EXPECT_EQ(local_db_authenticate("alice", kGoodPassword, &out), -12);
    // The handler is removed before the count is read back. Both calls answered -12, and the count
    // stayed 0.
    sqlite3_progress_handler(auth_db_handle(), 0, nullptr, nullptr);
    EXPECT_EQ(user(id).failed_login_count, 0);
}

TEST_F(SignInTest, DirectoryAccountNeverSignsInWithALocalPassword) {
    std::string id = add_directory("dana", "CN=dana,OU=Lab,DC=corp");
    ASSERT_EQ(local_db_reset_password(id.c_str(), "Handed#Out42"), 0);  // gives the shadow user a local hash
    // A directory account refuses a local password even though the reset gave it a local hash,
    // both through the manager and through the provider directly.
    EXPECT_EQ(sign_in("dana", "Handed#Out42", ORVIK_AUTH_TYPE_LOCAL), -8);
    orvik_auth_user out;
    EXPECT_EQ(local_db_authenticate("dana", "Handed#Out42", &out), -8);
}

TEST_F(SignInTest, DirectoryUserNeedsARoleOrAGrant) {
    std::string id = add_directory("dana", "CN=dana,OU=QC,OU=Lab,DC=corp");
    // With no role and no grant, directory sign-in answers -11, but last_login_at is still
    // written.
    EXPECT_EQ(sign_in("dana", "any", ORVIK_AUTH_TYPE_LDAP), -11);
    EXPECT_GT(user(id).last_login_at, 0);  // the sign-in itself stays recorded

    std::string lab = add_role("Lab", {1, 40});
    // A grant on OU=Lab,DC=corp also covers dana, whose DN sits in OU=QC below it.
    ASSERT_EQ(auth_db_ldap_ou_role_insert(0, "OU=Lab,DC=corp", lab.c_str(), 1, "admin"), 0);
    orvik_auth_user out;
    ASSERT_EQ(auth_manager_authenticate("dana", "any", ORVIK_AUTH_TYPE_LDAP, &out), 0);
    EXPECT_STREQ(out.user_id, id.c_str());
}

TEST_F(SignInTest, ArgumentsAndMissingProvider) {
    orvik_auth_user out;
    EXPECT_EQ(auth_manager_authenticate(nullptr, "p", 0, &out), -3);
    EXPECT_EQ(auth_manager_authenticate("a", nullptr, 0, &out), -3);
    EXPECT_EQ(auth_manager_authenticate("a", "p", 0, nullptr), -3);
    // A type with no registered provider answers -5, as does type 0 once the manager has been
    // cleaned up.
    EXPECT_EQ(auth_manager_authenticate("a", "p", 7, &out), -5);
    auth_manager_cleanup();
    EXPECT_EQ(auth_manager_authenticate("a", "p", 0, &out), -5);
}

// This test uses no fixture. Registering before init answers -5, and a null or zeroed provider
// answers -3. Ten registrations succeed and the eleventh answers -1. Duplicates of a type are
// accepted, but lookup returns the first one.
TEST(Registry, RegistrationRules) {
    auth_manager_cleanup();
    EXPECT_EQ(auth_manager_register_provider(&auth_local_provider), -5);
    EXPECT_EQ(auth_manager_get_provider(0), nullptr);
    ASSERT_EQ(auth_manager_init(), 0);
    EXPECT_EQ(auth_manager_register_provider(nullptr), -3);
    auth_provider empty = {};
    EXPECT_EQ(auth_manager_register_provider(&empty), -3);
    auth_provider second = auth_local_provider;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(auth_manager_register_provider(i == 0 ? &auth_local_provider : &second), 0);
    EXPECT_EQ(auth_manager_register_provider(&second), -1);
    EXPECT_EQ(auth_manager_get_provider(0), &auth_local_provider);  // the first of its type
    EXPECT_EQ(auth_manager_get_provider(1), nullptr);
    // A second init keeps what is registered.
    ASSERT_EQ(auth_manager_init(), 0);
    EXPECT_EQ(auth_manager_get_provider(0), &auth_local_provider);
    auth_manager_cleanup();
}

struct PolicyCase {
    const char *name;
    const char *password;
    // Only a nonzero min_length is written, and only a complexity of 0 or more; the
    // EmptyWithComplexity case therefore stores -5.
    int min_length;  // 0: default
    int complexity;  // -1: default
    int want;
};

class Policy : public DbTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(Policy, AppliesLengthAndCharacterClasses) {
    const PolicyCase &c = GetParam();
    if (c.min_length != 0) {
        ASSERT_EQ(auth_setting_set_int(AUTH_KEY_PW_MIN_LENGTH, c.min_length), 0);
    }
    if (c.complexity >= 0) {
        ASSERT_EQ(auth_setting_set_int(AUTH_KEY_PW_COMPLEXITY, c.complexity), 0);
    }
    EXPECT_EQ(auth_manager_validate_password_policy(c.password), c.want);
}

// Under the defaults the minimum is 8 and a special character is required: "Abcde1!" is too short
// and "Abcdefg1" lacks one. Non-ASCII bytes count as special, and length is counted in bytes. An
// empty password fails even with a negative minimum.
INSTANTIATE_TEST_SUITE_P(Cases, Policy,
                         ::testing::Values(PolicyCase{"LowerOnly", "abcdefgh", 0, -1, -3},
                                           PolicyCase{"AllClassesEight", "Abcdef1!", 0, -1, 0},
                                           PolicyCase{"AllClassesSeven", "Abcde1!", 0, -1, -3},
                                           PolicyCase{"NoSpecial", "Abcdefg1", 0, -1, -3},
                                           PolicyCase{"NonAsciiIsSpecial", "Abcdef1\xc3\xa9", 0, -1, 0},
                                           PolicyCase{"NoComplexity", "abcdefgh", 0, 0, 0},
                                           PolicyCase{"NoComplexityTooShort", "abcdefg", 0, 0, -3},
                                           PolicyCase{"LengthIsBytes", "\xe5\xae\x9e\xe9\xaa\x8c", 6, 0, 0},
                                           PolicyCase{"LongerMinimum", "Abcdef1!", 12, -1, -3},
                                           PolicyCase{"EmptyWithComplexity", "", -5, 1, -3},
                                           PolicyCase{"Null", nullptr, 0, -1, -3}),
                         [](const ::testing::TestParamInfo<PolicyCase> &info) { return std::string(info.param.name); });

using PermissionTest = ProviderTest;

// Direct roles replace container grants rather than adding to them. The grant alone gives 4 (bit
// 2); with a direct role the result is 2 plus permission 64, and bit 2 is gone.
TEST_F(PermissionTest, DirectRolesWinOverContainerGrants) {
    std::string granted = add_role("Granted", {2});
    std::string direct = add_role("Direct", {1, 64});
    ASSERT_EQ(auth_db_ldap_ou_role_insert(0, "OU=Lab,DC=corp", granted.c_str(), 1, ""), 0);
    std::string dana = add_directory("dana", "CN=dana,OU=Lab,DC=corp");
    orvik_auth_user u = user(dana);
    orvik_auth_permissions p;
    int source = -1;
    ASSERT_EQ(auth_manager_compute_permissions(&u, &p, &source), 0);
    EXPECT_EQ(source, kAuthPermContainerGrants);
    EXPECT_EQ(auth_perm_to_u32(&p), 4u);

    ASSERT_EQ(local_db_assign_role(dana.c_str(), direct.c_str()), 0);
    ASSERT_EQ(auth_manager_compute_permissions(&u, &p, &source), 0);
    EXPECT_EQ(source, kAuthPermDirectRoles);
    EXPECT_EQ(auth_perm_to_u32(&p), 2u);
    EXPECT_EQ(auth_perm_check(&p, 64), 1);
}

TEST_F(PermissionTest, UsersWithoutRolesOrMatchingGrants) {
    std::string granted = add_role("Granted", {2});
    ASSERT_EQ(auth_db_ldap_ou_role_insert(0, "OU=Lab,DC=corp", granted.c_str(), 1, ""), 0);
    // A local user never gets container grants, even with a directory name stored.
    std::string alice = add_local("alice");
    ASSERT_EQ(auth_db_user_set_ldap_dn(alice.c_str(), "CN=alice,OU=Lab,DC=corp"), 0);
    std::string other = add_directory("otto", "CN=otto,OU=Elsewhere,DC=corp");
    std::string no_dn = add_directory("nodn", "");
    for (const std::string &id : {alice, other, no_dn}) {
        orvik_auth_user u = user(id);
        orvik_auth_permissions p;
        // The output is pre-filled with 0xFF bytes to show that computation clears it when no
        // rights are found.
        std::memset(&p, 0xFF, sizeof p);
        int source = -1;
        ASSERT_EQ(auth_manager_compute_permissions(&u, &p, &source), 0) << id;
        EXPECT_EQ(source, kAuthPermNone) << id;
        EXPECT_EQ(auth_perm_to_u32(&p), 0u) << id;
    }
}

// table and column name the read that deny_read refuses during the test.
struct ReadFault {
    const char *name;
    const char *table;
    const char *column;  // null: every column of the table
};

const ReadFault *g_fault = nullptr;

// Refuses to prepare any statement that reads the faulty table or column.
int deny_read(void *, int action, const char *table, const char *column, const char *, const char *) {
    // Only SQLite read checks are filtered. SQLITE_DENY makes the statement fail to prepare, which
    // the library sees as a database error.
    if (action != SQLITE_READ || g_fault == nullptr || table == nullptr) return SQLITE_OK;
    bool hit = std::strcmp(table, g_fault->table) == 0 &&
               (g_fault->column == nullptr || (column != nullptr && std::strcmp(column, g_fault->column) == 0));
    return hit ? SQLITE_DENY : SQLITE_OK;
}

class GrantReadFails : public ProviderTest, public ::testing::WithParamInterface<ReadFault> {
protected:
    void deny() {
        // The fault is set before the authorizer is installed. allow removes the authorizer before
        // clearing it, so deny_read never runs without a fault.
        g_fault = &GetParam();
        sqlite3_set_authorizer(auth_db_handle(), deny_read, nullptr);
    }
    void allow() {
        sqlite3_set_authorizer(auth_db_handle(), nullptr, nullptr);
        g_fault = nullptr;
    }
};

TEST_P(GrantReadFails, AnswersTheDatabaseCodeInsteadOfNoRights) {
    std::string lab = add_role("Lab", {1});
    ASSERT_EQ(auth_db_ldap_ou_role_insert(0, "OU=Lab,DC=corp", lab.c_str(), 1, ""), 0);
    std::string dana = add_directory("dana", "CN=dana,OU=Lab,DC=corp");
    orvik_auth_user u = user(dana);
    orvik_auth_permissions p;
    int source = -1;
    deny();
    // Both results are captured before reads are allowed again, so the assertions and the user()
    // read below run on a working database.
    int computed = auth_manager_compute_permissions(&u, &p, &source);
    int signed_in = sign_in("dana", "any", ORVIK_AUTH_TYPE_LDAP);
    allow();
    EXPECT_EQ(computed, -12);
    EXPECT_EQ(source, kAuthPermNone);
    EXPECT_EQ(auth_perm_to_u32(&p), 0u);
    EXPECT_EQ(signed_in, -12);  // not -11: nobody decided that the user has no rights
    EXPECT_EQ(user(dana).failed_login_count, 0);
}

// Each read the grant lookup needs is denied in turn: the user's stored DN, any column of the
// grant table, and the granted role's description column.
INSTANTIATE_TEST_SUITE_P(Reads, GrantReadFails,
                         ::testing::Values(ReadFault{"StoredDn", "users", "ldap_dn"},
                                           ReadFault{"Grants", "ldap_ou_roles", nullptr},
                                           ReadFault{"GrantedRole", "roles", "description"}),
                         [](const ::testing::TestParamInfo<ReadFault> &info) { return std::string(info.param.name); });

}  // namespace
