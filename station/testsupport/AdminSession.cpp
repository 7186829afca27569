/*
 * Sets up a signed-in administrator on fresh databases in the temporary directory, using the real
 * session manager. start() opens the authentication library, then the audit trail, then creates
 * the first administrator, then signs in, and stops at the first step that fails. The destructor
 * signs out if needed, then drops the manager before it cleans up both libraries.
 */
#include "AdminSession.h"

#include "BridgeTestSupport.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <sqlite3.h>

namespace sorvane::testing {

AdminSession::~AdminSession()
{
    // The sign-out is skipped when start() failed before a sign-in or when a test already signed
    // out.
    if (manager && manager->isLoggedIn())
        signOut();
    // The manager goes first, so it is gone before the libraries it drives are cleaned up.
    manager.reset();
    orvik_audit_cleanup();
    orvik_auth_cleanup();
}

bool AdminSession::start()
{
    if (!dir.isValid())
        return false;
    manager = std::make_unique<SessionManager>();
    SessionManager *m = manager.get();
    const auto init
        = answerOf<InitResult>([&](const QObject *asker, auto done) { m->init(asker, path("auth.db"), done); });
    // A time-out gives nullopt, which fails the same way as a refused init.
    if (!init || !init->outcome.ok())
        return false;
    // The trail first: an administrator whose creation it cannot record is not made.
    const auto audit = answerOf<Outcome>([&](const QObject *asker, auto done) {
        m->initAudit(asker, path("audit.db"), path("chain.db"), path("chain.key"), done);
    });
    // An empty optional never equals auditOutcome(0), so a missing answer also returns false.
    if (audit != auditOutcome(0))
        return false;
    if (createFirstAdmin(m) != authOutcome(0))
        return false;
    return signIn();
}

bool AdminSession::signIn()
{
    SessionManager *m = manager.get();
    if (!signInAs(m, kAdmin, kAdminPw).outcome.ok())
        return false;
    settle(); // the sign-in's own audit request goes out after the answer
    return true;
}

void AdminSession::signOut()
{
    SessionManager *m = manager.get();
    ask(m, &SessionManager::loggedOut, [&] { m->logout(); });
    settle();
}

void AdminSession::settle()
{
    testing::settle(manager.get());
}

QString AdminSession::sql(const QString &statement) const
{
    sqlite3 *db = nullptr;
    QString error;
    if (sqlite3_open(path("auth.db").toUtf8().constData(), &db) != SQLITE_OK) {
        // sqlite3_open can hand back a handle even when it fails, so that handle is closed here
        // too.
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    sqlite3_busy_timeout(db, 10000); // the worker may be writing the same database right now
    char *message = nullptr;
    if (sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
        error = QString::fromUtf8(message);
    // The message is set only when the statement fails, and sqlite3_free accepts a null pointer.
    sqlite3_free(message);
    sqlite3_close(db);
    return error;
}

} // namespace sorvane::testing
