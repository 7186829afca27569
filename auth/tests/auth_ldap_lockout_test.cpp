// The station's lockout of directory persons, against a private slapd whose persons use nothing
// but the stock schemas (inetOrgPerson under ou=people, named by uid): one count and one lock per
// person whatever spelling of the name the server accepts, counted also before the person's first
// sign-in here, and held when many processes guess at once.
#include "SlapdEnvironment.h"
#include "api_fixture.h"
#include "db_ldap.h"
#include "install_settings.h"
#include "process_burst.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace authtest;
using halvo::testing::SlapdFixture;

constexpr const char *kPeople = "ou=people,dc=halvo,dc=test";
constexpr const char *kPeopleTemplate = "uid=%s,ou=people,dc=halvo,dc=test";
constexpr const char *kPassword = SlapdFixture::kPersonPassword;
constexpr const char *kWrong = "wrong-Secret-9";
constexpr int kLimit = 5;

std::string person_ldif(const std::string &uid, const std::string &cn) {
    return "dn: uid=" + uid + "," + kPeople +
           "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
           "objectClass: inetOrgPerson\nuid: " +
           uid + "\ncn: " + cn + "\nsn: " + cn + "\nuserPassword: " + kPassword;
}

// The fixture's own ou=people holds them.
const std::vector<std::string> kPeopleEntries = {
    person_ldif("bob", "Bob"),
    person_ldif("jos\u00e9", "Jos\u00e9"),
    person_ldif("carol", "Carol"),
    person_ldif("dave", "Dave"),
    person_ldif("erin", "Erin"),
    person_ldif("twin", "Twin One"),
    std::string("dn: cn=Twin Two,") + kPeople +
        "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\nobjectClass: inetOrgPerson\n"
        "uid: twin\ncn: Twin Two\nsn: Two\nuserPassword: " +
        kPassword,
};

SlapdFixture *g_server = nullptr;

SlapdFixture::Options options() {
    SlapdFixture::Options o;
    o.bulkPersons = 0;
    o.extraLdif = kPeopleEntries;
    o.logOperations = true;  // tells which binds reached the server
    return o;
}

const auto *const g_env = halvo::testing::addSlapdEnvironment(&g_server, options());

std::string dn_of(const std::string &uid) { return "uid=" + uid + "," + kPeople; }

// How the sign-in source finds persons: with an account to search with, or by its template alone.
enum class Lookup { SearchAccount, TemplateOnly };

class DirectoryLockout : public ApiTest {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        db_path_ = (dir_ / "auth.db").string();
        std::ofstream(dir_ / kInstallSettingsFile) << kInstallKeyLdapCaFile << " = " << g_server->caFile() << "\n";
        ASSERT_EQ(orvik_auth_init(db_path_.c_str()), ORVIK_AUTH_OK);
        exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('security.max_failed_login_attempts', '" +
                 std::to_string(kLimit) + "');");
    }

    void add_source(Lookup lookup) {
        orvik_auth_ldap_source s{};
        std::snprintf(s.name, sizeof s.name, "people");
        std::snprintf(s.server_uri, sizeof s.server_uri, "%s", g_server->ldapUri().c_str());
        std::snprintf(s.base_dn, sizeof s.base_dn, "%s", kPeople);
        std::snprintf(s.bind_dn_template, sizeof s.bind_dn_template, "%s", kPeopleTemplate);
        if (lookup == Lookup::SearchAccount) {
            std::snprintf(s.admin_bind_dn, sizeof s.admin_bind_dn, "%s", SlapdFixture::kReaderDn);
            std::snprintf(s.admin_password, sizeof s.admin_password, "%s", SlapdFixture::kReaderPassword);
        }
        std::snprintf(s.created_by, sizeof s.created_by, "test");
        s.timeout_seconds = 5;
        s.is_active = 1;
        int id = 0;
        ASSERT_EQ(auth_db_ldap_source_insert(&s, &id), 0);
        grant(kPeople, ORVIK_AUTH_PERM_READ);
    }

    static int sign_in(const char *name, const char *password) {
        orvik_auth_session *s = nullptr;
        const int rc = orvik_auth_authenticate(name, password, ORVIK_AUTH_TYPE_LDAP, nullptr, nullptr, &s);
        orvik_auth_session_destroy(s);
        return rc;
    }

    // Binds that reached the server with this person's DN (letter case as the server logs it).
    static int binds_as(const std::string &uid) {
        std::vector<std::string> names;
        if (g_server->bindsInClear(&names) < 0) return -1;
        return static_cast<int>(std::count(names.begin(), names.end(), dn_of(uid)));
    }

    // What is counted against the person: the shadow user's count, else the entry's.
    std::string counted(const std::string &uid) {
        const std::string shadow =
            query_text("SELECT failed_login_count FROM users WHERE user_id = 'ldap:" + uid + "';");
        if (shadow != "<none>") return shadow;
        int count = 0;
        int64_t until = 0;
        const int rc = auth_db_ldap_attempt_get(dn_of(uid).c_str(), &count, &until);
        return rc == ORVIK_AUTH_ERR_NOT_FOUND ? "none" : std::to_string(count);
    }
};

struct SpellingCase {
    const char *label;
    const char *locked_as;  // the spelling the person is locked under
    const char *spelling;   // another one the server accepts for the same person
    const char *uid;
};

class LockedSpellings : public DirectoryLockout,
                        public ::testing::WithParamInterface<std::tuple<Lookup, SpellingCase>> {};

// A locked person is refused under every spelling of the name, the right password included,
// without a bind and without a change of the count: the answer tells a guesser nothing.
TEST_P(LockedSpellings, AnswerLockedWithoutTryingThePassword) {
    const Lookup lookup = std::get<0>(GetParam());
    const SpellingCase &c = std::get<1>(GetParam());
    add_source(lookup);
    ASSERT_EQ(sign_in(c.locked_as, kPassword), 0);  // the shadow user exists
    for (int i = 1; i <= kLimit; ++i)
        ASSERT_EQ(sign_in(c.locked_as, kWrong), i < kLimit ? ORVIK_AUTH_ERR_BAD_CREDENTIALS : ORVIK_AUTH_ERR_LOCKED)
            << i;
    ASSERT_EQ(counted(c.uid), std::to_string(kLimit));
    const int binds = binds_as(c.uid);
    for (const char *password : {kWrong, kPassword, kWrong}) {
        EXPECT_EQ(sign_in(c.spelling, password), ORVIK_AUTH_ERR_LOCKED) << password;
    }
    EXPECT_EQ(counted(c.uid), std::to_string(kLimit));
    EXPECT_EQ(binds_as(c.uid), binds);
    EXPECT_EQ(query_int("SELECT count(*) FROM users WHERE auth_type = 1;"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LockedSpellings,
    ::testing::Combine(::testing::Values(Lookup::SearchAccount, Lookup::TemplateOnly),
                       ::testing::Values(SpellingCase{"Fullwidth", "bob", "\uFF42\uFF4F\uFF42", "bob"},
                                         SpellingCase{"FullwidthCapitals", "bob", "\uFF22\uFF2F\uFF22", "bob"},
                                         SpellingCase{"Capitals", "bob", "BOB", "bob"},
                                         SpellingCase{"Blanks", "bob", " Bob\u3000", "bob"},
                                         SpellingCase{"Decomposed", "jos\u00e9", "jose\u0301", "jos\u00e9"},
                                         SpellingCase{"DecomposedCapitals", "jos\u00e9", "JOSE\u0301", "jos\u00e9"},
                                         SpellingCase{"LockedDecomposed", "jose\u0301", "jos\u00e9", "jos\u00e9"})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) == Lookup::SearchAccount ? "Search" : "Template") +
               std::get<1>(info.param).label;
    });

// With an account to search with, a person found in the directory is counted from the first
// guess, before any sign-in here: locked at the limit, the right password then refused, and no
// shadow user made by the guesses.
TEST_F(DirectoryLockout, GuessesCountBeforeTheFirstSignIn) {
    add_source(Lookup::SearchAccount);
    for (int i = 1; i <= 20; ++i) {
        const char *spelling = i % 2 == 0 ? "CAROL" : "\uFF43arol";
        EXPECT_EQ(sign_in(spelling, kWrong), i < kLimit ? ORVIK_AUTH_ERR_BAD_CREDENTIALS : ORVIK_AUTH_ERR_LOCKED) << i;
    }
    EXPECT_EQ(counted("carol"), std::to_string(kLimit));
    EXPECT_EQ(binds_as("carol"), kLimit);
    EXPECT_EQ(sign_in("carol", kPassword), ORVIK_AUTH_ERR_LOCKED);
    EXPECT_EQ(query_text("SELECT user_id FROM users WHERE auth_type = 1;"), "<none>");
}

// The count kept for the entry ends with the first sign-in, which makes the shadow user with a
// clean count; a name the directory does not know counts nothing and binds nothing.
TEST_F(DirectoryLockout, FirstSignInTakesOverTheEntryAndUnknownNamesCountNothing) {
    add_source(Lookup::SearchAccount);
    for (int i = 0; i < kLimit - 1; ++i) ASSERT_EQ(sign_in("erin", kWrong), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    EXPECT_EQ(counted("erin"), std::to_string(kLimit - 1));
    ASSERT_EQ(sign_in("Erin", kPassword), 0);
    EXPECT_EQ(counted("erin"), "0");
    int count = -1;
    int64_t until = -1;
    EXPECT_EQ(auth_db_ldap_attempt_get(dn_of("erin").c_str(), &count, &until), ORVIK_AUTH_ERR_NOT_FOUND);

    for (int i = 0; i < 2 * kLimit; ++i) EXPECT_EQ(sign_in("nobody", kWrong), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    EXPECT_EQ(query_int("SELECT count(*) FROM ldap_attempts;"), 0);
    EXPECT_EQ(binds_as("nobody"), 0);
}

// A shadow user that an administrator's import makes before the person's first sign-in takes over
// what was counted for the entry: the guesses do not start again.
TEST_F(DirectoryLockout, ImportedShadowUserKeepsTheEntrysCount) {
    add_source(Lookup::SearchAccount);
    for (int i = 0; i < kLimit - 1; ++i) ASSERT_EQ(sign_in("dave", kWrong), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at, ldap_dn) "
             "VALUES ('ldap:dave', 'dave', 'Dave', 1, 'ldap-import', 0, 1, '" +
             dn_of("dave") + "');");
    EXPECT_EQ(sign_in("dave", kWrong), ORVIK_AUTH_ERR_LOCKED);
    EXPECT_EQ(counted("dave"), std::to_string(kLimit));
    EXPECT_EQ(query_int("SELECT count(*) FROM ldap_attempts;"), 0);
    EXPECT_EQ(sign_in("dave", kPassword), ORVIK_AUTH_ERR_LOCKED);
}

// A name the search finds twice is nobody's to sign in as: refused before any bind, whichever
// entry the server would list first.
TEST_F(DirectoryLockout, NameOfSeveralEntriesBindsNothing) {
    add_source(Lookup::SearchAccount);
    EXPECT_EQ(sign_in("twin", kPassword), ORVIK_AUTH_ERR_LDAP_SEARCH);
    std::vector<std::string> names;
    ASSERT_GE(g_server->bindsInClear(&names), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), dn_of("twin")), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("cn=Twin Two,") + kPeople), 0);
    EXPECT_EQ(query_text("SELECT user_id FROM users WHERE auth_type = 1;"), "<none>");
}

// Thirty processes guessing at once against a limit of five, for a person with a shadow user and
// for one without: five passwords reach the server, the rest are refused as locked, and the right
// password is refused after.
class ParallelGuesses : public DirectoryLockout, public ::testing::WithParamInterface<bool> {};

TEST_P(ParallelGuesses, StopAtTheLimit) {
    const bool signed_in_before = GetParam();
    const char *uid = signed_in_before ? "bob" : "dave";
    add_source(Lookup::SearchAccount);
    if (signed_in_before) {
        ASSERT_EQ(sign_in(uid, kPassword), 0);
    }
    const int binds = binds_as(uid);
    orvik_auth_cleanup();
    const std::vector<int> answers = run_burst(30, [&] {
        if (orvik_auth_init(db_path_.c_str()) != ORVIK_AUTH_OK) return ORVIK_AUTH_ERR_GENERAL;
        const int rc = sign_in(uid, kWrong);
        orvik_auth_cleanup();
        return rc;
    });
    ASSERT_EQ(orvik_auth_init(db_path_.c_str()), ORVIK_AUTH_OK);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), ORVIK_AUTH_ERR_BAD_CREDENTIALS), kLimit - 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), ORVIK_AUTH_ERR_LOCKED), 30 - (kLimit - 1));
    EXPECT_EQ(binds_as(uid) - binds, kLimit);
    EXPECT_EQ(counted(uid), std::to_string(kLimit));
    EXPECT_EQ(sign_in(uid, kPassword), ORVIK_AUTH_ERR_LOCKED);
}

INSTANTIATE_TEST_SUITE_P(Persons, ParallelGuesses, ::testing::Values(true, false),
                         [](const auto &info) { return std::string(info.param ? "SignedInBefore" : "NeverSignedIn"); });

}  // namespace
