// Sign-in, unlock, validation, sign-out, password changes, the first administrator and the trail's
// writes under the session through the session manager, against the real libraries on files in a
// fresh temporary directory.
#include "BridgeFixture.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>
#include <orvik_integrity.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <optional>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// Revokes every session row behind the station's back.
void revokeSessions(const QString &dbPath)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
    // Adding one to status moves every row off the active value the library checks. A failing
    // QCOMPARE here returns only from this helper, not from the calling test.
    QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET status = status + 1;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

// Most tests start with the fixture's setUpStation. They check both the answers the manager hands
// back and the rows those requests leave in the audit trail and the auth database.
class TestSessionBridge : public sorvane::testing::BridgeFixture
{
    Q_OBJECT

private Q_SLOTS:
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
    void goneSessionWritesNothing_data();
    void goneSessionWritesNothing();
    void firstAdministratorIsInTheTrail();
    void handedOutPasswordIsChangedOnce();
    void refusedPasswordChanges_data();
    void refusedPasswordChanges();
    void expiredPasswordIsDue();
    void passwordChangeNeedsASession();

private:
    // The signed-in user's password change, its outcome; kNoAnswer after a time-out.
    Outcome changePassword(const QString &current, const QString &fresh, const QString &confirm)
    {
        return sorvane::testing::answerOf<Outcome>([&](const QObject *asker, auto done) {
                   manager->changePassword(asker, current, fresh, confirm, done);
               })
            .value_or(sorvane::testing::kNoAnswer);
    }
    // The unlock's outcome; kNoAnswer after a time-out.
    Outcome unlock(const QString &password)
    {
        return sorvane::testing::answerOf<Outcome>(
                   [&](const QObject *asker, auto done) { manager->verifyUnlock(asker, password, done); })
            .value_or(sorvane::testing::kNoAnswer);
    }
    // The session rows still active, read behind the worker's back; -1 when they cannot be read.
    int activeSessions() const;
};

int TestSessionBridge::activeSessions() const
{
    sqlite3 *db = nullptr;
    int count = -1;
    // Opened read-only, only to count rows. The handle is closed even when the open fails, because
    // SQLite may still hand one back on error.
    if (sqlite3_open_v2(path("auth.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sessions WHERE status = ?;", -1, &st, nullptr) == SQLITE_OK) {
            // The library's own active constant is bound, so the count follows whatever value the
            // library uses.
            sqlite3_bind_int(st, 1, ORVIK_AUTH_SESSION_ACTIVE);
            if (sqlite3_step(st) == SQLITE_ROW)
                count = sqlite3_column_int(st, 0);
        }
        // Finalize and close are reached on every path; both accept a null handle.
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

    // An unknown name still leaves a refused LOGIN row, but under "unknown" and a fingerprint
    // instead of the name.
    QTest::newRow("unknown name") << false << "ghost" << "Whatever#1" << refused << true << false;
    QTest::newRow("wrong password") << false << kAdmin << "Wrong#pass1" << refused << true << true;
    QTest::newRow("unknown name while someone is signed in") << true << "ghost" << "Whatever#1" << refused << true << false;
    // A name that looks like a password is handled like any unknown name, so its text never
    // reaches the trail.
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
    // Signing the administrator in first shows that a refused attempt is not written under the
    // user who was signed in before it.
    if (adminFirst)
        QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // Rows written by the setup and by the earlier sign-in are counted first, so only the
    // attempt's own row is checked.
    const int before = stored().size();

    const LoginResult result = signIn(name, password);
    QCOMPARE(result.outcome, authOutcome(code));
    QCOMPARE(result.username, name);
    // A refused sign-in leaves the manager signed out even if someone was signed in before it.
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
        // Unknown names are written as "session:unknown:" followed by exactly 16 lowercase hex
        // digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^session:unknown:[0-9a-f]{16}$")).match(row.target).hasMatch(),
                 qPrintable(row.target));
    }
    // The refused row carries the library's code in its reason, as "code=" followed by the number;
    // outcome 1 marks the failure, as in the other refused rows.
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
    // The same name twice, then a name differing in one character: equal names must give equal
    // fingerprints and different names different ones.
    for (const QString &name : {typed, typed, QStringLiteral("Adm1n!Pass$")})
        QCOMPARE(signIn(name, QStringLiteral("x")).outcome, authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));

    // Only rows after the setup are taken: three refusals, then the successful administrator
    // sign-in.
    const QList<StoredEvent> rows = stored().mid(before);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].target, rows[1].target);
    QVERIFY(rows[2].target != rows[0].target);
    QCOMPARE(rows[3].username, kAdmin); // an account's name is written as before
    // The wildcards also catch the databases' side files, such as write-ahead logs. The raw bytes
    // are searched, so the typed text is absent from every part of the files, not just the columns
    // read back.
    for (const QString &file :
         QDir(dir->path()).entryList({QStringLiteral("audit.db*"), QStringLiteral("chain.db*")})) {
        QFile f(dir->filePath(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // "Adm1n!Pass" is the part both typed names share, so either one would be found.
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
    // A successful sign-in leaves reason, old value and new value null; outcome 0 marks success.
    QVERIFY(rows[0].reasonNull && rows[0].oldNull && rows[0].newNull);
    QCOMPARE(rows[0].outcome, 0);
    QCOMPARE(rows[0].eventType, 1);
}

void TestSessionBridge::signInOutInActors()
{
    setUpStation();
    const QString bobPw = addUser(QStringLiteral("bob"));
    QVERIFY(!bobPw.isEmpty());

    // Three requests are issued back to back without waiting. The rows must come out in the order
    // they were asked for, with the sign-out written under the administrator before bob's sign-in.
    int answers = 0;
    const auto answered = [&answers](const LoginResult &) { ++answers; };
    manager->authenticate(this, kAdmin, kAdminPw, answered);
    manager->logout();
    manager->authenticate(this, QStringLiteral("bob"), bobPw, answered);
    // Only the two sign-ins take a callback; the sign-out does not answer.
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
    // The same status bump as revokeSessions, done inline: the session ends while the manager
    // still believes it holds it.
    QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET status = status + 1;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    manager->noteInput(); // the validation extends
    manager->validateNow();
    // The validation finds the row gone, and the manager signals the loss and drops its own
    // signed-in state.
    QVERIFY(lost.wait(kWait));
    QVERIFY(!manager->isLoggedIn());

    // The session is already gone, so a sign-out afterwards must not add a LOGOUT row.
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
    // The sign-out is queued before the validation, so the validation sees no session; it must not
    // report a loss that already happened by request.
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
    // Six attempts with the same wrong password, each answered before the next is sent.
    QList<Outcome> codes;
    for (int i = 0; i < expected.size(); ++i)
        codes << unlock(QStringLiteral("Wrong#pass1"));
    settle();
    QCOMPARE(codes.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(codes[i], authOutcome(expected[i]));
    // The lockout refuses the unlock but leaves the held session, its user and its permissions in
    // place.
    QVERIFY(manager->isLoggedIn());
    QCOMPARE(manager->username(), kAdmin);
    QCOMPARE(manager->permissions(), in.permissions);

    const QList<StoredEvent> rows = stored();
    // One LOGIN row, then one failed UNLOCK row per attempt, each with its own code in the reason.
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
    // The session row is ended behind the station's back while the manager still holds it.
    QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET status = status + 1;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Even the right password is answered with session-invalid once the held session no longer
    // validates.
    QCOMPARE(unlock(kAdminPw), authOutcome(ORVIK_AUTH_ERR_SESSION_INVALID));
    settle();
    // The attempt leaves no session active, and it is still written as a failed UNLOCK.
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

    // With the station signed out, even the right password cannot unlock: it is refused as not
    // initialised, nothing is written and no user comes back.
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

    // After bob's sign-in the event goes in under bob with his one session active. After a refused
    // sign-in, a sign-out or a lost session, it is refused with the no-session code and no session
    // stays active.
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
    // The rows are revoked before the validation below runs, so that validation finds the session
    // gone.
    if (change == QLatin1String("session loss"))
        revokeSessions(path("auth.db"));

    // The event goes in before any answer of the change has come back.
    std::optional<AuditLogAnswer> logged;
    // Each change is only issued, not awaited. The event is queued right behind it and must see
    // the state after the change, not before it.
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
    // Empty QStrings fill the remaining texts; the callback keeps the answer for the checks below.
    manager->logAuditEvent(this, "LOCK", "session:x", QString(), QString(), QString(), AuditEventType::Session,
                           AuditOutcome::Success, [&logged](const AuditLogAnswer &a) { logged = a; });
    // Waits up to kWait for the log's answer; the optional stays empty until the callback runs.
    QTRY_VERIFY_WITH_TIMEOUT(logged.has_value(), kWait);
    QCOMPARE(logged->outcome.code, code);
    settle();

    const QList<StoredEvent> rows = stored();
    // When the event was accepted it is the last row, written under the new actor, and the
    // change's own successful row sits directly before it under the same user. When refused, no
    // LOCK row exists at all.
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
    // Signing the same account in again, then unlocking, each leaves one active row instead of
    // adding one; the sign-out leaves none.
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
    // QString() texts must be stored as NULL and read back as null; the one non-empty text must
    // not be.
    const auto a = answerOf<AuditLogAnswer>([this](const QObject *asker, auto done) {
        manager->logAuditEvent(asker, "LOCK", QString(), QString(), QStringLiteral("新"), QString(),
                               AuditEventType::Session, AuditOutcome::Success, done);
    });
    QVERIFY(a);
    QCOMPARE(a->outcome, auditOutcome(0));
    // An accepted event returns a positive id.
    QVERIFY(a->eventId > 0);
    const StoredEvent row = stored().last();
    QCOMPARE(row.username, kAdmin);
    QCOMPARE(row.target, QString());
    QVERIFY(row.oldNull && row.reasonNull && !row.newNull);
}

void TestSessionBridge::logWithoutSessionIsRefused()
{
    // Only the trail is opened and nobody signs in, so the log is refused with auth's
    // not-initialised code, id 0 and no row.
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
    // A chain is opened so the seal below has somewhere to write; it is read directly afterwards
    // to prove nothing was sealed.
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

    // Both the log and the seal are refused as session-invalid, with event id 0 and no new row.
    const AuditLogAnswer logged = logEvent("USER_DELETE", "user:admin", AuditEventType::Admin, AuditOutcome::Success);
    QCOMPARE(logged.outcome, authOutcome(ORVIK_AUTH_ERR_SESSION_INVALID));
    QCOMPARE(logged.eventId, 0);
    QCOMPARE(seal("m-1", "{}").outcome, authOutcome(ORVIK_AUTH_ERR_SESSION_INVALID));
    QCOMPARE(stored().size(), before);
    orvik_integrity_ctx *ctx = nullptr;
    // The chain is opened with the library itself: reading "m-1" must fail, because the refused
    // seal stored no record.
    QCOMPARE(orvik_integrity_open(path("m.db").toUtf8().constData(), path("m.key").toUtf8().constData(), &ctx), 0);
    orvik_integrity_record rec{};
    QVERIFY(orvik_integrity_read(ctx, "m-1", 0, &rec) != 0);
    // The record is zero-initialised, so freeing it after the failed read is harmless.
    orvik_integrity_record_free(&rec);
    orvik_integrity_close(ctx);
}

void TestSessionBridge::firstAdministratorIsInTheTrail()
{
    // The auth database and the trail are opened by hand, without setUpStation, so the first
    // administrator is created through the manager here.
    QCOMPARE(openAuth().outcome, authOutcome(0));
    openTrail();
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get()), authOutcome(0));
    // A second first administrator is refused and leaves nothing.
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get(), "other"), authOutcome(ORVIK_AUTH_ERR_EXISTS));
    // Only the first creation is in the trail: one USER_CREATE row by "system" for user:admin,
    // whose reason does not carry the password.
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
    // addUser gives the handed-out password, or an empty string when the account could not be
    // made.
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
    // While a change is required, the current password may be left empty; compare the expired case
    // below, where it must be given.
    QCOMPARE(changePassword(QString(), fresh, fresh), authOutcome(0));
    QVERIFY(!manager->passwordChangeDue());
    const StoredEvent row = stored().last();
    QCOMPARE(row.action, QStringLiteral("PASSWORD_CHANGE"));
    QCOMPARE(row.username, QStringLiteral("bob"));
    QCOMPARE(row.target, QStringLiteral("user:bob"));
    QCOMPARE(row.outcome, 0);
    // None of the row's texts may carry the new or the handed-out password.
    for (const QString &text : {row.target, row.oldValue, row.newValue, row.reason}) {
        QVERIFY(!text.contains(fresh));
        QVERIFY(!text.contains(initial));
    }
    // The required-change flag is read straight from the database and must be cleared to 0.
    QCOMPARE(sorvane::testing::userColumn(path("auth.db"), "bob", "must_change_password"), QStringLiteral("0"));

    signOut();
    // After the change the handed-out password no longer signs in.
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
    // An empty current password is accepted for a required change, so each of these rows fails
    // only on its own rule.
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
    // Maps the word "initial" in a row to the password addUser handed out; any other text is used
    // as it is.
    const auto resolve = [&](const QString &text) { return text == QLatin1String("initial") ? initial : text; };
    QCOMPARE(signIn("bob", initial).outcome, authOutcome(0));
    QCOMPARE(changePassword(resolve(current), resolve(fresh), resolve(confirm)), authOutcome(code));
    // A refused change leaves the change still due and writes a failed PASSWORD_CHANGE row with
    // its code.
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
    // The administrator's expiry is set to 1000 directly in the database, so the next sign-in
    // succeeds but reports the change as due.
    QVERIFY(sorvane::testing::execSql(path("auth.db"),
                                      "UPDATE users SET password_expires_at = 1000 WHERE username = 'admin';"));
    const LoginResult expired = signIn(kAdmin, kAdminPw);
    QCOMPARE(expired.outcome, authOutcome(0));
    QVERIFY(expired.passwordChangeDue);
    const QString fresh = QStringLiteral("Adm1n#renewed");
    // Not required to change, only expired: the current password must be given.
    QCOMPARE(changePassword(QString(), fresh, fresh), authOutcome(ORVIK_AUTH_ERR_INVALID_ARG));
    QCOMPARE(changePassword(kAdminPw, fresh, fresh), authOutcome(0));
    // After the change the stored expiry is 0.
    QCOMPARE(sorvane::testing::userColumn(path("auth.db"), "admin", "password_expires_at"), QStringLiteral("0"));
    signOut();
    QVERIFY(!signIn(kAdmin, fresh).passwordChangeDue);
}

void TestSessionBridge::passwordChangeNeedsASession()
{
    setUpStation();
    const int before = stored().size();
    // Without a sign-in the change is refused as not initialised and nothing is written.
    QCOMPARE(changePassword(kAdminPw, "Adm1n#renewed", "Adm1n#renewed"), authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(stored().size(), before);
}

QTEST_GUILESS_MAIN(TestSessionBridge)
#include "tst_sessionbridge.moc"
