// The local provider: users, password reset and change, sessions with sliding expiry, and roles.
#include "provider_fixture.h"

#include "auth_install.h"
#include "db_session.h"
#include "fake_clock.h"
#include "install_settings.h"

#include <ctime>

namespace {

using namespace authtest;

// Adds two helpers to the provider fixture. The fixture's own helpers (add_local, user, sign_in,
// query_text, exec_sql) seed and read the test database.
class LocalTest : public ProviderTest {
protected:
    // Signs in through the provider and opens a session; the test fails when either step does.
    orvik_auth_session open_session(const char *name, const char *password = kGoodPassword) {
        orvik_auth_user u;
        orvik_auth_session s;
        // The session is zeroed first, so if creation fails the returned record carries no
        // leftover stack bytes.
        std::memset(&s, 0, sizeof s);
        // Type 0 selects the local provider, which the registry test shows is registered under
        // type 0.
        EXPECT_EQ(auth_manager_authenticate(name, password, 0, &u), 0);
        EXPECT_EQ(local_db_create_session(&u, "10.1.1.1", "bench", &s), 0);
        return s;
    }
    // Returns the stored status as text. The tests expect "0" for a live session and "1" for an
    // ended one.
    std::string row_status(const orvik_auth_session &s) {
        return query_text(std::string("SELECT status FROM sessions WHERE session_id = '") + s.session_id + "';");
    }
};

TEST_F(LocalTest, CreateUserAppliesPolicyAndHidesTheHash) {
    orvik_auth_user u;
    // A password the policy rejects answers -3 before anything is stored.
    EXPECT_EQ(local_db_create_user("bob", "Bob", nullptr, "weak", "admin", &u), -3);
    ASSERT_EQ(local_db_create_user("bob", "Bob", "b@lab", kGoodPassword, "admin", &u), 0);
    // The hash is blanked in the returned record only; the stored hash still verifies (see the
    // check two lines down).
    EXPECT_EQ(std::string(u.password_hash), "");
    EXPECT_EQ(std::string(u.user_id).size(), 36u);
    EXPECT_STREQ(u.auth_provider, "local");
    EXPECT_EQ(u.must_change_password, 1);
    // A password handed to a new account lives 72 hours, whatever the expiry setting says.
    int64_t expiry = u.password_expires_at - auth_now();
    EXPECT_GE(expiry, 72 * 3600 - 5);
    EXPECT_LE(expiry, 72 * 3600);
    orvik_auth_user stored = user(u.user_id);
    EXPECT_EQ(auth_crypto_password_verify(kGoodPassword, stored.password_hash), 0);
    // A duplicate username answers -6; a null username answers -3, the same code as a policy
    // failure.
    EXPECT_EQ(local_db_create_user("bob", "Other", nullptr, kGoodPassword, nullptr, &u), -6);
    EXPECT_EQ(local_db_create_user(nullptr, "Bob", nullptr, kGoodPassword, nullptr, &u), -3);
}

// With the expiry setting at 0, a password the user chooses gets expires_at 0, meaning no expiry.
// The handed-out password still gets its fixed lifetime.
TEST_F(LocalTest, ExpirySettingZeroMeansNever) {
    ASSERT_EQ(auth_setting_set_int(AUTH_KEY_PW_EXPIRY_DAYS, 0), 0);
    orvik_auth_user u;
    ASSERT_EQ(local_db_create_user("bob", "Bob", nullptr, kGoodPassword, nullptr, &u), 0);
    EXPECT_GT(u.password_expires_at, 0);  // the handed-out one still runs out
    // No old password is needed here because a new account starts with must_change_password set.
    ASSERT_EQ(local_db_change_password(u.user_id, nullptr, "Bobs#Own22"), 0);
    EXPECT_EQ(user(u.user_id).password_expires_at, 0);
}

TEST_F(LocalTest, ExpiredPasswordStillSignsIn) {
    std::string id = add_local("alice");
    // Only alice exists, so this moves her password expiry 10 seconds into the past.
    exec_sql("UPDATE users SET password_expires_at = strftime('%s','now') - 10;");
    orvik_auth_user u;
    ASSERT_EQ(local_db_authenticate("alice", kGoodPassword, &u), 0);
    EXPECT_EQ(u.password_expired, 1);
    orvik_auth_session s;
    ASSERT_EQ(local_db_create_session(&u, nullptr, nullptr, &s), 0);
    EXPECT_EQ(s.password_expired, 1);
}

TEST_F(LocalTest, MalformedStoredHashIsAWrongPassword) {
    add_local("alice");
    // A malformed hash and a NULL hash both answer -8, the same as a wrong password, not a
    // separate error.
    exec_sql("UPDATE users SET password_hash = '$p2$0$$00';");
    orvik_auth_user u;
    EXPECT_EQ(local_db_authenticate("alice", kGoodPassword, &u), -8);
    exec_sql("UPDATE users SET password_hash = NULL;");
    EXPECT_EQ(local_db_authenticate("alice", kGoodPassword, &u), -8);
}

TEST_F(LocalTest, ResetEndsSessionsAndSetsTheGivenPassword) {
    std::string id = add_local("alice");
    orvik_auth_session a = open_session("alice");
    orvik_auth_session b = open_session("alice");
    // The failure count and a lock are set beforehand, so the test can show that the reset clears
    // them.
    exec_sql("UPDATE users SET failed_login_count = 3, account_locked_until = strftime('%s','now') + 600;");
    const std::string initial = "Handed#Out42";
    // Stderr is captured to show that the handed-out password never appears in the library's
    // diagnostics.
    testing::internal::CaptureStderr();
    ASSERT_EQ(local_db_reset_password(id.c_str(), initial.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(initial), std::string::npos);
    EXPECT_EQ(local_db_validate_session(&a), -10);
    EXPECT_EQ(local_db_validate_session(&b), -10);
    orvik_auth_user stored = user(id);
    EXPECT_EQ(stored.must_change_password, 1);
    EXPECT_EQ(stored.failed_login_count, 0);
    EXPECT_STREQ(stored.modified_by, "admin");
    EXPECT_LE(stored.password_expires_at - auth_now(), 72 * 3600);
    // The password alice had before the reset no longer signs in.
    EXPECT_EQ(sign_in("alice", kGoodPassword), -8);
    orvik_auth_user u;
    ASSERT_EQ(auth_manager_authenticate("alice", initial.c_str(), 0, &u), 0);
    EXPECT_EQ(u.must_change_password, 1);
    // Good for that one sign-in only.
    EXPECT_EQ(auth_manager_authenticate("alice", initial.c_str(), 0, &u), ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED);
    // The reset writes nothing to the settings table; the password is stored only on the user row.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM settings;"), 0);
    EXPECT_EQ(local_db_reset_password("nobody", initial.c_str()), -7);
}

TEST_F(LocalTest, ResetIsUndoneWhenTheSessionsCannotBeEnded) {
    std::string id = add_local("alice");
    orvik_auth_session s = open_session("alice");
    std::string hash_before = user(id).password_hash;
    // The trigger makes every update of the sessions table fail, so ending the sessions fails. The
    // reset then answers -12 and rolls back its hash and flag, and the open session stays valid.
    exec_sql("CREATE TRIGGER keep_sessions BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(local_db_reset_password(id.c_str(), "Handed#Out42"), -12);
    exec_sql("DROP TRIGGER keep_sessions;");
    EXPECT_EQ(std::string(user(id).password_hash), hash_before);
    EXPECT_EQ(user(id).must_change_password, 0);
    EXPECT_EQ(local_db_validate_session(&s), 0);
}

TEST_F(LocalTest, ResetOfADirectoryUserGivesTheShadowALocalHashAndEndsItsSessions) {
    // Role R grants permission 1, so dana passes the permission check at directory sign-in and can
    // open a session.
    std::string id = add_directory("dana", "CN=dana,OU=Lab,DC=corp");
    std::string role = add_role("R", {1});
    ASSERT_EQ(local_db_assign_role(id.c_str(), role.c_str()), 0);
    orvik_auth_user u;
    ASSERT_EQ(auth_manager_authenticate("dana", "dirpw", ORVIK_AUTH_TYPE_LDAP, &u), 0);
    orvik_auth_session s;
    ASSERT_EQ(local_db_create_session(&u, nullptr, nullptr, &s), 0);
    ASSERT_EQ(local_db_reset_password(id.c_str(), "Handed#Out42"), 0);
    // After a reset, the shadow row of a directory user holds a local-format hash, which starts
    // with $p2$.
    EXPECT_EQ(query_text("SELECT substr(password_hash, 1, 4) FROM users WHERE user_id = '" + id + "';"), "$p2$");
    EXPECT_EQ(local_db_validate_session(&s), -10);
    // Directory sign-in with the directory password still works after the reset.
    EXPECT_EQ(auth_manager_authenticate("dana", "dirpw", ORVIK_AUTH_TYPE_LDAP, &u), 0);
}

// The installation's settings name no password any more, and a reset needs none of them.
TEST(ResetWithoutInitialPassword, SetsTheGivenOne) {
    fs::path dir = make_temp_dir();
    std::ofstream(dir / kInstallSettingsFile) << "secret_key_file=k.key\n";
    ASSERT_EQ(auth_db_open((dir / "auth.db").string().c_str()), 0);
    exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, status, created_at) "
             "VALUES ('u1', 'a', 'A', 0, 0, 1);");
    EXPECT_EQ(local_db_reset_password("u1", "Handed#Out42"), 0);
    orvik_auth_user u;
    EXPECT_EQ(local_db_authenticate("a", "Handed#Out42", &u), 0);
    auth_db_close();
    fs::remove_all(dir);
}

TEST_F(LocalTest, ChangePasswordRules) {
    std::string id = add_local("alice");
    // Without the old password only while a change is required.
    EXPECT_EQ(local_db_change_password(id.c_str(), "", "New#Pass22"), -3);
    EXPECT_EQ(local_db_change_password(id.c_str(), nullptr, "New#Pass22"), -3);
    ASSERT_EQ(auth_db_user_set_must_change_password(id.c_str(), 1), 0);
    ASSERT_EQ(local_db_change_password(id.c_str(), "", "New#Pass22"), 0);
    orvik_auth_user stored = user(id);
    EXPECT_EQ(stored.must_change_password, 0);
    EXPECT_GT(stored.password_expires_at, auth_now());
    EXPECT_EQ(auth_crypto_password_verify("New#Pass22", stored.password_hash), 0);

    // A wrong old password answers -8, and it is not counted as a failed sign-in.
    EXPECT_EQ(local_db_change_password(id.c_str(), "wrong", "Other#Pass3"), -8);
    EXPECT_EQ(user(id).failed_login_count, 0);  // not a failed sign-in
    EXPECT_EQ(local_db_change_password(id.c_str(), "New#Pass22", "weak"), -3);
    // The password being replaced is no new one, whether the old one is typed or not.
    EXPECT_EQ(local_db_change_password(id.c_str(), "New#Pass22", "New#Pass22"), -3);
    ASSERT_EQ(auth_db_user_set_must_change_password(id.c_str(), 1), 0);
    EXPECT_EQ(local_db_change_password(id.c_str(), "", "New#Pass22"), -3);
    EXPECT_EQ(user(id).must_change_password, 1);
    EXPECT_EQ(local_db_change_password("nobody", "x", "Other#Pass3"), -7);
    EXPECT_EQ(local_db_change_password(id.c_str(), "x", nullptr), -3);
}

TEST_F(LocalTest, ChangePasswordWritesHashExpiryAndFlagTogether) {
    std::string id = add_local("alice");
    ASSERT_EQ(auth_db_user_set_must_change_password(id.c_str(), 1), 0);
    std::string hash_before = user(id).password_hash;
    // The trigger aborts any update that touches must_change_password. The -12 result together
    // with the unchanged hash shows that the hash, expiry and flag are written in one transaction.
    exec_sql("CREATE TRIGGER keep_flag BEFORE UPDATE OF must_change_password ON users "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(local_db_change_password(id.c_str(), kGoodPassword, "New#Pass22"), -12);
    exec_sql("DROP TRIGGER keep_flag;");
    orvik_auth_user stored = user(id);
    EXPECT_EQ(std::string(stored.password_hash), hash_before);
    EXPECT_EQ(stored.must_change_password, 1);
}

TEST_F(LocalTest, SessionCreation) {
    std::string id = add_local("alice");
    // Permissions are bit numbers. auth_perm_to_u32 returns the low 32 bits, so permissions 1 and
    // 2 give 2+4=6, and permission 40 lies outside that range and is checked with auth_perm_check.
    std::string role = add_role("Operator", {1, 2, 40});
    ASSERT_EQ(local_db_assign_role(id.c_str(), role.c_str()), 0);
    // With a 15-minute timeout, expires_at is created_at+900.
    ASSERT_EQ(auth_setting_set_int(AUTH_KEY_SESSION_TIMEOUT, 15), 0);
    orvik_auth_session s = open_session("alice");
    EXPECT_EQ(std::string(s.session_id).size(), 64u);
    EXPECT_STREQ(s.user_id, id.c_str());
    EXPECT_STREQ(s.username, "alice");
    EXPECT_EQ(s.expires_at, s.created_at + 15 * 60);
    EXPECT_EQ(s.last_activity_at, s.created_at);
    EXPECT_STREQ(s.ip_address, "10.1.1.1");
    EXPECT_STREQ(s.device_info, "bench");
    EXPECT_EQ(auth_perm_to_u32(&s.permissions), 6u);
    EXPECT_EQ(auth_perm_check(&s.permissions, 40), 1);
    EXPECT_EQ(row_status(s), "0");
    orvik_auth_user nobody;
    std::memset(&nobody, 0, sizeof nobody);
    // A zeroed user has no id, so session creation refuses it with -3.
    EXPECT_EQ(local_db_create_session(&nobody, nullptr, nullptr, &s), -3);
}

TEST_F(LocalTest, ValidationSlidesTheExpiryAndRefreshesTheRecord) {
    std::string id = add_local("alice");
    orvik_auth_session s = open_session("alice");
    // The expiry is moved to 5 seconds ahead and the last activity to 1, so the validation's
    // updates are plain to see.
    exec_sql("UPDATE sessions SET expires_at = strftime('%s','now') + 5, last_activity_at = 1;");
    std::string role = add_role("Auditor", {5});
    ASSERT_EQ(local_db_assign_role(id.c_str(), role.c_str()), 0);
    exec_sql("UPDATE users SET must_change_password = 1, username = 'alice2';");
    // The in-memory expiry is cleared to show that validate writes a freshly computed value, not
    // the one the record held.
    s.expires_at = 0;
    ASSERT_EQ(local_db_validate_session(&s), 0);
    int64_t now = auth_now();
    // No timeout setting is stored, so the expiry slides to now plus the 30-minute default.
    EXPECT_GE(s.expires_at, now + 30 * 60 - 1);
    EXPECT_LE(s.expires_at, now + 30 * 60);
    EXPECT_EQ(query_int("SELECT expires_at FROM sessions;"), s.expires_at);
    EXPECT_EQ(query_int("SELECT last_activity_at FROM sessions;"), s.last_activity_at);
    // Validation also reloads the username, the must-change flag and the permissions from the
    // current user row and roles; the IP address is kept.
    EXPECT_STREQ(s.username, "alice2");
    EXPECT_EQ(s.must_change_password, 1);
    EXPECT_EQ(auth_perm_check(&s.permissions, 5), 1);
    EXPECT_STREQ(s.ip_address, "10.1.1.1");
}

TEST_F(LocalTest, ValidationAtAndPastTheExpiry) {
    add_local("alice");
    orvik_auth_session s = open_session("alice");
    // The library's clock held still, so the boundary second is the test's and not the machine's.
    FakeClock clock;
    exec_sql("UPDATE sessions SET expires_at = " + std::to_string(clock.now()) + ";");
    // An expiry equal to the current second is still valid. One second earlier answers -10 and
    // marks the row as ended.
    EXPECT_EQ(local_db_validate_session(&s), 0);
    EXPECT_EQ(row_status(s), "0");

    exec_sql("UPDATE sessions SET expires_at = " + std::to_string(clock.now() - 1) + ";");
    EXPECT_EQ(local_db_validate_session(&s), -10);
    EXPECT_EQ(row_status(s), "1");
    // With every write to sessions aborting, validating the session that has already ended still
    // answers -10.
    exec_sql("CREATE TRIGGER frozen BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'changed'); END;");
    EXPECT_EQ(local_db_validate_session(&s), -10);
}

// name becomes the test suffix; sql is applied after the session is opened.
struct EndCase {
    const char *name;
    const char *sql;
};

class SessionEnds : public LocalTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEnds, WhenTheUserNoLongerFits) {
    add_local("alice");
    orvik_auth_session s = open_session("alice");
    exec_sql(GetParam().sql);
    EXPECT_EQ(local_db_validate_session(&s), -10);
    EXPECT_EQ(row_status(s), "1");
}

// Stored status 2 and status 1, a soft delete, a switch of auth_type from 0 to 1, and a revoked
// session row each end the session at its next validation.
INSTANTIATE_TEST_SUITE_P(Changes, SessionEnds,
                         ::testing::Values(EndCase{"Disabled", "UPDATE users SET status = 2;"},
                                           EndCase{"StoredLock", "UPDATE users SET status = 1;"},
                                           EndCase{"SoftDeleted", "UPDATE users SET is_deleted = 1;"},
                                           EndCase{"ChangedType", "UPDATE users SET auth_type = 1;"},
                                           EndCase{"RowRevoked", "UPDATE sessions SET status = 1;"}),
                         [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

// A time-based lock blocks sign-in but, unlike stored status 1, does not end a session that is
// already running.
TEST_F(LocalTest, TimeLockoutDoesNotEndARunningSession) {
    add_local("alice");
    orvik_auth_session s = open_session("alice");
    exec_sql("UPDATE users SET account_locked_until = strftime('%s','now') + 600;");
    EXPECT_EQ(local_db_validate_session(&s), 0);
}

TEST_F(LocalTest, DeleteEndsSessions) {
    std::string id = add_local("alice");
    orvik_auth_session s = open_session("alice");
    // The delete keeps the row, ends the user's sessions and leaves deleted_by empty. A second
    // delete of the same id answers -7.
    ASSERT_EQ(local_db_delete_user(id.c_str()), 0);
    EXPECT_EQ(row_status(s), "1");
    EXPECT_EQ(query_text("SELECT deleted_by FROM users;"), "");
    EXPECT_EQ(local_db_delete_user(id.c_str()), -7);
}

TEST_F(LocalTest, LogoutRevokesAndAlwaysWipesTheRecord) {
    add_local("alice");
    orvik_auth_session s = open_session("alice");
    orvik_auth_session copy = s;
    orvik_auth_session zero;
    std::memset(&zero, 0, sizeof zero);
    // Logout always zeroes the caller's record. Logging out an already ended session answers -7
    // but still zeroes it, and after that the empty id answers -3.
    ASSERT_EQ(local_db_logout_session(&s), 0);
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
    EXPECT_EQ(row_status(copy), "1");
    EXPECT_EQ(local_db_logout_session(&copy), -7);
    EXPECT_EQ(std::memcmp(&copy, &zero, sizeof copy), 0);
    EXPECT_EQ(local_db_logout_session(&copy), -3);  // its id is gone now
}

TEST_F(LocalTest, RolesThroughTheProvider) {
    orvik_auth_permissions p;
    std::memset(&p, 0, sizeof p);
    auth_perm_set(&p, 64);
    std::string long_name(200, 'n');
    orvik_auth_role r;
    // The 200-character name is cut to 127 characters. A null creator leaves created_by empty, and
    // the permissions read back byte for byte.
    ASSERT_EQ(local_db_create_role(long_name.c_str(), "desc", &p, nullptr, &r), 0);
    EXPECT_EQ(std::string(r.role_name).size(), 127u);
    EXPECT_STREQ(r.created_by, "");
    orvik_auth_role back;
    ASSERT_EQ(local_db_get_role(r.role_id, &back), 0);
    EXPECT_EQ(std::memcmp(&back.permissions, &p, sizeof p), 0);
    // The same long name cuts to the same 127 characters, so it collides with the existing role
    // and answers -6.
    EXPECT_EQ(local_db_create_role(long_name.c_str(), nullptr, &p, nullptr, &r), -6);
    EXPECT_EQ(local_db_create_role("", nullptr, &p, nullptr, &r), -3);

    std::string id = add_local("alice");
    ASSERT_EQ(local_db_assign_role(id.c_str(), back.role_id), 0);
    // Assigning a role the user already has answers -6.
    EXPECT_EQ(local_db_assign_role(id.c_str(), back.role_id), -6);
    orvik_auth_permissions mine;
    ASSERT_EQ(local_db_user_permissions(id.c_str(), &mine), 0);
    EXPECT_EQ(auth_perm_check(&mine, 64), 1);
}

}  // namespace
