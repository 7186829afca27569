// Sign-in, unlock, sign-out, the audit trail and the measurement chain through the session manager,
// against the real libraries on files in a fresh temporary directory.
#include "AuthWorker.h"
#include "BridgeTestSupport.h"
#include "ExportFile.h"
#include "IntegrityRecord.h"
#include "MeasurementStore.h"
#include "MeasurementTestSupport.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>
#include <orvik_integrity.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

using namespace sorvane;
using sorvane::testing::answerOf;
using sorvane::testing::kNoAnswer;
using sorvane::testing::StoredEvent;

namespace {

constexpr int kWait = 10000;
using sorvane::testing::kAdmin;
using sorvane::testing::kAdminPw;

// What a path is on disk, link and all: the entry itself, what it leads to, and the bytes of a
// regular file. Two equal snapshots mean nothing was written, replaced or created.
QByteArray snapshot(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray out;
    struct stat entry
    {
    };
    if (::lstat(native.constData(), &entry) != 0)
        return "missing";
    out += QByteArray::number(entry.st_mode) + ' ' + QByteArray::number(qulonglong(entry.st_ino));
    if (S_ISLNK(entry.st_mode)) {
        char target[4096] = {};
        const ssize_t n = ::readlink(native.constData(), target, sizeof target - 1);
        out += " -> " + QByteArray(target, n > 0 ? int(n) : 0);
    }
    struct stat file
    {
    };
    if (::stat(native.constData(), &file) != 0)
        return out + " (leads nowhere)";
    out += ' ' + QByteArray::number(file.st_mode) + ' ' + QByteArray::number(qulonglong(file.st_ino));
    if (S_ISREG(file.st_mode)) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out += '\n' + f.readAll();
    }
    return out;
}

// Revokes every session row behind the station's back.
void revokeSessions(const QString &dbPath)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET status = status + 1;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

class TestSessionBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void logWithoutSessionIsRefused();
    void refusedSignInRow_data();
    void refusedSignInRow();
    void unknownNamesLeaveOnlyTheirFingerprint();
    void acceptedSignInRowAndResult();
    void signInOutInActors();
    void logoutAfterSessionLossWritesNothing();
    void lateValidationAfterLogoutIsIgnored();
    void wrongUnlockAndLockout();
    void unlockNeedsALiveSession();
    void successfulUnlockWhileSignedOutIsIgnored();
    void eventRightAfterSessionChange_data();
    void eventRightAfterSessionChange();
    void replacedSessionsAreEnded();
    void logStoresAbsentTextsAsNull();
    void trailNeedsASession();
    void queryMapsRows();
    void exportWritesWholeTrail();
    void exportFailureKeepsFile();
    void exportLeavesStationFilesAlone_data();
    void exportLeavesStationFilesAlone();
    void swapBeforeRenameChangesNothing_data();
    void swapBeforeRenameChangesNothing();
    void bindMountOfTheStationFolder();
    void verifyCoversMeasurementChain();
    void passedVerificationNotesEachChain();
    void damagedChainFileIsNeitherPassedNorTampered();
    void damagedIndexIsDamage_data();
    void damagedIndexIsDamage();
    void chainCutAtItsEndIsRefused_data();
    void chainCutAtItsEndIsRefused();
    void foreignChainKeyIsRefusedAtOpen();
    void initReportsSetup();
    void startupStoresOpenInTurn_data();
    void startupStoresOpenInTurn();
    void startupStoresImportTheDeclaration_data();
    void startupStoresImportTheDeclaration();
    void integrityNeedsAnOpenChain();
    void integrityWriteAnswers_data();
    void integrityWriteAnswers();
    void secondIntegrityOpen();
    void importBeforeSignInIsTheSystems();
    void startupImportEndsAtTheFirstSignIn();
    void importNeedsAnAdministrator_data();
    void importNeedsAnAdministrator();
    void failedImportWritesNothing();
    void goneSessionWritesNothing_data();
    void goneSessionWritesNothing();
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
    void firstAdministratorIsInTheTrail();
    void handedOutPasswordIsChangedOnce();
    void refusedPasswordChanges_data();
    void refusedPasswordChanges();
    void expiredPasswordIsDue();
    void passwordChangeNeedsASession();

private:
    QString path(const char *name) const { return dir->filePath(QLatin1String(name)); }
    template<typename Signal>
    QVariantList ask(Signal signal, const std::function<void()> &op)
    {
        return sorvane::testing::ask(manager.get(), signal, op);
    }
    // The signed-in user's password change, its outcome; kNoAnswer after a time-out.
    Outcome changePassword(const QString &current, const QString &fresh, const QString &confirm)
    {
        return sorvane::testing::answerOf<Outcome>([&](const QObject *asker, auto done) {
                   manager->changePassword(asker, current, fresh, confirm, done);
               })
            .value_or(sorvane::testing::kNoAnswer);
    }
    void openTrail();
    // A signed-in administrator with the measurement chain open and the fixture's station folder
    // ("station") and user-data folder ("userdata") guarded.
    void setUpExport();
    void prepareExportTargets(const QString &prepare);
    // A target of the export table: "<program>" stands for the running program.
    QString exportPath(const QString &target) const;
    void writeFile(const QString &file, const QByteArray &bytes);
    QStringList leftOverTemporaries() const;
    // Opens the authentication database with its first administrator, and the trail.
    void setUpStation();
    // The station with the administrator signed in and the measurement chain "m.db" open.
    void setUpMeasurementChain();
    LoginResult signIn(const QString &name, const QString &password);
    void signOut()
    {
        ask(&SessionManager::loggedOut, [this] { manager->logout(); });
    }
    // The unlock's outcome; kNoAnswer after a time-out.
    Outcome unlock(const QString &password)
    {
        return sorvane::testing::answerOf<Outcome>(
                   [&](const QObject *asker, auto done) { manager->verifyUnlock(asker, password, done); })
            .value_or(sorvane::testing::kNoAnswer);
    }
    // Waits until every request posted so far has been answered.
    void settle() { sorvane::testing::settle(manager.get()); }
    // The typed requests of the trail and the chain, each waited for; kNoAnswer after a time-out.
    Outcome openAudit(const char *db, const char *chain, const char *key)
    {
        return answerOf<Outcome>([&](const QObject *asker, auto done) {
                   manager->initAudit(asker, path(db), path(chain), path(key), done);
               })
            .value_or(kNoAnswer);
    }
    Outcome openChain(const char *db, const char *key)
    {
        return answerOf<Outcome>(
                   [&](const QObject *asker, auto done) { manager->initIntegrity(asker, path(db), path(key), done); })
            .value_or(kNoAnswer);
    }
    IntegrityWriteAnswer seal(const QString &recordId, const QByteArray &payload)
    {
        return answerOf<IntegrityWriteAnswer>([&](const QObject *asker, auto done) {
                   manager->writeIntegrityRecord(asker, recordId, payload, done);
               })
            .value_or(IntegrityWriteAnswer{kNoAnswer, {}});
    }
    AuditLogAnswer logEvent(const QString &action, const QString &target, AuditEventType eventType,
                            AuditOutcome outcome)
    {
        return answerOf<AuditLogAnswer>([&](const QObject *asker, auto done) {
                   manager->logAuditEvent(asker, action, target, QString(), QString(), QString(), eventType, outcome,
                                          done);
               })
            .value_or(AuditLogAnswer{kNoAnswer, 0});
    }
    AuditQueryAnswer query(const QString &user, const QString &action)
    {
        return answerOf<AuditQueryAnswer>(
                   [&](const QObject *asker, auto done) { manager->queryAudit(asker, user, action, 0, 0, done); })
            .value_or(AuditQueryAnswer{kNoAnswer, {}});
    }
    AuditVerifyAnswer verify()
    {
        return answerOf<AuditVerifyAnswer>(
                   [&](const QObject *asker, auto done) { manager->verifyAudit(asker, {}, done); })
            .value_or(AuditVerifyAnswer{kNoAnswer, 0, 0, {}});
    }
    AuditExportAnswer exportTo(const QString &file)
    {
        return answerOf<AuditExportAnswer>(
                   [&](const QObject *asker, auto done) { manager->exportAuditCsv(asker, file, done); })
            .value_or(AuditExportAnswer{kNoAnswer, {}});
    }
    // Creates a second local user directly in the library (the worker idle); its password.
    QString addUser(const QString &name);
    // The user id of a user name, read directly in the library; empty when there is none.
    QString idOf(const QString &name) const;
    // Runs fn with an administrator session of its own, outside the worker (which must be idle).
    void asAdmin(const std::function<void(orvik_auth_session *)> &fn) const;
    int activeSessions() const;
    // Writes a declaration of the commands, each granted to the named role; its path.
    QString declaration(const QStringList &cmds, const QString &role = QStringLiteral("Operator"));
    // Creates a role through the manager; its id, empty when refused.
    QString addRole(const QString &name);
    // An administrator's import of the station's declaration; kNoAnswer when no answer came.
    AppPermImportAnswer import(const QString &xmlPath)
    {
        return answer<AppPermImportAnswer>([&](const QObject *asker, auto done) {
                   manager->importAppPermissions(asker, "halvo_station", xmlPath, done);
               })
            .value_or(AppPermImportAnswer{kNoAnswer, 0});
    }
    // The station's own import at start-up.
    AppPermImportAnswer startupImport(const QString &xmlPath)
    {
        return answer<AppPermImportAnswer>([&](const QObject *asker, auto done) {
                   manager->importStartupPermissions(asker, "halvo_station", xmlPath, done);
               })
            .value_or(AppPermImportAnswer{kNoAnswer, 0});
    }
    // The check of one of the station's commands; kNoAnswer when no answer came.
    CmdPermAnswer checkCommand(const QString &cmdId)
    {
        return answer<CmdPermAnswer>([&](const QObject *asker, auto done) {
                   manager->checkCmdPermission(asker, "halvo_station", cmdId, done);
               })
            .value_or(CmdPermAnswer{kNoAnswer, QString(), QString(), false});
    }
    // Opens the authentication database; kNoAnswer when no answer came.
    InitResult openAuth()
    {
        return answer<InitResult>(
                   [this](const QObject *asker, auto done) { manager->init(asker, path("auth.db"), done); })
            .value_or(InitResult{kNoAnswer, false, StationRecords::None, {}});
    }
    // Reads the trail directly, from after the set-up's first administrator on; the worker is idle
    // once the answer it waited for has arrived.
    QList<StoredEvent> stored() const;
    // Runs one typed request, manager->op(asker, ..., done), and waits for its answer.
    template<typename Answer, typename Request>
    std::optional<Answer> answer(Request request)
    {
        return sorvane::testing::answerOf<Answer>(request);
    }
    // A reset ("reset") or deletion (any other op) of one user, answered.
    std::optional<UserOpAnswer> resetOrDelete(const QString &op, const QString &userId)
    {
        return answer<UserOpAnswer>([&](const QObject *asker, auto done) {
            if (op == QLatin1String("reset"))
                manager->resetUserPassword(asker, userId, done);
            else
                manager->deleteUser(asker, userId, done);
        });
    }
    QList<RoleInfo> listRoles()
    {
        const auto a
            = answer<RolesAnswer>([this](const QObject *asker, auto done) { manager->listRoles(asker, done); });
        return a ? a->roles : QList<RoleInfo>();
    }
    QList<UserInfo> listUsers()
    {
        const auto a
            = answer<UsersAnswer>([this](const QObject *asker, auto done) { manager->listUsers(asker, done); });
        return a ? a->users : QList<UserInfo>();
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SessionManager> manager;
    int setUpEvents = 0; // the events of setUpStation, which stored() leaves out
};

void TestSessionBridge::init()
{
    setUpEvents = 0;
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    manager = std::make_unique<SessionManager>();
}

void TestSessionBridge::cleanup()
{
    if (manager)
        ask(&SessionManager::loggedOut, [this] { manager->logout(); });
    manager.reset();
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    dir.reset();
}

void TestSessionBridge::openTrail()
{
    QCOMPARE(openAudit("audit.db", "chain.db", "chain.key"), auditOutcome(0));
}

QList<StoredEvent> TestSessionBridge::stored() const
{
    return sorvane::testing::storedEvents().mid(setUpEvents);
}

void TestSessionBridge::setUpStation()
{
    QCOMPARE(openAuth().outcome, authOutcome(0));
    openTrail();
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get()), authOutcome(0));
    QVERIFY(sorvane::testing::settle(manager.get()));
    setUpEvents = int(sorvane::testing::storedEvents().size());
}

void TestSessionBridge::setUpMeasurementChain()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(openChain("m.db", "m.key"), integrityOutcome(0));
}

LoginResult TestSessionBridge::signIn(const QString &name, const QString &password)
{
    const LoginResult result = sorvane::testing::signInAs(manager.get(), name, password);
    settle(); // the accepted sign-in's own audit request
    return result;
}

QString TestSessionBridge::addUser(const QString &name)
{
    return sorvane::testing::createLocalUser(name);
}

void TestSessionBridge::asAdmin(const std::function<void(orvik_auth_session *)> &fn) const
{
    orvik_auth_session *admin = nullptr;
    if (orvik_auth_authenticate(kAdmin.toUtf8().constData(), kAdminPw.toUtf8().constData(), 0, nullptr, nullptr, &admin)
        != 0) {
        QFAIL("administrator sign-in refused");
        return;
    }
    fn(admin);
    orvik_auth_logout(admin);
}

QString TestSessionBridge::idOf(const QString &name) const
{
    QString id;
    asAdmin([&](orvik_auth_session *admin) {
        orvik_auth_user *users = nullptr;
        int count = 0;
        if (orvik_auth_user_list(admin, -1, &users, &count) != 0)
            return;
        for (int i = 0; i < count; ++i) {
            if (QString::fromUtf8(users[i].username) == name)
                id = QString::fromUtf8(users[i].user_id);
        }
        orvik_auth_user_list_free(users, count);
    });
    return id;
}

int TestSessionBridge::activeSessions() const
{
    sqlite3 *db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path("auth.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sessions WHERE status = ?;", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, ORVIK_AUTH_SESSION_ACTIVE);
            if (sqlite3_step(st) == SQLITE_ROW)
                count = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

void TestSessionBridge::refusedSignInRow_data()
{
    const int refused = ORVIK_AUTH_ERR_BAD_CREDENTIALS;
    // clang-format off
    QTest::addColumn<bool>("adminFirst");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("byName"); // else as an unknown name, by its fingerprint

    QTest::newRow("unknown name") << false << "ghost" << "Whatever#1" << refused << true << false;
    QTest::newRow("wrong password") << false << kAdmin << "Wrong#pass1" << refused << true << true;
    QTest::newRow("unknown name while someone is signed in") << true << "ghost" << "Whatever#1" << refused << true << false;
    QTest::newRow("password typed as the name") << false << "Adm1n!Pass#" << "x" << refused << true << false;
    // Never under the user signed in before: an empty name has no actor the trail takes.
    QTest::newRow("empty name while someone is signed in") << true << "" << "Whatever#1" << refused << false << true;
    // clang-format on
}

void TestSessionBridge::refusedSignInRow()
{
    QFETCH(bool, adminFirst);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(bool, written);
    QFETCH(bool, byName);

    setUpStation();
    if (adminFirst)
        QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const int before = stored().size();

    const LoginResult result = signIn(name, password);
    QCOMPARE(result.outcome, authOutcome(code));
    QCOMPARE(result.username, name);
    QVERIFY(!manager->isLoggedIn());
    QVERIFY(manager->cmdPermitted());

    const QList<StoredEvent> rows = stored();
    QCOMPARE(rows.size(), before + (written ? 1 : 0));
    if (!written)
        return;
    const StoredEvent &row = rows.last();
    QCOMPARE(row.action, QStringLiteral("LOGIN"));
    if (byName) {
        QCOMPARE(row.username, name);
        QCOMPARE(row.target, QStringLiteral("session:") + name);
    } else {
        QCOMPARE(row.username, QStringLiteral("unknown"));
        QVERIFY2(QRegularExpression(QStringLiteral("^session:unknown:[0-9a-f]{16}$")).match(row.target).hasMatch(),
                 qPrintable(row.target));
    }
    QCOMPARE(row.reason, QStringLiteral("code=%1").arg(code));
    QCOMPARE(row.outcome, 1);
    QCOMPARE(row.eventType, 1);
    QVERIFY(row.oldNull && row.newNull);
}

// What somebody typed into the name field may be a password: it is nowhere in the trail's files,
// and the fingerprint still tells one name's attempts from another's.
void TestSessionBridge::unknownNamesLeaveOnlyTheirFingerprint()
{
    setUpStation();
    const int before = stored().size();
    const QString typed = QStringLiteral("Adm1n!Pass#");
    for (const QString &name : {typed, typed, QStringLiteral("Adm1n!Pass$")})
        QCOMPARE(signIn(name, QStringLiteral("x")).outcome, authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));

    const QList<StoredEvent> rows = stored().mid(before);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].target, rows[1].target);
    QVERIFY(rows[2].target != rows[0].target);
    QCOMPARE(rows[3].username, kAdmin); // an account's name is written as before
    for (const QString &file :
         QDir(dir->path()).entryList({QStringLiteral("audit.db*"), QStringLiteral("chain.db*")})) {
        QFile f(dir->filePath(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains("Adm1n!Pass"), qPrintable(file));
    }
}

void TestSessionBridge::acceptedSignInRowAndResult()
{
    setUpStation();
    const LoginResult result = signIn(kAdmin, kAdminPw);
    QCOMPARE(result.outcome, authOutcome(0));
    QCOMPARE(result.username, kAdmin);
    QVERIFY(result.permissions & 64u);
    QVERIFY(!result.domainUser);
    QVERIFY(manager->isLoggedIn());
    QCOMPARE(manager->username(), kAdmin);
    QCOMPARE(manager->permissions(), result.permissions);
    QVERIFY(manager->findChild<QTimer *>()->isActive());

    const QList<StoredEvent> rows = stored();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].action, QStringLiteral("LOGIN"));
    QCOMPARE(rows[0].username, kAdmin);
    QCOMPARE(rows[0].target, QStringLiteral("session:admin"));
    QVERIFY(rows[0].reasonNull && rows[0].oldNull && rows[0].newNull);
    QCOMPARE(rows[0].outcome, 0);
    QCOMPARE(rows[0].eventType, 1);
}

void TestSessionBridge::signInOutInActors()
{
    setUpStation();
    const QString bobPw = addUser(QStringLiteral("bob"));
    QVERIFY(!bobPw.isEmpty());

    int answers = 0;
    const auto answered = [&answers](const LoginResult &) { ++answers; };
    manager->authenticate(this, kAdmin, kAdminPw, answered);
    manager->logout();
    manager->authenticate(this, QStringLiteral("bob"), bobPw, answered);
    QTRY_COMPARE_WITH_TIMEOUT(answers, 2, kWait);
    settle();

    QList<QStringList> seen;
    for (const StoredEvent &e : stored())
        seen << QStringList{e.action, e.username, e.target};
    const QList<QStringList> expected{
        {"LOGIN", "admin", "session:admin"}, {"LOGOUT", "admin", "session:admin"}, {"LOGIN", "bob", "session:bob"}};
    QCOMPARE(seen, expected);
    QCOMPARE(manager->username(), QStringLiteral("bob"));
}

void TestSessionBridge::logoutAfterSessionLossWritesNothing()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QSignalSpy lost(manager.get(), &SessionManager::sessionLost);
    // Another sign-out of the same row ends it behind the station's back.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path("auth.db").toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET status = status + 1;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    manager->noteInput(); // the validation extends
    manager->validateNow();
    QVERIFY(lost.wait(kWait));
    QVERIFY(!manager->isLoggedIn());

    const int before = stored().size();
    signOut();
    settle();
    QCOMPARE(stored().size(), before);
}

void TestSessionBridge::lateValidationAfterLogoutIsIgnored()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QSignalSpy lost(manager.get(), &SessionManager::sessionLost);
    manager->logout();
    manager->noteInput();   // the validation extends
    manager->validateNow(); // runs after the sign-out and finds no session
    settle();
    QCOMPARE(lost.size(), 0);
    QVERIFY(!manager->isLoggedIn());
}

void TestSessionBridge::wrongUnlockAndLockout()
{
    setUpStation();
    const LoginResult in = signIn(kAdmin, kAdminPw);
    QCOMPARE(in.outcome, authOutcome(0));

    // Five wrong answers in a row lock the account: the fifth and every later one is refused as
    // locked.
    const QList<int> expected{ORVIK_AUTH_ERR_BAD_CREDENTIALS, ORVIK_AUTH_ERR_BAD_CREDENTIALS,
                              ORVIK_AUTH_ERR_BAD_CREDENTIALS, ORVIK_AUTH_ERR_BAD_CREDENTIALS,
                              ORVIK_AUTH_ERR_LOCKED,          ORVIK_AUTH_ERR_LOCKED};
    QList<Outcome> codes;
    for (int i = 0; i < expected.size(); ++i)
        codes << unlock(QStringLiteral("Wrong#pass1"));
    settle();
    QCOMPARE(codes.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(codes[i], authOutcome(expected[i]));
    QVERIFY(manager->isLoggedIn());
    QCOMPARE(manager->username(), kAdmin);
    QCOMPARE(manager->permissions(), in.permissions);

    const QList<StoredEvent> rows = stored();
    QCOMPARE(rows.size(), 1 + expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const StoredEvent &row = rows[1 + i];
        QCOMPARE(row.action, QStringLiteral("UNLOCK"));
        QCOMPARE(row.username, kAdmin);
        QCOMPARE(row.target, QStringLiteral("session:admin"));
        QCOMPARE(row.reason, QStringLiteral("code=%1").arg(expected[i]));
        QCOMPARE(row.outcome, 1);
    }
}

void TestSessionBridge::unlockNeedsALiveSession()
{
    setUpStation();
    // Never signed in, and after a sign-out: nothing to unlock.
    QCOMPARE(unlock(kAdminPw), authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    signOut();
    QCOMPARE(unlock(kAdminPw), authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));

    // A held session that no longer validates is not revived by the right password.
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path("auth.db").toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET status = status + 1;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QCOMPARE(unlock(kAdminPw), authOutcome(ORVIK_AUTH_ERR_SESSION_INVALID));
    settle();
    QCOMPARE(activeSessions(), 0);
    QCOMPARE(stored().last().action, QStringLiteral("UNLOCK"));
    QCOMPARE(stored().last().outcome, 1);
}

void TestSessionBridge::successfulUnlockWhileSignedOutIsIgnored()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // A refused sign-in signs the station out and ends the session held before.
    QCOMPARE(signIn(QStringLiteral("ghost"), QStringLiteral("Whatever#1")).outcome,
             authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    const int before = stored().size();

    QCOMPARE(unlock(kAdminPw), authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    settle();
    QVERIFY(!manager->isLoggedIn());
    QVERIFY(manager->username().isEmpty());
    QCOMPARE(stored().size(), before);
}

void TestSessionBridge::eventRightAfterSessionChange_data()
{
    const int none = ORVIK_AUTH_ERR_NOT_INITIALIZED; // no session held
    // clang-format off
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("code");      // of the event posted right behind the change
    QTest::addColumn<QString>("actor"); // it is written under
    QTest::addColumn<int>("active");    // session rows left active

    QTest::newRow("sign-in of another user") << "sign-in" << 0 << "bob" << 1;
    QTest::newRow("refused sign-in") << "refused sign-in" << none << "" << 0;
    QTest::newRow("unlock") << "unlock" << 0 << "admin" << 1;
    QTest::newRow("sign-out") << "sign-out" << none << "" << 0;
    QTest::newRow("session loss") << "session loss" << none << "" << 0;
    // clang-format on
}

void TestSessionBridge::eventRightAfterSessionChange()
{
    QFETCH(QString, change);
    QFETCH(int, code);
    QFETCH(QString, actor);
    QFETCH(int, active);

    setUpStation();
    const QString bobPw = addUser(QStringLiteral("bob"));
    QVERIFY(!bobPw.isEmpty());
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    if (change == QLatin1String("session loss"))
        revokeSessions(path("auth.db"));

    // The event goes in before any answer of the change has come back.
    std::optional<AuditLogAnswer> logged;
    if (change == QLatin1String("sign-in"))
        manager->authenticate(this, QStringLiteral("bob"), bobPw, [](const LoginResult &) {});
    else if (change == QLatin1String("refused sign-in"))
        manager->authenticate(this, QStringLiteral("bob"), QStringLiteral("Wrong#pass1"), [](const LoginResult &) {});
    else if (change == QLatin1String("unlock"))
        manager->verifyUnlock(this, kAdminPw, [](const Outcome &) {});
    else if (change == QLatin1String("sign-out"))
        manager->logout();
    else {
        manager->noteInput(); // the validation extends
        manager->validateNow();
    }
    manager->logAuditEvent(this, "LOCK", "session:x", QString(), QString(), QString(), AuditEventType::Session,
                           AuditOutcome::Success, [&logged](const AuditLogAnswer &a) { logged = a; });
    QTRY_VERIFY_WITH_TIMEOUT(logged.has_value(), kWait);
    QCOMPARE(logged->outcome.code, code);
    settle();

    const QList<StoredEvent> rows = stored();
    if (code == 0) {
        QCOMPARE(rows.last().action, QStringLiteral("LOCK"));
        QCOMPARE(rows.last().username, actor);
        // The change's own event comes first, under the same user.
        QCOMPARE(rows[rows.size() - 2].username, actor);
        QCOMPARE(rows[rows.size() - 2].outcome, 0);
    } else {
        QVERIFY(std::none_of(rows.begin(), rows.end(),
                             [](const StoredEvent &e) { return e.action == QLatin1String("LOCK"); }));
    }
    QCOMPARE(activeSessions(), active);
}

void TestSessionBridge::replacedSessionsAreEnded()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(activeSessions(), 1);
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(activeSessions(), 1);
    QCOMPARE(unlock(kAdminPw), authOutcome(0));
    QCOMPARE(activeSessions(), 1);
    QCOMPARE(manager->username(), kAdmin);
    signOut();
    QCOMPARE(activeSessions(), 0);
}

void TestSessionBridge::logStoresAbsentTextsAsNull()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const auto a = answerOf<AuditLogAnswer>([this](const QObject *asker, auto done) {
        manager->logAuditEvent(asker, "LOCK", QString(), QString(), QStringLiteral("新"), QString(),
                               AuditEventType::Session, AuditOutcome::Success, done);
    });
    QVERIFY(a);
    QCOMPARE(a->outcome, auditOutcome(0));
    QVERIFY(a->eventId > 0);
    const StoredEvent row = stored().last();
    QCOMPARE(row.username, kAdmin);
    QCOMPARE(row.target, QString());
    QVERIFY(row.oldNull && row.reasonNull && !row.newNull);
}

void TestSessionBridge::trailNeedsASession()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    signOut();
    const AuditQueryAnswer refused = query({}, {});
    QCOMPARE(refused.outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QVERIFY(refused.events.isEmpty());
    QCOMPARE(verify().outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(exportTo(path("a.csv")).outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QVERIFY(!QFile::exists(path("a.csv")));
}

void TestSessionBridge::queryMapsRows()
{
    setUpStation();
    QCOMPARE(signIn(QStringLiteral("ghost"), QStringLiteral("Whatever#1")).outcome,
             authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const QList<AuditEvent> all = query({}, {}).events;
    QCOMPARE(all.size(), 3);                              // the first administrator's creation the oldest
    QCOMPARE(all[0].username, kAdmin);                    // newest first
    QCOMPARE(all[1].username, QStringLiteral("unknown")); // a name of no account
    QCOMPARE(all[1].reason, QStringLiteral("code=-8"));
    QCOMPARE(all[1].outcome, AuditOutcome::Failure);
    QCOMPARE(all[1].eventType, AuditEventType::Session);
    QVERIFY(all[0].reason.isEmpty() && all[0].oldValue.isEmpty());
    QVERIFY(all[0].timestamp.isValid());

    const QList<AuditEvent> ghost = query("unknown", "LOGIN").events;
    QCOMPARE(ghost.size(), 1);
    QCOMPARE(ghost[0].id, all[1].id);
}

void TestSessionBridge::exportWritesWholeTrail()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    int logged = 0;
    for (int i = 0; i < 1004; ++i)
        manager->logAuditEvent(this, "LOCK", QStringLiteral("session:admin"), {}, {}, {}, AuditEventType::Session,
                               AuditOutcome::Success, [&logged](const AuditLogAnswer &) { ++logged; });
    // A thousand committed writes take their time on a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(logged, 1004, 20 * kWait);
    const QString file = path("trail.csv");
    const AuditExportAnswer a = exportTo(file);
    QCOMPARE(a.outcome, stationOutcome(0));
    QCOMPARE(a.filePath, file);
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    QCOMPARE(text.count('\n'), 1 + 1 + 1 + 1004); // header, the first administrator, LOGIN, the LOCK events
}

void TestSessionBridge::exportFailureKeepsFile()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const QString missing = path("no/such/dir/a.csv");
    const AuditExportAnswer failed = exportTo(missing);
    QCOMPARE(failed.outcome, stationOutcome(kFailed));
    QCOMPARE(failed.filePath, missing);
    QVERIFY(!QFile::exists(missing));

    // An existing file that cannot be replaced keeps its content.
    QVERIFY(QDir(dir->path()).mkdir("ro"));
    const QString kept = path("ro/a.csv");
    {
        QFile f(kept);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
    QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const AuditExportAnswer a = exportTo(kept);
    QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (a.outcome.ok())
        QSKIP("the directory stays writable for this user");
    QCOMPARE(a.outcome, stationOutcome(kFailed));
    QFile f(kept);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("earlier"));
}

void TestSessionBridge::exportLeavesStationFilesAlone_data()
{
    // clang-format off
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("prepare"); // what the test puts at or beside the target first
    QTest::addColumn<int>("code");

    const int station = kExportStationFile;
    const int stationFolder = kExportStationFolder;
    const int programFolder = kExportProgramFolder;
    const int notCsv = kExportNotCsv;
    const int notAFile = kExportNotAFile;
    // The library's files.
    QTest::newRow("audit database") << "audit.db" << "" << station;
    QTest::newRow("audit write-ahead log") << "audit.db-wal" << "" << station;
    QTest::newRow("chain database") << "chain.db" << "" << station;
    QTest::newRow("chain key") << "chain.key" << "" << station;
    QTest::newRow("authentication database") << "auth.db" << "" << station;
    QTest::newRow("authentication settings") << "orvik_auth.conf" << "" << station;
    QTest::newRow("secret key file the settings name") << "orvik_auth.key" << "" << station;
    QTest::newRow("measurement chain database") << "m.db" << "" << station;
    QTest::newRow("measurement chain key") << "m.key" << "" << station;
    // A folder of the station's (a fixture folder here) and the user's key: a file the station
    // keeps there is refused for the folder, as is any other name in it.
    QTest::newRow("measurement database") << "station/halvo_measurement.db" << "" << stationFolder;
    QTest::newRow("declaration") << "station/data/Brask.xml" << "" << stationFolder;
    QTest::newRow("import marker") << "station/data/.brask_xml_imported" << "" << stationFolder;
    QTest::newRow("demo credentials") << "station/demo_credentials.ini" << "" << stationFolder;
    QTest::newRow("station settings not there yet") << "station/halvo_station.conf" << "" << stationFolder;
    QTest::newRow("new file in the station folder") << "station/trail.csv" << "" << stationFolder;
    QTest::newRow("the station folder itself") << "station" << "" << station;
    QTest::newRow("user-data key") << "userdata/user_data.key" << "" << stationFolder;
    QTest::newRow("the program") << "<program>" << "" << station;
    QTest::newRow("new file beside the program") << "<program>.csv" << "" << programFolder;
    // The same through links, hard links and roundabout paths.
    QTest::newRow("link to the audit database") << "link.csv" << "link audit.db" << station;
    QTest::newRow("link to the measurement database") << "link.csv" << "link station/halvo_measurement.db" << stationFolder;
    QTest::newRow("link to the declaration") << "link.csv" << "link station/data/Brask.xml" << stationFolder;
    QTest::newRow("link to the import marker") << "link.csv" << "link station/data/.brask_xml_imported" << stationFolder;
    QTest::newRow("link to the demo credentials") << "link.csv" << "link station/demo_credentials.ini" << stationFolder;
    QTest::newRow("link to the user-data key") << "link.csv" << "link userdata/user_data.key" << stationFolder;
    QTest::newRow("link to the program") << "link.csv" << "link <program>" << station;
    QTest::newRow("hard link to the audit database") << "copy.csv" << "hardlink audit.db" << station;
    QTest::newRow("hard link to the declaration") << "copy.csv" << "hardlink station/data/Brask.xml" << station;
    QTest::newRow("audit database through a linked directory") << "dirlink/audit.db" << "dirlink" << station;
    QTest::newRow("declaration through a linked directory") << "dirlink/station/data/Brask.xml" << "dirlink" << stationFolder;
    QTest::newRow("audit database by a roundabout path") << "sub/../audit.db" << "sub" << station;
    // Files the export may not replace for what they are.
    QTest::newRow("text file") << "notes.txt" << "notes.txt" << notCsv;
    QTest::newRow("link to a text file") << "link.csv" << "notes.txt link notes.txt" << notCsv;
    QTest::newRow("directory") << "sub" << "sub" << notAFile;
    QTest::newRow("link to a directory") << "link.csv" << "sub link sub" << notAFile;
    QTest::newRow("FIFO") << "fifo" << "fifo" << notAFile;
    QTest::newRow("link to a FIFO") << "link.csv" << "fifo link fifo" << notAFile;
    QTest::newRow("link that leads nowhere") << "link.csv" << "link nowhere.csv" << notAFile;
    // What it is for.
    QTest::newRow("new file") << "trail.csv" << "" << 0;
    QTest::newRow("existing file") << "old.csv" << "old.csv" << 0;
    QTest::newRow("existing file, suffix in capitals") << "OLD.CSV" << "OLD.CSV" << 0;
    QTest::newRow("link to an ordinary file") << "link.csv" << "old.csv link old.csv" << 0;
    // clang-format on
}

// Puts the fixture files of prepare under the test's directory (see the table above).
void TestSessionBridge::prepareExportTargets(const QString &prepare)
{
    for (const char *name :
         {"station/halvo_measurement.db", "station/data/Brask.xml", "station/data/.brask_xml_imported",
          "station/demo_credentials.ini", "userdata/user_data.key"})
        writeFile(path(name), "station's own");
    const QStringList steps = prepare.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < steps.size(); ++i) {
        const QString &step = steps[i];
        if (step == QLatin1String("link")) {
            QVERIFY(QFile::link(exportPath(steps[++i]), path("link.csv")));
        } else if (step == QLatin1String("hardlink")) {
            QCOMPARE(::link(QFile::encodeName(exportPath(steps[++i])).constData(),
                            QFile::encodeName(path("copy.csv")).constData()),
                     0);
        } else if (step == QLatin1String("dirlink")) {
            QVERIFY(QFile::link(dir->path(), path("dirlink")));
        } else if (step == QLatin1String("sub")) {
            QVERIFY(QDir(dir->path()).mkdir("sub"));
        } else if (step == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
        } else {
            writeFile(dir->filePath(step), "earlier");
        }
    }
}

QString TestSessionBridge::exportPath(const QString &target) const
{
    if (target.startsWith(QLatin1String("<program>")))
        return QCoreApplication::applicationFilePath() + target.mid(9);
    return dir->filePath(target);
}

void TestSessionBridge::writeFile(const QString &file, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

void TestSessionBridge::setUpExport()
{
    setUpMeasurementChain();
    QCOMPARE(seal("m-1", "{}").outcome.code, 0);
    manager->keepExportsOutOf(path("station"));
    manager->keepExportsOutOf(path("userdata"));
}

QStringList TestSessionBridge::leftOverTemporaries() const
{
    QStringList out;
    QDirIterator it(dir->path(), {QStringLiteral(".halvo-export-*")}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

void TestSessionBridge::exportLeavesStationFilesAlone()
{
    QFETCH(QString, target);
    QFETCH(QString, prepare);
    QFETCH(int, code);

    // Owner-only whatever the umask lets through and whatever the file it replaces allowed.
    const mode_t umaskBefore = ::umask(022);
    const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    setUpExport();
    prepareExportTargets(prepare);

    const QString file = exportPath(target);
    const QByteArray before = snapshot(file);
    const QByteArray auditBefore = snapshot(path("audit.db"));
    const AuditExportAnswer a = exportTo(file);
    QCOMPARE(a.outcome.code, code);
    QCOMPARE(a.filePath, file);
    QCOMPARE(snapshot(path("audit.db")), auditBefore);
    QCOMPARE(leftOverTemporaries(), QStringList());
    if (code != 0) {
        QCOMPARE(snapshot(file), before);
        QVERIFY(!QFile::exists(path("nowhere.csv")));
        QCOMPARE(verify().outcome.code, 0);
        return;
    }
    // A link stays a link; the file it leads to takes the text, the owner's only.
    QCOMPARE(QFileInfo(file).isSymLink(), target == QLatin1String("link.csv"));
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    QVERIFY(text.count('\n') >= 2); // the header and the sign-in
    QVERIFY(text.contains("LOGIN"));
}

void TestSessionBridge::swapBeforeRenameChangesNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("swapped");
    QTest::newRow("a link to the audit database in place of the file") << "file";
    QTest::newRow("a link to the station folder in place of the file's folder") << "folder";
    // clang-format on
}

void TestSessionBridge::swapBeforeRenameChangesNothing()
{
    QFETCH(QString, swapped);

    setUpExport();
    prepareExportTargets(QString());
    writeFile(path("out/old.csv"), "earlier");
    const QString file = path("out/old.csv");
    const QByteArray auditBefore = snapshot(path("audit.db"));
    const QStringList stationBefore = QDir(path("station")).entryList(QDir::AllEntries | QDir::Hidden);

    // Runs on the worker, with the text complete in its temporary file and the checks all passed.
    bool ran = false;
    setExportRenameHook([&] {
        ran = true;
        if (swapped == QLatin1String("file")) {
            QFile::remove(file);
            QFile::link(path("audit.db"), file);
        } else {
            QDir(dir->path()).rename("out", "moved");
            QFile::link(path("station"), path("out"));
        }
    });
    const AuditExportAnswer a = exportTo(file);
    setExportRenameHook({});
    QVERIFY(ran);
    QCOMPARE(a.outcome.code, 0);
    QCOMPARE(snapshot(path("audit.db")), auditBefore);
    QCOMPARE(QDir(path("station")).entryList(QDir::AllEntries | QDir::Hidden), stationBefore);
    QCOMPARE(verify().outcome.code, 0);

    // The text went where the checks looked: a plain file that replaced whatever stood at the name.
    const QString landed = swapped == QLatin1String("file") ? file : path("moved/old.csv");
    QVERIFY(!QFileInfo(landed).isSymLink());
    QFile csv(landed);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY(csv.readAll().contains("LOGIN"));
    QCOMPARE(leftOverTemporaries(), QStringList());
}

void TestSessionBridge::bindMountOfTheStationFolder()
{
    const QByteArray inner = qgetenv("HALVO_TEST_BIND_MOUNT");
    if (!inner.isEmpty()) {
        // Inside the mount namespace: the station folder is also reachable under the mount.
        setUpExport();
        const QString station = QFile::decodeName(qgetenv("HALVO_TEST_BIND_STATION"));
        manager->keepExportsOutOf(station);
        const QString mount = QFile::decodeName(inner);
        for (const char *name : {"halvo_measurement.db", "data/Brask.xml", "trail.csv"}) {
            const QString file = QDir(mount).filePath(QLatin1String(name));
            const QByteArray before = snapshot(file);
            QCOMPARE(exportTo(file).outcome, stationOutcome(kExportStationFolder));
            QCOMPARE(snapshot(file), before);
        }
        return;
    }

    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare(1) is not installed: a bind mount needs a mount namespace of its own");
    writeFile(path("station/halvo_measurement.db"), "station's own");
    writeFile(path("station/data/Brask.xml"), "station's own");
    QVERIFY(QDir(dir->path()).mkdir("mnt"));
    const QString script = QStringLiteral("mount --bind \"$0\" \"$1\" && exec \"$2\" \"$3\"");
    // As root the namespace needs nothing more; otherwise a user namespace maps the caller to root.
    QStringList failures;
    for (const QStringList &flags : {QStringList{"-m"}, QStringList{"-r", "-m"}}) {
        QProcess probe;
        probe.start(unshare, flags
                                 + QStringList{"--propagation", "private", "sh", "-c", script, path("station"),
                                               path("mnt"), "/bin/true", ""});
        if (!probe.waitForFinished(kWait) || probe.exitCode() != 0) {
            failures << QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
            continue;
        }
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HALVO_TEST_BIND_MOUNT", path("mnt"));
        env.insert("HALVO_TEST_BIND_STATION", path("station"));
        run.setProcessEnvironment(env);
        run.start(unshare,
                  flags
                      + QStringList{"--propagation", "private", "sh", "-c", script, path("station"), path("mnt"),
                                    QCoreApplication::applicationFilePath(), "bindMountOfTheStationFolder"});
        QVERIFY(run.waitForFinished(6 * kWait));
        QVERIFY2(run.exitCode() == 0, run.readAllStandardOutput() + run.readAllStandardError());
        return;
    }
    QSKIP(qPrintable("no mount namespace here, the bind mount case is left out: " + failures.join("; ")));
}

void TestSessionBridge::verifyCoversMeasurementChain()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const AuditVerifyAnswer trailOnly = verify();
    QCOMPARE(trailOnly.outcome.code, 0);
    QCOMPARE(trailOnly.failedAt, 0LL);
    const qlonglong trailCount = trailOnly.count;
    QVERIFY(trailCount > 0);

    QCOMPARE(openChain("m.db", "m.key"), integrityOutcome(0));
    QCOMPARE(seal("m-1", "{}").outcome.code, 0);
    const AuditVerifyAnswer both = verify();
    QCOMPARE(both.outcome.code, 0);
    QCOMPARE(both.count, trailCount + 2); // genesis and the record

    // A measurement record changed behind the chain's back is found.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path("m.db").toUtf8().constData(), &db), SQLITE_OK);
    char *names = nullptr;
    sqlite3_stmt *st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%payload%';", -1,
                                &st, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    const QByteArray table = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    const QByteArray sql = "UPDATE " + table + " SET payload = X'7B7D20' WHERE record_id = 'm-1';";
    QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &names), SQLITE_OK);
    sqlite3_close(db);
    const AuditVerifyAnswer broken = verify();
    QVERIFY(!broken.outcome.ok());
    QVERIFY(broken.failedAt > 0);
}

namespace {

// Runs sql on a connection of the test's own, as anyone holding sqlite3 but no key could.
bool runSql(const QString &file, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK;
    char *error = nullptr;
    ok = ok && sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) == SQLITE_OK;
    if (error)
        qWarning("%s", error);
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

// The first column of the first row of a query, as text.
QByteArray firstValue(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    QByteArray value;
    if (sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == 0
        && sqlite3_step(st) == SQLITE_ROW)
        value = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

QString fingerprint(const uint8_t *der, size_t length)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(der, qsizetype(length)), QCryptographicHash::Sha256).toHex());
}

} // namespace

void TestSessionBridge::passedVerificationNotesEachChain()
{
    setUpMeasurementChain();
    QCOMPARE(seal("m-1", "{}").outcome.code, 0);
    const AuditVerifyAnswer answer = verify();
    QCOMPARE(answer.outcome.code, 0);
    const VerifyDetail detail = answer.detail;

    // What the files themselves hold: the newest record, and the keys' public halves.
    const char *newest = "SELECT sequence || ' ' || lower(hex(substr(hash, 1, 8))) FROM integrity_records "
                         "ORDER BY sequence DESC LIMIT 1;";
    auto noteText = [](const ChainNote &n) { return QByteArray::number(n.sequence) + ' ' + n.hash.toLatin1(); };
    QCOMPARE(noteText(detail.auditNote), firstValue(path("chain.db"), newest));
    QCOMPARE(noteText(detail.measurementNote), firstValue(path("m.db"), newest));
    uint8_t *der = nullptr;
    size_t length = 0;
    QCOMPARE(orvik_audit_export_pubkey(&der, &length), 0); // the worker is idle
    QCOMPARE(detail.auditNote.keyFingerprint, fingerprint(der, length));
    orvik_audit_free_buffer(der);
    orvik_integrity_ctx *chain = nullptr;
    QCOMPARE(orvik_integrity_open(path("m.db").toUtf8().constData(), path("m.key").toUtf8().constData(), &chain), 0);
    QCOMPARE(orvik_integrity_export_pubkey(chain, &der, &length), 0);
    QCOMPARE(detail.measurementNote.keyFingerprint, fingerprint(der, length));
    std::free(der);
    orvik_integrity_close(chain);
    QVERIFY(detail.auditNote.keyFingerprint != detail.measurementNote.keyFingerprint);
}

void TestSessionBridge::damagedChainFileIsNeitherPassedNorTampered()
{
    setUpMeasurementChain();
    const QByteArray payload(3000, 'p');
    for (int i = 1; i <= 40; ++i)
        manager->writeIntegrityRecord(this, QStringLiteral("m-%1").arg(i), payload,
                                      [](const IntegrityWriteAnswer &) {});
    settle();
    // A page in the middle of the file overwritten, as a copy taken during writes leaves it.
    QVERIFY(runSql(path("m.db"), "PRAGMA wal_checkpoint(TRUNCATE);"));
    QFile file(path("m.db"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 pages = file.size() / 4096;
    QVERIFY(pages > 20);
    QVERIFY(file.seek(pages / 2 * 4096));
    QCOMPARE(file.write(QByteArray(4096, 'Z')), 4096);
    file.close();

    const AuditVerifyAnswer answer = verify();
    QCOMPARE(answer.outcome, auditOutcome(ORVIK_AUDIT_ERR_CORRUPT));
    const VerifyDetail detail = answer.detail;
    QCOMPARE(detail.trail, VerifyDetail::MeasurementData);
    QCOMPARE(detail.damagedFile, QStringLiteral("m.db"));
    QCOMPARE(answer.count, 0LL);
}

// SQLite's check of file, quick or whole, on a connection of the test's own: "ok" or its first finding.
QByteArray sqliteCheck(const QString &file, const char *pragma)
{
    sqlite3 *db = nullptr;
    QByteArray answer = "cannot open";
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        answer = "cannot run";
        if (sqlite3_prepare_v2(db, pragma, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            answer = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return answer;
}

// Changes one byte in the first entry of the index, on its root page (a leaf in these small
// files): the last byte of the entry, so that the page stays well formed and only the index no
// longer matches its table. Every connection to the file is closed before, so none keeps the page.
bool flipIndexByte(const QString &file, const QByteArray &index)
{
    if (!runSql(file, "PRAGMA wal_checkpoint(TRUNCATE);"))
        return false;
    const QList<QVariantList> found = sorvane::testing::querySql(
        file,
        QByteArray("SELECT rootpage FROM sqlite_master WHERE type = 'index' AND name = '" + index + "';").constData());
    const QList<QVariantList> size = sorvane::testing::querySql(file, "PRAGMA page_size;");
    if (found.size() != 1 || size.size() != 1)
        return false;
    const qint64 pageSize = size[0][0].toLongLong();
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite) || !f.seek((found[0][0].toLongLong() - 1) * pageSize))
        return false;
    QByteArray page = f.read(pageSize);
    auto byte = [&page](int at) { return int(uchar(page.at(at))); };
    if (page.size() != pageSize || byte(0) != 0x0A || (byte(3) << 8 | byte(4)) == 0)
        return false;                // not a leaf of an index, or no entry
    int at = byte(8) << 8 | byte(9); // the first cell: its payload size (a varint), then the payload
    qint64 payload = 0;
    for (int i = 0; i < 9; ++i) {
        const int b = byte(at++);
        payload = payload << 7 | (b & 0x7f);
        if ((b & 0x80) == 0)
            break;
    }
    const qint64 last = at + payload - 1;
    if (last >= pageSize)
        return false;
    page[last] = char(byte(int(last)) ^ 0x01);
    return f.seek((found[0][0].toLongLong() - 1) * pageSize) && f.write(page) == pageSize;
}

void TestSessionBridge::damagedIndexIsDamage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<int>("trail");
    // clang-format off
    QTest::newRow("accounts") << "auth.db" << QByteArray("sqlite_autoindex_roles_2") << int(VerifyDetail::Accounts);
    QTest::newRow("audit trail") << "audit.db" << QByteArray("idx_events_action") << int(VerifyDetail::AuditTrail);
    QTest::newRow("audit chain") << "chain.db" << QByteArray("sqlite_autoindex_integrity_records_1") << int(VerifyDetail::AuditTrail);
    QTest::newRow("measurement chain") << "m.db" << QByteArray("sqlite_autoindex_integrity_records_1") << int(VerifyDetail::MeasurementData);
    QTest::newRow("measurement database") << "store.db" << QByteArray("sqlite_autoindex_measurements_1") << int(VerifyDetail::MeasurementData);
    // clang-format on
}

// One byte changed in an index page: SQLite's quick check reads every page and passes the file
// (start-up lets it through), the whole check finds the index no longer matching its table.
// Verification calls that damage, never passed, never tampered with.
void TestSessionBridge::damagedIndexIsDamage()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, index);
    QFETCH(int, trail);
    setUpMeasurementChain();
    {
        MeasurementStore store;
        QCOMPARE(store.open(path("store.db")), 0);
        for (const char *sample : {"S-1", "S-2"}) {
            MeasurementResult result;
            result.sampleId = QLatin1String(sample);
            result.userName = kAdmin;
            result.timestamp = 1700000000;
            result.a260 = 1.5;
            result = sealedForm(result);
            const QString id = store.drawRecordId();
            QCOMPARE(seal(id, integrityRecord(id, result)).outcome.code, 0);
            QVERIFY(store.insertAs(id, result));
        }
    }
    auto attach = [this] {
        return answerOf<StoreAttachAnswer>([this](const QObject *asker, auto done) {
                   manager->attachMeasurementStore(asker, path("store.db"), done);
               })
            .value_or(StoreAttachAnswer{kNoAnswer, 0, 0, {}});
    };
    QCOMPARE(attach().outcome.code, 0);
    QCOMPARE(verify().outcome.code, 0);

    signOut();
    manager.reset();
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    QVERIFY(flipIndexByte(path(file.toUtf8().constData()), index));
    QCOMPARE(sqliteCheck(path(file.toUtf8().constData()), "PRAGMA quick_check;"), QByteArray("ok"));
    QVERIFY(sqliteCheck(path(file.toUtf8().constData()), "PRAGMA integrity_check;") != "ok");

    manager = std::make_unique<SessionManager>();
    QCOMPARE(openAuth().outcome, authOutcome(0));
    openTrail();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(openChain("m.db", "m.key"), integrityOutcome(0));
    QCOMPARE(attach().outcome.code, 0);
    const AuditVerifyAnswer answer = verify();
    QCOMPARE(answer.outcome, auditOutcome(ORVIK_AUDIT_ERR_CORRUPT));
    QCOMPARE(int(answer.detail.trail), trail);
    QCOMPARE(answer.detail.damagedFile, file);
    QCOMPARE(answer.count, 0LL);
}

void TestSessionBridge::chainCutAtItsEndIsRefused_data()
{
    // clang-format off
    QTest::addColumn<bool>("auditChain");
    QTest::newRow("measurement chain") << false;
    QTest::newRow("audit chain") << true;
    // clang-format on
}

// The newest records cut off with sqlite3 alone: rows and chain records deleted, the append-only
// triggers dropped and put back with their own text, the sequence counters wound back.
void TestSessionBridge::chainCutAtItsEndIsRefused()
{
    QFETCH(bool, auditChain);
    setUpMeasurementChain();
    for (const char *id : {"m-1", "m-2", "m-3"})
        QCOMPARE(seal(id, "{}").outcome.code, 0);
    signOut();
    const QByteArray windBack = "UPDATE sqlite_sequence SET seq = (SELECT MAX(sequence) FROM integrity_records) "
                                "WHERE name = 'integrity_records';";
    if (!auditChain) {
        QVERIFY(runSql(path("m.db"), "DELETE FROM integrity_records WHERE sequence > 2;" + windBack));
        QCOMPARE(openChain("m.db", "m.key"), integrityOutcome(ORVIK_INTEGRITY_ERR_CHAIN_BROKEN));
        return;
    }
    QByteArray triggers;
    for (const char *name : {"trg_events_no_delete", "trg_sig_no_delete"})
        triggers
            += firstValue(path("audit.db"), QByteArray("SELECT sql FROM sqlite_schema WHERE name = '") + name + "';")
               + ';';
    QVERIFY(runSql(path("audit.db"), "DROP TRIGGER trg_events_no_delete; DROP TRIGGER trg_sig_no_delete;"
                                     "DELETE FROM electronic_signatures; DELETE FROM audit_events WHERE id > 1;"
                                         + triggers
                                         + "UPDATE sqlite_sequence SET seq = 1 WHERE name = 'audit_events';"));
    QVERIFY(runSql(path("chain.db"), "DELETE FROM integrity_records WHERE sequence > (SELECT sequence FROM "
                                     "integrity_records WHERE record_id = 'EVT-1');"
                                         + windBack));
    orvik_audit_cleanup(); // the worker is idle: the next start opens the trail anew
    QCOMPARE(openAudit("audit.db", "chain.db", "chain.key"), auditOutcome(ORVIK_AUDIT_ERR_TAMPERED));
}

void TestSessionBridge::foreignChainKeyIsRefusedAtOpen()
{
    auto open = [this](const char *db, const char *key) { return openChain(db, key).code; };
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(open("m.db", "m.key"), 0);
    QCOMPARE(seal("m-1", "{}").outcome.code, 0);
    QCOMPARE(open("other.db", "other.key"), 0);
    QCOMPARE(open("m.db", "other.key"), ORVIK_INTEGRITY_ERR_KEY_MISMATCH);
    signOut();
    orvik_audit_cleanup(); // the worker is idle
    QCOMPARE(openAudit("audit.db", "chain.db", "other.key"), auditOutcome(ORVIK_AUDIT_ERR_KEY_MISMATCH));
}

void TestSessionBridge::initReportsSetup()
{
    const InitResult first = openAuth();
    QCOMPARE(first.outcome, authOutcome(0));
    QVERIFY(first.needsSetup);
    openTrail();
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get()), authOutcome(0));
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get(), "other"), authOutcome(ORVIK_AUTH_ERR_EXISTS));
    const InitResult again = openAuth();
    QCOMPARE(again.outcome, authOutcome(0));
    QVERIFY(!again.needsSetup);
}

void TestSessionBridge::startupStoresOpenInTurn_data()
{
    // clang-format off
    QTest::addColumn<QString>("unusable");
    QTest::addColumn<int>("answers");
    QTest::newRow("none") << QString() << 4;
    QTest::newRow("authentication database") << "auth.db" << 1;
    QTest::newRow("audit trail") << "audit.db" << 2;
    QTest::newRow("measurement chain") << "m.db" << 3;
    // clang-format on
}

// Each store opens only after the one before it opened, and each answers as its own operation does.
void TestSessionBridge::startupStoresOpenInTurn()
{
    QFETCH(QString, unusable);
    QFETCH(int, answers);
    if (!unusable.isEmpty())
        QVERIFY(QDir(dir->path()).mkdir(unusable));
    QList<StartupStep> steps;
    QObject asker;
    manager->openStartupStores(&asker,
                               {path("auth.db"), path("audit.db"), path("chain.db"), path("chain.key"), path("m.db"),
                                path("m.key"), QString(), QString(), false, QString(), QString()},
                               [&steps](const StartupStep &step) { steps << step; });
    settle();

    const QList<StartupStep::Kind> kinds{StartupStep::AuthOpened, StartupStep::AuditOpened, StartupStep::ChainOpened,
                                         StartupStep::StoresMatched};
    const QList<Library> libraries{Library::Auth, Library::Audit, Library::Integrity, Library::Station};
    const QStringList stores{"auth.db", "audit.db", "m.db", "(the match)"};
    QCOMPARE(steps.size(), answers);
    for (int i = 0; i < answers; ++i) {
        QCOMPARE(steps[i].kind, kinds[i]);
        QCOMPARE(steps[i].outcome.from, libraries[i]);
        QCOMPARE(steps[i].outcome.ok(), stores[i] != unusable);
    }
    QCOMPARE(steps[0].init.outcome, steps[0].outcome);
    QVERIFY(steps[0].init.needsSetup || unusable == "auth.db");
    // Nothing of a store after the failed one was made.
    if (answers < 2)
        for (const char *name : {"audit.db", "chain.db", "chain.key"})
            QVERIFY2(!QFile::exists(path(name)), name);
    if (answers < 3)
        for (const char *name : {"m.db", "m.key"})
            QVERIFY2(!QFile::exists(path(name)), name);
}

void TestSessionBridge::startupStoresImportTheDeclaration_data()
{
    // clang-format off
    QTest::addColumn<bool>("onlyWithoutCommands");
    QTest::addColumn<bool>("importedBefore");
    QTest::addColumn<bool>("chainUnusable");
    QTest::addColumn<int>("counts");  // answers of the count
    QTest::addColumn<int>("imports"); // answers of the import
    QTest::newRow("changed declaration") << false << false << false << 0 << 1;
    QTest::newRow("changed declaration, imported before") << false << true << false << 0 << 1;
    QTest::newRow("current marker, no commands") << true << false << false << 1 << 1;
    QTest::newRow("current marker, commands there") << true << true << false << 1 << 0;
    QTest::newRow("chain unusable") << false << false << true << 0 << 0;
    // clang-format on
}

// The declaration is imported only once every store is open, and with a current marker only when
// the application has no commands in the database.
void TestSessionBridge::startupStoresImportTheDeclaration()
{
    QFETCH(bool, onlyWithoutCommands);
    QFETCH(bool, importedBefore);
    QFETCH(bool, chainUnusable);
    QFETCH(int, counts);
    QFETCH(int, imports);
    const QString xml = declaration({"Measure", "ClearData"});
    if (importedBefore) {
        QCOMPARE(openAuth().outcome, authOutcome(0));
        openTrail();
        const AppPermImportAnswer first = startupImport(xml);
        QCOMPARE(first.outcome, authOutcome(0));
        QCOMPARE(first.count, 2);
    }
    if (chainUnusable)
        QVERIFY(QDir(dir->path()).mkdir("m.db"));
    const int eventsBefore = importedBefore ? stored().size() : 0;

    QList<StartupStep> steps;
    QObject asker;
    manager->openStartupStores(&asker,
                               {path("auth.db"), path("audit.db"), path("chain.db"), path("chain.key"), path("m.db"),
                                path("m.key"), "halvo_station", xml, onlyWithoutCommands, QString(), QString()},
                               [&steps](const StartupStep &step) { steps << step; });
    settle();
    // The stores' steps and their match come first, then the count and the import, each once.
    const int opened = chainUnusable ? 3 : 4;
    QCOMPARE(steps.size(), opened + counts + imports);
    const QList<StartupStep> after = steps.mid(opened);
    if (counts > 0) {
        QCOMPARE(after.first().kind, StartupStep::CommandsCounted);
        QCOMPARE(after.first().outcome, authOutcome(0));
        QCOMPARE(after.first().count, importedBefore ? 2 : 0);
    }
    if (imports > 0) {
        QCOMPARE(after.last().kind, StartupStep::PermissionsImported);
        QCOMPARE(after.last().outcome, authOutcome(0));
        QCOMPARE(after.last().count, 2);
    }
    // With the stores open the trail also names the installation, once.
    if (!chainUnusable)
        QCOMPARE(stored().size(), eventsBefore + 1 + imports);
}

void TestSessionBridge::logWithoutSessionIsRefused()
{
    openTrail();
    const AuditLogAnswer a = logEvent("LOCK", "session:x", AuditEventType::Session, AuditOutcome::Success);
    QCOMPARE(a.outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(a.eventId, 0);
    QVERIFY(stored().isEmpty());
}

void TestSessionBridge::goneSessionWritesNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("gone");
    QTest::newRow("user deleted elsewhere") << "deleted";
    QTest::newRow("session revoked") << "revoked";
    QTest::newRow("session expired") << "expired";
    // clang-format on
}

void TestSessionBridge::goneSessionWritesNothing()
{
    QFETCH(QString, gone);

    setUpStation();
    const QString bobPw = addUser(QStringLiteral("bob"));
    QVERIFY(!bobPw.isEmpty());
    QCOMPARE(openChain("m.db", "m.key"), integrityOutcome(0));
    QCOMPARE(signIn(QStringLiteral("bob"), bobPw).outcome, authOutcome(0));
    const QString bobId = idOf(QStringLiteral("bob"));
    QVERIFY(!bobId.isEmpty());

    // Behind the station's back, while bob's session is held.
    if (gone == QLatin1String("deleted")) {
        asAdmin(
            [&](orvik_auth_session *admin) { QCOMPARE(orvik_auth_user_delete(admin, bobId.toUtf8().constData()), 0); });
    } else {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(path("auth.db").toUtf8().constData(), &db), SQLITE_OK);
        const char *sql = gone == QLatin1String("revoked") ? "UPDATE sessions SET status = status + 1;"
                                                           : "UPDATE sessions SET expires_at = 1;";
        QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const int before = stored().size();

    const AuditLogAnswer logged = logEvent("USER_DELETE", "user:admin", AuditEventType::Admin, AuditOutcome::Success);
    QCOMPARE(logged.outcome, authOutcome(ORVIK_AUTH_ERR_SESSION_INVALID));
    QCOMPARE(logged.eventId, 0);
    QCOMPARE(seal("m-1", "{}").outcome, authOutcome(ORVIK_AUTH_ERR_SESSION_INVALID));
    QCOMPARE(stored().size(), before);
    orvik_integrity_ctx *ctx = nullptr;
    QCOMPARE(orvik_integrity_open(path("m.db").toUtf8().constData(), path("m.key").toUtf8().constData(), &ctx), 0);
    orvik_integrity_record rec{};
    QVERIFY(orvik_integrity_read(ctx, "m-1", 0, &rec) != 0);
    orvik_integrity_record_free(&rec);
    orvik_integrity_close(ctx);
}

void TestSessionBridge::integrityNeedsAnOpenChain()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    auto write = [this] { return seal("m-1", "{\"a\":1}").outcome; };
    QCOMPARE(write(), stationOutcome(kFailed));
    // A chain that cannot be created leaves nothing to write into.
    QVERIFY(!openChain("missing/m.db", "missing/m.key").ok());
    QCOMPARE(write(), stationOutcome(kFailed));
}

void TestSessionBridge::integrityWriteAnswers_data()
{
    // clang-format off
    QTest::addColumn<QString>("recordId");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("code");

    QTest::newRow("stored") << "m-2" << QByteArray("{\"a\":2}") << 0;
    QTest::newRow("duplicate id") << "m-1" << QByteArray("{\"a\":2}") << ORVIK_INTEGRITY_ERR_DUPLICATE_ID;
    QTest::newRow("empty id") << "" << QByteArray("{}") << ORVIK_INTEGRITY_ERR_INVALID_ARG;
    QTest::newRow("id too long") << QString(64, QLatin1Char('i')) << QByteArray("{}") << ORVIK_INTEGRITY_ERR_INVALID_ARG;
    QTest::newRow("empty payload") << "m-3" << QByteArray() << ORVIK_INTEGRITY_ERR_INVALID_ARG;
    QTest::newRow("payload too long") << "m-4" << QByteArray(65537, 'p') << ORVIK_INTEGRITY_ERR_INVALID_ARG;
    // clang-format on
}

void TestSessionBridge::integrityWriteAnswers()
{
    QFETCH(QString, recordId);
    QFETCH(QByteArray, payload);
    QFETCH(int, code);

    setUpMeasurementChain();
    QCOMPARE(seal("m-1", "{}").outcome.code, 0);
    QCOMPARE(seal(recordId, payload).outcome, integrityOutcome(code));
}

void TestSessionBridge::secondIntegrityOpen()
{
    auto open = [this](const char *db, const char *key) { return openChain(db, key).code; };
    auto write = [this](const char *id) { return seal(id, "{}").outcome.code; };
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(open("first.db", "first.key"), 0);
    QCOMPARE(write("r-1"), 0);
    // A failed second opening keeps the working chain.
    QVERIFY(open("missing/second.db", "missing/second.key") != 0);
    QCOMPARE(write("r-2"), 0);
    // A successful one takes over: the record goes into the new chain only.
    QCOMPARE(open("second.db", "second.key"), 0);
    QCOMPARE(write("r-3"), 0);

    auto holds = [this](const char *db, const char *key, const char *id) {
        orvik_integrity_ctx *ctx = nullptr;
        if (orvik_integrity_open(path(db).toUtf8().constData(), path(key).toUtf8().constData(), &ctx) != 0)
            return false;
        orvik_integrity_record rec{};
        const bool found = orvik_integrity_read(ctx, id, 0, &rec) == 0;
        orvik_integrity_record_free(&rec);
        orvik_integrity_close(ctx);
        return found;
    };
    QVERIFY(holds("first.db", "first.key", "r-2"));
    QVERIFY(!holds("first.db", "first.key", "r-3"));
    QVERIFY(holds("second.db", "second.key", "r-3"));
}

QString TestSessionBridge::declaration(const QStringList &cmds, const QString &role)
{
    QFile file(path("perms.xml"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    QByteArray xml = "<CMDACCESS>";
    for (const QString &cmd : cmds)
        xml += "<CMD ID='" + cmd.toUtf8() + "'><GRANT>" + role.toUtf8() + "</GRANT></CMD>";
    xml += "</CMDACCESS>";
    file.write(xml);
    return file.fileName();
}

void TestSessionBridge::importBeforeSignInIsTheSystems()
{
    setUpStation();
    const QString xml = declaration({"Measure", "ClearData"});
    const AppPermImportAnswer imported = startupImport(xml);
    QCOMPARE(imported.outcome, authOutcome(0));
    QCOMPARE(imported.count, 2);
    const QList<StoredEvent> rows = stored();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].username, QStringLiteral("system"));
    QCOMPARE(rows[0].action, QStringLiteral("APP_PERM_IMPORT"));
    QCOMPARE(rows[0].target, QStringLiteral("app:halvo_station"));
    QVERIFY(rows[0].oldNull);
    QVERIFY(!rows[0].newNull);
    QCOMPARE(rows[0].reason, QStringLiteral("导入应用权限"));
    QCOMPARE(rows[0].eventType, 2);
    QCOMPARE(rows[0].outcome, 0);
    // The system stood in for that one write only: nobody is the actor yet.
    QCOMPARE(logEvent("LOCK", "session:x", AuditEventType::Session, AuditOutcome::Success).outcome,
             authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(stored().size(), 1);
}

void TestSessionBridge::startupImportEndsAtTheFirstSignIn()
{
    setUpStation();
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // Signed in, it is an administrator's import like any other, under his name.
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    QCOMPARE(stored().last().username, kAdmin);
    // After a sign-out nobody may import: the start is over.
    signOut();
    const int before = stored().size();
    const AppPermImportAnswer refused = startupImport(declaration({"Measure", "ClearData"}));
    QCOMPARE(refused.outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(refused.count, 0);
    QCOMPARE(stored().size(), before);
}

void TestSessionBridge::importNeedsAnAdministrator_data()
{
    // clang-format off
    QTest::addColumn<QString>("caller");
    QTest::addColumn<int>("code");

    QTest::newRow("nobody signed in") << "" << ORVIK_AUTH_ERR_NOT_INITIALIZED;
    QTest::newRow("operator without rights") << "bob" << ORVIK_AUTH_ERR_PERMISSION_DENIED;
    QTest::newRow("administrator") << "admin" << 0;
    // clang-format on
}

void TestSessionBridge::importNeedsAnAdministrator()
{
    QFETCH(QString, caller);
    QFETCH(int, code);

    setUpStation();
    const QString bobPw = addUser(QStringLiteral("bob"));
    QVERIFY(!bobPw.isEmpty());
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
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
        QCOMPARE(rows.last().outcome, code == 0 ? 0 : 1);
    }

    // Whether the new command exists tells whether the declaration was taken.
    if (caller != kAdmin)
        QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(checkCommand("ClearData").granted, code == 0);
}

void TestSessionBridge::failedImportWritesNothing()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const int before = stored().size();
    QCOMPARE(import(path("missing.xml")).outcome, authOutcome(ORVIK_AUTH_ERR_NOT_FOUND));
    QCOMPARE(stored().size(), before);
}

void TestSessionBridge::commandOpsNeedASession_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::newRow("grant") << "grant";
    QTest::newRow("revoke") << "revoke";
    QTest::newRow("check") << "check";
    // clang-format on
}

void TestSessionBridge::commandOpsNeedASession()
{
    QFETCH(QString, op);
    setUpStation();
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    if (op == QLatin1String("check")) {
        const CmdPermAnswer a = checkCommand("Measure");
        QCOMPARE(a.outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
        QCOMPARE(a.appName, QStringLiteral("halvo_station"));
        QCOMPARE(a.cmdId, QStringLiteral("Measure"));
        QVERIFY(!a.granted);
        return;
    }
    const auto a = answer<RoleOpAnswer>([&](const QObject *asker, auto done) {
        if (op == QLatin1String("grant"))
            manager->grantCmdPermission(asker, "r", "halvo_station", "Measure", done);
        else
            manager->revokeCmdPermission(asker, "r", "halvo_station", "Measure", done);
    });
    QVERIFY(a);
    QCOMPARE(a->op, op == QLatin1String("grant") ? RoleOp::GrantCommand : RoleOp::RevokeCommand);
    QCOMPARE(a->outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(a->detail, QStringLiteral("失败"));
}

void TestSessionBridge::commandCheckAndGrant()
{
    setUpStation();
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const CmdPermAnswer undeclared = checkCommand("Nothing");
    QCOMPARE(undeclared.outcome, authOutcome(ORVIK_AUTH_ERR_PERMISSION_DENIED));
    QCOMPARE(undeclared.appName, QStringLiteral("halvo_station"));
    QCOMPARE(undeclared.cmdId, QStringLiteral("Nothing"));
    QVERIFY(!undeclared.granted);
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
void TestSessionBridge::refusedCommandIsInTheTrail()
{
    setUpStation();
    QCOMPARE(startupImport(declaration({"Measure"})).outcome, authOutcome(0));
    const QString bobPw = addUser("bob");
    QCOMPARE(signIn("bob", bobPw).outcome, authOutcome(0));
    const int before = stored().size();
    QCOMPARE(checkCommand("Measure").outcome, authOutcome(ORVIK_AUTH_ERR_PERMISSION_DENIED));
    const QList<StoredEvent> rows = stored().mid(before);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].action, QStringLiteral("CMD_CHECK"));
    QCOMPARE(rows[0].target, QStringLiteral("cmd:halvo_station:Measure"));
    QCOMPARE(rows[0].username, QStringLiteral("bob"));
    QCOMPARE(rows[0].reason, QStringLiteral("code=-11"));
    QCOMPARE(rows[0].outcome, 1);
    signOut();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const int held = stored().size();
    QCOMPARE(checkCommand("Measure").outcome, authOutcome(0));
    QCOMPARE(stored().size(), held);
}

void TestSessionBridge::appPermissionListIsEmpty()
{
    const auto a = answer<AppPermListAnswer>(
        [this](const QObject *asker, auto done) { manager->listAppPermissions(asker, "anything", done); });
    QVERIFY(a);
    QCOMPARE(a->outcome, authOutcome(0));
    QVERIFY(a->perms.isEmpty());
}

QString TestSessionBridge::addRole(const QString &name)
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

void TestSessionBridge::roleCreateListDelete()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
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
    const auto again = deleteRole();
    QVERIFY(again);
    QCOMPARE(again->op, RoleOp::Delete);
    QCOMPARE(again->outcome, authOutcome(ORVIK_AUTH_ERR_NOT_FOUND));
    QCOMPARE(again->detail, QStringLiteral("失败"));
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

void TestSessionBridge::userChangeRows_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("oldNull");
    QTest::addColumn<bool>("newNull");
    QTest::newRow("reset") << "reset" << "USER_RESET_PWD" << "管理员重置密码" << true << true;
    QTest::newRow("delete") << "delete" << "USER_DELETE" << "删除用户" << true << true;
    QTest::newRow("assign") << "assign" << "USER_ROLE_ASSIGN" << "分配角色" << true << false;
    QTest::newRow("revoke") << "revoke" << "USER_ROLE_REVOKE" << "撤销角色" << false << true;
    // clang-format on
}

void TestSessionBridge::userChangeRows()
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
    const bool withRole = op == QLatin1String("assign") || op == QLatin1String("revoke");
    auto roleChange = [&](const QString &what) {
        return answer<UserRoleOpAnswer>([&](const QObject *asker, auto done) {
            if (what == QLatin1String("assign"))
                manager->assignUserRole(asker, bobId, roleId, done);
            else
                manager->revokeUserRole(asker, bobId, roleId, done);
        });
    };
    if (op == QLatin1String("revoke")) {
        const auto assigned = roleChange("assign");
        QVERIFY(assigned && assigned->outcome.ok());
    }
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
    if (!handed.isEmpty()) {
        for (const QString &text : {row.target, row.oldValue, row.newValue, row.reason})
            QVERIFY(!text.contains(handed));
        signOut();
        QCOMPARE(signIn(QStringLiteral("bob"), handed).outcome, authOutcome(0));
    }
}

void TestSessionBridge::ownAccountIsRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::newRow("reset") << "reset";
    QTest::newRow("delete") << "delete";
    // clang-format on
}

void TestSessionBridge::ownAccountIsRefused()
{
    QFETCH(QString, op);
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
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
    QCOMPARE(a->outcome, authOutcome(ORVIK_AUTH_ERR_INVALID_ARG));
    QVERIFY(a->tempPassword.isEmpty());
    QCOMPARE(stored().size(), before);
}

void TestSessionBridge::statusChange_data()
{
    // clang-format off
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("newLabel");
    QTest::newRow("disable") << false << 2 << 0 << "禁用";
    QTest::newRow("lock") << false << 1 << 0 << "锁定";
    QTest::newRow("expire") << false << 3 << 0 << "过期";
    QTest::newRow("below range") << false << -1 << int(ORVIK_AUTH_ERR_INVALID_ARG) << QString();
    QTest::newRow("above range") << false << 4 << int(ORVIK_AUTH_ERR_INVALID_ARG) << QString();
    QTest::newRow("own account") << true << 2 << int(ORVIK_AUTH_ERR_INVALID_ARG) << QString();
    // clang-format on
}

void TestSessionBridge::statusChange()
{
    QFETCH(bool, own);
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, newLabel);
    setUpStation();
    QVERIFY(!addUser("bob").isEmpty());
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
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
    QCOMPARE(orvik_audit_query(nullptr, &events, &count), 0);
    const QString oldValue = QString::fromUtf8(events[0].old_value);
    const QString newValue = QString::fromUtf8(events[0].new_value);
    orvik_audit_free_events(events, count);
    QCOMPARE(oldValue, QStringLiteral("正常"));
    QCOMPARE(newValue, newLabel);
}

void TestSessionBridge::createUser_data()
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
    QTest::newRow("refused role") << "bob" << "" << "no-such-role" << 0 << int(ORVIK_AUTH_ERR_EXISTS) << QStringList{"USER_CREATE", "USER_ASSIGN_ROLE"};
    QTest::newRow("name in use") << "admin" << "Other" << "QA" << int(ORVIK_AUTH_ERR_EXISTS) << 0 << QStringList{"USER_CREATE"};
    // Stored cut, the account would not be the one the trail names: refused whole.
    QTest::newRow("name over 63 bytes") << QString(128, 'n') << "Long" << "" << int(ORVIK_AUTH_ERR_INVALID_ARG) << 0 << QStringList{"USER_CREATE"};
    QTest::newRow("full name over 127 bytes") << "bob" << QString::fromUtf8("名").repeated(43) << "" << int(ORVIK_AUTH_ERR_INVALID_ARG) << 0 << QStringList{"USER_CREATE"};
    // clang-format on
}

void TestSessionBridge::createUser()
{
    QFETCH(QString, name);
    QFETCH(QString, fullName);
    QFETCH(QString, role);
    QFETCH(int, code);
    QFETCH(int, roleCode);
    QFETCH(QStringList, actions);
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const QString roleId = role == QLatin1String("QA") ? addRole("QA") : role;
    QVERIFY(!role.isEmpty() == !roleId.isEmpty());
    const int before = stored().size();

    const auto a = answer<UserCreatedAnswer>(
        [&](const QObject *asker, auto done) { manager->createUser(asker, name, fullName, QString(), roleId, done); });
    QVERIFY(a);
    QCOMPARE(a->outcome, authOutcome(code));
    QCOMPARE(a->username, name);
    const QString userId = a->userId;
    const QString tempPassword = a->tempPassword;
    QCOMPARE(a->roleRequested, code == 0 && !roleId.isEmpty());
    QCOMPARE(a->roleOutcome, authOutcome(roleCode));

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
    if (code != 0) {
        QVERIFY(userId.isEmpty());
        QVERIFY(tempPassword.isEmpty());
        // The refusal is in the trail under the name as typed.
        QCOMPARE(rows[0].target, QStringLiteral("user:%1").arg(name));
        QCOMPARE(rows[0].outcome, 1);
        QCOMPARE(rows[0].reason, QStringLiteral("code=%1").arg(code));
        if (name != kAdmin)
            QVERIFY(idOf(name).isEmpty());
        return;
    }
    QCOMPARE(userId, idOf(name));
    // A password of the account's own: long enough, and no other account's.
    QVERIFY(tempPassword.size() >= 12);
    QVERIFY(tempPassword != addUser(QStringLiteral("other")));
    QCOMPARE(rows[0].target, QStringLiteral("user:%1").arg(name));
    QVERIFY(rows[0].oldNull);
    QCOMPARE(rows[0].newValue, userId);
    QCOMPARE(rows[0].reasonNull, fullName.isEmpty());
    QCOMPARE(rows[0].reason, fullName);
    if (rows.size() > 1) {
        QCOMPARE(rows[1].target, QStringLiteral("user:%1 role:%2").arg(name, roleId));
        QVERIFY(rows[1].oldNull);
        QCOMPARE(rows[1].newValue, userId);
        QCOMPARE(rows[1].outcome, roleCode == 0 ? 0 : 1);
        QCOMPARE(rows[1].reason, roleCode == 0 ? QStringLiteral("创建时自动分配角色") : QStringLiteral("分配角色失败"));
    }
    // The new account signs in with the password handed out, and must change it.
    signOut();
    QCOMPARE(signIn(name, tempPassword).outcome, authOutcome(0));
}

void TestSessionBridge::nonAdministratorChangesNothing_data()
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

void TestSessionBridge::nonAdministratorChangesNothing()
{
    QFETCH(QString, op);
    QFETCH(QString, action);
    setUpStation();
    const QString bobPw = addUser("bob");
    QVERIFY(!addUser("carl").isEmpty());
    const QString carlId = idOf("carl");
    QString roleId;
    asAdmin([&](orvik_auth_session *admin) {
        orvik_auth_role *role = nullptr;
        QCOMPARE(orvik_auth_role_create(admin, "QA", "", 0x1u, &role), 0);
        roleId = QString::fromUtf8(role->role_id);
        orvik_auth_role_destroy(role);
        QCOMPARE(orvik_auth_user_assign_role(admin, carlId.toUtf8().constData(), roleId.toUtf8().constData()), 0);
    });
    QCOMPARE(signIn("bob", bobPw).outcome, authOutcome(0));
    const int before = stored().size();

    std::optional<Outcome> outcome;
    if (op == QLatin1String("create")) {
        const auto a = answer<UserCreatedAnswer>([&](const QObject *asker, auto done) {
            manager->createUser(asker, "dora", "Dora", QString(), roleId, done);
        });
        QVERIFY(a);
        outcome = a->outcome;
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

namespace {

// Imports a directory person as a shadow user with the role; its id.
QString importPerson(orvik_auth_session *admin, const char *name, const char *dn, const char *role)
{
    orvik_auth_ldap_entry entry{};
    std::snprintf(entry.username, sizeof entry.username, "%s", name);
    std::snprintf(entry.dn, sizeof entry.dn, "%s", dn);
    std::snprintf(entry.display_name, sizeof entry.display_name, "%s", name);
    char id[65] = {};
    if (orvik_auth_ldap_import_user(admin, 0, &entry, role, id, sizeof id) != 0)
        return QString();
    return QString::fromUtf8(id);
}

int grantId(orvik_auth_session *admin, int source, const char *dn, const char *role, int recursive)
{
    if (orvik_auth_ldap_ou_role_add(admin, source, dn, role, recursive) != 0)
        return -1;
    orvik_auth_ldap_ou_role *grants = nullptr;
    int count = 0;
    int id = -1;
    if (orvik_auth_ldap_ou_role_list(admin, 0, &grants, &count) == 0) {
        for (int i = 0; i < count; ++i)
            id = std::max(id, int(grants[i].id));
    }
    orvik_auth_ldap_free_ou_roles(grants);
    return id;
}

const UserInfo *rowNamed(const QList<UserInfo> &rows, const QString &name, bool group)
{
    for (const UserInfo &row : rows) {
        if (row.username == name && row.isGroup == group)
            return &row;
    }
    return nullptr;
}

} // namespace

void TestSessionBridge::userListRowsAndCounts()
{
    setUpStation();
    const QString bobPw = addUser("bob");
    QVERIFY(!addUser("carl").isEmpty());
    const QString bobId = idOf("bob");
    QString carolId;
    QString daveId;
    asAdmin([&](orvik_auth_session *admin) {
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
        carolId = importPerson(admin, "carol", "uid=carol,ou=Lab,dc=halvo,dc=test", "QA");
        // Dave's rights come from his container once his own role is gone.
        daveId = importPerson(admin, "dave", "uid=dave,ou=Lab,dc=halvo,dc=test", "QA");
        QCOMPARE(orvik_auth_user_revoke_role(admin, daveId.toUtf8().constData(), qaId.toUtf8().constData()), 0);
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
    QCOMPARE(dave->permissionSource, PermissionSource::ContainerGrant);
    QCOMPARE(dave->groupName, QStringLiteral("Lab"));
}

void TestSessionBridge::userListContainerRows()
{
    setUpStation();
    QList<int> lab;
    int plain = -1;
    asAdmin([&](orvik_auth_session *admin) {
        QCOMPARE(orvik_auth_role_create(admin, "QA", "", 0x1u, nullptr), 0);
        QCOMPARE(orvik_auth_role_create(admin, "Ops", "", 0x2u, nullptr), 0);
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
    QCOMPARE(first.fullName, QStringLiteral("OU=Lab,OU=Site,DC=halvo"));
    QCOMPARE(first.groupName, QStringLiteral("Lab"));
    QCOMPARE(first.roleNames, (QStringList{"QA", "Ops"}));
    QCOMPARE(first.mappingIds, lab);
    QVERIFY(first.includeSubtree);
    QVERIFY(first.domainUser);
    QCOMPARE(first.permissionSource, PermissionSource::ContainerGrant);
    QVERIFY(first.userId.isEmpty());
    QVERIFY(!first.createdAt.isValid());

    const UserInfo &second = rows[1];
    QVERIFY(second.isGroup);
    QCOMPARE(second.username, QStringLiteral("Plain"));
    QCOMPARE(second.mappingIds, QList<int>{plain});
    QVERIFY(second.includeSubtree);
    QVERIFY(!rows[2].isGroup);
}

void TestSessionBridge::userListNeedsAnAdministrator()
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

void TestSessionBridge::loginCountsReachPastTheDefaultWindow()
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
    for (int i = 0; i < 1001; ++i)
        QCOMPARE(login("admin"), 0);
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const QList<UserInfo> rows = listUsers();
    QCOMPARE(rowNamed(rows, "carl", false)->loginCount, 1);
    QCOMPARE(rowNamed(rows, "admin", false)->loginCount, 1002);
}

void TestSessionBridge::missingUserIsRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::newRow("reset") << "reset";
    QTest::newRow("delete") << "delete";
    // clang-format on
}

void TestSessionBridge::missingUserIsRefused()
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

void TestSessionBridge::firstAdministratorIsInTheTrail()
{
    QCOMPARE(openAuth().outcome, authOutcome(0));
    openTrail();
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get()), authOutcome(0));
    // A second first administrator is refused and leaves nothing.
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get(), "other"), authOutcome(ORVIK_AUTH_ERR_EXISTS));
    const QList<StoredEvent> rows = stored();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].username, QStringLiteral("system"));
    QCOMPARE(rows[0].action, QStringLiteral("USER_CREATE"));
    QCOMPARE(rows[0].target, QStringLiteral("user:admin"));
    QCOMPARE(rows[0].eventType, 2);
    QCOMPARE(rows[0].outcome, 0);
    QVERIFY(!rows[0].reason.contains(kAdminPw));
}

// A new account signs in with the password the administrator handed out, must change it, and
// afterwards only the new one signs in.
void TestSessionBridge::handedOutPasswordIsChangedOnce()
{
    setUpStation();
    const QString initial = addUser("bob");
    QVERIFY(!initial.isEmpty());
    const LoginResult admin = signIn(kAdmin, kAdminPw);
    QVERIFY(!admin.passwordChangeDue);
    signOut();
    const LoginResult bob = signIn("bob", initial);
    QCOMPARE(bob.outcome, authOutcome(0));
    QVERIFY(bob.passwordChangeDue);
    QVERIFY(manager->passwordChangeDue());

    const QString fresh = QStringLiteral("Bobs#Own22");
    QCOMPARE(changePassword(QString(), fresh, fresh), authOutcome(0));
    QVERIFY(!manager->passwordChangeDue());
    const StoredEvent row = stored().last();
    QCOMPARE(row.action, QStringLiteral("PASSWORD_CHANGE"));
    QCOMPARE(row.username, QStringLiteral("bob"));
    QCOMPARE(row.target, QStringLiteral("user:bob"));
    QCOMPARE(row.outcome, 0);
    for (const QString &text : {row.target, row.oldValue, row.newValue, row.reason}) {
        QVERIFY(!text.contains(fresh));
        QVERIFY(!text.contains(initial));
    }
    QCOMPARE(sorvane::testing::userColumn(path("auth.db"), "bob", "must_change_password"), QStringLiteral("0"));

    signOut();
    QCOMPARE(signIn("bob", initial).outcome, authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    const LoginResult again = signIn("bob", fresh);
    QCOMPARE(again.outcome, authOutcome(0));
    QVERIFY(!again.passwordChangeDue);
}

void TestSessionBridge::refusedPasswordChanges_data()
{
    // clang-format off
    QTest::addColumn<QString>("current"); // "initial" stands for the handed-out password
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<int>("code");
    QTest::newRow("wrong current") << "Wrong#Pass1" << "Bobs#Own22" << "Bobs#Own22" << int(ORVIK_AUTH_ERR_BAD_CREDENTIALS);
    QTest::newRow("confirmation differs") << "" << "Bobs#Own22" << "Bobs#Own23" << int(ORVIK_AUTH_ERR_INVALID_ARG);
    QTest::newRow("the initial password again") << "" << "initial" << "initial" << int(ORVIK_AUTH_ERR_INVALID_ARG);
    QTest::newRow("policy refuses") << "initial" << "weak" << "weak" << int(ORVIK_AUTH_ERR_INVALID_ARG);
    // clang-format on
}

void TestSessionBridge::refusedPasswordChanges()
{
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, confirm);
    QFETCH(int, code);
    setUpStation();
    const QString initial = addUser("bob");
    const auto resolve = [&](const QString &text) { return text == QLatin1String("initial") ? initial : text; };
    QCOMPARE(signIn("bob", initial).outcome, authOutcome(0));
    QCOMPARE(changePassword(resolve(current), resolve(fresh), resolve(confirm)), authOutcome(code));
    QVERIFY(manager->passwordChangeDue());
    const StoredEvent row = stored().last();
    QCOMPARE(row.action, QStringLiteral("PASSWORD_CHANGE"));
    QCOMPARE(row.outcome, 1);
    QCOMPARE(row.reason, QStringLiteral("code=%1").arg(code));
    signOut();
    // Unchanged: it still verifies, but it was good for the one sign-in only.
    QCOMPARE(signIn("bob", initial).outcome, authOutcome(ORVIK_AUTH_ERR_INITIAL_PASSWORD_EXPIRED));
}

// An expired password is due like a handed-out one; with expiry off the new one never expires.
void TestSessionBridge::expiredPasswordIsDue()
{
    setUpStation();
    QCOMPARE(orvik_auth_configure_security(30, 5, 30, 8, 1, 0), 0);
    QVERIFY(sorvane::testing::execSql(path("auth.db"),
                                      "UPDATE users SET password_expires_at = 1000 WHERE username = 'admin';"));
    const LoginResult expired = signIn(kAdmin, kAdminPw);
    QCOMPARE(expired.outcome, authOutcome(0));
    QVERIFY(expired.passwordChangeDue);
    const QString fresh = QStringLiteral("Adm1n#renewed");
    // Not required to change, only expired: the current password must be given.
    QCOMPARE(changePassword(QString(), fresh, fresh), authOutcome(ORVIK_AUTH_ERR_INVALID_ARG));
    QCOMPARE(changePassword(kAdminPw, fresh, fresh), authOutcome(0));
    QCOMPARE(sorvane::testing::userColumn(path("auth.db"), "admin", "password_expires_at"), QStringLiteral("0"));
    signOut();
    QVERIFY(!signIn(kAdmin, fresh).passwordChangeDue);
}

void TestSessionBridge::passwordChangeNeedsASession()
{
    setUpStation();
    const int before = stored().size();
    QCOMPARE(changePassword(kAdminPw, "Adm1n#renewed", "Adm1n#renewed"), authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(stored().size(), before);
}

QTEST_GUILESS_MAIN(TestSessionBridge)
#include "tst_sessionbridge.moc"
