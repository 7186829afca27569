// The users table: records in and out, soft deletion, the unique active name, sign-in bookkeeping
// and lists.
#include "auth_test_support.h"
#include "db_users.h"

#include <cstring>
#include <string>

namespace {

using namespace authtest;

// The zeroed struct leaves email and every other unset text empty. auth_provider follows the type:
// "ldap" for LDAP, otherwise "local". Expiry 2000 comes after creation at 1000, and
// must_change_password starts at 1.
orvik_auth_user make_user(const std::string &id, const std::string &name, int type = ORVIK_AUTH_TYPE_LOCAL) {
    orvik_auth_user u;
    std::memset(&u, 0, sizeof u);
    std::snprintf(u.user_id, sizeof u.user_id, "%s", id.c_str());
    std::snprintf(u.username, sizeof u.username, "%s", name.c_str());
    std::snprintf(u.full_name, sizeof u.full_name, "Full %s", name.c_str());
    std::snprintf(u.password_hash, sizeof u.password_hash, "$p2$1$$%064d", 0);
    std::snprintf(u.auth_provider, sizeof u.auth_provider, "%s", type == ORVIK_AUTH_TYPE_LDAP ? "ldap" : "local");
    std::snprintf(u.created_by, sizeof u.created_by, "system");
    u.auth_type = type;
    u.created_at = 1000;
    u.password_expires_at = 2000;
    u.must_change_password = 1;
    return u;
}

class UsersTest : public DbTest {
protected:
    void add(const std::string &id, const std::string &name, int type = ORVIK_AUTH_TYPE_LOCAL) {
        orvik_auth_user u = make_user(id, name, type);
        ASSERT_EQ(auth_db_user_insert(&u), 0) << name;
    }
    // EXPECT_EQ records a failed lookup but still returns u, so the test keeps running.
    orvik_auth_user get(const char *id) {
        orvik_auth_user u;
        EXPECT_EQ(auth_db_user_get_by_id(id, &u), 0) << id;
        return u;
    }
};

// memcmp compares the two lookups byte for byte, so both must fill every byte of the struct,
// padding and text tails included, the same way.
TEST_F(UsersTest, InsertedRecordReadsBackByIdAndName) {
    orvik_auth_user in = make_user("u1", "alice");
    std::snprintf(in.email, sizeof in.email, "a@lab");
    ASSERT_EQ(auth_db_user_insert(&in), 0);
    orvik_auth_user by_name;
    ASSERT_EQ(auth_db_user_get_by_username("alice", &by_name), 0);
    orvik_auth_user by_id = get("u1");
    EXPECT_EQ(std::memcmp(&by_name, &by_id, sizeof by_id), 0);
    EXPECT_STREQ(by_id.full_name, "Full alice");
    EXPECT_STREQ(by_id.email, "a@lab");
    EXPECT_STREQ(by_id.password_hash, in.password_hash);
    EXPECT_STREQ(by_id.auth_provider, "local");
    EXPECT_EQ(by_id.created_at, 1000);
    EXPECT_EQ(by_id.password_expires_at, 2000);
    EXPECT_EQ(by_id.must_change_password, 1);
    EXPECT_EQ(by_id.password_expired, 0);
    EXPECT_EQ(auth_db_user_get_by_username("nobody", &by_id), -7);
}

TEST_F(UsersTest, EmptyEmailIsStoredAsNull) {
    add("u1", "alice");
    EXPECT_EQ(query_text("SELECT email FROM users WHERE user_id = 'u1';"), "<null>");
}

// A second active "alice" and a second "u1" both give -6. After u1 is soft-deleted the name is
// free again, and a name lookup finds u2. The soft delete stores status 2 and the deleting user.
TEST_F(UsersTest, NameIsReusableOnlyAfterSoftDelete) {
    add("u1", "alice");
    orvik_auth_user dup = make_user("u2", "alice");
    EXPECT_EQ(auth_db_user_insert(&dup), -6);
    orvik_auth_user same_id = make_user("u1", "bob");
    EXPECT_EQ(auth_db_user_insert(&same_id), -6);
    ASSERT_EQ(auth_db_user_soft_delete("u1", "admin"), 0);
    ASSERT_EQ(auth_db_user_insert(&dup), 0);
    orvik_auth_user found;
    ASSERT_EQ(auth_db_user_get_by_username("alice", &found), 0);
    EXPECT_STREQ(found.user_id, "u2");
    EXPECT_EQ(query_text("SELECT status || ',' || deleted_by FROM users WHERE user_id = 'u1';"), "2,admin");
}

// A null deleter is stored as an empty string. After the soft delete every per-user call gives -7
// and the count drops to 0.
TEST_F(UsersTest, SoftDeletedUserIsInvisibleToEveryOperation) {
    add("u1", "alice");
    ASSERT_EQ(auth_db_user_soft_delete("u1", nullptr), 0);
    EXPECT_EQ(query_text("SELECT deleted_by FROM users WHERE user_id = 'u1';"), "");
    orvik_auth_user u = make_user("u1", "alice");
    char dn[16];
    int count = -1;
    EXPECT_EQ(auth_db_user_get_by_id("u1", &u), -7);
    EXPECT_EQ(auth_db_user_get_by_username("alice", &u), -7);
    EXPECT_EQ(auth_db_user_update(&u), -7);
    EXPECT_EQ(auth_db_user_soft_delete("u1", nullptr), -7);
    EXPECT_EQ(auth_db_user_reset_password("u1", "h", "admin", 0), -7);
    EXPECT_EQ(auth_db_user_update_password("u1", "h", 0), -7);
    EXPECT_EQ(auth_db_user_set_must_change_password("u1", 0), -7);
    EXPECT_EQ(auth_db_user_set_ldap_dn("u1", "CN=a"), -7);
    EXPECT_EQ(auth_db_user_get_ldap_dn("u1", dn, sizeof dn), -7);
    EXPECT_EQ(auth_db_user_is_locked("u1", nullptr), -7);
    EXPECT_EQ(auth_db_user_count(&count), 0);
    EXPECT_EQ(count, 0);
}

// Update writes full_name, status and modified_by, and sets modified_at from auth_now rather than
// the 5 passed in. It ignores the passed password_hash, auth_type, created_at and
// failed_login_count and keeps the SQL-set lock. An empty user_id gives -3.
TEST_F(UsersTest, UpdateWritesProfileOnly) {
    add("u1", "alice");
    exec_sql("UPDATE users SET failed_login_count = 3, account_locked_until = 99 WHERE user_id = 'u1';");
    orvik_auth_user u = get("u1");
    std::snprintf(u.full_name, sizeof u.full_name, "Alice B");
    std::snprintf(u.password_hash, sizeof u.password_hash, "changed");
    std::snprintf(u.modified_by, sizeof u.modified_by, "admin");
    u.auth_type = 1;
    u.created_at = 7;
    u.failed_login_count = 0;
    u.modified_at = 5;
    u.status = ORVIK_AUTH_USER_DISABLED;
    int64_t before = auth_now();
    ASSERT_EQ(auth_db_user_update(&u), 0);
    orvik_auth_user back = get("u1");
    EXPECT_STREQ(back.full_name, "Alice B");
    EXPECT_EQ(back.status, ORVIK_AUTH_USER_DISABLED);
    EXPECT_STREQ(back.modified_by, "admin");
    EXPECT_GE(back.modified_at, before);
    EXPECT_STRNE(back.password_hash, "changed");
    EXPECT_EQ(back.auth_type, 0);
    EXPECT_EQ(back.created_at, 1000);
    EXPECT_EQ(back.failed_login_count, 3);
    EXPECT_EQ(query_int("SELECT account_locked_until FROM users WHERE user_id = 'u1';"), 99);
    u.user_id[0] = '\0';
    EXPECT_EQ(auth_db_user_update(&u), -3);
}

// update_password sets hash and expiry but keeps failed_login_count at 4. set_password's last
// argument sets must_change_password. reset_password also forces must_change_password to 1, zeroes
// the failure count, records modified_by and sets the lock to NULL.
TEST_F(UsersTest, PasswordWrites) {
    add("u1", "alice");
    exec_sql("UPDATE users SET failed_login_count = 4, account_locked_until = 99, must_change_password = 0;");
    ASSERT_EQ(auth_db_user_update_password("u1", "h1", 55), 0);
    orvik_auth_user u = get("u1");
    EXPECT_STREQ(u.password_hash, "h1");
    EXPECT_EQ(u.password_expires_at, 55);
    EXPECT_EQ(u.must_change_password, 0);
    EXPECT_EQ(u.failed_login_count, 4);

    ASSERT_EQ(auth_db_user_set_password("u1", "h2", 66, 1), 0);
    u = get("u1");
    EXPECT_STREQ(u.password_hash, "h2");
    EXPECT_EQ(u.password_expires_at, 66);
    EXPECT_EQ(u.must_change_password, 1);

    ASSERT_EQ(auth_db_user_set_must_change_password("u1", 0), 0);
    ASSERT_EQ(auth_db_user_reset_password("u1", "h3", "admin", 77), 0);
    u = get("u1");
    EXPECT_STREQ(u.password_hash, "h3");
    EXPECT_EQ(u.password_expires_at, 77);
    EXPECT_EQ(u.must_change_password, 1);
    EXPECT_EQ(u.failed_login_count, 0);
    EXPECT_STREQ(u.modified_by, "admin");
    EXPECT_EQ(query_text("SELECT account_locked_until FROM users WHERE user_id = 'u1';"), "<null>");
    EXPECT_EQ(auth_db_user_update_password("nobody", "h", 0), -7);
}

// Two increments give a count of 2, and a lock 600 seconds ahead reads as locked.
// update_last_login then zeroes the count, stamps last_login_at and leaves the account unlocked.
TEST_F(UsersTest, SignInBookkeeping) {
    add("u1", "alice");
    ASSERT_EQ(auth_db_user_increment_failed_login("u1"), 0);
    ASSERT_EQ(auth_db_user_increment_failed_login("u1"), 0);
    ASSERT_EQ(auth_db_user_set_lockout("u1", auth_now() + 600), 0);
    EXPECT_EQ(get("u1").failed_login_count, 2);
    EXPECT_EQ(auth_db_user_is_locked("u1", nullptr), 1);
    ASSERT_EQ(auth_db_user_update_last_login("u1"), 0);
    orvik_auth_user u = get("u1");
    EXPECT_EQ(u.failed_login_count, 0);
    EXPECT_GT(u.last_login_at, 0);
    EXPECT_EQ(auth_db_user_is_locked("u1", nullptr), 0);
    // Bookkeeping on an unknown user is not an error.
    EXPECT_EQ(auth_db_user_increment_failed_login("nobody"), 0);
    EXPECT_EQ(auth_db_user_set_lockout("nobody", 1), 0);
    EXPECT_EQ(auth_db_user_update_last_login("nobody"), 0);
}

struct LockCase {
    const char *name;
    const char *stored;  // SQL expression for account_locked_until
    int want;
};

class LockState : public UsersTest, public ::testing::WithParamInterface<LockCase> {};

// The out value is the stored lock time with NULL read as 0, and only a time still in the future
// counts as locked. NULL, 0 and now-5 give 0; now+600 gives 1.
TEST_P(LockState, AnswersWhetherALockIsRunning) {
    add("u1", "alice");
    exec_sql(std::string("UPDATE users SET account_locked_until = ") + GetParam().stored + ";");
    int64_t stored = -1;
    EXPECT_EQ(auth_db_user_is_locked("u1", &stored), GetParam().want);
    EXPECT_EQ(stored, query_int("SELECT IFNULL(account_locked_until, 0) FROM users;"));
}

INSTANTIATE_TEST_SUITE_P(Values, LockState,
                         ::testing::Values(LockCase{"Null", "NULL", 0}, LockCase{"Zero", "0", 0},
                                           LockCase{"Past", "strftime('%s','now') - 5", 0},
                                           LockCase{"Future", "strftime('%s','now') + 600", 1}),
                         [](const ::testing::TestParamInfo<LockCase> &info) { return std::string(info.param.name); });

// An unset DN and one set to "" both read as -7. A 6-byte buffer gets the first 5 bytes plus the
// terminator, "CN=al". A zero-size buffer gives -3.
TEST_F(UsersTest, DirectoryName) {
    add("u1", "alice");
    char dn[64];
    EXPECT_EQ(auth_db_user_get_ldap_dn("u1", dn, sizeof dn), -7);
    ASSERT_EQ(auth_db_user_set_ldap_dn("u1", ""), 0);
    EXPECT_EQ(auth_db_user_get_ldap_dn("u1", dn, sizeof dn), -7);
    ASSERT_EQ(auth_db_user_set_ldap_dn("u1", "CN=alice,OU=Lab,DC=corp"), 0);
    ASSERT_EQ(auth_db_user_get_ldap_dn("u1", dn, sizeof dn), 0);
    EXPECT_STREQ(dn, "CN=alice,OU=Lab,DC=corp");
    char small[6];
    ASSERT_EQ(auth_db_user_get_ldap_dn("u1", small, sizeof small), 0);
    EXPECT_STREQ(small, "CN=al");
    EXPECT_EQ(auth_db_user_get_ldap_dn("u1", dn, 0), -3);
}

// The row is written with raw SQL, so the read path must do the cutting. The 70-byte username
// comes back as 63 bytes plus its terminator.
TEST_F(UsersTest, LongTextsAreCutAtCharacterBoundaries) {
    std::string ascii(70, 'a');
    std::string two_byte;
    for (int i = 0; i < 70; ++i) two_byte += "\xc3\xa9";  // é, 140 bytes
    exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, status, created_at) VALUES ('u1', '" + ascii +
             "', '" + two_byte + "', 0, 0, 1);");
    orvik_auth_user u = get("u1");
    EXPECT_EQ(std::string(u.username), std::string(63, 'a'));
    // 127 bytes of room take 63 whole two-byte characters, never half of the 64th.
    EXPECT_EQ(std::strlen(u.full_name), 126u);
    EXPECT_EQ(std::string(u.full_name), two_byte.substr(0, 126));
}

// Filter -1 lists every type, 0 only local users, 1 only LDAP, and an unknown 5 gives an empty
// list with success. The soft-deleted dave never appears, and names come out in username order.
TEST_F(UsersTest, ListFiltersByTypeAndSortsByName) {
    add("u1", "carol");
    add("u2", "alice", ORVIK_AUTH_TYPE_LDAP);
    add("u3", "bob");
    add("u4", "dave", ORVIK_AUTH_TYPE_LDAP);
    ASSERT_EQ(auth_db_user_soft_delete("u4", nullptr), 0);
    struct Want {
        int filter;
        std::string names;
    };
    for (const Want &w : {Want{-1, "alice,bob,carol,"}, Want{0, "bob,carol,"}, Want{1, "alice,"}, Want{5, ""}}) {
        orvik_auth_user *list = nullptr;
        int n = -1;
        ASSERT_EQ(auth_db_user_list(w.filter, &list, &n), 0);
        std::string names;
        for (int i = 0; i < n; ++i) names += std::string(list[i].username) + ",";
        EXPECT_EQ(names, w.names) << "filter " << w.filter;
        orvik_auth_user_list_free(list, n);
    }
}

// The counts 16, 17 and 33 sit at and just past powers of two. The names user000.. are zero-padded
// so name order equals index order.
TEST_F(UsersTest, ListGrowsPastItsFirstAllocations) {
    for (int rows : {16, 17, 33}) {
        // Deleting every row between rounds makes each round start from an empty table.
        exec_sql("DELETE FROM users;");
        for (int i = 0; i < rows; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "user%03d", i);
            add(std::string("id") + name, name);
        }
        orvik_auth_user *list = nullptr;
        int n = 0;
        ASSERT_EQ(auth_db_user_list(-1, &list, &n), 0);
        ASSERT_EQ(n, rows);
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "user%03d", i);
            EXPECT_STREQ(list[i].username, name);
        }
        orvik_auth_user_list_free(list, n);
    }
}

int g_progress_calls = 0;
// Counts the handler's calls. Once past 40 it returns non-zero, which makes SQLite interrupt the
// running statement.
int abort_after_some_rows(void *) { return ++g_progress_calls > 40 ? 1 : 0; }

// The handler runs every 10 virtual machine steps. list starts as a non-null pointer that is not a
// list, and n starts at 7, so the test shows that a failed step gives -12 and resets both to null
// and 0 rather than handing back the rows read so far.
TEST_F(UsersTest, ListReportsAFailingStepInsteadOfACutList) {
    for (int i = 0; i < 40; ++i) add("id" + std::to_string(i), "user" + std::to_string(100 + i));
    g_progress_calls = 0;
    sqlite3_progress_handler(auth_db_handle(), 10, abort_after_some_rows, nullptr);
    orvik_auth_user *list = reinterpret_cast<orvik_auth_user *>(this);
    int n = 7;
    EXPECT_EQ(auth_db_user_list(-1, &list, &n), -12);
    // The handler is removed before the checks so that later statements in the fixture run
    // undisturbed.
    sqlite3_progress_handler(auth_db_handle(), 0, nullptr, nullptr);
    EXPECT_GT(g_progress_calls, 1);  // rows were read before the failure
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);
}

// The count starts at 0 on an empty table, and a soft-deleted user is left out: two added, one
// deleted, count 1.
TEST_F(UsersTest, CountSeesOnlyUsersThatAreNotDeleted) {
    int n = -1;
    ASSERT_EQ(auth_db_user_count(&n), 0);
    EXPECT_EQ(n, 0);
    add("u1", "a");
    add("u2", "b");
    ASSERT_EQ(auth_db_user_soft_delete("u1", nullptr), 0);
    ASSERT_EQ(auth_db_user_count(&n), 0);
    EXPECT_EQ(n, 1);
}

// Each failure adds one to the count; the one that reaches the maximum sets the lock, and a lock
// already running is kept by the failures before it.
TEST_F(UsersTest, RecordedFailuresCountAndLockInOneWrite) {
    add("u1", "alice");
    const int64_t until = auth_now() + 600;
    // With a maximum of 3, the first two calls leave counts 1 and 2 with no lock. The third
    // reaches 3 and stores until as the lock time. Unlike increment_failed_login, an unknown or
    // soft-deleted user gives -7 here.
    ASSERT_EQ(auth_db_user_record_failed_login("u1", 3, until), 0);
    ASSERT_EQ(auth_db_user_record_failed_login("u1", 3, until), 0);
    EXPECT_EQ(get("u1").failed_login_count, 2);
    EXPECT_EQ(auth_db_user_is_locked("u1", nullptr), 0);
    ASSERT_EQ(auth_db_user_record_failed_login("u1", 3, until), 0);
    int64_t stored = 0;
    EXPECT_EQ(auth_db_user_is_locked("u1", &stored), 1);
    EXPECT_EQ(stored, until);
    EXPECT_EQ(auth_db_user_record_failed_login("nobody", 3, until), -7);
    ASSERT_EQ(auth_db_user_soft_delete("u1", nullptr), 0);
    EXPECT_EQ(auth_db_user_record_failed_login("u1", 3, until), -7);
}

struct MatchCase {
    const char *label;
    const char *name;
    const char *dn;
    // Ids of active matches in the order expected from the call.
    const char *want_live;  // user ids, best first, joined by ","
    // The number of soft-deleted rows that matched; these are counted but never listed.
    int want_deleted;
};

class DirectoryMatches : public UsersTest, public ::testing::WithParamInterface<MatchCase> {
protected:
    // Five LDAP users get distinct created_at values so order can be checked. ALICE has no DN,
    // gone is soft-deleted, and one local user shares part of a name.
    void SetUp() override {
        UsersTest::SetUp();
        add_dir("ldap:alice", "alice", "uid=alice,ou=people,dc=lab", 10);
        add_dir("ldap:ALICE", "ALICE", "", 5);
        add_dir("ldap:al", "al", "UID=AL,OU=people,dc=lab", 1);
        add_dir("ldap:Øyvind", "Øyvind", "uid=Øyvind,ou=Sør,dc=lab", 1);
        add_dir("ldap:gone", "gone", "uid=gone,dc=lab", 1);
        ASSERT_EQ(auth_db_user_soft_delete("ldap:gone", nullptr), 0);
        add("local-alice", "alice.local");
    }
    void add_dir(const char *id, const char *name, const char *dn, int64_t created_at) {
        orvik_auth_user u = make_user(id, name, ORVIK_AUTH_TYPE_LDAP);
        u.created_at = created_at;
        ASSERT_EQ(auth_db_user_insert(&u), 0);
        // An empty DN is skipped, because storing "" leaves the DN reading as absent anyway.
        if (dn[0] != '\0') {
            ASSERT_EQ(auth_db_user_set_ldap_dn(id, dn), 0);
        }
    }
};

// Matching by name or DN ignores letter case, including Ø and ø, but treats O and Ø as different
// letters. A name matching in its exact case comes first, then older rows. For example, "Alice"
// matches no row exactly, so ALICE (created 5) precedes alice (created 10).
TEST_P(DirectoryMatches, FindsThePersonsAccountsLetterCaseAside) {
    orvik_auth_user *live = nullptr;
    int count = -1;
    int deleted = -1;
    ASSERT_EQ(auth_db_user_directory_matches(GetParam().name, GetParam().dn, &live, &count, &deleted), 0);
    std::string ids;
    for (int i = 0; i < count; ++i) ids += std::string(i > 0 ? "," : "") + live[i].user_id;
    orvik_auth_user_list_free(live, count);
    EXPECT_EQ(ids, GetParam().want_live);
    EXPECT_EQ(deleted, GetParam().want_deleted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryMatches,
    ::testing::Values(MatchCase{"ExactIdFirstThenOldest", "alice", nullptr, "ldap:alice,ldap:ALICE", 0},
                      MatchCase{"OtherCaseOldestFirst", "Alice", "", "ldap:ALICE,ldap:alice", 0},
                      MatchCase{"ByDnInOtherCase", "albert", "uid=al,ou=people,DC=LAB", "ldap:al", 0},
                      MatchCase{"NameAndDnOfTwoRows", "al", "uid=alice,ou=people,dc=lab", "ldap:al,ldap:alice", 0},
                      MatchCase{"NonAsciiOtherCase", "øYVIND", nullptr, "ldap:Øyvind", 0},
                      MatchCase{"NonAsciiDnInOtherCase", "x", "UID=ØYVIND,OU=SØR,DC=LAB", "ldap:Øyvind", 0},
                      MatchCase{"AccentIsNoLetterCase", "Oyvind", nullptr, "", 0},
                      MatchCase{"DeletedOnlyCounted", "GONE", nullptr, "", 1},
                      MatchCase{"DeletedByDn", "x", "uid=gone,dc=lab", "", 1},
                      MatchCase{"LocalUsersAreNone", "alice.local", nullptr, "", 0},
                      MatchCase{"Nobody", "nobody", "uid=nobody,dc=lab", "", 0}),
    [](const auto &info) { return std::string(info.param.label); });

// A shadow user takes the directory's texts whole or not at all: its id, name, full name and mail.
struct ShadowCase {
    const char *label;
    std::string username;
    std::string display_name;
    std::string mail;
    // The return code expected from making the shadow; full_name and email are checked only when
    // it is 0.
    int want;
};

// Based on DbTest rather than UsersTest, since only the in-memory record is built and no rows are
// needed.
class ShadowFits : public DbTest, public ::testing::WithParamInterface<ShadowCase> {};

// Texts of up to 127 bytes are taken whole. Anything longer is refused with -3 rather than cut, so
// 126 bytes plus a two-byte é (128 in all) also fails. A 60-byte name is refused as well.
TEST_P(ShadowFits, ShadowTakesTextsWholeOrRefuses) {
    const ShadowCase &c = GetParam();
    orvik_auth_user u;
    ASSERT_EQ(auth_db_user_make_ldap_shadow(c.username.c_str(), c.display_name.c_str(), c.mail.c_str(), "system", &u),
              c.want);
    if (c.want != 0) return;
    EXPECT_EQ(std::string(u.full_name), c.display_name);
    EXPECT_EQ(std::string(u.email), c.mail);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ShadowFits,
                         ::testing::Values(ShadowCase{"AllFit", "alice", std::string(127, 'd'), std::string(127, 'm'),
                                                      0},
                                           ShadowCase{"DisplayNameOver127", "alice", std::string(128, 'd'), "", -3},
                                           ShadowCase{"DisplayNameEndingInAWideCharacter", "alice",
                                                      std::string(126, 'd') + "\xc3\xa9", "", -3},
                                           ShadowCase{"MailOver127", "alice", "", std::string(128, 'm'), -3},
                                           ShadowCase{"IdOver64", std::string(60, 'n'), "", "", -3}),
                         [](const auto &info) { return std::string(info.param.label); });

// A plain TEST with no DbTest fixture, so no database is open and each call gives -3.
TEST(ClosedUsersTable, EveryOperationAnswersInvalidArgument) {
    orvik_auth_user u = make_user("u1", "alice");
    orvik_auth_user *list = nullptr;
    int n = 0;
    char buf[8];
    EXPECT_EQ(auth_db_user_insert(&u), -3);
    EXPECT_EQ(auth_db_user_get_by_id("u1", &u), -3);
    EXPECT_EQ(auth_db_user_count(&n), -3);
    EXPECT_EQ(auth_db_user_list(-1, &list, &n), -3);
    EXPECT_EQ(auth_db_user_is_locked("u1", nullptr), -3);
    EXPECT_EQ(auth_db_user_get_ldap_dn("u1", buf, sizeof buf), -3);
}

}  // namespace
