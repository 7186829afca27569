// The command permission and signature reason tables: number allocation, reactivation, version rows,
// single role bits and the per-role reason lists.
#include "auth_perm.h"
#include "auth_test_support.h"
#include "db_app_perm.h"
#include "db_role.h"
#include "db_signature_reasons.h"

#include <cstring>
#include <string>

namespace {

using namespace authtest;

using AppPermTest = DbTest;

struct NextIdCase {
    int largest;  // 0: empty table
    int want;
};

class NextId : public DbTest, public ::testing::WithParamInterface<NextIdCase> {};

// Seeds at most one row, owned by another application, and then checks the number handed out. The
// cases show that numbering is shared by all applications. It starts at 32 however small the
// existing numbers are, and otherwise goes one past the largest: largest 40 gives 41. Once 511 is
// taken, it returns -1.
TEST_P(NextId, FollowsTheLargestNumberOfAnyApplication) {
    if (GetParam().largest > 0) {
        exec_sql("INSERT INTO app_permissions (permission_id, app_name, cmd_id, cmd_name) VALUES (" +
                 std::to_string(GetParam().largest) + ", 'other', 'x', 'x');");
    }
    // next_id only reports a number. The insert that follows must hand out that same number, so
    // both are compared with want.
    EXPECT_EQ(auth_db_app_perm_next_id(), GetParam().want);
    int got = auth_db_app_perm_insert("app", "new", "New", nullptr);
    EXPECT_EQ(got, GetParam().want);
    // A failed insert returns -1 and leaves no row, so lookup is checked only when a number was
    // given.
    if (got > 0) {
        EXPECT_EQ(auth_db_app_perm_lookup("app", "new"), got);
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, NextId,
                         ::testing::Values(NextIdCase{0, 32}, NextIdCase{5, 32}, NextIdCase{31, 32}, NextIdCase{32, 33},
                                           NextIdCase{40, 41}, NextIdCase{510, 511}, NextIdCase{511, -1}));

// Upserting two commands for app and one for other gives 32, 33 and 34. Each new command takes the
// next number from the shared sequence.
TEST_F(AppPermTest, UpsertKeepsTheNumberAndReactivates) {
    EXPECT_EQ(auth_db_app_perm_upsert("app", "a", "A", nullptr), 32);
    EXPECT_EQ(auth_db_app_perm_upsert("app", "b", "B", nullptr), 33);
    EXPECT_EQ(auth_db_app_perm_upsert("other", "a", "A", nullptr), 34);
    // Deactivating an application hides each of its commands from lookup (-1). A command with the
    // same id under another application stays visible.
    ASSERT_EQ(auth_db_app_perm_deactivate_app("app"), 0);
    EXPECT_EQ(auth_db_app_perm_lookup("app", "a"), -1);
    EXPECT_EQ(auth_db_app_perm_lookup("other", "a"), 34);

    // Upserting an inactive (app, cmd) pair returns its old number 32 and reactivates only that
    // row, since b stays at -1. Name and category are overwritten, as the query shows.
    EXPECT_EQ(auth_db_app_perm_upsert("app", "a", "Renamed", "cat"), 32);
    EXPECT_EQ(auth_db_app_perm_lookup("app", "a"), 32);
    EXPECT_EQ(auth_db_app_perm_lookup("app", "b"), -1);
    EXPECT_EQ(query_text("SELECT cmd_name || '/' || category FROM app_permissions WHERE permission_id = 32;"),
              "Renamed/cat");
    // Ids are compared exactly.
    EXPECT_EQ(auth_db_app_perm_lookup("app", "A"), -1);
    EXPECT_EQ(auth_db_app_perm_lookup("APP", "a"), -1);

    // Deactivating an unknown number (5) or an empty application name returns -3. An upsert with
    // an empty command id returns -1, and so does a lookup with a null application.
    ASSERT_EQ(auth_db_app_perm_deactivate(34), 0);
    EXPECT_EQ(auth_db_app_perm_lookup("other", "a"), -1);
    EXPECT_EQ(auth_db_app_perm_deactivate(5), -3);
    EXPECT_EQ(auth_db_app_perm_deactivate_app(""), -3);
    EXPECT_EQ(auth_db_app_perm_upsert("app", "", "x", nullptr), -1);
    EXPECT_EQ(auth_db_app_perm_lookup(nullptr, "a"), -1);
}

// The last number, 511, is held by an inactive row. A new command gets -1. The existing command is
// still reactivated under 511, and the count of one shows no row was added.
TEST_F(AppPermTest, ExhaustedNumbersRefuseNewCommandsOnly) {
    exec_sql("INSERT INTO app_permissions (permission_id, app_name, cmd_id, cmd_name, is_active)"
             " VALUES (511, 'app', 'last', 'Last', 0);");
    EXPECT_EQ(auth_db_app_perm_upsert("app", "new", "New", nullptr), -1);
    EXPECT_EQ(auth_db_app_perm_upsert("app", "last", "Last", nullptr), 511);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM app_permissions;"), 1);
}

// Reading before any set returns -7. A second set for the same application replaces the path and
// mtime instead of adding a row. It also stamps imported_at with a positive time. The version
// buffer may be null with size 0, but a null mtime pointer returns -3, as does an empty
// application name.
TEST_F(AppPermTest, VersionRow) {
    char version[32];
    int64_t mtime = -1;
    EXPECT_EQ(auth_db_app_version_get("app", version, sizeof version, &mtime), -7);
    ASSERT_EQ(auth_db_app_version_set("app", "unspecified", "/x/Brask.xml", 1700000000), 0);
    ASSERT_EQ(auth_db_app_version_get("app", version, sizeof version, &mtime), 0);
    EXPECT_STREQ(version, "unspecified");
    EXPECT_EQ(mtime, 1700000000);
    ASSERT_EQ(auth_db_app_version_set("app", "unspecified", "/y.xml", 5), 0);
    ASSERT_EQ(auth_db_app_version_get("app", nullptr, 0, &mtime), 0);
    EXPECT_EQ(mtime, 5);
    EXPECT_EQ(query_text("SELECT xml_path FROM app_versions;"), "/y.xml");
    EXPECT_GT(query_int("SELECT imported_at FROM app_versions;"), 0);
    EXPECT_EQ(auth_db_app_version_get("app", version, sizeof version, nullptr), -3);
    EXPECT_EQ(auth_db_app_version_set("", "v", "p", 1), -3);
}

// The role is stored with bit 3 already set. Grant and revoke then change single bits of the
// stored set and leave the other columns alone, since description still reads back as kept.
TEST_F(AppPermTest, SingleRoleBits) {
    orvik_auth_role r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.role_id, sizeof r.role_id, "r1");
    std::snprintf(r.role_name, sizeof r.role_name, "Operator");
    std::snprintf(r.description, sizeof r.description, "kept");
    std::snprintf(r.created_by, sizeof r.created_by, "system");
    auth_perm_set(&r.permissions, 3);
    ASSERT_EQ(auth_db_role_insert(&r), 0);

    ASSERT_EQ(auth_db_role_grant_permission("r1", 511), 0);
    EXPECT_EQ(auth_db_role_check_permission("r1", 511), 1);
    EXPECT_EQ(auth_db_role_check_permission("r1", 3), 1);
    ASSERT_EQ(auth_db_role_revoke_permission("r1", 3), 0);
    EXPECT_EQ(auth_db_role_check_permission("r1", 3), 0);
    orvik_auth_role back;
    ASSERT_EQ(auth_db_role_get("r1", &back), 0);
    EXPECT_STREQ(back.description, "kept");

    // Bits outside 0..511 are refused with -3 by both grant and check. An unknown role gives -7,
    // and an empty role id gives -3.
    for (int bit : {-1, 512}) {
        EXPECT_EQ(auth_db_role_grant_permission("r1", bit), -3) << bit;
        EXPECT_EQ(auth_db_role_check_permission("r1", bit), -3) << bit;
    }
    EXPECT_EQ(auth_db_role_grant_permission("ghost", 40), -7);
    EXPECT_EQ(auth_db_role_revoke_permission("", 40), -3);
}

// Each reason needs a version row for its application, or insert returns -12. So SetUp creates
// rows for both applications used below.
class ReasonTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // Reasons belong to an imported application.
        ASSERT_EQ(auth_db_app_version_set("app", "unspecified", "a.xml", 1), 0);
        ASSERT_EQ(auth_db_app_version_set("other", "unspecified", "b.xml", 1), 0);
    }
    // Flattens one role's reasons into "id=name;" pairs in list order. The array is released with
    // auth_db_free_signature_reasons, not std::free.
    std::string list(const char *app, const char *role) {
        orvik_auth_signature_reason *r = nullptr;
        int n = -1;
        EXPECT_EQ(auth_db_signature_reason_list_by_role(app, role, &r, &n), 0);
        std::string out;
        for (int i = 0; i < n; ++i) out += std::string(r[i].reason_id) + "=" + r[i].reason_name + ";";
        auth_db_free_signature_reasons(r);
        return out;
    }
};

// Ids are inserted out of order. The expected list sorts them as numbers, so 10 follows 9, whereas
// text order would put "10" before "2".
TEST_F(ReasonTest, ListedInNumericOrderOfTheirIds) {
    for (int id : {10, 2, 1, 30, 4, 5, 6, 7, 8, 9}) {
        std::string s = std::to_string(id);
        ASSERT_EQ(auth_db_signature_reason_insert("app", s.c_str(), ("R" + s).c_str(), "Operator"), 0);
    }
    // A second insert of id 1 for Operator succeeds, yet the list still shows R1 once. The same id
    // under QA is a separate entry, and its empty name is allowed.
    ASSERT_EQ(auth_db_signature_reason_insert("app", "1", "Again", "Operator"), 0);
    ASSERT_EQ(auth_db_signature_reason_insert("app", "1", "", "QA"), 0);
    ASSERT_EQ(auth_db_signature_reason_insert("other", "3", "O", "Operator"), 0);
    EXPECT_EQ(list("app", "Operator"), "1=R1;2=R2;4=R4;5=R5;6=R6;7=R7;8=R8;9=R9;10=R10;30=R30;");
    EXPECT_EQ(list("app", "QA"), "1=;");
    // Role names match with case: "operator" finds nothing. Deleting app's reasons leaves other's
    // reasons in place.
    EXPECT_EQ(list("app", "operator"), "");
    EXPECT_EQ(list("other", "Operator"), "3=O;");

    ASSERT_EQ(auth_db_signature_reason_delete_app("app"), 0);
    EXPECT_EQ(list("app", "Operator"), "");
    EXPECT_EQ(list("other", "Operator"), "3=O;");
}

// An empty id, null name or empty role gives -3. An empty name, though, is accepted in the test
// above.
TEST_F(ReasonTest, Arguments) {
    EXPECT_EQ(auth_db_signature_reason_insert("app", "", "n", "r"), -3);
    EXPECT_EQ(auth_db_signature_reason_insert("app", "1", nullptr, "r"), -3);
    EXPECT_EQ(auth_db_signature_reason_insert("app", "1", "n", ""), -3);
    EXPECT_EQ(auth_db_signature_reason_delete_app(nullptr), -3);
    // Rows need the application's version row.
    EXPECT_EQ(auth_db_signature_reason_insert("unknown", "1", "n", "r"), -12);
    // n starts at 5 so the check can show that a failing list call resets the count to 0.
    int n = 5;
    EXPECT_EQ(auth_db_signature_reason_list_by_role("app", "r", nullptr, &n), -3);
    EXPECT_EQ(n, 0);
    // r is given a non-null value so the later check proves the failing call cleared it to
    // nullptr.
    orvik_auth_signature_reason *r = reinterpret_cast<orvik_auth_signature_reason *>(&n);
    EXPECT_EQ(auth_db_signature_reason_list_by_role("", "r", &r, &n), -3);
    EXPECT_EQ(r, nullptr);
    // Freeing a null list is accepted.
    auth_db_free_signature_reasons(nullptr);
}

}  // namespace
