// User and role administration through the exports, by the first administrator.
#include "api_fixture.h"

#include "auth_crypto.h"
#include "auth_first_password.h"
#include "install_settings.h"

#include <fstream>

#include <vector>

namespace {

using namespace authtest;

// Fixture for the administration tests. It starts from the store that ApiTest::SetUp prepares,
// creates the initial administrator root with kApiPassword and keeps root's signed-in session in
// root_. Every helper below acts through that session, so users and roles made here show root as
// their creator.
class Admin : public ApiTest {
protected:
    void SetUp() override {
        // ApiTest::SetUp must run first because create_initial_admin needs the store it opens. The
        // ASSERTs stop the setup, so no test body runs with a null root_.
        ApiTest::SetUp();
        ASSERT_EQ(orvik_auth_create_initial_admin("root", kApiPassword), 0);
        root_ = open_session("root");
        ASSERT_TRUE(root_);
    }
    // Creates a user through the export; answers its id, empty on failure.
    std::string create(const char *name) {
        orvik_auth_user *u = nullptr;
        // The email is left null. On a nonzero return the out pointer is never read, so any
        // refusal comes back as an empty string, which callers test with empty().
        if (orvik_auth_user_create(root_.get(), name, "Full", nullptr, &u) != 0) return "";
        // The id is copied into a std::string before orvik_auth_user_destroy releases the record
        // the export allocated.
        std::string id = u->user_id;
        orvik_auth_user_destroy(u);
        return id;
    }
    // Mirrors create for roles: the rights go in as a 32-bit mask, the description stays null, and
    // any refusal gives an empty string.
    std::string create_role(const char *name, uint32_t rights) {
        orvik_auth_role *r = nullptr;
        if (orvik_auth_role_create(root_.get(), name, nullptr, rights, &r) != 0) return "";
        std::string id = r->role_id;
        orvik_auth_role_destroy(r);
        return id;
    }
    // The password the last creation or reset of root's session drew, taken once; empty when none.
    std::string take() {
        // The buffer is kAuthFirstPasswordSize bytes, so the longest drawn password fits; a
        // 12-byte buffer is refused with -3 in DrawnPasswordIsHandedOnceToItsSession. Every
        // nonzero return maps to an empty string, so a caller cannot tell "none drawn" from
        // "already taken".
        char out[kAuthFirstPasswordSize] = {};
        return orvik_auth_user_initial_password(root_.get(), out, sizeof out) == 0 ? std::string(out) : std::string();
    }
    // Creates a user and takes its password.
    std::string create_and_take(const char *name) { return create(name).empty() ? std::string() : take(); }
    // Moves the user's password into the past by seconds, as time passing would.
    void backdate(const char *name, int64_t seconds) {
        // Subtracting from password_expires_at moves the expiry earlier, which equals that much
        // time passing since the password was set. For example, 72 * 3600 = 259200 seconds brings
        // a fresh first password exactly to its expiry.
        exec_sql("UPDATE users SET password_expires_at = password_expires_at - " + std::to_string(seconds) +
                 " WHERE username = '" + name + "';");
    }

    // Session of root. take() reads the password drawn in this session, so tests must take it
    // before another creation or reset in the same session draws a new one.
    SessionPtr root_;
};

TEST_F(Admin, CreatedUserGetsAPasswordOfItsOwnAndMustChangeIt) {
    orvik_auth_user *u = nullptr;
    // The optional email is given here, so all three names come back in the returned record, along
    // with root as creator and "local" as provider.
    ASSERT_EQ(orvik_auth_user_create(root_.get(), "bob", "Bob Builder", "bob@lab", &u), 0);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->username, "bob");
    EXPECT_STREQ(u->full_name, "Bob Builder");
    EXPECT_STREQ(u->email, "bob@lab");
    EXPECT_STREQ(u->created_by, "root");
    EXPECT_STREQ(u->auth_provider, "local");
    EXPECT_EQ(u->must_change_password, 1);
    // Compares every byte of the fixed-size field against zeros, not just the first one. This
    // proves the returned record carries no part of the stored hash.
    EXPECT_EQ(std::string(u->password_hash, sizeof u->password_hash), std::string(sizeof u->password_hash, '\0'));
    orvik_auth_user_destroy(u);
    const std::string pw = take();
    ASSERT_GE(pw.size(), 12u);
    // Only the hash is stored.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM users WHERE password_hash LIKE '$p2$%' AND username = 'bob';"), 1);
    // instr returns 0 when the drawn password occurs nowhere in a stored hash, so a count of 0
    // shows the plain password is stored in no user row.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM users WHERE instr(password_hash, '" + pw + "') > 0;"), 0);

    // bob signs in with the drawn password. The session still reports must_change_password until
    // bob sets a password of his own.
    SessionPtr bob = open_session("bob", pw.c_str());
    ASSERT_TRUE(bob);
    EXPECT_EQ(orvik_auth_must_change_password(bob.get()), 1);
    // The handed-out password is no password of bob's own.
    EXPECT_EQ(orvik_auth_change_password(bob.get(), nullptr, pw.c_str(), pw.c_str()), -3);
    EXPECT_EQ(orvik_auth_must_change_password(bob.get()), 1);
    // A new password that differs from the drawn one is accepted and clears the flag. The sign-in
    // that follows shows the new password is the one now stored.
    EXPECT_EQ(orvik_auth_change_password(bob.get(), nullptr, "Bobs#Own1", "Bobs#Own1"), 0);
    EXPECT_EQ(orvik_auth_must_change_password(bob.get()), 0);
    EXPECT_TRUE(open_session("bob", "Bobs#Own1"));
}

// A newcomer given her own account's password cannot take over a colleague's new account: every
// account's password is its own, good for one sign-in within 72 hours, and a reset draws a new one.
TEST_F(Admin, NoAccountSignsInWithAnothersPassword) {
    // Each creation draws its own password. The pair must differ, and bob's password must not open
    // carl's account.
    const std::string first = create_and_take("bob");
    const std::string second = create_and_take("carl");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_FALSE(open_session("carl", first.c_str()));

    orvik_auth_session *s = nullptr;
    // The first sign-in with carl's drawn password succeeds and keeps the must-change flag set.
    ASSERT_EQ(orvik_auth_authenticate("carl", second.c_str(), ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s), 0);
    SessionPtr carl(s);
    EXPECT_EQ(orvik_auth_must_change_password(carl.get()), 1);
    // A second sign-in with the same password is refused with
    // ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED and clears the out pointer, so a drawn password
    // opens exactly one session.
    EXPECT_EQ(orvik_auth_authenticate("carl", second.c_str(), ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s),
              ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED);
    EXPECT_EQ(s, nullptr);
    // The session it opened still changes it.
    EXPECT_EQ(orvik_auth_change_password(carl.get(), nullptr, "Carls#Own1", "Carls#Own1"), 0);

    // 72 hours after it was set, bob's password no longer signs in, and the refusal is no guess.
    backdate("bob", 72 * 3600);
    // bob never signed in, yet once 72 hours are backdated his correct drawn password gets the
    // expiry code, not a plain sign-in failure.
    EXPECT_EQ(orvik_auth_authenticate("bob", first.c_str(), ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s),
              ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED);
    // The expiry refusal leaves failed_login_count at 0, so a correct but expired password is not
    // counted as a failed login.
    EXPECT_EQ(query_int("SELECT failed_login_count FROM users WHERE username = 'bob';"), 0);
    // A wrong password still gives -8. Because this differs from the expiry code, that code tells
    // the caller the password itself was right.
    EXPECT_EQ(orvik_auth_authenticate("bob", "Wrong#Pass1", ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s), -8);

    const std::string bob_id = query_text("SELECT user_id FROM users WHERE username = 'bob';");
    // The reset draws a new password into root's session, and take() collects it right away,
    // before anything else can draw another.
    ASSERT_EQ(orvik_auth_user_reset_password(root_.get(), bob_id.c_str()), 0);
    const std::string again = take();
    ASSERT_FALSE(again.empty());
    EXPECT_NE(again, first);
    // After the reset the old drawn password opens nothing, and the new one opens a session that
    // must change its password.
    EXPECT_FALSE(open_session("bob", first.c_str()));
    SessionPtr bob = open_session("bob", again.c_str());
    ASSERT_TRUE(bob);
    EXPECT_EQ(orvik_auth_must_change_password(bob.get()), 1);
}

// The expiry is 72 hours from the moment the password was set, to the second.
TEST_F(Admin, FirstPasswordRunsOutAfter72Hours) {
    const std::string pw = create_and_take("bob");
    // strftime('%s','now') gives the current Unix time, so the difference is the number of seconds
    // left before the first password expires.
    const long long left =
        query_int("SELECT password_expires_at - strftime('%s','now') FROM users WHERE username = 'bob';");
    // The window [259195, 259200] allows up to five seconds between creation and this query, while
    // the upper bound holds the expiry to no more than 72 hours.
    EXPECT_GE(left, 72 * 3600 - 5);
    EXPECT_LE(left, 72 * 3600);
    // Backdating by 259140 seconds leaves 60 seconds, so the password must still sign in. Together
    // with the previous test, this pins the expiry to 72 hours.
    backdate("bob", 72 * 3600 - 60);
    EXPECT_TRUE(open_session("bob", pw.c_str()));
}

TEST_F(Admin, CreateNamesAndTheOptionalOut) {
    // An empty username and a null full name are both refused with -3, and the out argument may be
    // null.
    EXPECT_EQ(orvik_auth_user_create(root_.get(), "", "Empty", nullptr, nullptr), -3);
    EXPECT_EQ(orvik_auth_user_create(root_.get(), "x", nullptr, nullptr, nullptr), -3);
    EXPECT_EQ(orvik_auth_user_create(root_.get(), "bob", "Bob", nullptr, nullptr), 0);
    // u starts out pointing at a local record, so the -6 refusal below proves the export clears
    // the out pointer rather than leaving it unchanged.
    orvik_auth_user sentinel;
    orvik_auth_user *u = &sentinel;
    EXPECT_EQ(orvik_auth_user_create(root_.get(), "bob", "Other", nullptr, &u), -6);
    EXPECT_EQ(u, nullptr);
    // The name of the initial administrator is taken as well and draws the same -6 as any
    // duplicate live name.
    EXPECT_EQ(orvik_auth_user_create(root_.get(), "root", "Other", nullptr, nullptr), -6);
    // A name that only a deleted user had is free again.
    std::string id = query_text("SELECT user_id FROM users WHERE username = 'bob';");
    // The delete must succeed for the name to be freed; a row the delete has marked as deleted no
    // longer blocks the name.
    ASSERT_EQ(orvik_auth_user_delete(root_.get(), id.c_str()), 0);
    EXPECT_EQ(orvik_auth_user_create(root_.get(), "bob", "Bob again", nullptr, nullptr), 0);
}

// The drawn password meets the policy in force, however long it asks for.
TEST_F(Admin, StricterPolicyGivesLongerPasswords) {
    // bob is created under the policy in force at setup, so the reset at the end shows a reset
    // also follows the policy set afterwards.
    std::string id = create("bob");
    ASSERT_FALSE(id.empty());
    // Under the policy this call sets, the assertions below expect every drawn password to be
    // exactly 100 characters long.
    ASSERT_EQ(orvik_auth_configure_security(30, 5, 30, 100, 1, 90), 0);
    const std::string pw = create_and_take("carl");
    EXPECT_EQ(pw.size(), 100u);
    // The drawn password passes the same policy check that the library applies, so it needs no
    // change just to meet the policy.
    EXPECT_EQ(auth_manager_validate_password_policy(pw.c_str()), 0);
    EXPECT_TRUE(open_session("carl", pw.c_str()));
    // bob existed before the policy changed, yet his reset password is 100 characters too: each
    // drawing reads the policy in force at that time.
    ASSERT_EQ(orvik_auth_user_reset_password(root_.get(), id.c_str()), 0);
    EXPECT_EQ(take().size(), 100u);
}

// The password is handed once, to the session that drew it; a second take, another session, a
// buffer too small (which keeps it) and a logout all leave the caller without it.
TEST_F(Admin, DrawnPasswordIsHandedOnceToItsSession) {
    char out[kAuthFirstPasswordSize];
    // Before any creation, root's session holds nothing to take, and the export returns -7.
    EXPECT_EQ(orvik_auth_user_initial_password(root_.get(), out, sizeof out), -7);
    ASSERT_FALSE(create("bob").empty());
    char small[12];
    EXPECT_EQ(orvik_auth_user_initial_password(root_.get(), small, sizeof small), -3);
    EXPECT_EQ(small[0], '\0');
    // A zero-size buffer is refused the same way, with -3.
    EXPECT_EQ(orvik_auth_user_initial_password(root_.get(), out, 0), -3);
    // ann is a second administrator. Her session holds no password, since a drawn password belongs
    // only to the session that drew it.
    add_user("ann", ORVIK_AUTH_PERM_ADMIN);
    SessionPtr ann = open_session("ann");
    ASSERT_TRUE(ann);
    EXPECT_EQ(orvik_auth_user_initial_password(ann.get(), out, sizeof out), -7);
    const std::string pw = take();
    EXPECT_TRUE(open_session("bob", pw.c_str()));
    EXPECT_EQ(take(), "");

    // A password not taken before its session ends is gone with it.
    ASSERT_EQ(orvik_auth_user_create(ann.get(), "carl", "Carl", nullptr, nullptr), 0);
    // release() hands the raw session to logout, so the SessionPtr no longer owns it once logout
    // has run.
    EXPECT_EQ(orvik_auth_logout(ann.release()), 0);
    SessionPtr again = open_session("ann");
    ASSERT_TRUE(again);
    // A fresh session of the same user holds nothing: the untaken password ended with the session
    // that drew it.
    EXPECT_EQ(orvik_auth_user_initial_password(again.get(), out, sizeof out), -7);
}

// Older installations gave every new account one shared password, which their settings file may
// still name: it makes no account now, an account still holding it cannot sign in with it, and no
// change may set it.
TEST_F(Admin, SharedInitialPasswordOfAnOldInstallationDecidesNothing) {
    // cleanup closes the store, so that init re-reads the settings file written next, as an older
    // installation would present it.
    orvik_auth_cleanup();
    std::ofstream(dir_ / kInstallSettingsFile) << "initial_password = Shared#Pw42\n";
    ASSERT_EQ(orvik_auth_init(db_path_.c_str()), 0);
    // root_ is opened again against the newly initialized store, replacing the session of the
    // store that was closed.
    root_ = open_session("root");
    ASSERT_TRUE(root_);
    const std::string pw = create_and_take("bob");
    // Even with initial_password named in the settings, creation draws a password of its own.
    EXPECT_NE(pw, "Shared#Pw42");
    // An account made under the old rule, with the old rule's expiry.
    char hash[kAuthHashTextSize];
    // The shared password is hashed with the library's own function and written directly, with an
    // expiry 86400 * 90 = 7,776,000 seconds ahead. The refusal therefore comes from the password's
    // value, not its age.
    ASSERT_EQ(auth_crypto_password_hash("Shared#Pw42", hash), 0);
    exec_sql(std::string("UPDATE users SET password_hash = '") + hash +
             "', password_expires_at = strftime('%s','now') + 86400 * 90 WHERE username = 'bob';");
    orvik_auth_session *s = nullptr;
    EXPECT_EQ(orvik_auth_authenticate("bob", "Shared#Pw42", ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &s),
              ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED);
    EXPECT_EQ(s, nullptr);

    SessionPtr carl = open_session("carl", create_and_take("carl").c_str());
    ASSERT_TRUE(carl);
    // A user may not choose the shared password either: the change is refused with -3.
    EXPECT_EQ(orvik_auth_change_password(carl.get(), nullptr, "Shared#Pw42", "Shared#Pw42"), -3);
}

TEST_F(Admin, GetHidesTheHashAndReadsOnlyLiveUsers) {
    std::string id = create("bob");
    orvik_auth_user *u = nullptr;
    // user_get hands back a copy whose password_hash starts with a terminator, so the hash never
    // leaves through this export.
    ASSERT_EQ(orvik_auth_user_get(root_.get(), id.c_str(), &u), 0);
    EXPECT_EQ(u->password_hash[0], '\0');
    EXPECT_STREQ(u->username, "bob");
    orvik_auth_user_destroy(u);
    // An unknown id gets -7 and clears the out pointer.
    EXPECT_EQ(orvik_auth_user_get(root_.get(), "no-such-id", &u), -7);
    EXPECT_EQ(u, nullptr);
    ASSERT_EQ(orvik_auth_user_delete(root_.get(), id.c_str()), 0);
    // After the delete the same id also gets -7, so get reads only users that are not deleted.
    EXPECT_EQ(orvik_auth_user_get(root_.get(), id.c_str(), &u), -7);
}

// Own-record reads need no administer right; another user's record does.
TEST_F(Admin, ReaderReadsHisOwnRecordRolesAndAnyRole) {
    std::string own = add_user("ann", ORVIK_AUTH_PERM_READ);
    SessionPtr ann = open_session("ann");
    ASSERT_TRUE(ann);
    orvik_auth_user *u = nullptr;
    ASSERT_EQ(orvik_auth_user_get(ann.get(), own.c_str(), &u), 0);
    EXPECT_STREQ(u->username, "ann");
    EXPECT_EQ(u->password_hash[0], '\0');
    orvik_auth_user_destroy(u);
    // Reading another user's record needs the administer right. With only READ, ann gets -11 and a
    // cleared out pointer.
    EXPECT_EQ(orvik_auth_user_get(ann.get(), root_->user_id, &u), -11);
    EXPECT_EQ(u, nullptr);

    orvik_auth_role *roles = nullptr;
    int count = -1;
    // Reading her own role list needs no administer right either, and she may then read any role's
    // details.
    ASSERT_EQ(orvik_auth_user_get_roles(ann.get(), own.c_str(), &roles, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(roles[0].role_name, "role of ann");
    orvik_auth_role *role = nullptr;
    ASSERT_EQ(orvik_auth_role_get(ann.get(), roles[0].role_id, &role), 0);
    // auth_perm_to_u32 gives the low 32 rights of the role, which here are READ alone.
    EXPECT_EQ(auth_perm_to_u32(&role->permissions), ORVIK_AUTH_PERM_READ);
    orvik_auth_role_destroy(role);
    // The list is freed with the count it came with.
    orvik_auth_role_list_free(roles, count);
    EXPECT_EQ(orvik_auth_role_get(ann.get(), "no-such-role", &role), -7);
    EXPECT_EQ(role, nullptr);
}

TEST_F(Admin, ListFiltersByTypeSortsAndHidesHashes) {
    create("zed");
    create("bob");
    // Inserted directly with auth_type 1, so dora is the only match for filter 1. The users made
    // through the export fall under filter 0.
    exec_sql("INSERT INTO users (user_id, username, full_name, password_hash, auth_type, auth_provider, status, "
             "created_at) VALUES ('ldap:dora', 'dora', 'Dora', 'x', 1, 'ldap', 0, 1);");
    // gone is created and then deleted, so every case below also checks that deleted users are
    // left out.
    create("gone");
    ASSERT_EQ(
        orvik_auth_user_delete(root_.get(), query_text("SELECT user_id FROM users WHERE username = 'gone';").c_str()),
        0);
    // Each case pairs a filter with the expected usernames in ascending order. -1 takes every
    // type, and 5 matches no user.
    struct Case {
        int filter;
        std::vector<std::string> names;
    };
    for (const Case &c :
         {Case{-1, {"bob", "dora", "root", "zed"}}, Case{0, {"bob", "root", "zed"}}, Case{1, {"dora"}}, Case{5, {}}}) {
        orvik_auth_user *users = nullptr;
        int count = -1;
        ASSERT_EQ(orvik_auth_user_list(root_.get(), c.filter, &users, &count), 0);
        // Even filter 5, which lists no one, must hand back a non-null array, which is then freed
        // with a count of 0.
        ASSERT_NE(users, nullptr) << "an empty list is still an array";
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back(users[i].username);
            // Every listed record has the hash emptied, just as user_get returns it.
            EXPECT_EQ(users[i].password_hash[0], '\0');
        }
        EXPECT_EQ(names, c.names) << c.filter;
        orvik_auth_user_list_free(users, count);
    }
}

TEST_F(Admin, UpdateWritesTheEditableFieldsSignedByTheAdministrator) {
    std::string id = create("bob");
    orvik_auth_user change;
    // Zeroing the record leaves every field the test does not set as an empty string or 0.
    std::memset(&change, 0, sizeof change);
    std::snprintf(change.user_id, sizeof change.user_id, "%s", id.c_str());
    std::snprintf(change.full_name, sizeof change.full_name, "Robert");
    std::snprintf(change.email, sizeof change.email, "r@lab");
    std::snprintf(change.auth_provider, sizeof change.auth_provider, "local");
    // The caller's modified_by and failed_login_count go in set; the stored row must show the
    // signer and the count the export chose instead.
    std::snprintf(change.modified_by, sizeof change.modified_by, "forged");
    change.status = ORVIK_AUTH_USER_ACTIVE;
    change.failed_login_count = 9;
    ASSERT_EQ(orvik_auth_user_update(root_.get(), &change), 0);
    EXPECT_STREQ(change.modified_by, "forged");  // the caller's record stays his
    orvik_auth_user stored;
    // auth_db_user_get_by_id reads the row at the database layer, below the export that would
    // empty the hash.
    ASSERT_EQ(auth_db_user_get_by_id(id.c_str(), &stored), 0);
    EXPECT_STREQ(stored.full_name, "Robert");
    EXPECT_STREQ(stored.email, "r@lab");
    EXPECT_STREQ(stored.modified_by, "root");
    // modified_at must fall within five seconds of now, so the export stamps the change time
    // itself.
    EXPECT_GE(stored.modified_at, auth_now() - 5);
    // The 9 in the change is not stored, and must_change_password keeps the 1 from creation, so
    // neither field counts as editable through update.
    EXPECT_EQ(stored.failed_login_count, 0);
    EXPECT_EQ(stored.must_change_password, 1);

    std::snprintf(change.user_id, sizeof change.user_id, "no-such-id");
    // An unknown user_id gets -7, and a null record gets -3.
    EXPECT_EQ(orvik_auth_user_update(root_.get(), &change), -7);
    EXPECT_EQ(orvik_auth_user_update(root_.get(), nullptr), -3);
}

TEST_F(Admin, AdministratorMayLockHimselfWhileAnotherOneRemainsAndHisSessionEnds) {
    // The deputy leaves another active administrator, so the last-administrator rule does not
    // apply to root locking himself.
    add_user("deputy", ORVIK_AUTH_PERM_ADMIN);
    orvik_auth_user *me = nullptr;
    // Root fetches his own record, changes only the status and writes it back. His open session is
    // then invalid, and no new sign-in succeeds.
    ASSERT_EQ(orvik_auth_user_get(root_.get(), root_->user_id, &me), 0);
    me->status = ORVIK_AUTH_USER_LOCKED;
    EXPECT_EQ(orvik_auth_user_update(root_.get(), me), 0);
    orvik_auth_user_destroy(me);
    EXPECT_EQ(orvik_auth_session_validate(root_.get()), ORVIK_AUTH_ERR_SESSION_INVALID);
    EXPECT_FALSE(open_session("root"));
}

TEST_F(Admin, OwnAccountCannotBeDeletedOrReset) {
    // Both the delete and the reset of the caller's own account get -3, and the caller's session
    // stays valid.
    EXPECT_EQ(orvik_auth_user_delete(root_.get(), root_->user_id), -3);
    EXPECT_EQ(orvik_auth_user_reset_password(root_.get(), root_->user_id), -3);
    EXPECT_EQ(orvik_auth_session_validate(root_.get()), 0);
    EXPECT_TRUE(open_session("root"));
}

TEST_F(Admin, DeleteAndResetEndTheUsersSessions) {
    std::string bob = add_user("bob", ORVIK_AUTH_PERM_READ);
    std::string carl = add_user("carl", ORVIK_AUTH_PERM_READ);
    SessionPtr bs = open_session("bob");
    SessionPtr cs = open_session("carl");
    ASSERT_TRUE(bs && cs);
    // carl's failed_login_count is set to 3 first, so the reset can be seen to clear it to 0.
    exec_sql("UPDATE users SET failed_login_count = 3 WHERE username = 'carl';");

    ASSERT_EQ(orvik_auth_user_delete(root_.get(), bob.c_str()), 0);
    // Deleting bob ends his open session, which now validates with -10. A second delete of the
    // same id gets -7.
    EXPECT_EQ(orvik_auth_session_validate(bs.get()), -10);
    EXPECT_EQ(orvik_auth_user_delete(root_.get(), bob.c_str()), -7);

    ASSERT_EQ(orvik_auth_user_reset_password(root_.get(), carl.c_str()), 0);
    // The reset ends carl's session as well.
    EXPECT_EQ(orvik_auth_session_validate(cs.get()), -10);
    EXPECT_EQ(query_int("SELECT failed_login_count FROM users WHERE username = 'carl';"), 0);
    // The password carl had before the reset no longer opens a session.
    EXPECT_FALSE(open_session("carl"));
    // take() reads the password that the reset drew into root's session; it signs in and requires
    // a change.
    SessionPtr again = open_session("carl", take().c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(orvik_auth_must_change_password(again.get()), 1);
    EXPECT_EQ(orvik_auth_user_reset_password(root_.get(), "no-such-id"), -7);
}

TEST_F(Admin, RoleCreateStoresRightsOnly) {
    orvik_auth_role *r = nullptr;
    // 4294967295 is the full 32-bit mask. The loop then shows that bits 32 and up stay clear, so
    // this argument cannot set command bits.
    ASSERT_EQ(orvik_auth_role_create(root_.get(), "Everything", "all rights", 4294967295u, &r), 0);
    EXPECT_EQ(auth_perm_to_u32(&r->permissions), 4294967295u);
    for (int bit = 32; bit < ORVIK_AUTH_PERMISSION_BITS; ++bit) ASSERT_EQ(auth_perm_check(&r->permissions, bit), 0);
    EXPECT_STREQ(r->created_by, "root");
    EXPECT_STREQ(r->description, "all rights");
    orvik_auth_role stored;
    ASSERT_EQ(auth_db_role_get(r->role_id, &stored), 0);
    // The stored permission field matches the returned one byte for byte across its whole size,
    // not just its low 32 bits.
    EXPECT_EQ(std::memcmp(&stored.permissions, &r->permissions, sizeof stored.permissions), 0);
    orvik_auth_role_destroy(r);

    orvik_auth_role sentinel;
    r = &sentinel;
    // A duplicate role name gets -6 and clears the out pointer. An empty name gets -3, while a
    // role with no rights at all is accepted.
    EXPECT_EQ(orvik_auth_role_create(root_.get(), "Everything", nullptr, 1, &r), -6);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(orvik_auth_role_create(root_.get(), "", nullptr, 1, nullptr), -3);
    EXPECT_EQ(orvik_auth_role_create(root_.get(), "Quiet", nullptr, 0, nullptr), 0);
}

TEST_F(Admin, RoleListIsSortedByName) {
    // Administrator was created by create_initial_admin in SetUp, so the list holds three roles,
    // sorted by name.
    create_role("Operator", ORVIK_AUTH_PERM_READ);
    create_role("Auditor", ORVIK_AUTH_PERM_AUDIT);
    orvik_auth_role *roles = nullptr;
    int count = 0;
    ASSERT_EQ(orvik_auth_role_list(root_.get(), &roles, &count), 0);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(roles[i].role_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Administrator", "Auditor", "Operator"}));
    orvik_auth_role_list_free(roles, count);
}

TEST_F(Admin, AssignmentsReachTheSessionAtItsNextValidation) {
    std::string bob = add_user("bob", ORVIK_AUTH_PERM_READ);
    SessionPtr bs = open_session("bob");
    ASSERT_TRUE(bs);
    std::string auditor = create_role("Auditor", ORVIK_AUTH_PERM_AUDIT);
    ASSERT_EQ(orvik_auth_user_assign_role(root_.get(), bob.c_str(), auditor.c_str()), 0);
    // A new assignment does not reach a session that is already open: the AUDIT check gets -11
    // until the session is validated again.
    EXPECT_EQ(orvik_auth_check_permission(bs.get(), ORVIK_AUTH_PERM_AUDIT), -11);
    ASSERT_EQ(orvik_auth_session_validate(bs.get()), 0);
    // After validation the session's rights are the OR of bob's own role (READ) and the Auditor
    // role.
    EXPECT_EQ(orvik_auth_get_permissions(bs.get()), ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_AUDIT);

    // A repeated assignment, an unknown user and an unknown role all get -6, the same code as a
    // duplicate.
    EXPECT_EQ(orvik_auth_user_assign_role(root_.get(), bob.c_str(), auditor.c_str()), -6);
    EXPECT_EQ(orvik_auth_user_assign_role(root_.get(), "no-such-user", auditor.c_str()), -6);
    EXPECT_EQ(orvik_auth_user_assign_role(root_.get(), bob.c_str(), "no-such-role"), -6);
    // The test expects query_text to give an empty string for the assignment row's assigned_by.
    EXPECT_EQ(query_text("SELECT assigned_by FROM user_roles WHERE role_id = '" + auditor + "';"), "");

    ASSERT_EQ(orvik_auth_user_revoke_role(root_.get(), bob.c_str(), auditor.c_str()), 0);
    // A second revoke finds no assignment and gets -7. The next validation drops AUDIT from the
    // session.
    EXPECT_EQ(orvik_auth_user_revoke_role(root_.get(), bob.c_str(), auditor.c_str()), -7);
    ASSERT_EQ(orvik_auth_session_validate(bs.get()), 0);
    EXPECT_EQ(orvik_auth_get_permissions(bs.get()), ORVIK_AUTH_PERM_READ);
}

TEST_F(Admin, UserWithoutRolesGetsAnAllocatedEmptyArray) {
    std::string bob = create("bob");
    orvik_auth_role *roles = nullptr;
    int count = -1;
    // A user created through the export holds no role: the call succeeds with count 0 and a
    // non-null array that must still be freed.
    ASSERT_EQ(orvik_auth_user_get_roles(root_.get(), bob.c_str(), &roles, &count), 0);
    EXPECT_NE(roles, nullptr);
    EXPECT_EQ(count, 0);
    orvik_auth_role_list_free(roles, count);
}

// The administrator's own role goes like any other once someone else administers; a container
// grant still holds a role.
TEST_F(Admin, RoleDeleteTakesItsAssignmentsAndStopsAtContainerGrants) {
    // The deputy keeps another administrator active, so deleting the Administrator role is not
    // blocked by the last-administrator rule.
    add_user("deputy", ORVIK_AUTH_PERM_ADMIN);
    std::string admin_role = query_text("SELECT role_id FROM roles WHERE role_name = 'Administrator';");
    std::string held = create_role("Granted", ORVIK_AUTH_PERM_READ);
    // The row in ldap_ou_roles ties the role to a directory group. Deleting the role is then
    // refused with ORVIK_AUTH_ERR_DATABASE, and an unknown role gets -7.
    exec_sql("INSERT INTO ldap_ou_roles (source_id, ou_dn, role_id, created_at, created_by) VALUES "
             "(0, 'ou=lab,dc=x', '" +
             held + "', 1, 'root');");
    EXPECT_EQ(orvik_auth_role_delete(root_.get(), held.c_str()), ORVIK_AUTH_ERR_DATABASE);
    EXPECT_EQ(orvik_auth_role_delete(root_.get(), "no-such-role"), -7);

    ASSERT_EQ(orvik_auth_role_delete(root_.get(), admin_role.c_str()), 0);
    // The delete removes the role's assignments along with it.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM user_roles WHERE role_id = '" + admin_role + "';"), 0);
    EXPECT_EQ(orvik_auth_session_validate(root_.get()), 0);
    // Root's session remains valid but, once validated, holds no rights, so listing users gets
    // -11.
    EXPECT_EQ(orvik_auth_get_permissions(root_.get()), 0u);
    EXPECT_EQ(orvik_auth_user_list(root_.get(), -1, nullptr, nullptr), -11);
}

// Every change that could take the administrator right from the last active local user who holds
// it, made once while root is that user (refused, nothing changed) and once beside a deputy
// administrator (done). Deleting or disabling root is asked by a directory administrator: a local
// caller would himself be an administrator left standing.
struct LastAdminCase {
    // name is the suffix of the test name, op selects the change below, deputy adds a second local
    // administrator, and want is the expected return code.
    const char *name;
    const char *op;
    bool deputy;
    int want;
};

class LastAdministrator : public Admin, public ::testing::WithParamInterface<LastAdminCase> {
protected:
    // A directory user holding the role Administrator, with a session made in the tables.
    SessionPtr directory_admin() {
        // Builds a directory user, stores it, gives it the Administrator role and writes a session
        // for it directly in the tables, without any sign-in.
        orvik_auth_user u;
        EXPECT_EQ(auth_db_user_make_ldap_shadow("dirboss", "Dir Boss", "", "system", &u), 0);
        EXPECT_EQ(auth_db_user_insert(&u), 0);
        EXPECT_EQ(local_db_assign_role(u.user_id, admin_role().c_str()), 0);
        // calloc zeroes the session, so the fields local_db_create_session leaves unset read as
        // empty; the returned SessionPtr takes it over.
        auto *s = static_cast<orvik_auth_session *>(std::calloc(1, sizeof(orvik_auth_session)));
        EXPECT_EQ(local_db_create_session(&u, nullptr, nullptr, s), 0);
        return SessionPtr(s);
    }
    // Looked up by name at each call, so it always reads the current row of the Administrator
    // role.
    std::string admin_role() { return query_text("SELECT role_id FROM roles WHERE role_name = 'Administrator';"); }
    std::string root_id() { return root_->user_id; }
    // Reads root's record through the caller's session, changes only the status and writes it
    // back. It returns the first nonzero code, so a refused read is reported the same way as a
    // refused update.
    int set_root_status(orvik_auth_session *caller, int status) {
        orvik_auth_user *me = nullptr;
        int rc = orvik_auth_user_get(caller, root_id().c_str(), &me);
        if (rc != 0) return rc;
        me->status = status;
        rc = orvik_auth_user_update(caller, me);
        orvik_auth_user_destroy(me);
        return rc;
    }
};

TEST_P(LastAdministrator, IsKept) {
    const LastAdminCase &c = GetParam();
    if (c.deputy) add_user("deputy", ORVIK_AUTH_PERM_ADMIN);
    SessionPtr dir = directory_admin();
    ASSERT_TRUE(dir);
    const std::string op = c.op;
    // rc starts at 1, which no case expects, so an op string that matches no branch fails the
    // check.
    int rc = 1;
    if (op == "delete role") rc = orvik_auth_role_delete(root_.get(), admin_role().c_str());
    if (op == "revoke role") rc = orvik_auth_user_revoke_role(root_.get(), root_id().c_str(), admin_role().c_str());
    // Deleting and disabling root are asked by the directory administrator, because a local caller
    // would himself be a local administrator left standing.
    if (op == "delete user") rc = orvik_auth_user_delete(dir.get(), root_id().c_str());
    if (op == "disable user") rc = set_root_status(dir.get(), ORVIK_AUTH_USER_DISABLED);
    if (op == "lock self") rc = set_root_status(root_.get(), ORVIK_AUTH_USER_LOCKED);
    EXPECT_EQ(rc, c.want);
    // After a refusal, the test checks that root still signs in afresh, still holds ADMIN, and
    // that the Administrator role still exists.
    if (c.want != 0) {
        // Nothing changed: root signs in afresh and administers.
        SessionPtr again = open_session("root");
        ASSERT_TRUE(again);
        EXPECT_EQ(orvik_auth_check_permission(again.get(), ORVIK_AUTH_PERM_ADMIN), 0);
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM roles WHERE role_name = 'Administrator';"), 1);
    }
}

// Ten cases: each of the five changes is refused with -3 when root is the only local
// administrator, and succeeds with 0 beside a deputy.
INSTANTIATE_TEST_SUITE_P(Changes, LastAdministrator,
                         ::testing::Values(LastAdminCase{"DeleteRole", "delete role", false, -3},
                                           LastAdminCase{"RevokeRole", "revoke role", false, -3},
                                           LastAdminCase{"DeleteUser", "delete user", false, -3},
                                           LastAdminCase{"DisableUser", "disable user", false, -3},
                                           LastAdminCase{"LockSelf", "lock self", false, -3},
                                           LastAdminCase{"DeleteRoleBesideDeputy", "delete role", true, 0},
                                           LastAdminCase{"RevokeRoleBesideDeputy", "revoke role", true, 0},
                                           LastAdminCase{"DeleteUserBesideDeputy", "delete user", true, 0},
                                           LastAdminCase{"DisableUserBesideDeputy", "disable user", true, 0},
                                           LastAdminCase{"LockSelfBesideDeputy", "lock self", true, 0}),
                         [](const ::testing::TestParamInfo<LastAdminCase> &info) {
                             return std::string(info.param.name);
                         });

// A directory administrator's station without a local one is not held to the rule it already breaks.
TEST_F(LastAdministrator, StationWithoutLocalAdministratorIsNotHeldToIt) {
    // Root's assignments are removed directly, so no local user holds the administrator right.
    // Deleting an unrelated role is then not refused by the last-administrator rule.
    SessionPtr dir = directory_admin();
    ASSERT_TRUE(dir);
    std::string quiet = create_role("Quiet", ORVIK_AUTH_PERM_READ);
    ASSERT_FALSE(quiet.empty());
    exec_sql("DELETE FROM user_roles WHERE user_id = '" + root_id() + "';");
    EXPECT_EQ(orvik_auth_role_delete(dir.get(), quiet.c_str()), 0);
}

// Names of a new user that do not fit their fields are refused whole; the bytes count, not the
// characters.
struct NameCase {
    // name is the test suffix. The three strings go to create as given, and want is the expected
    // return code.
    const char *name;
    std::string username;
    std::string full_name;
    std::string email;
    int want;
};

// n ASCII 'a' bytes followed by tail; ascii_then(60, a three-byte tail) is 63 bytes long.
std::string ascii_then(size_t n, const char *tail) { return std::string(n, 'a') + tail; }

class NameLimits : public Admin, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameLimits, CreateRefusesWhatDoesNotFit) {
    const NameCase &c = GetParam();
    const int users_before = query_int("SELECT COUNT(*) FROM users;");
    orvik_auth_user sentinel;
    // u starts non-null, so a refusal must visibly clear it, and the count of users must stay
    // unchanged.
    orvik_auth_user *u = &sentinel;
    EXPECT_EQ(orvik_auth_user_create(root_.get(), c.username.c_str(), c.full_name.c_str(), c.email.c_str(), &u),
              c.want);
    if (c.want != 0) {
        EXPECT_EQ(u, nullptr);
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM users;"), users_before);
        return;
    }
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(std::string(u->username), c.username);
    EXPECT_EQ(std::string(u->full_name), c.full_name);
    EXPECT_EQ(std::string(u->email), c.email);
    orvik_auth_user_destroy(u);
}

// The username accepts 63 bytes and refuses 64, while full name and email accept 127 and refuse
// 128. 62 + 2 = 64 bytes is refused although it is 63 characters, and 125 + 3 = 128 is refused
// too.
INSTANTIATE_TEST_SUITE_P(
    Bytes, NameLimits,
    ::testing::Values(NameCase{"Name63", std::string(63, 'n'), "F", "", 0},
                      NameCase{"Name64", std::string(64, 'n'), "F", "", -3},
                      NameCase{"Name128", std::string(128, 'n'), "F", "", -3},
                      NameCase{"NameEndsInAThreeByteCharacterAt63", ascii_then(60, "\xe4\xb8\xad"), "F", "", 0},
                      NameCase{"NameEndsInATwoByteCharacterAt64", ascii_then(62, "\xc3\xa9"), "F", "", -3},
                      NameCase{"FullName127", "u", std::string(127, 'f'), "", 0},
                      NameCase{"FullName128", "u", std::string(128, 'f'), "", -3},
                      NameCase{"FullNameEndsInAThreeByteCharacterAt128", "u", ascii_then(125, "\xe4\xb8\xad"), "", -3},
                      NameCase{"Email127", "u", "F", std::string(127, 'e'), 0},
                      NameCase{"Email128", "u", "F", std::string(128, 'e'), -3}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

TEST(FirstAdministrator, NameOverItsFieldIsRefusedAndNothingStored) {
    // Runs without the fixture, in a temporary directory of its own, so no administrator exists
    // before the calls below.
    fs::path dir = make_temp_dir();
    ASSERT_EQ(orvik_auth_init((dir / "auth.db").string().c_str()), 0);
    // A 64-byte name is refused with -3 and stores nothing, so needs_setup still reports 1 and a
    // 63-byte name can then become the first administrator.
    EXPECT_EQ(orvik_auth_create_initial_admin(std::string(64, 'r').c_str(), kApiPassword), -3);
    EXPECT_EQ(orvik_auth_needs_setup(), 1);
    EXPECT_EQ(orvik_auth_create_initial_admin(std::string(63, 'r').c_str(), kApiPassword), 0);
    orvik_auth_cleanup();
    fs::remove_all(dir);
}

}  // namespace
