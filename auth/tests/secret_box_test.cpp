// Protection of stored secrets under the key file, and the installation settings file.
#include "install_settings.h"
#include "secret_box.h"

#include "auth_test_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace authtest;

// Each test gets a fresh temporary directory from SetUp, and TearDown deletes it with everything
// inside, so key and settings files never carry over from one test to the next.
class SecretTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir(); }
    void TearDown() override { fs::remove_all(dir_); }
    // Builds the full path of a file inside this test's directory. The file itself is not created.
    std::string path(const char *name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// k.key does not exist before the first secret_protect, and both calls still succeed. The stat at
// the end shows the key file now exists, with owner-only permission bits. The plaintext contains
// non-ASCII UTF-8 bytes, and the round trip must return them unchanged.
TEST_F(SecretTest, RoundTripCreatesAnOwnerOnlyKey) {
    std::string key = path("k.key");
    std::string a;
    std::string b;
    ASSERT_EQ(secret_protect(key.c_str(), "p\xc3\xa4ss w0rd", &a), kSecretOk);
    ASSERT_EQ(secret_protect(key.c_str(), "p\xc3\xa4ss w0rd", &b), kSecretOk);
    EXPECT_NE(a, b);  // fresh nonce each time
    EXPECT_EQ(secret_is_protected(a.c_str()), 1);
    // The sealed text must not contain any readable part of the plaintext.
    EXPECT_EQ(a.find("w0rd"), std::string::npos);
    // The plaintext is 10 bytes plus its terminator, so 32 bytes leave plenty of room.
    char out[32];
    ASSERT_EQ(secret_unprotect(key.c_str(), a.c_str(), out, sizeof out), kSecretOk);
    EXPECT_STREQ(out, "p\xc3\xa4ss w0rd");
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits. 0600 means read and write for the owner
    // and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Derived keys depend on the file's key and the purpose, and on nothing else.
TEST_F(SecretTest, DerivedKeysFollowTheFileAndThePurpose) {
    unsigned char a[32], b[32], c[32], d[32];
    std::string key = path("k.key");
    // k.key is absent here too. Both derivations from it must match, and changing either the
    // purpose or the key file must change the output.
    ASSERT_EQ(secret_derive_key(key.c_str(), "one", a), kSecretOk);
    ASSERT_EQ(secret_derive_key(key.c_str(), "one", b), kSecretOk);
    ASSERT_EQ(secret_derive_key(key.c_str(), "two", c), kSecretOk);
    std::string other = path("other.key");
    ASSERT_EQ(secret_derive_key(other.c_str(), "one", d), kSecretOk);
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
    EXPECT_NE(std::memcmp(a, c, 32), 0);
    EXPECT_NE(std::memcmp(a, d, 32), 0);
    // This file holds only the 5 bytes "short". It must be rejected as a key rather than used or
    // replaced.
    std::string notAKey = path("short.key");
    FILE *f = std::fopen(notAKey.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("short", f);
    std::fclose(f);
    EXPECT_EQ(secret_derive_key(notAKey.c_str(), "one", a), kSecretErrKey);
    // A null key path is reported as an argument error, which is distinct from a key error.
    EXPECT_EQ(secret_derive_key(nullptr, "one", a), kSecretErrArg);
}

TEST_F(SecretTest, RefusesWhatItCannotRestore) {
    std::string key = path("k.key");
    std::string sealed;
    ASSERT_EQ(secret_protect(key.c_str(), "secret", &sealed), kSecretOk);
    // "secret" needs 7 bytes with its terminator. out (8) holds that, but small (6) cannot hold
    // even the text, so unprotect must report kSecretErrTooLong.
    char out[8];
    char small[6];
    EXPECT_EQ(secret_unprotect(key.c_str(), sealed.c_str(), small, sizeof small), kSecretErrTooLong);
    // Text without the {aes256gcm} prefix, text that is not base64, and a prefix with nothing
    // after it are all invalid.
    EXPECT_EQ(secret_unprotect(key.c_str(), "secret", out, sizeof out), kSecretErrInvalid);
    EXPECT_EQ(secret_unprotect(key.c_str(), "{aes256gcm}not base64!", out, sizeof out), kSecretErrInvalid);
    EXPECT_EQ(secret_unprotect(key.c_str(), "{aes256gcm}", out, sizeof out), kSecretErrInvalid);
    std::string damaged = sealed;
    damaged[20] = damaged[20] == 'A' ? 'B' : 'A';  // inside the nonce: every bit of it counts
    EXPECT_EQ(secret_unprotect(key.c_str(), damaged.c_str(), out, sizeof out), kSecretErrInvalid);
    std::string other = path("other.key");
    std::string scratch;
    // This call creates other.key with a key of its own. Opening the first text under that key
    // then fails as invalid data, not as a key error.
    ASSERT_EQ(secret_protect(other.c_str(), "x", &scratch), kSecretOk);
    EXPECT_EQ(secret_unprotect(other.c_str(), sealed.c_str(), out, sizeof out), kSecretErrInvalid);
    // Unlike secret_protect, unprotect given a missing key file reports a key error and does not
    // create the file.
    EXPECT_EQ(secret_unprotect(path("missing.key").c_str(), sealed.c_str(), out, sizeof out), kSecretErrKey);
    EXPECT_FALSE(fs::exists(path("missing.key")));
    // A key file that exists but is too short makes protect fail. It does not overwrite the file
    // with a new key.
    std::ofstream(path("short.key")) << "too short";
    EXPECT_EQ(secret_protect(path("short.key").c_str(), "x", &scratch), kSecretErrKey);
    EXPECT_EQ(secret_is_protected("plain"), 0);
    // A null pointer counts as unprotected instead of being an error.
    EXPECT_EQ(secret_is_protected(nullptr), 0);
}

TEST_F(SecretTest, SettingsFileIsCreatedOnceOwnerOnlyAndReadBack) {
    std::string file = path("orvik_auth.conf");
    // The settings file is named orvik_auth.conf and sits in the same directory as the database.
    EXPECT_EQ(install_settings_path((dir_ / "auth.db").string()), file);
    InstallSettings values;
    // The value has blanks at both ends and contains '#' and '=', so reading back tests trimming
    // and the split at the first separator.
    values.set("initial_password", " Ab#1=xy ");
    values.set("secret_key_file", "keys/a.key");
    ASSERT_EQ(install_settings_create(file, values), kInstallOk);
    // A second create on an existing file returns kInstallExists instead of overwriting it.
    EXPECT_EQ(install_settings_create(file, values), kInstallExists);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    InstallSettings back;
    ASSERT_EQ(install_settings_read(file, &back), kInstallOk);
    EXPECT_EQ(back.get("initial_password"), "Ab#1=xy");  // blanks around a value are dropped
    // A relative value is resolved against the settings file's directory, while an absolute path
    // is returned as given.
    EXPECT_EQ(install_settings_resolve(file, back.get("secret_key_file")), path("keys/a.key"));
    EXPECT_EQ(install_settings_resolve(file, "/abs/k"), "/abs/k");
    EXPECT_EQ(back.get("missing", "def"), "def");
}

TEST_F(SecretTest, SettingsFileErrors) {
    InstallSettings back;
    EXPECT_EQ(install_settings_read(path("none.conf"), &back), kInstallMissing);
    // The comment and blank lines are accepted, but the line without a separator makes the whole
    // file unreadable.
    std::ofstream(path("bad.conf")) << "# comment\n\nkey=value\nno separator here\n";
    EXPECT_EQ(install_settings_read(path("bad.conf"), &back), kInstallUnreadable);
    // The valid key=value line before the bad line is not kept, so a failed read leaves the
    // settings empty.
    EXPECT_TRUE(back.values().empty());
    // A directory in the file's place is unreadable, not a length to allocate.
    fs::create_directory(path("dir.conf"));
    EXPECT_EQ(install_settings_read(path("dir.conf"), &back), kInstallUnreadable);
    // The parent directory does not exist, so the create fails as a write failure.
    EXPECT_EQ(install_settings_create(path("no/such/dir.conf"), back), kInstallWriteFailed);
}

}  // namespace
