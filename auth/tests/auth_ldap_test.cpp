// Directory sign-in against a private slapd: the bind as the person by template or by a typed DN,
// the lookup by name under the base DN, the shadow user and its refresh, counting and lockout, the
// stored status, the permission sources, the configuration's precedence, and the guards on bind
// templates, name lengths, DN escaping, ambiguous lookups and letter-case variants of a name.
#include "auth_ldap.h"

#include "SlapdEnvironment.h"
#include "api_fixture.h"
#include "db_ldap.h"
#include "install_settings.h"

#include <ldap.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace authtest;
using halvo::testing::BindAnsweringListener;
using halvo::testing::BindThenSilentListener;
using halvo::testing::SilentListener;
using halvo::testing::SlapdFixture;

constexpr const char *kSuffix = SlapdFixture::kSuffix;
constexpr const char *kPassword = SlapdFixture::kPersonPassword;
constexpr const char *kUvVis = "ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test";
constexpr const char *kChemistry = "ou=Chemistry,ou=Labs,dc=halvo,dc=test";
constexpr const char *kUvVisTemplate = "uid=%s,ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test";
constexpr const char *kLabsTemplate = "uid=%s,ou=Labs,dc=halvo,dc=test";
constexpr const char *kNordicNameTemplate = "uid=%s,ou=Nordic,dc=halvo,dc=test";
// A bind name whose first attribute type makes it no DN for sign-in, so the person is looked up by
// name under the base DN.
constexpr const char *kMailTemplate = "mail=%s@halvo.test,ou=Mail,dc=halvo,dc=test";

std::string person_ldif(const std::string &dn, const std::string &uid, const std::string &cn, const std::string &mail) {
    std::string e = "dn: " + dn +
                    "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
                    "objectClass: inetOrgPerson\nuid: " +
                    uid + "\ncn: " + cn + "\nsn: Test\n";
    if (!mail.empty()) e += "mail: " + mail + "\n";
    return e + "userPassword: " + kPassword;
}

// Persons only these tests use: two that one name finds twice, one with a comma in its name, one
// whose entry a test changes, and the persons reached through a mail= bind name.
const std::vector<std::string> kExtraEntries = {
    "dn: ou=Mail,dc=halvo,dc=test\nobjectClass: organizationalUnit\nou: Mail",
    person_ldif("mail=carol@halvo.test,ou=Mail,dc=halvo,dc=test", "carol", "Carol Mail", "carol@halvo.test"),
    person_ldif("mail=twin@halvo.test,ou=Mail,dc=halvo,dc=test", "twin", "Twin One", "twin@halvo.test"),
    person_ldif("uid=twin,ou=Labs,dc=halvo,dc=test", "twin", "Twin Two", ""),
    person_ldif("uid=lee\\, ann,ou=Labs,dc=halvo,dc=test", "lee, ann", "Ann Lee", ""),
    person_ldif("uid=frank,ou=Labs,dc=halvo,dc=test", "frank", "Frank Before", "frank@halvo.test"),
};

SlapdFixture *g_server = nullptr;
// The same directory on a server that also answers memberOf, which is never taken for membership.
SlapdFixture *g_member_of_server = nullptr;

SlapdFixture::Options test_options(bool member_of) {
    SlapdFixture::Options options;
    options.bulkPersons = 0;
    options.extraLdif = kExtraEntries;
    options.memberOf = member_of;
    options.logOperations = true;  // tells the binds that came in clear
    return options;
}

const auto *const g_env = halvo::testing::addSlapdEnvironment(&g_server, test_options(false));
const auto *const g_member_of_env = halvo::testing::addSlapdEnvironment(&g_member_of_server, test_options(true));

std::string closed_uri() { return "ldap://127.0.0.1:" + std::to_string(SlapdFixture::freePort()); }

// Changes one attribute of an entry on server (LDAP_MOD_ADD, _DELETE or _REPLACE with values), as
// the directory's own administrator.
void change_attribute(const SlapdFixture &server, const std::string &dn, int op, const char *attr,
                      const std::vector<std::string> &values) {
    LDAP *ld = nullptr;
    ASSERT_EQ(ldap_initialize(&ld, server.ldapUri().c_str()), LDAP_SUCCESS);
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    berval cred{std::strlen(SlapdFixture::kRootPassword), const_cast<char *>(SlapdFixture::kRootPassword)};
    EXPECT_EQ(ldap_sasl_bind_s(ld, SlapdFixture::kRootDn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr),
              LDAP_SUCCESS);
    std::vector<char *> texts;
    for (const std::string &v : values) texts.push_back(const_cast<char *>(v.c_str()));
    texts.push_back(nullptr);
    LDAPMod mod{};
    mod.mod_op = op;
    mod.mod_type = const_cast<char *>(attr);
    mod.mod_values = texts.data();
    LDAPMod *mods[] = {&mod, nullptr};
    EXPECT_EQ(ldap_modify_ext_s(ld, dn.c_str(), mods, nullptr, nullptr), LDAP_SUCCESS);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

// Replaces one attribute of an entry on the shared server.
void set_attribute(const std::string &dn, const char *attr, const std::string &value) {
    change_attribute(*g_server, dn, LDAP_MOD_REPLACE, attr, {value});
}

// The library initialised on a fresh database whose installation trusts the server's CA.
class LdapSignIn : public ApiTest {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        db_path_ = (dir_ / "auth.db").string();
        std::ofstream(dir_ / kInstallSettingsFile) << kInstallKeyLdapCaFile << " = " << g_server->caFile() << "\n";
        ASSERT_EQ(orvik_auth_init(db_path_.c_str()), ORVIK_AUTH_OK);
    }

    static void configure(const char *bind_template, const char *base_dn = kSuffix,
                          const std::string &uri = g_server->ldapUri()) {
        ASSERT_EQ(orvik_auth_ldap_configure(uri.c_str(), base_dn, bind_template), 0);
    }

    // An active directory source; answers its id.
    static int add_source(const std::string &uri, const char *base_dn, const char *bind_template, int timeout = 5,
                          int use_tls = 0) {
        orvik_auth_ldap_source s{};
        std::snprintf(s.name, sizeof s.name, "source %d", ++sources_);
        std::snprintf(s.server_uri, sizeof s.server_uri, "%s", uri.c_str());
        std::snprintf(s.base_dn, sizeof s.base_dn, "%s", base_dn);
        std::snprintf(s.bind_dn_template, sizeof s.bind_dn_template, "%s", bind_template);
        std::snprintf(s.created_by, sizeof s.created_by, "test");
        s.timeout_seconds = timeout;
        s.use_tls = use_tls;
        s.is_active = 1;
        int id = 0;
        EXPECT_EQ(auth_db_ldap_source_insert(&s, &id), 0);
        return id;
    }

    // A role with these rights assigned to the user directly.
    static void assign_direct_role(const char *user_id, const char *role_name, uint32_t rights) {
        orvik_auth_permissions set;
        std::memset(&set, 0, sizeof set);
        auth_perm_from_u32(&set, rights);
        orvik_auth_role role;
        ASSERT_EQ(local_db_create_role(role_name, nullptr, &set, "test", &role), 0);
        ASSERT_EQ(local_db_assign_role(user_id, role.role_id), 0);
    }

    // Signs in through the export; the session, when one is made, lands in *out or is released.
    static int sign_in(const char *name, const char *password = kPassword, SessionPtr *out = nullptr) {
        orvik_auth_session *s = nullptr;
        int rc = orvik_auth_authenticate(name, password, ORVIK_AUTH_TYPE_LDAP, nullptr, nullptr, &s);
        SessionPtr session(s);
        if (out != nullptr) *out = std::move(session);
        return rc;
    }

    static std::string column(const char *user_id, const char *col) {
        return query_text(std::string("SELECT ") + col + " FROM users WHERE user_id = '" + user_id + "';");
    }
    static long long user_count() { return query_int("SELECT COUNT(*) FROM users;"); }

    static int sources_;
};

int LdapSignIn::sources_ = 0;

// Bind names and templates --------------------------------------------------------------------------

struct DnCase {
    const char *name;
    int want;
};

class LooksLikeDn : public ::testing::TestWithParam<DnCase> {};

TEST_P(LooksLikeDn, KnowsTheAttributeTypesOfAnRdn) {
    EXPECT_EQ(auth_ldap_looks_like_dn(GetParam().name), GetParam().want) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, LooksLikeDn,
                         ::testing::Values(DnCase{"uid=jo,ou=people,dc=lab", 1}, DnCase{"CN=Jo", 1},
                                           DnCase{"  ou=Lab", 1}, DnCase{"e=jo@lab", 1}, DnCase{"St=Bavaria", 1},
                                           DnCase{"uid =jo,ou=people", 0}, DnCase{"jo", 0},
                                           DnCase{"mail=jo@lab,ou=x", 0}, DnCase{"jo@lab.example", 0}, DnCase{"=jo", 0},
                                           DnCase{"abcdefghijklmnop=x", 0}, DnCase{"", 0}, DnCase{nullptr, 0}));

struct ConfigureCase {
    const char *label;
    const char *uri;
    const char *bind_template;
    int want;
};

class Configure : public LdapSignIn, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(Configure, AcceptsOnlyAUriAndATemplateWithOneNameSlot) {
    const ConfigureCase &c = GetParam();
    EXPECT_EQ(orvik_auth_ldap_configure(c.uri, "dc=lab", c.bind_template), c.want);
    EXPECT_EQ(orvik_auth_ldap_is_enabled(), c.want == 0 ? 1 : 0);
    if (c.want == 0) {
        EXPECT_EQ(query_text("SELECT value FROM settings WHERE key = 'ldap.server_uri';"), c.uri);
        EXPECT_EQ(query_text("SELECT value FROM settings WHERE key = 'ldap.bind_dn_template';"), c.bind_template);
        EXPECT_EQ(query_text("SELECT value FROM settings WHERE key = 'ldap.base_dn';"), "dc=lab");
    } else {
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM settings WHERE key LIKE 'ldap.%' AND value <> '' AND value <> '0';"),
                  0);
    }
}

const std::string kLongUri = "ldap://" + std::string(505, 'h');  // 512 bytes

INSTANTIATE_TEST_SUITE_P(Cases, Configure,
                         ::testing::Values(ConfigureCase{"DnTemplate", "ldap://dir", "uid=%s,ou=people,dc=lab", 0},
                                           ConfigureCase{"PrincipalTemplate", "ldaps://dir", "%s@lab.example", 0},
                                           ConfigureCase{"EmptyTemplate", "ldap://dir", "", -3},
                                           ConfigureCase{"NoTemplate", "ldap://dir", nullptr, -3},
                                           ConfigureCase{"TwoSlots", "ldap://dir", "uid=%s,ou=%s", -3},
                                           ConfigureCase{"OtherConversion", "ldap://dir", "uid=%d,dc=lab", -3},
                                           ConfigureCase{"PercentBeside", "ldap://dir", "uid=%s,ou=100%,dc=lab", -3},
                                           ConfigureCase{"EscapedPercent", "ldap://dir", "uid=%%s", -3},
                                           ConfigureCase{"EmptyUri", "", "uid=%s", -3},
                                           ConfigureCase{"NoUri", nullptr, "uid=%s", -3},
                                           ConfigureCase{"UriTooLong", kLongUri.c_str(), "uid=%s", -3}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(LdapSignIn, ExportsAnswerBeforeInitWithoutTouchingAnything) {
    orvik_auth_cleanup();
    EXPECT_EQ(orvik_auth_ldap_configure("ldap://dir", nullptr, "uid=%s"), ORVIK_AUTH_ERR_NOT_INITIALIZED);
    EXPECT_EQ(orvik_auth_ldap_is_enabled(), 0);
}

// Configuration precedence -------------------------------------------------------------------------

struct PrecedenceCase {
    const char *label;
    int enabled;               // "ldap.enabled"; -1 leaves it unset
    const char *template_set;  // "ldap.bind_dn_template"
    int source_timeout;        // 0: no source; -1: an inactive one
    int want;
    const char *want_uri;
    int want_timeout;
};

class Precedence : public LdapSignIn, public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(Precedence, SettingsWinOnlyWhenEnabledAndComplete) {
    const PrecedenceCase &c = GetParam();
    if (c.enabled >= 0)
        exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('ldap.enabled', '" + std::to_string(c.enabled) +
                 "');");
    exec_sql(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('ldap.server_uri', 'ldap://set'), "
                         "('ldap.base_dn', 'dc=set'), ('ldap.bind_dn_template', '") +
             c.template_set + "');");
    if (c.source_timeout != 0) {
        int id = add_source("ldap://src", "dc=src", "uid=%s,dc=src");
        exec_sql("UPDATE ldap_sources SET timeout_seconds = " + std::to_string(c.source_timeout) +
                 (c.source_timeout == -1 ? ", is_active = 0" : "") + " WHERE id = " + std::to_string(id) + ";");
    }
    ldap_config cfg;
    ASSERT_EQ(ldap_load_config(&cfg), c.want);
    EXPECT_EQ(auth_ldap_is_enabled(), c.want == 0 ? 1 : 0);
    if (c.want != 0) return;
    EXPECT_STREQ(cfg.server_uri, c.want_uri);
    EXPECT_EQ(cfg.timeout_seconds, c.want_timeout);
    EXPECT_EQ(cfg.enabled, 1);
    EXPECT_STREQ(cfg.base_dn, std::string(c.want_uri) == "ldap://set" ? "dc=set" : "dc=src");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Precedence,
    ::testing::Values(PrecedenceCase{"NothingConfigured", -1, "", 0, -5, "", 0},
                      PrecedenceCase{"SettingsEnabled", 1, "uid=%s", 0, 0, "ldap://set", 10},
                      PrecedenceCase{"SettingsBeforeSource", 1, "uid=%s", 7, 0, "ldap://set", 10},
                      PrecedenceCase{"SettingsDisabledSourceServes", 0, "uid=%s", 7, 0, "ldap://src", 7},
                      PrecedenceCase{"SettingsIncompleteSourceServes", 1, "", 7, 0, "ldap://src", 7},
                      PrecedenceCase{"SourceWithoutTimeout", 0, "", -5, 0, "ldap://src", 10},
                      PrecedenceCase{"SettingsIncompleteNoSource", 1, "", 0, -5, "", 0},
                      PrecedenceCase{"OnlyAnInactiveSource", 0, "uid=%s", -1, -5, "", 0}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(LdapSignIn, NamesWithoutAUserResolveToTheDirectoryOnlyWhileItIsConfigured) {
    int type = -1;
    ASSERT_EQ(orvik_auth_resolve_auth_type("alice", &type), 0);
    EXPECT_EQ(type, ORVIK_AUTH_TYPE_LOCAL);
    add_source(g_server->ldapUri(), kSuffix, kUvVisTemplate);
    ASSERT_EQ(orvik_auth_resolve_auth_type("alice", &type), 0);
    EXPECT_EQ(type, ORVIK_AUTH_TYPE_LDAP);
}

// Signing in ----------------------------------------------------------------------------------------

TEST_F(LdapSignIn, FirstSignInByTemplateCreatesTheShadowUser) {
    configure(kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    SessionPtr s;
    ASSERT_EQ(sign_in("alice", kPassword, &s), 0);
    EXPECT_STREQ(s->user_id, "ldap:alice");
    EXPECT_EQ(s->auth_type, ORVIK_AUTH_TYPE_LDAP);
    EXPECT_EQ(orvik_auth_get_permissions(s.get()), ORVIK_AUTH_PERM_READ);

    orvik_auth_user u;
    ASSERT_EQ(auth_db_user_get_by_id("ldap:alice", &u), 0);
    EXPECT_STREQ(u.username, "alice");
    EXPECT_STREQ(u.full_name, "Alice Analyst");
    EXPECT_STREQ(u.email, "alice@halvo.test");
    EXPECT_STREQ(u.password_hash, "");
    EXPECT_STREQ(u.auth_provider, "ldap");
    EXPECT_STREQ(u.created_by, "system");
    EXPECT_EQ(u.status, ORVIK_AUTH_USER_ACTIVE);
    EXPECT_EQ(u.must_change_password, 0);
    EXPECT_EQ(u.password_expires_at, 0);
    EXPECT_GT(u.last_login_at, 0);
    EXPECT_EQ(column("ldap:alice", "ldap_dn"), SlapdFixture::personDn("alice"));

    EXPECT_EQ(orvik_auth_session_validate(s.get()), 0);
    EXPECT_EQ(orvik_auth_change_password(s.get(), kPassword, "New#Pass12", "New#Pass12"), ORVIK_AUTH_ERR_NOT_SUPPORTED);
    EXPECT_EQ(orvik_auth_logout(s.release()), 0);
}

// With a template of "%s" the person types a DN, which is taken as it is (its escaped comma too)
// and read by itself.
TEST_F(LdapSignIn, SignInWithATypedDn) {
    configure("%s", "");
    grant(kChemistry, ORVIK_AUTH_PERM_READ);
    const std::string dn = SlapdFixture::personDn("jsmith");
    ASSERT_EQ(sign_in(dn.c_str()), 0);
    // The DN as the server writes it, which may escape the comma in another form, is the entry's own
    // spelling of the name and makes the id.
    const std::string stored = "cn=Smith\\2C John,ou=Chemistry,ou=Labs,dc=halvo,dc=test";
    const std::string id = "ldap:" + stored;
    EXPECT_EQ(column(id.c_str(), "full_name"), "John Smith");
    EXPECT_EQ(column(id.c_str(), "ldap_dn"), stored);
    // The other escape of the same DN reaches the same user.
    ASSERT_EQ(sign_in(stored.c_str()), 0);
    EXPECT_EQ(user_count(), 1);
}

TEST_F(LdapSignIn, NameThatIsNoDnIsLookedUpUnderTheBaseDn) {
    configure(kMailTemplate);
    grant("ou=Mail,dc=halvo,dc=test", ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(sign_in("carol"), 0);
    EXPECT_EQ(column("ldap:carol", "ldap_dn"), "mail=carol@halvo.test,ou=Mail,dc=halvo,dc=test");
    EXPECT_EQ(column("ldap:carol", "full_name"), "Carol Mail");
}

TEST_F(LdapSignIn, NameThatIsNoDnWithoutABaseDnIsNotSearched) {
    configure(kMailTemplate, "");
    EXPECT_EQ(sign_in("carol"), ORVIK_AUTH_ERR_LDAP_SEARCH);
    EXPECT_EQ(user_count(), 0);
}

TEST_F(LdapSignIn, SignInOverTlsVerifiesTheServerAgainstTheInstallationsCa) {
    configure(kUvVisTemplate, kSuffix, g_server->ldapsUri());
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    EXPECT_EQ(sign_in("alice"), 0);
}

// A source that requires TLS on an ldap:// address: the person's password goes out only after
// StartTLS, and a server without TLS gets no bind at all.
class LdapSignInRequiredTls : public LdapSignIn, public ::testing::WithParamInterface<bool> {};

TEST_P(LdapSignInRequiredTls, BindsOnlyOverStartTls) {
    const bool server_has_tls = GetParam();
    BindAnsweringListener no_tls(0, std::string());  // would accept any bind
    ASSERT_GT(no_tls.port(), 0);
    add_source(server_has_tls ? g_server->ldapUri() : no_tls.uri(), kSuffix, kUvVisTemplate, 5, 1);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    const int clear_before = g_server->bindsInClear();
    ASSERT_GE(clear_before, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sign_in("alice"), server_has_tls ? 0 : ORVIK_AUTH_ERR_LDAP_TLS);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(no_tls.binds(), 0);
    EXPECT_EQ(g_server->bindsInClear(), clear_before) << err;
    EXPECT_EQ(user_count(), server_has_tls ? 1 : 0);
    if (!server_has_tls) {
        EXPECT_NE(err.find("[orvik_auth] ldap starttls failed: "), std::string::npos) << err;
        // Not a wrong password: nothing is counted against the account.
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM users WHERE failed_login_count > 0;"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, LdapSignInRequiredTls, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "WithTls" : "WithoutTls");
                         });

TEST_F(LdapSignIn, ActiveSourceServesWhenTheSettingsAreNotEnabled) {
    add_source(g_server->ldapUri(), kSuffix, kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    EXPECT_EQ(sign_in("alice"), 0);
}

TEST_F(LdapSignIn, LaterSignInRefreshesNameAndMailAndKeepsStatusAndRoles) {
    configure(kLabsTemplate);
    const std::string dn = "uid=frank,ou=Labs,dc=halvo,dc=test";
    set_attribute(dn, "mail", "frank@halvo.test");
    set_attribute(dn, "cn", "Frank Before");
    std::string role = grant("ou=Labs,dc=halvo,dc=test", ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(sign_in("frank"), 0);
    ASSERT_EQ(local_db_assign_role("ldap:frank", role.c_str()), 0);
    exec_sql("UPDATE users SET auth_provider = 'ldap-import' WHERE user_id = 'ldap:frank';");

    set_attribute(dn, "mail", "frank.new@halvo.test");
    set_attribute(dn, "cn", "Frank After");
    ASSERT_EQ(sign_in("frank"), 0);
    EXPECT_EQ(column("ldap:frank", "email"), "frank.new@halvo.test");
    EXPECT_EQ(column("ldap:frank", "full_name"), "Frank After");
    EXPECT_EQ(column("ldap:frank", "modified_by"), "ldap_sync");
    EXPECT_EQ(column("ldap:frank", "modified_at > 0"), "1");
    EXPECT_EQ(column("ldap:frank", "auth_provider"), "ldap-import");
    EXPECT_EQ(column("ldap:frank", "status"), "0");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM user_roles WHERE user_id = 'ldap:frank';"), 1);
    EXPECT_EQ(user_count(), 1);
}

// A later sign-in whose entry no longer fits the row is refused as the first one would be: the
// stored name and address stay whole, never replaced by a cut copy.
struct OversizedRefresh {
    const char *attr;
    size_t bytes;
};

class RefreshThatDoesNotFit : public LdapSignIn, public ::testing::WithParamInterface<OversizedRefresh> {};

TEST_P(RefreshThatDoesNotFit, IsRefusedAndKeepsTheRow) {
    configure(kLabsTemplate);
    const std::string dn = "uid=frank,ou=Labs,dc=halvo,dc=test";
    set_attribute(dn, "mail", "frank@halvo.test");
    set_attribute(dn, "cn", "Frank Before");
    grant("ou=Labs,dc=halvo,dc=test", ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(sign_in("frank"), 0);

    const std::string attr = GetParam().attr;
    // Han characters of three bytes each, so a cut would also split a character.
    std::string value;
    while (value.size() < GetParam().bytes) value += "\xe6\xb5\x8b";
    if (attr == "mail") value = std::string(GetParam().bytes - 10, 'f') + "@halvo.test";
    set_attribute(dn, attr.c_str(), value);
    EXPECT_EQ(sign_in("frank"), ORVIK_AUTH_ERR_INVALID_ARG);
    EXPECT_EQ(column("ldap:frank", "full_name"), "Frank Before");
    EXPECT_EQ(column("ldap:frank", "email"), "frank@halvo.test");
    set_attribute(dn, attr.c_str(), attr == "mail" ? "frank@halvo.test" : "Frank Before");  // shared entry
}

INSTANTIATE_TEST_SUITE_P(Fields, RefreshThatDoesNotFit,
                         ::testing::Values(OversizedRefresh{"cn", 129}, OversizedRefresh{"mail", 140}));

TEST_F(LdapSignIn, PersonWithoutMailOrDisplayNameGetsCnAndNoEmail) {
    configure(kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(sign_in("bob"), 0);
    EXPECT_EQ(column("ldap:bob", "full_name"), "Bob Plain");
    EXPECT_EQ(column("ldap:bob", "email"), "<null>");
}

// Wrong passwords, unreachable servers and stored state --------------------------------------------

TEST_F(LdapSignIn, WrongPasswordsCountAndTheFifthLocks) {
    configure(kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(sign_in("alice"), 0);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(sign_in("alice", "wrong-Secret-1"), ORVIK_AUTH_ERR_BAD_CREDENTIALS) << i;
        EXPECT_EQ(column("ldap:alice", "failed_login_count"), std::to_string(i));
    }
    EXPECT_EQ(sign_in("alice", "wrong-Secret-1"), ORVIK_AUTH_ERR_LOCKED);
    EXPECT_EQ(sign_in("alice"), ORVIK_AUTH_ERR_LOCKED);
}

// One person under spellings that differ in letter case beyond ASCII, as the directory accepts them
// all, by name or typed as a DN: the failures typed in one spelling count against the account made
// under another, the fifth locks it, and the lock then answers for every spelling, whatever the
// password, the first one's too.
struct CaseLockCase {
    const char *label;
    const char *first;  // the first sign-in by name, which makes the shadow user
    const char *wrong;  // the spelling of the five wrong passwords
    const char *later;  // the spelling tried once locked
    const char *user_id;
    const char *later_template = kNordicNameTemplate;  // the template of the spellings after the first
};

class LetterCaseLockout : public LdapSignIn, public ::testing::WithParamInterface<CaseLockCase> {};

TEST_P(LetterCaseLockout, CountsEverySpellingAgainstTheOneAccount) {
    const CaseLockCase &c = GetParam();
    configure(kNordicNameTemplate);
    grant(SlapdFixture::kNordicDn, ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(sign_in(c.first), 0);
    configure(c.later_template);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(sign_in(c.wrong, "wrong-Secret-1"), ORVIK_AUTH_ERR_BAD_CREDENTIALS) << i;
        EXPECT_EQ(column(c.user_id, "failed_login_count"), std::to_string(i));
    }
    EXPECT_EQ(sign_in(c.wrong, "wrong-Secret-1"), ORVIK_AUTH_ERR_LOCKED);
    EXPECT_EQ(sign_in(c.later), ORVIK_AUTH_ERR_LOCKED);
    EXPECT_EQ(sign_in(c.later, "wrong-Secret-1"), ORVIK_AUTH_ERR_LOCKED);
    configure(kNordicNameTemplate);
    EXPECT_EQ(sign_in(c.first), ORVIK_AUTH_ERR_LOCKED);
    EXPECT_EQ(user_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, LetterCaseLockout,
    ::testing::Values(CaseLockCase{"EntrySpellingThenLower", "Øyvind", "øyvind", "ØYVIND", "ldap:Øyvind"},
                      CaseLockCase{"UpperThenMixed", "ØYVIND", "Øyvind", "øyvind", "ldap:Øyvind"},
                      CaseLockCase{"AcuteUpperAndLower", "Émile", "ÉMILE", "émile", "ldap:Émile"},
                      CaseLockCase{"NameThenTypedDns", "Øyvind", "uid=øyvind,ou=Nordic,dc=halvo,dc=test",
                                   "UID=ØYVIND,OU=Nordic,dc=halvo,dc=test", "ldap:Øyvind", "%s"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(LdapSignIn, WrongPasswordBeforeTheFirstSignInWritesNothing) {
    configure(kUvVisTemplate);
    EXPECT_EQ(sign_in("alice", "wrong-Secret-1"), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    EXPECT_EQ(sign_in("nobody"), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    EXPECT_EQ(user_count(), 0);
}

// A name that belongs to no account is often a password typed into the wrong field: the line about
// the refusal carries only the fingerprint the audit trail gets, while an account's name is named.
TEST_F(LdapSignIn, RefusalLinesNameOnlyAccounts) {
    configure(kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(sign_in("alice"), 0);
    const char *secret = "Pa55w0rd!Typed#Name";
    int known = 1;
    char fingerprint[17] = {};
    ASSERT_EQ(orvik_auth_sign_in_subject(secret, &known, fingerprint, sizeof fingerprint), 0);
    ASSERT_EQ(known, 0);
    ASSERT_EQ(std::strlen(fingerprint), 16u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(sign_in(secret, "whatever-1"), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Pa55w0rd"), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("ldap bind failed for 'unknown:") + fingerprint + "'"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    EXPECT_EQ(sign_in("alice", "wrong-Secret-1"), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ldap bind failed for 'alice'"), std::string::npos) << err;
}

// Each server answers within the source's timeout of one second and counts nothing.
struct UnreachableCase {
    const char *label;
    int kind;  // 0 closed port, 1 accepts and never answers, 2 accepts binds and never answers searches
    int want;
};

class Unreachable : public LdapSignIn, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(Unreachable, AnswersWithoutCounting) {
    exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at) "
             "VALUES ('ldap:alice', 'alice', 'Alice', 1, 'ldap', 0, 1);");
    SilentListener silent;
    BindThenSilentListener bind_only;
    const std::string uri = GetParam().kind == 0 ? closed_uri() : GetParam().kind == 1 ? silent.uri() : bind_only.uri();
    add_source(uri, kSuffix, kUvVisTemplate, 1);
    EXPECT_EQ(sign_in("alice"), GetParam().want);
    EXPECT_EQ(column("ldap:alice", "failed_login_count"), "0");
    EXPECT_EQ(column("ldap:alice", "modified_by"), "<null>");
}

INSTANTIATE_TEST_SUITE_P(Servers, Unreachable,
                         ::testing::Values(UnreachableCase{"ClosedPort", 0, ORVIK_AUTH_ERR_LDAP_CONNECT},
                                           UnreachableCase{"SilentAfterConnect", 1, ORVIK_AUTH_ERR_LDAP_CONNECT},
                                           UnreachableCase{"SilentAfterBind", 2, ORVIK_AUTH_ERR_LDAP_SEARCH}),
                         [](const auto &info) { return std::string(info.param.label); });

// A domain controller's refusals of a bind, with the sub-code it names in the diagnostic text: the
// states that only the right password reaches are answered -8 with the state and never counted, so
// that a person told to change a temporary password is not locked out by trying it; a wrong password
// (52e) counts as today.
struct SubCodeCase {
    const char *label;
    const char *data;
    int want_state;
    bool counted;
};

class DirectorySubCode : public LdapSignIn, public ::testing::WithParamInterface<SubCodeCase> {};

TEST_P(DirectorySubCode, ProvenStatesAreNoGuesses) {
    const SubCodeCase &c = GetParam();
    exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at) "
             "VALUES ('ldap:alice', 'alice', 'Alice', 1, 'ldap', 0, 1);");
    BindAnsweringListener dc(
        LDAP_INVALID_CREDENTIALS,
        std::string("80090308: LdapErr: DSID-0C09044E, comment: AcceptSecurityContext error, data ") + c.data +
            ", v4563");
    configure(kUvVisTemplate, kSuffix, dc.uri());
    for (int i = 1; i <= 6; ++i) {
        orvik_auth_session *s = nullptr;
        int state = -1;
        const int rc =
            orvik_auth_authenticate_state("alice", kPassword, ORVIK_AUTH_TYPE_LDAP, nullptr, nullptr, &s, &state);
        SessionPtr owned(s);
        if (!c.counted || i < 5) {
            EXPECT_EQ(rc, ORVIK_AUTH_ERR_BAD_CREDENTIALS) << i;
            EXPECT_EQ(state, c.want_state) << i;
        } else {
            EXPECT_EQ(rc, ORVIK_AUTH_ERR_LOCKED) << i;
        }
    }
    EXPECT_EQ(column("ldap:alice", "failed_login_count"), c.counted ? "5" : "0");
    EXPECT_EQ(column("ldap:alice", "account_locked_until") == "<null>", !c.counted);
}

INSTANTIATE_TEST_SUITE_P(
    SubCodes, DirectorySubCode,
    ::testing::Values(SubCodeCase{"PasswordExpired", "532", ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED, false},
                      SubCodeCase{"AccountDisabled", "533", ORVIK_AUTH_DIR_STATE_DISABLED, false},
                      SubCodeCase{"AccountExpired", "701", ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED, false},
                      SubCodeCase{"MustChange", "773", ORVIK_AUTH_DIR_STATE_MUST_CHANGE, false},
                      SubCodeCase{"WrongPassword", "52e", ORVIK_AUTH_DIR_STATE_NONE, true},
                      SubCodeCase{"UnknownName", "525", ORVIK_AUTH_DIR_STATE_NONE, true}),
    [](const auto &info) { return std::string(info.param.label); });

struct StatusCase {
    const char *label;
    int status;
    int want;
};

class StoredStatus : public LdapSignIn, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StoredStatus, RefusesBeforeWriting) {
    configure(kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(sign_in("alice"), 0);
    exec_sql("UPDATE users SET status = " + std::to_string(GetParam().status) +
             ", full_name = 'Kept', modified_by = 'admin' WHERE user_id = 'ldap:alice';");
    EXPECT_EQ(sign_in("alice"), GetParam().want);
    EXPECT_EQ(column("ldap:alice", "full_name"), "Kept");
    EXPECT_EQ(column("ldap:alice", "modified_by"), "admin");
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StoredStatus,
    ::testing::Values(StatusCase{"Locked", ORVIK_AUTH_USER_LOCKED, ORVIK_AUTH_ERR_LOCKED},
                      StatusCase{"Disabled", ORVIK_AUTH_USER_DISABLED, ORVIK_AUTH_ERR_BAD_CREDENTIALS},
                      StatusCase{"Expired", ORVIK_AUTH_USER_EXPIRED, ORVIK_AUTH_ERR_BAD_CREDENTIALS}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(LdapSignIn, DeletedShadowUserKeepsItsIdAndNothingIsCreated) {
    configure(kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    ASSERT_EQ(sign_in("alice"), 0);
    ASSERT_EQ(local_db_delete_user("ldap:alice"), 0);
    EXPECT_EQ(sign_in("alice"), ORVIK_AUTH_ERR_EXISTS);
    EXPECT_EQ(user_count(), 1);
}

// Permissions ---------------------------------------------------------------------------------------

TEST_F(LdapSignIn, PermissionsComeFromDirectRolesElseTheDeepestGrant) {
    configure(kUvVisTemplate);
    grant(kChemistry, ORVIK_AUTH_PERM_MODIFY);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    SessionPtr s;
    ASSERT_EQ(sign_in("alice", kPassword, &s), 0);
    EXPECT_EQ(orvik_auth_get_permissions(s.get()), ORVIK_AUTH_PERM_READ);

    assign_direct_role("ldap:alice", "direct", ORVIK_AUTH_PERM_SIGN);
    ASSERT_EQ(sign_in("alice", kPassword, &s), 0);
    EXPECT_EQ(orvik_auth_get_permissions(s.get()), ORVIK_AUTH_PERM_SIGN);
}

// A grant on a group reaches its members, direct or through groups in groups (by member or
// uniqueMember, around a loop too), for the sign-in and every later validation; a grant on a
// container that covers the person decides before any group grant. A server that also keeps memberOf
// answers the same: its memberOf leaves Chemists out for both members, and membership is read from
// the groups' own values.
struct GroupGrantCase {
    const char *label;
    const char *bind_template;
    const char *typed;  // the name signed in with; "" for the person's DN
    const char *group;
    bool container_grant;  // a grant on ou=UV-Vis as well
    int want;
    uint32_t want_rights;
};

class GroupGrant : public LdapSignIn, public ::testing::WithParamInterface<std::tuple<bool, GroupGrantCase>> {};

TEST_P(GroupGrant, ReachesDirectAndNestedMembers) {
    const bool member_of = std::get<0>(GetParam());
    const GroupGrantCase &c = std::get<1>(GetParam());
    configure(c.bind_template, kSuffix, (member_of ? g_member_of_server : g_server)->ldapUri());
    grant(c.group, ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_MODIFY);
    if (c.container_grant) grant(kUvVis, ORVIK_AUTH_PERM_SIGN);
    const std::string typed = c.typed[0] != '\0' ? c.typed : SlapdFixture::personDn("jsmith");
    SessionPtr s;
    ASSERT_EQ(sign_in(typed.c_str(), kPassword, &s), c.want);
    if (c.want != 0) return;
    EXPECT_EQ(orvik_auth_get_permissions(s.get()), c.want_rights);
    ASSERT_EQ(orvik_auth_session_validate(s.get()), 0);
    EXPECT_EQ(orvik_auth_get_permissions(s.get()), c.want_rights);
    // The group lists its members where a container lists the persons below it.
    orvik_auth_ldap_group_member *members = nullptr;
    int n = 0;
    ASSERT_EQ(auth_db_ldap_group_member_list(c.group, 1, &members, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(members[0].user_id, s->user_id);
    std::free(members);
}

constexpr uint32_t kReadModify = ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_MODIFY;

const GroupGrantCase kGroupGrantCases[] = {
    {"DirectMember", "%s", "", SlapdFixture::kChemistsDn, false, 0, kReadModify},
    {"NestedByUniqueMember", kUvVisTemplate, "alice", SlapdFixture::kChemistsDn, false, 0, kReadModify},
    {"NotAMember", kUvVisTemplate, "bob", SlapdFixture::kChemistsDn, false, ORVIK_AUTH_ERR_PERMISSION_DENIED, 0},
    {"AroundALoop", "uid=%s,cn=Users,dc=halvo,dc=test", "eve", SlapdFixture::kLoopDn, false, 0, kReadModify},
    {"ContainerGrantDecides", kUvVisTemplate, "alice", SlapdFixture::kChemistsDn, true, 0, ORVIK_AUTH_PERM_SIGN},
};

// Every case on the plain server; on the one that keeps memberOf, the two whose memberOf misses the group.
std::vector<std::tuple<bool, GroupGrantCase>> group_grant_params() {
    std::vector<std::tuple<bool, GroupGrantCase>> params;
    for (const GroupGrantCase &c : kGroupGrantCases) params.emplace_back(false, c);
    params.emplace_back(true, kGroupGrantCases[0]);
    params.emplace_back(true, kGroupGrantCases[1]);
    return params;
}

INSTANTIATE_TEST_SUITE_P(Members, GroupGrant, ::testing::ValuesIn(group_grant_params()), [](const auto &info) {
    return std::string(std::get<1>(info.param).label) + (std::get<0>(info.param) ? "_MemberOfServer" : "");
});

// A later sign-in reads the groups the directory says now: the groups of the last one never make a
// person a member (not around a loop either), a group that took one of them in counts, and so it is
// where the person may search groups by their members without reading them.
struct ChangedGroupsCase {
    const char *label;
    const char *bind_template;
    const char *uid;      // the person; signs in by DN under the template "%s", else by this name
    const char *granted;  // the group granted rights
    int first;            // the first sign-in's answer
    std::string changed;  // the entry changed before the second sign-in; "" for none
    int op;
    const char *attr;
    std::vector<std::string> values;
    int then;                                  // the second sign-in's answer
    long long groups;                          // the person's groups after it
    bool values_hidden = false;                // the person may search groups by their members but not read them
    std::vector<std::string> extra_ldif = {};  // entries of this case's own
};

class ChangedGroups : public LdapSignIn, public ::testing::WithParamInterface<ChangedGroupsCase> {};

const std::string kSpectroscopistsDn = std::string("cn=Spectroscopists,") + SlapdFixture::kTeamsDn;
const std::string kLoopBDn = std::string("cn=LoopB,") + SlapdFixture::kTeamsDn;
constexpr const char *kUsersTemplate = "uid=%s,cn=Users,dc=halvo,dc=test";
// Two groups that name each other, the first also the person "Øyvind" with another letter case than
// the entry's own DN.
const std::string kNordicsDn = std::string("cn=Nordics,") + SlapdFixture::kTeamsDn;
const std::string kNordicFriendsDn = std::string("cn=NordicFriends,") + SlapdFixture::kTeamsDn;
// Two groups that name each other in other letter cases than their own DNs, the first also "Øyvind".
const std::string kOstDn = std::string("cn=Øst,") + SlapdFixture::kTeamsDn;
const std::string kOrnDn = std::string("cn=Ørn,") + SlapdFixture::kTeamsDn;
const std::vector<std::string> kOstOrnGroups = {
    "dn: " + kOstDn +
        "\nobjectClass: groupOfNames\ncn: Øst\nmember: cn=ørn,ou=Teams,dc=halvo,dc=test\n"
        "member: uid=Øyvind,ou=Nordic,dc=halvo,dc=test",
    "dn: " + kOrnDn + "\nobjectClass: groupOfNames\ncn: Ørn\nmember: cn=øst,ou=Teams,dc=halvo,dc=test"};
const std::vector<std::string> kNordicsGroups = {
    "dn: " + kNordicsDn +
        "\nobjectClass: groupOfNames\ncn: Nordics\nmember: uid=øyvind,ou=Nordic,dc=halvo,dc=test\n"
        "member: " +
        kNordicFriendsDn,
    "dn: " + kNordicFriendsDn + "\nobjectClass: groupOfNames\ncn: NordicFriends\nmember: " + kNordicsDn};

TEST_P(ChangedGroups, LaterSignInFollowsTheDirectory) {
    const ChangedGroupsCase &c = GetParam();
    // A server of this test's own, as it changes the directory.
    SlapdFixture::Options options;
    options.bulkPersons = 0;
    options.memberValuesHidden = c.values_hidden;
    options.extraLdif = c.extra_ldif;
    SlapdFixture server(options);
    ASSERT_TRUE(server.start()) << server.error();
    configure(c.bind_template, kSuffix, server.ldapUri());
    grant(c.granted, kReadModify);
    const std::string name = std::strcmp(c.bind_template, "%s") == 0 ? SlapdFixture::personDn(c.uid) : c.uid;
    ASSERT_EQ(sign_in(name.c_str()), c.first);
    if (!c.changed.empty()) change_attribute(server, c.changed, c.op, c.attr, c.values);
    SessionPtr s;
    ASSERT_EQ(sign_in(name.c_str(), kPassword, &s), c.then);
    if (c.then == 0) {
        EXPECT_EQ(orvik_auth_get_permissions(s.get()), kReadModify);
    }
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM ldap_user_groups;"), c.groups);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedGroups,
    ::testing::Values(
        ChangedGroupsCase{"StillADirectMember", "%s", "jsmith", SlapdFixture::kChemistsDn, 0, "", 0, nullptr, {}, 0, 1},
        ChangedGroupsCase{
            "StillANestedMember", kUvVisTemplate, "alice", SlapdFixture::kChemistsDn, 0, "", 0, nullptr, {}, 0, 4},
        ChangedGroupsCase{"LeftTheGroup",
                          "%s",
                          "jsmith",
                          SlapdFixture::kChemistsDn,
                          0,
                          SlapdFixture::kChemistsDn,
                          LDAP_MOD_REPLACE,
                          "uniqueMember",
                          {kSpectroscopistsDn},
                          ORVIK_AUTH_ERR_PERMISSION_DENIED,
                          0},
        ChangedGroupsCase{"LeftTheInnerGroup",
                          kUvVisTemplate,
                          "alice",
                          SlapdFixture::kChemistsDn,
                          0,
                          kSpectroscopistsDn,
                          LDAP_MOD_REPLACE,
                          "uniqueMember",
                          {SlapdFixture::personDn("bob")},
                          ORVIK_AUTH_ERR_PERMISSION_DENIED,
                          2},
        ChangedGroupsCase{"LeftALoop",
                          kUsersTemplate,
                          "eve",
                          SlapdFixture::kLoopDn,
                          0,
                          kLoopBDn,
                          LDAP_MOD_REPLACE,
                          "member",
                          {SlapdFixture::kLoopDn},
                          ORVIK_AUTH_ERR_PERMISSION_DENIED,
                          0},
        ChangedGroupsCase{"GroupJoinedAGrantedOne",
                          "%s",
                          "jsmith",
                          SlapdFixture::kLoopDn,
                          ORVIK_AUTH_ERR_PERMISSION_DENIED,
                          SlapdFixture::kLoopDn,
                          LDAP_MOD_ADD,
                          "member",
                          {SlapdFixture::kChemistsDn},
                          0,
                          3},
        ChangedGroupsCase{"StillANestedMemberOfUnreadableGroups",
                          kUvVisTemplate,
                          "alice",
                          SlapdFixture::kChemistsDn,
                          0,
                          "",
                          0,
                          nullptr,
                          {},
                          0,
                          4,
                          true},
        ChangedGroupsCase{"LeftUnreadableGroups",
                          kUvVisTemplate,
                          "alice",
                          SlapdFixture::kChemistsDn,
                          0,
                          kSpectroscopistsDn,
                          LDAP_MOD_REPLACE,
                          "uniqueMember",
                          {SlapdFixture::personDn("bob")},
                          ORVIK_AUTH_ERR_PERMISSION_DENIED,
                          2,
                          true},
        ChangedGroupsCase{"NamedInAnotherLetterCase",
                          kNordicNameTemplate,
                          "Øyvind",
                          kNordicsDn.c_str(),
                          0,
                          "",
                          0,
                          nullptr,
                          {},
                          0,
                          2,
                          false,
                          kNordicsGroups},
        ChangedGroupsCase{"LeftALoopNamedInAnotherLetterCase",
                          kNordicNameTemplate,
                          "Øyvind",
                          kOstDn.c_str(),
                          0,
                          kOstDn,
                          LDAP_MOD_REPLACE,
                          "member",
                          {"cn=ørn,ou=Teams,dc=halvo,dc=test"},
                          ORVIK_AUTH_ERR_PERMISSION_DENIED,
                          0,
                          false,
                          kOstOrnGroups}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(LdapSignIn, PersonWithoutAnyRightIsRefusedAfterTheSignInIsRecorded) {
    configure(kUvVisTemplate);
    grant("ou=Mail,dc=halvo,dc=test", ORVIK_AUTH_PERM_READ);  // covers someone else
    EXPECT_EQ(sign_in("alice"), ORVIK_AUTH_ERR_PERMISSION_DENIED);
    EXPECT_EQ(column("ldap:alice", "last_login_at > 0"), "1");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM sessions;"), 0);
}

// Guards before the network -------------------------------------------------------------------------

// Every case points at a closed port, so a call that reached the network would answer -33.
struct OfflineCase {
    const char *label;
    std::string bind_template;
    std::string name;
    const char *password;
    int want;
};

class Offline : public LdapSignIn, public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(Offline, RefusesWithoutTraffic) {
    const OfflineCase &c = GetParam();
    configure(c.bind_template.c_str(), kSuffix, closed_uri());
    EXPECT_EQ(sign_in(c.name.c_str(), c.password), c.want);
    EXPECT_EQ(user_count(), 0);
}

// 500 bytes: the bind name takes the name's length plus 498 and must stay within 511.
const std::string kLongTemplate = "uid=%s,ou=" + std::string(490, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, Offline,
    ::testing::Values(
        OfflineCase{"EmptyPassword", kUvVisTemplate, "alice", "", ORVIK_AUTH_ERR_BAD_CREDENTIALS},
        OfflineCase{"EmptyName", kUvVisTemplate, "", kPassword, ORVIK_AUTH_ERR_BAD_CREDENTIALS},
        OfflineCase{"NameFillsTheShadowId", kUvVisTemplate, std::string(59, 'n'), kPassword,
                    ORVIK_AUTH_ERR_LDAP_CONNECT},
        OfflineCase{"NameOverflowsTheShadowId", kUvVisTemplate, std::string(60, 'n'), kPassword,
                    ORVIK_AUTH_ERR_INVALID_ARG},
        OfflineCase{"BindNameFits", kLongTemplate, std::string(13, 'n'), kPassword, ORVIK_AUTH_ERR_LDAP_CONNECT},
        OfflineCase{"BindNameOverflows", kLongTemplate, std::string(14, 'n'), kPassword, ORVIK_AUTH_ERR_INVALID_ARG},
        OfflineCase{"EscapingOverflowsTheBindName", kLongTemplate, "abcdefghijk,", kPassword,
                    ORVIK_AUTH_ERR_INVALID_ARG}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(LdapSignIn, StoredTemplateThatBreaksTheRuleIsNoConfiguration) {
    add_source(closed_uri(), kSuffix, "uid=%s,ou=%s");
    EXPECT_EQ(sign_in("alice"), ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED);
    exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('ldap.enabled', '1'), "
             "('ldap.server_uri', 'ldap://127.0.0.1:1'), ('ldap.bind_dn_template', 'uid=%n');");
    EXPECT_EQ(sign_in("alice"), ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED);
}

TEST_F(LdapSignIn, NothingConfiguredAnswersNotConfigured) {
    EXPECT_EQ(sign_in("alice"), ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED);
}

// DN escaping, ambiguous lookups and letter case ----------------------------------------------------

TEST_F(LdapSignIn, NameInADnTemplateIsOneAttributeValue) {
    configure(kLabsTemplate);
    grant("ou=Labs,dc=halvo,dc=test", ORVIK_AUTH_PERM_READ);
    // The comma is part of the name, not the end of an RDN.
    ASSERT_EQ(sign_in("lee, ann"), 0);
    EXPECT_EQ(column("ldap:lee, ann", "full_name"), "Ann Lee");
    // Written unescaped, this name would make Alice's own DN.
    EXPECT_EQ(sign_in("alice,ou=UV-Vis,ou=Spectroscopy,ou=Chemistry"), ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    EXPECT_EQ(user_count(), 1);
}

TEST_F(LdapSignIn, NameFoundTwiceUnderTheBaseDnIsRefused) {
    configure(kMailTemplate);
    grant(kSuffix, ORVIK_AUTH_PERM_READ);
    EXPECT_EQ(sign_in("twin"), ORVIK_AUTH_ERR_LDAP_SEARCH);
    EXPECT_EQ(user_count(), 0);
}

// One person, one shadow user: every letter-case and blank variant of a name reaches ldap:alice,
// whose stored state answers before any bind.
enum class Stored { Narrowed, Deleted, Locked, TimeLocked, Disabled };

struct VariantCase {
    const char *label;
    Stored stored;
    bool right_password;
    int want;
    bool binds;         // false: the server is unreachable by then, so a bind would answer -33
    int want_failures;  // ldap:alice's failed count afterwards
};

class NameVariant : public LdapSignIn, public ::testing::WithParamInterface<std::tuple<const char *, VariantCase>> {};

TEST_P(NameVariant, ReachesTheOneShadowUser) {
    const char *typed = std::get<0>(GetParam());
    const VariantCase &c = std::get<1>(GetParam());
    configure(kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_MODIFY | ORVIK_AUTH_PERM_ADMIN);
    ASSERT_EQ(sign_in("alice"), 0);
    switch (c.stored) {
    case Stored::Narrowed: assign_direct_role("ldap:alice", "narrow", ORVIK_AUTH_PERM_READ); break;
    case Stored::Deleted: ASSERT_EQ(local_db_delete_user("ldap:alice"), 0); break;
    case Stored::Locked: exec_sql("UPDATE users SET status = 1 WHERE user_id = 'ldap:alice';"); break;
    case Stored::TimeLocked:
        exec_sql("UPDATE users SET account_locked_until = strftime('%s','now') + 600 WHERE user_id = 'ldap:alice';");
        break;
    case Stored::Disabled: exec_sql("UPDATE users SET status = 2 WHERE user_id = 'ldap:alice';"); break;
    }
    if (!c.binds) configure(kUvVisTemplate, kSuffix, closed_uri());

    SessionPtr s;
    EXPECT_EQ(sign_in(typed, c.right_password ? kPassword : "wrong-Secret-1", &s), c.want);
    EXPECT_EQ(user_count(), 1);
    EXPECT_EQ(query_int("SELECT failed_login_count FROM users WHERE user_id = 'ldap:alice';"), c.want_failures);
    if (c.want == 0) {
        EXPECT_STREQ(s->user_id, "ldap:alice");
        EXPECT_EQ(orvik_auth_get_permissions(s.get()), ORVIK_AUTH_PERM_READ);  // the direct role, not the grant
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, NameVariant,
    ::testing::Combine(
        ::testing::Values("ALICE", "alice ", " \tAlice"),
        ::testing::Values(
            VariantCase{"NarrowedRight", Stored::Narrowed, true, 0, true, 0},
            VariantCase{"NarrowedWrong", Stored::Narrowed, false, ORVIK_AUTH_ERR_BAD_CREDENTIALS, true, 1},
            VariantCase{"DeletedRight", Stored::Deleted, true, ORVIK_AUTH_ERR_EXISTS, false, 0},
            VariantCase{"DeletedWrong", Stored::Deleted, false, ORVIK_AUTH_ERR_EXISTS, false, 0},
            VariantCase{"LockedRight", Stored::Locked, true, ORVIK_AUTH_ERR_LOCKED, false, 0},
            VariantCase{"LockedWrong", Stored::Locked, false, ORVIK_AUTH_ERR_LOCKED, false, 0},
            VariantCase{"TimeLockedRight", Stored::TimeLocked, true, ORVIK_AUTH_ERR_LOCKED, false, 0},
            VariantCase{"TimeLockedWrong", Stored::TimeLocked, false, ORVIK_AUTH_ERR_LOCKED, false, 0},
            VariantCase{"DisabledRight", Stored::Disabled, true, ORVIK_AUTH_ERR_BAD_CREDENTIALS, false, 1},
            VariantCase{"DisabledWrong", Stored::Disabled, false, ORVIK_AUTH_ERR_BAD_CREDENTIALS, false, 1})),
    [](const auto &info) {
        std::string typed;
        for (const char *p = std::get<0>(info.param); *p != '\0'; ++p) {
            if (*p != ' ' && *p != '\t') typed += *p;
            if (*p == ' ' || *p == '\t') typed += "_";
        }
        return typed + "_" + std::get<1>(info.param).label;
    });

TEST_F(LdapSignIn, FirstSignInInAnyCaseMakesTheIdFromTheEntrysSpelling) {
    configure(kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    SessionPtr s;
    ASSERT_EQ(sign_in(" ALICE ", kPassword, &s), 0);
    EXPECT_STREQ(s->user_id, "ldap:alice");
    EXPECT_EQ(column("ldap:alice", "username"), "alice");
    ASSERT_EQ(sign_in("Alice"), 0);
    EXPECT_EQ(user_count(), 1);
}

// A row of the same entry under another name (the directory renamed the account) is found again by
// its DN, letter case aside, and is not doubled.
TEST_F(LdapSignIn, ShadowUserUnderAnotherNameIsFoundByItsDn) {
    configure(kMailTemplate);
    grant("ou=Mail,dc=halvo,dc=test", ORVIK_AUTH_PERM_READ);
    exec_sql(
        "INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at, ldap_dn) "
        "VALUES ('ldap:carol.m', 'carol.m', 'Carol', 1, 'ldap', 0, 1, 'MAIL=carol@halvo.test,OU=Mail,DC=halvo,DC=test');");
    SessionPtr s;
    ASSERT_EQ(sign_in("carol", kPassword, &s), 0);
    EXPECT_STREQ(s->user_id, "ldap:carol.m");
    EXPECT_EQ(user_count(), 1);
    exec_sql("UPDATE users SET status = 1 WHERE user_id = 'ldap:carol.m';");
    EXPECT_EQ(sign_in("CAROL"), ORVIK_AUTH_ERR_LOCKED);
    EXPECT_EQ(user_count(), 1);
}

// With a DN template the bind name itself finds the stored DN before the bind.
TEST_F(LdapSignIn, BindNameThatIsADnFindsTheStoredDnBeforeTheBind) {
    configure(kUvVisTemplate);
    grant(kUvVis, ORVIK_AUTH_PERM_READ);
    exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, auth_provider, status, created_at, ldap_dn) "
             "VALUES ('ldap:old-alice', 'old-alice', 'Alice', 1, 'ldap', 1, 1, '" +
             SlapdFixture::personDn("alice") + "');");
    configure(kUvVisTemplate, kSuffix, closed_uri());
    EXPECT_EQ(sign_in("ALICE", "wrong-Secret-1"), ORVIK_AUTH_ERR_LOCKED);
}

TEST_F(LdapSignIn, OwnOperationsAreNotSupported) {
    orvik_auth_user u;
    EXPECT_EQ(auth_ldap_provider.create_user("x", "X", nullptr, "p", "t", &u), ORVIK_AUTH_ERR_NOT_SUPPORTED);
    EXPECT_EQ(auth_ldap_provider.change_password("ldap:x", nullptr, "p", nullptr), ORVIK_AUTH_ERR_NOT_SUPPORTED);
    EXPECT_EQ(auth_ldap_provider.type, ORVIK_AUTH_TYPE_LDAP);
    EXPECT_EQ(auth_manager_get_provider(ORVIK_AUTH_TYPE_LDAP), &auth_ldap_provider);
}

}  // namespace
