// Start-up through the session manager: opening the authentication database, the stores in turn
// and the declaration's import once they are open, against the real libraries on fresh files.
#include "BridgeFixture.h"
#include "SessionManager.h"

#include <orvik_auth.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTest>

using namespace sorvane;
using namespace sorvane::testing;

class TestStartupBridge : public sorvane::testing::BridgeFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initReportsSetup();
    void startupStoresOpenInTurn_data();
    void startupStoresOpenInTurn();
    void startupStoresImportTheDeclaration_data();
    void startupStoresImportTheDeclaration();
};

void TestStartupBridge::initReportsSetup()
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

void TestStartupBridge::startupStoresOpenInTurn_data()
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
void TestStartupBridge::startupStoresOpenInTurn()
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

void TestStartupBridge::startupStoresImportTheDeclaration_data()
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
void TestStartupBridge::startupStoresImportTheDeclaration()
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

QTEST_GUILESS_MAIN(TestStartupBridge)
#include "tst_startupbridge.moc"
