// Tests of the audit schema, the filtered statements and the copy of rows into event records.
#include "audit_db.h"
#include "audit_test_util.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class AuditDb : public ::testing::Test {
protected:
    // SetUp opens a raw connection to a fresh audit.db under dir_ and runs audit_db_init_schema on
    // it, so each test starts from the full schema; a fatal failure here means gtest skips the
    // test body.
    void SetUp() override {
        path_ = dir_.file("audit.db");
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
        ASSERT_EQ(audit_db_init_schema(db_), ORVIK_AUDIT_OK);
    }
    void TearDown() override { sqlite3_close(db_); }

    // Returns an empty string on success and SQLite's error text otherwise, so tests can compare
    // against the exact messages the triggers raise; "?" stands in when SQLite gives no message.
    std::string exec(const std::string &sql) {
        char *err = nullptr;
        std::string msg;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) msg = err != nullptr ? err : "?";
        sqlite3_free(err);
        return msg;
    }
    // An event row with the required columns only.
    void add_event(int id, long long ts, const char *user = "u", const char *action = "A", int type = 1,
                   int outcome = 0) {
        // %Q quotes the text and doubles any embedded quote, and the record id follows the id, so
        // id 3 gives 'EVT-3'; columns left out of the statement stay NULL.
        char *sql = sqlite3_mprintf(
            "INSERT INTO audit_events (id, record_id, timestamp, username, event_type, action, outcome) "
            "VALUES (%d, 'EVT-%d', %lld, %Q, %d, %Q, %d);",
            id, id, ts, user, type, action, outcome);
        ASSERT_EQ(exec(sql), "");
        sqlite3_free(sql);
    }
    // Lists every object together with its CREATE text in a fixed order, so two calls compare
    // equal only if nothing was added or redefined; IFNULL covers objects with no stored sql.
    std::vector<std::string> schema() {
        return sql_column(path_, "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master "
                                 "ORDER BY type, name;");
    }

    TempDir dir_;
    std::string path_;
    sqlite3 *db_ = nullptr;
};

// The name filter drops SQLite's own sqlite_ objects, so only the schema's tables, indexes and
// triggers are matched against the list.
TEST_F(AuditDb, SchemaIsCompleteAndIdempotent) {
    std::vector<std::string> names = sql_column(path_, "SELECT type || ' ' || name FROM sqlite_master "
                                                       "WHERE name NOT LIKE 'sqlite_%';");
    for (const char *want :
         {"table audit_events", "table electronic_signatures", "table signature_policies", "index idx_events_ts",
          "index idx_events_user", "index idx_events_action", "index idx_sig_event", "trigger trg_events_no_update",
          "trigger trg_events_no_delete", "trigger trg_sig_no_update", "trigger trg_sig_no_delete"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    // The journal mode is read through a second connection; WAL is recorded in the database file,
    // so a new connection reports it too.
    EXPECT_EQ(sql_column(path_, "PRAGMA journal_mode;"), std::vector<std::string>{"wal"});

    std::vector<std::string> before = schema();
    // A second init on an already built file must succeed and leave every object's text unchanged,
    // and a null connection is refused before any SQL runs.
    EXPECT_EQ(audit_db_init_schema(db_), ORVIK_AUDIT_OK);
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(audit_db_init_schema(nullptr), ORVIK_AUDIT_ERR_INVALID_ARG);
}

// A statement the append-only triggers must refuse, with the exact message that RAISE hands back
// as the error text.
struct RefusedCase {
    const char *name;
    const char *sql;
    const char *message;
};

class AppendOnly : public AuditDb, public ::testing::WithParamInterface<RefusedCase> {};

// One event and one signature are stored first because row triggers fire only on rows a statement
// actually touches; on empty tables an UPDATE or DELETE would succeed without firing them.
TEST_P(AppendOnly, TriggersRefuseChanges) {
    add_event(1, 100);
    ASSERT_EQ(exec("INSERT INTO electronic_signatures (id, record_id, event_id, signed_at, username, meaning) "
                   "VALUES (1, 'SIG-1', 1, 100, 'u', 'm');"),
              "");
    EXPECT_EQ(exec(GetParam().sql), GetParam().message);
    // A second connection is refused the same way.
    EXPECT_EQ(sql_exec(path_, GetParam().sql), GetParam().message);
    // "1u" means a count of 1 and the username still 'u': the refused statement changed nothing.
    EXPECT_EQ(sql_column(path_, "SELECT COUNT(*) || username FROM audit_events;"), std::vector<std::string>{"1u"});
}

INSTANTIATE_TEST_SUITE_P(
    Statements, AppendOnly,
    ::testing::Values(
        RefusedCase{"updateEvent", "UPDATE audit_events SET username = 'x';", "audit_events is append-only"},
        RefusedCase{"deleteEvent", "DELETE FROM audit_events;", "audit_events is append-only"},
        RefusedCase{"updateSignature", "UPDATE electronic_signatures SET meaning = 'x';",
                    "electronic_signatures is append-only"},
        RefusedCase{"deleteSignature", "DELETE FROM electronic_signatures;", "electronic_signatures is append-only"}),
    [](const auto &info) { return std::string(info.param.name); });

// Event 99 does not exist, so the insert must fail; the test checks only that some error comes
// back.
TEST_F(AuditDb, SignatureOfUnknownEventIsRefused) {
    EXPECT_NE(exec("INSERT INTO electronic_signatures (id, record_id, event_id, signed_at, username, meaning) "
                   "VALUES (1, 'SIG-1', 99, 100, 'u', 'm');"),
              "");
}

// tail is what must follow the base statement once the bound values are expanded inline;
// use_filter false passes nullptr instead of filter.
struct FilterCase {
    const char *name;
    orvik_audit_filter filter;
    bool use_filter;
    int ordered;
    const char *tail;  // expanded text after the base statement
};

class FilteredStatement : public AuditDb, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilteredStatement, AppendsClausesInOrderAndBindsThem) {
    const FilterCase &c = GetParam();
    // sqlite3_expanded_sql writes each bound parameter as a literal, so the expected tail shows
    // the bindings, e.g. o'neil comes back as 'o''neil'.
    sqlite3_stmt *st = audit_db_prepare_filtered(db_, kAuditEventCount, c.use_filter ? &c.filter : nullptr, c.ordered);
    ASSERT_NE(st, nullptr);
    char *sql = sqlite3_expanded_sql(st);
    EXPECT_EQ(std::string(sql), std::string(kAuditEventCount) + c.tail);
    sqlite3_free(sql);
    sqlite3_finalize(st);
}

// Field order, as the cases show: username, action, event type, outcome, from, to, limit, offset;
// -1 for type or outcome and 0 for the other numbers add no condition.
constexpr orvik_audit_filter kAny{nullptr, nullptr, -1, -1, 0, 0, 0, 0};

// Identity function that lets a braced list become an orvik_audit_filter inside Values().
orvik_audit_filter with(orvik_audit_filter f) { return f; }

// Traced from the cases: a limit of 0 becomes LIMIT 1000 and an offset of -5 becomes OFFSET 0;
// ordered 0 drops the ORDER BY and paging; an empty username is still a condition, while a from of
// -4 adds no timestamp clause.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilteredStatement,
    ::testing::Values(
        FilterCase{"none", kAny, false, 1, " WHERE 1=1 ORDER BY timestamp DESC, id DESC LIMIT 1000 OFFSET 0"},
        FilterCase{"typeOnly", with({nullptr, nullptr, 1, -1, 0, 0, 0, 0}), true, 1,
                   " WHERE 1=1 AND event_type = 1 ORDER BY timestamp DESC, id DESC LIMIT 1000 OFFSET 0"},
        FilterCase{"typeUnordered", with({nullptr, nullptr, 1, -1, 0, 0, 0, 0}), true, 0,
                   " WHERE 1=1 AND event_type = 1"},
        FilterCase{"defaultsForBadPaging", with({nullptr, nullptr, -1, -1, 0, 0, 0, -5}), true, 1,
                   " WHERE 1=1 ORDER BY timestamp DESC, id DESC LIMIT 1000 OFFSET 0"},
        FilterCase{"everything", with({"o'neil", "LOGIN", 2, 1, 10, 20, 5, 7}), true, 1,
                   " WHERE 1=1 AND username = 'o''neil' AND action = 'LOGIN' AND event_type = 2 AND outcome = 1"
                   " AND timestamp >= 10 AND timestamp <= 20 ORDER BY timestamp DESC, id DESC LIMIT 5 OFFSET 7"},
        FilterCase{"emptyTextIsACondition", with({"", nullptr, -1, -1, -4, 0, 0, 0}), true, 0,
                   " WHERE 1=1 AND username = ''"}),
    [](const auto &info) { return std::string(info.param.name); });

// Each call must return nullptr: no connection, no base, a 768-byte base that begins with SELECT,
// and a base naming a table that does not exist.
TEST_F(AuditDb, FilteredStatementRefusesBadArguments) {
    std::string long_base(768, ' ');
    long_base.replace(0, 6, "SELECT");
    EXPECT_EQ(audit_db_prepare_filtered(nullptr, kAuditEventCount, nullptr, 0), nullptr);
    EXPECT_EQ(audit_db_prepare_filtered(db_, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(audit_db_prepare_filtered(db_, long_base.c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(audit_db_prepare_filtered(db_, "SELECT nothing FROM nowhere", nullptr, 0), nullptr);
}

struct PlanCase {
    const char *name;
    orvik_audit_filter filter;
    const char *index;
};

class QueryPlan : public AuditDb, public ::testing::WithParamInterface<PlanCase> {};

// Every filter reads the trail through an index that already yields list order: no full scan and
// no sort of the matching rows, whatever the size of the trail.
TEST_P(QueryPlan, UsesAnIndexInListOrder) {
    // The statement is expanded so that EXPLAIN QUERY PLAN sees the literal values; column 3 of
    // each plan row is its detail text.
    sqlite3_stmt *st = audit_db_prepare_filtered(db_, kAuditEventSelect, &GetParam().filter, 1);
    ASSERT_NE(st, nullptr);
    char *sql = sqlite3_expanded_sql(st);
    // The expanded text is a separate allocation freed with sqlite3_free, so the statement can be
    // finalized before the text is used.
    sqlite3_finalize(st);
    std::vector<std::string> details;
    sqlite3_stmt *ex = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &ex, nullptr), SQLITE_OK);
    while (sqlite3_step(ex) == SQLITE_ROW)
        details.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(ex, 3)));
    sqlite3_finalize(ex);
    sqlite3_free(sql);
    ASSERT_FALSE(details.empty());
    std::string all;
    for (const auto &d : details) all += d + "; ";
    EXPECT_NE(all.find(std::string("USING INDEX ") + GetParam().index), std::string::npos) << all;
    // SQLite reports a TEMP B-TREE when it has to sort rows for ORDER BY, so its absence means the
    // index already delivers timestamp DESC, id DESC order.
    EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Filters, QueryPlan,
    ::testing::Values(PlanCase{"timeRange", with({nullptr, nullptr, -1, -1, 100, 200, 50, 0}), "idx_events_ts"},
                      PlanCase{"username", with({"alice", nullptr, -1, -1, 0, 0, 50, 0}), "idx_events_user_ts"},
                      PlanCase{"action", with({nullptr, "LOGIN", -1, -1, 0, 0, 50, 0}), "idx_events_action_ts"},
                      PlanCase{"eventType", with({nullptr, nullptr, 2, -1, 0, 0, 50, 0}), "idx_events_type_ts"},
                      PlanCase{"outcome", with({nullptr, nullptr, -1, 1, 0, 0, 50, 0}), "idx_events_outcome_ts"},
                      PlanCase{"offsetOnly", with({nullptr, nullptr, -1, -1, 0, 0, 50, 5000}), "idx_events_ts"},
                      PlanCase{"userInRange", with({"alice", nullptr, -1, -1, 100, 200, 50, 0}), "idx_events_user_ts"}),
    [](const auto &info) { return std::string(info.param.name); });

// Event 2 (timestamp 6) is inserted after event 1 (timestamp 5) but comes first under the
// descending order, so one statement covers a bare row and then a full one.
TEST_F(AuditDb, RowCopyCutsFixedFieldsAndKeepsHeapTextsWhole) {
    std::string target(300, 't');
    std::string details(5000, 'd');
    // 62 ASCII bytes and a three-byte character: the character does not fit into 63 bytes.
    std::string user = std::string(62, 'u') + "审";
    char *sql = sqlite3_mprintf(
        "INSERT INTO audit_events (id, record_id, timestamp, username, event_type, action, target, details, "
        "old_value, outcome) VALUES (1, 'EVT-1', 5, %Q, 1, 'A', %Q, %Q, '', 0);",
        user.c_str(), target.c_str(), details.c_str());
    ASSERT_EQ(exec(sql), "");
    sqlite3_free(sql);
    ASSERT_EQ(exec("INSERT INTO electronic_signatures (id, record_id, event_id, signed_at, username, meaning) "
                   "VALUES (1, 'SIG-1', 1, 6, 'u', 'm'), (2, 'SIG-2', 1, 7, 'u', 'm');"),
              "");
    add_event(2, 6);

    sqlite3_stmt *st = audit_db_prepare_filtered(db_, kAuditEventSelect, nullptr, 1);
    ASSERT_NE(st, nullptr);
    // ev is reused for both rows, so the second copy must overwrite every field left by the first.
    orvik_audit_event ev;
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    ASSERT_EQ(audit_db_row_to_event(db_, st, &ev), 0);
    EXPECT_EQ(ev.id, 2);
    EXPECT_EQ(ev.signature_count, 0);
    // A NULL old_value becomes nullptr, while an empty target becomes an empty fixed field.
    EXPECT_EQ(ev.old_value, nullptr);
    EXPECT_EQ(ev.target[0], '\0');

    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    ASSERT_EQ(audit_db_row_to_event(db_, st, &ev), 0);
    EXPECT_EQ(ev.id, 1);
    EXPECT_STREQ(ev.record_id, "EVT-1");
    EXPECT_EQ(ev.timestamp, 5);
    EXPECT_EQ(std::string(ev.username), std::string(62, 'u'));
    // The fixed target field is cut from 300 to 255 characters; details is a heap copy kept whole
    // at 5000, and an empty old_value is a non-null "".
    EXPECT_EQ(std::string(ev.target), std::string(255, 't'));
    ASSERT_NE(ev.details, nullptr);
    EXPECT_EQ(std::string(ev.details), details);
    ASSERT_NE(ev.old_value, nullptr);
    EXPECT_STREQ(ev.old_value, "");
    EXPECT_EQ(ev.new_value, nullptr);
    // signature_count is looked up from electronic_signatures: event 1 has SIG-1 and SIG-2, event
    // 2 has none.
    EXPECT_EQ(ev.signature_count, 2);
    // The heap texts belong to the caller and are released with free.
    std::free(ev.old_value);
    std::free(ev.details);
    sqlite3_finalize(st);
}

// size is the whole destination including the terminator, so at most size - 1 bytes of text are
// kept.
struct CutCase {
    const char *name;
    const char *text;
    size_t size;
    const char *want;
};

class FieldCut : public ::testing::TestWithParam<CutCase> {};

// The buffer is filled with 'z' first, so EXPECT_STREQ passes only if the copy writes its own
// terminator.
TEST_P(FieldCut, CutsAtACharacterBoundary) {
    char field[16];
    std::memset(field, 'z', sizeof field);
    const CutCase &c = GetParam();
    audit_db_copy_field(field, c.size, c.text, std::strlen(c.text));
    EXPECT_STREQ(field, c.want);
}

// With size 4 there are 3 bytes of room: in "ab" plus a two-byte character only the lead byte
// would fit, so it is dropped, giving "ab"; "a审" at size 5 fits exactly in 4 bytes; a four-byte
// character leaves ""; size 1 leaves room for the terminator only.
INSTANTIATE_TEST_SUITE_P(Texts, FieldCut,
                         ::testing::Values(CutCase{"fits", "abc", 4, "abc"}, CutCase{"asciiCut", "abcdef", 4, "abc"},
                                           CutCase{"twoByteSplit", "ab\xc3\xa9", 4, "ab"},
                                           CutCase{"threeByteSplit", "a审", 3, "a"},
                                           CutCase{"threeByteWhole", "a审", 5, "a审"},
                                           CutCase{"fourByteSplit", "😀x", 4, ""},
                                           CutCase{"boundaryAfterChar", "审x", 4, "审"},
                                           // Not UTF-8: a run of continuation bytes is cut at the byte limit.
                                           CutCase{"invalidRun", "\x80\x80\x80\x80\x80\x80", 4, "\x80\x80\x80"},
                                           CutCase{"sizeOne", "abc", 1, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
