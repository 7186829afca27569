// The library's lifecycle: init once, failed init leaving nothing open, cleanup, and init again.
#include "api_fixture.h"

#include "auth_lifecycle.h"
#include "auth_session_check.h"

#include <unistd.h>

namespace {

using namespace authtest;

// Each test gets its own temporary directory. TearDown calls cleanup, so library state left behind
// by a test that stopped early on a failed ASSERT never reaches the next test.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        orvik_auth_cleanup();
        fs::remove_all(dir_);
    }
    // Joins a bare file name onto the test's temporary directory, so every database a test opens
    // is removed along with that directory.
    std::string path(const char *name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// A second init with another path still returns 0, but the library stays on the first file.
// Because b.db is never created, the second path is not even opened.
TEST_F(LifecycleTest, SecondInitKeepsTheFirstDatabase) {
    ASSERT_EQ(orvik_auth_init(path("a.db").c_str()), 0);
    EXPECT_EQ(orvik_auth_init(path("b.db").c_str()), 0);
    EXPECT_EQ(std::string(auth_db_path()), path("a.db"));
    EXPECT_FALSE(fs::exists(path("b.db")));
}

TEST_F(LifecycleTest, FailedInitLeavesNothingOpen) {
    // The parent directories do not exist, so opening fails with the database error. The checks
    // that follow show that nothing from the attempt survives: the library is not initialized, no
    // database is open, no local provider is registered, and the public calls answer
    // not-initialized.
    EXPECT_EQ(orvik_auth_init(path("missing/dir/x.db").c_str()), ORVIK_AUTH_ERR_DATABASE);
    EXPECT_EQ(auth_is_initialized(), 0);
    EXPECT_EQ(auth_db_is_open(), 0);
    EXPECT_EQ(auth_manager_get_provider(ORVIK_AUTH_TYPE_LOCAL), nullptr);
    EXPECT_EQ(orvik_auth_needs_setup(), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    // An empty path is refused as an invalid argument and opens nothing. A null path, by contrast,
    // means the default file (see NullPathOpensTheDefaultFile...).
    EXPECT_EQ(orvik_auth_init(""), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(auth_db_is_open(), 0);
    // The library is not stuck: a good path afterwards initialises it.
    ASSERT_EQ(orvik_auth_init(path("ok.db").c_str()), 0);
    EXPECT_EQ(orvik_auth_needs_setup(), 1);
}

struct InstallationCase {
    const char *name;
    const char *id;
    int code;
};

class InstallationIdTest : public LifecycleTest, public ::testing::WithParamInterface<InstallationCase> {};

// The identity is kept across a new init and replaced by the next valid one; anything else is
// refused and leaves the kept one.
TEST_P(InstallationIdTest, KeepsOnlyAValidId) {
    // The buffer starts as "x", so the later empty-string check proves the call wrote an empty id
    // and did not just leave the buffer untouched.
    char buf[80] = "x";
    EXPECT_EQ(orvik_auth_get_installation(buf, sizeof buf), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    ASSERT_EQ(orvik_auth_init(path("a.db").c_str()), 0);
    ASSERT_EQ(orvik_auth_get_installation(buf, sizeof buf), 0);
    // A fresh database holds no installation identity, so the id read back is the empty string.
    EXPECT_STREQ(buf, "");
    // A known valid id is stored first, so each case can show whether its own id replaced that one
    // or left it in place.
    ASSERT_EQ(orvik_auth_set_installation("0123456789abcdef-fedcba9876543210"), 0);
    EXPECT_EQ(orvik_auth_set_installation(GetParam().id), GetParam().code);
    // Cleanup followed by init on the same file proves that whatever was kept lives in the
    // database rather than in memory.
    orvik_auth_cleanup();
    ASSERT_EQ(orvik_auth_init(path("a.db").c_str()), 0);
    ASSERT_EQ(orvik_auth_get_installation(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, GetParam().code == 0 ? GetParam().id : "0123456789abcdef-fedcba9876543210");
    // A buffer too small for the id is refused, never handed a cut one.
    char small[8] = "x";
    EXPECT_EQ(orvik_auth_get_installation(small, sizeof small), ORVIK_AUTH_ERR_INVALID_ARG);
}

// 64 characters is the longest id accepted and 65 is refused. The 80-byte buffer above holds 64
// characters plus the terminator.
const std::string kLongest(64, 'a');
const std::string kTooLong(65, 'a');

INSTANTIATE_TEST_SUITE_P(Ids, InstallationIdTest,
                         ::testing::Values(InstallationCase{"another", "aaaaaaaaaaaaaaaa-bbbbbbbbbbbbbbbb", 0},
                                           InstallationCase{"longest", kLongest.c_str(), 0},
                                           InstallationCase{"too_long", kTooLong.c_str(), ORVIK_AUTH_ERR_INVALID_ARG},
                                           InstallationCase{"empty", "", ORVIK_AUTH_ERR_INVALID_ARG},
                                           InstallationCase{"blank", "abc def", ORVIK_AUTH_ERR_INVALID_ARG},
                                           InstallationCase{"null", nullptr, ORVIK_AUTH_ERR_INVALID_ARG}),
                         [](const ::testing::TestParamInfo<InstallationCase> &info) { return info.param.name; });

// The test moves into the temporary directory and moves back before any assertion runs, so a
// failure never leaves the process in the wrong working directory. The default file name is
// orvik_auth.db.
TEST_F(LifecycleTest, NullPathOpensTheDefaultFileInTheWorkingDirectory) {
    fs::path before = fs::current_path();
    fs::current_path(dir_);
    int rc = orvik_auth_init(nullptr);
    fs::current_path(before);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(fs::exists(dir_ / "orvik_auth.db"));
}

TEST_F(LifecycleTest, CleanupClosesEverythingAndKeptSessionsValidateAfterANewInit) {
    orvik_auth_cleanup();  // before init: nothing happens
    ASSERT_EQ(orvik_auth_init(path("a.db").c_str()), 0);
    orvik_auth_user u;
    ASSERT_EQ(local_db_create_user("ann", "Ann", nullptr, kApiPassword, "system", &u), 0);
    orvik_auth_session s;
    // This session is created while the library is up. Its record is held by the test across the
    // cleanup below.
    ASSERT_EQ(local_db_create_session(&u, nullptr, nullptr, &s), 0);

    orvik_auth_cleanup();
    EXPECT_EQ(auth_is_initialized(), 0);
    EXPECT_EQ(auth_db_is_open(), 0);
    EXPECT_EQ(auth_manager_get_provider(ORVIK_AUTH_TYPE_LOCAL), nullptr);
    // After cleanup the check answers not-initialized rather than revoked: cleanup closed the
    // library but did not end the session.
    EXPECT_EQ(auth_check_session(&s), ORVIK_AUTH_ERR_NOT_INITIALIZED);

    ASSERT_EQ(orvik_auth_init(path("a.db").c_str()), 0);
    EXPECT_NE(auth_manager_get_provider(ORVIK_AUTH_TYPE_LOCAL), nullptr);
    // Once init reopens the same file, the kept record validates again, which shows that sessions
    // survive in the database across cleanup.
    EXPECT_EQ(auth_check_session(&s), 0);
}

}  // namespace
