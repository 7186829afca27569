// The installation's default directory source: written once on a connection of its own, kept out
// by a source of the same name or address, its password stored protected and never in clear.
#include "api_fixture.h"
#include "install_settings.h"
#include "secret_box.h"

#include <cstring>
#include <string>

namespace {

using authtest::ApiTest;
using authtest::query_int;
using authtest::query_text;

// The clear password every test writes; the protected form in the table must unseal back to
// exactly this text.
constexpr char kPassword[] = "Bind#Secret9";

// Builds a complete source record, zeroed first so each field not set here is empty or zero; the
// name and address default to the ones the tests query for, and callers pass others to make a
// second source that clashes on one, both or neither.
orvik_auth_ldap_source default_source(const char *name = "EXAMPLE.COM", const char *uri = "ldap://dc.example.com") {
    orvik_auth_ldap_source s;
    std::memset(&s, 0, sizeof s);
    std::strcpy(s.name, name);
    std::strcpy(s.server_uri, uri);
    std::strcpy(s.base_dn, "dc=example,dc=com");
    std::strcpy(s.bind_dn_template, "%s@example.com");
    std::strcpy(s.admin_bind_dn, "cn=svc,dc=example,dc=com");
    std::strcpy(s.admin_password, kPassword);
    s.use_tls = 1;
    s.timeout_seconds = 10;
    return s;
}

class DefaultSource : public ApiTest {
protected:
    // Calls the library with the fixture's database path directly, not through an initialised
    // library or a session.
    int add(const orvik_auth_ldap_source &s, int *added) {
        return orvik_auth_ldap_default_source_add(db_path_.c_str(), &s, added);
    }
    int stored(const char *name, const char *uri) {
        // Starts at -1 so a call that never writes the flag shows up as a mismatch; the call
        // itself must still succeed.
        int found = -1;
        EXPECT_EQ(orvik_auth_ldap_default_source_password_stored(db_path_.c_str(), name, uri, &found), 0);
        return found;
    }
    // Key file in the fixture's directory, needed to unseal the stored password.
    std::string key_file() const { return (dir_ / kInstallDefaultKeyFile).string(); }
};

TEST_F(DefaultSource, IsWrittenActiveBySystemWithItsPasswordProtected) {
    int added = -1;
    ASSERT_EQ(add(default_source(), &added), 0);
    EXPECT_EQ(added, 1);
    // Joins the row's columns with '|' so one string compare checks them all; quote() turns NULL
    // into the text NULL, so the tail NULLNULL shows that search_filter and modified_at were left
    // unset.
    EXPECT_EQ(query_text("SELECT name || '|' || server_uri || '|' || base_dn || '|' || bind_dn_template || '|' ||"
                         " admin_bind_dn || '|' || use_tls || '|' || timeout_seconds || '|' || is_active || '|' ||"
                         " created_by || '|' || quote(search_filter) || quote(modified_at) FROM ldap_sources;"),
              "EXAMPLE.COM|ldap://dc.example.com|dc=example,dc=com|%s@example.com|cn=svc,dc=example,dc=com|1|10|1|"
              "system|NULLNULL");
    EXPECT_GT(query_int("SELECT created_at FROM ldap_sources;"), 0);
    const std::string sealed = query_text("SELECT admin_password FROM ldap_sources;");
    // The column must hold the protected form, and unsealing it with the installation key must
    // give back the clear password.
    ASSERT_EQ(secret_is_protected(sealed.c_str()), 1);
    char plain[64] = {};
    ASSERT_EQ(secret_unprotect(key_file().c_str(), sealed.c_str(), plain, sizeof plain), kSecretOk);
    EXPECT_STREQ(plain, kPassword);
    EXPECT_EQ(stored("EXAMPLE.COM", "ldap://dc.example.com"), 1);
}

TEST_F(DefaultSource, TakesTlsAndTimeoutFromTheRecord) {
    orvik_auth_ldap_source s = default_source();
    s.use_tls = 0;
    s.timeout_seconds = 0;
    ASSERT_EQ(add(s, nullptr), 0);
    // Given use_tls 0 and timeout 0, the row holds 0 and 10: the TLS flag is kept as given, while
    // a zero timeout is stored as 10.
    EXPECT_EQ(query_text("SELECT use_tls || '|' || timeout_seconds FROM ldap_sources;"), "0|10");
}

// A source added before the default: its name and address, and the added flag the default should
// then report.
struct Existing {
    const char *name;
    const char *uri;
    int added;
};

class DefaultSourceBeside : public DefaultSource, public ::testing::WithParamInterface<Existing> {};

TEST_P(DefaultSourceBeside, IsKeptOutByTheSameNameOrAddress) {
    ASSERT_EQ(add(default_source(GetParam().name, GetParam().uri), nullptr), 0);
    int added = -1;
    ASSERT_EQ(add(default_source(), &added), 0);
    EXPECT_EQ(added, GetParam().added);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ldap_sources;"), 1 + GetParam().added);
    // Either source answers for the password, by its name or by its address.
    EXPECT_EQ(stored("EXAMPLE.COM", "ldap://dc.example.com"), 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sources, DefaultSourceBeside, ::testing::Values(
    Existing{"EXAMPLE.COM", "ldap://other.example.com", 0},
    Existing{"OTHER", "ldap://dc.example.com", 0},
    Existing{"OTHER", "ldap://other.example.com", 1}));
// clang-format on

TEST_F(DefaultSource, PasswordStoredOnlyWhenProtected) {
    // An empty table holds no protected password for that name or address.
    EXPECT_EQ(stored("EXAMPLE.COM", "ldap://dc.example.com"), 0);
    // Written in clear by an earlier installation, or without one: not stored the protected way.
    authtest::exec_sql("INSERT INTO ldap_sources (name, server_uri, base_dn, admin_password, created_at, created_by)"
                       " VALUES ('EXAMPLE.COM', 'ldap://a', 'dc=a', 'clear', 1, 't'),"
                       " ('B', 'ldap://dc.example.com', 'dc=b', NULL, 1, 't');");
    // Neither the clear text in the row matching by name nor the NULL in the row matching by
    // address counts as stored.
    EXPECT_EQ(stored("EXAMPLE.COM", "ldap://dc.example.com"), 0);
    ASSERT_EQ(add(default_source("C", "ldap://c"), nullptr), 0);
    EXPECT_EQ(stored("EXAMPLE.COM", "ldap://dc.example.com"), 0);
    // A source written by the library answers on its name alone, with any address, and on its
    // address alone, with any name.
    EXPECT_EQ(stored("C", "ldap://elsewhere"), 1);
    EXPECT_EQ(stored("D", "ldap://c"), 1);
}

TEST_F(DefaultSource, NeedsNeitherInitNorSession) {
    // After cleanup the library is not initialised, yet both calls work on the path; the later
    // init then sees the one row.
    orvik_auth_cleanup();
    int added = -1;
    ASSERT_EQ(add(default_source(), &added), 0);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(stored("EXAMPLE.COM", "ldap://dc.example.com"), 1);
    ASSERT_EQ(orvik_auth_init(db_path_.c_str()), 0);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ldap_sources;"), 1);
}

TEST_F(DefaultSource, RefusesMissingArgumentsAndNeverCreatesTheDatabase) {
    int added = -1;
    // Each lambda empties one required field; the unary + turns them into plain function pointers
    // so all three share one type in the initializer list.
    for (auto clear : {+[](orvik_auth_ldap_source *s) { s->name[0] = '\0'; },
                       +[](orvik_auth_ldap_source *s) { s->server_uri[0] = '\0'; },
                       +[](orvik_auth_ldap_source *s) { s->base_dn[0] = '\0'; }}) {
        orvik_auth_ldap_source s = default_source();
        clear(&s);
        EXPECT_EQ(add(s, &added), ORVIK_AUTH_ERR_INVALID_ARG);
        // added starts at -1, so this shows the flag is written as 0 even when the call is
        // refused.
        EXPECT_EQ(added, 0);
    }
    const orvik_auth_ldap_source s = default_source();
    EXPECT_EQ(orvik_auth_ldap_default_source_add(nullptr, &s, nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_ldap_default_source_add("", &s, nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_ldap_default_source_add(db_path_.c_str(), nullptr, nullptr), ORVIK_AUTH_ERR_INVALID_ARG);
    int found = -1;
    EXPECT_EQ(orvik_auth_ldap_default_source_password_stored(db_path_.c_str(), "", "ldap://a", &found),
              ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_ldap_default_source_password_stored(db_path_.c_str(), "a", nullptr, &found),
              ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_auth_ldap_default_source_password_stored(db_path_.c_str(), "a", "ldap://a", nullptr),
              ORVIK_AUTH_ERR_INVALID_ARG);
    // None of the refused calls wrote a row.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ldap_sources;"), 0);

    const std::string missing = (dir_ / "missing.db").string();
    // A path with no file is a database error for both calls, found is set to 0, and no file
    // appears afterward, so neither call creates the database.
    EXPECT_EQ(orvik_auth_ldap_default_source_add(missing.c_str(), &s, &added), ORVIK_AUTH_ERR_DATABASE);
    EXPECT_EQ(orvik_auth_ldap_default_source_password_stored(missing.c_str(), "a", "ldap://a", &found),
              ORVIK_AUTH_ERR_DATABASE);
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(authtest::fs::exists(missing));
}

TEST_F(DefaultSource, FileWithoutTheTableIsADatabaseError) {
    const std::string other = (dir_ / "other.db").string();
    sqlite3 *db = nullptr;
    // Opening and closing an empty SQLite file leaves a valid database without the ldap_sources
    // table, which both calls report as a database error.
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
    const orvik_auth_ldap_source s = default_source();
    EXPECT_EQ(orvik_auth_ldap_default_source_add(other.c_str(), &s, nullptr), ORVIK_AUTH_ERR_DATABASE);
    int found = -1;
    EXPECT_EQ(orvik_auth_ldap_default_source_password_stored(other.c_str(), "a", "ldap://a", &found),
              ORVIK_AUTH_ERR_DATABASE);
}

}  // namespace
