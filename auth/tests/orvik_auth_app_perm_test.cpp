// Command permissions: importing declarations into the permission tables (numbering, reactivation,
// grants and denials, refused files rolled back whole), the checks of a signed-in user, grants and
// revocations by an administrator, and the signature reasons of a user's roles.
#include "api_fixture.h"
#include "db_session.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <vector>

namespace {

using namespace authtest;

// Wraps each id in a CMD carrying one GRANT to the named role. For example, cmds({"a"}) gives
// <CMDACCESS><CMD ID='a'><GRANT>Operator</GRANT></CMD></CMDACCESS>.
std::string cmds(std::initializer_list<const char *> ids, const char *grant = "Operator") {
    std::string out = "<CMDACCESS>";
    for (const char *id : ids) out += std::string("<CMD ID='") + id + "'><GRANT>" + grant + "</GRANT></CMD>";
    return out + "</CMDACCESS>";
}

// Fixture for the import tests. It creates no administrator of its own; the helpers write
// declaration files into dir_, look up roles and command bits, and sign in users who hold named
// roles.
class AppPerm : public ApiTest {
protected:
    std::string write_xml(const std::string &xml, const char *file = "perm.xml") {
        std::string path = (dir_ / file).string();
        // Opened in binary mode and overwritten on each call, so every import reads exactly the
        // given text.
        std::ofstream(path, std::ios::binary) << xml;
        return path;
    }
    int import(const std::string &xml, const char *app = "app", int *count = nullptr) {
        // Every import goes through perm.xml, which each call rewrites before importing it under
        // app.
        return orvik_auth_import_app_permissions(app, write_xml(xml).c_str(), count);
    }
    // Whether the role named name holds the bit of the application's active command.
    bool holds(const char *name, const char *cmd, const char *app = "app") {
        orvik_auth_role r;
        // lookup gives the bit of an active command or a negative code. The bit >= 32 test rules
        // out errors and the range below the command bits, and the && order means no role is read
        // for an invalid bit.
        int bit = orvik_auth_lookup_permission(app, cmd);
        return bit >= 32 && auth_db_role_get_by_name(name, &r) == 0 && auth_perm_check(&r.permissions, bit);
    }
    std::string role_id(const char *name) {
        orvik_auth_role r;
        EXPECT_EQ(auth_db_role_get_by_name(name, &r), 0) << name;
        return r.role_id;
    }
    // A local user holding the named roles, signed in.
    SessionPtr member_of(const char *user, std::initializer_list<const char *> roles) {
        orvik_auth_user u;
        // Created at the database layer with kApiPassword, and the must-change flag is cleared
        // before signing in.
        EXPECT_EQ(local_db_create_user(user, "Full Name", nullptr, kApiPassword, "system", &u), 0);
        EXPECT_EQ(auth_db_user_set_must_change_password(u.user_id, 0), 0);
        // Roles are given by name and turned into ids through role_id(), which reports any name
        // that does not exist.
        for (const char *r : roles) EXPECT_EQ(local_db_assign_role(u.user_id, role_id(r).c_str()), 0);
        return open_session(user);
    }
    // Everything an import may change.
    std::string snapshot() {
        // Joins the rows of all four tables, ordered, with '|' between tables. Any change an
        // import makes to commands, versions, reasons or role bits alters the string.
        return query_text(
                   "SELECT group_concat(x, ';') FROM (SELECT permission_id || ',' || app_name || ',' || cmd_id ||"
                   " ',' || cmd_name || ',' || is_active AS x FROM app_permissions ORDER BY permission_id);") +
               "|" +
               query_text("SELECT group_concat(app_name || ',' || xml_path || ',' || xml_mtime) FROM app_versions;") +
               "|" +
               query_text("SELECT group_concat(x, ';') FROM (SELECT app_name || ',' || reason_id || ',' ||"
                          " role_name AS x FROM signature_reasons ORDER BY 1);") +
               "|" +
               query_text("SELECT group_concat(x, ';') FROM (SELECT role_name || ',' || hex(permissions) AS x"
                          " FROM roles ORDER BY 1);");
    }
};

TEST_F(AppPerm, NumbersFollowFileOrderAndSurviveReimport) {
    // Three commands with no grants; the first carries a NAME, the other two do not.
    const std::string xml = "<APPLICATION NAME='app'/><CMDACCESS><CMD ID='a' NAME='Alpha'/><CMD ID='b'/>"
                            "<CMD ID='c'></CMD></CMDACCESS>";
    int count = -1;
    ASSERT_EQ(import(xml, "app", &count), 0);
    EXPECT_EQ(count, 3);
    for (int pass = 0; pass < 2; ++pass) {
        // Numbering starts at 32 in file order, and the loop shows that importing the same file
        // twice keeps every number.
        EXPECT_EQ(orvik_auth_lookup_permission("app", "a"), 32);
        EXPECT_EQ(orvik_auth_lookup_permission("app", "b"), 33);
        EXPECT_EQ(orvik_auth_lookup_permission("app", "c"), 34);
        ASSERT_EQ(import(xml, "app", &count), 0);
        EXPECT_EQ(count, 3);
    }
    // A command's stored name is its NAME attribute where one is given, and its ID otherwise. A
    // file without a version stores "unspecified".
    EXPECT_EQ(query_text("SELECT group_concat(cmd_name) FROM app_permissions;"), "Alpha,b,c");
    EXPECT_EQ(query_text("SELECT version FROM app_versions;"), "unspecified");

    // Another application continues after the largest number in use.
    ASSERT_EQ(import(cmds({"x", "a"}), "second", &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(orvik_auth_lookup_permission("second", "x"), 35);
    EXPECT_EQ(orvik_auth_lookup_permission("second", "a"), 36);
    EXPECT_EQ(orvik_auth_lookup_permission("app", "a"), 32);
}

TEST_F(AppPerm, DroppedCommandIsInactiveUntilDeclaredAgain) {
    ASSERT_EQ(import(cmds({"a", "b", "c"})), 0);
    SessionPtr op = member_of("olga", {"Operator"});
    ASSERT_TRUE(op);
    // cmds grants every command to Operator, so olga may run b.
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "b"), 0);

    ASSERT_EQ(import(cmds({"a", "c"})), 0);
    // Dropping b from the file leaves it inactive: lookup gives -1, and the check refuses it with
    // -11.
    EXPECT_EQ(orvik_auth_lookup_permission("app", "b"), -1);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "b"), -11);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "c"), 0);

    ASSERT_EQ(import(cmds({"d", "b"})), 0);
    // Declared again, b gets back its old number 33, and the new d takes 35, after the largest
    // number in use.
    EXPECT_EQ(orvik_auth_lookup_permission("app", "b"), 33);
    EXPECT_EQ(orvik_auth_lookup_permission("app", "d"), 35);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "b"), 0);
}

TEST_F(AppPerm, SeparatorsAreNeitherStoredNorCounted) {
    int count = -1;
    // Separator IDs in any case are skipped: they are neither counted nor stored, and take no
    // number, so a is still numbered 32.
    ASSERT_EQ(import("<CMDACCESS><CMD ID='Separator'/><CMD ID='a'/><CMD ID='SEPARATOR'/></CMDACCESS>", "app", &count),
              0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(orvik_auth_lookup_permission("app", "a"), 32);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM app_permissions;"), 1);
}

TEST_F(AppPerm, GrantsDefaultsAndDenials) {
    ASSERT_EQ(import("<CMDACCESS><DEFAULT_RIGHTS><GRANT>QA</GRANT><GRANT>Lead</GRANT></DEFAULT_RIGHTS>"
                     "<CMD ID='a'/>"
                     "<CMD ID='b'><GRANT>Operator</GRANT></CMD>"
                     "<CMD ID='c'><DENY>Operator</DENY><GRANT>Operator</GRANT><GRANT>QA</GRANT>"
                     "<DENY>administrator</DENY><GRANT>Administrator</GRANT></CMD></CMDACCESS>"),
              0);
    // a has no GRANT of its own, so it takes the DEFAULT_RIGHTS roles. b's own GRANT replaces
    // those defaults, which is why QA does not hold b.
    EXPECT_TRUE(holds("QA", "a"));
    EXPECT_TRUE(holds("Lead", "a"));
    EXPECT_FALSE(holds("Operator", "a"));
    EXPECT_TRUE(holds("Operator", "b"));
    EXPECT_FALSE(holds("QA", "b"));
    // On c, Operator's DENY wins although it comes before the GRANT. Administrator keeps c despite
    // the lowercase DENY.
    EXPECT_FALSE(holds("Operator", "c"));  // denied after it was granted
    EXPECT_TRUE(holds("QA", "c"));
    EXPECT_TRUE(holds("Administrator", "c"));

    // A later import takes a command away only where it denies it.
    ASSERT_EQ(import("<CMDACCESS><CMD ID='a'><DENY>QA</DENY></CMD><CMD ID='b'/><CMD ID='c'/></CMDACCESS>"), 0);
    EXPECT_FALSE(holds("QA", "a"));
    EXPECT_TRUE(holds("Lead", "a"));
    EXPECT_TRUE(holds("Operator", "b"));
    EXPECT_TRUE(holds("QA", "c"));
}

TEST_F(AppPerm, DeclaredRolesAreCreatedAndKept) {
    ASSERT_EQ(import(cmds({"a"}, "Line Lead")), 0);
    // A role first named in a GRANT is created with this description, system as creator and an id
    // 36 characters long. It is kept by later imports that no longer name it.
    EXPECT_EQ(query_text("SELECT description || '/' || created_by || '/' || length(role_id) FROM roles"
                         " WHERE role_name = 'Line Lead';"),
              "Declared by instrument configuration/system/36");
    ASSERT_EQ(import(cmds({"a"}, "QA")), 0);
    EXPECT_TRUE(holds("Line Lead", "a"));
    EXPECT_TRUE(holds("QA", "a"));
}

TEST_F(AppPerm, AdministratorHoldsEveryBitAfterAnImport) {
    ASSERT_EQ(orvik_auth_create_initial_admin("admin", kApiPassword), 0);
    SessionPtr admin = open_session("admin");
    ASSERT_TRUE(admin);
    // Before any import, the initial administrator's 32-bit rights read 65535.
    EXPECT_EQ(orvik_auth_get_permissions(admin.get()), 65535u);
    ASSERT_EQ(import("<CMDACCESS><CMD ID='a'><GRANT>Operator</GRANT><DENY>Administrator</DENY></CMD></CMDACCESS>"), 0);
    // 128 hex F digits are 64 bytes with every bit set, 512 bits in all, so Administrator holds
    // every command bit even when the file denies it.
    EXPECT_EQ(query_text("SELECT hex(permissions) FROM roles WHERE role_name = 'Administrator';"),
              std::string(128, 'F'));
    EXPECT_EQ(orvik_auth_check_cmd_permission(admin.get(), "app", "a"), 0);
    EXPECT_EQ(orvik_auth_get_permissions(admin.get()), 0xFFFFFFFFu);
}

TEST_F(AppPerm, ApplicationNameOfTheFile) {
    // The APPLICATION name differs from the requested one only in case, and the import is
    // accepted; every row is stored under the requested name "app".
    EXPECT_EQ(import("<APPLICATION NAME='APP'>" + cmds({"a"}) + "</APPLICATION>"), 0);
    EXPECT_EQ(import(cmds({"b"})), 0);  // no APPLICATION: imported under the requested name
    // b continues after a's 32. A file with no APPLICATION element is imported under the requested
    // name.
    EXPECT_EQ(orvik_auth_lookup_permission("app", "b"), 33);
    EXPECT_EQ(query_text("SELECT group_concat(DISTINCT app_name) FROM app_permissions;"), "app");
}

// Every refused file leaves the tables exactly as the import before left them.
struct Refusal {
    // label names the test case, xml is the refused file, and rc is the expected return code.
    const char *label;
    std::string xml;
    int rc;
};

class RefusedImport : public AppPerm, public ::testing::WithParamInterface<Refusal> {
protected:
    void SetUp() override {
        AppPerm::SetUp();
        // Sets a starting state: command a granted to Operator, plus one signature reason, so
        // every refused import has rows it could wrongly change.
        ASSERT_EQ(import("<CMDACCESS><CMD ID='a'><GRANT>Operator</GRANT></CMD></CMDACCESS><SIGNATURE_REASONS>"
                         "<REASON ID='1' NAME='Done'><GRANT>Operator</GRANT></REASON></SIGNATURE_REASONS>"),
                  0);
        // Another application owns the last number, so no new command can be numbered.
        exec_sql(
            "INSERT INTO app_permissions (permission_id, app_name, cmd_id, cmd_name) VALUES (511, 'other', 'z', 'z');");
    }
};

// Names g1 to g8 and d1 to d8 on the command, plus G1 and r17 in the reason. The case is named
// SeventeenRoles and refused with -4.
std::string seventeen_roles() {
    std::string xml = "<CMDACCESS><CMD ID='a'>";
    for (int i = 1; i <= 8; ++i) xml += "<GRANT>g" + std::to_string(i) + "</GRANT>";
    for (int i = 1; i <= 8; ++i) xml += "<DENY>d" + std::to_string(i) + "</DENY>";
    return xml + "</CMD></CMDACCESS><SIGNATURE_REASONS><REASON ID='1'><GRANT>G1</GRANT><GRANT>r17</GRANT></REASON>"
                 "</SIGNATURE_REASONS>";
}

TEST_P(RefusedImport, ChangesNothing) {
    const std::string before = snapshot();
    int count = -1;
    EXPECT_EQ(import(GetParam().xml, "app", &count), GetParam().rc);
    // A refusal sets the count to 0, and the snapshot must match the one taken before the import.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(orvik_auth_lookup_permission("app", "a"), 32);
    // The connection is usable again: no transaction was left open.
    EXPECT_EQ(import("<CMDACCESS><CMD ID='a'/></CMDACCESS>"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedImport,
    ::testing::Values(
        Refusal{"SeventeenRoles", seventeen_roles(), -4},
        Refusal{"NumbersExhausted", "<CMDACCESS><CMD ID='a'><GRANT>New</GRANT></CMD><CMD ID='b'/></CMDACCESS>", -12},
        Refusal{"AnotherApplication", "<APPLICATION NAME='apps'/><CMDACCESS><CMD ID='a'/></CMDACCESS>", -3},
        Refusal{"OnlySeparators", "<CMDACCESS><CMD ID='separator'/></CMDACCESS>", -3},
        Refusal{"NoCommand", "<SIGNATURE_REASONS><REASON ID='2'><GRANT>X</GRANT></REASON></SIGNATURE_REASONS>", -3},
        Refusal{"BrokenMarkup", "<CMDACCESS><CMD ID='a'><GRANT>New</GRANT></CMD><CMD ID='b'", -3},
        Refusal{"EmptyFile", "", -3}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(AppPerm, ImportArguments) {
    int count = -1;
    std::string path = write_xml(cmds({"a"}));
    // An empty application name gets -3 and sets the count to 0.
    EXPECT_EQ(orvik_auth_import_app_permissions("", path.c_str(), &count), -3);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(orvik_auth_import_app_permissions("app", nullptr, nullptr), -3);
    // A null path gets -3 and a missing file gets -7, while a null count is allowed.
    EXPECT_EQ(orvik_auth_import_app_permissions("app", (dir_ / "missing.xml").string().c_str(), nullptr), -7);
    EXPECT_EQ(orvik_auth_import_app_permissions("app", path.c_str(), nullptr), 0);
    EXPECT_EQ(orvik_auth_lookup_permission("app", ""), -3);
    EXPECT_EQ(orvik_auth_needs_app_update(nullptr, path.c_str()), -3);
    orvik_auth_cleanup();
    // After cleanup, every export here returns -5 whatever its arguments.
    EXPECT_EQ(orvik_auth_import_app_permissions("app", path.c_str(), &count), -5);
    EXPECT_EQ(orvik_auth_needs_app_update("app", path.c_str()), -5);
    EXPECT_EQ(orvik_auth_lookup_permission("app", "a"), -5);
}

TEST_F(AppPerm, NeedsUpdateFollowsTheFileTime) {
    std::string path = write_xml(cmds({"a"}));
    // Before any import the file counts as needing an update. After it is imported, only the same
    // application with the same file time needs none.
    EXPECT_EQ(orvik_auth_needs_app_update("app", path.c_str()), 1);
    ASSERT_EQ(orvik_auth_import_app_permissions("app", path.c_str(), nullptr), 0);
    EXPECT_EQ(orvik_auth_needs_app_update("app", path.c_str()), 0);
    EXPECT_EQ(orvik_auth_needs_app_update("other", path.c_str()), 1);
    // Moving the file's modification time 10 seconds forward makes it need an update again. A
    // missing file gets -7.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
    EXPECT_EQ(orvik_auth_needs_app_update("app", path.c_str()), 1);
    EXPECT_EQ(orvik_auth_needs_app_update("app", (dir_ / "missing.xml").string().c_str()), -7);
}

TEST_F(AppPerm, CountsTheActiveCommandsOfOneApplication) {
    int count = -1;
    // An application with no import yet counts 0 commands and succeeds.
    EXPECT_EQ(orvik_auth_count_app_commands("app", &count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(import(cmds({"a", "b", "c"})), 0);
    ASSERT_EQ(import(cmds({"x"}), "other"), 0);
    EXPECT_EQ(orvik_auth_count_app_commands("app", &count), 0);
    EXPECT_EQ(count, 3);
    // A later declaration without b and c leaves them inactive.
    ASSERT_EQ(import(cmds({"a"})), 0);
    EXPECT_EQ(orvik_auth_count_app_commands("app", &count), 0);
    EXPECT_EQ(count, 1);
    // An empty name and a null count are both refused with -3, and the empty name also sets the
    // count to 0.
    EXPECT_EQ(orvik_auth_count_app_commands("", &count), -3);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(orvik_auth_count_app_commands("app", nullptr), -3);
    orvik_auth_cleanup();
    EXPECT_EQ(orvik_auth_count_app_commands("app", &count), -5);
}

TEST_F(AppPerm, StationDeclaration) {
    ASSERT_EQ(orvik_auth_create_initial_admin("admin", kApiPassword), 0);
    int count = -1;
    // HALVO_STATION_DECLARATION is the path of the station's declaration file; it yields three
    // commands.
    ASSERT_EQ(orvik_auth_import_app_permissions("halvo_station", HALVO_STATION_DECLARATION, &count), 0);
    EXPECT_EQ(count, 3);
    SessionPtr admin = open_session("admin");
    SessionPtr op = member_of("olga", {"Operator"});
    ASSERT_TRUE(admin && op);
    for (const char *cmd : {"1", "Measure", "ClearData"}) {
        EXPECT_EQ(orvik_auth_check_cmd_permission(admin.get(), "halvo_station", cmd), 0) << cmd;
    }
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "halvo_station", "1"), 0);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "halvo_station", "Measure"), 0);
    // The administrator may run all three commands. Operator may run "1" and Measure, but not
    // ClearData.
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "halvo_station", "ClearData"), -11);
}

TEST_F(AppPerm, CommandChecksOfASignedInUser) {
    // Two CMDACCESS blocks in one file are both read, and ClearData is granted only to QA.
    ASSERT_EQ(import(cmds({"1", "Measure"}) + "<CMDACCESS><CMD ID='ClearData'><GRANT>QA</GRANT></CMD></CMDACCESS>"), 0);
    ASSERT_EQ(import(cmds({"1"}), "other"), 0);
    SessionPtr op = member_of("olga", {"Operator"});
    SessionPtr admin = open_session_of("ada", ORVIK_AUTH_PERM_ADMIN);
    ASSERT_TRUE(op && admin);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "Measure"), 0);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "other", "1"), 0);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "ClearData"), -11);
    // Command IDs match case-sensitively, so "measure" is refused like an unknown command.
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "measure"), -11);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "nope"), -11);
    // ada holds the ADMIN right but no role the file granted Measure, so the check refuses her
    // with -11.
    EXPECT_EQ(orvik_auth_check_cmd_permission(admin.get(), "app", "Measure"), -11);

    // A change of the role reaches the session at its next check, without signing in again.
    const std::string operator_id = role_id("Operator");
    // The grant and the revoke reach olga's open session at its next check without any
    // revalidation, unlike role assignments in the admin tests.
    ASSERT_EQ(orvik_auth_role_revoke_cmd_permission(admin.get(), operator_id.c_str(), "app", "Measure"), 0);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "Measure"), -11);
    ASSERT_EQ(orvik_auth_role_grant_cmd_permission(admin.get(), operator_id.c_str(), "app", "ClearData"), 0);
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "ClearData"), 0);

    // An unknown command and an unknown role both get -7. Once Measure is dropped by the reimport,
    // revoking it gets -7 too.
    EXPECT_EQ(orvik_auth_role_grant_cmd_permission(admin.get(), operator_id.c_str(), "app", "nope"), -7);
    EXPECT_EQ(orvik_auth_role_grant_cmd_permission(admin.get(), "no-such-role", "app", "Measure"), -7);
    ASSERT_EQ(import(cmds({"1"})), 0);
    EXPECT_EQ(orvik_auth_role_revoke_cmd_permission(admin.get(), operator_id.c_str(), "app", "Measure"), -7);
}

// A command table that cannot be read says nothing of the user's rights: the failure is the
// database's (-12), never a refusal (-11) or a missing command (-7).
TEST_F(AppPerm, UnreadableCommandsAreADatabaseFailure) {
    ASSERT_EQ(import(cmds({"1", "Measure"})), 0);
    SessionPtr op = member_of("olga", {"Operator"});
    SessionPtr admin = open_session_of("ada", ORVIK_AUTH_PERM_ADMIN);
    ASSERT_TRUE(op && admin);
    ASSERT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "Measure"), 0);
    const std::string operator_id = role_id("Operator");
    // Renaming the table makes every read of it fail. The checks below then get -12, and renaming
    // it back restores the normal results.
    exec_sql("ALTER TABLE app_permissions RENAME TO app_permissions_away;");
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "Measure"), -12);
    EXPECT_EQ(orvik_auth_lookup_permission("app", "Measure"), -12);
    EXPECT_EQ(orvik_auth_role_revoke_cmd_permission(admin.get(), operator_id.c_str(), "app", "Measure"), -12);
    exec_sql("ALTER TABLE app_permissions_away RENAME TO app_permissions;");
    EXPECT_EQ(orvik_auth_check_cmd_permission(op.get(), "app", "Measure"), 0);
}

// The session check comes first: before init, for a null session and for an ended one, whatever the
// other arguments; then the administrator gate and only then the arguments.
struct SessionExport {
    // name is the test suffix. admin marks exports gated by the administrator right, and call runs
    // the export with one argument made invalid when bad is true.
    const char *name;
    bool admin;
    std::function<int(orvik_auth_session *, bool bad)> call;
};

std::vector<SessionExport> session_exports() {
    // Static, so its address stays valid in every call. It gives r a non-null start, so a refusal
    // can be seen to clear it.
    static orvik_auth_signature_reason sentinel;
    return {
        {"check_cmd_permission", false,
         [](orvik_auth_session *s, bool bad) { return orvik_auth_check_cmd_permission(s, "app", bad ? "" : "a"); }},
        {"role_grant_cmd_permission", true,
         [](orvik_auth_session *s, bool bad) {
             return orvik_auth_role_grant_cmd_permission(s, bad ? "" : "r", "app", "a");
         }},
        {"role_revoke_cmd_permission", true,
         [](orvik_auth_session *s, bool bad) {
             return orvik_auth_role_revoke_cmd_permission(s, "r", bad ? nullptr : "app", "a");
         }},
        {"get_signature_reasons", false,
         [](orvik_auth_session *s, bool bad) {
             orvik_auth_signature_reason *r = &sentinel;
             int n = 9;
             int rc = orvik_auth_get_signature_reasons(s, "app", &r, bad ? nullptr : &n);
             // Given out pointers are cleared on every refusal.
             if (rc != 0 && (r != nullptr || (!bad && n != 0))) return 1000;
             // r is freed on every path; after a refusal it is null.
             orvik_auth_free_signature_reasons(r);
             return rc;
         }},
    };
}

class SessionGate : public AppPerm, public ::testing::WithParamInterface<SessionExport> {};

TEST_P(SessionGate, SessionThenRightThenArguments) {
    ASSERT_EQ(import(cmds({"a"})), 0);
    SessionPtr reader = open_session_of("rita", ORVIK_AUTH_PERM_READ);
    SessionPtr admin = open_session_of("ada", ORVIK_AUTH_PERM_ADMIN);
    ASSERT_TRUE(reader && admin);
    const auto &call = GetParam().call;
    // A null session gets -3 whatever the arguments.
    EXPECT_EQ(call(nullptr, false), -3);
    // An administrator with one invalid argument gets -3. For the gated exports, a reader with the
    // same invalid argument gets -11, so the right is checked before the arguments.
    EXPECT_EQ(call(admin.get(), true), -3);
    if (GetParam().admin) {
        EXPECT_EQ(call(reader.get(), true), -11);
    }

    // Revoking the session at the database layer makes both calls get -10, the bad one too, so the
    // session check comes before the arguments.
    ASSERT_EQ(auth_db_session_revoke(admin->session_id), 0);
    EXPECT_EQ(call(admin.get(), true), -10);
    EXPECT_EQ(call(admin.get(), false), -10);

    orvik_auth_cleanup();
    // After cleanup even a null session gets -5, so the store check comes before everything else.
    EXPECT_EQ(call(reader.get(), false), -5);
    EXPECT_EQ(call(nullptr, true), -5);
}

INSTANTIATE_TEST_SUITE_P(Exports, SessionGate, ::testing::ValuesIn(session_exports()),
                         [](const auto &info) { return std::string(info.param.name); });

class Reasons : public AppPerm {
protected:
    // Formats the reasons as "id=name;" in the order returned. It expects a null array exactly
    // when the count is 0, and frees it in either case.
    std::string reasons_of(orvik_auth_session *s, const char *app = "app") {
        orvik_auth_signature_reason *r = nullptr;
        int n = -1;
        EXPECT_EQ(orvik_auth_get_signature_reasons(s, app, &r, &n), 0);
        EXPECT_EQ(r == nullptr, n == 0);
        std::string out;
        for (int i = 0; i < n; ++i) out += std::string(r[i].reason_id) + "=" + r[i].reason_name + ";";
        orvik_auth_free_signature_reasons(r);
        return out;
    }
};

TEST_F(Reasons, EachIdOnceInRoleOrderThenNumericOrder) {
    ASSERT_EQ(import(cmds({"a"}) +
                     "<SIGNATURE_REASONS><DEFAULT_RIGHTS><GRANT>QA</GRANT></DEFAULT_RIGHTS>"
                     "<REASON ID='10' NAME='Ten'/><REASON ID='2' NAME='Two'><GRANT>Operator</GRANT></REASON>"
                     "<REASON ID='1' NAME='Op one'><GRANT>Operator</GRANT></REASON>"
                     "<REASON ID='1' NAME='QA one'><GRANT>QA</GRANT></REASON>"
                     "<REASON ID='7' NAME='Nobody'><GRANT>Nobody</GRANT></REASON></SIGNATURE_REASONS>"),
              0);
    SessionPtr op = member_of("olga", {"Operator"});
    SessionPtr qa = member_of("quinn", {"QA"});
    SessionPtr both = member_of("bo", {"Operator", "QA"});
    SessionPtr none = open_session_of("nils", ORVIK_AUTH_PERM_READ);
    ASSERT_TRUE(op && qa && both && none);
    // Each role sees only reasons granted to it, or reasons from the defaults that carry no GRANT
    // of their own. Reason 7 goes to no user here, since no one holds the role Nobody.
    EXPECT_EQ(reasons_of(op.get()), "1=Op one;2=Two;");
    EXPECT_EQ(reasons_of(qa.get()), "1=QA one;10=Ten;");
    EXPECT_EQ(reasons_of(none.get()), "");
    EXPECT_EQ(reasons_of(op.get(), "other"), "");
    // The first of the user's roles, in the order the database lists them, names a shared reason.
    const std::string first = query_text("SELECT r.role_name FROM roles r JOIN user_roles ur ON r.role_id = ur.role_id"
                                         " WHERE ur.user_id = '" +
                                         std::string(both->user_id) + "';");
    // For the user with both roles, the first listed role names the shared reason 1. Its other
    // reasons follow in numeric order, then the other role's unseen ids.
    EXPECT_EQ(reasons_of(both.get()), first == "Operator" ? "1=Op one;2=Two;10=Ten;" : "1=QA one;10=Ten;2=Two;");

    // A new import replaces the reasons.
    ASSERT_EQ(import(cmds({"a"}) + "<SIGNATURE_REASONS><REASON ID='3'><GRANT>Operator</GRANT></REASON>"
                                   "</SIGNATURE_REASONS>"),
              0);
    // The new import replaces all reasons. A reason without a NAME lists with an empty name.
    EXPECT_EQ(reasons_of(both.get()), "3=;");
}

// Reason rows name the role as the roles table spells it, whatever case the declaration used.
TEST_F(Reasons, RoleNamesInAnyCaseKeepTheirReasons) {
    ASSERT_EQ(import(cmds({"a"}, "Operator") +
                     "<SIGNATURE_REASONS><REASON ID='1' NAME='One'><GRANT>Operator</GRANT></REASON>"
                     "<REASON ID='2' NAME='Two'><GRANT>operator</GRANT></REASON>"
                     "<DEFAULT_RIGHTS><GRANT>OPERATOR</GRANT></DEFAULT_RIGHTS><REASON ID='3' NAME='Three'/>"
                     "</SIGNATURE_REASONS>"),
              0);
    // Operator, operator and OPERATOR are all stored as Operator, and no second role is created.
    EXPECT_EQ(query_text("SELECT group_concat(DISTINCT role_name) FROM signature_reasons;"), "Operator");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM roles;"), 1);
    SessionPtr op = member_of("olga", {"Operator"});
    ASSERT_TRUE(op);
    // Reason 3, taken from the defaults, lists with the two reasons granted explicitly.
    EXPECT_EQ(reasons_of(op.get()), "1=One;2=Two;3=Three;");
}

}  // namespace
