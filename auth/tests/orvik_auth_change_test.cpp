// The held change (a change the caller keeps only once it recorded it elsewhere) and the read of a
// session that does not count as its use.
#include "api_fixture.h"
#include "auth_db.h"
#include "db_session.h"
#include "fake_clock.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

using namespace authtest;

namespace {

constexpr uint32_t kAdmin = ORVIK_AUTH_PERM_ADMIN;

// Rows of a query on a connection of its own, as another process sees the database.
int countElsewhere(const std::string &path, const char *sql) {
    sqlite3 *db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

class HeldChange : public ApiTest {
protected:
    int users(const char *name) {
        const std::string sql = std::string("SELECT COUNT(*) FROM users WHERE username = '") + name + "';";
        return countElsewhere(db_path_, sql.c_str());
    }
};

TEST_F(HeldChange, RollbackUndoesEveryWriteAndCommitKeepsThem) {
    SessionPtr admin = open_session_of("chief", kAdmin);
    ASSERT_TRUE(admin);
    for (const bool keep : {false, true}) {
        ASSERT_EQ(orvik_auth_change_begin(), 0);
        // The user's creation runs a transaction of the library's own, nested in the held one.
        ASSERT_EQ(orvik_auth_user_create(admin.get(), "eve", "Eve", nullptr, nullptr), 0);
        orvik_auth_role *role = nullptr;
        ASSERT_EQ(orvik_auth_role_create(admin.get(), "Reviewer", "", 1u, &role), 0);
        orvik_auth_role_destroy(role);
        // Nothing of it is visible elsewhere before the end.
        EXPECT_EQ(users("eve"), 0);
        EXPECT_EQ(keep ? orvik_auth_change_commit() : orvik_auth_change_rollback(), 0);
        EXPECT_EQ(users("eve"), keep ? 1 : 0);
        EXPECT_EQ(countElsewhere(db_path_, "SELECT COUNT(*) FROM roles WHERE role_name = 'Reviewer';"), keep ? 1 : 0);
    }
}

TEST_F(HeldChange, ARefusedStepInsideLeavesTheOthers) {
    SessionPtr admin = open_session_of("chief", kAdmin);
    ASSERT_TRUE(admin);
    ASSERT_EQ(orvik_auth_change_begin(), 0);
    ASSERT_EQ(orvik_auth_user_create(admin.get(), "eve", "Eve", nullptr, nullptr), 0);
    EXPECT_EQ(orvik_auth_user_create(admin.get(), "eve", "Eve again", nullptr, nullptr), ORVIK_AUTH_ERR_EXISTS);
    ASSERT_EQ(orvik_auth_user_create(admin.get(), "ann", "Ann", nullptr, nullptr), 0);
    ASSERT_EQ(orvik_auth_change_commit(), 0);
    EXPECT_EQ(users("eve"), 1);
    EXPECT_EQ(users("ann"), 1);
}

TEST_F(HeldChange, OneAtATimeAndNoEndWithoutABeginning) {
    EXPECT_EQ(orvik_auth_change_commit(), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_change_rollback(), ORVIK_AUTH_ERR_INVALID_ARG);
    ASSERT_EQ(orvik_auth_change_begin(), 0);
    EXPECT_EQ(orvik_auth_change_begin(), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_change_rollback(), 0);
    EXPECT_EQ(orvik_auth_change_rollback(), ORVIK_AUTH_ERR_INVALID_ARG);
    // Closing the library ends a held change: a new one can begin after a new init.
    ASSERT_EQ(orvik_auth_change_begin(), 0);
    orvik_auth_cleanup();
    EXPECT_EQ(orvik_auth_change_begin(), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    ASSERT_EQ(orvik_auth_init(db_path_.c_str()), 0);
    EXPECT_EQ(orvik_auth_change_begin(), 0);
    EXPECT_EQ(orvik_auth_change_commit(), 0);
}

TEST_F(HeldChange, AFirstAdministratorRolledBackLeavesTheSetupToDo) {
    ASSERT_EQ(orvik_auth_change_begin(), 0);
    ASSERT_EQ(orvik_auth_create_initial_admin("admin", kApiPassword), 0);
    ASSERT_EQ(orvik_auth_change_rollback(), 0);
    EXPECT_EQ(orvik_auth_needs_setup(), 1);
    EXPECT_EQ(countElsewhere(db_path_, "SELECT COUNT(*) FROM roles;"), 0);
}

TEST_F(HeldChange, AWriteAfterItsTransactionEndedDoesNotStandOnItsOwn) {
    SessionPtr admin = open_session_of("chief", kAdmin);
    ASSERT_TRUE(admin);
    const std::string op = add_user("op", 1u);
    orvik_auth_permissions set{};
    auth_perm_from_u32(&set, 1u);
    orvik_auth_role role;
    ASSERT_EQ(local_db_create_role("extra", nullptr, &set, "system", &role), 0);
    ASSERT_EQ(orvik_auth_change_begin(), 0);
    // What SQLite does on its own after some failed writes (a full disk, an I/O error): the whole
    // transaction is gone while the change is still held.
    ASSERT_EQ(sqlite3_exec(auth_db_handle(), "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_NE(orvik_auth_user_assign_role(admin.get(), op.c_str(), role.role_id), 0);
    EXPECT_EQ(orvik_auth_change_commit(), ORVIK_AUTH_ERR_DATABASE);
    const std::string sql = "SELECT COUNT(*) FROM user_roles WHERE role_id = '" + std::string(role.role_id) + "';";
    EXPECT_EQ(countElsewhere(db_path_, sql.c_str()), 0);
    // The library is usable again once the held change is over.
    EXPECT_EQ(orvik_auth_user_assign_role(admin.get(), op.c_str(), role.role_id), 0);
    EXPECT_EQ(countElsewhere(db_path_, sql.c_str()), 1);
}

class SessionRead : public ApiTest {
protected:
    FakeClock clock_;
};

TEST_F(SessionRead, RefreshesTheRightsAndLeavesTheExpiry) {
    add_user("chief", kAdmin);
    const std::string op = add_user("op", 1u);
    SessionPtr s = open_session("op");
    ASSERT_TRUE(s);
    EXPECT_EQ(orvik_auth_get_permissions(s.get()), 1u);
    const int64_t expires = s->expires_at;
    // Widened elsewhere, a minute later.
    orvik_auth_permissions set{};
    auth_perm_from_u32(&set, kAdmin);
    orvik_auth_role role;
    ASSERT_EQ(local_db_create_role("more", nullptr, &set, "system", &role), 0);
    ASSERT_EQ(local_db_assign_role(op.c_str(), role.role_id), 0);
    clock_.advance(60);

    ASSERT_EQ(orvik_auth_session_read(s.get()), 0);
    EXPECT_EQ(orvik_auth_get_permissions(s.get()), 1u | kAdmin);
    EXPECT_EQ(s->expires_at, expires);
    orvik_auth_session row;
    ASSERT_EQ(auth_db_session_get(s->session_id, &row), 0);
    EXPECT_EQ(row.expires_at, expires);

    // A validation is use: it moves the end on.
    ASSERT_EQ(orvik_auth_session_validate(s.get()), 0);
    EXPECT_EQ(s->expires_at, expires + 60);
}

TEST_F(SessionRead, EndedSessionsAndBadArguments) {
    add_user("op", 1u);
    SessionPtr s = open_session("op");
    ASSERT_TRUE(s);
    EXPECT_EQ(orvik_auth_session_read(nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_session_holds_cmd(nullptr, "app", "1"), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_session_holds_cmd(s.get(), "", "1"), ORVIK_AUTH_ERR_INVALID_ARG);
    // No such command: refused like one not held.
    EXPECT_EQ(orvik_auth_session_holds_cmd(s.get(), "app", "1"), ORVIK_AUTH_ERR_PERMISSION_DENIED);
    // Run out while nobody worked.
    clock_.advance(int64_t(auth_get_session_timeout_minutes()) * 60 + 1);
    EXPECT_EQ(orvik_auth_session_read(s.get()), ORVIK_AUTH_ERR_SESSION_INVALID);
}

}  // namespace
