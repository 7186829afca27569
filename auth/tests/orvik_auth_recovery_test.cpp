// The recovery exports: unavailable before init, one whole recovery through the public interface,
// and the expiry sweep that init runs.
#include "api_fixture.h"
#include "fake_clock.h"
#include "install_settings.h"

#include <functional>
#include <string>

namespace {

using namespace authtest;

// The vendor key appended to the installation's settings file in the fixture and also handed to
// the vendor-side derivation, so the authorisation code the test derives matches the one the
// library checks.
constexpr char kVendorKey[] = "lab-vendor-recovery-key-0028";
// Gives the key's characters as the byte pointer the vendor export takes; the length is passed
// separately.
const uint8_t *vendor_key() { return reinterpret_cast<const uint8_t *>(kVendorKey); }

// One export under test: a name used as the gtest parameter name and a closure calling the export
// with arguments good enough to get past its argument checks.
struct Export {
    const char *name;
    std::function<int()> call;
};
// gtest prints a parameter through PrintTo in failure messages; printing only the name keeps the
// std::function out of the output.
void PrintTo(const Export &e, std::ostream *os) { *os << e.name; }

class RecoveryBeforeInit : public ::testing::TestWithParam<Export> {};

// This suite does not derive from ApiTest and calls no init, so each export must answer -5, the
// not-initialised code.
TEST_P(RecoveryBeforeInit, AnswersNotInitialised) { EXPECT_EQ(GetParam().call(), -5); }

INSTANTIATE_TEST_SUITE_P(
    Exports, RecoveryBeforeInit,
    ::testing::Values(Export{"GenerateRequest",
                             [] {
                                 char b[25];
                                 return orvik_auth_recovery_generate_request("a", "", b, 25);
                             }},
                      // The vendor's derivation touches no table, but the library still has to be initialised.
                      Export{"VendorAuthCode",
                             [] {
                                 char b[25];
                                 return orvik_auth_recovery_vendor_generate_auth_code("REQ", vendor_key(), 4, b, 25);
                             }},
                      Export{"VerifyAndReset",
                             [] {
                                 char b[13];
                                 return orvik_auth_recovery_verify_and_reset("R", "A", b, 13);
                             }},
                      Export{"CancelRequest", [] { return orvik_auth_recovery_cancel_request("R"); }},
                      Export{"GetStatus",
                             [] { return orvik_auth_recovery_get_status(nullptr, nullptr, nullptr, nullptr); }}),
    [](const auto &info) { return std::string(info.param.name); });

// Reopens the library after the vendor secret has been written, so the recovery exports run with
// it.
class RecoveryExports : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // The vendor key comes with the installation's settings file.
        orvik_auth_cleanup();
        // Appending keeps whatever settings the base fixture wrote and adds one key=value line.
        std::ofstream(dir_ / kInstallSettingsFile, std::ios::app)
            << kInstallKeyVendorSecret << "=" << kVendorKey << "\n";
        ASSERT_EQ(orvik_auth_init(db_path_.c_str()), 0);
    }
    // Reads a request's status through the public export; if the call fails, the EXPECT records it
    // and -1 comes back.
    int status_of(const char *code) {
        int status = -1;
        EXPECT_EQ(orvik_auth_recovery_get_status(code, &status, nullptr, nullptr), 0);
        return status;
    }
    // Advanced by the expiry test so requests look older to the next init.
    FakeClock clock_;
};

// The session opened before recovery must die (-10), the fixture's password must stop working, the
// handed-out one must sign in with a forced change, and the used code pair must then be refused.
TEST_F(RecoveryExports, WholeRecovery) {
    SessionPtr before = open_session_of("alice", ORVIK_AUTH_PERM_READ);
    ASSERT_NE(before, nullptr);
    char code[25];
    ASSERT_EQ(orvik_auth_recovery_generate_request("alice", "SN-1", code, sizeof code), 0);
    char auth[25];
    ASSERT_EQ(
        orvik_auth_recovery_vendor_generate_auth_code(code, vendor_key(), sizeof kVendorKey - 1, auth, sizeof auth), 0);
    char password[13];
    ASSERT_EQ(orvik_auth_recovery_verify_and_reset(code, auth, password, sizeof password), 0);
    EXPECT_EQ(status_of(code), ORVIK_AUTH_RECOVERY_USED);
    EXPECT_EQ(orvik_auth_session_validate(before.get()), -10);
    EXPECT_EQ(open_session("alice"), nullptr);
    SessionPtr after = open_session("alice", password);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(orvik_auth_must_change_password(after.get()), 1);
    // A second use of the same code pair answers -21 instead of handing out another password.
    EXPECT_EQ(orvik_auth_recovery_verify_and_reset(code, auth, password, sizeof password), -21);
}

TEST_F(RecoveryExports, InitExpiresRequestsThatRanOut) {
    add_user("alice", ORVIK_AUTH_PERM_READ);
    char stale[25], fresh[25];
    ASSERT_EQ(orvik_auth_recovery_generate_request("alice", "", stale, sizeof stale), 0);
    // The stale request is made 3600 seconds before the fresh one.
    clock_.advance(3600);
    ASSERT_EQ(orvik_auth_recovery_generate_request("alice", "", fresh, sizeof fresh), 0);
    orvik_auth_cleanup();
    // The clock is moved while the library is closed, because the sweep runs in init. Now is 3600
    // + 84600 = 88200 seconds after the stale request and 84600 after the fresh one, so the test
    // expects the limit to lie between those two ages.
    clock_.advance(86400 - 1800);
    ASSERT_EQ(orvik_auth_init(db_path_.c_str()), 0);
    EXPECT_EQ(status_of(stale), ORVIK_AUTH_RECOVERY_EXPIRED);
    EXPECT_EQ(status_of(fresh), ORVIK_AUTH_RECOVERY_PENDING);
}

}  // namespace
