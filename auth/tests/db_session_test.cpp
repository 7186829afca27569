// The sessions table: insert, read of active and revoked rows, touch and revocation.
#include "auth_test_support.h"
#include "db_session.h"
#include "db_users.h"

#include <cstring>

namespace {

using namespace authtest;

// The fixture inserts u1 directly because a session for an unknown user is refused with -6.
class SessionsTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, status, created_at)"
                 " VALUES ('u1', 'alice', 'Alice', 0, 0, 1);");
    }
    // The zeroed struct leaves ip_address and device_info empty. created 10, expires 20 and last
    // activity 10 give the read-back checks fixed values.
    orvik_auth_session make(const char *id) {
        orvik_auth_session s;
        std::memset(&s, 0, sizeof s);
        std::snprintf(s.session_id, sizeof s.session_id, "%s", id);
        std::snprintf(s.user_id, sizeof s.user_id, "u1");
        s.created_at = 10;
        s.expires_at = 20;
        s.last_activity_at = 10;
        return s;
    }
};

// An empty device_info is stored as SQL NULL yet reads back as an empty string. A second insert of
// the same id gives -6, and an unknown id gives -7.
TEST_F(SessionsTest, InsertAndReadBack) {
    orvik_auth_session s = make("s1");
    std::snprintf(s.ip_address, sizeof s.ip_address, "10.0.0.1");
    s.auth_type = 1;
    ASSERT_EQ(auth_db_session_insert(&s), 0);
    orvik_auth_session back;
    ASSERT_EQ(auth_db_session_get("s1", &back), 0);
    EXPECT_STREQ(back.user_id, "u1");
    EXPECT_EQ(back.auth_type, 1);
    EXPECT_EQ(back.created_at, 10);
    EXPECT_EQ(back.expires_at, 20);
    EXPECT_STREQ(back.ip_address, "10.0.0.1");
    EXPECT_STREQ(back.device_info, "");
    EXPECT_EQ(query_text("SELECT device_info FROM sessions;"), "<null>");
    EXPECT_EQ(auth_db_session_insert(&s), -6);
    EXPECT_EQ(auth_db_session_get("none", &back), -7);
}

// An empty session id or user id gives -3. A well-formed but unknown user id gives -6.
TEST_F(SessionsTest, InsertNeedsIdsAndAnExistingUser) {
    orvik_auth_session s = make("");
    EXPECT_EQ(auth_db_session_insert(&s), -3);
    s = make("s1");
    s.user_id[0] = '\0';
    EXPECT_EQ(auth_db_session_insert(&s), -3);
    s = make("s1");
    std::snprintf(s.user_id, sizeof s.user_id, "ghost");
    EXPECT_EQ(auth_db_session_insert(&s), -6);
}

// touch("s1", 99, 50) sets expires_at to 99 and last_activity_at to 50. After revocation, get
// returns -10 but still fills the record. A second revoke and a touch both give -7, so they only
// act on rows that are still active.
TEST_F(SessionsTest, RevokedRowReadsAsInvalidAndCannotBeTouched) {
    orvik_auth_session s = make("s1");
    ASSERT_EQ(auth_db_session_insert(&s), 0);
    ASSERT_EQ(auth_db_session_touch("s1", 99, 50), 0);
    ASSERT_EQ(auth_db_session_revoke("s1"), 0);
    orvik_auth_session back;
    EXPECT_EQ(auth_db_session_get("s1", &back), -10);
    EXPECT_STREQ(back.session_id, "s1");
    EXPECT_EQ(back.expires_at, 99);
    EXPECT_EQ(back.last_activity_at, 50);
    EXPECT_EQ(auth_db_session_revoke("s1"), -7);
    EXPECT_EQ(auth_db_session_touch("s1", 1, 1), -7);
}

// Revoking for u1 sets status 1 on a and b; c belongs to u2 and keeps status 0. A user with no
// sessions gives 0, not -7.
TEST_F(SessionsTest, RevokeAllLeavesOtherUsersAlone) {
    exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, status, created_at)"
             " VALUES ('u2', 'bob', 'Bob', 0, 0, 1);");
    orvik_auth_session a = make("a");
    orvik_auth_session b = make("b");
    orvik_auth_session c = make("c");
    std::snprintf(c.user_id, sizeof c.user_id, "u2");
    ASSERT_EQ(auth_db_session_insert(&a), 0);
    ASSERT_EQ(auth_db_session_insert(&b), 0);
    ASSERT_EQ(auth_db_session_insert(&c), 0);
    ASSERT_EQ(auth_db_session_revoke_all_for_user("u1"), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM sessions WHERE status = 1;"), 2);
    EXPECT_EQ(query_int("SELECT status FROM sessions WHERE session_id = 'c';"), 0);
    EXPECT_EQ(auth_db_session_revoke_all_for_user("nobody"), 0);
}

// The second argument names a session to keep: a is revoked while b stays at status 0.
TEST_F(SessionsTest, RevokeAllCanSpareOneSession) {
    orvik_auth_session a = make("a");
    orvik_auth_session b = make("b");
    ASSERT_EQ(auth_db_session_insert(&a), 0);
    ASSERT_EQ(auth_db_session_insert(&b), 0);
    ASSERT_EQ(auth_db_session_revoke_all_for_user("u1", "b"), 0);
    EXPECT_EQ(query_int("SELECT status FROM sessions WHERE session_id = 'a';"), 1);
    EXPECT_EQ(query_int("SELECT status FROM sessions WHERE session_id = 'b';"), 0);
}

}  // namespace
