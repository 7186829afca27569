// The database connection: schema of a new file, migration of an old one, transactions and the
// typed settings readers.
#include "auth_test_support.h"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace {

using namespace authtest;

// Builds one text line per sqlite_master row as "type|name|sql|", ordered by type and name, so two
// dumps compare equal exactly when the schema is unchanged; a NULL column, such as the sql of an
// automatic index, is written as empty.
std::string schema_dump() {
    std::string out;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(auth_db_handle(), "SELECT type, name, sql FROM sqlite_master ORDER BY type, name;", -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 3; ++c) {
            const unsigned char *t = sqlite3_column_text(st, c);
            out += t != nullptr ? reinterpret_cast<const char *>(t) : "";
            out += '|';
        }
        out += '\n';
    }
    sqlite3_finalize(st);
    return out;
}

using FreshDb = DbTest;

// Under the usual umask a new database and its -wal and -shm files are still their owner's alone;
// a file that is already there keeps the mode it has.
TEST(DbFileMode, NewFilesAreOwnerOnlyAndExistingOnesKeepTheirMode) {
    // With umask 022 a plain create would get 0666 & ~022 = 0644, so only a library that narrows
    // the mode itself passes the 0600 check below; the old mask is put back at the end.
    const mode_t old_mask = umask(022);
    fs::path dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string fresh = (dir / "fresh.db").string();
    ASSERT_EQ(auth_db_open(fresh.c_str()), 0);
    // A write makes sure the -wal and -shm files exist before their modes are checked.
    exec_sql("INSERT INTO settings (key, value) VALUES ('k', 'v');");
    for (const char *suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(fs::status(fresh + suffix).permissions(), fs::perms::owner_read | fs::perms::owner_write) << suffix;
    }
    auth_db_close();

    const std::string existing = (dir / "existing.db").string();
    // The file exists before the open and is given 0644, so the check below shows that opening an
    // existing file leaves its mode alone.
    std::ofstream(existing).close();
    fs::permissions(existing,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(auth_db_open(existing.c_str()), 0);
    EXPECT_EQ(fs::status(existing).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auth_db_close();
    umask(old_mask);
    fs::remove_all(dir);
}

// Another connection's write lock is waited for, not answered at once with -12.
TEST_F(FreshDb, WaitsForAnotherConnectionsLock) {
    // A second, raw connection takes the write lock with BEGIN IMMEDIATE and holds it for about
    // 300 ms.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(db_path_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    // The lambda captures the handle by value; the join below has to come before sqlite3_close,
    // because the thread still uses the handle to commit.
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    // This write returns 0 only if the library keeps waiting on the lock until the other
    // connection commits.
    EXPECT_EQ(auth_setting_set_int("security.password_min_length", 9), 0);
    release.join();
    sqlite3_close(other);
    // Reading 9 back shows that the waiting write really landed.
    EXPECT_EQ(auth_setting_get_int("security.password_min_length", 0), 9);
}

TEST_F(FreshDb, HasEveryTableIndexAndColumnButNoSettings) {
    // Twelve names are listed, so the count is 12 only if every table exists; a new table needs
    // both its name here and a new count.
    EXPECT_EQ(
        query_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('users', 'roles', "
                  "'user_roles', 'sessions', 'settings', 'password_recovery_requests', 'ldap_sources', "
                  "'ldap_search_bases', 'ldap_ou_roles', 'app_permissions', 'app_versions', 'signature_reasons');"),
        12);
    // The idx_ prefix leaves out SQLite's own sqlite_autoindex_ entries, so only indexes the
    // schema creates itself are counted.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%';"), 15);
    EXPECT_EQ(
        query_int("SELECT COUNT(*) FROM pragma_table_info('users') WHERE name IN ('account_locked_until', 'ldap_dn');"),
        2);
    EXPECT_EQ(query_text("PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(query_int("PRAGMA foreign_keys;"), 1);
    // A new file holds no settings rows: the typed readers fall back to their defaults rather than
    // to stored values.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM settings;"), 0);
    EXPECT_STREQ(auth_db_path(), db_path_.c_str());
}

TEST_F(FreshDb, ReopeningChangesNothing) {
    // A row is written first, so the reopen has to keep data as well as the schema.
    exec_sql("INSERT INTO settings (key, value) VALUES ('k', 'v');");
    std::string before = schema_dump();
    auth_db_close();
    EXPECT_EQ(auth_db_is_open(), 0);
    // After a close the path reads as an empty string, not as the old path.
    EXPECT_STREQ(auth_db_path(), "");
    ASSERT_EQ(auth_db_open(db_path_.c_str()), 0);
    EXPECT_EQ(schema_dump(), before);
    EXPECT_EQ(query_text("SELECT value FROM settings WHERE key = 'k';"), "v");
}

// A second open while one is already open still answers 0, but it keeps the first path and never
// creates the second file.
TEST_F(FreshDb, SecondOpenKeepsTheFirstConnection) {
    std::string other = (dir_ / "other.db").string();
    EXPECT_EQ(auth_db_open(other.c_str()), 0);
    EXPECT_STREQ(auth_db_path(), db_path_.c_str());
    EXPECT_FALSE(fs::exists(other));
}

// Both a null path and an empty one are refused before any file is touched; a path whose directory
// does not exist gets a different code, and in every case nothing is left open.
TEST(OpenDb, RejectsMissingPathAndReportsUnopenableFile) {
    EXPECT_EQ(auth_db_open(nullptr), -3);
    EXPECT_EQ(auth_db_open(""), -3);
    EXPECT_EQ(auth_db_open("/nonexistent-dir/sub/auth.db"), -12);
    EXPECT_EQ(auth_db_is_open(), 0);
    EXPECT_EQ(auth_db_handle(), nullptr);
}

// The hand-made users table has every column but account_locked_until and ldap_dn, so the open has
// to add both columns and the ldap_dn index while keeping the row for u1.
TEST(OpenDb, OldFileGainsTheMissingColumnsAndKeepsItsRows) {
    fs::path dir = make_temp_dir();
    std::string path = (dir / "old.db").string();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE users (user_id TEXT PRIMARY KEY, username TEXT NOT NULL, full_name TEXT NOT NULL,"
                     " email TEXT, password_hash TEXT, auth_type INTEGER NOT NULL, auth_provider TEXT,"
                     " status INTEGER NOT NULL, created_at INTEGER NOT NULL, created_by TEXT, modified_at INTEGER,"
                     " modified_by TEXT, last_login_at INTEGER, failed_login_count INTEGER DEFAULT 0,"
                     " password_expires_at INTEGER, must_change_password INTEGER DEFAULT 0,"
                     " is_deleted INTEGER DEFAULT 0, deleted_at INTEGER, deleted_by TEXT);"
                     "INSERT INTO users (user_id, username, full_name, auth_type, status, created_at)"
                     " VALUES ('u1', 'alice', 'Alice', 0, 0, 5);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    // The raw connection is closed before the library opens the same file.
    sqlite3_close(db);

    ASSERT_EQ(auth_db_open(path.c_str()), 0);
    EXPECT_EQ(
        query_int("SELECT COUNT(*) FROM pragma_table_info('users') WHERE name IN ('account_locked_until', 'ldap_dn');"),
        2);
    EXPECT_EQ(query_text("SELECT username FROM users WHERE user_id = 'u1';"), "alice");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_users_ldap_dn';"), 1);
    auth_db_close();
    fs::remove_all(dir);
}

// With no database open, begin, commit and rollback all refuse with the same code.
TEST(Transactions, AnswerNotInitializedWhileClosed) {
    EXPECT_EQ(auth_db_begin(), -5);
    EXPECT_EQ(auth_db_commit(), -5);
    EXPECT_EQ(auth_db_rollback(), -5);
}

TEST_F(FreshDb, RollbackUndoesAndCommitKeeps) {
    ASSERT_EQ(auth_db_begin(), 0);
    ASSERT_EQ(auth_db_setting_set("a", "1"), 0);
    ASSERT_EQ(auth_db_rollback(), 0);
    char buf[8];
    // After the rollback the key "a" is gone, so the read answers the missing-key code rather than
    // returning "1".
    EXPECT_EQ(auth_db_setting_get("a", buf, sizeof buf), -7);
    ASSERT_EQ(auth_db_begin(), 0);
    ASSERT_EQ(auth_db_setting_set("a", "2"), 0);
    ASSERT_EQ(auth_db_commit(), 0);
    EXPECT_EQ(auth_db_setting_get("a", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "2");
    EXPECT_EQ(auth_db_commit(), -12);  // no transaction open
}

// One row of the integer-parsing table: name becomes the test's name, and want is what the reader
// answers when the default is 42.
struct IntCase {
    const char *name;
    const char *stored;  // null: no row
    int want;
};

class SettingInt : public DbTest, public ::testing::WithParamInterface<IntCase> {};

// The row is written only when stored is non-null, so the Missing case really has no row and gets
// the default.
TEST_P(SettingInt, ParsesLeadingNumberOrFallsBack) {
    if (GetParam().stored != nullptr) {
        ASSERT_EQ(auth_db_setting_set("security.x", GetParam().stored), 0);
    }
    EXPECT_EQ(auth_setting_get_int("security.x", 42), GetParam().want);
}

// Leading blanks and a sign are read, trailing text after the digits is ignored, and text with no
// leading digits, including "", gives the default 42; out-of-range values clamp, already at the
// first value past each end: 2147483648 is INT_MAX + 1 and -2147483649 is INT_MIN - 1.
INSTANTIATE_TEST_SUITE_P(Texts, SettingInt,
                         ::testing::Values(IntCase{"Missing", nullptr, 42}, IntCase{"Plain", "15", 15},
                                           IntCase{"LeadingBlank", " 15", 15}, IntCase{"TrailingText", "20x", 20},
                                           IntCase{"NotANumber", "abc", 42}, IntCase{"Empty", "", 42},
                                           IntCase{"Negative", "-7", -7}, IntCase{"Plus", "+9", 9},
                                           IntCase{"HugeClampsToMax", "99999999999999999999999", INT_MAX},
                                           IntCase{"JustAboveIntMax", "2147483648", INT_MAX},
                                           IntCase{"HugeNegativeClampsToMin", "-99999999999999999999999", INT_MIN},
                                           IntCase{"JustBelowIntMin", "-2147483649", INT_MIN}),
                         [](const ::testing::TestParamInfo<IntCase> &info) { return std::string(info.param.name); });

// "99999999999" clamps to INT_MAX minutes; in seconds that is 2147483647 * 60 = 128849018820, and
// INT_MAX days are 185542587100800 seconds, both of which need 64-bit arithmetic.
TEST_F(FreshDb, LargestTimeoutGivesSecondsWithoutOverflow) {
    ASSERT_EQ(auth_db_setting_set(AUTH_KEY_SESSION_TIMEOUT, "99999999999"), 0);
    EXPECT_EQ(auth_get_session_timeout_minutes(), INT_MAX);
    EXPECT_EQ(auth_minutes_to_seconds(auth_get_session_timeout_minutes()), 2147483647LL * 60);
    EXPECT_EQ(auth_days_to_seconds(INT_MAX), 2147483647LL * 86400);
    EXPECT_EQ(auth_days_to_seconds(INT_MIN), -2147483648LL * 86400);
}

TEST_F(FreshDb, IntRoundTripAndDefaultTimeout) {
    // With no row stored, the session timeout reader answers 30.
    EXPECT_EQ(auth_get_session_timeout_minutes(), 30);
    // A negative value is stored as the text "-12" and read back as it is, because the reader
    // checks no range.
    ASSERT_EQ(auth_setting_set_int(AUTH_KEY_SESSION_TIMEOUT, -12), 0);
    EXPECT_EQ(query_text("SELECT value FROM settings WHERE key = 'security.session_timeout_minutes';"), "-12");
    EXPECT_EQ(auth_get_session_timeout_minutes(), -12);
}

TEST_F(FreshDb, StringSettings) {
    char buf[16];
    // A null default gives an empty string rather than failing.
    EXPECT_EQ(auth_setting_get_str("ldap.server_uri", buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(auth_setting_get_str("ldap.server_uri", buf, sizeof buf, "ldap://x"), 0);
    EXPECT_STREQ(buf, "ldap://x");
    ASSERT_EQ(auth_setting_set_str("ldap.server_uri", "ldap://stored"), 0);
    EXPECT_EQ(auth_setting_get_str("ldap.server_uri", buf, sizeof buf, "ldap://x"), 0);
    EXPECT_STREQ(buf, "ldap://stored");
    // A null buffer or a zero size is refused, even though a default is given.
    EXPECT_EQ(auth_setting_get_str("k", nullptr, 4, "d"), -3);
    EXPECT_EQ(auth_setting_get_str("k", buf, 0, "d"), -3);
    EXPECT_EQ(auth_db_setting_get("missing", buf, sizeof buf), -7);
    EXPECT_EQ(auth_db_setting_set(nullptr, "v"), -3);
    EXPECT_EQ(auth_db_setting_set("k", nullptr), -3);
}

TEST_F(FreshDb, SettingCutKeepsWholeCharacters) {
    // "实验室" is three 3-byte characters; eight bytes of room hold only two of them.
    ASSERT_EQ(auth_db_setting_set("label", "\xe5\xae\x9e\xe9\xaa\x8c\xe5\xae\xa4"), 0);
    // Eight bytes leave seven for text: two three-byte characters use six, and the seventh byte is
    // not filled with the start of the third character.
    char buf[8];
    ASSERT_EQ(auth_db_setting_get("label", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "\xe5\xae\x9e\xe9\xaa\x8c");
}

// While no database is open, the typed readers answer their defaults, but the raw setter and
// getter refuse.
TEST(ClosedDb, SettingsFallBackToDefaults) {
    char buf[8];
    EXPECT_EQ(auth_setting_get_int(AUTH_KEY_MAX_FAILED, 5), 5);
    EXPECT_EQ(auth_setting_get_str("k", buf, sizeof buf, "d"), 0);
    EXPECT_STREQ(buf, "d");
    EXPECT_EQ(auth_db_setting_set("k", "v"), -3);
    EXPECT_EQ(auth_db_setting_get("k", buf, sizeof buf), -3);
}

}  // namespace
