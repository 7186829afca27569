// Directory sources, browse, search, details, the import of persons and container grants through
// the session manager, against a private slapd and the real libraries on fresh files.
#include "AdminSession.h"
#include "AuthWorker.h"
#include "BridgeTestSupport.h"
#include "DirectorySource.h"
#include "SessionManager.h"
#include "SlapdFixture.h"
#include "StderrCapture.h"
#include "WriteFaults.h"

#include <orvik_auth.h>

#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <memory>

using namespace sorvane;
using halvo::testing::SlapdFixture;
using sorvane::testing::AdminSession;
using sorvane::testing::StoredEvent;

namespace {

using sorvane::testing::kAdmin;
using sorvane::testing::kAdminPw;
// Directory values come from the slapd fixture and are converted once to QString for the manager's
// API.
const QString kSuffix = QString::fromLatin1(SlapdFixture::kSuffix);
const QString kReaderDn = QString::fromLatin1(SlapdFixture::kReaderDn);
const QString kReaderPw = QString::fromLatin1(SlapdFixture::kReaderPassword);
// Spectroscopy holds exactly one person, dora, and the UV-Vis container; most grant tests use
// UV-Vis. Bulk lies outside Spectroscopy, so the grant made in containerDetails does not reach it.
const QString kSpectroscopy = QStringLiteral("ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test");
const QString kUvVis = QStringLiteral("ou=UV-Vis,") + kSpectroscopy;
const QString kBulk = QStringLiteral("ou=Bulk,dc=halvo,dc=test");
// addRole gives these rights unless a test passes others, and the shadow-user checks compare
// resolved permissions against them.
constexpr quint32 kAnalystRights = ORVIK_AUTH_PERM_READ | ORVIK_AUTH_PERM_SIGN;

QString personDn(const char *uid)
{
    return QString::fromStdString(SlapdFixture::personDn(uid));
}

// A text of exactly bytes UTF-8 bytes.
QString ofBytes(int bytes, const QString &head = QString())
{
    return head + QString(bytes - head.toUtf8().size(), QLatin1Char('x'));
}

} // namespace

// Each test gets a fresh AdminSession whose manager is already signed in as the administrator,
// while one slapd server serves the whole run. The helpers below wrap each manager request in
// answerOf and reduce its answer to values a test can compare, with a fallback that matches no
// real library answer when none came.
class TestDirectoryBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void refusedWithoutTheRight_data();
    void refusedWithoutTheRight();
    void sourceListCarriesNoPassword();
    void updateKeepsOrReplacesPassword_data();
    void updateKeepsOrReplacesPassword();
    void deleteSource();
    void overlongSourceFields_data();
    void overlongSourceFields();
    void connectionTest_data();
    void connectionTest();
    void browseAnswersItsRequest();
    void searchAndDetails();
    void detailsLookups_data();
    void detailsLookups();
    void importWithRole();
    void directorySignInWithoutUseCommandOpensNothing();
    void changeStandsOnlyWithItsEvent_data();
    void changeStandsOnlyWithItsEvent();
    void refusedSignInPrintsNoTypedName();
    void importRefusals_data();
    void importRefusals();
    void grantRoles_data();
    void grantRoles();
    void containerDetails();
    void deleteGrants_data();
    void deleteGrants();
    void deleteGrantWithoutContainerName();

private:
    QString path(const char *name) const { return session->path(name); }
    template<typename Signal>
    QVariantList ask(Signal signal, const std::function<void()> &op)
    {
        return sorvane::testing::ask(manager, signal, op);
    }
    void signIn(const QString &name, const QString &password);
    // settle after loggedOut, so the logout's own audit write is done before a test starts
    // counting events.
    void signOut()
    {
        ask(&SessionManager::loggedOut, [this] { manager->logout(); });
        settle();
    }
    // Waits until every request posted so far, the manager's own audit writes included, is done.
    void settle() { sorvane::testing::settle(manager); }
    // Signs in a second local user without any role; fails the test when it cannot.
    void signInWithoutRights();
    LdapSource readerSource(const QString &name) const;
    // The code of adding or updating the source; kNoAnswer's when no answer came.
    int save(LdapSourceOp op, const LdapSource &s);
    // Empty both when no answer came and when the answer failed, so a refused listing reads as no
    // sources.
    QList<LdapSource> sources(bool onlyActive = false);
    // Adds a source that reads through the reader account; its id.
    int addReaderSource(const QString &name = QStringLiteral("corp"));
    // The answer of a connection test; one that did not come carries kNoAnswer.
    LdapTestAnswer testSource(int id)
    {
        return sorvane::testing::answerOf<LdapTestAnswer>(
                   [&](const QObject *asker, auto done) { manager->testSource(asker, id, done); })
            .value_or(LdapTestAnswer{sorvane::testing::kNoAnswer, QString()});
    }
    // Tests an address and credentials directly, with no stored source involved; a missing answer
    // carries kNoAnswer.
    LdapTestAnswer testConnection(const QString &uri, const QString &bindDn, const QString &password)
    {
        return sorvane::testing::answerOf<LdapTestAnswer>([&](const QObject *asker, auto done) {
                   manager->testLdapConnection(asker, uri, false, bindDn, password, 5, done);
               })
            .value_or(LdapTestAnswer{sorvane::testing::kNoAnswer, QString()});
    }
    // The answer of deleting a source: {operation, code}, empty when none came.
    QVariantList deleteSource(int sourceId)
    {
        const auto a = sorvane::testing::answerOf<LdapSourceOpAnswer>(
            [&](const QObject *asker, auto done) { manager->deleteLdapSource(asker, sourceId, done); });
        if (!a)
            return {};
        return {int(a->op), a->outcome.code};
    }
    void addRole(const QString &name, quint32 rights = kAnalystRights);
    LdapEntry person(const char *uid);
    // The answer of importing e with role: {code, username, userId}, empty when none came.
    QVariantList import(const LdapEntry &e, const QString &role)
    {
        const auto a = sorvane::testing::answerOf<LdapUserImportAnswer>(
            [&](const QObject *asker, auto done) { manager->importLdapUser(asker, 0, e, role, done); });
        if (!a)
            return {};
        // An answer from any library but the auth library becomes a text that no expected row
        // holds. A station-level failure therefore cannot pass for a library code. deleteMappings
        // and grant do the same.
        if (a->outcome.from != Library::Auth)
            return {QStringLiteral("not the directory library's")};
        return {a->outcome.code, a->username, a->userId};
    }
    // The browse answer for parentDn; one that did not come carries the bridge's failure.
    LdapChildrenAnswer children(const QString &parentDn)
    {
        // The fallback carries the station's kFailed outcome, so a missing answer never equals an
        // answer from the auth library.
        LdapChildrenAnswer none;
        none.outcome = stationOutcome(kFailed);
        return sorvane::testing::answerOf<LdapChildrenAnswer>(
                   [&](const QObject *asker, auto done) { manager->browseChildren(asker, 0, parentDn, done); })
            .value_or(none);
    }
    // The search answer for keyword in the first active source, without a limit; as children.
    LdapSearchAnswer search(const QString &keyword)
    {
        LdapSearchAnswer none;
        none.outcome = stationOutcome(kFailed);
        return sorvane::testing::answerOf<LdapSearchAnswer>(
                   [&](const QObject *asker, auto done) { manager->searchUsers(asker, 0, keyword, 0, done); })
            .value_or(none);
    }
    // The details answer; one that did not come carries the bridge's failure.
    LdapDetails details(const QString &dn, const QString &name, bool isUser = true)
    {
        LdapDetails none;
        none.outcome = stationOutcome(kFailed);
        return sorvane::testing::answerOf<LdapDetails>(
                   [&](const QObject *asker, auto done) { manager->loadDetails(asker, 0, dn, name, isUser, done); })
            .value_or(none);
    }
    // As details, for a container's grants and members.
    LdapGroupDetails groupDetails(const QString &ouDn)
    {
        LdapGroupDetails none;
        none.outcome = stationOutcome(kFailed);
        return sorvane::testing::answerOf<LdapGroupDetails>(
                   [&](const QObject *asker, auto done) { manager->ldapGroupDetails(asker, 0, ouDn, done); })
            .value_or(none);
    }
    // The answer of deleting the grants of ids: {code, failed}, empty when none came.
    QVariantList deleteMappings(const QList<int> &ids)
    {
        const auto a = sorvane::testing::answerOf<MappingsDeleteAnswer>(
            [&](const QObject *asker, auto done) { manager->deleteGroupMappings(asker, ids, done); });
        if (!a)
            return {};
        if (a->outcome.from != Library::Auth)
            return {QStringLiteral("not the directory library's")};
        return {a->outcome.code, a->failed};
    }
    // The answer of granting roles to ou: {code, ouDn, granted, refused, detail}, empty when none came.
    QVariantList grant(const QString &ou, const QStringList &roles, bool recursive)
    {
        const auto a = sorvane::testing::answerOf<LdapGroupImportAnswer>(
            [&](const QObject *asker, auto done) { manager->importLdapGroup(asker, 0, ou, roles, recursive, done); });
        if (!a)
            return {};
        if (a->outcome.from != Library::Auth)
            return {QStringLiteral("not the directory library's")};
        // mappingOk and mappingFailed are counts of granted and refused roles, and detail names
        // each refused role with its code.
        return {a->outcome.code, a->ouDn, a->mappingOk, a->mappingFailed, a->detail};
    }
    // The answer of one directory operation with fixed arguments, reduced to comparable values.
    QVariantList runOp(const QString &op);
    // The events whose action begins with actionPrefix, written under a signed-in user.
    QList<StoredEvent> rows(const QString &actionPrefix) const;
    // Runs SQL on the authentication database behind the idle worker; the first column of the first
    // row of a query, or the error text.
    QString sql(const QString &statement) const;

    // One slapd for the whole run, started in initTestCase and deleted in cleanupTestCase; it is
    // static because it outlives the per-test sessions.
    static SlapdFixture *server;
    // Created anew for each test in init and destroyed in cleanup, so every test starts on fresh
    // files.
    std::unique_ptr<AdminSession> session;
    SessionManager *manager = nullptr; // the session's
};

SlapdFixture *TestDirectoryBridge::server = nullptr;

void TestDirectoryBridge::initTestCase()
{
    // Before any trail opens: a test can then make the trail's writes fail as on a failing disk.
    sorvane::testing::WriteFaults::install();
    server = new SlapdFixture;
    // A slapd that does not start stops the whole run, with the fixture's error as the message.
    QVERIFY2(server->start(), server->error().c_str());
}

void TestDirectoryBridge::cleanupTestCase()
{
    delete server;
    server = nullptr;
}

void TestDirectoryBridge::init()
{
    session = std::make_unique<AdminSession>();
    // A session that does not start fails the test before its manager is taken.
    QVERIFY(session->start());
    manager = session->manager.get();
}

void TestDirectoryBridge::cleanup()
{
    // The borrowed pointer is cleared first, so nothing can reach the manager once its session is
    // reset.
    manager = nullptr;
    session.reset();
}

void TestDirectoryBridge::signIn(const QString &name, const QString &password)
{
    QCOMPARE(sorvane::testing::signInAs(manager, name, password).outcome, authOutcome(0));
    settle(); // the accepted sign-in's own audit request goes out after the answer
}

void TestDirectoryBridge::signInWithoutRights()
{
    // createLocalUser answers the new user's password; an empty one means the user was not
    // created.
    const QString pw = sorvane::testing::createLocalUser(QStringLiteral("bob"), QStringLiteral("Bob"));
    QVERIFY(!pw.isEmpty());
    signIn(QStringLiteral("bob"), pw);
}

LdapSource TestDirectoryBridge::readerSource(const QString &name) const
{
    return sorvane::testing::readerSource(*server, name);
}

int TestDirectoryBridge::save(LdapSourceOp op, const LdapSource &s)
{
    // One lambda serves both operations; it differs only in which manager call it makes.
    const auto a = sorvane::testing::answerOf<LdapSourceOpAnswer>([&](const QObject *asker, auto done) {
        if (op == LdapSourceOp::Add)
            manager->addLdapSource(asker, s, done);
        else
            manager->updateLdapSource(asker, s, done);
    });
    if (!a)
        return sorvane::testing::kNoAnswer.code;
    if (a->op != op || a->outcome.from != Library::Auth)
        return 1; // not the answer this request has
    return a->outcome.code;
}

QList<LdapSource> TestDirectoryBridge::sources(bool onlyActive)
{
    const auto a = sorvane::testing::answerOf<LdapSourcesAnswer>(
        [&](const QObject *asker, auto done) { manager->loadSources(asker, onlyActive, done); });
    // A failed answer reads as an empty list, the same as one that never came.
    return a && a->outcome.ok() ? a->sources : QList<LdapSource>();
}

// Answers 0 both when the add is refused and when no listed source has the name, which is why
// tests check id > 0.
int TestDirectoryBridge::addReaderSource(const QString &name)
{
    if (save(LdapSourceOp::Add, readerSource(name)) != 0)
        return 0;
    // The id is found by listing the sources and matching the name.
    for (const LdapSource &s : sources()) {
        if (s.name == name)
            return s.id;
    }
    return 0;
}

void TestDirectoryBridge::addRole(const QString &name, quint32 rights)
{
    // Creates the role with an empty second text and the given rights, and fails the test unless
    // the auth library answers 0.
    const auto a = sorvane::testing::answerOf<RoleOpAnswer>(
        [&](const QObject *asker, auto done) { manager->createRole(asker, name, QString(), rights, done); });
    QVERIFY(a);
    QCOMPARE(a->outcome, authOutcome(0));
}

LdapEntry TestDirectoryBridge::person(const char *uid)
{
    // Searches with the uid as keyword and takes the entry only when exactly one person matches;
    // otherwise it answers an empty LdapEntry.
    const QList<LdapEntry> found = search(QString::fromLatin1(uid)).entries;
    return found.size() == 1 ? found.first() : LdapEntry();
}

QList<StoredEvent> TestDirectoryBridge::rows(const QString &actionPrefix) const
{
    QList<StoredEvent> out;
    // Filters by action prefix, so LDAP_SOURCE covers the ADD, UPDATE and DELETE events alike.
    for (const StoredEvent &e : sorvane::testing::storedEvents()) {
        // The first administrator of the set-up is the station's own creation.
        if (e.action.startsWith(actionPrefix) && e.username != QLatin1String("system"))
            out << e;
    }
    return out;
}

QString TestDirectoryBridge::sql(const QString &statement) const
{
    sqlite3 *db = nullptr;
    QString out;
    // sqlite3_open can hand back a handle even when it fails, so it is closed on this path too.
    if (sqlite3_open(path("auth.db").toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    sqlite3_stmt *st = nullptr;
    // A statement that does not prepare answers sqlite's message. One that runs without returning
    // a row, such as UPDATE, DROP or CREATE TRIGGER, answers an empty string, and tests compare
    // that with QString().
    if (sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        out = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        const int rc = sqlite3_step(st);
        // Only the first column of the first row is read; any later rows are ignored.
        if (rc == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        else if (rc != SQLITE_DONE)
            out = QString::fromUtf8(sqlite3_errmsg(db));
    }
    // sqlite3_finalize accepts a null statement, so the unprepared case needs no separate branch.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

QVariantList TestDirectoryBridge::runOp(const QString &op)
{
    // Fixed arguments per operation let the refusal table give one expected list each: source id
    // 1, alice's DN, the UV-Vis container, role QA and grant id 1.
    SessionManager *m = manager;
    const QString uri = QString::fromStdString(server->ldapUri());
    if (op == QLatin1String("loadSources")) {
        const auto a = sorvane::testing::answerOf<LdapSourcesAnswer>(
            [&](const QObject *asker, auto done) { m->loadSources(asker, false, done); });
        if (!a)
            return {};
        return {a->outcome.code, a->sources.size()};
    }
    if (op == QLatin1String("add") || op == QLatin1String("update")) {
        LdapSource s = readerSource(QStringLiteral("corp"));
        // The id matters only to update; an add ignores it.
        s.id = 1;
        const LdapSourceOp change = op == QLatin1String("add") ? LdapSourceOp::Add : LdapSourceOp::Update;
        return {int(change), save(change, s)};
    }
    if (op == QLatin1String("delete"))
        return deleteSource(1);
    if (op == QLatin1String("testConnection")) {
        const LdapTestAnswer a = testConnection(uri, kReaderDn, kReaderPw);
        return {a.outcome.code, a.detail};
    }
    if (op == QLatin1String("testSource")) {
        // Source id 0 selects the first active source.
        const LdapTestAnswer a = testSource(0);
        return {a.outcome.code, a.detail};
    }
    if (op == QLatin1String("browse")) {
        const LdapChildrenAnswer a = children(kSpectroscopy);
        return {a.parentDn, a.outcome.code, a.nodes.size()};
    }
    if (op == QLatin1String("search")) {
        // An empty keyword matches every person.
        const LdapSearchAnswer a = search(QString());
        return {a.outcome.code, a.entries.size()};
    }
    if (op == QLatin1String("details")) {
        const LdapDetails d = details(personDn("alice"), QStringLiteral("alice"), true);
        return {d.outcome.code, d.entry.dn, d.shadow.exists};
    }
    if (op == QLatin1String("import")) {
        LdapEntry e;
        e.dn = personDn("alice");
        e.username = QStringLiteral("alice");
        return import(e, QStringLiteral("QA"));
    }
    if (op == QLatin1String("grant"))
        return grant(kUvVis, {QStringLiteral("QA")}, true);
    if (op == QLatin1String("groupDetails")) {
        const LdapGroupDetails g = groupDetails(kUvVis);
        return {g.outcome.code, g.ouDn, g.mappings.size(), g.members.size()};
    }
    if (op == QLatin1String("deleteGrants"))
        return deleteMappings({1});
    // An operation the table lacks answers one item, which fails the size comparison.
    return {QStringLiteral("unknown op")};
}

void TestDirectoryBridge::refusedWithoutTheRight_data()
{
    // clang-format off
    // Every operation answers exactly once; nobody signed in gives ORVIK_AUTH_ERR_NOT_INITIALIZED, a
    // user without the administrator right ORVIK_AUTH_ERR_PERMISSION_DENIED, and the connection test
    // needs the right as well.
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QVariantList>("want");
    const QString ou = kUvVis;
    const QString spectro = kSpectroscopy;
    const QString dn = personDn("alice");
    const int none = ORVIK_AUTH_ERR_NOT_INITIALIZED;
    const int denied = ORVIK_AUTH_ERR_PERMISSION_DENIED;
    // none is the expected answer without a session; plain is the answer for a signed-in user
    // without the administrator right.
    struct Row
    {
        const char *op;
        QVariantList none;
        QVariantList plain;
    };
    // Without the right, the library refuses grant's one role QA itself, so it counts as one
    // refused role and the detail names it with its code; deleteGrants likewise counts its one id
    // as failed. Without a session nothing is attempted, so both counts stay 0. import echoes the
    // username it was given in either case.
    const QList<Row> table{
        {"loadSources", {none, 0}, {denied, 0}},
        {"add", {int(LdapSourceOp::Add), none}, {int(LdapSourceOp::Add), denied}},
        {"update", {int(LdapSourceOp::Update), none}, {int(LdapSourceOp::Update), denied}},
        {"delete", {int(LdapSourceOp::Delete), none}, {int(LdapSourceOp::Delete), denied}},
        {"testConnection", {none, ""}, {denied, ""}},
        {"testSource", {none, ""}, {denied, ""}},
        {"browse", {spectro, none, 0}, {spectro, denied, 0}},
        {"search", {none, 0}, {denied, 0}},
        {"details", {none, "", false}, {denied, "", false}},
        {"import", {none, "alice", ""}, {denied, "alice", ""}},
        {"grant", {none, ou, 0, 0, ""}, {denied, ou, 0, 1, QStringLiteral("QA (%1)").arg(denied)}},
        {"groupDetails", {none, ou, 0, 0}, {denied, ou, 0, 0}},
        {"deleteGrants", {none, 0}, {denied, 1}},
    };
    // Two rows per operation: one with nobody signed in, one signed in without the right.
    for (const Row &r : table) {
        QTest::addRow("%s without session", r.op) << r.op << false << r.none;
        QTest::addRow("%s without right", r.op) << r.op << true << r.plain;
    }
    // clang-format on
}

void TestDirectoryBridge::refusedWithoutTheRight()
{
    QFETCH(QString, op);
    QFETCH(bool, signedIn);
    QFETCH(QVariantList, want);
    // Signing out first leaves nobody signed in for the without-session rows; the signed-in rows
    // then sign in as bob, who has no role.
    signOut();
    if (signedIn)
        signInWithoutRights();
    // Events are counted before the operation, so only those it causes are examined.
    const int before = sorvane::testing::storedEvents().size();

    const QVariantList got = runOp(op);
    QCOMPARE(got.size(), want.size());
    // Compared as strings so that ints and texts from the table match the answers whatever type
    // each QVariant holds.
    for (int i = 0; i < want.size(); ++i)
        QCOMPARE(got[i].toString(), want[i].toString());
    // A change refused for want of the right is in the trail as a failure; reads leave nothing.
    const QList<sorvane::testing::StoredEvent> written = sorvane::testing::storedEvents().mid(before);
    // A change refused without a session writes nothing either, hence signedIn && change.
    const bool change = QStringList{"add", "update", "delete", "import", "grant", "deleteGrants"}.contains(op);
    QCOMPARE(written.size(), signedIn && change ? 1 : 0);
    for (const auto &row : written) {
        QCOMPARE(row.outcome, 1);
        QCOMPARE(row.reason, QStringLiteral("code=%1").arg(ORVIK_AUTH_ERR_PERMISSION_DENIED));
    }
}

void TestDirectoryBridge::sourceListCarriesNoPassword()
{
    // off differs from the reader source in every flag and text the list returns, so each can be
    // checked to come back exactly as stored.
    LdapSource off = readerSource(QStringLiteral("off"));
    off.isActive = false;
    off.useTls = true;
    off.searchFilter = QStringLiteral("(objectClass=person)");
    off.bindDnTemplate = QStringLiteral("uid=%s,ou=People,dc=halvo,dc=test");
    off.id = 42; // an add ignores it
    QCOMPARE(save(LdapSourceOp::Add, off), 0);
    QCOMPARE(save(LdapSourceOp::Add, readerSource(QStringLiteral("on"))), 0);

    const QList<LdapSource> all = sources();
    QCOMPARE(all.size(), 2);
    // The list is in id order, so off, added first, comes first.
    QVERIFY(all[0].id < all[1].id);
    QCOMPARE(all[0].name, QStringLiteral("off"));
    QVERIFY(all[0].id != 42);
    QCOMPARE(all[0].serverUri, off.serverUri);
    QCOMPARE(all[0].baseDn, off.baseDn);
    QCOMPARE(all[0].bindDnTemplate, off.bindDnTemplate);
    QCOMPARE(all[0].searchFilter, off.searchFilter);
    // The bind DN comes back, but the password does not, for active and inactive sources alike.
    QCOMPARE(all[0].adminBindDn, kReaderDn);
    QCOMPARE(all[0].timeoutSeconds, 5);
    QVERIFY(all[0].useTls && !all[0].isActive);
    QVERIFY(!all[1].useTls && all[1].isActive);
    for (const LdapSource &s : all)
        QVERIFY(s.adminPassword.isEmpty());

    const QList<LdapSource> active = sources(true);
    QCOMPARE(active.size(), 1);
    QCOMPARE(active[0].name, QStringLiteral("on"));

    // Only the two adds are in the trail; listing wrote nothing.
    const QList<StoredEvent> added = rows(QStringLiteral("LDAP_SOURCE"));
    QCOMPARE(added.size(), 2);
    QCOMPARE(added[0].action, QStringLiteral("LDAP_SOURCE_ADD"));
    QCOMPARE(added[0].username, kAdmin);
    QCOMPARE(added[0].target, QStringLiteral("source:off"));
    // An add has no old value, and its new value is the server address, never the password.
    QVERIFY(added[0].oldNull);
    QCOMPARE(added[0].newValue, off.serverUri);
    QCOMPARE(added[0].reason, QStringLiteral("新增域源"));
    QCOMPARE(added[0].eventType, 2);
    QCOMPARE(added[0].outcome, 0);
    QCOMPARE(added[1].target, QStringLiteral("source:on"));

    // A refused add writes nothing.
    QCOMPARE(save(LdapSourceOp::Add, readerSource(QStringLiteral("on"))), ORVIK_AUTH_ERR_EXISTS);
    QCOMPARE(rows(QStringLiteral("LDAP_SOURCE")).size(), 2);
}

void TestDirectoryBridge::updateKeepsOrReplacesPassword_data()
{
    // clang-format off
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("wantTest");
    QTest::newRow("empty keeps the stored one") << QString() << 0;
    // The wrong password replaces the working one, so the later test bind fails; an empty one
    // leaves the stored password in place.
    QTest::newRow("a new one replaces it") << QStringLiteral("wrong-Secret") << ORVIK_AUTH_ERR_LDAP_BIND;
    // clang-format on
}

void TestDirectoryBridge::updateKeepsOrReplacesPassword()
{
    QFETCH(QString, password);
    QFETCH(int, wantTest);
    const int id = addReaderSource();
    QVERIFY(id > 0);

    // The listed value comes back without its password and is saved as it is, renamed.
    LdapSource listed = sources().value(0);
    QVERIFY(listed.adminPassword.isEmpty());
    listed.name = QStringLiteral("renamed");
    listed.adminPassword = password;
    // Saving the listed source as it stands, with an empty password, must not blank the stored
    // one; the bind below proves which password stayed.
    QCOMPARE(save(LdapSourceOp::Update, listed), 0);

    // testSource binds with the stored credentials, so its code shows which password the update
    // left.
    const LdapTestAnswer tested = testSource(id);
    QCOMPARE(tested.outcome, authOutcome(wantTest));
    // On success the detail is empty; a failed bind's detail begins with "bind: ".
    if (wantTest == 0)
        QCOMPARE(tested.detail, QString());
    else
        QVERIFY2(tested.detail.startsWith(QStringLiteral("bind: ")), qPrintable(tested.detail));

    const QList<StoredEvent> changed = rows(QStringLiteral("LDAP_SOURCE_UPDATE"));
    QCOMPARE(changed.size(), 1);
    // The update event names the source by its new name.
    QCOMPARE(changed[0].target, QStringLiteral("source:renamed"));
    QVERIFY(changed[0].oldNull);
    QCOMPARE(changed[0].newValue, listed.serverUri);
    QCOMPARE(changed[0].reason, QStringLiteral("更新域源"));
    QCOMPARE(changed[0].eventType, 2);

    // No row, not even a test's, carries a bind password.
    for (const StoredEvent &e : sorvane::testing::storedEvents()) {
        for (const QString &text : {e.target, e.oldValue, e.newValue, e.reason}) {
            QVERIFY(!text.contains(kReaderPw));
            QVERIFY(!text.contains(QStringLiteral("wrong-Secret")));
        }
    }

    // A source that does not exist is refused without a row.
    listed.id = id + 100;
    QCOMPARE(save(LdapSourceOp::Update, listed), ORVIK_AUTH_ERR_NOT_FOUND);
    // Still one update event: the refused update wrote none.
    QCOMPARE(rows(QStringLiteral("LDAP_SOURCE_UPDATE")).size(), 1);
}

void TestDirectoryBridge::deleteSource()
{
    const int id = addReaderSource();
    QVERIFY(id > 0);
    const int del = int(LdapSourceOp::Delete);
    QCOMPARE(deleteSource(id), (QVariantList{del, 0}));
    QVERIFY(sources().isEmpty());
    // Deleting again finds nothing, and id 0 is refused as invalid.
    QCOMPARE(deleteSource(id), (QVariantList{del, ORVIK_AUTH_ERR_NOT_FOUND}));
    QCOMPARE(deleteSource(0), (QVariantList{del, ORVIK_AUTH_ERR_INVALID_ARG}));

    const QList<StoredEvent> deleted = rows(QStringLiteral("LDAP_SOURCE_DELETE"));
    QCOMPARE(deleted.size(), 1);
    // A delete names its source by id, not by name, and carries neither an old nor a new value.
    QCOMPARE(deleted[0].target, QStringLiteral("source:%1").arg(id));
    QVERIFY(deleted[0].oldNull && deleted[0].newNull);
    QCOMPARE(deleted[0].reason, QStringLiteral("删除域源"));

    // Without any active source the first active one is not there.
    QCOMPARE(testSource(0).outcome, authOutcome(ORVIK_AUTH_ERR_LDAP_SOURCE_NOT_FOUND));
}

void TestDirectoryBridge::overlongSourceFields_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("want");
    const QString uri = QStringLiteral("ldap://127.0.0.1/");
    const QString dn = QStringLiteral("ou=x,") + kSuffix;
    // The byte limits shown by the rows: serverUri accepts 255 and refuses 256; baseDn,
    // bindDnTemplate and adminBindDn are refused at 512; adminPassword and searchFilter at 256.
    QTest::newRow("server address at its limit") << "serverUri" << ofBytes(255, uri) << 0;
    QTest::newRow("server address one byte over") << "serverUri" << ofBytes(256, uri) << ORVIK_AUTH_ERR_INVALID_ARG;
    QTest::newRow("base name over") << "baseDn" << ofBytes(512, dn) << ORVIK_AUTH_ERR_INVALID_ARG;
    // 510 ASCII bytes and a two-byte character: 512 bytes, whole characters cut would hide it.
    QTest::newRow("base name over by a wide character") << "baseDn" << ofBytes(510, dn) + QString::fromUtf8("é") << ORVIK_AUTH_ERR_INVALID_ARG;
    QTest::newRow("bind template over") << "bindDnTemplate" << ofBytes(512, "uid=%s,") << ORVIK_AUTH_ERR_INVALID_ARG;
    QTest::newRow("administrator name over") << "adminBindDn" << ofBytes(512, dn) << ORVIK_AUTH_ERR_INVALID_ARG;
    QTest::newRow("administrator password over") << "adminPassword" << ofBytes(256) << ORVIK_AUTH_ERR_INVALID_ARG;
    QTest::newRow("search filter over") << "searchFilter" << ofBytes(256, "(|(uid=") << ORVIK_AUTH_ERR_INVALID_ARG;
    // The name is a label: it is cut to its field, at a character boundary.
    QTest::newRow("name is cut") << "name" << ofBytes(124) + QString::fromUtf8("域源") << 0;
    // clang-format on
}

void TestDirectoryBridge::overlongSourceFields()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, want);
    // Copies a source and overwrites only the field the row names.
    const auto withField = [&](LdapSource s) {
        if (field == QLatin1String("serverUri"))
            s.serverUri = value;
        else if (field == QLatin1String("baseDn"))
            s.baseDn = value;
        else if (field == QLatin1String("bindDnTemplate"))
            s.bindDnTemplate = value;
        else if (field == QLatin1String("adminBindDn"))
            s.adminBindDn = value;
        else if (field == QLatin1String("adminPassword"))
            s.adminPassword = value;
        else if (field == QLatin1String("searchFilter"))
            s.searchFilter = value;
        else if (field == QLatin1String("name"))
            s.name = value;
        return s;
    };

    // The add uses a fresh name, so only the field under test can cause a refusal.
    QCOMPARE(save(LdapSourceOp::Add, withField(readerSource(QStringLiteral("new")))), want);
    // A valid source is then added for the update to act on; its id must be positive even after a
    // refused add.
    const int id = addReaderSource(QStringLiteral("kept"));
    QVERIFY(id > 0);
    if (field != QLatin1String("name")) { // the same cut name would only meet the one just added
        LdapSource change = withField(readerSource(QStringLiteral("kept")));
        change.id = id;
        QCOMPARE(save(LdapSourceOp::Update, change), want);
    }

    const QList<LdapSource> stored = sources();
    // After a refusal only kept exists, with the reader's address and suffix unchanged; it still
    // binds, and its add is the one event.
    if (want != 0) {
        // Neither the add nor the update left anything behind.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].serverUri, readerSource(QString()).serverUri);
        QCOMPARE(stored[0].baseDn, kSuffix);
        QCOMPARE(testSource(id).outcome, authOutcome(0));
        QCOMPARE(rows(QStringLiteral("LDAP_SOURCE")).size(), 1);
    } else if (field == QLatin1String("name")) {
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].name, ofBytes(124) + QString::fromUtf8("域"));
    } else {
        // Only the serverUri row reaches here: the value at its limit is stored whole.
        QCOMPARE(stored[0].serverUri, value);
    }
}

void TestDirectoryBridge::connectionTest_data()
{
    // clang-format off
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("bindDn");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("want");
    QTest::addColumn<QString>("detailStart");
    const QString uri = QString::fromStdString(server->ldapUri());
    QTest::newRow("reader") << uri << kReaderDn << kReaderPw << 0 << "";
    QTest::newRow("wrong password") << uri << kReaderDn << "wrong" << ORVIK_AUTH_ERR_LDAP_BIND << "bind: ";
    // An empty bind DN and password bind anonymously and succeed.
    QTest::newRow("anonymous") << uri << QString() << QString() << 0 << "";
    // An empty address is refused with an empty detail.
    QTest::newRow("no address") << QString() << kReaderDn << kReaderPw << ORVIK_AUTH_ERR_INVALID_ARG << "";
    // clang-format on
}

void TestDirectoryBridge::connectionTest()
{
    QFETCH(QString, uri);
    QFETCH(QString, bindDn);
    QFETCH(QString, password);
    QFETCH(int, want);
    QFETCH(QString, detailStart);
    // A connection test leaves the trail as it was; the count is taken before and compared after.
    const int before = sorvane::testing::storedEvents().size();
    const LdapTestAnswer a = testConnection(uri, bindDn, password);
    QCOMPARE(a.outcome, authOutcome(want));
    const QString &detail = a.detail;
    QVERIFY2(detailStart.isEmpty() ? detail.isEmpty() : detail.startsWith(detailStart), qPrintable(detail));
    QCOMPARE(sorvane::testing::storedEvents().size(), before);
}

void TestDirectoryBridge::browseAnswersItsRequest()
{
    QVERIFY(addReaderSource() > 0);
    // An empty parent browses from the top, and the answer echoes the empty parent it was asked
    // for.
    const LdapChildrenAnswer top = children(QString());
    QCOMPARE(top.parentDn, QString());
    QCOMPARE(top.outcome, authOutcome(0));
    bool labsSeen = false;
    for (const LdapTreeNode &n : top.nodes) {
        if (n.dn == QLatin1String("ou=Labs,dc=halvo,dc=test")) {
            labsSeen = true;
            QCOMPARE(n.name, QStringLiteral("Labs"));
            QCOMPARE(n.kind, DirectoryNodeKind::Container);
            QVERIFY(n.hasChildren);
        }
    }
    QVERIFY(labsSeen);

    const LdapChildrenAnswer spectro = children(kSpectroscopy);
    QCOMPARE(spectro.parentDn, kSpectroscopy);
    const QList<LdapTreeNode> &nodes = spectro.nodes;
    // Spectroscopy holds exactly one person and one container, and each node is checked by its
    // kind.
    QCOMPARE(nodes.size(), 2);
    for (const LdapTreeNode &n : nodes) {
        if (n.kind == DirectoryNodeKind::Person) {
            QCOMPARE(n.username, QStringLiteral("dora"));
            QCOMPARE(n.dn, personDn("dora"));
            QCOMPARE(n.displayName, QStringLiteral("Dora Posix"));
            QVERIFY(!n.hasChildren);
        } else {
            QCOMPARE(n.dn, kUvVis);
            QVERIFY(n.hasChildren);
        }
    }

    // A failed browse answers its request with an empty list.
    const QString none = QStringLiteral("ou=None,dc=halvo,dc=test");
    const LdapChildrenAnswer missing = children(none);
    QCOMPARE(missing.parentDn, none);
    // The failure comes from the auth library, and parentDn is still echoed so a caller can tell
    // which request failed.
    QCOMPARE(missing.outcome.from, Library::Auth);
    QVERIFY(!missing.outcome.ok());
    QVERIFY(missing.nodes.isEmpty());
}

void TestDirectoryBridge::searchAndDetails()
{
    // Source id 0, no keyword and no limit: the first active source, every person, up to 200.
    QVERIFY(addReaderSource() > 0);
    const LdapSearchAnswer all = search(QString());
    QCOMPARE(all.outcome, authOutcome(0));
    // Read in pages past the server's size limit of 100: every account, contacts and the entry whose
    // DN does not fit left out.
    QCOMPARE(all.entries.size(), 159);

    const LdapEntry alice = person("alice");
    QCOMPARE(alice.dn, personDn("alice"));
    QCOMPARE(alice.username, QStringLiteral("alice"));
    // The search entry carries mail and department, and imported stays false before any import.
    QCOMPARE(alice.mail, QStringLiteral("alice@halvo.test"));
    QCOMPARE(alice.department, QStringLiteral("Spectroscopy"));
    QVERIFY(!alice.imported);

    // For a person not yet imported, details finds the directory entry but no shadow user, so
    // permissions stay unresolved.
    const LdapDetails d = details(alice.dn, alice.username, true);
    QCOMPARE(d.outcome, authOutcome(0));
    QCOMPARE(d.entry.dn, alice.dn);
    QCOMPARE(d.entry.mail, alice.mail);
    QVERIFY(!d.shadow.exists);
    QVERIFY(!d.shadow.permissionsResolved);
}

void TestDirectoryBridge::detailsLookups_data()
{
    // clang-format off
    QTest::addColumn<QString>("dn");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isUser");
    QTest::addColumn<int>("wantCode");
    QTest::addColumn<QString>("wantDn");
    QTest::addColumn<QString>("wantName");
    const QString alice = personDn("alice");
    const QString dora = personDn("dora");
    // A container row answers its own DN with no username, even though a name is passed.
    QTest::newRow("a container is not looked up") << kUvVis << "alice" << false << 0 << kUvVis << "";
    // A person's DN without a name still reads the entry, but the username comes back empty.
    QTest::newRow("a person without a name") << alice << "" << true << 0 << alice << "";
    // With no DN, the person is found by name.
    QTest::newRow("by name") << "" << "dora" << true << 0 << dora << "dora";
    // The DN decides the entry, and the entry its shadow user, by the import's own rule.
    QTest::newRow("by DN") << dora << "alice" << true << 0 << dora << "dora";
    // Asked as ALICE, the answer carries the stored spelling alice and finds her shadow user.
    QTest::newRow("imported, asked in another letter case") << alice << "ALICE" << true << 0 << alice << "alice";
    // A DN the directory lacks fails as a search error, and a name no person has as not found;
    // both answer an empty entry.
    QTest::newRow("a DN the directory lacks") << "uid=gone,dc=halvo,dc=test" << "alice" << true << ORVIK_AUTH_ERR_LDAP_SEARCH << "" << "";
    QTest::newRow("a name no person has") << "" << "nobody" << true << ORVIK_AUTH_ERR_NOT_FOUND << "" << "";
    // clang-format on
}

void TestDirectoryBridge::detailsLookups()
{
    QFETCH(QString, dn);
    QFETCH(QString, name);
    QFETCH(bool, isUser);
    QFETCH(int, wantCode);
    QFETCH(QString, wantDn);
    QFETCH(QString, wantName);
    QVERIFY(addReaderSource() > 0);
    addRole(QStringLiteral("Analyst"));
    // alice is imported with Analyst before every row, so the shadow checks have a user to find.
    QCOMPARE(import(person("alice"), QStringLiteral("Analyst")).value(0).toInt(), 0);

    const LdapDetails d = details(dn, name, isUser);
    QCOMPARE(d.outcome, authOutcome(wantCode));
    QCOMPARE(d.entry.dn, wantDn);
    QCOMPARE(d.entry.username, wantName);
    // The shadow user is the imported person's, whatever spelling the name was asked in.
    const bool wantShadow = wantName == QLatin1String("alice");
    QCOMPARE(d.shadow.exists, wantShadow);
    QCOMPARE(d.shadow.permissionsResolved, wantShadow);
    if (wantShadow) {
        // An imported user's id is ldap: followed by the name.
        QCOMPARE(d.shadow.userId, QStringLiteral("ldap:alice"));
        QCOMPARE(d.shadow.permissions, kAnalystRights);
    }
}

void TestDirectoryBridge::changeStandsOnlyWithItsEvent_data()
{
    // clang-format off
    QTest::addColumn<QString>("op");
    QTest::newRow("source added") << "source added";
    QTest::newRow("source updated") << "source updated";
    QTest::newRow("source deleted") << "source deleted";
    QTest::newRow("user imported") << "user imported";
    QTest::newRow("container granted") << "container granted";
    QTest::newRow("grant deleted") << "grant deleted";
    // clang-format on
}

// A directory change whose event the trail cannot write (its file fails every write) is not in
// effect afterwards, and the administrator is told that the trail failed.
void TestDirectoryBridge::changeStandsOnlyWithItsEvent()
{
    QFETCH(QString, op);
    // Set up before the trail is made to fail: a source, the Analyst role, and for the
    // grant-deletion row a grant to remove.
    const int source = addReaderSource();
    QVERIFY(source > 0);
    addRole(QStringLiteral("Analyst"));
    if (op == "grant deleted")
        QCOMPARE(grant(kUvVis, {QStringLiteral("Analyst")}, true), (QVariantList{0, kUvVis, 1, 0, ""}));
    const LdapEntry alice = person("alice");
    // Empty unless the grant-deletion row made a grant; that row deletes this id.
    const QString mapping = sql(QStringLiteral("SELECT id FROM ldap_ou_roles;"));
    // settle, so every set-up write, audit events included, is done before the state is taken.
    settle();
    // One sorted string of users with their deletion flag, role links, sources and grants; any
    // change the operation leaves behind shows up as a difference.
    const QString state = QStringLiteral(
        "SELECT group_concat(x, '|') FROM (SELECT user_id || ':' || is_deleted AS x FROM users"
        " UNION ALL SELECT user_id || ':' || role_id FROM user_roles"
        " UNION ALL SELECT quote(id) || ':' || name || ':' || server_uri || ':' || is_active FROM ldap_sources"
        " UNION ALL SELECT quote(id) || ':' || ou_dn || ':' || role_id FROM ldap_ou_roles ORDER BY 1);");
    const QString before = sql(state);

    auto &faults = sorvane::testing::WriteFaults::install();
    // Only this session's audit file is armed, so the authentication database still takes writes.
    faults.arm(session->path("audit.db"));
    // Stays kNoAnswer when no answer comes, which never equals kTrailDown.
    Outcome told = sorvane::testing::kNoAnswer;
    using sorvane::testing::answerOf;
    if (op == "source added" || op == "source updated") {
        LdapSource s = readerSource(op == "source added" ? QStringLiteral("second") : QStringLiteral("renamed"));
        if (op == "source updated")
            s.id = source;
        const auto a = answerOf<LdapSourceOpAnswer>([&](const QObject *asker, auto done) {
            if (op == "source added")
                manager->addLdapSource(asker, s, done);
            else
                manager->updateLdapSource(asker, s, done);
        });
        told = a ? a->outcome : told;
    } else if (op == "source deleted") {
        const auto a = answerOf<LdapSourceOpAnswer>(
            [&](const QObject *asker, auto done) { manager->deleteLdapSource(asker, source, done); });
        told = a ? a->outcome : told;
    } else if (op == "user imported") {
        const auto a = answerOf<LdapUserImportAnswer>([&](const QObject *asker, auto done) {
            manager->importLdapUser(asker, 0, alice, QStringLiteral("Analyst"), done);
        });
        told = a ? a->outcome : told;
        // A refused import must not hand back a user id.
        QVERIFY(!a || a->userId.isEmpty());
    } else if (op == "container granted") {
        const auto a = answerOf<LdapGroupImportAnswer>([&](const QObject *asker, auto done) {
            manager->importLdapGroup(asker, 0, kUvVis, {QStringLiteral("Analyst")}, true, done);
        });
        told = a ? a->outcome : told;
    } else {
        const auto a = answerOf<MappingsDeleteAnswer>(
            [&](const QObject *asker, auto done) { manager->deleteGroupMappings(asker, {mapping.toInt()}, done); });
        told = a ? a->outcome : told;
    }
    faults.disarm();
    // The station, not the auth library, answers with kTrailDown.
    QCOMPARE(told, stationOutcome(kTrailDown));
    settle();
    // The change did not stand: the state equals the one taken before.
    QCOMPARE(sql(state), before);
    // A trail that cannot write also ends the session.
    QVERIFY(!manager->isLoggedIn());
}

void TestDirectoryBridge::importWithRole()
{
    QVERIFY(addReaderSource() > 0);
    addRole(QStringLiteral("Analyst"));
    const LdapEntry alice = person("alice");
    // The answer echoes the username and gives the new user id ldap:alice.
    QCOMPARE(import(alice, QStringLiteral("Analyst")),
             (QVariantList{0, QStringLiteral("alice"), QStringLiteral("ldap:alice")}));

    QVERIFY(person("alice").imported);
    const LdapDetails d = details(alice.dn, alice.username);
    QVERIFY(d.shadow.exists);
    QCOMPARE(d.shadow.userId, QStringLiteral("ldap:alice"));
    // The shadow user takes its full name and mail from the directory entry. It starts active, has
    // never signed in (lastLoginAt 0) and carries a creation time.
    QCOMPARE(d.shadow.fullName, alice.displayName);
    QCOMPARE(d.shadow.email, alice.mail);
    QCOMPARE(d.shadow.status, UserStatus::Active);
    QCOMPARE(d.shadow.lastLoginAt, 0);
    QVERIFY(d.shadow.createdAt > 0);
    QVERIFY(d.shadow.permissionsResolved);
    QCOMPARE(d.shadow.permissions, kAnalystRights);

    // The import writes one USER_CREATE event: its target is the username, and its new value is
    // the user id.
    const QList<StoredEvent> created = rows(QStringLiteral("USER_CREATE"));
    QCOMPARE(created.size(), 1);
    QCOMPARE(created[0].target, QStringLiteral("user:alice"));
    QVERIFY(created[0].oldNull);
    QCOMPARE(created[0].newValue, QStringLiteral("ldap:alice"));
    QCOMPARE(created[0].reason, QStringLiteral("从域导入用户"));
    QCOMPARE(created[0].eventType, 2);
    QCOMPARE(created[0].outcome, 0);
}

// A directory account whose roles lack the station's use command is refused at its sign-in: no
// session, a failed LOGIN; once its role is given the command, the same password signs in.
void TestDirectoryBridge::directorySignInWithoutUseCommandOpensNothing()
{
    LdapSource source = readerSource(QStringLiteral("corp"));
    // The bind template points into UV-Vis, where alice's entry is, so her own password binds.
    source.bindDnTemplate = QStringLiteral("uid=%s,ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test");
    QCOMPARE(save(LdapSourceOp::Add, source), 0);
    addRole(QStringLiteral("Analyst"));
    const LdapEntry alice = person("alice");
    QCOMPARE(import(alice, QStringLiteral("Analyst")).value(0), QVariant(0));
    // The permission file grants the command with ID 1 to Administrator only, so Analyst lacks it
    // after the import.
    QFile xml(path("perms.xml"));
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write("<APPLICATION NAME=\"halvo_station\"><CMDACCESS><CMD ID=\"1\" NAME=\"Operate\">"
              "<GRANT>Administrator</GRANT></CMD></CMDACCESS></APPLICATION>");
    xml.close();
    const auto imported = sorvane::testing::answerOf<AppPermImportAnswer>([&](const QObject *asker, auto done) {
        manager->importAppPermissions(asker, "halvo_station", xml.fileName(), done);
    });
    QVERIFY(imported && imported->outcome.ok());
    // Analyst's role id is read now for the direct grant further down.
    const QString analyst = sql(QStringLiteral("SELECT role_id FROM roles WHERE role_name = 'Analyst';"));
    signOut();

    const QString pw = QString::fromLatin1(SlapdFixture::kPersonPassword);
    const int before = sorvane::testing::storedEvents().size();
    const LoginResult refused = sorvane::testing::signInAs(manager, QStringLiteral("alice"), pw);
    settle();
    QCOMPARE(refused.outcome, authOutcome(ORVIK_AUTH_ERR_PERMISSION_DENIED));
    QVERIFY(!refused.cmdPermitted);
    QVERIFY(!manager->isLoggedIn());
    QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE status = 0;")), QStringLiteral("0"));
    const QList<StoredEvent> written = sorvane::testing::storedEvents().mid(before);
    // The refusal writes exactly one event: a failed LOGIN under alice with the permission-denied
    // code.
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].action, QStringLiteral("LOGIN"));
    QCOMPARE(written[0].username, QStringLiteral("alice"));
    QCOMPARE(written[0].outcome, 1);
    QCOMPARE(written[0].reason, QStringLiteral("code=%1").arg(ORVIK_AUTH_ERR_PERMISSION_DENIED));

    // The command is granted straight through the auth library as the administrator; the manager
    // itself stays signed out.
    orvik_auth_session *admin = nullptr;
    QCOMPARE(orvik_auth_authenticate(sorvane::testing::kAdmin.toUtf8().constData(),
                                     sorvane::testing::kAdminPw.toUtf8().constData(), 0, nullptr, nullptr, &admin),
             0);
    QCOMPARE(orvik_auth_role_grant_cmd_permission(admin, analyst.toUtf8().constData(), "halvo_station", "1"), 0);
    QCOMPARE(orvik_auth_logout(admin), 0);
    // The same password now signs in, and the answer marks the command as permitted.
    const LoginResult admitted = sorvane::testing::signInAs(manager, QStringLiteral("alice"), pw);
    settle();
    QCOMPARE(admitted.outcome, authOutcome(0));
    QVERIFY(admitted.cmdPermitted);
    QVERIFY(manager->isLoggedIn());
}

// A password typed into the name field reaches no line of standard error, the library's or the
// station's: a refused directory sign-in names an account only, any other name by the fingerprint
// that the trail gives it.
void TestDirectoryBridge::refusedSignInPrintsNoTypedName()
{
    LdapSource source = readerSource(QStringLiteral("corp"));
    source.bindDnTemplate = QStringLiteral("uid=%s,ou=Labs,dc=halvo,dc=test");
    QCOMPARE(save(LdapSourceOp::Add, source), 0);
    signOut();
    const QString secret = QStringLiteral("Pa55w0rd!Typed#Name");
    // Captures standard error from here on, the library's prints and the station's alike.
    sorvane::testing::StderrCapture err;
    // The secret is typed as the user name, with a wrong password.
    const LoginResult refused = sorvane::testing::signInAs(manager, secret, QStringLiteral("Wrong#Pass1"));
    settle();
    const QByteArray printed = err.text();
    QCOMPARE(refused.outcome, authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    QVERIFY2(!printed.contains(secret.toUtf8()), printed.constData());
    const QList<StoredEvent> logins = rows(QStringLiteral("LOGIN"));
    QVERIFY(!logins.isEmpty());
    // The last LOGIN names an unknown session by a fingerprint instead of the typed name.
    const QString target = logins.last().target;
    QVERIFY2(target.startsWith(QStringLiteral("session:unknown:")), qPrintable(target));
    // sizeof counts the literal's terminating zero, so minus one is the prefix length, 8; the
    // fingerprint is then "unknown:" and what follows it.
    const QByteArray fingerprint = target.mid(int(sizeof "session:") - 1).toUtf8();
    // The source searches with its reader first: a name it finds no person for is never bound.
    QVERIFY2(printed.contains("'" + fingerprint + "' not found under base_dn"), printed.constData());
}

void TestDirectoryBridge::importRefusals_data()
{
    // clang-format off
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("want");
    QTest::addColumn<QString>("twist");
    // alice is imported before each row, so importing her again is refused as existing.
    QTest::newRow("exists already") << "alice" << "Analyst" << ORVIK_AUTH_ERR_EXISTS << "";
    // bob is not imported yet: no role is invalid, and a role that does not exist is not found.
    QTest::newRow("no role") << "bob" << "" << ORVIK_AUTH_ERR_INVALID_ARG << "";
    QTest::newRow("unknown role") << "bob" << "Nobody" << ORVIK_AUTH_ERR_NOT_FOUND << "";
    // Refused after the user row was written: the import takes it back.
    QTest::newRow("role link fails") << "bob" << "Analyst" << ORVIK_AUTH_ERR_EXISTS << "roleLinkFails";
    // ofBytes(64, "bob") is bob and 61 x's, 64 bytes.
    QTest::newRow("name longer than its field") << "bob" << "Analyst" << ORVIK_AUTH_ERR_INVALID_ARG << "username";
    QTest::newRow("DN longer than its field") << "bob" << "Analyst" << ORVIK_AUTH_ERR_INVALID_ARG << "dn";
    // A display name or an address that a user's field cannot hold whole is refused, never cut.
    QTest::newRow("display name of 128 bytes") << "bob" << "Analyst" << ORVIK_AUTH_ERR_INVALID_ARG << "displayName";
    QTest::newRow("mail of 128 bytes") << "bob" << "Analyst" << ORVIK_AUTH_ERR_INVALID_ARG << "mail";
    // Fits the name's field, but "ldap:" and the name would not fit a user id.
    QTest::newRow("name too long for its user id") << "bob" << "Analyst" << ORVIK_AUTH_ERR_INVALID_ARG << "idLength";
    // clang-format on
}

void TestDirectoryBridge::importRefusals()
{
    QFETCH(QString, uid);
    QFETCH(QString, role);
    QFETCH(int, want);
    QFETCH(QString, twist);
    QVERIFY(addReaderSource() > 0);
    addRole(QStringLiteral("Analyst"));
    // alice is imported first: the exists row needs her, and the closing counts expect her one
    // ldap link.
    QCOMPARE(import(person("alice"), QStringLiteral("Analyst")).value(0).toInt(), 0);
    // The user ids before the refusal, to show that none is added or left behind.
    const QString usersBefore = sql(QStringLiteral("SELECT group_concat(user_id) FROM users;"));

    // Found by search, so the DN and the other fields are bob's own before any twist changes one
    // of them.
    LdapEntry e = person(uid.toLatin1().constData());
    // The idLength twist gives bob and 57 x's, 60 bytes, and with the 5 bytes of ldap: that makes
    // 65. The roleLinkFails trigger aborts every insert into user_roles, so the import fails after
    // it has written the user row.
    if (twist == QLatin1String("username"))
        e.username = ofBytes(64, uid);
    else if (twist == QLatin1String("idLength"))
        e.username = ofBytes(60, uid);
    else if (twist == QLatin1String("dn"))
        e.dn = ofBytes(512, QStringLiteral("uid=bob,"));
    else if (twist == QLatin1String("displayName"))
        e.displayName = ofBytes(128, QStringLiteral("Bob "));
    else if (twist == QLatin1String("mail"))
        e.mail = ofBytes(128, QStringLiteral("bob@"));
    else if (twist == QLatin1String("roleLinkFails"))
        QCOMPARE(sql(QStringLiteral("CREATE TRIGGER no_link BEFORE INSERT ON user_roles "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;")),
                 QString());
    // A refused import echoes the name it was given and returns no user id.
    QCOMPARE(import(e, role), (QVariantList{want, e.username, QString()}));
    QCOMPARE(sql(QStringLiteral("SELECT group_concat(user_id) FROM users;")), usersBefore);
    // Only alice's link remains among the ldap users.
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM user_roles WHERE user_id LIKE 'ldap:%';")), QStringLiteral("1"));
    // Still only alice's USER_CREATE: a refused import writes no event, even when its user row was
    // written and taken back.
    QCOMPARE(rows(QStringLiteral("USER_CREATE")).size(), 1);
}

void TestDirectoryBridge::grantRoles_data()
{
    // clang-format off
    QTest::addColumn<QString>("ou");
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QVariantList>("want");
    QTest::addColumn<QStringList>("rowTargets");
    QTest::addColumn<QString>("reason");
    const QString ou = kUvVis;
    const QString qaTarget = QStringLiteral("ou:%1 role:QA").arg(ou);
    constexpr int missing = ORVIK_AUTH_ERR_NOT_FOUND;
    constexpr int invalid = ORVIK_AUTH_ERR_INVALID_ARG;
    // The detail names each refused role with its code.
    const auto refused = [](const QString &role, int code) { return role + QStringLiteral(" (") + QString::number(code) + QLatin1Char(')'); };
    // QA twice and Nope once: two granted and one refused, but the second QA writes no second
    // event, so there is one target. The reason text differs between recursive and non-recursive
    // grants.
    QTest::newRow("existing, missing, existing again") << ou << QStringList{"QA", "Nope", "QA"} << true << QVariantList{missing, ou, 2, 1, refused("Nope", missing)} << QStringList{qaTarget} << "含子容器";
    // A and B are both missing; the detail names them in list order, joined by comma and space.
    QTest::newRow("two refused, in list order") << ou << QStringList{"A", "QA", "B"} << false << QVariantList{missing, ou, 1, 2, refused("A", missing) + ", " + refused("B", missing)} << QStringList{qaTarget} << "仅本容器";
    // A role name is text, not a pattern for the detail.
    QTest::newRow("a refused name with a placeholder") << ou << QStringList{"x%1y"} << false << QVariantList{missing, ou, 0, 1, refused(QStringLiteral("x%1y"), missing)} << QStringList{} << "";
    // An empty role name is refused as invalid and named in the detail as an empty name with its
    // code.
    QTest::newRow("an empty role name is refused") << ou << QStringList{""} << false << QVariantList{invalid, ou, 0, 1, refused("", invalid)} << QStringList{} << "";
    // With no roles or no container nothing is attempted: both counts are 0 and the detail is
    // empty.
    QTest::newRow("no roles") << ou << QStringList{} << true << QVariantList{invalid, ou, 0, 0, ""} << QStringList{} << "";
    QTest::newRow("no container") << QString() << QStringList{"QA"} << true << QVariantList{invalid, QString(), 0, 0, ""} << QStringList{} << "";
    // clang-format on
}

void TestDirectoryBridge::grantRoles()
{
    QFETCH(QString, ou);
    QFETCH(QStringList, roles);
    QFETCH(bool, recursive);
    QFETCH(QVariantList, want);
    QFETCH(QStringList, rowTargets);
    QFETCH(QString, reason);
    // Only QA exists, so every other name in the rows is missing.
    addRole(QStringLiteral("QA"));

    QCOMPARE(grant(ou, roles, recursive), want);
    const QList<StoredEvent> added = rows(QStringLiteral("LDAP_OU_ROLE_ADD"));
    QStringList targets;
    // Each grant event has no old value, has the container as its new value, and has the reason
    // the row expects.
    for (const StoredEvent &e : added) {
        targets << e.target;
        QVERIFY(e.oldNull);
        QCOMPARE(e.newValue, ou);
        QCOMPARE(e.reason, reason);
        QCOMPARE(e.eventType, 2);
    }
    QCOMPARE(targets, rowTargets);

    // Granting again counts as done and writes nothing more.
    if (!rowTargets.isEmpty()) {
        QCOMPARE(grant(ou, {"QA"}, recursive), (QVariantList{0, ou, 1, 0, ""}));
        QCOMPARE(rows(QStringLiteral("LDAP_OU_ROLE_ADD")).size(), rowTargets.size());
    }
}

void TestDirectoryBridge::containerDetails()
{
    QVERIFY(addReaderSource() > 0);
    addRole(QStringLiteral("QA"));
    // The grant is on Spectroscopy and recursive, so UV-Vis below it inherits it.
    QCOMPARE(grant(kSpectroscopy, {"QA"}, true).value(0).toInt(), 0);
    QCOMPARE(import(person("alice"), QStringLiteral("QA")).value(0).toInt(), 0);
    const LdapGroupDetails uvVis = groupDetails(kUvVis);
    QCOMPARE(uvVis.outcome, authOutcome(0));
    QCOMPARE(uvVis.ouDn, kUvVis);
    QCOMPARE(uvVis.mappings.size(), 1);
    const LdapGroupMapping &m = uvVis.mappings[0];
    QCOMPARE(m.ouDn, kSpectroscopy);
    QCOMPARE(m.roleName, QStringLiteral("QA"));
    QVERIFY(m.recursive);
    QCOMPARE(m.relation, 1); // on a container above
    // createdBy holds the administrator's user id, not the name.
    QCOMPARE(m.createdBy, sql(QStringLiteral("SELECT user_id FROM users WHERE username = 'admin';")));
    QVERIFY(m.createdAt > 0);
    QCOMPARE(uvVis.members.size(), 1);
    QCOMPARE(uvVis.members[0].userId, QStringLiteral("ldap:alice"));
    QCOMPARE(uvVis.members[0].username, QStringLiteral("alice"));
    QCOMPARE(uvVis.members[0].ldapDn, personDn("alice"));
    QCOMPARE(uvVis.members[0].lastLoginAt, 0);

    // Members are listed for the whole subtree.
    const LdapGroupDetails spectro = groupDetails(kSpectroscopy);
    // Relation 0 marks a grant on the asked container itself.
    QCOMPARE(spectro.mappings.value(0).relation, 0);
    QCOMPARE(spectro.members.size(), 1);

    // Bulk lies outside Spectroscopy, so it has neither grants nor members, yet the read succeeds.
    const LdapGroupDetails bulk = groupDetails(kBulk);
    QCOMPARE(bulk.outcome, authOutcome(0));
    QVERIFY(bulk.mappings.isEmpty() && bulk.members.isEmpty());

    QCOMPARE(groupDetails(QString()).outcome, authOutcome(ORVIK_AUTH_ERR_INVALID_ARG));

    // A grant read that fails answers its code, and the members are not read after it.
    QCOMPARE(sql(QStringLiteral("DROP TABLE ldap_ou_roles;")), QString());
    const LdapGroupDetails broken = groupDetails(kUvVis);
    QCOMPARE(broken.outcome, authOutcome(ORVIK_AUTH_ERR_DATABASE));
    QVERIFY(broken.mappings.isEmpty() && broken.members.isEmpty());
}

void TestDirectoryBridge::deleteGrants_data()
{
    // clang-format off
    // "G" stands for the id of the one grant.
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("wantCode");
    QTest::addColumn<int>("wantFailed");
    QTest::addColumn<bool>("deleted");
    // An empty list succeeds and deletes nothing.
    QTest::newRow("empty list") << QStringList{} << 0 << 0 << false;
    QTest::newRow("one id") << QStringList{"G"} << 0 << 0 << true;
    // The second G finds the grant already gone: one failure, but the first delete stands.
    QTest::newRow("the same id twice") << QStringList{"G", "G"} << ORVIK_AUTH_ERR_NOT_FOUND << 1 << true;
    QTest::newRow("id 0") << QStringList{"0"} << ORVIK_AUTH_ERR_INVALID_ARG << 1 << false;
    // A missing id does not stop the list; the grant after it is still deleted.
    QTest::newRow("a failure before a delete") << QStringList{"99999", "G"} << ORVIK_AUTH_ERR_NOT_FOUND << 1 << true;
    // clang-format on
}

void TestDirectoryBridge::deleteGrants()
{
    QFETCH(QStringList, ids);
    QFETCH(int, wantCode);
    QFETCH(int, wantFailed);
    QFETCH(bool, deleted);
    addRole(QStringLiteral("QA"));
    // One non-recursive grant on UV-Vis; its id is then read from the table.
    QCOMPARE(grant(kUvVis, {"QA"}, false).value(0).toInt(), 0);
    const int grantId = sql(QStringLiteral("SELECT id FROM ldap_ou_roles;")).toInt();
    QVERIFY(grantId > 0);

    QList<int> list;
    // G becomes the real grant id, and other texts become numbers.
    for (const QString &id : ids)
        list << (id == QLatin1String("G") ? grantId : id.toInt());
    QCOMPARE(deleteMappings(list), (QVariantList{wantCode, wantFailed}));
    // sql answers text, so the count is compared as a string.
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM ldap_ou_roles;")), deleted ? "0" : "1");

    // There is one delete event whenever the grant went, even when the list repeated it or failed
    // elsewhere. The event names container and role and holds the role as its old value.
    const QList<StoredEvent> removed = rows(QStringLiteral("LDAP_OU_ROLE_DELETE"));
    QCOMPARE(removed.size(), deleted ? 1 : 0);
    if (deleted) {
        QCOMPARE(removed[0].target, QStringLiteral("ou:%1 role:QA").arg(kUvVis));
        QCOMPARE(removed[0].oldValue, QStringLiteral("QA"));
        QVERIFY(removed[0].newNull);
        QCOMPARE(removed[0].reason, QStringLiteral("撤销组授权"));
        QCOMPARE(removed[0].eventType, 2);
    }
}

void TestDirectoryBridge::deleteGrantWithoutContainerName()
{
    // A grant whose stored container name is empty is named in the trail by its id.
    addRole(QStringLiteral("QA"));
    QCOMPARE(grant(kUvVis, {"QA"}, false).value(0).toInt(), 0);
    // The container name is blanked directly in the database.
    QCOMPARE(sql(QStringLiteral("UPDATE ldap_ou_roles SET ou_dn = '';")), QString());
    const int grantId = sql(QStringLiteral("SELECT id FROM ldap_ou_roles;")).toInt();

    QCOMPARE(deleteMappings({grantId}), (QVariantList{0, 0}));
    const QList<StoredEvent> removed = rows(QStringLiteral("LDAP_OU_ROLE_DELETE"));
    QCOMPARE(removed.size(), 1);
    // With no container name, the target falls back to mapping: and the grant id.
    QCOMPARE(removed[0].target, QStringLiteral("mapping:%1").arg(grantId));
    QCOMPARE(removed[0].oldValue, QStringLiteral("QA"));
}

QTEST_GUILESS_MAIN(TestDirectoryBridge)
#include "tst_directorybridge.moc"
