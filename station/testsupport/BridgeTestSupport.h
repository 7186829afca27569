// Helpers of every station test that runs the real session manager: the first administrator's
// name and password, waiting for one answer of the manager or for all of them, and reading the audit
// trail and SQLite databases behind the worker's back, and making a local account (it is idle once
// the answer a test waited for has arrived).
#ifndef SORVANE_BRIDGETESTSUPPORT_H
#define SORVANE_BRIDGETESTSUPPORT_H

#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <sqlite3.h>

#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QTextStream>
#include <QVariantList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace sorvane {

// How a test failure shows an outcome.
inline char *toString(const Outcome &outcome)
{
    static const char *const names[] = {"Station", "Auth", "Audit", "Integrity"};
    return QTest::toString(QStringLiteral("%1 %2").arg(QLatin1String(names[int(outcome.from)])).arg(outcome.code));
}

} // namespace sorvane

namespace sorvane::testing {

// One stored row as the audit library reads it back, with the NULL columns told apart.
struct StoredEvent
{
    QString username;
    QString action;
    QString target;
    bool oldNull = false;
    bool newNull = false;
    bool reasonNull = false;
    QString oldValue;
    QString newValue;
    QString reason;
    int eventType = 0;
    int outcome = 0;
};

const QString kAdmin = QStringLiteral("admin");
const QString kAdminPw = QStringLiteral("Adm1n#station");

constexpr int kAnswerWaitMs = 10000;

// The outcome a test reads in place of an answer that did not come in time.
inline constexpr Outcome kNoAnswer{Library::Station, std::numeric_limits<int>::min()};

// Runs op and waits for the first emission of signal; its arguments, empty after a time-out.
template<typename Signal>
QVariantList ask(SessionManager *manager, Signal signal, const std::function<void()> &op)
{
    QSignalSpy spy(manager, signal);
    op();
    if (!spy.wait(kAnswerWaitMs))
        return {};
    return spy.takeFirst();
}

// Runs a typed request, request(asker, done), and waits for its answer; nullopt after a time-out.
// The asker lives only as long as the wait, so an answer that comes later reaches nobody.
template<typename Answer, typename Request>
std::optional<Answer> answerOf(Request request, int timeoutMs = kAnswerWaitMs)
{
    QObject asker;
    auto got = std::make_shared<std::optional<Answer>>();
    request(&asker, [got](const Answer &answer) {
        if (!got->has_value())
            *got = answer;
    });
    if (!QTest::qWaitFor([&got] { return got->has_value(); }, timeoutMs))
        return std::nullopt;
    return *got;
}

// Creates the first administrator and waits for the outcome; kNoAnswer after a time-out.
inline Outcome createFirstAdmin(SessionManager *manager, const QString &name = kAdmin,
                                const QString &password = kAdminPw)
{
    return answerOf<Outcome>(
               [&](const QObject *asker, auto done) { manager->createInitialAdmin(asker, name, password, done); })
        .value_or(kNoAnswer);
}

// Signs name in and waits for the answer; its outcome is kNoAnswer after a time-out.
inline LoginResult signInAs(SessionManager *manager, const QString &name, const QString &password)
{
    LoginResult late;
    late.outcome = kNoAnswer;
    return answerOf<LoginResult>(
               [&](const QObject *asker, auto done) { manager->authenticate(asker, name, password, done); })
        .value_or(late);
}

// Waits until every request posted so far has been answered (answers come in request order).
inline bool settle(SessionManager *manager)
{
    return answerOf<IntegrityWriteAnswer>([manager](const QObject *asker, auto done) {
               manager->writeIntegrityRecord(asker, QString(), "x", done);
           })
        .has_value();
}

// The whole trail, oldest first; empty when it cannot be read.
inline QList<StoredEvent> storedEvents()
{
    QList<StoredEvent> out;
    orvik_audit_event *rows = nullptr;
    int count = 0;
    if (orvik_audit_query(nullptr, &rows, &count) != 0)
        return out;
    for (int i = count - 1; i >= 0; --i) {
        const orvik_audit_event &r = rows[i];
        StoredEvent e;
        e.username = QString::fromUtf8(r.username);
        e.action = QString::fromUtf8(r.action);
        e.target = QString::fromUtf8(r.target);
        e.oldNull = r.old_value == nullptr;
        e.newNull = r.new_value == nullptr;
        e.reasonNull = r.reason == nullptr;
        e.oldValue = QString::fromUtf8(r.old_value);
        e.newValue = QString::fromUtf8(r.new_value);
        e.reason = QString::fromUtf8(r.reason);
        e.eventType = r.event_type;
        e.outcome = r.outcome;
        out << e;
    }
    orvik_audit_free_events(rows, count);
    return out;
}

// Creates a local account as the first administrator, straight through the library, which must be
// open on this thread with no other caller running (the worker idle); answers the password the
// library drew for it, empty when the creation is refused.
inline QString createLocalUser(const QString &name, const QString &fullName = QStringLiteral("User"))
{
    orvik_auth_session *admin = nullptr;
    if (orvik_auth_authenticate(kAdmin.toUtf8().constData(), kAdminPw.toUtf8().constData(), ORVIK_AUTH_TYPE_LOCAL,
                                nullptr, nullptr, &admin)
        != 0)
        return QString();
    QString password;
    if (orvik_auth_user_create(admin, name.toUtf8().constData(), fullName.toUtf8().constData(), "", nullptr) == 0) {
        char out[256] = {};
        if (orvik_auth_user_initial_password(admin, out, sizeof out) == 0)
            password = QString::fromUtf8(out);
    }
    orvik_auth_logout(admin);
    return password;
}

// One column of a user's row, read from the authentication database behind the worker's back;
// empty when there is no such row.
inline QString userColumn(const QString &dbPath, const char *username, const char *column)
{
    QString value;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const QByteArray sql = QByteArray("SELECT ") + column + " FROM users WHERE username = ? AND is_deleted = 0;";
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, username, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

// Runs sql on the database at path (behind the worker's back when it is the worker's); true when
// every statement succeeded.
inline bool execSql(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    // The worker may be writing the same database right now: wait for it as the station does.
    bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK && sqlite3_busy_timeout(db, 10000) == SQLITE_OK
              && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace sorvane::testing

#endif // SORVANE_BRIDGETESTSUPPORT_H
