// The fixture of the session bridge's tests: a fresh temporary directory for the stores, the real
// session manager on them, and the typed requests and direct reads the tests of every job share.
#ifndef SORVANE_BRIDGEFIXTURE_H
#define SORVANE_BRIDGEFIXTURE_H

#include "BridgeTestSupport.h"
#include "SessionManager.h"

#include <orvik_auth.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace sorvane::testing {

// How long a test waits for what it counts or spies on itself.
inline constexpr int kWait = kAnswerWaitMs;

// Runs sql on a connection of the test's own, as anyone holding sqlite3 but no key could.
bool runSql(const QString &file, const QByteArray &sql);
// The first column of the first row of a query, as text.
QByteArray firstValue(const QString &file, const char *sql);

// The base of each bridge test class: Qt Test runs its init() and cleanup() around every test
// function of the class derived from it.
class BridgeFixture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

protected:
    QString path(const char *name) const { return dir->filePath(QLatin1String(name)); }
    template<typename Signal>
    QVariantList ask(Signal signal, const std::function<void()> &op)
    {
        return sorvane::testing::ask(manager.get(), signal, op);
    }
    // Opens the trail on "audit.db", "chain.db" and "chain.key"; fails the test when it cannot.
    void openTrail();
    // Opens the authentication database with its first administrator, and the trail.
    void setUpStation();
    // The station with the administrator signed in and the measurement chain "m.db" open.
    void setUpMeasurementChain();
    LoginResult signIn(const QString &name, const QString &password);
    void signOut()
    {
        ask(&SessionManager::loggedOut, [this] { manager->logout(); });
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
    // Creates a second local user directly in the library (the worker idle); its password.
    QString addUser(const QString &name);
    // The user id of a user name, read directly in the library; empty when there is none.
    QString idOf(const QString &name) const;
    // Runs fn with an administrator session of its own, outside the worker (which must be idle).
    void asAdmin(const std::function<void(orvik_auth_session *)> &fn) const;
    // Writes a declaration of the commands, each granted to the named role; its path.
    QString declaration(const QStringList &cmds, const QString &role = QStringLiteral("Operator"));
    // The station's own import at start-up.
    AppPermImportAnswer startupImport(const QString &xmlPath)
    {
        return answer<AppPermImportAnswer>([&](const QObject *asker, auto done) {
                   manager->importStartupPermissions(asker, "halvo_station", xmlPath, done);
               })
            .value_or(AppPermImportAnswer{kNoAnswer, 0});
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

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SessionManager> manager;
    int setUpEvents = 0; // the events of setUpStation, which stored() leaves out
};

} // namespace sorvane::testing

#endif // SORVANE_BRIDGEFIXTURE_H
