// The installation settings the library loads with its database.
#include "auth_install.h"

#include "auth_test_support.h"
#include "install_settings.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

namespace {

using namespace authtest;

using InstallTest = DbTest;

TEST_F(InstallTest, MissingFileIsCreatedWithAFreshInitialPassword) {
    std::string file = (dir_ / kInstallSettingsFile).string();
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string pw = auth_install_initial_password();
    ASSERT_EQ(pw.size(), 12u);
    bool upper = false, lower = false, digit = false, special = false;
    for (unsigned char c : pw) {
        upper |= std::isupper(c) != 0;
        lower |= std::islower(c) != 0;
        digit |= std::isdigit(c) != 0;
        special |= !std::isalnum(c);
    }
    EXPECT_TRUE(upper && lower && digit && special) << "initial password misses a character class";
    EXPECT_EQ((dir_ / kInstallDefaultKeyFile).string(), auth_install_key_file());
    // Never kept in the database.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM settings;"), 0);

    // Reopening keeps the installation's password.
    auth_db_close();
    EXPECT_STREQ(auth_install_initial_password(), "");
    EXPECT_STREQ(auth_install_key_file(), "");
    ASSERT_EQ(auth_db_open(db_path_.c_str()), 0);
    EXPECT_EQ(pw, auth_install_initial_password());
}

TEST(InstallFile, ExistingValuesAreUsedAndAnUnreadableFileStopsTheOpen) {
    fs::path dir = make_temp_dir();
    std::string db = (dir / "auth.db").string();
    std::string file = (dir / kInstallSettingsFile).string();
    std::ofstream(file) << "# shipped\ninitial_password = Lab#Init2x\nsecret_key_file = /etc/halvo/secret.key\n";
    ASSERT_EQ(auth_db_open(db.c_str()), 0);
    EXPECT_STREQ(auth_install_initial_password(), "Lab#Init2x");
    EXPECT_STREQ(auth_install_key_file(), "/etc/halvo/secret.key");
    auth_db_close();

    std::ofstream(file, std::ios::trunc) << "garbage line\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(auth_db_open(db.c_str()), -12);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[orvik_auth] cannot read installation settings"), std::string::npos);
    EXPECT_EQ(auth_db_is_open(), 0);
    fs::remove_all(dir);
}

} // namespace
