// The whole program, started as a separate process in a temporary program directory of its own, with
// every dialog it shows named on standard error and rejected at once.
#include <orvik_auth.h>
#include <secret_box.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <unistd.h>

namespace {

constexpr int kRunMs = 60000;
constexpr char kPassword[] = "Q7!vR2#pLm9$xT4w";

const QByteArray kAllSix = QByteArray("default_source_name=EXAMPLE.COM\n"
                                      "default_source_uri=ldap://127.0.0.1:3899\n"
                                      "default_source_base_dn=DC=example,DC=com\n"
                                      "default_source_bind_template=%s@example.com\n"
                                      "default_source_admin_dn=svc-halvo@example.com\n"
                                      "default_source_admin_password=")
                           + kPassword + "\n";

struct Run
{
    int exitCode = -1;
    QString log;
    bool has(const QString &text) const { return log.contains(text); }
};

// One program directory: the program (hard-linked, so that it finds itself here), its data and files.
class Station
{
public:
    // Beside the build tree, so that the program can be hard-linked.
    static QString workTemplate()
    {
        QDir().mkpath(QStringLiteral(HALVO_TEST_WORK_DIR));
        return QStringLiteral(HALVO_TEST_WORK_DIR "/station-XXXXXX");
    }

    Station() : dir(workTemplate())
    {
        program = path(QStringLiteral("halvo_station"));
        if (::link(HALVO_STATION_PROGRAM, program.toLocal8Bit().constData()) != 0)
            QFile::copy(QStringLiteral(HALVO_STATION_PROGRAM), program);
        QDir(dir.path()).mkpath(QStringLiteral("data"));
        QFile::copy(QStringLiteral(HALVO_STATION_DATA "/Brask.xml"), declaration());
    }

    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    QString declaration() const { return path(QStringLiteral("data/Brask.xml")); }
    QString marker() const { return path(QStringLiteral("data/.brask_xml_imported")); }

    void writeSettings(const QByteArray &lines) const
    {
        QFile file(path(QStringLiteral("halvo_station.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("demo_credentials=off\n" + lines);
    }

    Run start() const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HALVO_STATION_CLOSE_DIALOGS"), QStringLiteral("1"));
        env.remove(QStringLiteral("HALVO_STATION_SCREENSHOT"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QDir::tempPath());
        process.start(program, {});
        Run run;
        if (!process.waitForFinished(kRunMs)) {
            process.kill();
            process.waitForFinished();
            run.log = QStringLiteral("did not end: ") + QString::fromUtf8(process.readAllStandardError());
            return run;
        }
        run.log = QString::fromUtf8(process.readAllStandardError());
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return run;
    }

    // Rows of ldap_sources in the authentication database.
    int sourceRows(QByteArray *storedPassword = nullptr, int *useTls = nullptr) const
    {
        sqlite3 *db = nullptr;
        int rows = -1;
        if (sqlite3_open_v2(path(QStringLiteral("halvo_auth.db")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                            nullptr)
            == SQLITE_OK) {
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT admin_password, use_tls FROM ldap_sources", -1, &stmt, nullptr)
                == SQLITE_OK) {
                rows = 0;
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    ++rows;
                    if (storedPassword != nullptr)
                        *storedPassword = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
                    if (useTls != nullptr)
                        *useTls = sqlite3_column_int(stmt, 1);
                }
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return rows;
    }

    QTemporaryDir dir;
    QString program;
};

void setModified(const QString &file, const QDateTime &time)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
}

QDateTime modified(const QString &file)
{
    return QFileInfo(file).lastModified();
}

#define VERIFY_LOG(run, cond) QVERIFY2((cond), qPrintable((run).log))

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstStartShowsSetupAndEndsWhenItCloses();
    void secondStartSkipsImportAndShowsLogin();
    void importMarker_data();
    void importMarker();
    void defaultSource_data();
    void defaultSource();
    void unusableAuthDatabaseEndsBeforeAnythingElse();
    void unusableMeasurementDatabaseEndsAfterImport();
    void noWorkWithoutATrail_data();
    void noWorkWithoutATrail();
    void unreadableSettingsLeaveTheDefaults();
    void demoCredentialsFollowTheSetting_data();
    void demoCredentialsFollowTheSetting();
};

void TestProgram::firstStartShowsSetupAndEndsWhenItCloses()
{
    Station station;
    station.writeSettings(kAllSix);
    const Run run = station.start();
    QCOMPARE(run.exitCode, 0);
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] default LDAP source 'EXAMPLE.COM' inserted\n")));
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] imported ")) && run.has(QStringLiteral(" CMD permissions from ")));
    const int mainShown = run.log.indexOf(QStringLiteral("MainWindow \""));
    const int setupShown = run.log.indexOf(QStringLiteral("window shown: SetupDialog"));
    VERIFY_LOG(run, mainShown >= 0 && setupShown > mainShown);
    VERIFY_LOG(run, !run.has(QStringLiteral("LoginDialog")));
    for (const char *name : {"halvo_auth.db", "halvo_audit.db", "halvo_audit_chain.db", "halvo_measurement.db",
                             "halvo_measurement_chain.db", "halvo_measurement_chain.key"})
        QVERIFY2(QFile::exists(station.path(QLatin1String(name))), name);
    QFile marker(station.marker());
    QVERIFY(marker.open(QIODevice::ReadOnly));
    const QByteArray stamp = marker.readAll();
    QVERIFY2(QDateTime::fromString(QString::fromUtf8(stamp), Qt::ISODate).isValid(), stamp.constData());
    QVERIFY(!stamp.endsWith('\n'));
}

void TestProgram::secondStartSkipsImportAndShowsLogin()
{
    Station station;
    station.writeSettings(kAllSix);
    QCOMPARE(station.start().exitCode, 0);
    // The first administrator, as the setup would have created it.
    const QByteArray db = station.path(QStringLiteral("halvo_auth.db")).toUtf8();
    QCOMPARE(orvik_auth_init(db.constData()), 0);
    QCOMPARE(orvik_auth_create_initial_admin("admin", "Adm1n!Passw0rd"), 0);
    // Another name for the same server still finds the source written at the first start.
    QByteArray renamed = kAllSix;
    renamed.replace("EXAMPLE.COM", "OTHER.EXAMPLE.COM");
    station.writeSettings(renamed);

    const Run run = station.start();
    QCOMPARE(run.exitCode, 0);
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] CMD permissions already imported, skipping\n")));
    VERIFY_LOG(run, !run.has(QStringLiteral("default LDAP source")));
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: LoginDialog")));
    VERIFY_LOG(run, !run.has(QStringLiteral("SetupDialog")));
    QCOMPARE(station.sourceRows(), 1);
}

void TestProgram::importMarker_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("markerRewritten");
    QTest::newRow("newer declaration") << "newer"
                                       << "[halvo] imported " << true;
    QTest::newRow("equal time") << "equal"
                                << "[halvo] CMD permissions already imported, skipping" << false;
    QTest::newRow("deleted marker") << "deleted"
                                    << "[halvo] imported " << true;
    // The program folder copied to a new machine, or the databases deleted to start afresh.
    QTest::newRow("new database under a current marker") << "new database"
                                                         << "[halvo] imported " << true;
    QTest::newRow("broken declaration") << "broken"
                                        << "[halvo] import CMD permissions failed: code=" << false;
    QTest::newRow("missing declaration") << "missing"
                                         << "[halvo] CMD permission XML not found: " << false;
}

void TestProgram::importMarker()
{
    QFETCH(QString, change);
    QFETCH(QString, line);
    QFETCH(bool, markerRewritten);
    Station station;
    station.writeSettings({});
    QCOMPARE(station.start().exitCode, 0);
    QVERIFY(QFile::exists(station.marker()));
    // Both files in the past, so that a rewritten marker shows by its time.
    const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
    setModified(station.marker(), past);
    setModified(station.declaration(), past.addSecs(-60));
    if (change == QLatin1String("newer")) {
        setModified(station.declaration(), past.addSecs(60));
    } else if (change == QLatin1String("equal")) {
        setModified(station.declaration(), past);
    } else if (change == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(station.marker()));
    } else if (change == QLatin1String("new database")) {
        QVERIFY(QFile::remove(station.path(QStringLiteral("halvo_auth.db"))));
    } else if (change == QLatin1String("broken")) {
        QFile file(station.declaration());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<permissions><command id=");
        file.close();
        setModified(station.declaration(), past.addSecs(60));
    } else if (change == QLatin1String("missing")) {
        QVERIFY(QFile::remove(station.declaration()));
    }

    const Run run = station.start();
    QCOMPARE(run.exitCode, 0);
    VERIFY_LOG(run, run.has(line));
    if (markerRewritten)
        QVERIFY(modified(station.marker()) > past.addSecs(600));
    else if (change != QLatin1String("deleted"))
        QCOMPARE(modified(station.marker()), past);
    // A failed import is tried again at the next start.
    if (change == QLatin1String("broken")) {
        const Run again = station.start();
        VERIFY_LOG(again, again.has(line));
    }
}

void TestProgram::defaultSource_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("rows");
    QTest::newRow("none") << QByteArray() << "[halvo] no default LDAP source configured\n" << 0;
    QTest::newRow("some") << QByteArray("default_source_name=EXAMPLE.COM\ndefault_source_uri=ldap://h:389\n"
                                        "default_source_admin_password=\n")
                          << "[halvo] default LDAP source not written: missing default_source_base_dn, "
                             "default_source_bind_template, default_source_admin_dn, default_source_admin_password\n"
                          << 0;
    QByteArray twoPlaceholders = kAllSix;
    twoPlaceholders.replace("%s@example.com", "%s@%s");
    QTest::newRow("template with two %s")
        << twoPlaceholders
        << "[halvo] default LDAP source not written: default_source_bind_template must hold exactly one %s\n"
        << 0;
    QByteArray noPlaceholder = kAllSix;
    noPlaceholder.replace("%s@example.com", "user@example.com");
    QTest::newRow("template without %s")
        << noPlaceholder
        << "[halvo] default LDAP source not written: default_source_bind_template must hold exactly one %s\n"
        << 0;
    QTest::newRow("all six") << kAllSix << "[halvo] default LDAP source 'EXAMPLE.COM' inserted\n" << 1;
    QTest::newRow("all six, plain LDAP") << kAllSix + "ldap_use_tls=off\n"
                                         << "[halvo] default LDAP source 'EXAMPLE.COM' inserted\n"
                                         << 1;
}

void TestProgram::defaultSource()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, line);
    QFETCH(int, rows);
    Station station;
    station.writeSettings(settings);
    const Run run = station.start();
    QCOMPARE(run.exitCode, 0);
    VERIFY_LOG(run, run.has(line));
    QCOMPARE(run.log.count(QStringLiteral("LDAP source")), 1);
    VERIFY_LOG(run, !run.has(QLatin1String(kPassword)));
    QByteArray stored;
    int useTls = -1;
    QCOMPARE(station.sourceRows(&stored, &useTls), rows);
    if (rows == 0)
        return;
    QVERIFY(secret_is_protected(stored.constData()));
    // TLS unless the installation turns it off.
    QCOMPARE(useTls, settings.contains("ldap_use_tls=off") ? 0 : 1);
    // Stored protected, the password is no longer kept in clear in the settings file, whose other
    // lines stay; the next start finds the source there and says nothing of a missing key.
    QFile conf(station.path(QStringLiteral("halvo_station.conf")));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    const QByteArray kept = conf.readAll();
    QVERIFY(!kept.contains(kPassword));
    QVERIFY(!kept.contains("default_source_admin_password"));
    QVERIFY(kept.contains("demo_credentials=off\ndefault_source_name=EXAMPLE.COM\n"));
    QCOMPARE(conf.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] default_source_admin_password removed from halvo_station.conf")));
    const Run again = station.start();
    QCOMPARE(again.exitCode, 0);
    VERIFY_LOG(again, !again.has(QStringLiteral("LDAP source")));
    QCOMPARE(station.sourceRows(), 1);
    // The clear password is nowhere in the database, its journal included.
    const QStringList files = QDir(station.dir.path()).entryList({QStringLiteral("halvo_auth.db*")}, QDir::Files);
    QVERIFY(!files.isEmpty());
    for (const QString &name : files) {
        QFile file(station.path(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(kPassword), qPrintable(name));
    }
    // The stored form is the library's: it gives back the configured password.
    char plain[64] = {};
    QCOMPARE(secret_unprotect(station.path(QStringLiteral("orvik_auth.key")).toLocal8Bit().constData(),
                              stored.constData(), plain, sizeof plain),
             0);
    QCOMPARE(QByteArray(plain), QByteArray(kPassword));
}

void TestProgram::unusableAuthDatabaseEndsBeforeAnythingElse()
{
    Station station;
    station.writeSettings(kAllSix);
    QVERIFY(QDir(station.dir.path()).mkdir(QStringLiteral("halvo_auth.db")));
    const Run run = station.start();
    QCOMPARE(run.exitCode, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: QMessageBox \"初始化失败\"")) == 1);
    VERIFY_LOG(run, !run.has(QStringLiteral("MainWindow")));
    for (const char *name : {"halvo_audit.db", "halvo_audit_chain.db", "halvo_measurement.db",
                             "halvo_measurement_chain.db", "data/.brask_xml_imported"})
        QVERIFY2(!QFile::exists(station.path(QLatin1String(name))), name);
}

void TestProgram::unusableMeasurementDatabaseEndsAfterImport()
{
    Station station;
    station.writeSettings({});
    QVERIFY(QDir(station.dir.path()).mkdir(QStringLiteral("halvo_measurement.db")));
    const Run run = station.start();
    QCOMPARE(run.exitCode, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: QMessageBox \"初始化失败\"")) == 1);
    VERIFY_LOG(run, !run.has(QStringLiteral("MainWindow")));
    QVERIFY(QFile::exists(station.path(QStringLiteral("halvo_audit.db"))));
    QVERIFY(QFile::exists(station.marker()));
}

void TestProgram::noWorkWithoutATrail_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("box");
    QTest::newRow("audit key removed") << "halvo_audit_chain.key"
                                       << "审计追踪无法打开（错误码 ";
    QTest::newRow("measurement chain broken") << "halvo_measurement_chain.db"
                                              << "测量数据完整性链无法打开（错误码 ";
}

// A station that cannot record what is done with it does not start: one box names the store and
// its code, and nothing after it runs.
void TestProgram::noWorkWithoutATrail()
{
    QFETCH(QString, damage);
    QFETCH(QString, box);
    Station station;
    station.writeSettings({});
    QCOMPARE(station.start().exitCode, 0);
    QVERIFY(QFile::remove(station.marker()));
    QVERIFY(QFile::remove(station.path(QStringLiteral("halvo_measurement.db"))));
    QFile damaged(station.path(damage));
    if (damage.endsWith(QLatin1String(".key"))) {
        QVERIFY(damaged.remove());
    } else {
        for (const char *side : {"-wal", "-shm"})
            QFile::remove(station.path(damage + QLatin1String(side)));
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(QByteArray(4096, 'x'));
        damaged.close();
    }

    const Run run = station.start();
    QCOMPARE(run.exitCode, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: QMessageBox")) == 1);
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: QMessageBox \"初始化失败\" \"") + box));
    VERIFY_LOG(run, run.has(QStringLiteral("），工作站不能在没有审计记录的情况下使用。\"")));
    VERIFY_LOG(run, !run.has(QStringLiteral("MainWindow")));
    // Neither the permission import nor the measurement database came after it.
    QVERIFY(!QFile::exists(station.marker()));
    QVERIFY(!QFile::exists(station.path(QStringLiteral("halvo_measurement.db"))));
}

void TestProgram::unreadableSettingsLeaveTheDefaults()
{
    Station station;
    QVERIFY(QDir(station.dir.path()).mkdir(QStringLiteral("halvo_station.conf")));
    const Run run = station.start();
    QCOMPARE(run.exitCode, 0);
    VERIFY_LOG(run, run.has(QStringLiteral(" cannot be read; using the defaults\n")));
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] no default LDAP source configured\n")));
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: SetupDialog")));
}

void TestProgram::demoCredentialsFollowTheSetting_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("kept");
    QTest::newRow("off") << QByteArray("demo_credentials=off\n") << false;
    QTest::newRow("not set") << QByteArray("# nothing\n") << false;
    QTest::newRow("on") << QByteArray("demo_credentials=on\n") << true;
}

// A one-click administrator sign-in left from earlier goes at the next start unless the
// installation asks for it.
void TestProgram::demoCredentialsFollowTheSetting()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, kept);
    Station station;
    QFile conf(station.path(QStringLiteral("halvo_station.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(settings);
    conf.close();
    QFile demo(station.path(QStringLiteral("demo_credentials.ini")));
    QVERIFY(demo.open(QIODevice::WriteOnly));
    demo.write("[admin]\nuser=admin\npasswordProtected=AAAA\n");
    demo.close();
    const Run run = station.start();
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QFile::exists(demo.fileName()), kept);
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] demo credentials removed")) == !kept);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
