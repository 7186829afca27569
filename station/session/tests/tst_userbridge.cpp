// Users, roles, command permissions and the declaration's import through the session manager,
// against the real libraries on files in a fresh temporary directory.
#include "BridgeFixture.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QTest>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// Imports a directory person as a shadow user with the role; its id.
QString importPerson(orvik_auth_session *admin, const char *name, const char *dn, const char *role)
{
    // The entry is value-initialised, so every field left unset is empty. snprintf cuts each text
    // to its buffer and always terminates it. The person's name fills both the username and the
    // display name.
    orvik_auth_ldap_entry entry{};
    std::snprintf(entry.username, sizeof entry.username, "%s", name);
    std::snprintf(entry.dn, sizeof entry.dn, "%s", dn);
    std::snprintf(entry.display_name, sizeof entry.display_name, "%s", name);
    // The library writes the new account's id here; zeroing first keeps the buffer terminated.
    char id[65] = {};
    // Imports with source 0 and the given role. Any nonzero status turns into an empty id, which
    // callers test with isEmpty.
    if (orvik_auth_ldap_import_user(admin, 0, &entry, role, id, sizeof id) != 0)
        return QString();
    return QString::fromUtf8(id);
}

// The add call hands back no id, so the grant's id is taken as the largest id in the grant list
// afterwards. This relies on the newest grant having the largest id: with grants 1 and 2 already
// present, a third add yields 3. Returns -1 when the add is refused or the list comes back empty,
// which is why callers check for > 0 or for -1.
int grantId(orvik_auth_session *admin, int source, const char *dn, const char *role, int recursive)
{
    if (orvik_auth_ldap_ou_role_add(admin, source, dn, role, recursive) != 0)
        return -1;
    orvik_auth_ldap_ou_role *grants = nullptr;
    int count = 0;
    int id = -1;
    // The list is asked for with source 0, yet it must also return grants added under sources 1
    // and 2. userListContainerRows compares these ids with the ones the user list reports for
    // grants of both sources.
    if (orvik_auth_ldap_ou_role_list(admin, 0, &grants, &count) == 0) {
        for (int i = 0; i < count; ++i)
            id = std::max(id, int(grants[i].id));
    }
    // Runs whether or not the list call succeeded; grants is still nullptr if nothing was handed
    // back.
    orvik_auth_ldap_free_ou_roles(grants);
    return id;
}

// The group flag is matched as well as the name because a container row and a user row may carry
// the same text. The pointer points into rows and is valid only while that list lives; it is
// nullptr when no row matches.
const UserInfo *rowNamed(const QList<UserInfo> &rows, const QString &name, bool group)
{
    for (const UserInfo &row : rows) {
        if (row.username == name && row.isGroup == group)
            return &row;
    }
    return nullptr;
}

} // namespace

// Runs the session manager's user, role and command-permission paths against a fresh station per
// test. Most calls go through answer<T>, which hands a lambda an asker and a completion and
// returns the answer as an optional. The audit rows each path leaves are read back with stored().
class TestUserBridge : public sorvane::testing::BridgeFixture
{
    Q_OBJECT

private Q_SLOTS:
    void importBeforeSignInIsTheSystems();
    void startupImportEndsAtTheFirstSignIn();
    void importNeedsAnAdministrator_data();
    void importNeedsAnAdministrator();
    void failedImportWritesNothing();
    void commandOpsNeedASession_data();
    void commandOpsNeedASession();
    void commandCheckAndGrant();
    void refusedCommandIsInTheTrail();
    void appPermissionListIsEmpty();
    void roleCreateListDelete();
    void userChangeRows_data();
    void userChangeRows();
    void ownAccountIsRefused_data();
    void ownAccountIsRefused();
    void statusChange_data();
    void statusChange();
    void createUser_data();
    void createUser();
    void nonAdministratorChangesNothing_data();
    void nonAdministratorChangesNothing();
    void userListRowsAndCounts();
    void userListContainerRows();
    void userListNeedsAnAdministrator();
    void loginCountsReachPastTheDefaultWindow();
    void missingUserIsRefused_data();
    void missingUserIsRefused();

private:
    // Creates a role through the manager; its id, empty when refused.
    QString addRole(const QString &name);
    // An administrator's import of the station's declaration; kNoAnswer when no answer came.
    AppPermImportAnswer import(const QString &xmlPath)
    {
        // When no answer comes, value_or substitutes kNoAnswer with a count of 0. The caller's
        // outcome comparison then fails instead of reading an empty optional.
        return answer<AppPermImportAnswer>([&](const QObject *asker, auto done) {
                   manager->importAppPermissions(asker, "halvo_station", xmlPath, done);
               })
            .value_or(AppPermImportAnswer{kNoAnswer, 0});
    }
    // The check of one of the station's commands; kNoAnswer when no answer came.
    CmdPermAnswer checkCommand(const QString &cmdId)
    {
        // The fallback echoes neither app nor command and grants nothing, so a missing answer
        // fails every field check.
        return answer<CmdPermAnswer>([&](const QObject *asker, auto done) {
                   manager->checkCmdPermission(asker, "halvo_station", cmdId, done);
               })
            .value_or(CmdPermAnswer{kNoAnswer, QString(), QString(), false});
    }
    // A reset ("reset") or deletion (any other op) of one user, answered.
    std::optional<UserOpAnswer> resetOrDelete(const QString &op, const QString &userId)
    {
        // Stays an optional so callers can QVERIFY that an answer came before reading op, userId
        // or tempPassword.
        return answer<UserOpAnswer>([&](const QObject *asker, auto done) {
            if (op == QLatin1String("reset"))
                manager->resetUserPassword(asker, userId, done);
            else
                manager->deleteUser(asker, userId, done);
        });
    }
    // A missing answer becomes an empty list, so a caller sees the same result as for a station
    // with no roles.
    QList<RoleInfo> listRoles()
    {
        const auto a
            = answer<RolesAnswer>([this](const QObject *asker, auto done) { manager->listRoles(asker, done); });
        return a ? a->roles : QList<RoleInfo>();
    }
    // As with listRoles, a missing answer and an empty user list look the same to the caller.
    QList<UserInfo> listUsers()
    {
        const auto a
            = answer<UsersAnswer>([this](const QObject *asker, auto done) { manager->listUsers(asker, done); });
        return a ? a->users : QList<UserInfo>();
    }
};

// Checks the first import in a fresh station, made before anyone signs in. It must succeed and
// leave exactly one row, under the name system.
void TestUserBridge::importBeforeSignInIsTheSystems()
{
    setUpStation();
    const QString xml = declaration({"Measure", "ClearData"});
    // The declaration names two commands, and the answer's count reports both.
    const AppPermImportAnswer imported = startupImport(xml);
    QCOMPARE(imported.outcome, authOutcome(0));
    QCOMPARE(imported.count, 2);
    // A fresh station has no rows before this one, so the single row must be the import.
    const QList<StoredEvent> rows = stored();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].username, QStringLiteral("system"));
    QCOMPARE(rows[0].action, QStringLiteral("APP_PERM_IMPORT"));
    QCOMPARE(rows[0].target, QStringLiteral("app:halvo_station"));
    // An import has no old value and does carry a new one.
    QVERIFY(rows[0].oldNull);
    QVERIFY(!rows[0].newNull);
    QCOMPARE(rows[0].reason, QStringLiteral("导入应用权限"));
    // Event type 2 and outcome 0 are the values this row is expected to carry; the later user and
    // role rows expect the same pair.
    QCOMPARE(rows[0].eventType, 2);
    QCOMPARE(rows[0].outcome, 0);
    // The system stood in for that one write only: nobody is the actor yet.
    QCOMPARE(logEvent("LOCK", "session:x", AuditEventType::Session, AuditOutcome::Success).outcome,
             authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    // The refused LOCK event added no row.
    QCOMPARE(stored().size(), 1);
}

// The startup import is open only until the first sign-in. After that it behaves as an ordinary
// import that needs a signed-in caller.
void TestUserBridge::startupImportEndsAtTheFirstSignIn()
{
    setUpStation();
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // Signed in, it is an administrator's import like any other, under his name.
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    // The second import's row is named after the signed-in administrator, not system.
    QCOMPARE(stored().last().username, kAdmin);
    // After a sign-out nobody may import: the start is over.
    signOut();
    const int before = stored().size();
    // A larger declaration is used, so a wrongly accepted import would show a count of 2.
    const AppPermImportAnswer refused = startupImport(declaration({"Measure", "ClearData"}));
    QCOMPARE(refused.outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(refused.count, 0);
    // A refusal with nobody signed in adds no row.
    QCOMPARE(stored().size(), before);
}

void TestUserBridge::importNeedsAnAdministrator_data()
{
    // clang-format off
    QTest::addColumn<QString>("caller");
    QTest::addColumn<int>("code");

    // Three callers: nobody, an account with no roles, and the administrator. The expected code
    // follows from each.
    QTest::newRow("nobody signed in") << "" << ORVIK_AUTH_ERR_NOT_INITIALIZED;
    QTest::newRow("operator without rights") << "bob" << ORVIK_AUTH_ERR_PERMISSION_DENIED;
    QTest::newRow("administrator") << "admin" << 0;
    // clang-format on
}

void TestUserBridge::importNeedsAnAdministrator()
{
    QFETCH(QString, caller);
    QFETCH(int, code);

    setUpStation();
    // addUser returns the new account's password; an empty one means the account could not be
    // made.
    const QString bobPw = addUser(QStringLiteral("bob"));
    QVERIFY(!bobPw.isEmpty());
    // Runs before any sign-in, so it uses the system's startup import.
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    // An empty caller skips the sign-in, which leaves the station with nobody signed in.
    if (!caller.isEmpty())
        QCOMPARE(signIn(caller, caller == kAdmin ? kAdminPw : bobPw).outcome, authOutcome(0));
    const int before = stored().size();

    // A declaration of the caller's own that would hand out a new command.
    const AppPermImportAnswer a = import(declaration({"Measure", "ClearData"}, QStringLiteral("Administrator")));
    QCOMPARE(a.outcome, authOutcome(code));
    const QList<StoredEvent> rows = stored();
    // A refusal for want of rights is in the trail as well; one without a session has nobody to name.
    const bool written = code == 0 || code == ORVIK_AUTH_ERR_PERMISSION_DENIED;
    QCOMPARE(rows.size(), before + (written ? 1 : 0));
    if (written) {
        QCOMPARE(rows.last().action, QStringLiteral("APP_PERM_IMPORT"));
        // In stored rows, outcome 0 marks success and 1 marks a refusal.
        QCOMPARE(rows.last().outcome, code == 0 ? 0 : 1);
    }

    // Whether the new command exists tells whether the declaration was taken.
    if (caller != kAdmin)
        QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // ClearData exists only in the second declaration, so the administrator is granted it only if
    // that import was taken. code == 0 covers that case alone.
    QCOMPARE(checkCommand("ClearData").granted, code == 0);
}

// A declaration path that names no file is refused with NOT_FOUND and leaves the trail unchanged.
void TestUserBridge::failedImportWritesNothing()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const int before = stored().size();
    QCOMPARE(import(path("missing.xml")).outcome, authOutcome(ORVIK_AUTH_ERR_NOT_FOUND));
    QCOMPARE(stored().size(), before);
}

void TestUserBridge::commandOpsNeedASession_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::newRow("grant") << "grant";
    QTest::newRow("revoke") << "revoke";
    QTest::newRow("check") << "check";
    // clang-format on
}

// Each of grant, revoke and check is made with nobody signed in, after the startup import has
// declared Measure.
void TestUserBridge::commandOpsNeedASession()
{
    QFETCH(QString, op);
    setUpStation();
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    if (op == QLatin1String("check")) {
        // A refused check still echoes the app and the command it was asked about.
        const CmdPermAnswer a = checkCommand("Measure");
        QCOMPARE(a.outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
        QCOMPARE(a.appName, QStringLiteral("halvo_station"));
        QCOMPARE(a.cmdId, QStringLiteral("Measure"));
        QVERIFY(!a.granted);
        return;
    }
    // The role "r" is never looked up: the missing session refuses the call first, as the expected
    // NOT_INITIALIZED code shows.
    const auto a = answer<RoleOpAnswer>([&](const QObject *asker, auto done) {
        if (op == QLatin1String("grant"))
            manager->grantCmdPermission(asker, "r", "halvo_station", "Measure", done);
        else
            manager->revokeCmdPermission(asker, "r", "halvo_station", "Measure", done);
    });
    QVERIFY(a);
    QCOMPARE(a->op, op == QLatin1String("grant") ? RoleOp::GrantCommand : RoleOp::RevokeCommand);
    QCOMPARE(a->outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    // A refused role operation carries the fixed failure text as its detail.
    QCOMPARE(a->detail, QStringLiteral("失败"));
}

void TestUserBridge::commandCheckAndGrant()
{
    setUpStation();
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // Even the administrator is refused a command the declaration never named.
    const CmdPermAnswer undeclared = checkCommand("Nothing");
    QCOMPARE(undeclared.outcome, authOutcome(ORVIK_AUTH_ERR_PERMISSION_DENIED));
    QCOMPARE(undeclared.appName, QStringLiteral("halvo_station"));
    QCOMPARE(undeclared.cmdId, QStringLiteral("Nothing"));
    QVERIFY(!undeclared.granted);
    // Granting to a role that does not exist fails; only failure is checked, not which code comes
    // back.
    const auto unknown = answer<RoleOpAnswer>([this](const QObject *asker, auto done) {
        manager->grantCmdPermission(asker, "no-such-role", "halvo_station", "Nothing", done);
    });
    QVERIFY(unknown);
    QCOMPARE(unknown->op, RoleOp::GrantCommand);
    QVERIFY(!unknown->outcome.ok());
    QCOMPARE(unknown->detail, QStringLiteral("失败"));
}

// A declared command refused by the permission check is in the trail beside what was allowed; a
// command held writes nothing.
void TestUserBridge::refusedCommandIsInTheTrail()
{
    setUpStation();
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    // bob holds no role, so he holds no declared command either.
    const QString bobPw = addUser("bob");
    QCOMPARE(signIn("bob", bobPw).outcome, authOutcome(0));
    const int before = stored().size();
    QCOMPARE(checkCommand("Measure").outcome, authOutcome(ORVIK_AUTH_ERR_PERMISSION_DENIED));
    // mid(before) keeps only the rows the check itself wrote.
    const QList<StoredEvent> rows = stored().mid(before);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].action, QStringLiteral("CMD_CHECK"));
    QCOMPARE(rows[0].target, QStringLiteral("cmd:halvo_station:Measure"));
    QCOMPARE(rows[0].username, QStringLiteral("bob"));
    // The reason carries the numeric result code of the refusal, in the form code=<number>, as
    // createUser also shows.
    QCOMPARE(rows[0].reason, QStringLiteral("code=-11"));
    QCOMPARE(rows[0].outcome, 1);
    signOut();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // A granted check must leave the trail as it was.
    const int held = stored().size();
    QCOMPARE(checkCommand("Measure").outcome, authOutcome(0));
    QCOMPARE(stored().size(), held);
}

// Runs without setUpStation or a sign-in, and still gets outcome 0 with no permissions.
void TestUserBridge::appPermissionListIsEmpty()
{
    const auto a = answer<AppPermListAnswer>(
        [this](const QObject *asker, auto done) { manager->listAppPermissions(asker, "anything", done); });
    QVERIFY(a);
    QCOMPARE(a->outcome, authOutcome(0));
    QVERIFY(a->perms.isEmpty());
}

// The create answer carries no role id, so a role counts as made only when the answer is a Create
// with an ok outcome and the success detail. Its id is then found by name in the role list; an
// empty id means it was refused or not listed.
QString TestUserBridge::addRole(const QString &name)
{
    const auto created = answer<RoleOpAnswer>(
        [&](const QObject *asker, auto done) { manager->createRole(asker, name, QString(), 0x1u, done); });
    if (!created || created->op != RoleOp::Create || !created->outcome.ok()
        || created->detail != QStringLiteral("成功"))
        return QString();
    for (const RoleInfo &role : listRoles()) {
        if (role.roleName == name)
            return role.roleId;
    }
    return QString();
}

void TestUserBridge::roleCreateListDelete()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // Creation goes through the manager; the listing below reads the stored fields back.
    const QString id = addRole("QA");
    QVERIFY(!id.isEmpty());
    const auto listed
        = answer<RolesAnswer>([this](const QObject *asker, auto done) { manager->listRoles(asker, done); });
    QVERIFY(listed);
    QCOMPARE(listed->outcome, authOutcome(0));
    bool found = false;
    for (const RoleInfo &role : listed->roles) {
        if (role.roleId != id)
            continue;
        found = true;
        QCOMPARE(role.description, QString()); // sent as an empty text, which the library accepts
        // The first byte of the permission bits must equal the 0x1 mask given at creation.
        QCOMPARE(role.permissions.bits[0], uint8_t(0x1));
        QVERIFY(role.createdAt.isValid());
    }
    QVERIFY(found);
    const auto deleteRole = [&] {
        return answer<RoleOpAnswer>([&](const QObject *asker, auto done) { manager->deleteRole(asker, id, done); });
    };
    const auto deleted = deleteRole();
    QVERIFY(deleted);
    QCOMPARE(deleted->op, RoleOp::Delete);
    QCOMPARE(deleted->outcome, authOutcome(0));
    QCOMPARE(deleted->detail, QStringLiteral("成功"));
    // Deleting the same id again gives NOT_FOUND with the failure detail.
    const auto again = deleteRole();
    QVERIFY(again);
    QCOMPARE(again->op, RoleOp::Delete);
    QCOMPARE(again->outcome, authOutcome(ORVIK_AUTH_ERR_NOT_FOUND));
    QCOMPARE(again->detail, QStringLiteral("失败"));
    // The create row is second-to-last and the delete row is last, so the refused second delete
    // wrote no row. The create row's target names the role, while the delete row's target names
    // its id.
    const QList<StoredEvent> rows = stored();
    QCOMPARE(rows[rows.size() - 2].action, QStringLiteral("ROLE_CREATE"));
    QCOMPARE(rows[rows.size() - 2].target, QStringLiteral("role:QA"));
    QCOMPARE(rows[rows.size() - 2].newValue, id);
    QVERIFY(rows[rows.size() - 2].oldNull);
    QCOMPARE(rows[rows.size() - 2].reason, QStringLiteral("创建角色"));
    QCOMPARE(rows.last().action, QStringLiteral("ROLE_DELETE"));
    QVERIFY(rows.last().oldNull && rows.last().newNull);
    QCOMPARE(rows.last().target, QStringLiteral("role:%1").arg(id));
    QCOMPARE(rows.last().reason, QStringLiteral("删除角色"));
}

void TestUserBridge::userChangeRows_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("oldNull");
    QTest::addColumn<bool>("newNull");
    // Reset and delete carry neither an old nor a new value. An assignment carries only a new
    // value and a revocation only an old one.
    QTest::newRow("reset") << "reset" << "USER_RESET_PWD" << "管理员重置密码" << true << true;
    QTest::newRow("delete") << "delete" << "USER_DELETE" << "删除用户" << true << true;
    QTest::newRow("assign") << "assign" << "USER_ROLE_ASSIGN" << "分配角色" << true << false;
    QTest::newRow("revoke") << "revoke" << "USER_ROLE_REVOKE" << "撤销角色" << false << true;
    // clang-format on
}

// bob is created before the sign-in, so every row written after the sign-in is the
// administrator's.
void TestUserBridge::userChangeRows()
{
    QFETCH(QString, op);
    QFETCH(QString, action);
    QFETCH(QString, reason);
    QFETCH(bool, oldNull);
    QFETCH(bool, newNull);
    setUpStation();
    QVERIFY(!addUser("bob").isEmpty());
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const QString roleId = addRole("QA");
    QVERIFY(!roleId.isEmpty());
    const QString bobId = idOf("bob");
    QVERIFY(!bobId.isEmpty());
    // Role operations answer with UserRoleOpAnswer, while reset and delete answer with
    // UserOpAnswer, so they take separate branches.
    const bool withRole = op == QLatin1String("assign") || op == QLatin1String("revoke");
    // The lambda captures bobId and roleId by reference, so it can be used again below for the
    // second assignment.
    auto roleChange = [&](const QString &what) {
        return answer<UserRoleOpAnswer>([&](const QObject *asker, auto done) {
            if (what == QLatin1String("assign"))
                manager->assignUserRole(asker, bobId, roleId, done);
            else
                manager->revokeUserRole(asker, bobId, roleId, done);
        });
    };
    // A revocation needs a role in place first, so bob is assigned QA before the revoke being
    // checked.
    if (op == QLatin1String("revoke")) {
        const auto assigned = roleChange("assign");
        QVERIFY(assigned && assigned->outcome.ok());
    }
    // Only a reset fills this; for every other op it stays empty.
    QString handed;
    if (withRole) {
        const auto a = roleChange(op);
        QVERIFY(a);
        QCOMPARE(a->op, op == QLatin1String("assign") ? UserRoleOp::Assign : UserRoleOp::Revoke);
        QCOMPARE(a->outcome, authOutcome(0));
        QCOMPARE(a->detail, QStringLiteral("成功"));
    } else {
        const auto a = resetOrDelete(op, bobId);
        QVERIFY(a);
        QCOMPARE(a->op, op == QLatin1String("reset") ? UserOp::Reset : UserOp::Delete);
        QCOMPARE(a->userId, bobId);
        QCOMPARE(a->outcome, authOutcome(0));
        handed = a->tempPassword;
    }
    // A reset hands the new password to the administrator in its answer, and to nobody else.
    QCOMPARE(handed.isEmpty(), op != QLatin1String("reset"));
    // The target names bob by username, not by id.
    const StoredEvent row = stored().last();
    QCOMPARE(row.username, kAdmin);
    QCOMPARE(row.action, action);
    QCOMPARE(row.target, QStringLiteral("user:bob"));
    QCOMPARE(row.reason, reason);
    QCOMPARE(row.oldNull, oldNull);
    QCOMPARE(row.newNull, newNull);
    QCOMPARE(row.eventType, 2);
    QCOMPARE(row.outcome, 0);
    if (op == QLatin1String("assign")) {
        // A second assignment is refused by the library and leaves no row.
        const int before = stored().size();
        const auto again = roleChange("assign");
        QVERIFY(again);
        QCOMPARE(again->op, UserRoleOp::Assign);
        QCOMPARE(again->outcome, authOutcome(ORVIK_AUTH_ERR_EXISTS));
        QCOMPARE(again->detail, QStringLiteral("失败"));
        QCOMPARE(stored().size(), before);
    }
    // Runs only for a reset. The new password must appear in none of the row's texts, and bob must
    // then sign in with it.
    if (!handed.isEmpty()) {
        for (const QString &text : {row.target, row.oldValue, row.newValue, row.reason})
            QVERIFY(!text.contains(handed));
        signOut();
        QCOMPARE(signIn(QStringLiteral("bob"), handed).outcome, authOutcome(0));
    }
}

void TestUserBridge::ownAccountIsRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::newRow("reset") << "reset";
    QTest::newRow("delete") << "delete";
    // clang-format on
}

// An administrator's reset or deletion of his own account is refused with INVALID_ARG.
void TestUserBridge::ownAccountIsRefused()
{
    QFETCH(QString, op);
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // The manager's sign-in answer is not used to get the id; a direct library sign-in reads the
    // administrator's user_id, and that session is logged out at once.
    orvik_auth_session *admin = nullptr;
    QCOMPARE(orvik_auth_authenticate("admin", kAdminPw.toUtf8().constData(), 0, nullptr, nullptr, &admin), 0);
    const QString ownId = QString::fromUtf8(admin->user_id);
    orvik_auth_logout(admin);
    settle();
    const int before = stored().size();
    const auto a = resetOrDelete(op, ownId);
    QVERIFY(a);
    QCOMPARE(a->op, op == QLatin1String("reset") ? UserOp::Reset : UserOp::Delete);
    QCOMPARE(a->userId, ownId);
    // The refusal carries the id as sent, no temporary password, and writes no row.
    QCOMPARE(a->outcome, authOutcome(ORVIK_AUTH_ERR_INVALID_ARG));
    QVERIFY(a->tempPassword.isEmpty());
    QCOMPARE(stored().size(), before);
}

void TestUserBridge::statusChange_data()
{
    // clang-format off
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("newLabel");
    // Statuses 1 to 3 are accepted, each with its own label. -1 and 4 lie outside the accepted
    // ones, and the administrator's own account is refused whatever the status.
    QTest::newRow("disable") << false << 2 << 0 << "禁用";
    QTest::newRow("lock") << false << 1 << 0 << "锁定";
    QTest::newRow("expire") << false << 3 << 0 << "过期";
    QTest::newRow("below range") << false << -1 << int(ORVIK_AUTH_ERR_INVALID_ARG) << QString();
    QTest::newRow("above range") << false << 4 << int(ORVIK_AUTH_ERR_INVALID_ARG) << QString();
    QTest::newRow("own account") << true << 2 << int(ORVIK_AUTH_ERR_INVALID_ARG) << QString();
    // clang-format on
}

void TestUserBridge::statusChange()
{
    QFETCH(bool, own);
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, newLabel);
    setUpStation();
    QVERIFY(!addUser("bob").isEmpty());
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // own selects the administrator's id in place of bob's.
    const QString id = idOf(own ? kAdmin : QStringLiteral("bob"));
    const int before = stored().size();
    const auto a = answer<UserOpAnswer>(
        [&](const QObject *asker, auto done) { manager->setUserStatus(asker, id, UserStatus(status), done); });
    QVERIFY(a);
    QCOMPARE(a->op, UserOp::Status);
    QCOMPARE(a->userId, id);
    QCOMPARE(a->outcome, authOutcome(code));
    QVERIFY(a->tempPassword.isEmpty());
    const QList<StoredEvent> rows = stored();
    // Every refusal in this table leaves the trail unchanged.
    if (code != 0) {
        QCOMPARE(rows.size(), before);
        return;
    }
    QCOMPARE(rows.size(), before + 1);
    QCOMPARE(rows.last().action, QStringLiteral("USER_UPDATE"));
    QCOMPARE(rows.last().target, QStringLiteral("user:bob"));
    QCOMPARE(rows.last().reason, QStringLiteral("变更用户状态"));
    orvik_audit_event *events = nullptr;
    int count = 0;
    // events[0] is read as the status change that stored().last() also shows, so this relies on
    // the unfiltered query listing the newest event first.
    QCOMPARE(orvik_audit_query(nullptr, &events, &count), 0);
    const QString oldValue = QString::fromUtf8(events[0].old_value);
    const QString newValue = QString::fromUtf8(events[0].new_value);
    // The texts were copied into QStrings before the events are freed.
    orvik_audit_free_events(events, count);
    // bob started in the state whose label is the old value; the new label is the one the row's
    // status maps to.
    QCOMPARE(oldValue, QStringLiteral("正常"));
    QCOMPARE(newValue, newLabel);
}

void TestUserBridge::createUser_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QString>("role"); // "QA" stands for the id of a role that exists
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("roleCode");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("no role") << "bob" << "Bob B" << "" << 0 << 0 << QStringList{"USER_CREATE"};
    QTest::newRow("with role") << "bob" << "Bob B" << "QA" << 0 << 0 << QStringList{"USER_CREATE", "USER_ASSIGN_ROLE"};
    // The account is made, but the assignment to a missing role fails with EXISTS. Both rows are
    // still written.
    QTest::newRow("refused role") << "bob" << "" << "no-such-role" << 0 << int(ORVIK_AUTH_ERR_EXISTS) << QStringList{"USER_CREATE", "USER_ASSIGN_ROLE"};
    // admin already exists, so creation is refused and no assignment is tried.
    QTest::newRow("name in use") << "admin" << "Other" << "QA" << int(ORVIK_AUTH_ERR_EXISTS) << 0 << QStringList{"USER_CREATE"};
    // Stored cut, the account would not be the one the trail names: refused whole.
    QTest::newRow("name over 63 bytes") << QString(128, 'n') << "Long" << "" << int(ORVIK_AUTH_ERR_INVALID_ARG) << 0 << QStringList{"USER_CREATE"};
    // A name of 128 one-byte characters is over the 63-byte limit. 43 copies of a three-byte UTF-8
    // character come to 129 bytes, over the 127-byte limit.
    QTest::newRow("full name over 127 bytes") << "bob" << QString::fromUtf8("名").repeated(43) << "" << int(ORVIK_AUTH_ERR_INVALID_ARG) << 0 << QStringList{"USER_CREATE"};
    // clang-format on
}

void TestUserBridge::createUser()
{
    QFETCH(QString, name);
    QFETCH(QString, fullName);
    QFETCH(QString, role);
    QFETCH(int, code);
    QFETCH(int, roleCode);
    QFETCH(QStringList, actions);
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // Only "QA" is turned into the id of a real role; any other text is passed on as the role id
    // itself.
    const QString roleId = role == QLatin1String("QA") ? addRole("QA") : role;
    // An empty role column must leave roleId empty, and a nonempty one must yield an id.
    QVERIFY(!role.isEmpty() == !roleId.isEmpty());
    const int before = stored().size();

    const auto a = answer<UserCreatedAnswer>(
        [&](const QObject *asker, auto done) { manager->createUser(asker, name, fullName, QString(), roleId, done); });
    QVERIFY(a);
    QCOMPARE(a->outcome, authOutcome(code));
    QCOMPARE(a->username, name);
    const QString userId = a->userId;
    const QString tempPassword = a->tempPassword;
    // A role is requested only when the account was made and a role id was given.
    QCOMPARE(a->roleRequested, code == 0 && !roleId.isEmpty());
    // With no role requested, the role outcome is 0 all the same.
    QCOMPARE(a->roleOutcome, authOutcome(roleCode));

    // All rows written by the create must be the administrator's and have event type 2. Their
    // actions must match the expected list in order.
    const QList<StoredEvent> rows = stored().mid(before);
    QStringList written;
    for (const StoredEvent &row : rows) {
        written << row.action;
        QCOMPARE(row.username, kAdmin);
        QCOMPARE(row.eventType, 2);
        // The password is the administrator's to hand on, never the trail's.
        if (!tempPassword.isEmpty()) {
            for (const QString &text : {row.target, row.oldValue, row.newValue, row.reason})
                QVERIFY(!text.contains(tempPassword));
        }
    }
    QCOMPARE(written, actions);
    // A refused create hands back no id and no password, and leaves one failure row under the name
    // as typed.
    if (code != 0) {
        QVERIFY(userId.isEmpty());
        QVERIFY(tempPassword.isEmpty());
        // The refusal is in the trail under the name as typed.
        QCOMPARE(rows[0].target, QStringLiteral("user:%1").arg(name));
        QCOMPARE(rows[0].outcome, 1);
        QCOMPARE(rows[0].reason, QStringLiteral("code=%1").arg(code));
        // admin exists already, so idOf would find it; the missing-account check is skipped for
        // it.
        if (name != kAdmin)
            QVERIFY(idOf(name).isEmpty());
        return;
    }
    // The id in the answer is the one the station now holds for that name.
    QCOMPARE(userId, idOf(name));
    // A password of the account's own: long enough, and no other account's.
    QVERIFY(tempPassword.size() >= 12);
    // addUser creates another account and returns its password, which must differ from this one.
    QVERIFY(tempPassword != addUser(QStringLiteral("other")));
    QCOMPARE(rows[0].target, QStringLiteral("user:%1").arg(name));
    QVERIFY(rows[0].oldNull);
    QCOMPARE(rows[0].newValue, userId);
    // An empty full name is stored as a null reason; otherwise the reason is the full name.
    QCOMPARE(rows[0].reasonNull, fullName.isEmpty());
    QCOMPARE(rows[0].reason, fullName);
    // A second row exists only when a role was requested. Its target names both the user and the
    // role id, and its outcome and reason follow roleCode.
    if (rows.size() > 1) {
        QCOMPARE(rows[1].target, QStringLiteral("user:%1 role:%2").arg(name, roleId));
        QVERIFY(rows[1].oldNull);
        QCOMPARE(rows[1].newValue, userId);
        QCOMPARE(rows[1].outcome, roleCode == 0 ? 0 : 1);
        QCOMPARE(rows[1].reason, roleCode == 0 ? QStringLiteral("创建时自动分配角色") : QStringLiteral("分配角色失败"));
    }
    // The new account signs in with the password handed out, and must change it.
    signOut();
    // Signing in with the handed-out password must succeed for the new account.
    QCOMPARE(signIn(name, tempPassword).outcome, authOutcome(0));
}

void TestUserBridge::nonAdministratorChangesNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("action"); // of the failure row the refusal leaves
    QTest::newRow("create") << "create" << "USER_CREATE";
    QTest::newRow("status") << "status" << "USER_UPDATE";
    QTest::newRow("reset") << "reset" << "USER_RESET_PWD";
    QTest::newRow("delete") << "delete" << "USER_DELETE";
    QTest::newRow("assign") << "assign" << "USER_ROLE_ASSIGN";
    QTest::newRow("revoke") << "revoke" << "USER_ROLE_REVOKE";
    // clang-format on
}

// carl and his role are set up directly through the library. bob, who holds no role, then tries
// each user operation on carl, and on a new account for create.
void TestUserBridge::nonAdministratorChangesNothing()
{
    QFETCH(QString, op);
    QFETCH(QString, action);
    setUpStation();
    const QString bobPw = addUser("bob");
    QVERIFY(!addUser("carl").isEmpty());
    const QString carlId = idOf("carl");
    QString roleId;
    // role_id is copied before the role is destroyed. carl's assignment then gives the final check
    // a role to count.
    asAdmin([&](orvik_auth_session *admin) {
        orvik_auth_role *role = nullptr;
        QCOMPARE(orvik_auth_role_create(admin, "QA", "", 0x1u, &role), 0);
        roleId = QString::fromUtf8(role->role_id);
        orvik_auth_role_destroy(role);
        QCOMPARE(orvik_auth_user_assign_role(admin, carlId.toUtf8().constData(), roleId.toUtf8().constData()), 0);
    });
    QCOMPARE(signIn("bob", bobPw).outcome, authOutcome(0));
    const int before = stored().size();

    // An optional lets each branch's answer type hand back a single outcome for the shared check
    // below.
    std::optional<Outcome> outcome;
    if (op == QLatin1String("create")) {
        const auto a = answer<UserCreatedAnswer>([&](const QObject *asker, auto done) {
            manager->createUser(asker, "dora", "Dora", QString(), roleId, done);
        });
        QVERIFY(a);
        outcome = a->outcome;
        // A refused create never reaches the role request.
        QCOMPARE(a->roleRequested, false);
        QVERIFY(idOf("dora").isEmpty());
    } else if (op == QLatin1String("assign") || op == QLatin1String("revoke")) {
        const auto a = answer<UserRoleOpAnswer>([&](const QObject *asker, auto done) {
            if (op == QLatin1String("assign"))
                manager->assignUserRole(asker, carlId, roleId, done);
            else
                manager->revokeUserRole(asker, carlId, roleId, done);
        });
        QVERIFY(a);
        outcome = a->outcome;
    } else {
        const auto a = answer<UserOpAnswer>([&](const QObject *asker, auto done) {
            if (op == QLatin1String("status"))
                manager->setUserStatus(asker, carlId, UserStatus::Disabled, done);
            else if (op == QLatin1String("reset"))
                manager->resetUserPassword(asker, carlId, done);
            else
                manager->deleteUser(asker, carlId, done);
        });
        QVERIFY(a);
        outcome = a->outcome;
    }
    QCOMPARE(*outcome, authOutcome(ORVIK_AUTH_ERR_PERMISSION_DENIED));
    // The refusal is in the trail, under bob, as a failure of the operation he tried.
    const QList<StoredEvent> rows = stored().mid(before);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].action, action);
    QCOMPARE(rows[0].username, QStringLiteral("bob"));
    // The create row names the typed username; the others name carl by id, not by username.
    QCOMPARE(rows[0].target, op == QLatin1String("create") ? QStringLiteral("user:dora") : "user:" + carlId);
    QCOMPARE(rows[0].reason, QStringLiteral("code=-11"));
    QCOMPARE(rows[0].outcome, 1);
    QCOMPARE(rows[0].eventType, 2);
    // Carl is untouched: still active, still holding his role.
    asAdmin([&](orvik_auth_session *admin) {
        orvik_auth_user *carl = nullptr;
        QCOMPARE(orvik_auth_user_get(admin, carlId.toUtf8().constData(), &carl), 0);
        QCOMPARE(carl->status, 0);
        orvik_auth_user_destroy(carl);
        orvik_auth_role *roles = nullptr;
        int count = 0;
        QCOMPARE(orvik_auth_user_get_roles(admin, carlId.toUtf8().constData(), &roles, &count), 0);
        QCOMPARE(count, 1);
        orvik_auth_role_list_free(roles, count);
    });
}

// Five users and one container. Own roles, no roles, an imported user with a role, and an imported
// user whose rights come only from a container grant are each checked in the user list.
void TestUserBridge::userListRowsAndCounts()
{
    setUpStation();
    const QString bobPw = addUser("bob");
    QVERIFY(!addUser("carl").isEmpty());
    const QString bobId = idOf("bob");
    QString carolId;
    QString daveId;
    asAdmin([&](orvik_auth_session *admin) {
        // nullptr as the out pointer creates the role without handing it back, so its id is looked
        // up by name from the role list.
        QCOMPARE(orvik_auth_role_create(admin, "QA", "", 0x1u, nullptr), 0);
        QString qaId;
        orvik_auth_role *roles = nullptr;
        int count = 0;
        QCOMPARE(orvik_auth_role_list(admin, &roles, &count), 0);
        for (int i = 0; i < count; ++i) {
            if (QString::fromUtf8(roles[i].role_name) == QLatin1String("QA"))
                qaId = QString::fromUtf8(roles[i].role_id);
        }
        orvik_auth_role_list_free(roles, count);
        QCOMPARE(orvik_auth_user_assign_role(admin, bobId.toUtf8().constData(), qaId.toUtf8().constData()), 0);
        // carol keeps her QA role, so her own roles count even though her dn lies under ou=Lab.
        carolId = importPerson(admin, "carol", "uid=carol,ou=Lab,dc=halvo,dc=test", "QA");
        // Dave's rights come from his container once his own role is gone.
        daveId = importPerson(admin, "dave", "uid=dave,ou=Lab,dc=halvo,dc=test", "QA");
        QCOMPARE(orvik_auth_user_revoke_role(admin, daveId.toUtf8().constData(), qaId.toUtf8().constData()), 0);
        // A grant on ou=Lab with source 1, not recursive.
        QVERIFY(grantId(admin, 1, "ou=Lab,dc=halvo,dc=test", "QA", 0) > 0);
    });
    QVERIFY(!carolId.isEmpty() && !daveId.isEmpty());

    // Sign-ins: admin twice, bob once; a refused one counts for nobody.
    QCOMPARE(signIn("bob", "Wrong#pass1").outcome, authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    QCOMPARE(signIn("bob", bobPw).outcome, authOutcome(0));
    signOut();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    signOut();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));

    // Container rows come first; users follow in name order, which the names check below confirms.
    const QList<UserInfo> rows = listUsers();
    QCOMPARE(rows.size(), 6); // one container, five users
    QVERIFY(rows[0].isGroup);
    QStringList names;
    for (int i = 1; i < rows.size(); ++i)
        names << rows[i].username;
    QCOMPARE(names, (QStringList{"admin", "bob", "carl", "carol", "dave"}));

    const UserInfo *admin = rowNamed(rows, "admin", false);
    QCOMPARE(admin->loginCount, 2);
    QCOMPARE(admin->permissionSource, PermissionSource::OwnRoles);
    QVERIFY(!admin->roleNames.isEmpty());
    QVERIFY(admin->lastLoginAt.isValid());

    const UserInfo *bob = rowNamed(rows, "bob", false);
    QCOMPARE(bob->userId, bobId);
    QCOMPARE(bob->loginCount, 1);
    QCOMPARE(bob->roleNames, QStringList{"QA"});
    QCOMPARE(bob->permissionSource, PermissionSource::OwnRoles);
    QVERIFY(!bob->domainUser);
    QVERIFY(bob->createdAt.isValid());

    const UserInfo *carl = rowNamed(rows, "carl", false);
    QCOMPARE(carl->loginCount, 0);
    QCOMPARE(carl->permissionSource, PermissionSource::None);
    QVERIFY(!carl->lastLoginAt.isValid()); // never signed in

    const UserInfo *carol = rowNamed(rows, "carol", false);
    QVERIFY(carol->domainUser);
    QCOMPARE(carol->permissionSource, PermissionSource::OwnRoles);
    QVERIFY(carol->groupName.isEmpty());

    const UserInfo *dave = rowNamed(rows, "dave", false);
    QCOMPARE(dave->userId, daveId);
    QVERIFY(dave->roleNames.isEmpty());
    // dave holds no role of his own, so the grant on his container is the source, and the
    // container's first value, Lab, becomes his group name.
    QCOMPARE(dave->permissionSource, PermissionSource::ContainerGrant);
    QCOMPARE(dave->groupName, QStringLiteral("Lab"));
}

// Grants whose container names differ only in letter case, and come from sources 1 and 2, are
// merged into one container row.
void TestUserBridge::userListContainerRows()
{
    setUpStation();
    QList<int> lab;
    int plain = -1;
    asAdmin([&](orvik_auth_session *admin) {
        QCOMPARE(orvik_auth_role_create(admin, "QA", "", 0x1u, nullptr), 0);
        QCOMPARE(orvik_auth_role_create(admin, "Ops", "", 0x2u, nullptr), 0);
        // Recursive flag 0 here. The later Lab grant is recursive, and the merged row reports
        // includeSubtree.
        lab << grantId(admin, 1, "OU=Lab,OU=Site,DC=halvo", "QA", 0);
        plain = grantId(admin, 1, "Plain", "Ops", 1);
        // Another letter case and another source: the same container.
        lab << grantId(admin, 1, "ou=lab,ou=site,dc=halvo", "Ops", 1);
        lab << grantId(admin, 2, "OU=LAB,OU=SITE,DC=HALVO", "QA", 0);
    });
    QVERIFY(!lab.contains(-1) && plain > 0);
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));

    const QList<UserInfo> rows = listUsers();
    QVERIFY(rows.size() >= 2);
    const UserInfo &first = rows[0];
    QVERIFY(first.isGroup);
    QCOMPARE(first.username, QStringLiteral("Lab"));
    // The full name keeps the spelling of the first grant, while roles and mapping ids come in the
    // order the grants were added.
    QCOMPARE(first.fullName, QStringLiteral("OU=Lab,OU=Site,DC=halvo"));
    QCOMPARE(first.groupName, QStringLiteral("Lab"));
    QCOMPARE(first.roleNames, (QStringList{"QA", "Ops"}));
    QCOMPARE(first.mappingIds, lab);
    QVERIFY(first.includeSubtree);
    QVERIFY(first.domainUser);
    QCOMPARE(first.permissionSource, PermissionSource::ContainerGrant);
    // A container row has no user id and no creation time.
    QVERIFY(first.userId.isEmpty());
    QVERIFY(!first.createdAt.isValid());

    const UserInfo &second = rows[1];
    QVERIFY(second.isGroup);
    QCOMPARE(second.username, QStringLiteral("Plain"));
    QCOMPARE(second.mappingIds, QList<int>{plain});
    QVERIFY(second.includeSubtree);
    // The third row is the first user, so exactly two container rows lead the list.
    QVERIFY(!rows[2].isGroup);
}

// Neither nobody nor a signed-in account without the administrator role gets any rows, not even
// the container row.
void TestUserBridge::userListNeedsAnAdministrator()
{
    setUpStation();
    const QString bobPw = addUser("bob");
    asAdmin([&](orvik_auth_session *admin) {
        QCOMPARE(orvik_auth_role_create(admin, "QA", "", 0x1u, nullptr), 0);
        QVERIFY(grantId(admin, 1, "ou=Lab,dc=halvo", "QA", 0) > 0);
    });
    auto list = [this] {
        return answer<UsersAnswer>([this](const QObject *asker, auto done) { manager->listUsers(asker, done); });
    };
    const auto signedOut = list();
    QVERIFY(signedOut);
    QVERIFY(signedOut->users.isEmpty()); // nobody signed in
    QCOMPARE(signIn("bob", bobPw).outcome, authOutcome(0));
    const auto notAdmin = list();
    QVERIFY(notAdmin);
    QVERIFY(notAdmin->users.isEmpty());
}

void TestUserBridge::loginCountsReachPastTheDefaultWindow()
{
    setUpStation();
    QVERIFY(!addUser("carl").isEmpty());
    // Carl's one sign-in, then more of the administrator's than a query returns by default.
    auto login = [](const char *name) {
        orvik_audit_event_input row{};
        row.username = name;
        row.event_type = 1;
        row.action = "LOGIN";
        row.outcome = 0;
        return orvik_audit_log(&row, nullptr);
    };
    QCOMPARE(login("carl"), 0);
    // 1001 of the administrator's rows, more than a query returns by default according to the
    // comment above.
    for (int i = 0; i < 1001; ++i)
        QCOMPARE(login("admin"), 0);
    // This sign-in adds one more, so admin's count is 1001 + 1 = 1002. carl's is the single row
    // written for him.
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const QList<UserInfo> rows = listUsers();
    QCOMPARE(rowNamed(rows, "carl", false)->loginCount, 1);
    QCOMPARE(rowNamed(rows, "admin", false)->loginCount, 1002);
}

void TestUserBridge::missingUserIsRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::newRow("reset") << "reset";
    QTest::newRow("delete") << "delete";
    // clang-format on
}

// A reset or deletion of an id that the fresh station does not hold is refused with NOT_FOUND. The
// answer still echoes that id, and no row is written.
void TestUserBridge::missingUserIsRefused()
{
    QFETCH(QString, op);
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const int before = stored().size();
    const QString ghost = QStringLiteral("00000000-0000-0000-0000-000000000000");
    const auto a = resetOrDelete(op, ghost);
    QVERIFY(a);
    QCOMPARE(a->op, op == QLatin1String("reset") ? UserOp::Reset : UserOp::Delete);
    QCOMPARE(a->userId, ghost);
    QCOMPARE(a->outcome, authOutcome(ORVIK_AUTH_ERR_NOT_FOUND));
    QVERIFY(a->tempPassword.isEmpty());
    QCOMPARE(stored().size(), before);
}

// Runs the tests without a GUI application. The class is declared in this .cpp with Q_OBJECT, so
// its moc output is included here.
QTEST_GUILESS_MAIN(TestUserBridge)
#include "tst_userbridge.moc"
