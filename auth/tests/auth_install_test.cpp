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

// Every account gets a password of its own now: a new file names no shared one.
TEST_F(InstallTest, MissingFileIsCreatedOwnerOnlyWithoutAPassword) {
    // The DbTest fixture has already opened a fresh database, and that open wrote the installation
    // settings file next to it.
    std::string file = (dir_ / kInstallSettingsFile).string();
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared with
    // 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_STREQ(auth_install_initial_password(), "");
    InstallSettings values;
    ASSERT_EQ(install_settings_read(file, &values), kInstallOk);
    // The new file has no initial_password key at all, not an empty one.
    EXPECT_EQ(values.find(kInstallKeyInitialPassword), nullptr);
    EXPECT_EQ((dir_ / kInstallDefaultKeyFile).string(), auth_install_key_file());
    // Installation values never go into the settings table.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM settings;"), 0);

    auth_db_close();
    // Closing clears the key-file path, and the reopen below sets it again from the file.
    EXPECT_STREQ(auth_install_key_file(), "");
    ASSERT_EQ(auth_db_open(db_path_.c_str()), 0);
    EXPECT_EQ((dir_ / kInstallDefaultKeyFile).string(), auth_install_key_file());
}

TEST(InstallFile, ExistingValuesAreUsedAndAnUnreadableFileStopsTheOpen) {
    fs::path dir = make_temp_dir();
    std::string db = (dir / "auth.db").string();
    std::string file = (dir / kInstallSettingsFile).string();
    // The "#" line is a comment, and the blanks around "=" are not part of the values read back
    // below.
    std::ofstream(file) << "# shipped\ninitial_password = Lab#Init2x\nsecret_key_file = /etc/halvo/secret.key\n";
    ASSERT_EQ(auth_db_open(db.c_str()), 0);
    EXPECT_STREQ(auth_install_initial_password(), "Lab#Init2x");
    EXPECT_STREQ(auth_install_key_file(), "/etc/halvo/secret.key");
    auth_db_close();

    // A line with no "=" makes the file unreadable: the open fails, says so on stderr and leaves
    // the database closed.
    std::ofstream(file, std::ios::trunc) << "garbage line\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(auth_db_open(db.c_str()), -12);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[orvik_auth] cannot read installation settings"), std::string::npos);
    EXPECT_EQ(auth_db_is_open(), 0);
    fs::remove_all(dir);
}

TEST(InstallFile, DirectoryCaFileIsOptionalAndTakenFromTheFilesDirectory) {
    fs::path dir = make_temp_dir();
    std::string db = (dir / "auth.db").string();
    std::string file = (dir / kInstallSettingsFile).string();
    std::ofstream(file) << "initial_password = Lab#Init2x\n";
    ASSERT_EQ(auth_db_open(db.c_str()), 0);
    EXPECT_STREQ(auth_install_ldap_ca_file(), "");
    auth_db_close();

    std::ofstream(file, std::ios::trunc) << "initial_password = Lab#Init2x\nldap_ca_file = certs/ca.pem\n";
    ASSERT_EQ(auth_db_open(db.c_str()), 0);
    // A relative ldap_ca_file is resolved against the directory of the settings file, not against
    // the working directory.
    EXPECT_EQ((dir / "certs" / "ca.pem").string(), auth_install_ldap_ca_file());
    auth_db_close();
    EXPECT_STREQ(auth_install_ldap_ca_file(), "");
    fs::remove_all(dir);
}

TEST(InstallFile, VendorKeyIsReadAsItsBytesAndForgottenOnClose) {
    fs::path dir = make_temp_dir();
    std::string db = (dir / "auth.db").string();
    // len starts at 99, so the 0 read back proves the call wrote it.
    size_t len = 99;
    // A new installation has no vendor key: that one comes from the vendor.
    ASSERT_EQ(auth_db_open(db.c_str()), 0);
    auth_install_vendor_secret(&len);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(read_bytes(dir / kInstallSettingsFile).find(kInstallKeyVendorSecret), std::string::npos);
    auth_db_close();

    // The two blanks before the value and the one after it are trimmed, but "#" and "=" inside the
    // value are kept, because only the first "=" splits the line.
    std::ofstream(dir / kInstallSettingsFile, std::ios::trunc) << "vendor_secret =  key with # and = inside \n";
    ASSERT_EQ(auth_db_open(db.c_str()), 0);
    const char *key = auth_install_vendor_secret(&len);
    EXPECT_EQ(std::string(key, len), "key with # and = inside");
    // The vendor key is never copied into the settings table.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM settings;"), 0);
    auth_db_close();
    // After the close the key is forgotten, so the length drops back to 0.
    auth_install_vendor_secret(&len);
    EXPECT_EQ(len, 0u);
    fs::remove_all(dir);
}

}  // namespace
