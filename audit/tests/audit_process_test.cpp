// Tests of the audit library across processes: a writer killed between the chain commit and the
// row commit (through the fault point of the test build), and two writers sharing one trail.
#include "audit_fault.h"
#include "audit_test_util.h"
#include "child_processes.h"
#include "orvik_audit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

class AuditProcesses : public AuditFiles {
protected:
    // Gives the child lambdas and the parent one name for opening the fixture's current files.
    int init() { return init_library(); }
};

// The non-ASCII, quoted details let the killed-writer test check that a restored row keeps such
// text byte for byte.
orvik_audit_event_input event(const char *user, const char *action) {
    orvik_audit_event_input in{};
    in.username = user;
    in.action = action;
    in.event_type = 1;
    in.details = "詳細 \"quoted\"";
    return in;
}

// Called at each fault point by name. SIGKILL cannot be caught, so the process dies at once with
// no cleanup, as in a crash.
void kill_before_row_commit(const char *point) {
    if (std::strcmp(point, "before-row-commit") == 0) std::raise(SIGKILL);
}

struct KillCase {
    const char *name;
    bool signed_;
    const char *rows_after;  // events and signatures once the next init restored them
};

// The parameter selects a plain or a signed second write, and the count of rows expected after
// recovery.
class KilledWriter : public AuditProcesses, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledWriter, IsCompletedByTheNextInit) {
    const KillCase &c = GetParam();
    std::vector<int> status = run_in_children(1, [&](int) {
        if (init() != ORVIK_AUDIT_OK) return 1;
        orvik_audit_event_input first = event("alice", "LOGIN");
        if (orvik_audit_log(&first, nullptr) != ORVIK_AUDIT_OK) return 2;
        // The hook is installed only after the first write, so alice's event commits fully and
        // only bob's write is killed.
        audit_fault_hook = kill_before_row_commit;
        orvik_audit_event_input second = event("bob", "APPROVE");
        orvik_audit_signature_input sig{"qa", nullptr, "approved", "ok", nullptr};
        if (c.signed_)
            orvik_audit_log_signed(&second, &sig, nullptr);
        else
            orvik_audit_log(&second, nullptr);
        return 3;  // not reached: the write is killed
    });
    ASSERT_EQ(status.size(), 1u);
    // run_in_children returns wait statuses, so death by SIGKILL is checked with WIFSIGNALED and
    // WTERMSIG.
    ASSERT_TRUE(WIFSIGNALED(status[0]) && WTERMSIG(status[0]) == SIGKILL) << "wait status " << status[0];
    const std::string count_rows =
        "SELECT (SELECT COUNT(*) FROM audit_events) || ',' || (SELECT COUNT(*) FROM electronic_signatures);";
    // Read before any reopen, the database holds only alice's row: the killed write reached its
    // chain commit but not its row commit.
    EXPECT_EQ(sql_column(db_, count_rows), std::vector<std::string>{"1,0"});

    // The next init brings the rows back into line with the chain, giving "2,0" or "2,1".
    ASSERT_EQ(init(), ORVIK_AUDIT_OK);
    EXPECT_EQ(sql_column(db_, count_rows), std::vector<std::string>{c.rows_after});
    // The restored row takes id 2 and keeps the quoted, non-ASCII details exactly.
    EXPECT_EQ(sql_column(db_, "SELECT username || '|' || details FROM audit_events WHERE id = 2;"),
              std::vector<std::string>{"bob|詳細 \"quoted\""});
    int64_t total = 0, bad = -1;
    EXPECT_EQ(orvik_audit_verify(&total, &bad), ORVIK_AUDIT_OK);
    // Chain entries are counted, not rows. The genesis entry, alice and bob give 3, and bob's
    // signature makes 4.
    EXPECT_EQ(total, c.signed_ ? 4 : 3);
    EXPECT_EQ(bad, 0);
    orvik_audit_event_input next = event("carol", "LOGOUT");
    int64_t id = 0;
    EXPECT_EQ(orvik_audit_log(&next, &id), ORVIK_AUDIT_OK);
    // The restored row holds id 2, so the next write continues at 3 with no gap and no duplicate.
    EXPECT_EQ(id, 3);
}

INSTANTIATE_TEST_SUITE_P(Writes, KilledWriter,
                         ::testing::Values(KillCase{"log", false, "2,0"}, KillCase{"logSigned", true, "2,1"}),
                         [](const auto &info) { return std::string(info.param.name); });

void kill_between_event_and_signature(const char *point) {
    if (std::strcmp(point, "between-event-and-signature") == 0) std::raise(SIGKILL);
}

// A signed write killed after its event and before its signature leaves neither of them.
TEST_F(AuditProcesses, SignedEventNeverStandsWithoutItsSignature) {
    std::vector<int> status = run_in_children(1, [&](int) {
        if (init() != ORVIK_AUDIT_OK || orvik_audit_set_policy("APPROVE", 1, 0, 0) != ORVIK_AUDIT_OK) return 1;
        audit_fault_hook = kill_between_event_and_signature;
        orvik_audit_event_input approve = event("bob", "APPROVE");
        orvik_audit_signature_input sig{"qa", nullptr, "approved", nullptr, nullptr};
        orvik_audit_log_signed(&approve, &sig, nullptr);
        return 3;  // not reached: the write is killed
    });
    ASSERT_EQ(status.size(), 1u);
    ASSERT_TRUE(WIFSIGNALED(status[0]) && WTERMSIG(status[0]) == SIGKILL) << "wait status " << status[0];
    ASSERT_EQ(init(), ORVIK_AUDIT_OK);
    // Counts events that have no signature; 0 means the killed event was not kept alone.
    EXPECT_EQ(sql_column(db_, "SELECT COUNT(*) FROM audit_events e WHERE NOT EXISTS "
                              "(SELECT 1 FROM electronic_signatures s WHERE s.event_id = e.id);"),
              std::vector<std::string>{"0"});
    int64_t total = 0;
    EXPECT_EQ(orvik_audit_verify(&total, nullptr), ORVIK_AUDIT_OK);
    // Neither the killed event nor its signature reached the chain.
    EXPECT_EQ(total, 2);  // GENESIS and the policy
}

TEST_F(AuditProcesses, TwoWritersOnOneTrailTakeTurns) {
    ASSERT_EQ(init(), ORVIK_AUDIT_OK);
    // The trail is created in the parent and released, so both children open existing files and
    // only their writes compete.
    orvik_audit_cleanup();
    constexpr int kWrites = 300;
    std::vector<int> status = run_in_children(2, [&](int child) {
        if (init() != ORVIK_AUDIT_OK) return 1;
        orvik_audit_event_input in = event(child == 0 ? "first" : "second", "LOGIN");
        int failed = 0;
        for (int i = 0; i < kWrites; ++i)
            if (orvik_audit_log(&in, nullptr) != ORVIK_AUDIT_OK) ++failed;
        orvik_audit_cleanup();
        return failed == 0 ? 0 : 2;
    });
    ASSERT_EQ(status.size(), 2u);
    for (int st : status) EXPECT_TRUE(exited_cleanly(st)) << "wait status " << st;
    ASSERT_EQ(init(), ORVIK_AUDIT_OK);
    int64_t count = 0, total = 0, bad = -1;
    EXPECT_EQ(orvik_audit_count(nullptr, &count), ORVIK_AUDIT_OK);
    EXPECT_EQ(count, 2 * kWrites);
    EXPECT_EQ(orvik_audit_verify(&total, &bad), ORVIK_AUDIT_OK);
    // The genesis entry plus one chain entry per write gives 1 + 600, and every entry must verify.
    EXPECT_EQ(total, 1 + 2 * kWrites);
    EXPECT_EQ(bad, 0);
}

TEST_F(AuditProcesses, TwoProcessesOpeningANewTrailBothSucceed) {
    // The race is short: several rounds, each on new files.
    for (int round = 0; round < 8; ++round) {
        // Each round uses new paths, so both children create a trail from nothing. The children
        // read these members when they call init().
        db_ = dir_.file(("audit" + std::to_string(round) + ".db").c_str());
        chain_ = dir_.file(("chain" + std::to_string(round) + ".db").c_str());
        key_ = dir_.file(("chain" + std::to_string(round) + ".key").c_str());
        std::vector<int> status = run_in_children(2, [&](int child) {
            int rc = init();
            // The failing code is folded into the exit status, so the failure message shows which
            // result init returned. A failed log exits with 1.
            if (rc != ORVIK_AUDIT_OK) return 20 - rc;
            orvik_audit_event_input in = event(child == 0 ? "first" : "second", "LOGIN");
            return orvik_audit_log(&in, nullptr) == ORVIK_AUDIT_OK ? 0 : 1;
        });
        ASSERT_EQ(status.size(), 2u);
        for (int st : status) EXPECT_TRUE(exited_cleanly(st)) << "round " << round << ", wait status " << st;
        ASSERT_EQ(init(), ORVIK_AUDIT_OK);
        int64_t total = 0;
        EXPECT_EQ(orvik_audit_verify(&total, nullptr), ORVIK_AUDIT_OK) << "round " << round;
        // The genesis entry and one event from each child make 3, so only one genesis was written.
        EXPECT_EQ(total, 3) << "round " << round;
        // Releases this round's files before the next round switches paths.
        orvik_audit_cleanup();
    }
}

}  // namespace
