// The recovery requests table: create and read back, status changes, failure counting and the
// expiry sweep.
#include "auth_test_support.h"
#include "db_recovery.h"
#include "fake_clock.h"

#include <functional>
#include <string>

namespace {

using namespace authtest;

// Names each instance of a table after its case.
const auto case_name = [](const auto &info) { return std::string(info.param.name); };

constexpr char kCode[] = "REQ-ABCD-EFGH-JKLM-NPQR";

// SetUp adds the user u1, because creating a request for an unknown user is refused with -6.
class RecoveryTableTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        exec_sql("INSERT INTO users (user_id, username, full_name, auth_type, status, created_at)"
                 " VALUES ('u1', 'alice', 'Alice', 0, 0, 1);");
    }
    // Every request uses serial SN-7 and the user u1/alice; only id, code and expiry vary.
    int create(const char *id, const char *code, int64_t expires_at) {
        return auth_db_recovery_create(id, code, "SN-7", "u1", "alice", expires_at);
    }
    // Reads one column of the request with the given code as text. The code is spliced into the
    // SQL.
    std::string column(const char *name, const char *code = kCode) {
        return query_text(std::string("SELECT ") + name + " FROM password_recovery_requests WHERE request_code = '" +
                          code + "';");
    }
    // created_at and used_at are compared with clock_.now(), so stored times follow this clock.
    FakeClock clock_;
};

TEST_F(RecoveryTableTest, CreateAndReadBack) {
    ASSERT_EQ(create("r1", kCode, clock_.now() + 50), 0);
    // The name buffer of 8 holds "alice" whole; the smaller buffer below shows cutting.
    char id[37], user_id[65], name[8];
    int64_t expires = 0;
    int status = -1, failures = -1;
    ASSERT_EQ(auth_db_recovery_get_by_code(kCode, id, sizeof id, user_id, sizeof user_id, name, sizeof name, &expires,
                                           &status, &failures),
              0);
    EXPECT_STREQ(id, "r1");
    EXPECT_STREQ(user_id, "u1");
    EXPECT_STREQ(name, "alice");
    EXPECT_EQ(expires, clock_.now() + 50);
    EXPECT_EQ(status, ORVIK_AUTH_RECOVERY_PENDING);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(column("device_serial"), "SN-7");
    EXPECT_EQ(query_int("SELECT created_at FROM password_recovery_requests;"), clock_.now());
    EXPECT_EQ(column("used_at"), "<null>");
    EXPECT_EQ(column("auth_code_hash"), "<null>");
    // Every out is optional; a name cut to its buffer keeps its NUL.
    char small[4];
    ASSERT_EQ(
        auth_db_recovery_get_by_code(kCode, nullptr, 0, nullptr, 0, small, sizeof small, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(small, "ali");
    // Codes match exactly, case included.
    EXPECT_EQ(auth_db_recovery_get_by_code("req-abcd-efgh-jklm-npqr", nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                           nullptr, nullptr),
              -7);
}

// A repeated code or a repeated id gives -6, and so does an unknown user. The count of one shows
// the refused calls left no row.
TEST_F(RecoveryTableTest, DuplicatesAndUnknownUsersAreRefused) {
    ASSERT_EQ(create("r1", kCode, 1), 0);
    EXPECT_EQ(create("r2", kCode, 1), -6);
    EXPECT_EQ(create("r1", "REQ-OTHER", 1), -6);
    EXPECT_EQ(auth_db_recovery_create("r3", "REQ-GHOST", "", "ghost", "ghost", 1), -6);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM password_recovery_requests;"), 1);
}

// Marking used after the clock moves 7 stores status 1, used_at set to the new now, and reset_by.
// Cancelling with a null reset_by stores status 3, used_at 0 and an empty reset_by.
TEST_F(RecoveryTableTest, StatusChangesStampUseOnlyForTheUsedStatus) {
    ASSERT_EQ(create("r1", kCode, 1), 0);
    clock_.advance(7);
    ASSERT_EQ(auth_db_recovery_update_status(kCode, ORVIK_AUTH_RECOVERY_USED, "VENDOR_RECOVERY"), 0);
    EXPECT_EQ(column("status"), "1");
    EXPECT_EQ(column("used_at"), std::to_string(clock_.now()));
    EXPECT_EQ(column("reset_by"), "VENDOR_RECOVERY");
    ASSERT_EQ(auth_db_recovery_update_status(kCode, ORVIK_AUTH_RECOVERY_CANCELLED, nullptr), 0);
    EXPECT_EQ(column("status"), "3");
    EXPECT_EQ(column("used_at"), "0");
    EXPECT_EQ(column("reset_by"), "");
    EXPECT_EQ(auth_db_recovery_update_status("REQ-NONE", ORVIK_AUTH_RECOVERY_USED, nullptr), -7);
}

// Two increments give 2. An unknown code still returns 0.
TEST_F(RecoveryTableTest, FailuresAreCounted) {
    ASSERT_EQ(create("r1", kCode, 1), 0);
    EXPECT_EQ(auth_db_recovery_increment_failure(kCode), 0);
    EXPECT_EQ(auth_db_recovery_increment_failure(kCode), 0);
    EXPECT_EQ(column("failure_count"), "2");
    EXPECT_EQ(auth_db_recovery_increment_failure("REQ-NONE"), 0);
}

// Only pending requests whose expiry is before now become 2. REQ-NOW, expiring exactly at now,
// stays 0, and the used request keeps 1.
TEST_F(RecoveryTableTest, SweepExpiresOnlyPendingRequestsPastTheirTime) {
    ASSERT_EQ(create("r1", "REQ-PAST", clock_.now() - 1), 0);
    ASSERT_EQ(create("r2", "REQ-NOW", clock_.now()), 0);
    ASSERT_EQ(create("r3", "REQ-USED", clock_.now() - 1), 0);
    ASSERT_EQ(auth_db_recovery_update_status("REQ-USED", ORVIK_AUTH_RECOVERY_USED, nullptr), 0);
    ASSERT_EQ(auth_db_recovery_cleanup_expired(), 0);
    EXPECT_EQ(column("status", "REQ-PAST"), "2");
    EXPECT_EQ(column("status", "REQ-NOW"), "0");
    EXPECT_EQ(column("status", "REQ-USED"), "1");
}

struct ArgCase {
    const char *name;
    std::function<int()> call;
    int want;
};
// Lets gtest print a case by its name instead of the bytes of the std::function.
void PrintTo(const ArgCase &c, std::ostream *os) { *os << c.name; }

class RecoveryTableArgs : public RecoveryTableTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(RecoveryTableArgs, Answers) { EXPECT_EQ(GetParam().call(), GetParam().want); }

// A null code, or a null serial, makes each call return -3.
INSTANTIATE_TEST_SUITE_P(
    NullText, RecoveryTableArgs,
    ::testing::Values(
        ArgCase{"CreateNullCode", [] { return auth_db_recovery_create("r", nullptr, "", "u1", "alice", 1); }, -3},
        ArgCase{"CreateNullSerial", [] { return auth_db_recovery_create("r", "c", nullptr, "u1", "alice", 1); }, -3},
        ArgCase{"GetNullCode",
                [] {
                    return auth_db_recovery_get_by_code(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                                        nullptr);
                },
                -3},
        ArgCase{"UpdateNullCode", [] { return auth_db_recovery_update_status(nullptr, 1, nullptr); }, -3},
        ArgCase{"IncrementNullCode", [] { return auth_db_recovery_increment_failure(nullptr); }, -3}),
    case_name);

// Each call first closes the database that SetUp opened. Every call then gives -3 except the
// sweep, which gives -5.
INSTANTIATE_TEST_SUITE_P(ClosedDatabase, RecoveryTableArgs,
                         ::testing::Values(ArgCase{"Create",
                                                   [] {
                                                       auth_db_close();
                                                       return auth_db_recovery_create("r", "c", "", "u1", "alice", 1);
                                                   },
                                                   -3},
                                           ArgCase{"Get",
                                                   [] {
                                                       auth_db_close();
                                                       return auth_db_recovery_get_by_code(kCode, nullptr, 0, nullptr,
                                                                                           0, nullptr, 0, nullptr,
                                                                                           nullptr, nullptr);
                                                   },
                                                   -3},
                                           ArgCase{"Update",
                                                   [] {
                                                       auth_db_close();
                                                       return auth_db_recovery_update_status(kCode, 1, nullptr);
                                                   },
                                                   -3},
                                           ArgCase{"Increment",
                                                   [] {
                                                       auth_db_close();
                                                       return auth_db_recovery_increment_failure(kCode);
                                                   },
                                                   -3},
                                           ArgCase{"Sweep",
                                                   [] {
                                                       auth_db_close();
                                                       return auth_db_recovery_cleanup_expired();
                                                   },
                                                   -5}),
                         case_name);

}  // namespace
