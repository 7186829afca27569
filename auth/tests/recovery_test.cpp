// Vendor-assisted password recovery: request and auth codes, the one-time reset with its limits,
// cancellation, status, and the vendor key taken from the installation settings.
#include "recovery.h"

#include "db_session.h"
#include "fake_clock.h"
#include "install_settings.h"
#include "provider_fixture.h"

#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace authtest;

// Names each instance of a table after its case.
const auto case_name = [](const auto &info) { return std::string(info.param.name); };

// The vendor key the fixture writes into the installation settings; vendor_code signs with it by
// default.
constexpr char kVendorKey[] = "lab-vendor-recovery-key-0028";  // 28 bytes, as shipped installations have
// The length without the terminating null, so 28.
constexpr int kVendorKeyLen = sizeof kVendorKey - 1;

// prefix, then four groups of four symbols, each group after a dash.
bool has_code_form(const std::string &code, const std::string &prefix) {
    static const std::string symbols = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Twenty characters follow the prefix: four dashes and sixteen symbols.
    if (code.size() != prefix.size() + 20 || code.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < code.size(); ++i) {
        // Offsets 0, 5, 10 and 15 after the prefix are dashes; in "REQ-ABCD-EFGH-JKLM-NPQR" they
        // sit at 3, 8, 13 and 18.
        bool dash = (i - prefix.size()) % 5 == 0;
        if (dash ? code[i] != '-' : symbols.find(code[i]) == std::string::npos) return false;
    }
    return true;
}

// Derives the auth code on the vendor's side from a request code and a key; the buffer starts
// zeroed, so a failed call answers an empty string.
std::string vendor_code(const std::string &request, const char *key = kVendorKey, int key_len = kVendorKeyLen) {
    char out[kRecoveryCodeBufferSize] = {};
    EXPECT_EQ(recovery_vendor_generate_auth_code(request.c_str(), reinterpret_cast<const uint8_t *>(key), key_len, out,
                                                 sizeof out),
              0);
    return out;
}

class RecoveryTest : public ProviderTest {
protected:
    // Every test starts with the vendor line set to kVendorKey and one local user, alice, whose id
    // is kept in alice_.
    void SetUp() override {
        ProviderTest::SetUp();
        set_vendor_line(std::string(kInstallKeyVendorSecret) + "=" + kVendorKey);
        alice_ = add_local("alice");
    }

    // Reopens the database with the settings file's vendor line replaced by line (none when empty).
    void set_vendor_line(const std::string &line) {
        // The file is rewritten between closing and reopening the database, so the next open sees
        // the new vendor line.
        auth_db_close();
        fs::path file = dir_ / kInstallSettingsFile;
        std::string kept;
        std::istringstream in(read_bytes(file));
        for (std::string l; std::getline(in, l);) {
            // Drops every line that starts with the vendor key name; rfind with position 0 tests
            // only for a prefix.
            if (l.rfind(kInstallKeyVendorSecret, 0) != 0) kept += l + "\n";
        }
        // The new line goes at the end; an empty line leaves only a blank line, which is the
        // Absent case.
        std::ofstream(file, std::ios::trunc) << kept << line << "\n";
        ASSERT_EQ(auth_db_open(db_path_.c_str()), 0);
    }

    std::string request(const char *name = "alice") {
        char code[kRecoveryCodeBufferSize] = {};
        EXPECT_EQ(recovery_generate_request(name, "SN-0042", code, sizeof code), 0);
        return code;
    }
    // Answers one column of the request row as text; a SQL NULL comes back as "<null>".
    std::string column(const std::string &code, const char *name) {
        return query_text(std::string("SELECT ") + name + " FROM password_recovery_requests WHERE request_code = '" +
                          code + "';");
    }
    int verify(const std::string &code, const std::string &auth, std::string *password = nullptr) {
        // The buffer is filled with 'x' first, so an untouched buffer, a wiped one (all '\0') and
        // a written password can be told apart; password receives all kRecoveryPasswordBufferSize
        // bytes, terminator included.
        char out[kRecoveryPasswordBufferSize];
        std::memset(out, 'x', sizeof out);
        int rc = recovery_verify_and_reset(code.c_str(), auth.c_str(), out, sizeof out);
        if (password != nullptr) password->assign(out, sizeof out);
        return rc;
    }
    // Signs alice in and opens a session for her, so the test can see whether a reset ends it.
    orvik_auth_session open_session() {
        orvik_auth_user u;
        orvik_auth_session s;
        EXPECT_EQ(auth_manager_authenticate("alice", kGoodPassword, ORVIK_AUTH_TYPE_LOCAL, &u), 0);
        EXPECT_EQ(local_db_create_session(&u, nullptr, nullptr, &s), 0);
        return s;
    }
    // The user's password, sessions and request are as before any recovery.
    void expect_untouched(const std::string &code, const orvik_auth_session &session) {
        // The old password signs in, no change is forced, the session is still active, and the
        // request is still pending (status 0).
        EXPECT_EQ(sign_in("alice", kGoodPassword), 0);
        EXPECT_EQ(user(alice_).must_change_password, 0);
        EXPECT_EQ(
            query_int("SELECT status FROM sessions WHERE session_id = '" + std::string(session.session_id) + "';"),
            ORVIK_AUTH_SESSION_ACTIVE);
        EXPECT_EQ(column(code, "status"), "0");
    }

    // Times the library stores are compared with clock_.now(), so this clock is the one the code
    // under test reads.
    FakeClock clock_;
    std::string alice_;
};

TEST_F(RecoveryTest, FullCycleResetsThePasswordOnceAndEndsTheSessions) {
    orvik_auth_session session = open_session();
    clock_.advance(100);
    std::string code = request();
    ASSERT_TRUE(has_code_form(code, "REQ")) << code;
    EXPECT_EQ(column(code, "target_user_id"), alice_);
    EXPECT_EQ(column(code, "target_username"), "alice");
    EXPECT_EQ(column(code, "device_serial"), "SN-0042");
    // A request lives 86400 seconds, one day, from its creation.
    EXPECT_EQ(query_int("SELECT expires_at - created_at FROM password_recovery_requests;"), 86400);
    // No auth code is stored when the request is made; it is only derived on the vendor's side.
    EXPECT_EQ(column(code, "auth_code_hash"), "<null>");
    EXPECT_EQ(std::string(column(code, "request_id")).size(), 36u);

    std::string auth = vendor_code(code);
    ASSERT_TRUE(has_code_form(auth, "AUTH")) << auth;
    clock_.advance(60);
    std::string password;
    // The password fills 12 characters plus a terminator, which is the whole 13-byte buffer.
    ASSERT_EQ(verify(code, auth, &password), 0);
    ASSERT_EQ(password.size(), kRecoveryPasswordBufferSize);
    EXPECT_EQ(password.back(), '\0');
    password.pop_back();
    EXPECT_EQ(password.size(), 12u);

    // The reset ended the earlier session (-10), and the old password no longer signs in (-8).
    EXPECT_EQ(local_db_validate_session(&session), -10);
    EXPECT_EQ(sign_in("alice", kGoodPassword), -8);
    // Before the first sign-in the new password expires 90 days out, 90 * 86400 seconds after now.
    EXPECT_EQ(user(alice_).password_expires_at, clock_.now() + 90 * 86400);
    orvik_auth_user signed_in;
    // The first sign-in with the new password succeeds but requires a password change.
    ASSERT_EQ(auth_manager_authenticate("alice", password.c_str(), ORVIK_AUTH_TYPE_LOCAL, &signed_in), 0);
    EXPECT_EQ(signed_in.must_change_password, 1);
    orvik_auth_user u = user(alice_);
    EXPECT_STREQ(u.modified_by, kRecoveryResetBy);
    EXPECT_EQ(u.modified_at, clock_.now());
    // Spent by the one sign-in it was good for.
    EXPECT_EQ(u.password_expires_at, clock_.now());

    // The request is marked used (status 1), with the reset time and kRecoveryResetBy recorded.
    EXPECT_EQ(column(code, "status"), "1");
    EXPECT_EQ(column(code, "used_at"), std::to_string(clock_.now()));
    EXPECT_EQ(column(code, "reset_by"), kRecoveryResetBy);
    // A used code never resets the password again.
    EXPECT_EQ(verify(code, auth), -21);
    // A second sign-in with the same password is refused, because the first one set its expiry to
    // now.
    EXPECT_EQ(auth_manager_authenticate("alice", password.c_str(), ORVIK_AUTH_TYPE_LOCAL, &signed_in),
              ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED);
}

// Four failures and a lock 900 seconds ahead: the reset clears both, so the new password signs in
// at once and the failure count is back to 0.
TEST_F(RecoveryTest, ResetClearsALockout) {
    exec_sql("UPDATE users SET failed_login_count = 4, account_locked_until = " + std::to_string(clock_.now() + 900) +
             ";");
    std::string code = request();
    std::string password;
    ASSERT_EQ(verify(code, vendor_code(code), &password), 0);
    EXPECT_EQ(sign_in("alice", password.c_str()), 0);
    EXPECT_EQ(user(alice_).failed_login_count, 0);
}

TEST_F(RecoveryTest, AuthCodeDerivationIsTheSharedOne) {
    // The first sixteen hex digits of HMAC-SHA256, each taken by its low five bits.
    EXPECT_EQ(vendor_code("REQ-ABCD-EFGH-JKLM-NPQR"), "AUTH-TYBC-F2GU-TG3E-E3VW");
    // An empty key of length 0 is accepted on the vendor's side and still yields a code of the
    // same form.
    EXPECT_EQ(vendor_code("REQ-2345-6789-WXYZ-ABCD", "", 0), "AUTH-EEFD-EWE3-E3BZ-XEZU");
    // Another key gives a code the installation refuses.
    std::string code = request();
    // -23 answers an auth code that does not match the request.
    EXPECT_EQ(verify(code, vendor_code(code, "another-vendor-key", 18)), -23);
}

// One way of altering the derived auth code before it is offered, and the answer verify must give.
struct OfferedCase {
    const char *name;
    std::function<std::string(std::string)> offered;
    int want;
};
// Prints only the case name, since a std::function cannot be printed.
void PrintTo(const OfferedCase &c, std::ostream *os) { *os << c.name; }

class OfferedCode : public RecoveryTest, public ::testing::WithParamInterface<OfferedCase> {};

// A refused form counts one failure on the request; an accepted form counts none.
TEST_P(OfferedCode, IsComparedOverTheWholeTextIgnoringCase) {
    std::string code = request();
    EXPECT_EQ(verify(code, GetParam().offered(vendor_code(code))), GetParam().want);
    EXPECT_EQ(column(code, "failure_count"), GetParam().want == 0 ? "0" : "1");
}

std::string lower(std::string s) {
    // Lowers byte by byte; the cast to unsigned char keeps tolower defined for every char value.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Case is ignored, but the length and every symbol must match; MixedCase lowers only the "AUTH"
// prefix.
INSTANTIATE_TEST_SUITE_P(
    Forms, OfferedCode,
    ::testing::Values(OfferedCase{"AsDerived", [](std::string s) { return s; }, 0}, OfferedCase{"LowerCase", lower, 0},
                      OfferedCase{"MixedCase", [](std::string s) { return "auth" + s.substr(4); }, 0},
                      OfferedCase{"LastSymbolMissing", [](std::string s) { return s.substr(0, s.size() - 1); }, -23},
                      OfferedCase{"ExtraSymbol", [](std::string s) { return s + "A"; }, -23},
                      OfferedCase{"OneSymbolChanged",
                                  [](std::string s) {
                                      // Offset 5 is the first symbol after "AUTH-"; swapping
                                      // between 'A' and 'B' makes sure it differs.
                                      s[5] = s[5] == 'A' ? 'B' : 'A';
                                      return s;
                                  },
                                  -23},
                      OfferedCase{"Empty", [](std::string) { return std::string(); }, -23}),
    case_name);

// Three wrong codes use up the request: the right code then gets -22, the count stays at 3, and
// nothing about alice changes.
TEST_F(RecoveryTest, ThreeWrongCodesBlockTheRequest) {
    orvik_auth_session session = open_session();
    std::string code = request();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(verify(code, "AUTH-AAAA-AAAA-AAAA-AAAA"), -23) << i;
    EXPECT_EQ(verify(code, vendor_code(code)), -22);
    EXPECT_EQ(column(code, "failure_count"), "3");
    expect_untouched(code, session);
}

// At exactly 86400 seconds the request is still pending; one second later verify answers -20,
// marks it expired (status 2) and answers -20 again on a repeat, while the old password keeps
// working.
TEST_F(RecoveryTest, RequestExpiresAfterADay) {
    std::string code = request();
    clock_.advance(86400);
    std::string auth = vendor_code(code);
    int status = -1;
    ASSERT_EQ(recovery_get_status(code.c_str(), &status, nullptr, nullptr), 0);
    EXPECT_EQ(status, ORVIK_AUTH_RECOVERY_PENDING);
    clock_.advance(1);
    EXPECT_EQ(verify(code, auth), -20);
    EXPECT_EQ(column(code, "status"), "2");
    EXPECT_EQ(verify(code, auth), -20);
    EXPECT_EQ(sign_in("alice", kGoodPassword), 0);

    // A fresh request verified at its 86400th second succeeds, so the last second still counts.
    std::string fresh = request();
    clock_.advance(86400);
    EXPECT_EQ(verify(fresh, vendor_code(fresh)), 0) << "valid up to its last second";
}

// Cancelling sets status 3 and records no use time or resetter; verify and a second cancel then
// answer -20.
TEST_F(RecoveryTest, CancelEndsOnlyPendingRequests) {
    std::string code = request();
    ASSERT_EQ(recovery_cancel_request(code.c_str()), 0);
    EXPECT_EQ(column(code, "status"), "3");
    EXPECT_EQ(column(code, "used_at"), "0");
    EXPECT_EQ(column(code, "reset_by"), "");
    EXPECT_EQ(verify(code, vendor_code(code)), -20);
    EXPECT_EQ(recovery_cancel_request(code.c_str()), -20);

    // The record of a completed recovery stays as it is.
    std::string used = request();
    ASSERT_EQ(verify(used, vendor_code(used)), 0);
    // A used request cannot be cancelled (-21), and its record keeps status 1 and reset_by.
    EXPECT_EQ(recovery_cancel_request(used.c_str()), -21);
    EXPECT_EQ(column(used, "status"), "1");
    EXPECT_EQ(column(used, "reset_by"), kRecoveryResetBy);

    std::string late = request();
    // A request verify has already marked expired answers -20 to cancel and stays at status 2.
    clock_.advance(86401);
    EXPECT_EQ(verify(late, vendor_code(late)), -20);
    EXPECT_EQ(recovery_cancel_request(late.c_str()), -20);
    EXPECT_EQ(column(late, "status"), "2");

    // An unknown request code answers -7.
    EXPECT_EQ(recovery_cancel_request("REQ-NONE"), -7);
}

// One wrong code is offered first, so the failure count reads 1.
TEST_F(RecoveryTest, StatusFillsTheOutsGiven) {
    std::string code = request();
    verify(code, "AUTH-AAAA-AAAA-AAAA-AAAA");
    int status = -1, failures = -1;
    int64_t expires = 0;
    ASSERT_EQ(recovery_get_status(code.c_str(), &status, &expires, &failures), 0);
    EXPECT_EQ(status, ORVIK_AUTH_RECOVERY_PENDING);
    EXPECT_EQ(expires, clock_.now() + 86400);
    EXPECT_EQ(failures, 1);
    // Every out may be null; the call still answers 0.
    EXPECT_EQ(recovery_get_status(code.c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(recovery_get_status("REQ-NONE", &status, nullptr, nullptr), -7);
}

// -7 answers both an unknown username and a deleted user, and neither writes a request row.
TEST_F(RecoveryTest, RequestNeedsAUserThatIsNotDeleted) {
    char code[kRecoveryCodeBufferSize];
    EXPECT_EQ(recovery_generate_request("nobody", "", code, sizeof code), -7);
    ASSERT_EQ(local_db_delete_user(alice_.c_str()), 0);
    EXPECT_EQ(recovery_generate_request("alice", "", code, sizeof code), -7);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM password_recovery_requests;"), 0);
}

// Two requests for the same user get different codes and different ids.
TEST_F(RecoveryTest, RequestCodesAreFresh) {
    EXPECT_NE(request(), request());
    EXPECT_EQ(query_int("SELECT COUNT(DISTINCT request_id) FROM password_recovery_requests;"), 2);
}

// A call with bad arguments, its expected answer, and the number of requests left afterwards (the
// fixture's own makes 1).
struct ArgCase {
    const char *name;
    std::function<int(const std::string &code)> call;
    int want;
    int rows = 1;  // requests in the table afterwards
};
void PrintTo(const ArgCase &c, std::ostream *os) { *os << c.name; }

class RecoveryArgs : public RecoveryTest, public ::testing::WithParamInterface<ArgCase> {};

// Whatever the call answers, the fixture's request stays pending with no failure counted.
TEST_P(RecoveryArgs, AnswerAndLeaveTheRequestAsItWas) {
    std::string code = request();
    EXPECT_EQ(GetParam().call(code), GetParam().want);
    EXPECT_EQ(column(code, "status"), "0");
    EXPECT_EQ(column(code, "failure_count"), "0");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM password_recovery_requests;"), GetParam().rows);
}

// The calls with an out buffer of exactly size bytes (none for size 0), so a write past it shows.
int request_into(const char *name, const char *serial, size_t size) {
    // The buffer is exactly size bytes long, so the sanitizer build catches any write past it.
    std::vector<char> out(size);
    return recovery_generate_request(name, serial, size > 0 ? out.data() : nullptr, size);
}
int vendor_into(const char *code, const char *key, int key_len, size_t size) {
    std::vector<char> out(size);
    return recovery_vendor_generate_auth_code(code, reinterpret_cast<const uint8_t *>(key), key_len,
                                              size > 0 ? out.data() : nullptr, size);
}
int reset_into(const char *code, const char *auth, size_t size) {
    std::vector<char> out(size);
    return recovery_verify_and_reset(code, auth, size > 0 ? out.data() : nullptr, size);
}

using Code = const std::string &;

// Both code-writing calls need 25 bytes: "AUTH" plus twenty characters plus a terminator is 25,
// while a request code ("REQ" plus twenty plus a terminator) needs only 24. Verify needs 13, the
// 12-character password plus a terminator. A null key is refused even with length 0, though an
// empty non-null key is accepted.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RecoveryArgs,
    ::testing::Values(
        // The request code would fit 24 bytes, but both code-writing calls want room for an auth code.
        ArgCase{"Request24", [](Code) { return request_into("alice", "", 24); }, -3},
        ArgCase{"Request25", [](Code) { return request_into("alice", "", 25); }, 0, 2},
        ArgCase{"RequestNullName", [](Code) { return request_into(nullptr, "", 25); }, -3},
        ArgCase{"RequestNullSerial", [](Code) { return request_into("alice", nullptr, 25); }, -3},
        ArgCase{"RequestNullOut", [](Code) { return request_into("alice", "", 0); }, -3},
        ArgCase{"Vendor24", [](Code c) { return vendor_into(c.c_str(), "k", 1, 24); }, -3},
        ArgCase{"Vendor25", [](Code c) { return vendor_into(c.c_str(), "k", 1, 25); }, 0},
        ArgCase{"VendorNegativeKeyLength", [](Code c) { return vendor_into(c.c_str(), "k", -1, 25); }, -3},
        ArgCase{"VendorNullKey", [](Code c) { return vendor_into(c.c_str(), nullptr, 0, 25); }, -3},
        ArgCase{"VendorNullCode", [](Code) { return vendor_into(nullptr, "k", 1, 25); }, -3},
        ArgCase{"VendorNullOut", [](Code c) { return vendor_into(c.c_str(), "k", 1, 0); }, -3},
        ArgCase{"Verify12", [](Code c) { return reset_into(c.c_str(), vendor_code(c).c_str(), 12); }, -3},
        ArgCase{"VerifyNullCode", [](Code c) { return reset_into(nullptr, vendor_code(c).c_str(), 13); }, -3},
        ArgCase{"VerifyNullAuth", [](Code c) { return reset_into(c.c_str(), nullptr, 13); }, -3},
        ArgCase{"VerifyNullOut", [](Code c) { return reset_into(c.c_str(), vendor_code(c).c_str(), 0); }, -3},
        // Request codes match exactly: in lower case it names no request.
        ArgCase{"VerifyLowerCaseRequest",
                [](Code c) { return reset_into(lower(c).c_str(), vendor_code(c).c_str(), 13); }, -7},
        ArgCase{"CancelNull", [](Code) { return recovery_cancel_request(nullptr); }, -3},
        ArgCase{"StatusNull", [](Code) { return recovery_get_status(nullptr, nullptr, nullptr, nullptr); }, -3}),
    case_name);

struct KeyCase {
    const char *name;
    const char *line;  // the settings file's vendor line
};

class MissingVendorKey : public RecoveryTest, public ::testing::WithParamInterface<KeyCase> {};

// Under an empty key anyone could compute the codes: nothing is accepted and nothing is counted.
TEST_P(MissingVendorKey, RefusesEveryCodeAndChangesNothing) {
    orvik_auth_session session = open_session();
    std::string code = request();
    set_vendor_line(GetParam().line);
    std::string password;
    EXPECT_EQ(verify(code, vendor_code(code, "", 0)), -1);
    EXPECT_EQ(verify(code, vendor_code(code), &password), -1);
    EXPECT_EQ(password, std::string(kRecoveryPasswordBufferSize, 'x'));
    EXPECT_EQ(column(code, "failure_count"), "0");
    expect_untouched(code, session);
}

INSTANTIATE_TEST_SUITE_P(Settings, MissingVendorKey,
                         ::testing::Values(KeyCase{"Absent", ""}, KeyCase{"Empty", "vendor_secret="},
                                           KeyCase{"Blank", "vendor_secret =   "}),
                         case_name);

// Names a trigger that aborts one of the reset's writes.
struct WriteFailure {
    const char *name;
    const char *trigger;  // makes one of the reset's writes fail
};

class ResetWriteFails : public RecoveryTest, public ::testing::WithParamInterface<WriteFailure> {};

// A failure in any of the three writes answers -12 and zeroes the out buffer. Password, sessions
// and request are all left as before, so the writes are undone together, and the request stays
// good for a later reset.
TEST_P(ResetWriteFails, ChangesNothingAndWipesThePassword) {
    orvik_auth_session session = open_session();
    std::string code = request();
    exec_sql(GetParam().trigger);
    std::string password;
    EXPECT_EQ(verify(code, vendor_code(code), &password), -12);
    EXPECT_EQ(password, std::string(kRecoveryPasswordBufferSize, '\0'));
    exec_sql("DROP TRIGGER fail_write;");
    expect_untouched(code, session);
    // The request is still good for one reset.
    EXPECT_EQ(verify(code, vendor_code(code)), 0);
}

// The last trigger aborts only the change to status 1, marking the request used.
INSTANTIATE_TEST_SUITE_P(
    Steps, ResetWriteFails,
    ::testing::Values(WriteFailure{"Password", "CREATE TRIGGER fail_write BEFORE UPDATE OF password_hash ON users"
                                               " BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
                      WriteFailure{"Sessions", "CREATE TRIGGER fail_write BEFORE UPDATE OF status ON sessions"
                                               " BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
                      WriteFailure{"MarkUsed",
                                   "CREATE TRIGGER fail_write BEFORE UPDATE OF status ON password_recovery_requests"
                                   " WHEN NEW.status = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END;"}),
    case_name);

// A user deleted after the request answers -7 with the buffer zeroed, and the request stays
// pending.
TEST_F(RecoveryTest, UserDeletedAfterTheRequestIsNotFound) {
    std::string code = request();
    ASSERT_EQ(local_db_delete_user(alice_.c_str()), 0);
    std::string password;
    EXPECT_EQ(verify(code, vendor_code(code), &password), -7);
    EXPECT_EQ(password, std::string(kRecoveryPasswordBufferSize, '\0'));
    EXPECT_EQ(column(code, "status"), "0");
}

}  // namespace
