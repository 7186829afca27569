// Directory sign-in against a real Samba Active Directory domain controller, for what is Active
// Directory's own: groups in groups by the in-chain rule, and the refusals whose sub-code proves the
// password, which must not count as guesses. Skipped, with the reason, on a machine that cannot run
// the domain controller.
#include "SambaDc.h"
#include "api_fixture.h"
#include "db_ldap.h"

#include <string>

namespace {

using namespace authtest;
using halvo::testing::SambaDc;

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

}  // namespace
