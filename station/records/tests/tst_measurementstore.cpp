// The measurement database: its exact table, record ids, order, text handling and failure lines.
#include "MeasurementStore.h"

#include "MeasurementTestSupport.h"
#include "StderrCapture.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// A record id split into its millisecond and counter parts; -1 when it has not the form.
std::pair<qint64, int> idParts(const QString &id)
{
    // The millisecond part, a counter of at least three digits, then sixteen lowercase hex digits;
    // anything else, a trailing blank included, does not match.
    static const QRegularExpression form(QStringLiteral("^MEAS-(\\d+)-(\\d{3,})-[0-9a-f]{16}$"));
    const auto m = form.match(id);
    if (!m.hasMatch())
        return {-1, -1};
    // The counter is read as a number, so "007" gives 7 and "1000" gives 1000.
    return {m.captured(1).toLongLong(), m.captured(2).toInt()};
}

} // namespace

class TstMeasurementStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void createsExactTable();
    void newDatabaseIsOwnerOnly();
    void unopenedStoreDoesNothing();
    void recordIdsCountInThisRun();
    void failedInsertUsesUpCounter();
    void roundTripsEveryField_data();
    void roundTripsEveryField();
    void readsBrokenStoredTextWhole();
    void ordersByTimeThenRecordId();
    void reopenKeepsRows();
    void highestSampleNumber_data();
    void highestSampleNumber();
    void failuresPrintOneLine_data();
    void failuresPrintOneLine();
    void claimGoesOnAfterStoredIds_data();
    void claimGoesOnAfterStoredIds();
    void twoProcessesNeverShareAnId();

private:
    // A new scratch directory for each test function, made in init.
    std::unique_ptr<QTemporaryDir> dir;
    QString dbPath;
};

// Runs before every test function, so each one starts in an empty directory with no database file.
void TstMeasurementStore::init()
{
    dir = scratchDir();
    QVERIFY(dir->isValid());
    dbPath = dir->filePath(QStringLiteral("halvo_measurement.db"));
}

// Under the usual umask a new database is its owner's alone; one already there keeps its mode.
void TstMeasurementStore::newDatabaseIsOwnerOnly()
{
    // With 022 only group and other write are masked, so a file left with no group or other read
    // at all shows that open itself narrows the mode.
    const mode_t oldMask = umask(022);
    {
        MeasurementStore store;
        QCOMPARE(store.open(dbPath), 0);
        // The store is closed at the end of this scope, before the mask is restored and the mode
        // is read.
        QVERIFY(!store.insert(sampleResult(QStringLiteral("S-1"), 1)).isEmpty());
    }
    umask(oldMask);
    // Qt's ReadUser and WriteUser are the current user's bits, here the owner's as well, so this
    // is read and write for the owner and nothing for anyone else.
    QCOMPARE(QFile::permissions(dbPath),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A mode widened afterwards must survive a second open.
    QVERIFY(QFile::setPermissions(dbPath, QFile::permissions(dbPath) | QFileDevice::ReadGroup));
    MeasurementStore again;
    QCOMPARE(again.open(dbPath), 0);
    QVERIFY(QFile::permissions(dbPath) & QFileDevice::ReadGroup);
}

void TstMeasurementStore::createsExactTable()
{
    QVERIFY(!QFile::exists(dbPath));
    {
        MeasurementStore store;
        QCOMPARE(store.open(dbPath), 0);
        QVERIFY(store.isOpen());
    }
    // Opening alone creates the file.
    QVERIFY(QFile::exists(dbPath));
    // cid, name, type, notnull, default, pk
    const QList<QVariantList> want = {
        {0, "record_id", "TEXT", 0, QVariant(), 1},      {1, "sample_id", "TEXT", 1, QVariant(), 0},
        {2, "sample_type", "INTEGER", 1, QVariant(), 0}, {3, "concentration", "REAL", 1, QVariant(), 0},
        {4, "a260", "REAL", 1, QVariant(), 0},           {5, "a280", "REAL", 1, QVariant(), 0},
        {6, "a230", "REAL", 1, QVariant(), 0},           {7, "ratio260_280", "REAL", 1, QVariant(), 0},
        {8, "ratio260_230", "REAL", 1, QVariant(), 0},   {9, "user_name", "TEXT", 1, QVariant(), 0},
        {10, "timestamp", "INTEGER", 1, QVariant(), 0},  {11, "created_at", "INTEGER", 1, QVariant(), 0},
    };
    const QList<QVariantList> got = querySql(dbPath, "PRAGMA table_info(measurements);");
    QCOMPARE(got.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        QCOMPARE(got[i].size(), 6);
        // A null default counts as equal by isNull, whatever type each QVariant carries.
        for (int c = 0; c < 6; ++c)
            QVERIFY2(got[i][c] == want[i][c] || (got[i][c].isNull() && want[i][c].isNull()),
                     qPrintable(QStringLiteral("column %1 field %2: %3").arg(i).arg(c).arg(got[i][c].toString())));
    }
    // The results and the last sample number handed out, no index beyond the primary keys' own,
    // the default journal.
    const auto objects = querySql(dbPath, "SELECT type, name FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name;");
    QCOMPARE(objects.size(), 2);
    QCOMPARE(objects[0][0].toString(), QStringLiteral("table"));
    QCOMPARE(objects[0][1].toString(), QStringLiteral("measurements"));
    QCOMPARE(objects[1][0].toString(), QStringLiteral("table"));
    QCOMPARE(objects[1][1].toString(), QStringLiteral("sample_numbers"));
    // "delete" is SQLite's default journal mode, so open sets no other.
    QCOMPARE(querySql(dbPath, "PRAGMA journal_mode;")[0][0].toString(), QStringLiteral("delete"));
}

void TstMeasurementStore::unopenedStoreDoesNothing()
{
    MeasurementStore store;
    // Captures stderr from here on: an unopened store refuses without printing.
    StderrCapture err;
    QVERIFY(store.insert(sampleResult(QStringLiteral("S-1"), 100)).isEmpty());
    int code = 0;
    QVERIFY(store.loadAll(&code).isEmpty());
    // loadAll reports a failure rather than an empty history.
    QVERIFY(code != 0); // not the whole history: there is none to read
    QVERIFY(store.loadAll().isEmpty());
    QCOMPARE(err.text(), QByteArray());
    // The refused insert did not move the counter.
    QCOMPARE(store.open(dbPath), 0);
    // The first insert after opening gets counter 1, so the refused insert on the unopened store
    // used none up.
    QCOMPARE(idParts(store.insert(sampleResult(QStringLiteral("S-1"), 100))).second, 1);
}

void TstMeasurementStore::recordIdsCountInThisRun()
{
    MeasurementStore store;
    QCOMPARE(store.open(dbPath), 0);
    QStringList ids;
    // The millisecond part of each id must lie between these two readings.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    for (int i = 1; i <= 1000; ++i)
        ids << store.insert(sampleResult(QStringLiteral("S-%1").arg(i), 100 + i));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // The counter is padded to three digits and grows wider past 999.
    QVERIFY(ids.first().contains(QLatin1String("-001-")));
    QVERIFY(ids.at(9).contains(QLatin1String("-010-")));
    QVERIFY(ids.at(99).contains(QLatin1String("-100-")));
    QVERIFY(ids.last().contains(QLatin1String("-1000-")));
    for (int i = 0; i < ids.size(); ++i) {
        const auto [ms, counter] = idParts(ids.at(i));
        QCOMPARE(counter, i + 1);
        QVERIFY(ms >= before && ms <= after);
    }
    // Ids made within one millisecond differ in the counter alone, and each is stored once.
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    QCOMPARE(querySql(dbPath, "SELECT COUNT(DISTINCT record_id) FROM measurements;")[0][0].toInt(), 1000);
    const auto created = querySql(dbPath, "SELECT MIN(created_at), MAX(created_at) FROM measurements;");
    // created_at is in seconds; its bounds are the run's millisecond readings divided by 1000,
    // with one second of slack above.
    QVERIFY(created[0][0].toLongLong() >= before / 1000 && created[0][1].toLongLong() <= after / 1000 + 1);
    // A new store object is a new run: its counter starts again.
    MeasurementStore next;
    QCOMPARE(next.open(dbPath), 0);
    // Counter 1 again on a file that already holds a thousand rows.
    QCOMPARE(idParts(next.insert(sampleResult(QStringLiteral("S-1"), 5))).second, 1);
}

void TstMeasurementStore::failedInsertUsesUpCounter()
{
    // The same columns with a check that refuses one sample type.
    QVERIFY(execSql(dbPath, "CREATE TABLE measurements (record_id TEXT PRIMARY KEY, sample_id TEXT NOT NULL,"
                            " sample_type INTEGER NOT NULL CHECK (sample_type < 100), concentration REAL NOT NULL,"
                            " a260 REAL NOT NULL, a280 REAL NOT NULL, a230 REAL NOT NULL,"
                            " ratio260_280 REAL NOT NULL, ratio260_230 REAL NOT NULL, user_name TEXT NOT NULL,"
                            " timestamp INTEGER NOT NULL, created_at INTEGER NOT NULL);"));
    MeasurementStore store;
    QCOMPARE(store.open(dbPath), 0);
    QCOMPARE(idParts(store.insert(sampleResult(QStringLiteral("S-1"), 1))).second, 1);
    {
        StderrCapture err;
        // The third argument of sampleResult is the sample type, and 150 breaks the CHECK.
        QVERIFY(store.insert(sampleResult(QStringLiteral("S-2"), 2, 150)).isEmpty());
        // The failure is printed with SQLite's own message after the prefix.
        QVERIFY(err.text().startsWith("[MeasurementStore] insert failed: CHECK constraint failed"));
    }
    // Counter 3: the failed insert used up 2.
    QCOMPARE(idParts(store.insert(sampleResult(QStringLiteral("S-3"), 3))).second, 3);
    QCOMPARE(store.loadAll().size(), 2);
    // The caller that stores under its own record id learns the code.
    StderrCapture err;
    int code = SQLITE_OK;
    // insertAs reports SQLite's code instead of an empty id.
    QVERIFY(!store.insertAs(store.drawRecordId(), sampleResult(QStringLiteral("S-4"), 4, 150), false, &code));
    QCOMPARE(code, SQLITE_CONSTRAINT);
    QVERIFY(store.insertAs(store.drawRecordId(), sampleResult(QStringLiteral("S-5"), 5), false, &code));
    // A later success sets the code back to SQLITE_OK.
    QCOMPARE(code, SQLITE_OK);
}

void TstMeasurementStore::roundTripsEveryField_data()
{
    // clang-format off
    QTest::addColumn<QString>("sampleId");
    QTest::addColumn<QString>("userName");
    // The bytes SQLite's hex() shows for the stored sample id, or empty when they are the UTF-8 of
    // sampleId.
    QTest::addColumn<QString>("storedSampleHex"); // the bytes in the column, empty: UTF-8 of sampleId
    QTest::addColumn<QString>("readSampleId");
    QTest::newRow("plain") << QStringLiteral("S-1") << QStringLiteral("operator") << QString() << QStringLiteral("S-1");
    QTest::newRow("empty user") << QStringLiteral("S-2") << QString() << QString() << QStringLiteral("S-2");
    QTest::newRow("chinese user") << QStringLiteral("样品-七") << QStringLiteral("王工程师") << QString() << QStringLiteral("样品-七");
    QTest::newRow("character outside the BMP") << QStringLiteral("S-\U0001F9EA") << QStringLiteral("op") << QString() << QStringLiteral("S-\U0001F9EA");
    QTest::newRow("SQL in the text stays text") << QStringLiteral("x'); DROP TABLE measurements;--") << QStringLiteral("a\"b'c") << QString() << QStringLiteral("x'); DROP TABLE measurements;--");
    // A lone surrogate has no UTF-8 form, so the stored bytes are given outright and the id reads
    // back with U+FFFD in its place.
    QTest::newRow("lone high surrogate becomes U+FFFD") << (QStringLiteral("S-") + QChar(0xD83E) + QStringLiteral("1")) << QStringLiteral("op") << QStringLiteral("532DEFBFBD31") << (QStringLiteral("S-") + QChar(QChar::ReplacementCharacter) + QStringLiteral("1"));
    QTest::newRow("lone low surrogate at the end") << (QStringLiteral("S") + QChar(0xDC00)) << QStringLiteral("op") << QStringLiteral("53EFBFBD") << (QStringLiteral("S") + QChar(QChar::ReplacementCharacter));
    // clang-format on
}

void TstMeasurementStore::roundTripsEveryField()
{
    QFETCH(QString, sampleId);
    QFETCH(QString, userName);
    QFETCH(QString, storedSampleHex);
    QFETCH(QString, readSampleId);
    MeasurementStore store;
    QCOMPARE(store.open(dbPath), 0);
    MeasurementResult in = sampleResult(sampleId, 1765000000, SampleProteinBca);
    in.userName = userName;
    const QString id = store.insert(in);
    QVERIFY(!id.isEmpty());

    // hex() and typeof() show the bytes and storage class SQLite holds, not the text as read back.
    const auto raw = querySql(dbPath, "SELECT record_id, hex(sample_id), hex(user_name), typeof(user_name),"
                                      " sample_type, timestamp FROM measurements;");
    QCOMPARE(raw.size(), 1);
    QCOMPARE(raw[0][0].toString(), id);
    QCOMPARE(raw[0][1].toString(),
             storedSampleHex.isEmpty() ? QString::fromLatin1(sampleId.toUtf8().toHex().toUpper()) : storedSampleHex);
    QCOMPARE(raw[0][2].toString(), QString::fromLatin1(userName.toUtf8().toHex().toUpper()));
    QCOMPARE(raw[0][3].toString(), QStringLiteral("text")); // an empty name is '' and never NULL
    // The table with its key index, and the sample numbers' table.
    QCOMPARE(querySql(dbPath, "SELECT COUNT(*) FROM sqlite_master;")[0][0].toInt(), 3);

    const QList<MeasurementResult> out = store.loadAll();
    QCOMPARE(out.size(), 1);
    const MeasurementResult &r = out[0];
    QCOMPARE(r.sampleId, readSampleId);
    QCOMPARE(r.userName, userName);
    QCOMPARE(r.sampleType, int(SampleProteinBca));
    // Compared exactly: a REAL column keeps a double bit for bit.
    QCOMPARE(r.concentration, in.concentration);
    QCOMPARE(r.a260, in.a260);
    QCOMPARE(r.a280, in.a280);
    QCOMPARE(r.a230, in.a230);
    QCOMPARE(r.ratio260_280, in.ratio260_280);
    QCOMPARE(r.ratio260_230, in.ratio260_230);
    QCOMPARE(r.timestamp, in.timestamp);
}

void TstMeasurementStore::readsBrokenStoredTextWhole()
{
    MeasurementStore store;
    QCOMPARE(store.open(dbPath), 0);
    // Written by some other tool: an invalid byte and a character cut at the end of the text.
    QVERIFY(execSql(dbPath, "INSERT INTO measurements VALUES ('MEAS-1-001', CAST(X'532DFF31' AS TEXT), 7,"
                            " 1, 2, 3, 4, 5, 6, CAST(X'E78E8BE5' AS TEXT), 10, 10);"));
    // The row is neither skipped nor cut short; each bad byte sequence becomes U+FFFD.
    const QList<MeasurementResult> out = store.loadAll();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].sampleId, QStringLiteral("S-\uFFFD1"));
    QVERIFY(out[0].userName.startsWith(QStringLiteral("王")));
    QVERIFY(out[0].userName.endsWith(QChar(QChar::ReplacementCharacter)));
    // A type outside the enum's range is read back as stored.
    QCOMPARE(out[0].sampleType, 7);
}

void TstMeasurementStore::ordersByTimeThenRecordId()
{
    MeasurementStore store;
    QCOMPARE(store.open(dbPath), 0);
    // Times 20 and 30 are each shared by two rows, so their order comes from the record ids alone;
    // -5 shows a negative time sorts first.
    QVERIFY(execSql(dbPath, "INSERT INTO measurements VALUES"
                            " ('MEAS-2-010', 'c', 0, 0, 0, 0, 0, 0, 0, '', 20, 1),"
                            " ('MEAS-9-001', 'a', 0, 0, 0, 0, 0, 0, 0, '', 10, 1),"
                            " ('MEAS-2-009', 'b', 0, 0, 0, 0, 0, 0, 0, '', 20, 1),"
                            " ('MEAS-10-001', 'e', 0, 0, 0, 0, 0, 0, 0, '', 30, 1),"
                            " ('MEAS-1-1000', 'd', 0, 0, 0, 0, 0, 0, 0, '', 30, 1),"
                            " ('MEAS-0-001', 'z', 0, 0, 0, 0, 0, 0, 0, '', -5, 1);"));
    // Stored through the store with times that fall between the rows above.
    store.insert(sampleResult(QStringLiteral("late"), 40));
    store.insert(sampleResult(QStringLiteral("early"), 15));
    QStringList order;
    // Preset to -1 so the check below shows loadAll set it to 0.
    int code = -1;
    for (const MeasurementResult &r : store.loadAll(&code))
        order << r.sampleId;
    QCOMPARE(code, 0);
    // Equal times by record id as text: "MEAS-1-1000" before "MEAS-10-001", "-009" before "-010".
    QCOMPARE(order, (QStringList{"z", "a", "early", "b", "c", "d", "e", "late"}));
}

void TstMeasurementStore::reopenKeepsRows()
{
    {
        MeasurementStore store;
        QCOMPARE(store.open(dbPath), 0);
        for (int i = 0; i < 3; ++i)
            QVERIFY(!store.insert(sampleResult(QStringLiteral("S-%1").arg(i), i)).isEmpty());
    }
    MeasurementStore again;
    QCOMPARE(again.open(dbPath), 0);
    // The rows are in the file, not in the store object.
    QCOMPARE(again.loadAll().size(), 3);
    // Opening another file replaces the connection.
    QCOMPARE(again.open(dir->filePath(QStringLiteral("other.db"))), 0);
    // A new file: none of the first file's rows.
    QCOMPARE(again.loadAll().size(), 0);
}

void TstMeasurementStore::highestSampleNumber_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("sampleIds");
    QTest::addColumn<qint64>("highest");
    QTest::newRow("none stored") << QStringList() << qint64(0);
    QTest::newRow("in order") << QStringList{"S-1", "S-2", "S-3"} << qint64(3);
    QTest::newRow("by number, not by text") << QStringList{"S-9", "S-10", "S-2"} << qint64(10);
    // Only "S-" followed by digits counts: trailing letters, another prefix, no digits, a
    // lowercase s, a trailing blank and other scripts are all skipped.
    QTest::newRow("only the instrument's form") << QStringList{"S-4", "S-12a", "X-40", "S-", "s-50", "S-7 ", "样品-60"} << qint64(4);
    // Read as a number, so leading zeros give 12.
    QTest::newRow("leading zeros") << QStringList{"S-0012", "S-3"} << qint64(12);
    // Too large for 32 bits; the number is a qint64.
    QTest::newRow("beyond 32 bits") << QStringList{"S-99999999999", "S-5"} << qint64(99999999999);
    // clang-format on
}

void TstMeasurementStore::highestSampleNumber()
{
    QFETCH(QStringList, sampleIds);
    QFETCH(qint64, highest);
    MeasurementStore store;
    int code = -1;
    // An unopened store reports no stored number and code 0, not a failure.
    QCOMPARE(store.highestSampleNumber(&code), qint64(0)); // nothing stored in a store not open
    QCOMPARE(code, 0);
    QCOMPARE(store.open(dbPath), 0);
    for (const QString &id : sampleIds)
        QVERIFY(!store.insert(sampleResult(id, 100)).isEmpty());
    code = -1;
    QCOMPARE(store.highestSampleNumber(&code), highest);
    QCOMPARE(code, 0);
}

void TstMeasurementStore::failuresPrintOneLine_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("fixture"); // SQL run on the file first; "garbage" writes no database
    QTest::addColumn<QString>("file");
    // Which call is checked: open, insert or load.
    QTest::addColumn<QString>("operation");
    // The code that call must report; unused for insert, which reports none.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("open: no such directory") << QByteArray() << QStringLiteral("missing/m.db") << "open" << SQLITE_CANTOPEN << QByteArray("[MeasurementStore] open failed: unable to open database file\n");
    // 4096 bytes of 'x': the file opens, but making the table fails, and open reports that code
    // with the store left unopened.
    QTest::newRow("create: not a database") << QByteArray("garbage") << QStringLiteral("m.db") << "open" << SQLITE_NOTADB << QByteArray("[MeasurementStore] create table failed: file is not a database\n");
    // A view named measurements: open succeeds, and the insert fails when its statement is
    // prepared.
    QTest::newRow("prepare insert: a view of that name") << QByteArray("CREATE VIEW measurements AS SELECT 'r' AS record_id, 's' AS sample_id, 0 AS sample_type," " 0.0 AS concentration, 0.0 AS a260, 0.0 AS a280, 0.0 AS a230, 0.0 AS ratio260_280," " 0.0 AS ratio260_230, '' AS user_name, 0 AS timestamp;") << QStringLiteral("m.db") << "insert" << 0 << QByteArray("[MeasurementStore] prepare insert failed: cannot modify measurements because it is a view\n");
    // The table lacks ratio260_230, so preparing the select fails.
    QTest::newRow("prepare select: a column missing") << QByteArray("CREATE TABLE measurements (record_id TEXT PRIMARY KEY, sample_id TEXT, sample_type INTEGER," " concentration REAL, a260 REAL, a280 REAL, a230 REAL, ratio260_280 REAL, user_name TEXT," " timestamp INTEGER, created_at INTEGER);") << QStringLiteral("m.db") << "load" << SQLITE_ERROR << QByteArray("[MeasurementStore] prepare select failed: no such column: ratio260_230\n");
    // abs() of the smallest 64-bit integer overflows on the view's second row, so the read stops
    // partway and reports the error.
    QTest::newRow("read stops on an error") << QByteArray("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (-9223372036854775808), (3);" "CREATE VIEW measurements AS SELECT 'r' || x AS record_id, 's' AS sample_id, 0 AS sample_type," " 0.0 AS concentration, 0.0 AS a260, 0.0 AS a280, 0.0 AS a230, 0.0 AS ratio260_280," " 0.0 AS ratio260_230, '' AS user_name, abs(x) AS timestamp FROM t;") << QStringLiteral("m.db") << "load" << SQLITE_ERROR << QByteArray("[MeasurementStore] load failed: integer overflow\n");
    // clang-format on
}

void TstMeasurementStore::failuresPrintOneLine()
{
    QFETCH(QByteArray, fixture);
    QFETCH(QString, file);
    QFETCH(QString, operation);
    QFETCH(int, code);
    QFETCH(QByteArray, line);
    const QString path = dir->filePath(file);
    if (fixture == "garbage") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    } else if (!fixture.isEmpty()) {
        QVERIFY(execSql(path, fixture.constData()));
    }
    MeasurementStore store;
    // Capture starts before open, so open's own failure lines are caught too.
    StderrCapture err;
    const int openCode = store.open(path);
    if (operation == QLatin1String("open")) {
        QCOMPARE(openCode, code);
        QVERIFY(!store.isOpen());
        // Exactly one line, and nothing else printed.
        QCOMPARE(err.text(), line);
        return;
    }
    QCOMPARE(openCode, 0);
    if (operation == QLatin1String("insert")) {
        QVERIFY(store.insert(sampleResult(QStringLiteral("S-1"), 1)).isEmpty());
    } else {
        int got = 0;
        store.loadAll(&got);
        QCOMPARE(got, code);
    }
    QCOMPARE(err.text(), line);
}

void TstMeasurementStore::claimGoesOnAfterStoredIds_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("sampleIds");
    QTest::addColumn<QList<qint64>>("claimed");
    QTest::newRow("new store") << QStringList() << QList<qint64>{1, 2, 3};
    QTest::newRow("after the stored ids") << QStringList{"S-4", "S-9", "S-2"} << QList<qint64>{10, 11};
    QTest::newRow("beyond 32 bits") << QStringList{"S-99999999999"} << QList<qint64>{100000000000};
    // clang-format on
}

// Numbers already claimed are never handed out again, by a new store object on the file either,
// and rows stored without a claim (a store from before the claims) are gone past.
void TstMeasurementStore::claimGoesOnAfterStoredIds()
{
    QFETCH(QStringList, sampleIds);
    QFETCH(QList<qint64>, claimed);
    {
        MeasurementStore store;
        int code = -1;
        // Unlike highestSampleNumber, a claim on an unopened store is a failure: 0 and
        // SQLITE_MISUSE.
        QCOMPARE(store.claimSampleNumber(&code), qint64(0));
        QCOMPARE(code, SQLITE_MISUSE);
        QCOMPARE(store.open(dbPath), 0);
        for (const QString &id : sampleIds)
            QVERIFY(!store.insert(sampleResult(id, 100)).isEmpty());
        for (qint64 want : claimed) {
            // Each claim is one above the last: 10 and 11 after a highest stored 9.
            QCOMPARE(store.claimSampleNumber(&code), want);
            QCOMPARE(code, 0);
        }
    }
    MeasurementStore again;
    QCOMPARE(again.open(dbPath), 0);
    // A new object on the file goes on from the last claim, so the claims are kept in the file.
    QCOMPARE(again.claimSampleNumber(), claimed.last() + 1);
}

// Two stations measuring into one file: each claims its sample number and stores its row under a
// record id of its own, both as fast as they can, started at the same moment. Every row is
// stored, and no sample id or record id is there twice.
void TstMeasurementStore::twoProcessesNeverShareAnId()
{
    constexpr int kEach = 300;
    {
        // The file and its tables exist before either child opens it.
        MeasurementStore created;
        QCOMPARE(created.open(dbPath), 0);
    }
    int start[2];
    // A start gate: both children block in read until the parent closes the write end.
    QCOMPARE(::pipe(start), 0);
    pid_t children[2];
    for (pid_t &child : children) {
        child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(start[1]);
            char go = 0;
            // End of file means go; a byte or an error counts as a failure.
            int failed = ::read(start[0], &go, 1) == 0 ? 0 : 1; // the parent's close starts both
            MeasurementStore store;
            // open's nonzero code marks the child failed, and the loop then never runs.
            failed |= store.open(dbPath);
            for (int i = 0; i < kEach && failed == 0; ++i) {
                int code = 0;
                const qint64 number = store.claimSampleNumber(&code);
                // A failed claim or insert ends the loop at once.
                failed = code != 0
                         || !store.insertAs(store.drawRecordId(),
                                            sampleResult(QStringLiteral("S-%1").arg(number), 100 + i));
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        // Both children are waited for; either one exiting nonzero fails the test.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a child's claim or insert failed");
    }
    const auto counts
        = querySql(dbPath, "SELECT COUNT(*), COUNT(DISTINCT sample_id), COUNT(DISTINCT record_id) FROM measurements;");
    // 600 rows with 600 distinct sample ids and 600 distinct record ids: no claim and no record id
    // was handed to both children.
    QCOMPARE(counts[0][0].toInt(), 2 * kEach);
    QCOMPARE(counts[0][1].toInt(), 2 * kEach);
    QCOMPARE(counts[0][2].toInt(), 2 * kEach);
}

// Runs every private slot with a QCoreApplication, no GUI.
QTEST_GUILESS_MAIN(TstMeasurementStore)
#include "tst_measurementstore.moc"
