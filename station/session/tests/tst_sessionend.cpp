// How a session ends other than by its user's sign-out, through the real session manager on
// temporary files: by time nobody worked, by the loss of the station's use command, by a trail that
// cannot record, and by a database that cannot be read or written, which is then named as such.
// Failures are injected at the SQLite level (a trigger that refuses the write, a full file system).
#include "BridgeTestSupport.h"
#include "ErrorText.h"
#include "SessionManager.h"
#include "SessionTypes.h"
#include "WriteFaults.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// Every write of a station event fails as on a trail that cannot record.
const char kTrailRefuses[] = "CREATE TRIGGER injected_fault BEFORE INSERT ON audit_events BEGIN "
                             "SELECT RAISE(ABORT, 'injected write failure'); END;";
const char kTrailRecovers[] = "DROP TRIGGER injected_fault;";
// Every refresh of a session row fails, as every write does on a full disk.
const char kSessionsRefuse[] = "CREATE TRIGGER injected_fault BEFORE UPDATE ON sessions BEGIN "
                               "SELECT RAISE(ABORT, 'injected write failure'); END;";

qint64 queryInt(const QString &dbPath, const QString &sql)
{
    qint64 value = -1;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

QString queryText(const QString &dbPath, const QString &sql)
{
    QString value;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

// Everything an administrative change can touch: accounts, their passwords and states, roles with
// their rights, and who holds which role.
const char kAccountsState[]
    = "SELECT group_concat(x, '|') FROM ("
      "SELECT * FROM (SELECT username || ':' || status || ':' || ifnull(password_hash, '') || ':'"
      " || must_change_password || ':' || is_deleted AS x FROM users ORDER BY user_id)"
      " UNION ALL SELECT * FROM (SELECT role_name || ':' || hex(permissions) FROM roles ORDER BY role_id)"
      " UNION ALL SELECT * FROM (SELECT user_id || ':' || role_id FROM user_roles ORDER BY user_id, role_id));";

// What a test row does to the signed-in station.
using Act = std::function<void(SessionManager *)>;

// The ids an administrative change names.
struct Names
{
    QString bob;         // a user
    QString reviewer;    // a role bob does not hold
    QString admin;       // the administrators' role
    QString declaration; // the station's commands, granted to the reviewers as well
};

// An administrative change of a test row, its answer.
using Change = std::function<Outcome(SessionManager *, const Names &)>;

template<typename Answer, typename Request>
Outcome outcomeOf(Request request)
{
    const std::optional<Answer> answer = answerOf<Answer>(request);
    return answer ? answer->outcome : kNoAnswer;
}

} // namespace

Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(Change)

class TestSessionEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void validationExtendsOnlyAfterInput_data();
    void validationExtendsOnlyAfterInput();
    void idleSessionEndsAtItsExpiry();
    void lostUseCommandSignsOutInTheManager();
    void signInWithoutUseCommandSpendsNothing();
    void idleValidationReadsTheRights_data();
    void idleValidationReadsTheRights();
    void changeStandsOnlyWithItsEvent_data();
    void changeStandsOnlyWithItsEvent();
    void firstAdministratorStandsOnlyWithItsEvent();
    void signInRefusedWhileTheTrailCannotRecord();
    void failedEventEndsTheRunningSession_data();
    void failedEventEndsTheRunningSession();
    void storageFailureIsNamedAsSuch_data();
    void storageFailureIsNamedAsSuch();
    void rightPasswordOnAFullDiskIsAStorageFailure();
    void signInRefusedOnAReadOnlyTrail();

private:
    // Opens the three stores (the authentication database in authFolder when given), creates the
    // administrator, declares the station's use command for the administrators, and signs in.
    void openStation(const QString &authFolder = QString(), const QString &trailFolder = QString());
    // Runs the current test function again in a mount namespace of its own, whose folder
    // HALVO_TEST_MOUNT script (sh, the folder as $0) has mounted, so that nothing stays mounted
    // on the machine; why it cannot, when it cannot.
    QString runInMountNamespace(const QString &script);
    LoginResult signIn(const QString &password = kAdminPw);
    // Waits for the worker with a request that, unlike settle's, does not touch the session.
    bool idleSettle()
    {
        SessionManager *m = manager.get();
        return answerOf<AppCommandsAnswer>(
                   [m](const QObject *asker, auto done) { m->countAppCommands(asker, "halvo_station", done); })
            .has_value();
    }
    bool signOut()
    {
        QSignalSpy out(manager.get(), &SessionManager::loggedOut);
        manager->logout();
        return out.wait(kAnswerWaitMs);
    }
    QString path(const char *name) const { return dir->filePath(QLatin1String(name)); }
    qint64 activeSessions() const
    {
        return queryInt(authDb, QStringLiteral("SELECT COUNT(*) FROM sessions WHERE status = 0;"));
    }
    qint64 sessionExpiry() const
    {
        return queryInt(authDb, QStringLiteral("SELECT expires_at FROM sessions WHERE status = 0;"));
    }
    QStringList actionsSince(int count) const
    {
        QStringList out;
        for (const StoredEvent &e : storedEvents().mid(count))
            out << e.action;
        return out;
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SessionManager> manager;
    QString authDb;
};

void TestSessionEnd::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestSessionEnd::cleanup()
{
    manager.reset();
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    dir.reset();
}

void TestSessionEnd::openStation(const QString &authFolder, const QString &trailFolder)
{
    const QDir trail(trailFolder.isEmpty() ? dir->path() : trailFolder);
    manager = std::make_unique<SessionManager>();
    SessionManager *m = manager.get();
    authDb = QDir(authFolder.isEmpty() ? dir->path() : authFolder).filePath(QStringLiteral("auth.db"));
    const auto init = answerOf<InitResult>([&](const QObject *asker, auto done) { m->init(asker, authDb, done); });
    QVERIFY(init);
    QCOMPARE(init->outcome, authOutcome(0));
    QCOMPARE(answerOf<Outcome>([&](const QObject *asker, auto done) {
                 m->initAudit(asker, trail.filePath("audit.db"), trail.filePath("chain.db"),
                              trail.filePath("chain.key"), done);
             }),
             auditOutcome(0));
    QCOMPARE(createFirstAdmin(m), authOutcome(0));
    QCOMPARE(signIn().outcome, authOutcome(0));
    QFile xml(path("perms.xml"));
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write("<APPLICATION NAME=\"halvo_station\"><CMDACCESS><CMD ID=\"1\" NAME=\"Operate\">"
              "<GRANT>Administrator</GRANT></CMD></CMDACCESS></APPLICATION>");
    xml.close();
    const auto imported = answerOf<AppPermImportAnswer>([&](const QObject *asker, auto done) {
        m->importAppPermissions(asker, "halvo_station", xml.fileName(), done);
    });
    QVERIFY(imported);
    QCOMPARE(imported->outcome, authOutcome(0));
    // Signed in afresh, so that the session starts with the command.
    QVERIFY(signOut());
    const LoginResult working = signIn();
    QCOMPARE(working.outcome, authOutcome(0));
    QVERIFY(working.cmdPermitted);
    QVERIFY(settle(m));
}

LoginResult TestSessionEnd::signIn(const QString &password)
{
    SessionManager *m = manager.get();
    return signInAs(m, kAdmin, password);
}

void TestSessionEnd::validationExtendsOnlyAfterInput_data()
{
    // clang-format off
    QTest::addColumn<bool>("input");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("extended");

    QTest::newRow("nobody worked") << false << false << false;
    QTest::newRow("keyboard or mouse input") << true << false << true;
    QTest::newRow("input, then the lock") << true << true << false;
    // clang-format on
}

void TestSessionEnd::validationExtendsOnlyAfterInput()
{
    QFETCH(bool, input);
    QFETCH(bool, locked);
    QFETCH(bool, extended);
    openStation();
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    // The session as it stands half a minute before its end.
    const qint64 soon = QDateTime::currentSecsSinceEpoch() + 30;
    QVERIFY(
        execSql(authDb, qPrintable(QStringLiteral("UPDATE sessions SET expires_at = %1 WHERE status = 0;").arg(soon))));
    const int before = storedEvents().size();
    for (int round = 0; round < 3; ++round) {
        if (input)
            m->noteInput();
        if (locked)
            m->discardInput();
        m->validateNow();
        QVERIFY(idleSettle());
        QVERIFY(m->isLoggedIn());
    }
    if (extended)
        QVERIFY(sessionExpiry() > soon + 60); // moved on by the timeout, a minute at the least
    else
        QCOMPARE(sessionExpiry(), soon);
    QCOMPARE(actionsSince(before), QStringList());
}

void TestSessionEnd::idleSessionEndsAtItsExpiry()
{
    openStation();
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    m->noteInput();
    m->validateNow(); // input before this one: the next validation starts idle again
    QVERIFY(settle(m));
    QVERIFY(execSql(authDb, qPrintable(QStringLiteral("UPDATE sessions SET expires_at = %1 WHERE status = 0;")
                                           .arg(QDateTime::currentSecsSinceEpoch() - 1))));
    const int before = storedEvents().size();
    QSignalSpy lost(m, &SessionManager::sessionLost);
    m->validateNow();
    QVERIFY(lost.wait(kAnswerWaitMs));
    QVERIFY(!m->isLoggedIn());
    QCOMPARE(m->sessionEndReason(), ORVIK_AUTH_SESSION_END_EXPIRED);
    const QList<StoredEvent> written = storedEvents().mid(before);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].action, QStringLiteral("SESSION_END"));
    QCOMPARE(written[0].reason, QStringLiteral("session ended: expired"));
    QCOMPARE(activeSessions(), 0);
}

void TestSessionEnd::lostUseCommandSignsOutInTheManager()
{
    openStation();
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    QVERIFY(execSql(authDb, "UPDATE app_permissions SET is_active = 0;"));
    const int before = storedEvents().size();
    QSignalSpy changed(m, &SessionManager::rightsChanged);
    QSignalSpy out(m, &SessionManager::loggedOut);
    // Nothing but the validation: the manager signs out on its own.
    m->noteInput();
    m->validateNow();
    QVERIFY(out.wait(kAnswerWaitMs));
    QCOMPARE(changed.size(), 1);
    QVERIFY(!m->isLoggedIn());
    QVERIFY(!m->cmdPermitted());
    QCOMPARE(actionsSince(before), QStringList{"LOGOUT"});
    QCOMPARE(activeSessions(), 0);
}

// An account whose roles lack the station's use command is refused at its sign-in before anything
// is spent: no session opens, the trail holds the refused sign-in, and once the command is granted
// the password the administrator handed out still signs in, to be changed as such a password is.
void TestSessionEnd::signInWithoutUseCommandSpendsNothing()
{
    openStation();
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    const auto role = answerOf<RoleOpAnswer>(
        [&](const QObject *asker, auto done) { m->createRole(asker, "Reviewer", QString(), 1u, done); });
    QVERIFY(role && role->outcome.ok());
    const QString reviewer = queryText(authDb, "SELECT role_id FROM roles WHERE role_name = 'Reviewer';");
    QVERIFY(!reviewer.isEmpty());
    const auto bob = answerOf<UserCreatedAnswer>(
        [&](const QObject *asker, auto done) { m->createUser(asker, "bob", "Bob", "", reviewer, done); });
    QVERIFY(bob && bob->outcome.ok() && bob->roleOutcome.ok());
    QVERIFY(!bob->tempPassword.isEmpty());
    QVERIFY(signOut());

    const int before = storedEvents().size();
    const LoginResult refused = signInAs(m, "bob", bob->tempPassword);
    QCOMPARE(refused.outcome, authOutcome(ORVIK_AUTH_ERR_PERMISSION_DENIED));
    QVERIFY(!refused.cmdPermitted);
    QVERIFY(!m->isLoggedIn());
    QVERIFY(!m->cmdPermitted());
    QCOMPARE(activeSessions(), 0);
    const QList<StoredEvent> written = storedEvents().mid(before);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].action, QStringLiteral("LOGIN"));
    QCOMPARE(written[0].username, QStringLiteral("bob"));
    QCOMPARE(written[0].target, QStringLiteral("session:bob"));
    QCOMPARE(written[0].reason, QStringLiteral("code=%1").arg(ORVIK_AUTH_ERR_PERMISSION_DENIED));
    QCOMPARE(written[0].outcome, int(AuditOutcome::Failure));

    // Granted through the library, as another station's administrator would.
    orvik_auth_session *admin = nullptr;
    QCOMPARE(orvik_auth_authenticate(kAdmin.toUtf8().constData(), kAdminPw.toUtf8().constData(), 0, nullptr, nullptr,
                                     &admin),
             0);
    QCOMPARE(orvik_auth_role_grant_cmd_permission(admin, reviewer.toUtf8().constData(), "halvo_station", "1"), 0);
    QCOMPARE(orvik_auth_logout(admin), 0);

    const LoginResult admitted = signInAs(m, "bob", bob->tempPassword);
    QCOMPARE(admitted.outcome, authOutcome(0));
    QVERIFY(admitted.cmdPermitted);
    QVERIFY(admitted.passwordChangeDue);
    QVERIFY(m->isLoggedIn());
    QVERIFY(m->cmdPermitted());
    QVERIFY(m->passwordChangeDue());
    QCOMPARE(activeSessions(), 1);
}

void TestSessionEnd::idleValidationReadsTheRights_data()
{
    // clang-format off
    QTest::addColumn<QString>("elsewhere");

    QTest::newRow("the only role revoked") << "DELETE FROM user_roles WHERE user_id = (SELECT user_id FROM users WHERE username = 'admin');";
    QTest::newRow("the command withdrawn") << "UPDATE app_permissions SET is_active = 0;";
    QTest::newRow("the command revoked by another station") << "peer";
    // clang-format on
}

// Rights taken away by another station while nobody works here: the next validation, which extends
// nothing, still takes them, and the use command with them signs the station out.
void TestSessionEnd::idleValidationReadsTheRights()
{
    QFETCH(QString, elsewhere);
    openStation();
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    const qint64 soon = QDateTime::currentSecsSinceEpoch() + 30;
    QVERIFY(
        execSql(authDb, qPrintable(QStringLiteral("UPDATE sessions SET expires_at = %1 WHERE status = 0;").arg(soon))));
    QVERIFY(m->permissions() & ORVIK_AUTH_PERM_ADMIN);
    if (elsewhere == "peer") {
        // Through the library, in a process of its own, as a second station does.
        QProcess peer;
        peer.start(QStringLiteral(HALVO_RIGHTS_PEER), {authDb, kAdmin, kAdminPw});
        QVERIFY(peer.waitForFinished(30000));
        QVERIFY2(peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0, peer.readAllStandardError());
    } else {
        QVERIFY(execSql(authDb, elsewhere.toUtf8().constData()));
    }
    const int before = storedEvents().size();
    QSignalSpy changed(m, &SessionManager::rightsChanged);
    QSignalSpy out(m, &SessionManager::loggedOut);
    m->validateNow();
    QVERIFY(out.wait(kAnswerWaitMs));
    QCOMPARE(changed.size(), 1);
    QVERIFY(!m->isLoggedIn());
    QVERIFY(!m->cmdPermitted());
    QCOMPARE(actionsSince(before), QStringList{"LOGOUT"});
    QCOMPARE(activeSessions(), 0);
}

void TestSessionEnd::changeStandsOnlyWithItsEvent_data()
{
    // clang-format off
    QTest::addColumn<QString>("prepare"); // on the database before the trail fails
    QTest::addColumn<Change>("change");

    const QString bobHoldsReviewer = "INSERT INTO user_roles (user_id, role_id, assigned_at, assigned_by) SELECT u.user_id, r.role_id, 1, 'test' FROM users u, roles r WHERE u.username = 'bob' AND r.role_name = 'Reviewer';";
    QTest::newRow("user created") << QString() << Change([](SessionManager *m, const Names &) {
        return outcomeOf<UserCreatedAnswer>([&](const QObject *a, auto done) { m->createUser(a, "eve", "Eve", "", "", done); }); });
    QTest::newRow("user created with a role") << QString() << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<UserCreatedAnswer>([&](const QObject *a, auto done) { m->createUser(a, "eve", "Eve", "", n.reviewer, done); }); });
    QTest::newRow("password reset") << QString() << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<UserOpAnswer>([&](const QObject *a, auto done) { m->resetUserPassword(a, n.bob, done); }); });
    QTest::newRow("user disabled") << QString() << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<UserOpAnswer>([&](const QObject *a, auto done) { m->setUserStatus(a, n.bob, UserStatus::Disabled, done); }); });
    QTest::newRow("user enabled") << "UPDATE users SET status = 2 WHERE username = 'bob';" << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<UserOpAnswer>([&](const QObject *a, auto done) { m->setUserStatus(a, n.bob, UserStatus::Active, done); }); });
    QTest::newRow("user deleted") << QString() << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<UserOpAnswer>([&](const QObject *a, auto done) { m->deleteUser(a, n.bob, done); }); });
    QTest::newRow("role assigned") << QString() << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<UserRoleOpAnswer>([&](const QObject *a, auto done) { m->assignUserRole(a, n.bob, n.reviewer, done); }); });
    QTest::newRow("role revoked") << bobHoldsReviewer << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<UserRoleOpAnswer>([&](const QObject *a, auto done) { m->revokeUserRole(a, n.bob, n.reviewer, done); }); });
    QTest::newRow("role created") << QString() << Change([](SessionManager *m, const Names &) {
        return outcomeOf<RoleOpAnswer>([&](const QObject *a, auto done) { m->createRole(a, "Auditor", QString(), 1u, done); }); });
    QTest::newRow("role deleted") << QString() << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<RoleOpAnswer>([&](const QObject *a, auto done) { m->deleteRole(a, n.reviewer, done); }); });
    QTest::newRow("command granted") << QString() << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<RoleOpAnswer>([&](const QObject *a, auto done) { m->grantCmdPermission(a, n.reviewer, "halvo_station", "1", done); }); });
    QTest::newRow("command revoked") << QString() << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<RoleOpAnswer>([&](const QObject *a, auto done) { m->revokeCmdPermission(a, n.admin, "halvo_station", "1", done); }); });
    QTest::newRow("declaration imported") << QString() << Change([](SessionManager *m, const Names &n) {
        return outcomeOf<AppPermImportAnswer>([&](const QObject *a, auto done) { m->importAppPermissions(a, "halvo_station", n.declaration, done); }); });
    QTest::newRow("password changed") << QString() << Change([](SessionManager *m, const Names &) {
        return answerOf<Outcome>([&](const QObject *a, auto done) { m->changePassword(a, kAdminPw, "N3w#station", "N3w#station", done); }).value_or(kNoAnswer); });
    // clang-format on
}

// A change whose event the trail cannot write (its file fails every write, as a failing disk does)
// is not in effect afterwards, and its administrator is told that it failed.
void TestSessionEnd::changeStandsOnlyWithItsEvent()
{
    QFETCH(QString, prepare);
    QFETCH(Change, change);
    WriteFaults &faults = WriteFaults::install();
    openStation();
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    Names names;
    const auto role = answerOf<RoleOpAnswer>(
        [&](const QObject *asker, auto done) { m->createRole(asker, "Reviewer", QString(), 1u, done); });
    QVERIFY(role && role->outcome.ok());
    const auto bob = answerOf<UserCreatedAnswer>(
        [&](const QObject *asker, auto done) { m->createUser(asker, "bob", "Bob", "", "", done); });
    QVERIFY(bob && bob->outcome.ok());
    names.bob = bob->userId;
    names.reviewer = queryText(authDb, "SELECT role_id FROM roles WHERE role_name = 'Reviewer';");
    names.admin = queryText(authDb, "SELECT role_id FROM roles WHERE role_name = 'Administrator';");
    QVERIFY(!names.reviewer.isEmpty() && !names.admin.isEmpty());
    names.declaration = path("perms-reviewers.xml");
    QFile xml(names.declaration);
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write("<APPLICATION NAME=\"halvo_station\"><CMDACCESS><CMD ID=\"1\" NAME=\"Operate\">"
              "<GRANT>Administrator</GRANT><GRANT>Reviewer</GRANT></CMD></CMDACCESS></APPLICATION>");
    xml.close();
    if (!prepare.isEmpty())
        QVERIFY(execSql(authDb, prepare.toUtf8().constData()));
    QVERIFY(settle(m));
    const QString state = queryText(authDb, kAccountsState);
    QVERIFY(!state.isEmpty());

    QSignalSpy trail(m, &SessionManager::trailFailed);
    faults.arm(path("audit.db"));
    const Outcome told = change(m, names);
    faults.disarm();
    QCOMPARE(told, stationOutcome(kTrailDown));
    QVERIFY(settle(m));
    QCOMPARE(queryText(authDb, kAccountsState), state);
    QCOMPARE(trail.size(), 1);
    QVERIFY(!m->isLoggedIn());
}

// The first-run setup on a trail that cannot write: no administrator stands, and the setup is
// still to be done.
void TestSessionEnd::firstAdministratorStandsOnlyWithItsEvent()
{
    WriteFaults &faults = WriteFaults::install();
    manager = std::make_unique<SessionManager>();
    SessionManager *m = manager.get();
    authDb = path("auth.db");
    const auto init = answerOf<InitResult>([&](const QObject *asker, auto done) { m->init(asker, authDb, done); });
    QVERIFY(init && init->outcome.ok() && init->needsSetup);
    QCOMPARE(answerOf<Outcome>([&](const QObject *asker, auto done) {
                 m->initAudit(asker, path("audit.db"), path("chain.db"), path("chain.key"), done);
             }),
             auditOutcome(0));
    faults.arm(path("audit.db"));
    const Outcome told = createFirstAdmin(m);
    faults.disarm();
    QCOMPARE(told, stationOutcome(kTrailDown));
    QCOMPARE(queryInt(authDb, "SELECT COUNT(*) FROM users;"), 0);
    QCOMPARE(signIn().outcome.ok(), false);
    QCOMPARE(orvik_auth_needs_setup(), 1); // the worker is idle
}

void TestSessionEnd::signInRefusedWhileTheTrailCannotRecord()
{
    openStation();
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    QVERIFY(signOut());
    const int before = storedEvents().size();
    QVERIFY(execSql(path("audit.db"), kTrailRefuses));

    QSignalSpy trail(m, &SessionManager::trailFailed);
    const LoginResult refused = signIn();
    QCOMPARE(refused.outcome, stationOutcome(kTrailDown));
    QCOMPARE(m->trailFailure(), ORVIK_AUDIT_ERR_DATABASE);
    QVERIFY(!m->isLoggedIn());
    QCOMPARE(activeSessions(), 0);
    QCOMPARE(trail.size(), 0); // nobody was signed in: the refusal itself says it
    QCOMPARE(trailFailureText(m->trailFailure()), QStringLiteral("审计追踪无法写入（错误码 -12），工作站已停止工作"));
    // A wrong password, too, is refused for the trail: its refusal cannot be recorded either.
    QCOMPARE(signIn(QStringLiteral("not the password")).outcome, stationOutcome(kTrailDown));

    // The trail is tried again at each attempt.
    QVERIFY(execSql(path("audit.db"), kTrailRecovers));
    QCOMPARE(signIn().outcome, authOutcome(0));
    QVERIFY(m->isLoggedIn());
    QVERIFY(settle(m));
    QCOMPARE(actionsSince(before), QStringList{"LOGIN"});
}

void TestSessionEnd::failedEventEndsTheRunningSession_data()
{
    // clang-format off
    QTest::addColumn<Act>("act");

    QTest::newRow("lock") << Act([](SessionManager *m) { m->logAuditEvent(m, "LOCK", "session:admin", QString(), QString(), QString(), AuditEventType::Session, AuditOutcome::Success, [](const AuditLogAnswer &) {});
    });
    QTest::newRow("unlock") << Act([](SessionManager *m) { m->verifyUnlock(nullptr, kAdminPw, [](const Outcome &) {}); });
    QTest::newRow("administrative change") << Act( [](SessionManager *m) { m->createRole(nullptr, "Reviewer", QString(), 1u, [](const RoleOpAnswer &) {}); });
    QTest::newRow("password change") << Act( [](SessionManager *m) { m->changePassword(nullptr, kAdminPw, "N3w#station", "N3w#station", [](const Outcome &) {}); });
    QTest::newRow("session end") << Act([](SessionManager *m) { m->validateNow(); }); // expired, below
    // clang-format on
}

void TestSessionEnd::failedEventEndsTheRunningSession()
{
    QFETCH(Act, act);
    openStation();
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    if (QByteArray(QTest::currentDataTag()) == "session end")
        QVERIFY(execSql(authDb, "UPDATE sessions SET expires_at = 1 WHERE status = 0;"));
    QVERIFY(execSql(path("audit.db"), kTrailRefuses));

    QSignalSpy trail(m, &SessionManager::trailFailed);
    QSignalSpy lost(m, &SessionManager::sessionLost);
    act(m);
    QVERIFY(trail.wait(kAnswerWaitMs));
    QCOMPARE(trail.first().value(0).toInt(), ORVIK_AUDIT_ERR_DATABASE);
    QVERIFY(!m->isLoggedIn());
    QVERIFY(settle(m));
    QCOMPARE(trail.size(), 1);
    QCOMPARE(lost.size(), 0); // one report of the end, not two
    QCOMPARE(activeSessions(), 0);
}

void TestSessionEnd::storageFailureIsNamedAsSuch_data()
{
    // clang-format off
    QTest::addColumn<QString>("step");

    QTest::newRow("command check at sign-in") << "sign-in";
    QTest::newRow("validation") << "validation";
    // clang-format on
}

void TestSessionEnd::storageFailureIsNamedAsSuch()
{
    QFETCH(QString, step);
    openStation();
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    int code = 0;
    if (step == "sign-in") {
        QVERIFY(signOut());
        QVERIFY(execSql(authDb, kSessionsRefuse));
        const int before = storedEvents().size();
        const LoginResult result = signIn();
        QVERIFY(result.outcome.from == Library::Auth);
        code = result.outcome.code;
        QVERIFY(settle(m));
        // The session the sign-in opened ends with it, and the trail says both.
        QCOMPARE(actionsSince(before), (QStringList{"LOGIN", "LOGOUT"}));
    } else {
        QVERIFY(execSql(authDb, kSessionsRefuse));
        QSignalSpy lost(m, &SessionManager::sessionLost);
        m->noteInput();
        m->validateNow();
        QVERIFY(lost.wait(kAnswerWaitMs));
        code = m->sessionEndCode();
    }
    QVERIFY(!m->isLoggedIn());
    QCOMPARE(code, ORVIK_AUTH_ERR_DATABASE);
    QVERIFY(isStorageFailure(code));
    const QString text = storageFailureText(code);
    QVERIFY(text.contains(QStringLiteral("存储")));
    for (const char *other : {"密码", "权限", "账户", "用户名"})
        QVERIFY2(!text.contains(QString::fromUtf8(other)), other);
}

QString TestSessionEnd::runInMountNamespace(const QString &script)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return QStringLiteral("unshare(1) is not installed");
    if (!QDir(dir->path()).mkdir("mnt"))
        return QStringLiteral("no folder for the mount");
    const QStringList namespaceArgs{
        "-m", "--propagation", "private", "sh", "-c", script + " && exec \"$1\" \"$2\"", path("mnt")};
    QProcess probe;
    probe.start(unshare, namespaceArgs + QStringList{"/bin/true", ""});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HALVO_TEST_MOUNT", path("mnt"));
    run.setProcessEnvironment(env);
    run.start(unshare, namespaceArgs
                           + QStringList{QCoreApplication::applicationFilePath(),
                                         QString::fromLatin1(QTest::currentTestFunction())});
    if (!run.waitForFinished(120000))
        QTest::qFail("the run in the mount namespace did not end", __FILE__, __LINE__);
    else if (run.exitCode() != 0)
        QTest::qFail(run.readAllStandardOutput() + run.readAllStandardError(), __FILE__, __LINE__);
    return QString();
}

// A full file system under the authentication database: the right password signs nobody in, and
// the answer is storage's, not the password's.
void TestSessionEnd::rightPasswordOnAFullDiskIsAStorageFailure()
{
    const QString small = qEnvironmentVariable("HALVO_TEST_MOUNT");
    if (small.isEmpty()) {
        const QString refused = runInMountNamespace(QStringLiteral("mount -t tmpfs -o size=2m tmpfs \"$0\""));
        if (!refused.isEmpty())
            QSKIP(qPrintable("mounting is not allowed here, the full disk case is left out: " + refused));
        return;
    }
    openStation(small);
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    QVERIFY(signOut());
    // Everything left on the file system taken by a file of its own.
    QFile filler(QDir(small).filePath(QStringLiteral("filler")));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {}
    filler.close();

    const LoginResult result = signIn();
    QVERIFY(!m->isLoggedIn());
    QVERIFY2(result.outcome.from == Library::Auth && isStorageFailure(result.outcome.code),
             qPrintable(QString::number(result.outcome.code)));
}

// A trail on a file system mounted read-only (root ignores the file's own mode): whatever opening
// it answers, nobody signs in.
void TestSessionEnd::signInRefusedOnAReadOnlyTrail()
{
    const QString trail = qEnvironmentVariable("HALVO_TEST_MOUNT");
    if (trail.isEmpty()) {
        const QString refused = runInMountNamespace(QStringLiteral("mount -t tmpfs tmpfs \"$0\""));
        if (!refused.isEmpty())
            QSKIP(qPrintable("mounting is not allowed here, the read-only trail case is left out: " + refused));
        return;
    }
    openStation(QString(), trail);
    if (QTest::currentTestFailed())
        return;
    SessionManager *m = manager.get();
    QVERIFY(signOut());
    orvik_audit_cleanup(); // the worker is idle: the trail is opened again below, read-only
    QProcess remount;
    remount.start(QStringLiteral("mount"), {"-o", "remount,ro", trail});
    QVERIFY(remount.waitForFinished(30000));
    QVERIFY2(remount.exitCode() == 0, remount.readAllStandardError());
    answerOf<Outcome>([&](const QObject *asker, auto done) {
        m->initAudit(asker, QDir(trail).filePath("audit.db"), QDir(trail).filePath("chain.db"),
                     QDir(trail).filePath("chain.key"), done);
    });
    const LoginResult refused = signIn();
    QCOMPARE(refused.outcome, stationOutcome(kTrailDown));
    QVERIFY(!m->isLoggedIn());
    QCOMPARE(activeSessions(), 0);
    QVERIFY(m->trailFailure() != 0);
}

QTEST_GUILESS_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
