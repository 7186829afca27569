// The audit trail's queries, its verification with the measurement chain and store, and its export
// through the session manager, against the real libraries on files in a fresh temporary directory.
#include "AuthWorker.h"
#include "BridgeFixture.h"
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
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// What a path is on disk, link and all: the entry itself, what it leads to, and the bytes of a
// regular file. Two equal snapshots mean nothing was written, replaced or created.
QByteArray snapshot(const QString &path)
{
    // Each snapshot piece is built from the native file name, so paths with non-ASCII characters
    // reach lstat, readlink and stat as the file system stores them.
    const QByteArray native = QFile::encodeName(path);
    QByteArray out;
    struct stat entry
    {
    };
    // lstat looks at the entry itself without following a link, so a target that does not exist
    // yet reads as "missing", and any file made there later changes the snapshot.
    if (::lstat(native.constData(), &entry) != 0)
        return "missing";
    // Mode and inode of the entry: a file renamed over the name gets a new inode, so a replacement
    // shows even when its bytes match the old ones.
    out += QByteArray::number(entry.st_mode) + ' ' + QByteArray::number(qulonglong(entry.st_ino));
    if (S_ISLNK(entry.st_mode)) {
        // readlink writes no terminating zero. The buffer is zeroed and one byte short, and a
        // failed call (n of -1) adds an empty target rather than a negative length.
        char target[4096] = {};
        const ssize_t n = ::readlink(native.constData(), target, sizeof target - 1);
        out += " -> " + QByteArray(target, n > 0 ? int(n) : 0);
    }
    struct stat file
    {
    };
    // stat follows the link. A link whose target is missing stops here, so the snapshot still
    // tells a dangling link apart from a missing name.
    if (::stat(native.constData(), &file) != 0)
        return out + " (leads nowhere)";
    out += ' ' + QByteArray::number(file.st_mode) + ' ' + QByteArray::number(qulonglong(file.st_ino));
    // Only a regular file's bytes are read. Opening a FIFO for reading would wait for a writer,
    // and a directory has no bytes to compare.
    if (S_ISREG(file.st_mode)) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out += '\n' + f.readAll();
    }
    return out;
}

// Lowercase hex of the SHA-256 of a DER-encoded public key, in the form the verification notes
// carry in keyFingerprint.
QString fingerprint(const uint8_t *der, size_t length)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(der, qsizetype(length)), QCryptographicHash::Sha256).toHex());
}

// SQLite's check of file, quick or whole, on a connection of the test's own: "ok" or its first finding.
QByteArray sqliteCheck(const QString &file, const char *pragma)
{
    // A fresh read-only connection, so the check sees the file on disk and not a page cached by
    // one of the libraries' own connections.
    sqlite3 *db = nullptr;
    QByteArray answer = "cannot open";
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        answer = "cannot run";
        if (sqlite3_prepare_v2(db, pragma, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            answer = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    // Closed whatever the open returned: sqlite3_open_v2 can hand back a handle even when it
    // fails, and closing a null handle does nothing.
    sqlite3_close(db);
    return answer;
}

// Changes one byte in the first entry of the index, on its root page (a leaf in these small
// files): the last byte of the entry, so that the page stays well formed and only the index no
// longer matches its table. Every connection to the file is closed before, so none keeps the page.
bool flipIndexByte(const QString &file, const QByteArray &index)
{
    // A truncating checkpoint copies every page from the write-ahead log into the main file and
    // empties the log. The page read below is then current, and no later reader takes an older
    // copy from the log over the changed byte.
    if (!runSql(file, "PRAGMA wal_checkpoint(TRUNCATE);"))
        return false;
    // The index's root page number comes from sqlite_master. Exactly one row must match, or the
    // helper gives up with false.
    const QList<QVariantList> found = sorvane::testing::querySql(
        file,
        QByteArray("SELECT rootpage FROM sqlite_master WHERE type = 'index' AND name = '" + index + "';").constData());
    const QList<QVariantList> size = sorvane::testing::querySql(file, "PRAGMA page_size;");
    if (found.size() != 1 || size.size() != 1)
        return false;
    // Pages are numbered from 1, so a root page r starts at (r - 1) * pageSize; root page 3 with
    // 4096-byte pages starts at byte 8192.
    const qint64 pageSize = size[0][0].toLongLong();
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite) || !f.seek((found[0][0].toLongLong() - 1) * pageSize))
        return false;
    QByteArray page = f.read(pageSize);
    auto byte = [&page](int at) { return int(uchar(page.at(at))); };
    // Byte 0 of 0x0A marks a leaf page of an index b-tree. Bytes 3 and 4 hold the cell count,
    // big-endian, and a count of zero leaves no entry to change.
    if (page.size() != pageSize || byte(0) != 0x0A || (byte(3) << 8 | byte(4)) == 0)
        return false;                // not a leaf of an index, or no entry
    // The cell pointer array starts right after the 8-byte leaf header, so bytes 8 and 9 point at
    // the cell that comes first in key order.
    int at = byte(8) << 8 | byte(9); // the first cell: its payload size (a varint), then the payload
    qint64 payload = 0;
    // The payload size is a varint: 7 bits a byte, high bit set while more bytes follow. Bytes
    // 0x81 0x05 give (1 << 7) | 5 = 133. When the loop ends, at points at the first payload byte.
    for (int i = 0; i < 9; ++i) {
        const int b = byte(at++);
        payload = payload << 7 | (b & 0x7f);
        if ((b & 0x80) == 0)
            break;
    }
    // The payload's last byte: a payload of 20 bytes starting at 4000 ends at 4019. A payload
    // running past the page would spill onto overflow pages, so that case returns false.
    const qint64 last = at + payload - 1;
    if (last >= pageSize)
        return false;
    // XOR with 0x01 always changes the byte. It sits in the record body and not in the header of
    // serial types, so the record still parses.
    page[last] = char(byte(int(last)) ^ 0x01);
    // The whole page goes back to the offset it came from. Only a full write of pageSize bytes
    // counts as success.
    return f.seek((found[0][0].toLongLong() - 1) * pageSize) && f.write(page) == pageSize;
}

} // namespace

// Each test starts from the fixture's fresh directory and session manager. The private helpers
// turn the manager's callback requests into answers the tests can compare.
class TestTrailBridge : public sorvane::testing::BridgeFixture
{
    Q_OBJECT

private Q_SLOTS:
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

private:
    // A signed-in administrator with the measurement chain open and the fixture's station folder
    // ("station") and user-data folder ("userdata") guarded.
    void setUpExport();
    void prepareExportTargets(const QString &prepare);
    // A target of the export table: "<program>" stands for the running program.
    QString exportPath(const QString &target) const;
    // Writes bytes to file, creating missing parent folders first. Any failure is a test failure
    // through QVERIFY and QCOMPARE.
    void writeFile(const QString &file, const QByteArray &bytes);
    // Export temporaries left anywhere under the test directory. An empty list means the export
    // removed its temporary whether it succeeded or was refused.
    QStringList leftOverTemporaries() const;
    // The trail's typed requests, each waited for; kNoAnswer after a time-out.
    AuditQueryAnswer query(const QString &user, const QString &action)
    {
        // answerOf waits for the done callback. value_or turns a time-out into a kNoAnswer
        // outcome, so a request that never answers fails the comparison instead of leaving the
        // answer unset.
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
};

void TestTrailBridge::trailNeedsASession()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    signOut();
    // With the session signed out, all three requests are refused with the same not-initialized
    // code, and the export creates no file.
    const AuditQueryAnswer refused = query({}, {});
    QCOMPARE(refused.outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QVERIFY(refused.events.isEmpty());
    QCOMPARE(verify().outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QCOMPARE(exportTo(path("a.csv")).outcome, authOutcome(ORVIK_AUTH_ERR_NOT_INITIALIZED));
    QVERIFY(!QFile::exists(path("a.csv")));
}

void TestTrailBridge::queryMapsRows()
{
    setUpStation();
    QCOMPARE(signIn(QStringLiteral("ghost"), QStringLiteral("Whatever#1")).outcome,
             authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // Empty user and action filter nothing. Three events come back, newest first: the
    // administrator's LOGIN, the failed attempt, and the first administrator's creation.
    const QList<AuditEvent> all = query({}, {}).events;
    QCOMPARE(all.size(), 3);                              // the first administrator's creation the oldest
    QCOMPARE(all[0].username, kAdmin);                    // newest first
    QCOMPARE(all[1].username, QStringLiteral("unknown")); // a name of no account
    // The failed attempt carries the library's result code as text in reason, under the name
    // "unknown" rather than the name that was tried.
    QCOMPARE(all[1].reason, QStringLiteral("code=-8"));
    QCOMPARE(all[1].outcome, AuditOutcome::Failure);
    QCOMPARE(all[1].eventType, AuditEventType::Session);
    QVERIFY(all[0].reason.isEmpty() && all[0].oldValue.isEmpty());
    QVERIFY(all[0].timestamp.isValid());

    // Filtering by both user and action narrows the trail to the one failed attempt, with the same
    // id as in the unfiltered list.
    const QList<AuditEvent> ghost = query("unknown", "LOGIN").events;
    QCOMPARE(ghost.size(), 1);
    QCOMPARE(ghost[0].id, all[1].id);
}

void TestTrailBridge::exportWritesWholeTrail()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    int logged = 0;
    // Every answer is counted whether it succeeded or not, so the wait below only ends once all
    // 1004 requests have been answered.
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
    // Each event is one line: 1 header + 1 creation + 1 LOGIN + 1004 LOCK = 1007 newlines.
    QCOMPARE(text.count('\n'), 1 + 1 + 1 + 1004); // header, the first administrator, LOGIN, the LOCK events
}

void TestTrailBridge::exportFailureKeepsFile()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    // A target in a folder that does not exist: the answer still echoes the path, and nothing is
    // created at it.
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
    // The folder becomes read and search only (0500), so no new file can be made in it, while the
    // earlier file inside stays readable.
    QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const AuditExportAnswer a = exportTo(kept);
    // Write permission is restored before any check can return early, so the temporary directory
    // can still be removed afterwards.
    QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A user who ignores folder permissions, root for instance, can replace the file, and then the
    // case cannot be shown.
    if (a.outcome.ok())
        QSKIP("the directory stays writable for this user");
    QCOMPARE(a.outcome, stationOutcome(kFailed));
    QFile f(kept);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("earlier"));
}

void TestTrailBridge::exportLeavesStationFilesAlone_data()
{
    // clang-format off
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("prepare"); // what the test puts at or beside the target first
    QTest::addColumn<int>("code");

    // Plain int locals, so each row streams exactly the column's type, which QTest requires.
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
    // The folder itself answers with the code for station files, not the folder code its contents
    // get.
    QTest::newRow("the station folder itself") << "station" << "" << station;
    QTest::newRow("user-data key") << "userdata/user_data.key" << "" << stationFolder;
    QTest::newRow("the program") << "<program>" << "" << station;
    // A new name next to the running program is refused with the program-folder code, the program
    // itself with the station-file code.
    QTest::newRow("new file beside the program") << "<program>.csv" << "" << programFolder;
    // The same through links, hard links and roundabout paths.
    QTest::newRow("link to the audit database") << "link.csv" << "link audit.db" << station;
    QTest::newRow("link to the measurement database") << "link.csv" << "link station/halvo_measurement.db" << stationFolder;
    QTest::newRow("link to the declaration") << "link.csv" << "link station/data/Brask.xml" << stationFolder;
    QTest::newRow("link to the import marker") << "link.csv" << "link station/data/.brask_xml_imported" << stationFolder;
    QTest::newRow("link to the demo credentials") << "link.csv" << "link station/demo_credentials.ini" << stationFolder;
    QTest::newRow("link to the user-data key") << "link.csv" << "link userdata/user_data.key" << stationFolder;
    QTest::newRow("link to the program") << "link.csv" << "link <program>" << station;
    // A hard link shares the guarded file's inode from outside the guarded folder, and even the
    // declaration's hard link answers with the station-file code.
    QTest::newRow("hard link to the audit database") << "copy.csv" << "hardlink audit.db" << station;
    QTest::newRow("hard link to the declaration") << "copy.csv" << "hardlink station/data/Brask.xml" << station;
    // dirlink leads back to the test directory, so dirlink/audit.db names the same file by another
    // path.
    QTest::newRow("audit database through a linked directory") << "dirlink/audit.db" << "dirlink" << station;
    QTest::newRow("declaration through a linked directory") << "dirlink/station/data/Brask.xml" << "dirlink" << stationFolder;
    // "sub" is created first so that sub/../audit.db resolves to the audit database.
    QTest::newRow("audit database by a roundabout path") << "sub/../audit.db" << "sub" << station;
    // Files the export may not replace for what they are.
    QTest::newRow("text file") << "notes.txt" << "notes.txt" << notCsv;
    QTest::newRow("link to a text file") << "link.csv" << "notes.txt link notes.txt" << notCsv;
    QTest::newRow("directory") << "sub" << "sub" << notAFile;
    QTest::newRow("link to a directory") << "link.csv" << "sub link sub" << notAFile;
    QTest::newRow("FIFO") << "fifo" << "fifo" << notAFile;
    QTest::newRow("link to a FIFO") << "link.csv" << "fifo link fifo" << notAFile;
    // A dangling link is refused as no file, and the target it names is not created.
    QTest::newRow("link that leads nowhere") << "link.csv" << "link nowhere.csv" << notAFile;
    // What it is for.
    QTest::newRow("new file") << "trail.csv" << "" << 0;
    // Replacing an existing .csv file is allowed whatever the case of its suffix.
    QTest::newRow("existing file") << "old.csv" << "old.csv" << 0;
    QTest::newRow("existing file, suffix in capitals") << "OLD.CSV" << "OLD.CSV" << 0;
    QTest::newRow("link to an ordinary file") << "link.csv" << "old.csv link old.csv" << 0;
    // clang-format on
}

// Puts the fixture files of prepare under the test's directory (see the table above).
void TestTrailBridge::prepareExportTargets(const QString &prepare)
{
    // The guarded folders' files are written for every row, so rows that target them or link to
    // them find them present.
    for (const char *name :
         {"station/halvo_measurement.db", "station/data/Brask.xml", "station/data/.brask_xml_imported",
          "station/demo_credentials.ini", "userdata/user_data.key"})
        writeFile(path(name), "station's own");
    // Tokens in order: "link X" makes link.csv lead to X, "hardlink X" makes copy.csv, "dirlink",
    // "sub" and "fifo" make those entries, and any other token is written as a file holding
    // "earlier". "notes.txt link notes.txt" first writes notes.txt, then links to it.
    const QStringList steps = prepare.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < steps.size(); ++i) {
        const QString &step = steps[i];
        if (step == QLatin1String("link")) {
            // steps[++i] takes the token after "link" as its target. For "nowhere.csv" no file is
            // ever made, so the link dangles.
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

QString TestTrailBridge::exportPath(const QString &target) const
{
    // "<program>" is 9 characters long, so mid(9) keeps any suffix: "<program>.csv" gives the
    // program's path plus ".csv".
    if (target.startsWith(QLatin1String("<program>")))
        return QCoreApplication::applicationFilePath() + target.mid(9);
    return dir->filePath(target);
}

void TestTrailBridge::writeFile(const QString &file, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    // Truncate, so a rewrite leaves no tail of a longer earlier content.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

void TestTrailBridge::setUpExport()
{
    // One sealed record, so both chains hold something before an export and the verification after
    // a refusal.
    setUpMeasurementChain();
    QCOMPARE(seal("m-1", "{}").outcome.code, 0);
    manager->keepExportsOutOf(path("station"));
    manager->keepExportsOutOf(path("userdata"));
}

QStringList TestTrailBridge::leftOverTemporaries() const
{
    QStringList out;
    // Hidden is needed because the names start with a dot. The search covers subfolders, where
    // targets like out/old.csv put their temporaries.
    QDirIterator it(dir->path(), {QStringLiteral(".halvo-export-*")}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

void TestTrailBridge::exportLeavesStationFilesAlone()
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
    // The audit database is checked in every row, because links and roundabout paths can lead to
    // it.
    const QByteArray auditBefore = snapshot(path("audit.db"));
    const AuditExportAnswer a = exportTo(file);
    QCOMPARE(a.outcome.code, code);
    QCOMPARE(a.filePath, file);
    QCOMPARE(snapshot(path("audit.db")), auditBefore);
    QCOMPARE(leftOverTemporaries(), QStringList());
    // A refused export leaves the target unchanged in bytes, inode and link target, creates no
    // dangling link's target, and leaves the trail still verifying.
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
    // Permission bits masked with 07777 must be exactly 0600, even for old.csv, which writeFile
    // made as 0644 under umask 022.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    QVERIFY(text.count('\n') >= 2); // the header and the sign-in
    QVERIFY(text.contains("LOGIN"));
}

void TestTrailBridge::swapBeforeRenameChangesNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("swapped");
    QTest::newRow("a link to the audit database in place of the file") << "file";
    QTest::newRow("a link to the station folder in place of the file's folder") << "folder";
    // clang-format on
}

void TestTrailBridge::swapBeforeRenameChangesNothing()
{
    QFETCH(QString, swapped);

    // Only the guarded files are prepared. The target out/old.csv sits in a folder of its own, so
    // that folder can be swapped.
    setUpExport();
    prepareExportTargets(QString());
    writeFile(path("out/old.csv"), "earlier");
    const QString file = path("out/old.csv");
    const QByteArray auditBefore = snapshot(path("audit.db"));
    const QStringList stationBefore = QDir(path("station")).entryList(QDir::AllEntries | QDir::Hidden);

    // Runs on the worker, with the text complete in its temporary file and the checks all passed.
    bool ran = false;
    // The hook swaps the name under the export: the file becomes a link to the audit database, or
    // its folder is moved aside and replaced by a link to the station folder. If the rename
    // followed names, the text would land on those.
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
    // Cleared right after the export, because the hook holds references to this function's locals.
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

void TestTrailBridge::bindMountOfTheStationFolder()
{
    // The function runs twice. The outer run starts this program again inside a new mount
    // namespace, with the mount's path in this variable, and only that inner run does the checks.
    const QByteArray inner = qgetenv("HALVO_TEST_BIND_MOUNT");
    if (!inner.isEmpty()) {
        // Inside the mount namespace: the station folder is also reachable under the mount.
        setUpExport();
        const QString station = QFile::decodeName(qgetenv("HALVO_TEST_BIND_STATION"));
        // The station folder is guarded by its real path, so the mount reaches the same files by a
        // path the guard was never given. Each export must still be refused with the folder code
        // and leave the entry unchanged.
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
    // For sh -c, $0 is the station folder, $1 the mount point, $2 the program and $3 its argument.
    // The bind mount is made first, then exec runs the program.
    const QString script = QStringLiteral("mount --bind \"$0\" \"$1\" && exec \"$2\" \"$3\"");
    // As root the namespace needs nothing more; otherwise a user namespace maps the caller to root.
    QStringList failures;
    // Plain -m is enough for root. Otherwise -r adds a user namespace that maps the caller to
    // root.
    for (const QStringList &flags : {QStringList{"-m"}, QStringList{"-r", "-m"}}) {
        QProcess probe;
        // A trial run with /bin/true shows whether the mount works before the test is run. If it
        // fails, its error output is kept and the next flags are tried.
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
        // The real run passes the test function's name, so QTest runs only this function, which
        // finds the variables and takes the inner branch.
        run.start(unshare,
                  flags
                      + QStringList{"--propagation", "private", "sh", "-c", script, path("station"), path("mnt"),
                                    QCoreApplication::applicationFilePath(), "bindMountOfTheStationFolder"});
        // A longer wait, because the inner run sets up a whole fixture and does three exports.
        QVERIFY(run.waitForFinished(6 * kWait));
        QVERIFY2(run.exitCode() == 0, run.readAllStandardOutput() + run.readAllStandardError());
        return;
    }
    // Both ways failed: the case is skipped with the error output of each attempt.
    QSKIP(qPrintable("no mount namespace here, the bind mount case is left out: " + failures.join("; ")));
}

void TestTrailBridge::verifyCoversMeasurementChain()
{
    setUpStation();
    QCOMPARE(signIn(kAdmin, kAdminPw).outcome, authOutcome(0));
    const AuditVerifyAnswer trailOnly = verify();
    QCOMPARE(trailOnly.outcome.code, 0);
    QCOMPARE(trailOnly.failedAt, 0LL);
    const qlonglong trailCount = trailOnly.count;
    // Before the measurement chain is open, verification passes and counts only the trail's
    // records, and failedAt stays 0.
    QVERIFY(trailCount > 0);

    QCOMPARE(openChain("m.db", "m.key"), integrityOutcome(0));
    QCOMPARE(seal("m-1", "{}").outcome.code, 0);
    const AuditVerifyAnswer both = verify();
    QCOMPARE(both.outcome.code, 0);
    // Opening the measurement chain adds a genesis record, and sealing adds one more, so the count
    // grows by 2.
    QCOMPARE(both.count, trailCount + 2); // genesis and the record

    // A measurement record changed behind the chain's back is found.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path("m.db").toUtf8().constData(), &db), SQLITE_OK);
    char *names = nullptr;
    sqlite3_stmt *st = nullptr;
    // The table is found by the word payload in its schema rather than by a fixed name.
    QCOMPARE(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%payload%';", -1,
                                &st, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    const QByteArray table = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    // Rewrites m-1's payload directly in the file, so the record no longer matches what the chain
    // sealed.
    const QByteArray sql = "UPDATE " + table + " SET payload = X'7B7D20' WHERE record_id = 'm-1';";
    QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &names), SQLITE_OK);
    sqlite3_close(db);
    const AuditVerifyAnswer broken = verify();
    // Verification now fails, and failedAt gives a position greater than 0.
    QVERIFY(!broken.outcome.ok());
    QVERIFY(broken.failedAt > 0);
}

void TestTrailBridge::passedVerificationNotesEachChain()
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
    // A second context of its own on the measurement chain's files, only to read that key's public
    // half.
    QCOMPARE(orvik_integrity_open(path("m.db").toUtf8().constData(), path("m.key").toUtf8().constData(), &chain), 0);
    QCOMPARE(orvik_integrity_export_pubkey(chain, &der, &length), 0);
    QCOMPARE(detail.measurementNote.keyFingerprint, fingerprint(der, length));
    std::free(der);
    orvik_integrity_close(chain);
    // The two chains are signed with different keys, so their fingerprints differ.
    QVERIFY(detail.auditNote.keyFingerprint != detail.measurementNote.keyFingerprint);
}

void TestTrailBridge::damagedChainFileIsNeitherPassedNorTampered()
{
    setUpMeasurementChain();
    const QByteArray payload(3000, 'p');
    // 40 records of 3000 bytes make the file span more than 20 pages of 4096 bytes, which the
    // check below requires.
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
    // The page halfway through: with 30 pages the write starts at 15 * 4096 = 61440.
    QVERIFY(file.seek(pages / 2 * 4096));
    QCOMPARE(file.write(QByteArray(4096, 'Z')), 4096);
    file.close();

    const AuditVerifyAnswer answer = verify();
    // A page of garbage gives the corrupt outcome, naming the measurement data and the file, with
    // no records counted.
    QCOMPARE(answer.outcome, auditOutcome(ORVIK_AUDIT_ERR_CORRUPT));
    const VerifyDetail detail = answer.detail;
    QCOMPARE(detail.trail, VerifyDetail::MeasurementData);
    QCOMPARE(detail.damagedFile, QStringLiteral("m.db"));
    QCOMPARE(answer.count, 0LL);
}

void TestTrailBridge::damagedIndexIsDamage_data()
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
void TestTrailBridge::damagedIndexIsDamage()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, index);
    QFETCH(int, trail);
    setUpMeasurementChain();
    {
        // The store lives in its own block, so its connection is closed before the byte is
        // changed.
        MeasurementStore store;
        QCOMPARE(store.open(path("store.db")), 0);
        for (const char *sample : {"S-1", "S-2"}) {
            MeasurementResult result;
            result.sampleId = QLatin1String(sample);
            result.userName = kAdmin;
            result.timestamp = 1700000000;
            result.a260 = 1.5;
            // Each sample is sealed under an id the store draws, and only then inserted with that
            // id.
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
    // Before the damage, the store attaches and verification passes, so a later failure comes only
    // from the changed byte.
    QCOMPARE(attach().outcome.code, 0);
    QCOMPARE(verify().outcome.code, 0);

    // Session, manager and both libraries' state are closed, so no connection keeps the page while
    // it is changed.
    signOut();
    manager.reset();
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    QVERIFY(flipIndexByte(path(file.toUtf8().constData()), index));
    // The quick check still passes and the full check does not, so the damage is only the index no
    // longer matching its table.
    QCOMPARE(sqliteCheck(path(file.toUtf8().constData()), "PRAGMA quick_check;"), QByteArray("ok"));
    QVERIFY(sqliteCheck(path(file.toUtf8().constData()), "PRAGMA integrity_check;") != "ok");

    // The manager is rebuilt and the stores reopened as at start-up. Attaching still succeeds, and
    // only verification reports the corrupt outcome, with the damaged file's group and name and no
    // records counted.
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

QTEST_GUILESS_MAIN(TestTrailBridge)
#include "tst_trailbridge.moc"
