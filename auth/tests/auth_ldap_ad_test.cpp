// Directory sign-in and reads against a real Samba Active Directory domain controller, for what is
// Active Directory's own: groups in groups by the in-chain rule, the refusals whose sub-code proves
// the password, which must not count as guesses, computer accounts that look like persons and are
// none, and the server's kind read again for another server. Skipped, with the reason, on a machine
// that cannot run the domain controller.
#include "SambaDc.h"
#include "SlapdFixture.h"
#include "api_fixture.h"
#include "auth_ldap_dir.h"
#include "auth_ldap_pool.h"
#include "db_ldap.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

using namespace authtest;
using halvo::testing::SambaDc;
using halvo::testing::SlapdFixture;

SambaDc *g_dc = nullptr;
std::string g_unavailable;  // why the tests are skipped
std::string g_start_error;  // why they fail

// One domain controller for the whole binary: provisioning takes a while.
class DcEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_unavailable = SambaDc::unavailable();
        if (!g_unavailable.empty()) return;
        g_dc = new SambaDc;
        if (!g_dc->start()) g_start_error = g_dc->error();
    }
    void TearDown() override {
        delete g_dc;
        g_dc = nullptr;
    }
};

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new DcEnvironment);

constexpr uint32_t kReadModify = ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_MODIFY;

class AdSignIn : public ApiTest {
protected:
    void SetUp() override {
        if (!g_unavailable.empty()) GTEST_SKIP() << "no Samba domain controller here: " << g_unavailable;
        ASSERT_TRUE(g_start_error.empty()) << g_start_error;
        ApiTest::SetUp();
        const std::string bind_template = std::string("%s") + SambaDc::kUpnSuffix;
        ASSERT_EQ(orvik_auth_ldap_configure(g_dc->ldapUri().c_str(), SambaDc::kBaseDn, bind_template.c_str()), 0);
    }
    void TearDown() override {
        auth_ldap_dir_pool_shutdown();
        if (!dir_.empty()) ApiTest::TearDown();
    }

    // Signs in through the export; *state gets the account state a refusal proved.
    static int sign_in(const char *name, const char *password, int *state = nullptr, SessionPtr *out = nullptr) {
        orvik_auth_session *s = nullptr;
        int rc = orvik_auth_authenticate_state(name, password, ORVIK_AUTH_TYPE_LDAP, nullptr, nullptr, &s, state);
        SessionPtr session(s);
        if (out != nullptr) *out = std::move(session);
        return rc;
    }
};

TEST_F(AdSignIn, GrantOnAnOuterGroupReachesANestedMember) {
    grant(SambaDc::kOuterDn, kReadModify);
    SessionPtr s;
    ASSERT_EQ(sign_in("nested", SambaDc::kPersonPassword, nullptr, &s), 0);
    EXPECT_EQ(orvik_auth_get_permissions(s.get()), kReadModify);
    EXPECT_EQ(query_int(std::string("SELECT COUNT(*) FROM ldap_user_groups WHERE group_dn IN ('") + SambaDc::kOuterDn +
                        "', '" + SambaDc::kInnerDn + "');"),
              2);
}

// A person whose account the station already has tries more often than the lockout allows: the
// right password of an account that must change it, or of a disabled one, answers -8 with the
// state every time and counts nothing; a wrong password is counted until the account locks.
struct RefusalCase {
    const char *label;
    const char *account;
    const char *password;
    int state;
    int last;  // the answer of the try after the lockout's count
    long long failures;
};

class AdRefusal : public AdSignIn, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AdRefusal, ProvenStatesAreNoGuesses) {
    const RefusalCase &c = GetParam();
    orvik_auth_user shadow;
    ASSERT_EQ(auth_db_user_make_ldap_shadow(c.account, c.account, "", "test", &shadow), 0);
    ASSERT_EQ(auth_db_user_insert(&shadow), 0);
    constexpr int kLockoutCount = 5;
    for (int i = 0; i < kLockoutCount; ++i) {
        int state = -1;
        const int rc = sign_in(c.account, c.password, &state);
        EXPECT_TRUE(rc == ORVIK_AUTH_ERR_BAD_CREDENTIALS || (rc == ORVIK_AUTH_ERR_LOCKED && i == kLockoutCount - 1))
            << "try " << i << " answered " << rc;
        EXPECT_EQ(state, c.state) << "try " << i;
    }
    EXPECT_EQ(sign_in(c.account, c.password), c.last);
    EXPECT_EQ(query_int(std::string("SELECT failed_login_count FROM users WHERE user_id = '") + shadow.user_id + "';"),
              c.failures);
}

INSTANTIATE_TEST_SUITE_P(
    States, AdRefusal,
    ::testing::Values(RefusalCase{"MustChange", "fresh", SambaDc::kPersonPassword, ORVIK_AUTH_DIR_STATE_MUST_CHANGE,
                                  ORVIK_AUTH_ERR_BAD_CREDENTIALS, 0},
                      RefusalCase{"Disabled", "gone", SambaDc::kPersonPassword, ORVIK_AUTH_DIR_STATE_DISABLED,
                                  ORVIK_AUTH_ERR_BAD_CREDENTIALS, 0},
                      RefusalCase{"WrongPassword", "nested", "Wrong#Secret1", ORVIK_AUTH_DIR_STATE_NONE,
                                  ORVIK_AUTH_ERR_LOCKED, 5}),
    [](const auto &info) { return std::string(info.param.label); });

// The domain's computer accounts carry the classes person and organizationalPerson: the search, the
// details read by name and by DN and the tree leave them out, while the domain's persons are found.
class AdDirectory : public AdSignIn {
protected:
    static orvik_auth_ldap_source source() {
        orvik_auth_ldap_source s{};
        s.id = 1;
        std::snprintf(s.name, sizeof s.name, "domain");
        std::snprintf(s.server_uri, sizeof s.server_uri, "%s", g_dc->ldapUri().c_str());
        std::snprintf(s.base_dn, sizeof s.base_dn, "%s", SambaDc::kBaseDn);
        std::snprintf(s.admin_bind_dn, sizeof s.admin_bind_dn, "Administrator%s", SambaDc::kUpnSuffix);
        std::snprintf(s.admin_password, sizeof s.admin_password, "%s", SambaDc::kAdminPassword);
        s.timeout_seconds = 10;
        s.is_active = 1;
        return s;
    }
    static std::set<std::string> found(const char *keyword) {
        orvik_auth_ldap_source s = source();
        orvik_auth_ldap_entry *entries = nullptr;
        int count = 0;
        EXPECT_EQ(auth_ldap_dir_search_users(&s, nullptr, 0, keyword, 0, &entries, &count), 0) << keyword;
        std::set<std::string> names;
        for (int i = 0; i < count; ++i) names.insert(entries[i].username);
        std::free(entries);
        return names;
    }
};

TEST_F(AdDirectory, ComputerAccountsAreNoPersons) {
    EXPECT_EQ(found("WS01"), std::set<std::string>{});
    EXPECT_EQ(found("nested"), std::set<std::string>{"nested"});
    orvik_auth_ldap_source s = source();
    orvik_auth_ldap_entry e;
    EXPECT_EQ(auth_ldap_dir_get_user_info(&s, "WS01$", &e), ORVIK_AUTH_ERR_NOT_FOUND);
    EXPECT_EQ(auth_ldap_dir_get_user_info_by_dn(&s, SambaDc::kComputerDn, &e), ORVIK_AUTH_ERR_NOT_FOUND);
    ASSERT_EQ(auth_ldap_dir_get_user_info(&s, "nested", &e), 0);
    EXPECT_STREQ(e.username, "nested");
    orvik_auth_ldap_tree_node *nodes = nullptr;
    int count = 0;
    ASSERT_EQ(auth_ldap_dir_browse_children(&s, "CN=Computers,DC=halvo,DC=test", &nodes, &count), 0);
    for (int i = 0; i < count; ++i) EXPECT_EQ(nodes[i].is_person, 0) << nodes[i].dn;
    std::free(nodes);
    ASSERT_EQ(auth_ldap_dir_browse_children(&s, "CN=Users,DC=halvo,DC=test", &nodes, &count), 0);
    bool nested = false;
    for (int i = 0; i < count; ++i)
        nested = nested || (nodes[i].is_person == 1 && std::string(nodes[i].username) == "nested");
    EXPECT_TRUE(nested);
    std::free(nodes);
}

// What a server's schema allows is kept for that server only: a source moved from the domain
// controller to an OpenLDAP server, which has no class computer, finds its persons there, and moved
// back it leaves the computer account out again.
TEST_F(AdDirectory, SourceMovedToAnotherServerGetsThatServersFilters) {
    SlapdFixture::Options options;
    options.bulkPersons = 0;
    SlapdFixture slapd(options);
    ASSERT_TRUE(slapd.start()) << slapd.error();
    orvik_auth_ldap_source s = source();
    orvik_auth_ldap_entry e;
    EXPECT_EQ(auth_ldap_dir_get_user_info(&s, "WS01$", &e), ORVIK_AUTH_ERR_NOT_FOUND);
    std::snprintf(s.server_uri, sizeof s.server_uri, "%s", slapd.ldapUri().c_str());
    std::snprintf(s.base_dn, sizeof s.base_dn, "%s", SlapdFixture::kSuffix);
    std::snprintf(s.admin_bind_dn, sizeof s.admin_bind_dn, "%s", SlapdFixture::kReaderDn);
    std::snprintf(s.admin_password, sizeof s.admin_password, "%s", SlapdFixture::kReaderPassword);
    ASSERT_EQ(auth_ldap_dir_get_user_info(&s, "zhang.wei", &e), 0);
    EXPECT_STREQ(e.display_name, "张伟");
    s = source();
    EXPECT_EQ(auth_ldap_dir_get_user_info(&s, "WS01$", &e), ORVIK_AUTH_ERR_NOT_FOUND);
    EXPECT_EQ(auth_ldap_dir_get_user_info(&s, "nested", &e), 0);
}

// The server's kind is read again once the sign-in names another server: after the domain
// controller, whose groups the in-chain rule finds, a slapd's groups are read from their own values
// again, where the in-chain rule, which slapd does not know, would find none.
TEST_F(AdSignIn, ServerKindIsReadAgainForAnotherAddress) {
    SlapdFixture::Options options;
    options.bulkPersons = 0;
    SlapdFixture slapd(options);
    ASSERT_TRUE(slapd.start()) << slapd.error();
    grant(SlapdFixture::kChemistsDn, kReadModify);
    grant(SambaDc::kOuterDn, kReadModify);
    const std::string jsmith = SlapdFixture::personDn("jsmith");
    const std::string domain_template = std::string("%s") + SambaDc::kUpnSuffix;
    for (bool domain : {false, true, false}) {
        SessionPtr s;
        if (domain) {
            ASSERT_EQ(orvik_auth_ldap_configure(g_dc->ldapUri().c_str(), SambaDc::kBaseDn, domain_template.c_str()), 0);
            ASSERT_EQ(sign_in("nested", SambaDc::kPersonPassword, nullptr, &s), 0);
        } else {
            ASSERT_EQ(orvik_auth_ldap_configure(slapd.ldapUri().c_str(), SlapdFixture::kSuffix, "%s"), 0);
            ASSERT_EQ(sign_in(jsmith.c_str(), SlapdFixture::kPersonPassword, nullptr, &s), 0);
        }
        EXPECT_EQ(orvik_auth_get_permissions(s.get()), kReadModify) << (domain ? "domain" : "slapd");
    }
}

}  // namespace
