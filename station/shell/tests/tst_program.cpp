// The whole program, started as a separate process in a temporary program directory of its own, with
// every dialog it shows named on standard error and rejected at once.
#include "IntegrityRecord.h"
#include "MeasurementStore.h"

#include <orvik_audit.h>
#include <orvik_auth.h>
#include <orvik_integrity.h>
#include <secret_box.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <cerrno>

#include <unistd.h>

namespace {

constexpr int kRunMs = 120000;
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
    // Makes the first administrator, as the first-run setup does.
    void addAdmin() const
    {
        orvik_auth_cleanup(); // the library opens one database per process, whatever the path asked for
        QCOMPARE(orvik_auth_init(path(QStringLiteral("halvo_auth.db")).toUtf8().constData()), 0);
        const int made = orvik_auth_create_initial_admin("admin", kPassword);
        orvik_auth_cleanup();
        QCOMPARE(made, 0);
    }
    QString declaration() const { return path(QStringLiteral("data/Brask.xml")); }
    QString marker() const { return path(QStringLiteral("data/.brask_xml_imported")); }

    void writeSettings(const QByteArray &lines) const
    {
        QFile file(path(QStringLiteral("halvo_station.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("demo_credentials=off\n" + lines);
    }

    // Started in a mount namespace of its own in which each of readOnly (a file or a folder) is a
    // read-only view of itself; root writes through any file mode, a read-only mount it cannot.
    Run start(const QStringList &readOnly = {}) const
    {
        QProcess process;
        launch(process, readOnly);
        return ended(process);
    }

    void launch(QProcess &process, const QStringList &readOnly = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HALVO_STATION_CLOSE_DIALOGS"), QStringLiteral("1"));
        env.remove(QStringLiteral("HALVO_STATION_SCREENSHOT"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QDir::tempPath());
        if (readOnly.isEmpty())
            process.start(program, {});
        else
            process.start(QStringLiteral("unshare"),
                          QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                      QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                      QStringLiteral("for f; do mount --bind \"$f\" \"$f\" && mount -o remount,bind,ro "
                                                     "\"$f\" || exit 99; done; exec \"$0\""),
                                      program}
                              + readOnly);
    }

    static Run ended(QProcess &process)
    {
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

// Whether this process may make read-only mounts in a namespace of their own.
bool mountsAllowed()
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("mount -t tmpfs -o ro none /mnt")});
    return probe.waitForFinished(kRunMs) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// Every file of the station's folder but the program, with its content; an empty write-ahead log counts as none,
// and the shared-memory index, which only says who reads, is left out.
QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName() == QLatin1String("halvo_station") || path.endsWith(QLatin1String("-shm"))
            || (path.endsWith(QLatin1String("-wal")) && QFileInfo(path).size() == 0))
            continue;
        QFile file(path);
        files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

// Whether the process pid holds the file at path open.
bool holdsOpen(qint64 pid, const QString &path)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == file)
            return true;
    }
    return false;
}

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

// Removes the database at path with its write-ahead log and shared-memory index.
void removeDatabase(const QString &path)
{
    for (const char *side : {"-wal", "-shm"})
        QFile::remove(path + QLatin1String(side));
    QFile::remove(path);
}

// One answer of a single-valued query on the database at path, read-only; -1 when it fails.
qlonglong queryNumber(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    qlonglong value = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

QString queryText(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    QString value;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// The station's own record of a measurement, sealed into its chain and, when stored, its row.
void sealMeasurement(const Station &station, const char *recordId, const char *sampleId, bool stored);

bool execute(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    bool done = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
                && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

#define VERIFY_LOG(run, cond) QVERIFY2((cond), qPrintable((run).log))
// The exit code, and on a mismatch what the program said.
#define COMPARE_EXIT(start, code) \
  do { \
    const Run ended = (start); \
    QVERIFY2(ended.exitCode == (code), \
             qPrintable(QStringLiteral("exit code %1, log:\n%2").arg(ended.exitCode).arg(ended.log))); \
  } while (false)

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
    void slowStartWaitsForTheStores();
    void stationInUseNeverBecomesNew_data();
    void stationInUseNeverBecomesNew();
    void unwritableStoreIsRefused_data();
    void unwritableStoreIsRefused();
    void markerThatCannotBeWrittenSaysWhy();
    void unreadableSettingsLeaveTheDefaults();
    void demoCredentialsFollowTheSetting_data();
    void demoCredentialsFollowTheSetting();
    void storeThatDoesNotBelongIsRefused_data();
    void storeThatDoesNotBelongIsRefused();
    void previousVersionStationGetsItsIdentity();
    void firstStartCutShortStartsAgain();
    void secondStationOnAFolderEnds_data();
    void secondStationOnAFolderEnds();
    void damagedStoreIsRefusedAtStart_data();
    void damagedStoreIsRefusedAtStart();
    void failedRestoreStopsTheStart_data();
    void failedRestoreStopsTheStart();

private:
    // A station as its operators leave it: set up (an administrator), with events in its trail and
    // one sealed measurement that the second start has stored.
    static void putInUse(const Station &station, const char *sampleId);
    // The records of such a station written into its stores by the libraries: the administrator,
    // two events, a sealed measurement whose row a start stores.
    static void writeUse(const Station &station, const char *sampleId);
    // What the station's stores hold: accounts, events, chain records and measurement rows.
    static QList<qlonglong> heldRecords(const Station &station);
};

void TestProgram::putInUse(const Station &station, const char *sampleId)
{
    COMPARE_EXIT(station.start(), 0);
    writeUse(station, sampleId);
    if (QTest::currentTestFailed())
        return;
    // The sealed result without its row is stored by the next start.
    const Run run = station.start();
    COMPARE_EXIT(run, 0);
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: LoginDialog")));
    QCOMPARE(queryNumber(station.path(QStringLiteral("halvo_measurement.db")), "SELECT count(*) FROM measurements"), 1);
}

void TestProgram::writeUse(const Station &station, const char *sampleId)
{
    // The library keeps the database it was first opened on, whatever the path of a later init.
    orvik_auth_cleanup();
    QCOMPARE(orvik_auth_init(station.path(QStringLiteral("halvo_auth.db")).toUtf8().constData()), 0);
    QCOMPARE(orvik_auth_create_initial_admin("admin", "Adm1n!Passw0rd"), 0);
    orvik_auth_cleanup();
    QCOMPARE(orvik_audit_init(station.path(QStringLiteral("halvo_audit.db")).toUtf8().constData(),
                              station.path(QStringLiteral("halvo_audit_chain.db")).toUtf8().constData(),
                              station.path(QStringLiteral("halvo_audit_chain.key")).toUtf8().constData()),
             0);
    for (const char *action : {"LOGIN", "LOGOUT"}) {
        orvik_audit_event_input event{};
        event.username = "admin";
        event.event_type = 1;
        event.action = action;
        QCOMPARE(orvik_audit_log(&event, nullptr), 0);
    }
    orvik_audit_cleanup();
    orvik_integrity_ctx *chain = nullptr;
    QCOMPARE(orvik_integrity_open(station.path(QStringLiteral("halvo_measurement_chain.db")).toUtf8().constData(),
                                  station.path(QStringLiteral("halvo_measurement_chain.key")).toUtf8().constData(),
                                  &chain),
             0);
    sorvane::MeasurementResult result;
    result.concentration = 50.0;
    result.a260 = 1.0;
    result.a280 = 0.5;
    result.a230 = 0.45;
    result.ratio260_280 = 2.0;
    result.ratio260_230 = 2.2222;
    result.sampleId = QString::fromLatin1(sampleId);
    result.userName = QStringLiteral("admin");
    result.timestamp = 1700000000;
    const QByteArray recordId = QByteArray("MEAS-1700000000000-") + sampleId;
    const QByteArray payload = sorvane::integrityRecord(QString::fromLatin1(recordId), result);
    orvik_integrity_record_input record{};
    record.record_id = recordId.constData();
    record.payload = reinterpret_cast<const uint8_t *>(payload.constData());
    record.payload_len = size_t(payload.size());
    QCOMPARE(orvik_integrity_write(chain, &record), 0);
    orvik_integrity_close(chain);
}

QList<qlonglong> TestProgram::heldRecords(const Station &station)
{
    orvik_audit_filter all{};
    all.event_type = -1;
    all.outcome = -1;
    int64_t events = -1;
    int64_t sealed = -1;
    int64_t measured = -1;
    orvik_audit_count_file(station.path(QStringLiteral("halvo_audit.db")).toUtf8().constData(), &all, &events);
    orvik_integrity_count_file(station.path(QStringLiteral("halvo_audit_chain.db")).toUtf8().constData(), &sealed);
    orvik_integrity_count_file(station.path(QStringLiteral("halvo_measurement_chain.db")).toUtf8().constData(),
                               &measured);
    return {queryNumber(station.path(QStringLiteral("halvo_auth.db")), "SELECT count(*) FROM users"), events, sealed,
            measured,
            queryNumber(station.path(QStringLiteral("halvo_measurement.db")), "SELECT count(*) FROM measurements")};
}

void TestProgram::firstStartShowsSetupAndEndsWhenItCloses()
{
    Station station;
    station.writeSettings(kAllSix);
    const Run run = station.start();
    COMPARE_EXIT(run, 0);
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
    COMPARE_EXIT(station.start(), 0);
    // The first administrator, as the setup would have created it.
    const QByteArray db = station.path(QStringLiteral("halvo_auth.db")).toUtf8();
    QCOMPARE(orvik_auth_init(db.constData()), 0);
    QCOMPARE(orvik_auth_create_initial_admin("admin", "Adm1n!Passw0rd"), 0);
    // Another name for the same server still finds the source written at the first start.
    QByteArray renamed = kAllSix;
    renamed.replace("EXAMPLE.COM", "OTHER.EXAMPLE.COM");
    station.writeSettings(renamed);

    const Run run = station.start();
    COMPARE_EXIT(run, 0);
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] CMD permissions already imported, skipping\n")));
    VERIFY_LOG(run, !run.has(QStringLiteral("default LDAP source")));
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: LoginDialog")));
    VERIFY_LOG(run, !run.has(QStringLiteral("SetupDialog")));
    QCOMPARE(station.sourceRows(), 1);
}

void TestProgram::importMarker_data()
{
    // clang-format off
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("markerRewritten");
    QTest::newRow("newer declaration") << "newer" << "[halvo] imported " << true;
    QTest::newRow("equal time") << "equal" << "[halvo] CMD permissions already imported, skipping" << false;
    QTest::newRow("deleted marker") << "deleted" << "[halvo] imported " << true;
    QTest::newRow("broken declaration") << "broken" << "[halvo] import CMD permissions failed: code=" << false;
    QTest::newRow("missing declaration") << "missing" << "[halvo] CMD permission XML not found: " << false;
    // clang-format on
}

void TestProgram::importMarker()
{
    QFETCH(QString, change);
    QFETCH(QString, line);
    QFETCH(bool, markerRewritten);
    Station station;
    station.writeSettings({});
    COMPARE_EXIT(station.start(), 0);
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
    COMPARE_EXIT(run, 0);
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
    // clang-format off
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
    QTest::newRow("template with two %s") << twoPlaceholders << "[halvo] default LDAP source not written: default_source_bind_template must hold exactly one %s\n" << 0;
    QByteArray noPlaceholder = kAllSix;
    noPlaceholder.replace("%s@example.com", "user@example.com");
    QTest::newRow("template without %s") << noPlaceholder << "[halvo] default LDAP source not written: default_source_bind_template must hold exactly one %s\n" << 0;
    QTest::newRow("all six") << kAllSix << "[halvo] default LDAP source 'EXAMPLE.COM' inserted\n" << 1;
    QTest::newRow("all six, plain LDAP") << kAllSix + "ldap_use_tls=off\n" << "[halvo] default LDAP source 'EXAMPLE.COM' inserted\n" << 1;
    // clang-format on
}

void TestProgram::defaultSource()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, line);
    QFETCH(int, rows);
    Station station;
    station.writeSettings(settings);
    const Run run = station.start();
    COMPARE_EXIT(run, 0);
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
    COMPARE_EXIT(run, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: QMessageBox \"初始化失败\"")) == 1);
    VERIFY_LOG(run, run.has(QStringLiteral("认证数据库无法打开或写入：")
                            + QDir::toNativeSeparators(station.path(QStringLiteral("halvo_auth.db")))
                            + QStringLiteral("（错误码 -12：")));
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
    COMPARE_EXIT(run, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: QMessageBox \"初始化失败\"")) == 1);
    VERIFY_LOG(run, run.has(QStringLiteral("无法打开或写入测量结果数据库：")
                            + QDir::toNativeSeparators(station.path(QStringLiteral("halvo_measurement.db")))
                            + QStringLiteral("（错误码 ")));
    VERIFY_LOG(run, !run.has(QStringLiteral("MainWindow")));
    QVERIFY(QFile::exists(station.path(QStringLiteral("halvo_audit.db"))));
    QVERIFY(QFile::exists(station.marker()));
}

void TestProgram::noWorkWithoutATrail_data()
{
    // clang-format off
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("why");
    QTest::newRow("audit key removed") << "halvo_audit_chain.key" << "审计追踪无法打开或写入：" << "），工作站不能在没有审计记录的情况下使用。\"";
    // A file that is no database is a damaged one.
    QTest::newRow("measurement chain broken") << "halvo_measurement_chain.db" << "测量数据完整性链的文件已损坏：" << "）\n\n工作站不会在已损坏的文件上启动，请从备份恢复该文件。\"";
    // clang-format on
}

// A station that cannot record what is done with it does not start: one box names the store and
// its code, and nothing after it runs.
void TestProgram::noWorkWithoutATrail()
{
    QFETCH(QString, damage);
    QFETCH(QString, box);
    QFETCH(QString, why);
    Station station;
    station.writeSettings({});
    COMPARE_EXIT(station.start(), 0);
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
    COMPARE_EXIT(run, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: QMessageBox")) == 1);
    // The box names the file that failed and its code.
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: QMessageBox \"初始化失败\" \"") + box));
    VERIFY_LOG(run, run.has(QDir::toNativeSeparators(station.path(damage))));
    VERIFY_LOG(run, run.has(QStringLiteral("（错误码 -")));
    VERIFY_LOG(run, run.has(why));
    VERIFY_LOG(run, !run.has(QStringLiteral("MainWindow")));
    // Neither the permission import nor the measurement database came after it.
    QVERIFY(!QFile::exists(station.marker()));
    QVERIFY(!QFile::exists(station.path(QStringLiteral("halvo_measurement.db"))));
}

// A start on a slow, busy machine: another connection holds the authentication database's write
// lock for longer than a statement of the station used to wait (5 s), as a long write does there.
// The station waits for the lock instead of ending as if the store could not be opened.
void TestProgram::slowStartWaitsForTheStores()
{
    constexpr int kHeldMs = 8000; // beyond the old wait, well within the new one
    Station station;
    station.writeSettings({});
    COMPARE_EXIT(station.start(), 0);
    const QString authDb = station.path(QStringLiteral("halvo_auth.db"));
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(authDb.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);

    QProcess process;
    station.launch(process);
    // From the moment the station has the file open it waits for the lock; the hold is the point.
    QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(process.processId(), authDb), kRunMs);
    QTest::qWait(kHeldMs);
    QCOMPARE(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const Run run = Station::ended(process);
    COMPARE_EXIT(run, 0);
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: SetupDialog")));
    VERIFY_LOG(run, !run.has(QStringLiteral("初始化失败")));
}

void TestProgram::stationInUseNeverBecomesNew_data()
{
    QTest::addColumn<QString>("loss");
    QTest::addColumn<QString>("records");
    QTest::addColumn<QString>("why");
    // clang-format off
    QTest::newRow("deleted, trail in use") << "deleted" << "trail" << "认证数据库缺失或为空，但审计追踪已有记录：";
    QTest::newRow("emptied, trail in use") << "emptied" << "trail" << "认证数据库缺失或为空，但审计追踪已有记录：";
    QTest::newRow("accounts deleted, trail in use") << "accounts" << "trail" << "认证数据库缺失或为空，但审计追踪已有记录：";
    QTest::newRow("deleted, measurements sealed") << "deleted" << "chain" << "认证数据库缺失或为空，但测量数据完整性链已有记录：";
    // clang-format on
}

// An authentication database lost from a station in use does not make a new installation of it:
// whoever created the first administrator would work on the others' trail and results.
void TestProgram::stationInUseNeverBecomesNew()
{
    QFETCH(QString, loss);
    QFETCH(QString, records);
    QFETCH(QString, why);
    Station station;
    station.writeSettings(kAllSix);
    COMPARE_EXIT(station.start(), 0);
    const QString authDb = station.path(QStringLiteral("halvo_auth.db"));
    if (records == QLatin1String("trail")) {
        QCOMPARE(orvik_audit_init(station.path(QStringLiteral("halvo_audit.db")).toUtf8().constData(),
                                  station.path(QStringLiteral("halvo_audit_chain.db")).toUtf8().constData(),
                                  station.path(QStringLiteral("halvo_audit_chain.key")).toUtf8().constData()),
                 0);
        orvik_audit_event_input event{};
        event.username = "admin";
        event.event_type = 1;
        event.action = "LOGIN";
        QCOMPARE(orvik_audit_log(&event, nullptr), 0);
        orvik_audit_cleanup();
    } else {
        orvik_integrity_ctx *chain = nullptr;
        QCOMPARE(orvik_integrity_open(station.path(QStringLiteral("halvo_measurement_chain.db")).toUtf8().constData(),
                                      station.path(QStringLiteral("halvo_measurement_chain.key")).toUtf8().constData(),
                                      &chain),
                 0);
        const QByteArray payload("{\"sid\":\"S-1\"}");
        orvik_integrity_record_input record{};
        record.record_id = "MEAS-1";
        record.payload = reinterpret_cast<const uint8_t *>(payload.constData());
        record.payload_len = size_t(payload.size());
        QCOMPARE(orvik_integrity_write(chain, &record), 0);
        orvik_integrity_close(chain);
    }
    if (loss == QLatin1String("accounts")) {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(authDb.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "INSERT INTO users (user_id, username, full_name, auth_type, status, created_at)"
                              " VALUES ('u1', 'admin', 'Admin', 0, 1, 0); DELETE FROM users;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    } else {
        for (const char *side : {"-wal", "-shm"})
            QFile::remove(authDb + QLatin1String(side));
        QVERIFY(QFile::remove(authDb));
        if (loss == QLatin1String("emptied")) {
            QFile emptied(authDb);
            QVERIFY(emptied.open(QIODevice::WriteOnly));
        }
    }
    const QMap<QString, QByteArray> before = contents(station.dir.path());

    const Run run = station.start();
    COMPARE_EXIT(run, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: ")) == 1);
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: QMessageBox \"初始化失败\" \"") + why
                            + QDir::toNativeSeparators(authDb)));
    // Nothing written: no database made, no event, no import, no directory source.
    const QMap<QString, QByteArray> after = contents(station.dir.path());
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
}

void TestProgram::unwritableStoreIsRefused_data()
{
    QTest::addColumn<QString>("readOnly");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("named");
    // clang-format off
    QTest::newRow("trail") << "halvo_audit.db" << "审计追踪无法打开或写入：" << "halvo_audit.db";
    QTest::newRow("trail's chain") << "halvo_audit_chain.db" << "审计追踪无法打开或写入：" << "halvo_audit_chain.db";
    QTest::newRow("measurement chain") << "halvo_measurement_chain.db" << "测量数据完整性链无法打开或写入：" << "halvo_measurement_chain.db";
    QTest::newRow("measurement database") << "halvo_measurement.db" << "无法打开或写入测量结果数据库：" << "halvo_measurement.db";
    // In a folder that cannot be written, the trail's chain is the first store whose opening writes.
    QTest::newRow("folder") << "" << "审计追踪无法打开或写入：" << "halvo_audit_chain.db";
    // clang-format on
}

// A store that opens but cannot be written would let the station work without recording it.
void TestProgram::unwritableStoreIsRefused()
{
    QFETCH(QString, readOnly);
    QFETCH(QString, box);
    QFETCH(QString, named);
    if (!mountsAllowed())
        QSKIP("read-only mounts are not allowed here, and root writes through file modes");
    Station station;
    station.writeSettings({});
    COMPARE_EXIT(station.start(), 0);
    QVERIFY(QFile::remove(station.marker()));

    const Run run = station.start({readOnly.isEmpty() ? station.dir.path() : station.path(readOnly)});
    COMPARE_EXIT(run, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: QMessageBox")) == 1);
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: QMessageBox \"初始化失败\" \"") + box
                            + QDir::toNativeSeparators(station.path(named))));
    VERIFY_LOG(run, run.has(QStringLiteral("（错误码 ")));
    VERIFY_LOG(run, !run.has(QStringLiteral("MainWindow")));
}

void TestProgram::markerThatCannotBeWrittenSaysWhy()
{
    Station station;
    station.writeSettings({});
    // A marker that is a folder with something in it cannot be replaced.
    QVERIFY(QDir().mkpath(station.marker() + QStringLiteral("/kept")));
    const Run run = station.start();
    COMPARE_EXIT(run, 0);
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] import marker ") + station.marker()
                            + QStringLiteral(" cannot be written: code=%1 (").arg(EISDIR)));
}

void TestProgram::unreadableSettingsLeaveTheDefaults()
{
    Station station;
    QVERIFY(QDir(station.dir.path()).mkdir(QStringLiteral("halvo_station.conf")));
    const Run run = station.start();
    COMPARE_EXIT(run, 0);
    VERIFY_LOG(run, run.has(QStringLiteral(" cannot be read; using the defaults\n")));
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] no default LDAP source configured\n")));
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: SetupDialog")));
}

void TestProgram::demoCredentialsFollowTheSetting_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("kept");
    QTest::newRow("off") << QByteArray("demo_credentials=off\n") << false;
    QTest::newRow("not set") << QByteArray("# nothing\n") << false;
    QTest::newRow("on") << QByteArray("demo_credentials=on\n") << true;
    // clang-format on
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
    COMPARE_EXIT(run, 0);
    QCOMPARE(QFile::exists(demo.fileName()), kept);
    VERIFY_LOG(run, run.has(QStringLiteral("[halvo] demo credentials removed")) == !kept);
}

void TestProgram::storeThatDoesNotBelongIsRefused_data()
{
    // Each step on the used station's folder: "-name" deletes the database with its -wal and -shm
    // files, "0name" leaves it an empty file, "+name" puts in the other station's file in its
    // place (a database with its -wal), "<name" puts back this station's own copy of it (with its
    // -wal) taken before its newest event and measurement, "!sql@name" runs a statement on it.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("box");   // the box's text, up to the file it names
    QTest::addColumn<QString>("named"); // the files it names ("、" between two), and what the box says after them
    // clang-format off
    QTest::newRow("audit trail deleted, its chain's marker left")
        << QStringList{"-halvo_audit.db", "-halvo_audit_chain.db"} << "审计追踪缺失或为空：" << "halvo_audit.db";
    QTest::newRow("audit chain deleted, its marker left")
        << QStringList{"-halvo_audit_chain.db"} << "审计追踪的完整性链缺失或为空：" << "halvo_audit_chain.db";
    QTest::newRow("audit chain and its marker deleted")
        << QStringList{"-halvo_audit_chain.db", "-halvo_audit_chain.db-head"} << "审计追踪的完整性链缺失或为空：" << "halvo_audit_chain.db";
    QTest::newRow("authentication database deleted with the trail, the import marker left")
        << QStringList{"-halvo_auth.db", "-halvo_audit.db", "-halvo_audit_chain.db", "-halvo_measurement_chain.db", "-halvo_measurement.db"}
        << "认证数据库缺失或为空：" << "halvo_auth.db";
    QTest::newRow("every store and the chains' markers deleted, the import marker left")
        << QStringList{"-halvo_auth.db", "-halvo_audit.db", "-halvo_audit_chain.db", "-halvo_audit_chain.db-head",
                       "-halvo_measurement_chain.db", "-halvo_measurement_chain.db-head", "-halvo_measurement.db"}
        << "认证数据库缺失或为空：" << "halvo_auth.db";
    QTest::newRow("measurement records deleted, the chain's marker and key left")
        << QStringList{"-halvo_measurement.db", "-halvo_measurement_chain.db"} << "测量数据完整性链缺失或为空：" << "halvo_measurement_chain.db";
    QTest::newRow("measurement database deleted")
        << QStringList{"-halvo_measurement.db"} << "测量结果数据库缺失或为空：" << "halvo_measurement.db";
    QTest::newRow("measurement database emptied")
        << QStringList{"0halvo_measurement.db"} << "测量结果数据库缺失或为空：" << "halvo_measurement.db";
    QTest::newRow("another station's authentication database")
        << QStringList{"+halvo_auth.db"} << "认证数据库属于另一个安装：" << "halvo_auth.db";
    QTest::newRow("another station's measurement database")
        << QStringList{"+halvo_measurement.db"} << "测量结果数据库属于另一个安装：" << "halvo_measurement.db";
    QTest::newRow("another station's measurement chain with its key and marker")
        << QStringList{"+halvo_measurement_chain.db", "+halvo_measurement_chain.key", "+halvo_measurement_chain.db-head"}
        << "测量数据完整性链属于另一个安装：" << "halvo_measurement_chain.db";
    QTest::newRow("another station's audit trail with its chain, key and marker")
        << QStringList{"+halvo_audit.db", "+halvo_audit_chain.db", "+halvo_audit_chain.key", "+halvo_audit_chain.db-head"}
        << "审计追踪的完整性链属于另一个安装：" << "halvo_audit_chain.db";
    QTest::newRow("another station's audit trail database")
        << QStringList{"+halvo_audit.db"} << "审计追踪属于另一个安装：" << "halvo_audit.db";
    QTest::newRow("another station's audit chain key")
        << QStringList{"+halvo_audit_chain.key"} << "审计追踪无法打开或写入：" << "halvo_audit_chain.key";
    // The chain's end no longer anchored by its signed head, as after a cut or an earlier copy.
    QTest::newRow("measurement chain's head gone, its marker left")
        << QStringList{"!DELETE FROM integrity_meta WHERE key = 'head';@halvo_measurement_chain.db"}
        << "测量数据完整性链无法打开或写入：" << "halvo_measurement_chain.db（错误码 -30：哈希链断裂（记录可能被删/重排）），"
           "工作站不能在没有审计记录的情况下使用。\n\n链与其签名的链头不符";
    // A chain stripped of its marker and its head, its newest records cut with their rows, looks
    // like one that an earlier version made: the installation's identity tells that it is not.
    QTest::newRow("audit chain without marker and head, its newest event cut")
        << QStringList{"-halvo_audit_chain.db-head",
                       "!DELETE FROM integrity_meta WHERE key = 'head';"
                       " DELETE FROM integrity_records WHERE sequence = (SELECT MAX(sequence) FROM integrity_records);"
                       " UPDATE sqlite_sequence SET seq = (SELECT MAX(sequence) FROM integrity_records) WHERE name = 'integrity_records';"
                       "@halvo_audit_chain.db",
                       "!DROP TRIGGER trg_events_no_delete;"
                       " DELETE FROM audit_events WHERE id = (SELECT MAX(id) FROM audit_events);"
                       " CREATE TRIGGER trg_events_no_delete BEFORE DELETE ON audit_events BEGIN"
                       " SELECT RAISE(ABORT, 'audit_events is append-only'); END;"
                       " UPDATE sqlite_sequence SET seq = (SELECT MAX(id) FROM audit_events) WHERE name = 'audit_events';"
                       "@halvo_audit.db"}
        << "审计追踪的完整性链的标记文件缺失：" << "halvo_audit_chain.db";
    QTest::newRow("measurement chain without marker and head, its newest record cut")
        << QStringList{"-halvo_measurement_chain.db-head",
                       "!DELETE FROM integrity_meta WHERE key = 'head';"
                       " DELETE FROM integrity_records WHERE sequence = (SELECT MAX(sequence) FROM integrity_records);"
                       " UPDATE sqlite_sequence SET seq = (SELECT MAX(sequence) FROM integrity_records) WHERE name = 'integrity_records';"
                       "@halvo_measurement_chain.db",
                       "!DELETE FROM measurements WHERE rowid = (SELECT MAX(rowid) FROM measurements);@halvo_measurement.db"}
        << "测量数据完整性链的标记文件缺失：" << "halvo_measurement_chain.db";
    // An earlier copy of a whole chain database beside the marker of its newest end.
    QTest::newRow("earlier copy of the audit chain")
        << QStringList{"<halvo_audit_chain.db"} << "审计追踪无法打开或写入：" << "halvo_audit.db、halvo_audit_chain.db（错误码 -14";
    QTest::newRow("earlier copy of the audit trail with its chain")
        << QStringList{"<halvo_audit.db", "<halvo_audit_chain.db"} << "审计追踪无法打开或写入：" << "halvo_audit.db、halvo_audit_chain.db（错误码 -14";
    QTest::newRow("earlier copy of the measurement chain")
        << QStringList{"<halvo_measurement_chain.db"} << "测量数据完整性链无法打开或写入：" << "halvo_measurement_chain.db（错误码 -30";
    QTest::newRow("measurement database without the installation's identity")
        << QStringList{"!DROP TABLE installation;@halvo_measurement.db"} << "测量结果数据库没有本安装的标识：" << "halvo_measurement.db";
    QTest::newRow("authentication database without the installation's identity")
        << QStringList{"!DELETE FROM settings WHERE key = 'installation_id';@halvo_auth.db"} << "认证数据库没有本安装的标识：" << "halvo_auth.db";
    // clang-format on
}

// The four stores of a station belong together: one deleted, emptied or taken from another
// station is refused with one box that names it, and nothing is written.
void TestProgram::storeThatDoesNotBelongIsRefused()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, box);
    QFETCH(QString, named);
    Station station;
    station.writeSettings({});
    putInUse(station, "S-1");
    Station other;
    other.writeSettings({});
    putInUse(other, "S-2");
    if (QTest::currentTestFailed())
        return;
    // The earlier copies, taken before one more event and one more stored measurement.
    QMap<QString, QByteArray> earlier;
    for (const QString &step : steps) {
        if (!step.startsWith(QLatin1Char('<')))
            continue;
        for (const char *side : {"", "-wal"}) {
            QFile copy(station.path(step.mid(1) + QLatin1String(side)));
            if (copy.open(QIODevice::ReadOnly))
                earlier.insert(copy.fileName(), copy.readAll());
        }
    }
    if (!earlier.isEmpty()) {
        QCOMPARE(orvik_audit_init(station.path(QStringLiteral("halvo_audit.db")).toUtf8().constData(),
                                  station.path(QStringLiteral("halvo_audit_chain.db")).toUtf8().constData(),
                                  station.path(QStringLiteral("halvo_audit_chain.key")).toUtf8().constData()),
                 0);
        orvik_audit_event_input event{};
        event.username = "admin";
        event.event_type = 1;
        event.action = "LOGIN";
        QCOMPARE(orvik_audit_log(&event, nullptr), 0);
        orvik_audit_cleanup();
        sealMeasurement(station, "MEAS-3-001-0000000000000003", "S-3", true);
        if (QTest::currentTestFailed())
            return;
    }
    for (const QString &step : steps) {
        const QString name = step.mid(1).section(QLatin1Char('@'), -1);
        const QString file = station.path(name);
        if (step.startsWith(QLatin1Char('-'))) {
            removeDatabase(file);
            QVERIFY2(!QFile::exists(file), qPrintable(file));
        } else if (step.startsWith(QLatin1Char('0'))) {
            removeDatabase(file);
            QFile emptied(file);
            QVERIFY(emptied.open(QIODevice::WriteOnly));
        } else if (step.startsWith(QLatin1Char('<'))) {
            removeDatabase(file);
            for (const char *side : {"", "-wal"}) {
                const QString copy = file + QLatin1String(side);
                if (earlier.contains(copy)) {
                    QFile back(copy);
                    QVERIFY(back.open(QIODevice::WriteOnly)
                            && back.write(earlier.value(copy)) == earlier.value(copy).size());
                }
            }
        } else if (step.startsWith(QLatin1Char('+'))) {
            removeDatabase(file);
            for (const char *side : {"", "-wal"}) {
                const QString from = other.path(name + QLatin1String(side));
                if (QFile::exists(from))
                    QVERIFY(QFile::copy(from, file + QLatin1String(side)));
            }
        } else {
            QVERIFY2(execute(file, step.mid(1).section(QLatin1Char('@'), 0, 0).toUtf8().constData()), qPrintable(step));
        }
    }
    // The write-ahead logs folded into their databases first: a library that opens a database and
    // closes it on a refusal lets SQLite fold them, which writes nothing that was not there.
    for (const QString &name : QDir(station.dir.path()).entryList({QStringLiteral("*.db")}, QDir::Files)) {
        if (QFileInfo(station.path(name)).size() > 0)
            QVERIFY2(execute(station.path(name), "PRAGMA wal_checkpoint(TRUNCATE);"), qPrintable(name));
    }
    const QMap<QString, QByteArray> before = contents(station.dir.path());

    // The files it names, "、" between two.
    QStringList names = named.split(QStringLiteral("、"));
    for (QString &name : names)
        name = QDir::toNativeSeparators(station.path(name));
    const QString namedFiles = names.join(QStringLiteral("、"));

    const Run run = station.start();
    COMPARE_EXIT(run, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: ")) == 1);
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: QMessageBox \"初始化失败\" \"") + box + namedFiles));
    // Nothing written: no store made anew, no event, no import, no identity.
    const QMap<QString, QByteArray> after = contents(station.dir.path());
    for (const QString &file : before.keys())
        QVERIFY2(after.contains(file), qPrintable(file + QStringLiteral(" is gone")));
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
}

// A station that an earlier version made keeps no identity in its stores: it starts as before,
// with every record, and keeps its identity from then on.
void TestProgram::previousVersionStationGetsItsIdentity()
{
    Station station;
    station.writeSettings({});
    // Its stores as the earlier version left them, the measurement database with its table.
    writeUse(station, "S-1");
    const QString authDb = station.path(QStringLiteral("halvo_auth.db"));
    const QString measurementDb = station.path(QStringLiteral("halvo_measurement.db"));
    {
        sorvane::MeasurementStore store;
        QCOMPARE(store.open(measurementDb), 0);
    }
    if (QTest::currentTestFailed())
        return;
    const QList<qlonglong> held = heldRecords(station);

    QString identity;
    for (int start = 0; start < 2; ++start) {
        const Run run = station.start();
        COMPARE_EXIT(run, 0);
        VERIFY_LOG(run, run.has(QStringLiteral("window shown: LoginDialog")));
        VERIFY_LOG(run, !run.has(QStringLiteral("SetupDialog")) && !run.has(QStringLiteral("初始化失败")));
        const QString kept = queryText(authDb, "SELECT value FROM settings WHERE key = 'installation_id'");
        QVERIFY2(!kept.isEmpty(), "no identity kept");
        QVERIFY(identity.isEmpty() || kept == identity);
        identity = kept;
        QCOMPARE(queryText(measurementDb, "SELECT id FROM installation"), identity);
    }
    // Every record kept: the account, the events and both chains' records, and the sealed
    // measurement stored from its record; the trail adds the start-up's own events.
    const QList<qlonglong> after = heldRecords(station);
    QCOMPARE(after[0], held[0]);
    QVERIFY2(after[1] > held[1] && after[2] > held[2], qPrintable(QStringLiteral("%1 %2").arg(after[1]).arg(after[2])));
    QCOMPARE(after[3], held[3]);
    QCOMPARE(after[4], 1);
    for (const char *action : {"LOGIN", "LOGOUT"}) {
        orvik_audit_filter filter{};
        filter.action = action;
        filter.event_type = -1;
        filter.outcome = -1;
        int64_t n = 0;
        QCOMPARE(
            orvik_audit_count_file(station.path(QStringLiteral("halvo_audit.db")).toUtf8().constData(), &filter, &n),
            0);
        QCOMPARE(n, int64_t(1));
    }
}

// A first start that ends at the measurement chain leaves the trail's marker behind; that marker
// speaks for the stores made before it only, so once the cause is gone the setup runs.
void TestProgram::firstStartCutShortStartsAgain()
{
    Station station;
    station.writeSettings({});
    const QString key = station.path(QStringLiteral("halvo_measurement_chain.key"));
    QVERIFY(QDir().mkpath(key + QStringLiteral("/kept")));
    const Run cut = station.start();
    COMPARE_EXIT(cut, 1);
    VERIFY_LOG(cut, cut.has(QStringLiteral("测量数据完整性链无法打开或写入：")));
    QVERIFY(QFile::exists(station.path(QStringLiteral("halvo_audit_chain.db-head"))));
    QVERIFY(QDir(key).removeRecursively());

    const Run run = station.start();
    COMPARE_EXIT(run, 0);
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: SetupDialog")));
    VERIFY_LOG(run, !run.has(QStringLiteral("初始化失败")));
}

void TestProgram::secondStationOnAFolderEnds_data()
{
    QTest::addColumn<QString>("holder");
    // clang-format off
    QTest::newRow("a station waiting for its stores") << "station";
    QTest::newRow("another process holding the lock") << "flock";
    // clang-format on
}

// A second station on a folder that a running one holds would measure with the same sample ids:
// it shows one box and ends with 1 before it reads or writes a store. Once the holder ended, the
// folder is free again.
void TestProgram::secondStationOnAFolderEnds()
{
    QFETCH(QString, holder);
    Station station;
    station.writeSettings({});
    COMPARE_EXIT(station.start(), 0);
    const QString authDb = station.path(QStringLiteral("halvo_auth.db"));
    const QString lockFile = station.path(QStringLiteral("halvo_station.lock"));
    QVERIFY(QFile::exists(lockFile));

    sqlite3 *db = nullptr;
    QProcess first;
    if (holder == QLatin1String("station")) {
        // The first station waits for the authentication database's write lock, holding its folder.
        QCOMPARE(sqlite3_open_v2(authDb.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        station.launch(first);
        QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(first.processId(), authDb), kRunMs);
    } else {
        first.start(QStringLiteral("flock"),
                    {QStringLiteral("-n"), lockFile, QStringLiteral("-c"), QStringLiteral("echo held; exec cat")});
        QVERIFY(first.waitForReadyRead(kRunMs));
        QCOMPARE(first.readAllStandardOutput(), QByteArray("held\n"));
    }
    const QMap<QString, QByteArray> before = contents(station.dir.path());

    const Run second = station.start();
    COMPARE_EXIT(second, 1);
    VERIFY_LOG(second, second.log.count(QStringLiteral("window shown: ")) == 1);
    VERIFY_LOG(second, second.has(QStringLiteral("window shown: QMessageBox \"初始化失败\" \"工作站已在运行：")
                                  + QDir::toNativeSeparators(station.dir.path()) + QLatin1Char('"')));
    const QMap<QString, QByteArray> after = contents(station.dir.path());
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));

    if (db != nullptr) {
        QCOMPARE(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        COMPARE_EXIT(Station::ended(first), 0);
    } else {
        first.closeWriteChannel();
        QVERIFY(first.waitForFinished(kRunMs));
    }
    COMPARE_EXIT(station.start(), 0);
}

namespace {

// Runs sql on a connection of the test's own; false (and said why) when it fails.
bool runSql(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    char *error = nullptr;
    const bool ok = sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
                    && sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok)
        qWarning("%s: %s", qPrintable(file), error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

// Overwrites the root page of table in file with fill, as a disk or a copy taken during writes
// leaves a page; the write-ahead log is folded into the file first.
bool overwriteTablePage(const QString &file, const char *table, char fill)
{
    sqlite3 *db = nullptr;
    qint64 page = 0;
    qint64 pageSize = 0;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        const QByteArray sql = QByteArray("SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master"
                                          " WHERE type = 'table' AND name = '")
                               + table + "';";
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            page = sqlite3_column_int64(st, 0);
            pageSize = sqlite3_column_int64(st, 1);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    QFile f(file);
    return page > 1 && f.open(QIODevice::ReadWrite) && f.seek((page - 1) * pageSize)
           && f.write(QByteArray(pageSize, fill)) == pageSize;
}

void sealMeasurement(const Station &station, const char *recordId, const char *sampleId, bool stored)
{
    orvik_integrity_ctx *chain = nullptr;
    QCOMPARE(orvik_integrity_open(station.path(QStringLiteral("halvo_measurement_chain.db")).toUtf8().constData(),
                                  station.path(QStringLiteral("halvo_measurement_chain.key")).toUtf8().constData(),
                                  &chain),
             0);
    sorvane::MeasurementResult result;
    result.sampleId = QLatin1String(sampleId);
    result.userName = QStringLiteral("admin");
    result.timestamp = 1700000000;
    result.a260 = 1.5;
    result = sorvane::sealedForm(result);
    const QByteArray payload = sorvane::integrityRecord(QLatin1String(recordId), result);
    orvik_integrity_record_input record{};
    record.record_id = recordId;
    record.payload = reinterpret_cast<const uint8_t *>(payload.constData());
    record.payload_len = size_t(payload.size());
    QCOMPARE(orvik_integrity_write(chain, &record), 0);
    orvik_integrity_close(chain);
    if (stored) {
        sorvane::MeasurementStore store;
        QCOMPARE(store.open(station.path(QStringLiteral("halvo_measurement.db"))), 0);
        QVERIFY(store.insertAs(QLatin1String(recordId), result));
    }
}

} // namespace

void TestProgram::damagedStoreIsRefusedAtStart_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<char>("fill");
    QTest::addColumn<QString>("store");
    QTest::addColumn<bool>("setUp"); // the first administrator made, or the setup still to do
    // clang-format off
    QTest::newRow("trail, page zeroed") << "halvo_audit.db" << QByteArray("audit_events") << '\0' << "审计追踪" << true;
    QTest::newRow("trail, page garbled") << "halvo_audit.db" << QByteArray("audit_events") << 'x' << "审计追踪" << true;
    QTest::newRow("trail's chain") << "halvo_audit_chain.db" << QByteArray("integrity_records") << '\0' << "审计追踪" << true;
    QTest::newRow("accounts") << "halvo_auth.db" << QByteArray("users") << '\0' << "认证数据库" << true;
    QTest::newRow("measurement chain") << "halvo_measurement_chain.db" << QByteArray("integrity_records") << 'x' << "测量数据完整性链" << true;
    QTest::newRow("measurement database") << "halvo_measurement.db" << QByteArray("measurements") << '\0' << "测量结果数据库" << true;
    // A trail whose events cannot be counted beside a chain of start-up's records is no trail in use
    // with its accounts lost: it is damaged.
    QTest::newRow("trail garbled, setup to do") << "halvo_audit.db" << QByteArray("audit_events") << 'x' << "审计追踪" << false;
    QTest::newRow("trail zeroed, setup to do") << "halvo_audit.db" << QByteArray("audit_events") << '\0' << "审计追踪" << false;
    // clang-format on
}

// A store whose file SQLite's quick check finds damaged is refused at start-up with one box that
// names it: started on it, the station would fail every sign-in or write, with nobody able to
// sign in and run the check.
void TestProgram::damagedStoreIsRefusedAtStart()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, table);
    QFETCH(char, fill);
    QFETCH(QString, store);
    QFETCH(bool, setUp);
    Station station;
    station.writeSettings({});
    COMPARE_EXIT(station.start(), 0);
    if (setUp)
        station.addAdmin();
    QVERIFY(overwriteTablePage(station.path(file), table.constData(), fill));

    const Run run = station.start();
    COMPARE_EXIT(run, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: ")) == 1);
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: QMessageBox \"初始化失败\" \"") + store
                            + QStringLiteral("的文件已损坏：") + QDir::toNativeSeparators(station.path(file))
                            + QStringLiteral("（错误码 -")));
    VERIFY_LOG(run, !run.has(QStringLiteral("MainWindow")));
}

void TestProgram::failedRestoreStopsTheStart_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("file");
    // clang-format off
    QTest::newRow("audit trail") << "trail" << "审计追踪无法打开或写入：" << "halvo_audit.db";
    QTest::newRow("measurement database") << "measurements" << "已封存的测量结果无法恢复到测量结果数据库：" << "halvo_measurement.db";
    // clang-format on
}

// A sealed record whose row was lost and cannot be put back (the table refuses it) stops the start:
// one box names the store and the code, and nothing is measured beside the hole.
void TestProgram::failedRestoreStopsTheStart()
{
    QFETCH(QString, store);
    QFETCH(QString, box);
    QFETCH(QString, file);
    Station station;
    station.writeSettings({});
    COMPARE_EXIT(station.start(), 0);
    station.addAdmin();
    const QString refuse = QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, "
                                          "'refused'); END;");
    if (store == QLatin1String("trail")) {
        const QString auditDb = station.path(QStringLiteral("halvo_audit.db"));
        QCOMPARE(orvik_audit_init(auditDb.toUtf8().constData(),
                                  station.path(QStringLiteral("halvo_audit_chain.db")).toUtf8().constData(),
                                  station.path(QStringLiteral("halvo_audit_chain.key")).toUtf8().constData()),
                 0);
        orvik_audit_event_input event{};
        event.username = "admin";
        event.event_type = 1;
        event.action = "LOGIN";
        QCOMPARE(orvik_audit_log(&event, nullptr), 0);
        orvik_audit_cleanup();
        // The newest row lost, as a write cut short between its seal and its row leaves it.
        QVERIFY(runSql(auditDb, "DROP TRIGGER trg_events_no_delete;"
                                " DELETE FROM audit_events WHERE id = (SELECT MAX(id) FROM audit_events);"));
        QVERIFY(runSql(auditDb, refuse.arg(QStringLiteral("audit_events")).toUtf8().constData()));
    } else {
        sealMeasurement(station, "MEAS-1-001-0000000000000001", "S-1", true);
        sealMeasurement(station, "MEAS-2-001-0000000000000002", "S-2", false);
        QVERIFY(runSql(station.path(file), refuse.arg(QStringLiteral("measurements")).toUtf8().constData()));
    }

    const Run run = station.start();
    COMPARE_EXIT(run, 1);
    VERIFY_LOG(run, run.log.count(QStringLiteral("window shown: ")) == 1);
    VERIFY_LOG(run, run.has(QStringLiteral("window shown: QMessageBox \"初始化失败\" \"") + box
                            + QDir::toNativeSeparators(station.path(file))));
    VERIFY_LOG(run, run.has(QStringLiteral("（错误码 ")));
    VERIFY_LOG(run, !run.has(QStringLiteral("MainWindow")));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
