/*
 * Sets up and tears down each bridge test. Every test gets a fresh temporary directory and
 * SessionManager in init(). cleanup() signs out, drops the manager, clears both libraries' global
 * state and removes the directory last. setUpStation opens the authentication database and the
 * trail, creates the first administrator, then counts the trail's events so that stored() can
 * leave them out. The remaining helpers reach SQLite or the library directly while the worker is
 * idle: through connections of their own, an administrator session of their own, or a declaration
 * file.
 */
#include "BridgeFixture.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QFile>
#include <QTest>

#include <sqlite3.h>

namespace sorvane::testing {

bool runSql(const QString &file, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    // ok carries each step's success, so exec is skipped after a failed open; db is still closed
    // below, because sqlite3_open can hand back a handle even when it fails.
    bool ok = sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK;
    char *error = nullptr;
    ok = ok && sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) == SQLITE_OK;
    // The error text is only printed; the result still comes from ok, and sqlite3_free accepts the
    // null left when there was no error.
    if (error)
        qWarning("%s", error);
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

QByteArray firstValue(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    QByteArray value;
    // A failed open or prepare, or a query with no rows, leaves value empty; the text is copied
    // into value before the statement is finalized.
    if (sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == 0
        && sqlite3_step(st) == SQLITE_ROW)
        value = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

void BridgeFixture::init()
{
    // Reset here so that stored() starts from the first event in tests that never call
    // setUpStation.
    setUpEvents = 0;
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    manager = std::make_unique<SessionManager>();
}

void BridgeFixture::cleanup()
{
    // The manager is destroyed only after sign-out has answered, and the library state is cleared
    // before the directory holding its files goes.
    if (manager)
        ask(&SessionManager::loggedOut, [this] { manager->logout(); });
    manager.reset();
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    dir.reset();
}

void BridgeFixture::openTrail()
{
    QCOMPARE(openAudit("audit.db", "chain.db", "chain.key"), auditOutcome(0));
}

QList<StoredEvent> BridgeFixture::stored() const
{
    return sorvane::testing::storedEvents().mid(setUpEvents);
}

void BridgeFixture::setUpStation()
{
    // The count is taken after settle, so it covers every event the set-up produced; with 3 such
    // events, stored() starts at index 3.
    QCOMPARE(openAuth().outcome, authOutcome(0));
    openTrail();
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get()), authOutcome(0));
    QVERIFY(sorvane::testing::settle(manager.get()));
    setUpEvents = int(sorvane::testing::storedEvents().size());
}

void BridgeFixture::setUpMeasurementChain()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    QCOMPARE(openChain("m.db", "m.key"), integrityOutcome(0));
}

LoginResult BridgeFixture::signIn(const QString &name, const QString &password)
{
    const LoginResult result = sorvane::testing::signInAs(manager.get(), name, password);
    settle(); // the accepted sign-in's own audit request
    return result;
}

QString BridgeFixture::addUser(const QString &name)
{
    return sorvane::testing::createLocalUser(name);
}

void BridgeFixture::asAdmin(const std::function<void(orvik_auth_session *)> &fn) const
{
    orvik_auth_session *admin = nullptr;
    // The session is separate from the manager's; a refused sign-in fails the test and skips fn,
    // and otherwise the session is logged out after fn.
    if (orvik_auth_authenticate(kAdmin.toUtf8().constData(), kAdminPw.toUtf8().constData(), 0, nullptr, nullptr, &admin)
        != 0) {
        QFAIL("administrator sign-in refused");
        return;
    }
    fn(admin);
    orvik_auth_logout(admin);
}

QString BridgeFixture::idOf(const QString &name) const
{
    QString id;
    asAdmin([&](orvik_auth_session *admin) {
        orvik_auth_user *users = nullptr;
        int count = 0;
        // A failed listing leaves id empty; if a name occurs more than once, the last match wins.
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

QString BridgeFixture::declaration(const QStringList &cmds, const QString &role)
{
    // Always perms.xml in the test directory, truncated, so each call replaces the previous
    // declaration.
    QFile file(path("perms.xml"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    QByteArray xml = "<CMDACCESS>";
    for (const QString &cmd : cmds)
        xml += "<CMD ID='" + cmd.toUtf8() + "'><GRANT>" + role.toUtf8() + "</GRANT></CMD>";
    xml += "</CMDACCESS>";
    file.write(xml);
    // The file is closed when it goes out of scope, after its name has been taken.
    return file.fileName();
}

} // namespace sorvane::testing
