// Tests of the audit library through its exported interface, with the audit and chain databases
// changed behind its back where a fault has to be planted.
#include "audit_json.h"
#include "audit_test_util.h"
#include "orvik_audit.h"
#include "orvik_audit_internal.h"
#include "orvik_integrity.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Builds an event input holding only the two required texts and event type 1. The
// value-initialised struct leaves every other text null and outcome 0, which is what the CSV and
// restore cases below expect for the unset columns.
orvik_audit_event_input event(const char *user, const char *action) {
    orvik_audit_event_input in{};
    in.username = user;
    in.action = action;
    in.event_type = 1;
    return in;
}

orvik_audit_signature_input signer(const char *user = "qa", const char *meaning = "approved",
                                   const char *reason = nullptr) {
    // The five texts go in declaration order: username, a null user id, meaning, reason and a null
    // attested method. The initialiser in SignaturesAreListedInIdOrder fills the same five slots,
    // with all of them set.
    return orvik_audit_signature_input{user, nullptr, meaning, reason, nullptr};
}

// Fixture whose helpers wrap the exported calls and check each result with EXPECT, so a failing
// call is reported and the test goes on. The paths in db_, chain_ and key_ are the trail's audit
// database, chain database and chain key.
class Audit : public AuditFiles {
protected:
    // ASSERT in a void helper returns only from the helper, so a test that calls init() keeps
    // running after a failed init and fails later on its own checks.
    void init() { ASSERT_EQ(init_library(), ORVIK_AUDIT_OK); }
    // Cleanup and init over the same three files: anything the library held in memory is dropped,
    // and only what the databases and key file hold carries into the next calls.
    void reinit() {
        orvik_audit_cleanup();
        init();
    }
    // The id starts at -1 and the library writes it only on success (see the -42 checks below), so
    // a refused log returns -1 to the caller.
    int64_t log(const char *user = "alice", const char *action = "LOGIN") {
        orvik_audit_event_input in = event(user, action);
        int64_t id = -1;
        EXPECT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_OK);
        return id;
    }
    // Copies the returned events into a vector before handing the array back to the library, so
    // the caller never holds library memory.
    std::vector<orvik_audit_event> query(const orvik_audit_filter *f) {
        orvik_audit_event *events = nullptr;
        int count = -1;
        EXPECT_EQ(orvik_audit_query(f, &events, &count), ORVIK_AUDIT_OK);
        // The struct copies keep record_id, username and action readable after the free, which the
        // tests rely on when they use EXPECT_STREQ on them; only the pointer texts are cleared.
        std::vector<orvik_audit_event> v(events, events + count);
        // The tests read only the fixed fields; the heap texts go with the array.
        for (auto &e : v) e.old_value = e.new_value = e.reason = e.details = nullptr;
        orvik_audit_free_events(events, count);
        return v;
    }
    // The ids in the order the query returns them, newest first, which is the order the filter
    // cases compare against.
    std::vector<int64_t> ids(const orvik_audit_filter *f) {
        std::vector<int64_t> out;
        for (const auto &e : query(f)) out.push_back(e.id);
        return out;
    }
    // Passes its own locals so that callers may give null for either out value; both start at -1,
    // so an untouched value is visible.
    int verify(int64_t *total = nullptr, int64_t *first_bad = nullptr) {
        int64_t t = -1, b = -1;
        int rc = orvik_audit_verify(&t, &b);
        if (total != nullptr) *total = t;
        if (first_bad != nullptr) *first_bad = b;
        return rc;
    }
    // The payload sealed under record_id, read through a chain handle of the test's own.
    std::string sealed(const char *record_id, int64_t *sequence = nullptr) {
        // Opened apart from the library's own handle, so the payload is read from the chain file
        // exactly as stored, not through the audit layer.
        orvik_integrity_ctx *ctx = nullptr;
        EXPECT_EQ(orvik_integrity_open(chain_.c_str(), key_.c_str(), &ctx), ORVIK_INTEGRITY_OK);
        orvik_integrity_record rec;
        std::string payload;
        // Third argument 0; the payload is copied by its length. On a failed read the result is an
        // empty string and *sequence keeps its old value.
        if (orvik_integrity_read(ctx, record_id, 0, &rec) == ORVIK_INTEGRITY_OK) {
            payload.assign(reinterpret_cast<char *>(rec.payload), rec.payload_len);
            if (sequence != nullptr) *sequence = rec.sequence;
        }
        orvik_integrity_record_free(&rec);
        orvik_integrity_close(ctx);
        return payload;
    }
};

// Calls that lack a required argument; the exports that take an out pointer first answer for it.
std::vector<std::pair<const char *, std::function<int()>>> null_argument_calls() {
    // Function-local statics outlive the call, so the capture-less lambdas returned below can
    // point at them and still be valid when the tests run them later.
    static orvik_audit_event_input in = event("a", "b");
    static orvik_audit_signature_input sig = signer();
    static orvik_audit_event *events = nullptr;
    static orvik_audit_signature *sigs = nullptr;
    static orvik_audit_policy policy;
    static int count = 0;
    static uint8_t *der = nullptr;
    static size_t len = 0;
    // Each pair names the call for the failure message. Every entry leaves out exactly one
    // argument the export needs, or gives setPolicy an empty action, which counts as missing.
    return {
        {"log", [] { return orvik_audit_log(nullptr, nullptr); }},
        {"logSignedEvent", [] { return orvik_audit_log_signed(nullptr, &sig, nullptr); }},
        {"logSignedSignature", [] { return orvik_audit_log_signed(&in, nullptr, nullptr); }},
        {"signEvent", [] { return orvik_audit_sign_event(1, nullptr, nullptr); }},
        {"getSignaturesOut", [] { return orvik_audit_get_signatures(1, nullptr, &count); }},
        {"getSignaturesCount", [] { return orvik_audit_get_signatures(1, &sigs, nullptr); }},
        {"queryOut", [] { return orvik_audit_query(nullptr, nullptr, &count); }},
        {"queryCount", [] { return orvik_audit_query(nullptr, &events, nullptr); }},
        {"count", [] { return orvik_audit_count(nullptr, nullptr); }},
        {"chainJson", [] { return orvik_audit_export_chain_json(nullptr, &len); }},
        {"pubkeyOut", [] { return orvik_audit_export_pubkey(nullptr, &len); }},
        {"pubkeyLen", [] { return orvik_audit_export_pubkey(&der, nullptr); }},
        {"setPolicy", [] { return orvik_audit_set_policy(nullptr, 1, 0, 0); }},
        {"setPolicyEmpty", [] { return orvik_audit_set_policy("", 1, 0, 0); }},
        {"checkPolicyAction", [] { return orvik_audit_check_policy(nullptr, &policy); }},
        {"checkPolicyOut", [] { return orvik_audit_check_policy("a", nullptr); }},
        {"chainPayloadOut", [] { return orvik_audit_chain_payload(1, nullptr, &len); }},
    };
}

// Before any init every export must answer NOT_INITIALIZED, including calls whose other arguments
// are also bad; only the two table exports and the free functions behave otherwise.
TEST_F(Audit, EveryCallAnswersNotInitializedBeforeInit) {
    orvik_audit_event_input in = event("a", "b");
    orvik_audit_signature_input sig = signer();
    orvik_audit_event *events = nullptr;
    orvik_audit_signature *sigs = nullptr;
    orvik_audit_policy policy;
    int count = 0;
    int64_t n = 0;
    char *text = nullptr;
    uint8_t *der = nullptr;
    size_t len = 0;
    const std::vector<std::function<int()>> calls = {
        [&] { return orvik_audit_log(&in, &n); },
        [&] { return orvik_audit_log(nullptr, nullptr); },
        [&] { return orvik_audit_log_signed(&in, &sig, &n); },
        [&] { return orvik_audit_sign_event(1, &sig, &n); },
        [&] { return orvik_audit_get_signatures(1, &sigs, &count); },
        [&] { return orvik_audit_query(nullptr, &events, &count); },
        [&] { return orvik_audit_count(nullptr, &n); },
        [&] { return orvik_audit_export_json(nullptr, &text, &len); },
        [&] { return orvik_audit_export_csv(nullptr, &text, &len); },
        [&] { return orvik_audit_export_chain_json(&text, &len); },
        [&] { return orvik_audit_export_pubkey(&der, &len); },
        [&] { return orvik_audit_verify(nullptr, nullptr); },
        [&] { return orvik_audit_verify_progress(nullptr, nullptr, nullptr, nullptr); },
        [&] { return orvik_audit_set_policy("a", 1, 0, 0); },
        [&] { return orvik_audit_check_policy("a", &policy); },
        [&] { return orvik_audit_chain_payload(1, &text, &len); },
    };
    // The index in the message identifies the call, since the lambdas have no names.
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), ORVIK_AUDIT_ERR_NOT_INITIALIZED) << "call " << i;
    // Before init the state is answered before the arguments are looked at.
    for (const auto &call : null_argument_calls())
        EXPECT_EQ(call.second(), ORVIK_AUDIT_ERR_NOT_INITIALIZED) << call.first;
    // Unlike the rest, the CSV and JSON exports answer INVALID_ARG for null out pointers even
    // before init: they check these arguments before they check the state.
    EXPECT_EQ(orvik_audit_export_csv(nullptr, nullptr, nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_audit_export_json(nullptr, nullptr, nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
    // The version text is available without init.
    EXPECT_STREQ(orvik_audit_get_version(), "1.0.0");
    // Each free function accepts null, and a null array with a nonzero count, without failing,
    // before any init.
    orvik_audit_free_events(nullptr, 3);
    orvik_audit_free_signatures(nullptr);
    orvik_audit_free_buffer(nullptr);
}

// Counting a trail file without opening the library: on a missing file the count is set to 0 and
// nothing is created on disk.
TEST_F(Audit, FileCountReadsATrailThatIsNotOpen) {
    int64_t n = -1;
    EXPECT_EQ(orvik_audit_count_file(db_.c_str(), nullptr, &n), ORVIK_AUDIT_ERR_NOT_FOUND);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(std::filesystem::exists(db_));
    init();
    log("system", "APP_PERM_IMPORT");
    log("system", "APP_PERM_IMPORT");
    log("alice", "APP_PERM_IMPORT");
    log("system", "LOGIN");
    orvik_audit_cleanup();
    // The filter matches two of the four events: system with APP_PERM_IMPORT twice, while alice's
    // import and system's LOGIN fall out on username or action.
    orvik_audit_filter imports{};
    imports.username = "system";
    imports.action = "APP_PERM_IMPORT";
    // -1 for event_type and outcome means that field is not filtered, as in the Filters cases.
    imports.event_type = -1;
    imports.outcome = -1;
    imports.limit = 1;  // a count has no limit
    EXPECT_EQ(orvik_audit_count_file(db_.c_str(), nullptr, &n), ORVIK_AUDIT_OK);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(orvik_audit_count_file(db_.c_str(), &imports, &n), ORVIK_AUDIT_OK);
    EXPECT_EQ(n, 2);
    // Beside the open trail as well, which it leaves as it is.
    init();
    EXPECT_EQ(orvik_audit_count_file(db_.c_str(), nullptr, &n), ORVIK_AUDIT_OK);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(verify(), ORVIK_AUDIT_OK);
    // The chain database is an SQLite file but has no audit tables, which gives DATABASE rather
    // than NOT_FOUND.
    EXPECT_EQ(orvik_audit_count_file(chain_.c_str(), nullptr, &n), ORVIK_AUDIT_ERR_DATABASE);
    EXPECT_EQ(orvik_audit_count_file(nullptr, nullptr, &n), ORVIK_AUDIT_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_audit_count_file("", nullptr, &n), ORVIK_AUDIT_ERR_INVALID_ARG);
    // A null or empty path and a null out pointer are each refused as invalid arguments.
    EXPECT_EQ(orvik_audit_count_file(db_.c_str(), nullptr, nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
}

TEST_F(Audit, MissingArgumentsAreRefusedAndStoreNothing) {
    init();
    // After init the same calls that answered NOT_INITIALIZED now answer INVALID_ARG.
    for (const auto &call : null_argument_calls()) EXPECT_EQ(call.second(), ORVIK_AUDIT_ERR_INVALID_ARG) << call.first;
    // One query sums both tables, so a single "0" shows that neither the event nor the policy
    // calls stored a row.
    EXPECT_EQ(
        sql_column(db_, "SELECT (SELECT COUNT(*) FROM audit_events) + (SELECT COUNT(*) FROM signature_policies);"),
        std::vector<std::string>{"0"});
}

// A second init while one trail is open answers OK but changes nothing: other.db is never created,
// and the next log gets id 1 in the first trail.
TEST_F(Audit, SecondInitKeepsWhatIsOpenAndCleanupAllowsAnother) {
    init();
    std::string other = dir_.file("other.db");
    EXPECT_EQ(orvik_audit_init(other.c_str(), other.c_str(), other.c_str()), ORVIK_AUDIT_OK);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(log(), 1);
    // After cleanup and init on the same files, ids continue from the database: the next event is
    // 2.
    reinit();
    EXPECT_EQ(log(), 2);
}

TEST_F(Audit, FailedInitLeavesNothingOpen) {
    { std::ofstream(key_, std::ios::binary); }  // a key file of 0 bytes
    EXPECT_EQ(orvik_audit_init(db_.c_str(), chain_.c_str(), key_.c_str()), ORVIK_AUDIT_ERR_INTEGRITY);
    orvik_audit_event_input in = event("a", "b");
    EXPECT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_ERR_NOT_INITIALIZED);
    // An empty name yields the folder's own path, which SQLite cannot open as a database file.
    std::string dir_as_db = dir_.file("");
    EXPECT_EQ(orvik_audit_init(dir_as_db.c_str(), chain_.c_str(), key_.c_str()), ORVIK_AUDIT_ERR_DATABASE);
    EXPECT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_ERR_NOT_INITIALIZED);
    { std::ofstream(db_, std::ios::binary) << std::string(4096, 'g'); }  // not a database
    EXPECT_EQ(orvik_audit_init(db_.c_str(), chain_.c_str(), dir_.file("other.key").c_str()), ORVIK_AUDIT_ERR_DATABASE);
    EXPECT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_ERR_NOT_INITIALIZED);
}

// Relative names are given while the working directory is the trail's folder, then the directory
// moves to the filesystem root before any write.
TEST_F(Audit, RelativePathsStillVerifyAfterTheWorkingDirectoryChanges) {
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(db_).parent_path());
    ASSERT_EQ(orvik_audit_init("audit.db", "chain.db", "chain.key"), ORVIK_AUDIT_OK);
    std::filesystem::current_path("/");
    log();
    int64_t total = 0;
    // Writing and verifying still reach the original files, so the paths are fixed at init. Total
    // 2 is the chain's genesis record plus EVT-1.
    EXPECT_EQ(verify(&total), ORVIK_AUDIT_OK);
    EXPECT_EQ(total, 2);
    std::filesystem::current_path(before);
}

TEST_F(Audit, FirstEventIsSealedAsTheSecondChainRecord) {
    init();
    orvik_audit_event_input in = event("admin", "LOGIN");
    // An empty old value, a null new value and non-ASCII details check how texts are both stored
    // and sealed.
    in.old_value = "";
    in.details = "审计";
    int64_t id = 0;
    ASSERT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_OK);
    // The first event gets id 1 and record id EVT-1; record ids are "EVT-" followed by the row id.
    EXPECT_EQ(id, 1);
    std::vector<orvik_audit_event> got = query(nullptr);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].record_id, "EVT-1");
    EXPECT_STREQ(got[0].username, "admin");

    // The expected payload is rebuilt with the library's internal builder from the stored
    // timestamp and the same input, so the sealed text must match it byte for byte.
    char *want = audit_build_event_payload("EVT-1", got[0].timestamp, &in);
    int64_t sequence = 0;
    EXPECT_EQ(sealed("EVT-1", &sequence), want);
    // Sequence 2, because sequence 1 is the genesis record, whose payload
    // ChainPayloadIsReadBySequenceAsStored reads as "[GENESIS]".
    EXPECT_EQ(sequence, 2);
    std::free(want);
    // quote() keeps SQL types apart: the empty old value is stored as '' and the unset new value
    // as NULL, so the two are not merged.
    EXPECT_EQ(sql_column(db_, "SELECT quote(old_value) || quote(new_value) FROM audit_events;"),
              std::vector<std::string>{"''NULL"});
}

TEST_F(Audit, MissingRequiredTextsAreRefused) {
    init();
    // Null and empty each count as missing, for both username and action.
    const orvik_audit_event_input bad[] = {event(nullptr, "A"), event("", "A"), event("u", nullptr), event("u", "")};
    int64_t id = -42;
    EXPECT_EQ(orvik_audit_log(nullptr, &id), ORVIK_AUDIT_ERR_INVALID_ARG);
    for (const auto &in : bad) {
        EXPECT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_ERR_INVALID_ARG);
        orvik_audit_signature_input sig = signer();
        EXPECT_EQ(orvik_audit_log_signed(&in, &sig, &id), ORVIK_AUDIT_ERR_INVALID_ARG);
    }
    // No refused call wrote the out id, through either log or log_signed.
    EXPECT_EQ(id, -42);
    EXPECT_EQ(query(nullptr).size(), 0u);
}

TEST_F(Audit, TextTooLongForTheChainStoresNothing) {
    init();
    // 70000 bytes of details are refused as an invalid argument because the chain cannot hold
    // them, as the name says; shorter texts such as the 60000-byte details in full_event are
    // accepted.
    std::string details(70000, 'x');
    orvik_audit_event_input in = event("u", "A");
    in.details = details.c_str();
    int64_t id = -42;
    EXPECT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_ERR_INVALID_ARG);
    EXPECT_EQ(id, -42);
    int64_t n = -1, total = 0;
    EXPECT_EQ(orvik_audit_count(nullptr, &n), ORVIK_AUDIT_OK);
    EXPECT_EQ(n, 0);
    // Total 1 is the genesis record alone: nothing was sealed for the refused event.
    EXPECT_EQ(verify(&total), ORVIK_AUDIT_OK);
    EXPECT_EQ(total, 1);
}

TEST_F(Audit, EventsOfTheSameSecondComeNewestFirst) {
    init();
    int64_t a = log(), b = log(), c = log("bob");
    // Three events logged within the same second share a timestamp, so the newest-first order
    // falls back to id: c, b, a.
    EXPECT_EQ(ids(nullptr), (std::vector<int64_t>{c, b, a}));
}

// Five events seeded with fixed times: newest first they are 5, 4, 3, 2, 1.
struct FilterCase {
    const char *name;
    orvik_audit_filter filter;
    std::vector<int64_t> want;
    int64_t count;  // limit and offset do not apply
};

class Filters : public Audit, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(Filters, SelectAtTheirBounds) {
    init();
    // Rows are inserted straight into the table with fixed timestamps, so the bounds can be
    // checked against known values; ids 2 and 3 share timestamp 200 and id 4 has an empty
    // username.
    ASSERT_EQ(sql_exec(db_,
                       "INSERT INTO audit_events (id, record_id, timestamp, username, event_type, action, "
                       "outcome) VALUES (1, 'EVT-1', 100, 'alice', 1, 'LOGIN', 0),"
                       " (2, 'EVT-2', 200, 'bob', 1, 'LOGOUT', 1), (3, 'EVT-3', 200, 'alice', 2, 'USER_CREATE', 0),"
                       " (4, 'EVT-4', 300, '', 2, 'LOGIN', 1), (5, 'EVT-5', 400, 'carol', 1, 'LOGIN', 0);"),
              "");
    // The same filter goes to both query and count, so each case checks both.
    const FilterCase &c = GetParam();
    EXPECT_EQ(ids(&c.filter), c.want);
    int64_t n = -1;
    EXPECT_EQ(orvik_audit_count(&c.filter, &n), ORVIK_AUDIT_OK);
    EXPECT_EQ(n, c.count);
}

// Arguments in the filter's field order: user, action, type, outcome, from, to, limit, offset. A
// zero limit and offset are the defaults.
orvik_audit_filter f(const char *user, const char *action, int type, int outcome, int64_t from, int64_t to,
                     int limit = 0, int offset = 0) {
    return orvik_audit_filter{user, action, type, outcome, from, to, limit, offset};
}

// A 0 bound means no bound. "bothBoundsInclusive" with 200..200 keeps ids 3 and 2, both at time
// 200, and lists 3 first by id. "fromOnly" 201 keeps times 300 and 400 (ids 5 and 4); "toOnly" 199
// keeps only time 100. A null user matches everyone, but "" matches only id 4's empty name.
// "limitAndOffset" skips 5 and takes 4 and 3, yet counts all 5. "badPagingDefaults" treats limit 0
// and offset -5 as no paging at all.
INSTANTIATE_TEST_SUITE_P(
    Bounds, Filters,
    ::testing::Values(FilterCase{"any", f(nullptr, nullptr, -1, -1, 0, 0), {5, 4, 3, 2, 1}, 5},
                      FilterCase{"bothBoundsInclusive", f(nullptr, nullptr, -1, -1, 200, 200), {3, 2}, 2},
                      FilterCase{"fromOnly", f(nullptr, nullptr, -1, -1, 201, 0), {5, 4}, 2},
                      FilterCase{"toOnly", f(nullptr, nullptr, -1, -1, 0, 199), {1}, 1},
                      FilterCase{"negativeTimesMeanNoBound", f(nullptr, nullptr, -1, -1, -1, -1), {5, 4, 3, 2, 1}, 5},
                      FilterCase{"user", f("alice", nullptr, -1, -1, 0, 0), {3, 1}, 2},
                      FilterCase{"emptyUser", f("", nullptr, -1, -1, 0, 0), {4}, 1},
                      FilterCase{"unknownUser", f("nobody", nullptr, -1, -1, 0, 0), {}, 0},
                      FilterCase{"action", f(nullptr, "LOGIN", -1, -1, 0, 0), {5, 4, 1}, 3},
                      FilterCase{"eventType", f(nullptr, nullptr, 2, -1, 0, 0), {4, 3}, 2},
                      FilterCase{"outcome", f(nullptr, nullptr, -1, 1, 0, 0), {4, 2}, 2},
                      FilterCase{"combined", f("alice", nullptr, 2, 0, 150, 250), {3}, 1},
                      FilterCase{"limitAndOffset", f(nullptr, nullptr, -1, -1, 0, 0, 2, 1), {4, 3}, 5},
                      FilterCase{"offsetPastTheEnd", f(nullptr, nullptr, -1, -1, 0, 0, 2, 10), {}, 5},
                      FilterCase{"badPagingDefaults", f(nullptr, nullptr, -1, -1, 0, 0, 0, -5), {5, 4, 3, 2, 1}, 5}),
    [](const auto &info) { return std::string(info.param.name); });

// 1001 rows with rising timestamps 1001..2001, inserted in one transaction.
TEST_F(Audit, WithoutLimitAtMostTheNewestThousandAreListed) {
    init();
    std::string sql = "BEGIN;";
    for (int i = 1; i <= 1001; ++i)
        sql += "INSERT INTO audit_events (id, record_id, timestamp, username, event_type, action, outcome) VALUES (" +
               std::to_string(i) + ", 'EVT-" + std::to_string(i) + "', " + std::to_string(1000 + i) +
               ", 'u', 1, 'A', 0);";
    ASSERT_EQ(sql_exec(db_, sql + "COMMIT;"), "");
    std::vector<int64_t> got = ids(nullptr);
    // Without a limit the query lists the newest 1000: ids 1001 down to 2, and id 1 is dropped.
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_EQ(got.front(), 1001);
    EXPECT_EQ(got.back(), 2);
    int64_t n = 0;
    // The count is not capped and reports all 1001.
    EXPECT_EQ(orvik_audit_count(nullptr, &n), ORVIK_AUDIT_OK);
    EXPECT_EQ(n, 1001);
    char *csv = nullptr;
    size_t len = 0;
    ASSERT_EQ(orvik_audit_export_csv(nullptr, &csv, &len), ORVIK_AUDIT_OK);
    std::string text(csv, len);
    orvik_audit_free_buffer(csv);
    // The header line plus 1000 rows gives 1001 newlines, so the CSV export with no filter is
    // capped at 1000 rows like the query.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1001);
}

TEST_F(Audit, CsvExportQuotesAndNeutralisesFormulas) {
    init();
    char *csv = nullptr;
    size_t len = 0;
    // Seventeen columns in a fixed order, ending with the signature count that the table itself
    // does not store.
    const std::string header =
        "id,record_id,timestamp,username,user_id,event_type,action,target,old_value,new_value,reason,details,"
        "machine,ip_address,session_id,outcome,signature_count\n";
    ASSERT_EQ(orvik_audit_export_csv(nullptr, &csv, &len), ORVIK_AUDIT_OK);
    // An empty trail exports the header alone.
    EXPECT_EQ(std::string(csv, len), header);
    orvik_audit_free_buffer(csv);

    orvik_audit_event_input in = event("alice", "LOGIN");
    // A text starting with '=' and holding double quotes, a text with a comma, surrounding spaces
    // and an outcome of -1.
    in.target = "=HYPERLINK(\"http://x\")";
    in.details = "a,b";
    in.old_value = "";
    in.machine = "  pc  ";
    in.outcome = -1;
    ASSERT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_OK);
    int64_t ts = query(nullptr).at(0).timestamp;
    ASSERT_EQ(orvik_audit_export_csv(nullptr, &csv, &len), ORVIK_AUDIT_OK);
    // The formula gets a leading apostrophe and the field is quoted with its inner quotes doubled;
    // "a,b" is quoted because of its comma; the spaces around pc stay and need no quoting. The
    // empty old value and the null columns all export as nothing.
    EXPECT_EQ(std::string(csv, len),
              header + "1,EVT-1," + std::to_string(ts) +
                  ",alice,,1,LOGIN,\"'=HYPERLINK(\"\"http://x\"\")\",,,,\"a,b\",  pc  ,,,-1,0\n");
    // The buffer holds a NUL just past len, so it can also be read as a C string.
    EXPECT_EQ(csv[len], '\0');
    orvik_audit_free_buffer(csv);
}

TEST_F(Audit, JsonExportsParse) {
    init();
    char *json = nullptr;
    size_t len = 0;
    ASSERT_EQ(orvik_audit_export_json(nullptr, &json, &len), ORVIK_AUDIT_OK);
    // An empty trail exports as an empty JSON array.
    EXPECT_EQ(std::string(json, len), "[]");
    orvik_audit_free_buffer(json);

    orvik_audit_event_input in = event("alice", "LOGIN");
    in.target = "=1";
    // A newline and double quotes, which the JSON text has to escape.
    in.details = "line\n\"quoted\"";
    ASSERT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_OK);
    orvik_audit_signature_input sig = signer();
    // The same input is logged again with a signature, so the trail holds ids 1 and 2 and
    // signature SIG-1.
    ASSERT_EQ(orvik_audit_log_signed(&in, &sig, nullptr), ORVIK_AUDIT_OK);

    ASSERT_EQ(orvik_audit_export_json(nullptr, &json, &len), ORVIK_AUDIT_OK);
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json, static_cast<int>(len)), &err);
    orvik_audit_free_buffer(json);
    ASSERT_EQ(err.error, QJsonParseError::NoError);
    QJsonArray arr = doc.array();
    ASSERT_EQ(arr.size(), 2);
    QJsonObject newest = arr[0].toObject();
    // The newest event comes first in the array, and only it carries the signature.
    EXPECT_EQ(newest["id"].toInt(), 2);
    EXPECT_EQ(newest["signature_count"].toInt(), 1);
    EXPECT_EQ(newest["target"].toString(), "=1");  // the JSON export is not neutralised
    EXPECT_EQ(newest["details"].toString(), "line\n\"quoted\"");
    // Unset texts are JSON null here, where the CSV export left them empty.
    EXPECT_TRUE(newest["user_id"].isNull());
    EXPECT_TRUE(newest["old_value"].isNull());

    ASSERT_EQ(orvik_audit_export_chain_json(&json, &len), ORVIK_AUDIT_OK);
    doc = QJsonDocument::fromJson(QByteArray(json, static_cast<int>(len)), &err);
    orvik_audit_free_buffer(json);
    ASSERT_EQ(err.error, QJsonParseError::NoError);
    // The chain export lists every chain record: genesis, EVT-1, EVT-2 and SIG-1, in that order.
    EXPECT_EQ(doc.array().size(), 4);
    EXPECT_EQ(doc.array()[3].toObject()["record_id"].toString(), "SIG-1");

    uint8_t *der = nullptr;
    ASSERT_EQ(orvik_audit_export_pubkey(&der, &len), ORVIK_AUDIT_OK);
    // The public key comes out as a DER buffer of 91 bytes.
    EXPECT_EQ(len, 91u);
    orvik_audit_free_buffer(der);
    EXPECT_EQ(orvik_audit_export_pubkey(&der, nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_audit_export_chain_json(nullptr, nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
}

TEST_F(Audit, SignaturesAreListedInIdOrder) {
    init();
    orvik_audit_event_input in = event("alice", "APPROVE");
    int64_t id = 0, sig_id = 0;
    // All five texts set, so user id, reason and attested method are stored with the first
    // signature.
    orvik_audit_signature_input first{"qa", "u-7", "reviewed", "ok", "password"};
    ASSERT_EQ(orvik_audit_log_signed(&in, &first, &id), ORVIK_AUDIT_OK);
    orvik_audit_signature_input second = signer("boss", "approved");
    ASSERT_EQ(orvik_audit_sign_event(id, &second, &sig_id), ORVIK_AUDIT_OK);
    // Signature ids count across the whole trail; this is the second signature ever written.
    EXPECT_EQ(sig_id, 2);

    orvik_audit_signature *sigs = nullptr;
    int count = 0;
    ASSERT_EQ(orvik_audit_get_signatures(id, &sigs, &count), ORVIK_AUDIT_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(sigs[0].id, 1);
    EXPECT_EQ(sigs[0].event_id, id);
    EXPECT_STREQ(sigs[0].record_id, "SIG-1");
    EXPECT_STREQ(sigs[0].user_id, "u-7");
    EXPECT_STREQ(sigs[0].meaning, "reviewed");
    EXPECT_STREQ(sigs[0].attested_method, "password");
    EXPECT_STREQ(sigs[1].username, "boss");
    // The second signature was given a null reason and reads back as an empty string.
    EXPECT_STREQ(sigs[1].reason, "");
    orvik_audit_free_signatures(sigs);
    // The event's signature count sums both signatures.
    EXPECT_EQ(query(nullptr).at(0).signature_count, 2);

    // An event with no signatures is not an error: count 0 and a null array.
    ASSERT_EQ(orvik_audit_get_signatures(99, &sigs, &count), ORVIK_AUDIT_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sigs, nullptr);
    EXPECT_EQ(orvik_audit_get_signatures(id, nullptr, &count), ORVIK_AUDIT_ERR_INVALID_ARG);
}

// With require_signature set, a plain log of that action is refused and nothing is stored; the
// signed log of the same input goes through.
TEST_F(Audit, PolicyRequiringASignatureAllowsOnlySignedLogs) {
    init();
    ASSERT_EQ(orvik_audit_set_policy("DELETE_RESULT", 1, 0, 0), ORVIK_AUDIT_OK);
    orvik_audit_event_input in = event("alice", "DELETE_RESULT");
    int64_t id = -42;
    EXPECT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED);
    EXPECT_EQ(id, -42);
    EXPECT_EQ(query(nullptr).size(), 0u);
    orvik_audit_signature_input sig = signer();
    ASSERT_EQ(orvik_audit_log_signed(&in, &sig, &id), ORVIK_AUDIT_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(query(nullptr).at(0).signature_count, 1);
}

TEST_F(Audit, PolicyRequiringAReasonRefusesSignaturesWithoutOne) {
    init();
    ASSERT_EQ(orvik_audit_set_policy("RELEASE", 0, 1, 0), ORVIK_AUDIT_OK);
    orvik_audit_event_input in = event("alice", "RELEASE");
    int64_t id = -42;
    // A null reason and an empty one are both refused when the policy requires a reason, and
    // neither writes the id.
    for (const char *reason : {static_cast<const char *>(nullptr), ""}) {
        orvik_audit_signature_input sig = signer("qa", "approved", reason);
        EXPECT_EQ(orvik_audit_log_signed(&in, &sig, &id), ORVIK_AUDIT_ERR_INVALID_ARG);
    }
    EXPECT_EQ(id, -42);
    // The policy needs no signature, so the plain log is allowed; signing afterwards is checked
    // against the reason rule as well.
    ASSERT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_OK);
    orvik_audit_signature_input no_reason = signer("qa", "approved", "");
    EXPECT_EQ(orvik_audit_sign_event(id, &no_reason, nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
    // An empty meaning is refused even when a reason is given.
    orvik_audit_signature_input no_meaning = signer("qa", "", "why");
    EXPECT_EQ(orvik_audit_sign_event(id, &no_meaning, nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
    orvik_audit_signature_input good = signer("qa", "approved", "batch ok");
    EXPECT_EQ(orvik_audit_sign_event(id, &good, nullptr), ORVIK_AUDIT_OK);
}

TEST_F(Audit, PolicyOfALongActionIsLookedUpByTheWholeText) {
    init();
    // Two actions that share their first 63 bytes; only the longer one needs a reason.
    std::string shared(63, 'a');
    std::string longer = shared + "-critical";
    ASSERT_EQ(orvik_audit_set_policy(shared.c_str(), 0, 0, 0), ORVIK_AUDIT_OK);
    ASSERT_EQ(orvik_audit_set_policy(longer.c_str(), 0, 1, 0), ORVIK_AUDIT_OK);
    orvik_audit_event_input in = event("alice", longer.c_str());
    int64_t id = 0;
    ASSERT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_OK);
    orvik_audit_signature_input sig = signer("qa", "approved", nullptr);
    // The null reason is refused, so the policy found for the event's action is the longer one
    // with require_reason set.
    EXPECT_EQ(orvik_audit_sign_event(id, &sig, nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);

    orvik_audit_policy policy;
    ASSERT_EQ(orvik_audit_check_policy(longer.c_str(), &policy), ORVIK_AUDIT_OK);
    EXPECT_EQ(policy.require_reason, 1);
    // The reported action is cut to its first 63 bytes, but the flags came from the full text's
    // policy.
    EXPECT_EQ(std::string(policy.action), shared);
}

TEST_F(Audit, CheckPolicyReportsStoredFlagsOrNotFound) {
    init();
    // Flag values other than 0 and 1 are stored as 1: both 5 and -1 read back as 1.
    ASSERT_EQ(orvik_audit_set_policy("EXPORT", 5, 0, -1), ORVIK_AUDIT_OK);
    orvik_audit_policy policy;
    ASSERT_EQ(orvik_audit_check_policy("EXPORT", &policy), ORVIK_AUDIT_OK);
    EXPECT_EQ(policy.require_signature, 1);
    EXPECT_EQ(policy.require_reason, 0);
    EXPECT_EQ(policy.reauth_required, 1);
    // Setting a policy again replaces all three flags of that action.
    ASSERT_EQ(orvik_audit_set_policy("EXPORT", 0, 1, 0), ORVIK_AUDIT_OK);
    ASSERT_EQ(orvik_audit_check_policy("EXPORT", &policy), ORVIK_AUDIT_OK);
    EXPECT_EQ(policy.require_signature, 0);
    EXPECT_EQ(policy.require_reason, 1);

    // 61 ASCII bytes and a three-byte character: the character does not fit into 63 bytes.
    std::string unknown = std::string(61, 'x') + "审";
    // An unknown action answers NOT_FOUND but still fills the record.
    EXPECT_EQ(orvik_audit_check_policy(unknown.c_str(), &policy), ORVIK_AUDIT_ERR_NOT_FOUND);
    // The action is cut at a character boundary: the three-byte character would need bytes 62 to
    // 64, so only the 61 ASCII bytes are kept.
    EXPECT_EQ(std::string(policy.action), std::string(61, 'x'));
    // On NOT_FOUND all three flags are cleared.
    EXPECT_EQ(policy.require_signature + policy.require_reason + policy.reauth_required, 0);
    EXPECT_EQ(orvik_audit_check_policy("", &policy), ORVIK_AUDIT_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_audit_check_policy("EXPORT", nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
    EXPECT_EQ(orvik_audit_set_policy(nullptr, 1, 1, 1), ORVIK_AUDIT_ERR_INVALID_ARG);
}

TEST_F(Audit, SigningAnUnknownEventAnswersNotFound) {
    init();
    // The signer has no username, yet the answer is NOT_FOUND, not INVALID_ARG: with an unknown
    // event the missing username is not what the call reports.
    orvik_audit_signature_input nameless = signer(nullptr);
    EXPECT_EQ(orvik_audit_sign_event(7, &nameless, nullptr), ORVIK_AUDIT_ERR_NOT_FOUND);
    EXPECT_EQ(orvik_audit_sign_event(7, nullptr, nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
}

// An integrity library code and the audit code it must map to.
struct MapCase {
    int integrity;
    int audit;
};

class IntegrityCodes : public ::testing::TestWithParam<MapCase> {};

TEST_P(IntegrityCodes, MapToAuditCodes) { EXPECT_EQ(audit_map_integrity(GetParam().integrity), GetParam().audit); }

// Among the cases, unknown codes such as -99 and positive 5 fall to -13, the same value as -1,
// while success stays 0.
INSTANTIATE_TEST_SUITE_P(Mapping, IntegrityCodes,
                         ::testing::Values(MapCase{0, 0}, MapCase{-1, -13}, MapCase{-2, -3}, MapCase{-3, -4},
                                           MapCase{-9, -13}, MapCase{-10, -14}, MapCase{-16, -13}, MapCase{-30, -14},
                                           MapCase{-31, -7}, MapCase{-32, -13}, MapCase{-33, -13}, MapCase{-34, -17},
                                           MapCase{-35, -16}, MapCase{-36, -18}, MapCase{-99, -13}, MapCase{5, -13}));

// A trail of two events and one signature: chain sequence 2 is EVT-1, 3 is EVT-2 and 4 is SIG-1.
class TamperedTrail : public Audit {
protected:
    // Fixture set up with EVT-1 (sequence 2), the signed EVT-2 (sequence 3) and its SIG-1
    // (sequence 4); the event reason and the signature reason give the tamper cases texts to
    // change.
    void SetUp() override {
        Audit::SetUp();
        init();
        orvik_audit_event_input first = event("alice", "LOGIN");
        first.target = "station";
        ASSERT_EQ(orvik_audit_log(&first, nullptr), ORVIK_AUDIT_OK);
        orvik_audit_event_input second = event("bob", "APPROVE");
        second.reason = "batch 7";
        orvik_audit_signature_input sig = signer("qa", "approved", "checked");
        ASSERT_EQ(orvik_audit_log_signed(&second, &sig, nullptr), ORVIK_AUDIT_OK);
    }
};

TEST_F(TamperedTrail, ChainPayloadIsReadBySequenceAsStored) {
    // The expected texts are read from the chain with the test's own handle, so they are the
    // stored payloads.
    const struct {
        int64_t sequence;
        std::string want;
    } sealed_at[] = {
        {1, "[GENESIS]"},
        {2, sealed("EVT-1")},
        {4, sealed("SIG-1")},
    };
    for (const auto &c : sealed_at) {
        char *text = nullptr;
        size_t len = 0;
        ASSERT_EQ(orvik_audit_chain_payload(c.sequence, &text, &len), ORVIK_AUDIT_OK) << c.sequence;
        EXPECT_EQ(std::string(text, len), c.want) << c.sequence;
        // The returned text holds no NUL before len, and a NUL at len, so strlen agrees with the
        // length.
        EXPECT_EQ(std::strlen(text), len);
        orvik_audit_free_buffer(text);
    }
    // A record changed behind the library's back is still read, as it is now.
    ASSERT_EQ(sql_exec(chain_, "UPDATE integrity_records SET payload = CAST('{\"kind\":\"x\"}' AS BLOB)"
                               " WHERE sequence = 3;"),
              "");
    char *text = nullptr;
    // A null length pointer is allowed here.
    ASSERT_EQ(orvik_audit_chain_payload(3, &text, nullptr), ORVIK_AUDIT_OK);
    EXPECT_STREQ(text, "{\"kind\":\"x\"}");
    orvik_audit_free_buffer(text);

    // Out values set to junk show that a refused call clears them; the pointer is never
    // dereferenced.
    text = reinterpret_cast<char *>(this);
    size_t len = 7;
    for (int64_t sequence : {int64_t(0), int64_t(-2)}) {
        // Sequences must be positive: 0 and negatives are invalid arguments, and both out values
        // are reset to null and 0.
        EXPECT_EQ(orvik_audit_chain_payload(sequence, &text, &len), ORVIK_AUDIT_ERR_INVALID_ARG) << sequence;
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(len, 0u);
    }
    // Sequence 5 is past the chain's last record, 4.
    EXPECT_EQ(orvik_audit_chain_payload(5, &text, &len), ORVIK_AUDIT_ERR_NOT_FOUND);
    EXPECT_EQ(text, nullptr);
}

TEST_F(TamperedTrail, UntouchedTrailVerifies) {
    int64_t total = 0, bad = -1;
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_OK);
    // Total 4 chain records, genesis included; first_bad 0 means no record failed.
    EXPECT_EQ(total, 4);
    EXPECT_EQ(bad, 0);

    // The same with someone watching: told of the whole chain from its start to its end.
    std::vector<std::pair<int64_t, int64_t>> calls;
    // A capture-less lambda converts to the plain function pointer the callback takes; the vector
    // travels through the user pointer.
    auto record = [](void *user, int64_t checked, int64_t all) {
        static_cast<std::vector<std::pair<int64_t, int64_t>> *>(user)->emplace_back(checked, all);
    };
    EXPECT_EQ(orvik_audit_verify_progress(record, &calls, &total, &bad), ORVIK_AUDIT_OK);
    EXPECT_EQ(total, 4);
    // The callback is told of the start (0 of 4) and the end (4 of 4).
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 4}, {4, 4}}));
}

// Each case plants a change in one database or the other and names the first chain sequence
// verification must report.
struct TamperCase {
    const char *name;
    const char *audit_sql;  // run on the audit database
    const char *chain_sql;  // run on the chain database
    int64_t first_bad;
};

class Tampering : public TamperedTrail, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(Tampering, IsDetected) {
    const TamperCase &c = GetParam();
    // A null statement leaves that database as it was.
    if (c.audit_sql != nullptr) {
        ASSERT_EQ(sql_exec(db_, c.audit_sql), "");
    }
    if (c.chain_sql != nullptr) {
        ASSERT_EQ(sql_exec(chain_, c.chain_sql), "");
    }
    int64_t total = -1, bad = -1;
    // On a detected fault the total reported is 0, not the number checked so far.
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_ERR_TAMPERED);
    EXPECT_EQ(bad, c.first_bad);
    EXPECT_EQ(total, 0);
}

// The append-only trigger on events has to be dropped before an UPDATE can succeed; the macro text
// is followed by the SET clause of each case.
#define EDIT_EVENT "DROP TRIGGER trg_events_no_update; UPDATE audit_events SET "
#define EDIT_SIG "DROP TRIGGER trg_sig_no_update; UPDATE electronic_signatures SET "

// A change to EVT-1's row reports sequence 2, one to EVT-2's reports 3, and a signature change
// reports 4. A row whose record id has no chain record, or an extra row, reports 0. Values SQLite
// stores with another type, such as a REAL timestamp or a BLOB username, count as changes although
// they may compare equal. An event id moved to 9 is caught at sequence 2, so a row's id must agree
// with its record id.
INSTANTIATE_TEST_SUITE_P(
    Rows, Tampering,
    ::testing::Values(
        TamperCase{"eventText", EDIT_EVENT "target = 'elsewhere' WHERE id = 1;", nullptr, 2},
        TamperCase{"eventNullBecomesEmpty", EDIT_EVENT "old_value = '' WHERE id = 1;", nullptr, 2},
        TamperCase{"eventEmptiedToNull", EDIT_EVENT "reason = NULL WHERE id = 2;", nullptr, 3},
        TamperCase{"eventTime", EDIT_EVENT "timestamp = timestamp - 60 WHERE id = 2;", nullptr, 3},
        TamperCase{"eventOutcome", EDIT_EVENT "outcome = 1 WHERE id = 2;", nullptr, 3},
        TamperCase{"eventTimeStoredAsReal", EDIT_EVENT "timestamp = timestamp + 0.5 WHERE id = 2;", nullptr, 3},
        TamperCase{"eventTextStoredAsBlob", EDIT_EVENT "username = CAST('alice' AS BLOB) WHERE id = 1;", nullptr, 2},
        TamperCase{"eventRecordIdWithoutChainRecord", EDIT_EVENT "record_id = 'EVT-9' WHERE id = 1;", nullptr, 0},
        // Values that read back as the sealed ones: a 32-bit field cut from a wider integer, and a
        // text that goes on past a NUL byte.
        TamperCase{"eventOutcomeBeyond32Bits", EDIT_EVENT "outcome = outcome + 4294967296 WHERE id = 2;", nullptr, 3},
        TamperCase{"eventTypeBeyond32Bits", EDIT_EVENT "event_type = event_type - 4294967296 WHERE id = 1;", nullptr,
                   2},
        TamperCase{"eventTextGoesOnPastNul", EDIT_EVENT "username = username || char(0) || 'x' WHERE id = 1;", nullptr,
                   2},
        TamperCase{"signatureTextGoesOnPastNul", EDIT_SIG "reason = reason || char(0) || 'x' WHERE id = 1;", nullptr,
                   4},
        // The column's NOT NULL taken out of the schema first.
        TamperCase{"eventRecordIdNull",
                   "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'record_id   TEXT    NOT "
                   "NULL', 'record_id   TEXT') WHERE name = 'audit_events'; PRAGMA writable_schema = RESET; " EDIT_EVENT
                   "record_id = NULL WHERE id = 1;",
                   nullptr, 0},
        TamperCase{"eventIdMovedAwayFromRecordId", EDIT_EVENT "id = 9 WHERE id = 1;", nullptr, 2},
        TamperCase{"signatureMeaning", EDIT_SIG "meaning = 'rejected' WHERE id = 1;", nullptr, 4},
        TamperCase{"signatureMovedToAnotherEvent", EDIT_SIG "event_id = 1 WHERE id = 1;", nullptr, 4},
        TamperCase{"eventWithoutChainRecord",
                   "INSERT INTO audit_events (id, record_id, timestamp, username, event_type, action, outcome) "
                   "VALUES (3, 'EVT-3', 1, 'mallory', 1, 'LOGIN', 0);",
                   nullptr, 0},
        TamperCase{"signatureWithoutChainRecord",
                   "INSERT INTO electronic_signatures (id, record_id, event_id, signed_at, username, meaning) "
                   "VALUES (2, 'SIG-2', 1, 1, 'mallory', 'approved');",
                   nullptr, 0},
        TamperCase{"chainPayload", nullptr, "UPDATE integrity_records SET payload = 'x' WHERE sequence = 3;", 3},
        TamperCase{"chainRecordRemoved", nullptr, "DELETE FROM integrity_records WHERE sequence = 2;", 2}),
    [](const auto &info) { return std::string(info.param.name); });

// With the chain table renamed the chain cannot be read; this is an INTEGRITY error with total 0,
// not a pass.
TEST_F(TamperedTrail, UnreadableChainIsAnErrorNotSuccess) {
    ASSERT_EQ(sql_exec(chain_, "ALTER TABLE integrity_records RENAME TO gone;"), "");
    int64_t total = -1;
    EXPECT_EQ(verify(&total), ORVIK_AUDIT_ERR_INTEGRITY);
    EXPECT_EQ(total, 0);
}

TEST_F(TamperedTrail, UnreadableTrailIsAnErrorNotSuccess) {
    // A missing trail table is a DATABASE error, not TAMPERED.
    ASSERT_EQ(sql_exec(db_, "DROP TABLE electronic_signatures;"), "");
    EXPECT_EQ(verify(), ORVIK_AUDIT_ERR_DATABASE);
}

// A write whose COMMIT fails after its event was sealed leaves a chain record without its audit row;
// the next write (or the next init) restores the row from the sealed text.
class OrphanAfterFailedCommit : public Audit, public ::testing::WithParamInterface<bool> {};

// Parameter true reopens the library after the failure; false continues in the same process.
TEST_P(OrphanAfterFailedCommit, NextWriteRestoresItsRow) {
    init();
    int64_t id = -42;
    // A deferred foreign key that the event's insert violates makes the COMMIT itself fail.
    const char *user = "doomed";
    // The trigger fires only for the "doomed" username, so later events with other names commit
    // normally once it is dropped.
    ASSERT_EQ(sql_exec(db_, "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                            "CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
                            "CREATE TRIGGER doom AFTER INSERT ON audit_events WHEN NEW.username = 'doomed' "
                            "BEGIN INSERT INTO child VALUES (999); END;"),
              "");
    orvik_audit_event_input in = event(user, "LOGIN");
    // The log answers DATABASE, writes no id and leaves no row, but EVT-1 is already sealed in the
    // chain.
    EXPECT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_ERR_DATABASE);
    // What made the commit fail goes away, as a full disk or a passing I/O error does.
    ASSERT_EQ(sql_exec(db_, "DROP TRIGGER doom; DROP TABLE child; DROP TABLE parent;"), "");
    EXPECT_EQ(id, -42);  // no id for a write that did not commit
    EXPECT_EQ(query(nullptr).size(), 0u);
    EXPECT_FALSE(sealed("EVT-1").empty());
    if (GetParam()) {
        reinit();  // a new process knows only what the databases hold
        // In the reopened library the orphan row is back already, before any write.
        EXPECT_EQ(query(nullptr).size(), 1u);
    }

    // Either way the next log restores EVT-1 first, so the new events take ids 2 and 3 and the
    // sealed EVT-1 is never reused.
    EXPECT_EQ(log(), 2);
    EXPECT_EQ(log(), 3);
    std::vector<orvik_audit_event> got = query(nullptr);
    ASSERT_EQ(got.size(), 3u);
    // Newest first, the restored row comes last and holds the username from the sealed text.
    EXPECT_STREQ(got[2].record_id, "EVT-1");
    EXPECT_STREQ(got[2].username, user);
    orvik_audit_signature_input ok = signer();
    int64_t sig_id = 0;
    ASSERT_EQ(orvik_audit_sign_event(2, &ok, &sig_id), ORVIK_AUDIT_OK);
    EXPECT_EQ(sig_id, 1);
    int64_t total = 0;
    EXPECT_EQ(verify(&total), ORVIK_AUDIT_OK);
    // Five records: genesis, EVT-1, EVT-2, EVT-3 and SIG-1.
    EXPECT_EQ(total, 5);
}

INSTANTIATE_TEST_SUITE_P(Failures, OrphanAfterFailedCommit, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "NewProcess" : "SameProcess"); });

// Writes refused for what they carry: each answers -3 and leaves both databases as they were, also
// for the next process. The trail holds one event (id 1) beforehand.
struct RefusedCase {
    const char *name;
    std::function<int()> write;
};

class RefusedInput : public Audit, public ::testing::WithParamInterface<RefusedCase> {
protected:
    // Rows of both trail tables and records of the chain.
    std::vector<std::string> state() {
        std::vector<std::string> out =
            sql_column(db_, "SELECT (SELECT group_concat(record_id) FROM audit_events) || '|' || "
                            "IFNULL((SELECT group_concat(record_id) FROM electronic_signatures), '');");
        for (const std::string &s : sql_column(chain_, "SELECT group_concat(record_id) FROM integrity_records;"))
            out.push_back(s);
        return out;
    }
};

TEST_P(RefusedInput, SealsNothing) {
    init();
    log();
    // Taken after one logged event, so the state holds EVT-1 and its chain record.
    std::vector<std::string> before = state();
    EXPECT_EQ(GetParam().write(), ORVIK_AUDIT_ERR_INVALID_ARG);
    EXPECT_EQ(state(), before);
    // Reopening must not bring anything back for the refused write either.
    reinit();
    EXPECT_EQ(state(), before);
    int64_t total = 0;
    EXPECT_EQ(verify(&total), ORVIK_AUDIT_OK);
    // Total 2: genesis and EVT-1 only.
    EXPECT_EQ(total, 2);
}

// Logs an APPROVE event after letting the case change one field.
int log_with(std::function<void(orvik_audit_event_input &)> change) {
    orvik_audit_event_input in = event("alice", "APPROVE");
    change(in);
    return orvik_audit_log(&in, nullptr);
}

// Logs APPROVE with a signature; change edits the signature and change_event, which does nothing
// by default, edits the event.
int log_signed_with(
    std::function<void(orvik_audit_signature_input &)> change,
    std::function<void(orvik_audit_event_input &)> change_event = [](orvik_audit_event_input &) {}) {
    orvik_audit_event_input in = event("alice", "APPROVE");
    change_event(in);
    orvik_audit_signature_input sig = signer();
    change(sig);
    return orvik_audit_log_signed(&in, &sig, nullptr);
}

// Signs event 1, the one logged in the test before the write.
int sign_with(std::function<void(orvik_audit_signature_input &)> change) {
    orvik_audit_signature_input sig = signer();
    change(sig);
    return orvik_audit_sign_event(1, &sig, nullptr);
}

// One static string of 70000 bytes, over the chain's limit, whose c_str() stays valid for every
// case that points a field at it.
const std::string &oversized() {
    static const std::string text(70000, 'm');
    return text;
}

// The byte strings of the named cases are not valid UTF-8, and each case name says what it breaks.
// In signedLogWithOversizedMeaning the event alone would fit, but log_signed writes neither the
// event nor the signature.
INSTANTIATE_TEST_SUITE_P(
    Writes, RefusedInput,
    ::testing::Values(
        // The event fits the chain, its signature does not: neither is written.
        RefusedCase{"signedLogWithOversizedMeaning",
                    [] { return log_signed_with([](auto &s) { s.meaning = oversized().c_str(); }); }},
        RefusedCase{"signatureWithOversizedMeaning",
                    [] { return sign_with([](auto &s) { s.meaning = oversized().c_str(); }); }},
        RefusedCase{"eventWithOversizedDetails",
                    [] { return log_with([](auto &e) { e.details = oversized().c_str(); }); }},
        RefusedCase{"eventTargetNotUtf8", [] { return log_with([](auto &e) { e.target = "lot \xff 7"; }); }},
        RefusedCase{"eventUserCutInsideACharacter", [] { return log_with([](auto &e) { e.username = "\xe5\xbc"; }); }},
        RefusedCase{"eventReasonOverlong", [] { return log_with([](auto &e) { e.reason = "\xc0\xaf"; }); }},
        RefusedCase{"eventSessionSurrogate", [] { return log_with([](auto &e) { e.session_id = "\xed\xa0\x80"; }); }},
        RefusedCase{"eventDetailsBeyondUnicode",
                    [] { return log_with([](auto &e) { e.details = "\xf4\x90\x80\x80"; }); }},
        RefusedCase{"signedLogEventNotUtf8",
                    [] { return log_signed_with([](auto &) {}, [](auto &e) { e.new_value = "\x80"; }); }},
        RefusedCase{"signedLogMeaningNotUtf8", [] { return log_signed_with([](auto &s) { s.meaning = "ok\xfe"; }); }},
        RefusedCase{"signatureReasonNotUtf8", [] { return sign_with([](auto &s) { s.reason = "\xc3("; }); }},
        RefusedCase{"signatureMethodNotUtf8", [] { return sign_with([](auto &s) { s.attested_method = "\xff"; }); }}),
    [](const auto &info) { return std::string(info.param.name); });

// A trail whose schema is no longer the library's own: verification and the next init refuse it,
// and the init writes nothing.
struct SchemaCase {
    const char *name;
    const char *sql;
};

class ForeignSchema : public Audit, public ::testing::WithParamInterface<SchemaCase> {};

// A trail whose schema gained or lost an object: verification reports TAMPERED with first_bad 0
// because no chain record is at fault, and a new init refuses the files.
TEST_P(ForeignSchema, IsRefused) {
    init();
    log();
    ASSERT_EQ(sql_exec(db_, GetParam().sql), "");
    int64_t total = -1, bad = -1;
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_ERR_TAMPERED);
    EXPECT_EQ(bad, 0);
    orvik_audit_cleanup();
    // The chain's record count is taken before the refused init, so the check below shows that
    // init sealed nothing.
    const std::vector<std::string> chain_before = sql_column(chain_, "SELECT COUNT(*) FROM integrity_records;");
    EXPECT_EQ(init_library(), ORVIK_AUDIT_ERR_TAMPERED);
    orvik_audit_event_input in = event("bob", "LOGIN");
    EXPECT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_ERR_NOT_INITIALIZED);
    EXPECT_EQ(sql_column(chain_, "SELECT COUNT(*) FROM integrity_records;"), chain_before);
    // Only EVT-1 remains: init neither restored nor added a row.
    EXPECT_EQ(sql_column(db_, "SELECT group_concat(record_id) FROM audit_events;"), std::vector<std::string>{"EVT-1"});
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ForeignSchema,
    ::testing::Values(SchemaCase{"triggerThatDropsRows",
                                 "CREATE TRIGGER quiet BEFORE INSERT ON audit_events BEGIN SELECT RAISE(IGNORE); END;"},
                      SchemaCase{"table", "CREATE TABLE notes (text TEXT);"},
                      SchemaCase{"view", "CREATE VIEW everyone AS SELECT username FROM audit_events;"},
                      SchemaCase{"appendOnlyTriggerDropped", "DROP TRIGGER trg_events_no_update;"},
                      SchemaCase{
                          "appendOnlyTriggerReplaced",
                          "DROP TRIGGER trg_events_no_delete; CREATE TRIGGER trg_events_no_delete BEFORE DELETE ON "
                          "audit_events BEGIN SELECT 1; END;"}),
    [](const auto &info) { return std::string(info.param.name); });

// Policies are sealed as events are: what a policy row says counts only as far as its sealed record
// says the same. The trail holds EVT-1 (sequence 2) and the sealed policy of APPROVE (POL-1,
// sequence 3: a signature required) before each change.
struct PolicyCase {
    const char *name;
    const char *sql;
    const char *action;  // logged without a signature afterwards
    int log_code;        // what that log answers
    int64_t first_bad;   // where verification fails
};

class PolicyRows : public Audit, public ::testing::WithParamInterface<PolicyCase> {};

// Each case changes the policy row directly, then logs its action without a signature. The stored
// row must not change the outcome, and check_policy still reports the sealed flags.
TEST_P(PolicyRows, CountOnlyWithTheirSeal) {
    init();
    log();
    ASSERT_EQ(orvik_audit_set_policy("APPROVE", 1, 0, 0), ORVIK_AUDIT_OK);
    int64_t total = 0;
    // Total 3: genesis, EVT-1 and POL-1.
    ASSERT_EQ(verify(&total), ORVIK_AUDIT_OK);
    EXPECT_EQ(total, 3);
    ASSERT_EQ(sql_exec(db_, GetParam().sql), "");
    orvik_audit_event_input in = event("alice", GetParam().action);
    EXPECT_EQ(orvik_audit_log(&in, nullptr), GetParam().log_code);
    // Verification points at the policy's sealed record, or at 0 for a row with no record.
    int64_t bad = -1;
    EXPECT_EQ(verify(nullptr, &bad), ORVIK_AUDIT_ERR_TAMPERED);
    EXPECT_EQ(bad, GetParam().first_bad);
    orvik_audit_policy policy;
    ASSERT_EQ(orvik_audit_check_policy("APPROVE", &policy), ORVIK_AUDIT_OK);
    EXPECT_EQ(policy.require_signature, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PolicyRows,
    ::testing::Values(
        // A row no record vouches for would have made every sign-in need a signature.
        PolicyCase{"unsealedRow", "INSERT INTO signature_policies VALUES ('LOGIN', 1, 0, 0);", "LOGIN", ORVIK_AUDIT_OK,
                   0},
        PolicyCase{"signatureDroppedFromRow", "UPDATE signature_policies SET require_signature = 0;", "APPROVE",
                   ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED, 3},
        PolicyCase{"rowDeleted", "DELETE FROM signature_policies;", "APPROVE", ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// Two settings of one action: POL-1 is sequence 2 and POL-2 is sequence 3.
TEST_F(Audit, ChangedPolicyIsSealedAgainAndVerifies) {
    init();
    ASSERT_EQ(orvik_audit_set_policy("APPROVE", 1, 1, 0), ORVIK_AUDIT_OK);
    ASSERT_EQ(orvik_audit_set_policy("APPROVE", 0, 1, 1), ORVIK_AUDIT_OK);
    reinit();
    orvik_audit_policy policy;
    ASSERT_EQ(orvik_audit_check_policy("APPROVE", &policy), ORVIK_AUDIT_OK);
    EXPECT_EQ(policy.require_signature, 0);
    EXPECT_EQ(policy.reauth_required, 1);
    // After reopening, the newest settings hold: no signature is needed, so APPROVE logs as id 1,
    // sealed at sequence 4, giving the total of 4.
    EXPECT_EQ(log("alice", "APPROVE"), 1);
    int64_t total = 0;
    EXPECT_EQ(verify(&total), ORVIK_AUDIT_OK);
    EXPECT_EQ(total, 4);
    const std::string text = sealed("POL-2");
    // The sealed text of POL-2 ends with the action and its three flags in this order.
    EXPECT_NE(text.find("\"action\":\"APPROVE\",\"require_signature\":0,\"require_reason\":1,\"reauth_required\":1}"),
              std::string::npos)
        << text;
}

TEST_F(Audit, WriteWhoseRowATriggerDropsSealsNothing) {
    init();
    log();
    // The trigger makes SQLite skip the insert with no error.
    ASSERT_EQ(sql_exec(db_, "CREATE TRIGGER quiet BEFORE INSERT ON audit_events BEGIN SELECT RAISE(IGNORE); END;"), "");
    const std::vector<std::string> chain_before = sql_column(chain_, "SELECT COUNT(*) FROM integrity_records;");
    orvik_audit_event_input in = event("bob", "LOCK");
    int64_t id = -42;
    // The library notices that no row was inserted and answers DATABASE before sealing, so the
    // chain count is unchanged.
    EXPECT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_ERR_DATABASE);
    EXPECT_EQ(id, -42);
    EXPECT_EQ(sql_column(chain_, "SELECT COUNT(*) FROM integrity_records;"), chain_before);
}

TEST_F(Audit, EveryCharacterOfUtf8IsAccepted) {
    init();
    // One character of each encoded length, at the edges of their ranges.
    orvik_audit_event_input in = event("\x7f\xc2\x80\xdf\xbf", "\xe0\xa0\x80\xef\xbf\xbf");
    in.target = "\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf";
    EXPECT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_OK);
    EXPECT_EQ(verify(), ORVIK_AUDIT_OK);
}

// The exports copy every text as it is stored, however long; the query record keeps its fixed sizes.
TEST_F(Audit, ExportsCarryLongFieldsWhole) {
    init();
    // Two 64-byte actions that differ only in their last byte, and a target of 301 bytes.
    const std::string stem(63, 'A');
    const std::string first = stem + "1", second = stem + "2";  // 64 bytes, differing in the last one
    const std::string target(301, 't');
    orvik_audit_event_input a = event("alice", first.c_str());
    a.target = target.c_str();
    orvik_audit_event_input b = event("alice", second.c_str());
    ASSERT_EQ(orvik_audit_log(&a, nullptr), ORVIK_AUDIT_OK);
    ASSERT_EQ(orvik_audit_log(&b, nullptr), ORVIK_AUDIT_OK);

    char *json = nullptr;
    size_t len = 0;
    ASSERT_EQ(orvik_audit_export_json(nullptr, &json, &len), ORVIK_AUDIT_OK);
    QJsonArray arr = QJsonDocument::fromJson(QByteArray(json, static_cast<int>(len))).array();
    orvik_audit_free_buffer(json);
    ASSERT_EQ(arr.size(), 2);
    // The JSON export keeps both full 64-byte actions, newest first, and the long target whole.
    EXPECT_EQ(arr[0].toObject()["action"].toString().toStdString(), second);
    EXPECT_EQ(arr[1].toObject()["action"].toString().toStdString(), first);
    EXPECT_EQ(arr[1].toObject()["target"].toString().toStdString(), target);

    char *csv = nullptr;
    ASSERT_EQ(orvik_audit_export_csv(nullptr, &csv, &len), ORVIK_AUDIT_OK);
    std::string text(csv, len);
    orvik_audit_free_buffer(csv);
    std::vector<orvik_audit_event> got = query(nullptr);
    ASSERT_EQ(got.size(), 2u);
    const std::string ts1 = std::to_string(got[1].timestamp), ts2 = std::to_string(got[0].timestamp);
    // The header line is skipped; each CSV row carries the full action and target. Unset texts are
    // empty fields, and the last two fields are outcome 0 and signature count 0.
    EXPECT_EQ(text.substr(text.find('\n') + 1), "2,EVT-2," + ts2 + ",alice,,1," + second + ",,,,,,,,,0,0\n" +
                                                    "1,EVT-1," + ts1 + ",alice,,1," + first + "," + target +
                                                    ",,,,,,,,0,0\n");
    // The query record's action field holds 63 bytes of the 64.
    EXPECT_EQ(std::strlen(got[1].action), 63u);  // the query record's field
}

// Chain records after the trail's last row whose texts are not rows this library seals under
// their record ids: init answers an error and writes nothing.
struct UnreadableCase {
    // Records written straight into a chain that the library has not yet initialised, each with a
    // record id and a payload.
    const char *name;
    std::vector<std::pair<const char *, std::string>> records;  // record id, payload
};

class UnreadableSealedText : public Audit, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableSealedText, FailsInitAndWritesNothing) {
    // The chain is opened and written by hand before the first init, so no audit rows exist for
    // these records.
    orvik_integrity_ctx *ctx = nullptr;
    ASSERT_EQ(orvik_integrity_open(chain_.c_str(), key_.c_str(), &ctx), ORVIK_INTEGRITY_OK);
    for (const auto &r : GetParam().records) {
        orvik_integrity_record_input rec{r.first, reinterpret_cast<const uint8_t *>(r.second.data()), r.second.size()};
        ASSERT_EQ(orvik_integrity_write(ctx, &rec), ORVIK_INTEGRITY_OK);
    }
    orvik_integrity_close(ctx);

    // Init finds chain records past the trail's last row that it cannot restore, and refuses with
    // TAMPERED.
    EXPECT_EQ(orvik_audit_init(db_.c_str(), chain_.c_str(), key_.c_str()), ORVIK_AUDIT_ERR_TAMPERED);
    orvik_audit_event_input in = event("a", "b");
    EXPECT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_ERR_NOT_INITIALIZED);
    // Not one row was restored in either table.
    EXPECT_EQ(sql_column(db_, "SELECT (SELECT COUNT(*) FROM audit_events) + (SELECT COUNT(*) FROM "
                              "electronic_signatures);"),
              std::vector<std::string>{"0"});
}

TEST_F(Audit, UnreadableSealedTextFailsTheNextWriteAndItWritesNothing) {
    init();
    log();
    orvik_integrity_ctx *ctx = nullptr;
    ASSERT_EQ(orvik_integrity_open(chain_.c_str(), key_.c_str(), &ctx), ORVIK_INTEGRITY_OK);
    // An EVT-2 record of "{}" is appended directly after the library's own EVT-1.
    orvik_integrity_record_input rec{"EVT-2", reinterpret_cast<const uint8_t *>("{}"), 2};
    ASSERT_EQ(orvik_integrity_write(ctx, &rec), ORVIK_INTEGRITY_OK);
    orvik_integrity_close(ctx);
    orvik_audit_event_input in = event("bob", "LOGOUT");
    int64_t id = -42;
    // The write first tries to restore the trailing record, fails on its text, and stores nothing
    // of its own.
    EXPECT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_ERR_TAMPERED);
    EXPECT_EQ(id, -42);
    EXPECT_EQ(sql_column(db_, "SELECT group_concat(record_id) FROM audit_events;"), std::vector<std::string>{"EVT-1"});
}

// The canonical event text for a given record id, built with a fixed timestamp; a null user gives
// a text without the required username, and an empty string results if the builder returns null.
std::string event_text(const char *rid, const char *user = "alice") {
    orvik_audit_event_input in = event(user, "LOGIN");
    char *text = audit_build_event_payload(rid, 1700000000, &in);
    std::string s = text != nullptr ? text : "";
    std::free(text);
    return s;
}

// The canonical signature text of a record that names event_rid as its event.
std::string signature_text(const char *rid, const char *event_rid) {
    orvik_audit_signature_input in = signer();
    char *text = audit_build_sig_payload(rid, event_rid, 1700000000, &in);
    std::string s = text != nullptr ? text : "";
    std::free(text);
    return s;
}

// "{}" is not the library's canonical text. "secondOfTwo" shows that the restore is all or
// nothing: the good EVT-1 is not kept. The others seal a text whose own id differs from its record
// id, an event text under a SIG- id, a signature of an event that does not exist, an id with an
// unknown prefix, and an id with a leading zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnreadableSealedText,
    ::testing::Values(UnreadableCase{"notCanonical", {{"EVT-1", "{}"}}},
                      // The good event before it is not restored either: nothing is written.
                      UnreadableCase{"secondOfTwo", {{"EVT-1", event_text("EVT-1")}, {"SIG-1", "{}"}}},
                      UnreadableCase{"textOfAnotherRecord", {{"EVT-1", event_text("EVT-2")}}},
                      UnreadableCase{"eventTextUnderSignatureId", {{"SIG-1", event_text("SIG-1")}}},
                      UnreadableCase{"requiredTextNull", {{"EVT-1", event_text("EVT-1", nullptr)}}},
                      UnreadableCase{"signatureOfNoEvent", {{"SIG-1", signature_text("SIG-1", "EVT-5")}}},
                      UnreadableCase{"recordIdOfNoRowKind", {{"MEAS-1", event_text("MEAS-1")}}},
                      UnreadableCase{"idWithLeadingZero", {{"EVT-01", event_text("EVT-01")}}}),
    [](const auto &info) { return std::string(info.param.name); });

// A trail of four events and one signature, chain sequences: 2 EVT-1, 3 EVT-2, 4 SIG-1 (of EVT-2),
// 5 EVT-3, 6 EVT-4. Rows are deleted behind the library's back with the delete triggers dropped.
class DeletedRows : public Audit {
protected:
    // Four events and one signature, logged in the order that gives the sequences listed above the
    // class.
    void SetUp() override {
        Audit::SetUp();
        init();
        log("alice", "LOGIN");
        orvik_audit_event_input approve = event("bob", "APPROVE");
        approve.reason = "batch 7";
        orvik_audit_signature_input sig = signer("qa", "approved", "checked");
        ASSERT_EQ(orvik_audit_log_signed(&approve, &sig, nullptr), ORVIK_AUDIT_OK);
        log("carol", "LOGOUT");
        log("dave", "LOCK");
    }
    // The delete triggers are put back as they were, so that only the rows tell.
    void remove(const std::string &where_events, const std::string &where_signatures) {
        // The two delete triggers' own CREATE text is read from sqlite_schema and replayed after
        // the deletes, so the schema is what it was and only the rows differ.
        std::vector<std::string> triggers = sql_column(
            db_, "SELECT sql || ';' FROM sqlite_schema WHERE name IN ('trg_events_no_delete', 'trg_sig_no_delete');");
        ASSERT_EQ(triggers.size(), 2u);
        std::string sql = "DROP TRIGGER trg_events_no_delete; DROP TRIGGER trg_sig_no_delete;";
        // Signatures are deleted before events, so a signed event is never removed while its
        // signature row still refers to it.
        if (!where_signatures.empty()) sql += "DELETE FROM electronic_signatures WHERE " + where_signatures + ";";
        if (!where_events.empty()) sql += "DELETE FROM audit_events WHERE " + where_events + ";";
        for (const std::string &t : triggers) sql += t;
        ASSERT_EQ(sql_exec(db_, sql), "");
    }
    // Every column of every row, as SQL literals (type included).
    std::vector<std::string> dump() {
        // quote() shows type and value, so a restored row must match in both; events come first,
        // then signatures, each in id order.
        std::vector<std::string> rows =
            sql_column(db_, "SELECT quote(id)||quote(record_id)||quote(timestamp)||quote(username)||quote(user_id)||"
                            "quote(event_type)||quote(action)||quote(target)||quote(old_value)||quote(new_value)||"
                            "quote(reason)||quote(details)||quote(machine)||quote(ip_address)||quote(session_id)||"
                            "quote(outcome) FROM audit_events ORDER BY id;");
        for (const std::string &s :
             sql_column(db_, "SELECT quote(id)||quote(record_id)||quote(event_id)||quote(signed_at)||quote(username)||"
                             "quote(user_id)||quote(meaning)||quote(reason)||quote(attested_method) "
                             "FROM electronic_signatures ORDER BY id;"))
            rows.push_back(s);
        return rows;
    }
};

struct DeletedCase {
    const char *name;
    const char *events;      // WHERE clause of the deleted events, or ""
    const char *signatures;  // WHERE clause of the deleted signatures, or ""
    // A nonzero first_bad is the chain sequence verification must report; zero is the case where
    // the rows are restored and the trail verifies.
    int64_t first_bad;       // 0: the rows are restored and the trail verifies
};

class DeletedRowsAreFound : public DeletedRows, public ::testing::WithParamInterface<DeletedCase> {};

TEST_P(DeletedRowsAreFound, ByVerificationOrRestored) {
    const DeletedCase &c = GetParam();
    std::vector<std::string> before = dump();
    remove(c.events, c.signatures);
    int64_t total = -1, bad = -1;
    // Rows from the middle: verification fails, a write still goes through (the new event takes id
    // 5), and reopening neither repairs nor hides the fault.
    if (c.first_bad != 0) {
        EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_ERR_TAMPERED);
        EXPECT_EQ(bad, c.first_bad);
        // Neither a write nor a new init puts back a row from the middle of the trail.
        EXPECT_EQ(log("erin"), 5);
        reinit();
        EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_ERR_TAMPERED);
        EXPECT_EQ(bad, c.first_bad);
        return;
    }
    // Rows after the last one left are those an interrupted write leaves: not a fault yet, and
    // back at the next init, byte for byte.
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_OK);
    reinit();
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_OK);
    // Six records: genesis plus the five sealed rows, all restored.
    EXPECT_EQ(total, 6);
}

// middleEvent reports sequence 2, middleSignature 4, EVT-3 gives 5, and EVT-2 with its signature
// gives 3, the lower of the two. wholeTrailButTheNewest gives 2. Deleting the newest event, the
// newest two, or every row is restored.
INSTANTIATE_TEST_SUITE_P(Rows, DeletedRowsAreFound,
                         ::testing::Values(DeletedCase{"middleEvent", "id = 1", "", 2},
                                           DeletedCase{"middleSignature", "", "id = 1", 4},
                                           DeletedCase{"eventBeforeTheNewest", "id = 3", "", 5},
                                           DeletedCase{"signedEventAndItsSignature", "id = 2", "id = 1", 3},
                                           DeletedCase{"wholeTrailButTheNewest", "id < 4", "id = 1", 2},
                                           DeletedCase{"newestEvent", "id = 4", "", 0},
                                           DeletedCase{"newestTwoEvents", "id >= 3", "", 0},
                                           DeletedCase{"wholeTrail", "id > 0", "id > 0", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeletedRows, NewestEventIsRestoredBeforeTheNextWrite) {
    std::vector<std::string> before = dump();
    // The newest event, EVT-4, is deleted, and the next log puts it back before writing its own
    // row.
    remove("id = 4", "");
    int64_t id = 0;
    orvik_audit_event_input in = event("erin", "UNLOCK");
    ASSERT_EQ(orvik_audit_log(&in, &id), ORVIK_AUDIT_OK);
    // EVT-4 is back, so the new event takes id 5.
    EXPECT_EQ(id, 5);  // after the restored EVT-4: record ids are never reused
    std::vector<std::string> after = dump();
    ASSERT_EQ(after.size(), before.size() + 1);
    // In the dump, events come before the signature, so index 4 is the new event 5; without it the
    // rows are the original ones.
    after.erase(after.begin() + 4);
    EXPECT_EQ(after, before);
    int64_t total = 0;
    EXPECT_EQ(verify(&total), ORVIK_AUDIT_OK);
    // Seven records: genesis, the five original rows and EVT-5.
    EXPECT_EQ(total, 7);
}

TEST_F(DeletedRows, IdOfADeletedEventIsNotHandedOutAgain) {
    orvik_audit_signature_input sig = signer();
    // Signing event 1 adds SIG-2 at sequence 7, so EVT-4 at sequence 6 is no longer the chain's
    // last record.
    ASSERT_EQ(orvik_audit_sign_event(1, &sig, nullptr), ORVIK_AUDIT_OK);  // SIG-2, sequence 7
    remove("id = 4", "");  // the event with the highest id, no longer the newest record
    int64_t total = -1, bad = -1;
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_ERR_TAMPERED);
    // Since it is not at the end, deleting EVT-4 is a fault at sequence 6, and the row is not
    // restored.
    EXPECT_EQ(bad, 6);
    for (bool new_process : {false, true}) {
        if (new_process) reinit();
        int64_t id = log("erin");
        // In the same process the next id is 5; after reopening it is 6, so ids are never handed
        // out again, and neither event reuses 4.
        EXPECT_EQ(id, new_process ? 6 : 5) << "EVT-4 is sealed already";
    }
    // Id 4 stays missing, and verification keeps pointing at its record.
    EXPECT_EQ(sql_column(db_, "SELECT group_concat(id) FROM audit_events;"), std::vector<std::string>{"1,2,3,5,6"});
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_ERR_TAMPERED);
    EXPECT_EQ(bad, 6);
}

// The newest events cut off with sqlite3 alone, without the key: the delete triggers dropped and
// put back with their own text, the events deleted with their chain records, and the sequence
// counters of both databases wound back, so that the next event would take the freed id.
struct TailCutCase {
    const char *name;
    const char *chain_more;  // run on the chain after the cut, or null
};

class TailCut : public DeletedRows, public ::testing::WithParamInterface<TailCutCase> {};

TEST_P(TailCut, IsFoundByVerificationAndByTheNextInit) {
    // EVT-3 and EVT-4, sequences 5 and 6, are deleted, and the AUTOINCREMENT counter goes back to
    // 2, so the next id would be 3 again.
    remove("id >= 3", "");
    ASSERT_EQ(sql_exec(db_, "UPDATE sqlite_sequence SET seq = 2 WHERE name = 'audit_events';"), "");
    // The chain records of those events are deleted and the chain's counter goes back to 4, which
    // makes the cut chain look complete.
    std::string chain_cut = "DELETE FROM integrity_records WHERE sequence >= 5;"
                            "UPDATE sqlite_sequence SET seq = 4 WHERE name = 'integrity_records';";
    if (GetParam().chain_more != nullptr) chain_cut += GetParam().chain_more;
    ASSERT_EQ(sql_exec(chain_, chain_cut), "");
    int64_t total = -1, bad = -1;
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_ERR_TAMPERED);
    // The cut is found at sequence 5, the first record that is gone.
    EXPECT_EQ(bad, 5);
    EXPECT_EQ(total, 0);
    // Nothing is sealed onto the cut end.
    orvik_audit_event_input in = event("erin", "LOGIN");
    // A write refuses to seal onto the cut chain, and a new init refuses the files.
    EXPECT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_ERR_TAMPERED);
    orvik_audit_cleanup();
    EXPECT_EQ(init_library(), ORVIK_AUDIT_ERR_TAMPERED);
}

INSTANTIATE_TEST_SUITE_P(Chain, TailCut,
                         ::testing::Values(TailCutCase{"records", nullptr},
                                           TailCutCase{"recordsAndHead", "DELETE FROM integrity_meta;"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The newest event cut off as above, and the chain's head row put back as it stood before that
// event was written: the chain's own -wal file still holds it.
TEST_F(DeletedRows, CutWithTheEarlierHeadFromTheWalIsFound) {
    // The head value as it stands before EVT-5 is written.
    const std::vector<std::string> old_head =
        sql_column(chain_, "SELECT value FROM integrity_meta WHERE key = 'head';");
    ASSERT_EQ(old_head.size(), 1u);
    EXPECT_EQ(log("erin", "LOGOUT"), 5);
    {
        std::ifstream in(chain_ + "-wal", std::ios::binary);
        const std::string wal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The WAL file still holds the earlier head's bytes, so that value could be copied back.
        ASSERT_NE(wal.find(old_head[0]), std::string::npos);
    }
    remove("id = 5", "");
    ASSERT_EQ(sql_exec(db_, "UPDATE sqlite_sequence SET seq = 4 WHERE name = 'audit_events';"), "");
    // EVT-5's row and record (sequence 7) go, both counters go back, and the head row is set to
    // its earlier value, so the chain database on its own looks as it did before EVT-5.
    ASSERT_EQ(sql_exec(chain_, "DELETE FROM integrity_records WHERE sequence >= 7;"
                               "UPDATE sqlite_sequence SET seq = 6 WHERE name = 'integrity_records';"
                               "UPDATE integrity_meta SET value = '" +
                                   old_head[0] + "' WHERE key = 'head';"),
              "");
    int64_t total = -1, bad = -1;
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_ERR_TAMPERED);
    // The cut is still found at sequence 7, the missing record, and writes and init are refused.
    EXPECT_EQ(bad, 7);
    orvik_audit_event_input in = event("frank", "LOGIN");
    EXPECT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_ERR_TAMPERED);
    orvik_audit_cleanup();
    EXPECT_EQ(init_library(), ORVIK_AUDIT_ERR_TAMPERED);
}

// A copy of the trail taken while it is open, whose two -wal files lost the end of their last
// frame: SQLite drops the newest event with its chain record, and the chain's marker still names it.
TEST_F(DeletedRows, TornLastFramesOfBothWalFilesAreACut) {
    // A fifth event, so the last WAL frames of both databases hold EVT-5 and its record.
    log("erin", "LOGOUT");
    TempDir copy;
    // Copies are made while the library still has the files open, the chain's -head file included.
    for (const char *name : {"audit.db", "audit.db-wal", "chain.db", "chain.db-wal", "chain.db-head", "chain.key"})
        std::filesystem::copy_file(dir_.file(name), copy.file(name));
    for (const char *name : {"audit.db-wal", "chain.db-wal"}) {
        const std::string path = copy.file(name);
        // Cutting 100 bytes off each WAL file leaves its last frame incomplete.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100);
    }
    // SQLite on the copy sees only 4 events: the torn frame was dropped.
    EXPECT_EQ(sql_column(copy.file("audit.db"), "SELECT COUNT(*) FROM audit_events;"), std::vector<std::string>{"4"});
    orvik_audit_cleanup();
    // Init on the copy answers TAMPERED: the marker copied with it still names the lost EVT-5.
    EXPECT_EQ(
        orvik_audit_init(copy.file("audit.db").c_str(), copy.file("chain.db").c_str(), copy.file("chain.key").c_str()),
        ORVIK_AUDIT_ERR_TAMPERED);
}

// The chain's database gone or emptied while its marker and key stay, with or without the trail.
struct GoneCase {
    // Files to remove from the folder, and whether an empty file is left where the chain database
    // was.
    const char *name;
    std::vector<const char *> removed;  // files removed, by their names in the test's folder
    bool chain_emptied;                 // an empty file left in the chain database's place
};

class ChainGone : public Audit, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(ChainGone, IsRefusedAtInitAndNotMadeAnew) {
    init();
    log("alice", "LOGIN");
    log("alice", "LOGOUT");
    orvik_audit_cleanup();
    for (const char *name : GetParam().removed) std::filesystem::remove(dir_.file(name));
    // The chain file is cut to 0 bytes, not removed.
    if (GetParam().chain_emptied) std::ofstream(chain_, std::ios::binary | std::ios::trunc).close();
    const bool had_chain = std::filesystem::exists(chain_);
    // With the key and the -head marker still present, init answers CHAIN_MISSING rather than
    // creating a new chain.
    EXPECT_EQ(init_library(), ORVIK_AUDIT_ERR_CHAIN_MISSING);
    // Init creates no chain file and leaves an emptied one at 0 bytes.
    EXPECT_EQ(std::filesystem::exists(chain_), had_chain);
    if (had_chain) {
        EXPECT_EQ(std::filesystem::file_size(chain_), 0u);
    }
    // The marker is kept, so a second init gives the same answer.
    EXPECT_TRUE(std::filesystem::exists(chain_ + "-head"));
    EXPECT_EQ(init_library(), ORVIK_AUDIT_ERR_CHAIN_MISSING);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ChainGone,
    ::testing::Values(GoneCase{"chainDeleted", {"chain.db", "chain.db-wal", "chain.db-shm"}, false},
                      GoneCase{"wholeTrailDeleted",
                               {"audit.db", "audit.db-wal", "audit.db-shm", "chain.db", "chain.db-wal", "chain.db-shm"},
                               false},
                      GoneCase{"chainEmptied", {"chain.db-wal", "chain.db-shm"}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Audit, ForeignChainKeyIsRefusedAtInit) {
    init();
    log();
    orvik_audit_cleanup();
    // A sound key of another trail's chain.
    const std::string other_db = dir_.file("other.db"), other_chain = dir_.file("other_chain.db");
    const std::string other_key = dir_.file("other_chain.key");
    ASSERT_EQ(orvik_audit_init(other_db.c_str(), other_chain.c_str(), other_key.c_str()), ORVIK_AUDIT_OK);
    orvik_audit_cleanup();
    // Another chain's key gives KEY_MISMATCH.
    EXPECT_EQ(orvik_audit_init(db_.c_str(), chain_.c_str(), other_key.c_str()), ORVIK_AUDIT_ERR_KEY_MISMATCH);
    orvik_audit_cleanup();
    // The failed attempt changed nothing: the original key still opens the trail, which verifies
    // with its 2 records.
    init();
    int64_t total = 0;
    EXPECT_EQ(verify(&total), ORVIK_AUDIT_OK);
    EXPECT_EQ(total, 2);
}

TEST_F(Audit, TornCopyOfTheTrailIsDamagedNeitherPassedNorTampered) {
    init();
    orvik_audit_event_input in = event("alice", "LOGIN");
    const std::string details(600, 'd');
    in.details = details.c_str();
    // 200 events of 600-byte details make the database file span more than 20 pages of 4096 bytes.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(orvik_audit_log(&in, nullptr), ORVIK_AUDIT_OK);
    orvik_audit_cleanup();
    // A page in the middle of the trail file overwritten, as a copy taken during writes leaves it.
    std::string file;
    {
        std::ifstream f(db_, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    const size_t page = 4096, pages = file.size() / page;
    ASSERT_GT(pages, 20u);
    // One 4096-byte block in the middle of the file is filled with a single repeated byte.
    file.replace((pages / 2) * page, page, std::string(page, '\x5a'));
    {
        std::ofstream f(db_, std::ios::binary | std::ios::trunc);
        f << file;
    }
    // This init is not checked with ASSERT; the check below is on verify.
    init();
    int64_t total = -1, bad = -1;
    // Damage that SQLite cannot read is CORRUPT, neither OK nor TAMPERED, with total and first_bad
    // both 0.
    EXPECT_EQ(verify(&total, &bad), ORVIK_AUDIT_ERR_CORRUPT);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(bad, 0);
}

TEST_F(Audit, ChainHeadNamesTheNewestRecord) {
    init();
    log();
    int64_t seq = 0;
    uint8_t hash[32];
    // The hash buffer must hold 32 bytes; the head is EVT-1 at sequence 2.
    ASSERT_EQ(orvik_audit_chain_head(&seq, hash), ORVIK_AUDIT_OK);
    EXPECT_EQ(seq, 2);
    orvik_integrity_ctx *ctx = nullptr;
    ASSERT_EQ(orvik_integrity_open(chain_.c_str(), key_.c_str(), &ctx), ORVIK_INTEGRITY_OK);
    orvik_integrity_record rec;
    ASSERT_EQ(orvik_integrity_read(ctx, "EVT-1", 0, &rec), ORVIK_INTEGRITY_OK);
    // The hash matches that of EVT-1's record as read through a separate integrity handle.
    EXPECT_EQ(0, std::memcmp(rec.hash, hash, 32));
    orvik_integrity_record_free(&rec);
    orvik_integrity_close(ctx);
}

// Rows written with every kind of column value come back identical after they were deleted.
struct RestoreCase {
    const char *name;
    orvik_audit_event_input event;
    bool signed_;
};

class RestoredRowIsTheWrittenOne : public DeletedRows, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoredRowIsTheWrittenOne, ByteForByte) {
    const RestoreCase &c = GetParam();
    // Non-ASCII, a quote, a backslash and an empty reason, which must survive both sealing and
    // restore.
    orvik_audit_signature_input sig{"签名人", nullptr, "reviewed \"ok\"", "", "password\\pin"};
    // The new event becomes id 5 and, when signed, its signature is id 2.
    if (c.signed_)
        ASSERT_EQ(orvik_audit_log_signed(&c.event, &sig, nullptr), ORVIK_AUDIT_OK);
    else
        ASSERT_EQ(orvik_audit_log(&c.event, nullptr), ORVIK_AUDIT_OK);
    std::vector<std::string> before = dump();
    // The event and any signature of it are removed; they are the newest rows, so reopening
    // restores them.
    remove("id = 5", c.signed_ ? "id = 2" : "");
    reinit();
    // Every column, its SQL type included, is back exactly as it was written.
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(verify(), ORVIK_AUDIT_OK);
}

orvik_audit_event_input full_event() {
    static const std::string long_details(60000, 'd');
    orvik_audit_event_input in{};
    // Non-ASCII, an empty user id, a negative event type, escapes and control bytes, 60000 bytes
    // of details and the smallest 32-bit outcome.
    in.username = "张三";
    in.user_id = "";
    in.event_type = -7;
    in.action = "USER_UPDATE";
    in.target = "a\"b\\c/d";
    in.old_value = "\b\t\n\f\r\x01\x1f\x7f";
    in.new_value = "{\"role\":\"admin\"}";
    in.reason = "  ";
    in.details = long_details.c_str();
    in.machine = "pc-1";
    in.ip_address = "127.0.0.1";
    in.session_id = "0123456789abcdef";
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int, so its
    // negation would not be an int.
    in.outcome = -2147483647 - 1;
    return in;
}

// Only the required fields; every column set; and every column set with a signature.
INSTANTIATE_TEST_SUITE_P(Columns, RestoredRowIsTheWrittenOne,
                         ::testing::Values(RestoreCase{"onlyRequired", event("u", "LOGIN"), false},
                                           RestoreCase{"everyColumn", full_event(), false},
                                           RestoreCase{"signedEvent", full_event(), true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
