// The results model: its seven columns, headers and formats, and how it is filled and emptied.
#include "MeasurementModel.h"
#include "MeasurementStore.h"

#include "MeasurementTestSupport.h"
#include "StderrCapture.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// Seconds since the epoch for a local date and time, so the expected "hh:mm:ss" texts hold
// whatever time zone the test runs in.
qint64 localTime(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch();
}

// Every column's text in one row. A cell whose value is not a QString reads as "<not text>", so a
// figure returned as a number fails the comparison instead of being converted to text.
QStringList rowTexts(const MeasurementModel &model, int row)
{
    QStringList out;
    for (int c = 0; c < model.columnCount(); ++c) {
        const QVariant v = model.data(model.index(row, c));
        out << (v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("<not text>"));
    }
    return out;
}

} // namespace

class TstMeasurementModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void headers();
    void cellTexts_data();
    void cellTexts();
    void onlyTextRolesOfValidCells();
    void flatTableHasNoChildren();
    void clearAlwaysResets();
    void loadReplacesWithHistory();
    void nullStoreChangesNothing();
    void cutHistoryIsAnswered();
    void addAppendsOneRow();
    void passesModelTester();

private:
    // Replaced in init before each test, so every store opens a new, empty m.db.
    std::unique_ptr<QTemporaryDir> dir;
};

void TstMeasurementModel::init()
{
    dir = scratchDir();
    QVERIFY(dir->isValid());
}

void TstMeasurementModel::headers()
{
    MeasurementModel model;
    QCOMPARE(model.columnCount(), 7);
    const QStringList want = {"样品编号", "类型", "浓度", "A260", "A280", "A260/280", "时间"};
    for (int c = 0; c < 7; ++c) {
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), want.at(c));
        QVERIFY(!model.headerData(c, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QVERIFY(!model.headerData(c, Qt::Vertical).isValid());
    }
    // Only sections 0 to 6 have a header. Neither 7 nor -1 gives a value, and no row has a
    // vertical header.
    QVERIFY(!model.headerData(7, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(-1, Qt::Horizontal).isValid());
}

void TstMeasurementModel::cellTexts_data()
{
    // clang-format off
    QTest::addColumn<MeasurementResult>("result");
    QTest::addColumn<QStringList>("texts");
    MeasurementResult protein;
    protein.sampleId = QStringLiteral("S-3");
    protein.sampleType = SampleProtein;
    protein.concentration = 0.0123;
    protein.a260 = 0.0041;
    protein.a280 = 0.0312;
    protein.ratio260_280 = 0.13141;
    protein.timestamp = localTime(2026, 3, 4, 9, 5, 7);
    // Each column rounds to its own precision: concentration 0.0123 shows "0.01" (two decimals),
    // A260 0.0041 shows "0.004" (three), and ratio 0.13141 shows "0.13" (two).
    QTest::newRow("protein, morning") << protein << QStringList{"S-3", "Protein", "0.01", "0.004", "0.031", "0.13", "09:05:07"};

    MeasurementResult dna = sampleResult(QStringLiteral("S-12"), localTime(2025, 12, 31, 23, 59, 59));
    // The timestamp falls on a different day from the protein row, yet the cell still holds
    // "23:59:59" without a date.
    QTest::newRow("dsDNA, another day shows the time alone") << dna << QStringList{"S-12", "dsDNA", "65.25", "1.305", "0.713", "1.83", "23:59:59"};

    const char *const names[] = {"dsDNA", "ssDNA", "RNA", "Protein", "Protein-BCA", "Custom"};
    for (int t = 0; t < 6; ++t) {
        MeasurementResult r;
        r.sampleId = QStringLiteral("T");
        r.sampleType = t;
        r.timestamp = localTime(2026, 1, 2, 0, 0, 0);
        // Type indexes 0 to 5 map to the names in order. Zero figures still show their full
        // precision, "0.00" and "0.000".
        QTest::addRow("type %d", t) << r << QStringList{"T", names[t], "0.00", "0.000", "0.000", "0.00", "00:00:00"};
    }
    for (int t : {-1, 6, 99}) {
        MeasurementResult r;
        r.sampleType = t;
        r.timestamp = localTime(2026, 1, 2, 12, 0, 1);
        // An out-of-range stored type leaves the type cell empty. The default sample id also shows
        // as an empty string.
        QTest::addRow("stored type %d shows no type", t)
            << r << QStringList{"", "", "0.00", "0.000", "0.000", "0.00", "12:00:01"};
    }
    // clang-format on
}

void TstMeasurementModel::cellTexts()
{
    QFETCH(MeasurementResult, result);
    QFETCH(QStringList, texts);
    MeasurementModel model;
    model.addMeasurement(result);
    QCOMPARE(rowTexts(model, 0), texts);
    // EditRole gives the same text as the display role.
    for (int c = 0; c < 7; ++c)
        QCOMPARE(model.data(model.index(0, c), Qt::EditRole).toString(), texts.at(c));
}

void TstMeasurementModel::onlyTextRolesOfValidCells()
{
    MeasurementModel model;
    model.addMeasurement(sampleResult(QStringLiteral("S-1"), 1));
    // Only the text roles answer. Every other role, an invalid index, a row or column past the
    // end, and the editable flag all come back empty.
    for (int role : {int(Qt::ToolTipRole), int(Qt::TextAlignmentRole), int(Qt::ForegroundRole), int(Qt::FontRole),
                     int(Qt::DecorationRole), int(Qt::UserRole)})
        QVERIFY(!model.data(model.index(0, 0), role).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
    QVERIFY(!model.index(1, 0).isValid());
    QVERIFY(!model.index(0, 7).isValid());
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
}

void TstMeasurementModel::flatTableHasNoChildren()
{
    MeasurementModel model;
    model.addMeasurement(sampleResult(QStringLiteral("S-1"), 1));
    model.addMeasurement(sampleResult(QStringLiteral("S-2"), 2));
    const QModelIndex cell = model.index(1, 3);
    QVERIFY(cell.isValid());
    QCOMPARE(model.rowCount(cell), 0);
    QCOMPARE(model.columnCount(cell), 0);
    // Called through a QAbstractItemModel reference. A cell of this flat table has no rows,
    // columns or children of its own.
    QVERIFY(!static_cast<const QAbstractItemModel &>(model).hasChildren(cell));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 7);
}

void TstMeasurementModel::clearAlwaysResets()
{
    MeasurementModel model;
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Even an empty model emits one reset per clear. After clearing, the columns and headers stay
    // as they were.
    model.clear();
    QCOMPARE(reset.size(), 1);
    model.addMeasurement(sampleResult(QStringLiteral("S-1"), 1));
    model.clear();
    QCOMPARE(reset.size(), 2);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 7);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("样品编号"));
}

void TstMeasurementModel::loadReplacesWithHistory()
{
    MeasurementStore store;
    QCOMPARE(store.open(dir->filePath(QStringLiteral("m.db"))), 0);
    // Rows go in with timestamps 200 and then 100.
    QVERIFY(!store.insert(sampleResult(QStringLiteral("second"), 200)).isEmpty());
    QVERIFY(!store.insert(sampleResult(QStringLiteral("first"), 100)).isEmpty());
    MeasurementModel model;
    model.addMeasurement(sampleResult(QStringLiteral("shown before"), 300));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // The load replaces the row shown before with a single reset and no row insertions.
    QCOMPARE(model.loadFromStore(&store), 0);
    QCOMPARE(reset.size(), 1);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(model.rowCount(), 2);
    // The loaded rows come back ordered by timestamp, not by the order they were inserted: "first"
    // (100) comes before "second" (200).
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("first"));
    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("second"));
}

void TstMeasurementModel::nullStoreChangesNothing()
{
    MeasurementModel model;
    model.addMeasurement(sampleResult(QStringLiteral("S-1"), 1));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // A null store gives a nonzero code. The model is not reset and keeps its row.
    QVERIFY(model.loadFromStore(nullptr) != 0);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(model.rowCount(), 1);
}

void TstMeasurementModel::cutHistoryIsAnswered()
{
    const QString path = dir->filePath(QStringLiteral("m.db"));
    // The timestamp column reads abs() of the smallest 64-bit integer, which SQLite reports as an
    // integer overflow error. The store opens the view normally, and only reading the history
    // fails.
    QVERIFY(execSql(path, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (-9223372036854775808);"
                          "CREATE VIEW measurements AS SELECT 'r' AS record_id, 's' AS sample_id,"
                          " 0 AS sample_type, 0.0 AS concentration, 0.0 AS a260, 0.0 AS a280, 0.0 AS a230,"
                          " 0.0 AS ratio260_280, 0.0 AS ratio260_230, '' AS user_name, abs(x) AS timestamp"
                          " FROM t;"));
    MeasurementStore store;
    QCOMPARE(store.open(path), 0);
    MeasurementModel model;
    StderrCapture err;
    // The load reports SQLITE_ERROR and logs the store's "load failed" prefix. The model is left
    // without rows.
    QCOMPARE(model.loadFromStore(&store), SQLITE_ERROR);
    QVERIFY(err.text().startsWith("[MeasurementStore] load failed: "));
    QCOMPARE(model.rowCount(), 0);
}

void TstMeasurementModel::addAppendsOneRow()
{
    MeasurementModel model;
    model.addMeasurement(sampleResult(QStringLiteral("S-1"), 1));
    QSignalSpy before(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.addMeasurement(sampleResult(QStringLiteral("S-2"), 2));
    QCOMPARE(before.size(), 1);
    QCOMPARE(inserted.size(), 1);
    // The rowsInserted arguments are parent, first and last. Both equal 1, so exactly one row was
    // appended after the existing one.
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 1);
    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("S-2"));
}

void TstMeasurementModel::passesModelTester()
{
    MeasurementStore store;
    QCOMPARE(store.open(dir->filePath(QStringLiteral("m.db"))), 0);
    for (int i = 0; i < 5; ++i)
        store.insert(sampleResult(QStringLiteral("S-%1").arg(i), 1000 + i, i));
    MeasurementModel model;
    // The tester checks every signal and index through the whole sequence: add, load, add, two
    // clears in a row, and load again.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.addMeasurement(sampleResult(QStringLiteral("new"), 5));
    QCOMPARE(model.loadFromStore(&store), 0);
    model.addMeasurement(sampleResult(QStringLiteral("later"), 2000, 9));
    model.clear();
    model.clear();
    QCOMPARE(model.loadFromStore(&store), 0);
    // clear empties only the model, not the store, so the final load lists all five stored rows
    // again and drops "new" and "later".
    QCOMPARE(model.rowCount(), 5);
}

QTEST_GUILESS_MAIN(TstMeasurementModel)
#include "tst_measurementmodel.moc"
