// The audit table model: its columns and texts, and its behaviour under QAbstractItemModelTester.
#include "AuditModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace sorvane;

namespace {

// Builds an event whose six shown fields all differ, so each cell check can only pass in its own
// column; the single-digit date and time parts make the cells test check zero-padding. The user is
// a parameter so that rows added in order can be told apart.
AuditEvent sampleEvent(AuditOutcome outcome, const QString &user = QStringLiteral("admin"))
{
    AuditEvent e;
    e.id = 7;
    e.timestamp = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    e.username = user;
    e.action = QStringLiteral("USER_CREATE");
    e.target = QStringLiteral("user:李雷");
    e.oldValue = QStringLiteral("old");
    e.newValue = QStringLiteral("new");
    e.reason = QStringLiteral("从域导入用户");
    e.eventType = AuditEventType::Admin;
    e.outcome = outcome;
    return e;
}

} // namespace

class TestAuditModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headers();
    void cells();
    void outcomeTexts_data();
    void outcomeTexts();
    void outsideCellsAreInvalid_data();
    void outsideCellsAreInvalid();
    void tableHasNoChildren();
    void keepsOrderAndAnnouncesChanges();
};

// Only horizontal display headers carry text: vertical headers, other roles and column 6, one past
// the last, must all be invalid variants.
void TestAuditModel::headers()
{
    AuditModel model;
    const QStringList want = {"时间", "用户", "操作", "对象", "结果", "原因"};
    QCOMPARE(model.columnCount(), want.size());
    for (int c = 0; c < want.size(); ++c)
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), want.at(c));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QVERIFY(!model.headerData(6, Qt::Horizontal).isValid());
}

void TestAuditModel::cells()
{
    AuditModel model;
    model.addEvent(sampleEvent(AuditOutcome::Success));
    // The old and new values of the sample appear in no column; the timestamp is expected as
    // "yyyy-MM-dd HH:mm:ss", e.g. 4 March 2026 05:06:07 gives "2026-03-04 05:06:07".
    const QStringList want = {"2026-03-04 05:06:07", "admin", "USER_CREATE", "user:李雷", "成功", "从域导入用户"};
    for (int c = 0; c < want.size(); ++c) {
        const QVariant v = model.data(model.index(0, c));
        // Every cell, the time included, must come back as a QString, so views show the model's
        // text and not a format of their own.
        QCOMPARE(v.metaType(), QMetaType::fromType<QString>());
        QCOMPARE(v.toString(), want.at(c));
    }
}

void TestAuditModel::outcomeTexts_data()
{
    // clang-format off
    QTest::addColumn<AuditOutcome>("outcome");
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << AuditOutcome::Success << QStringLiteral("成功");
    QTest::newRow("failure") << AuditOutcome::Failure << QStringLiteral("失败");
    QTest::newRow("denied") << AuditOutcome::Denied << QStringLiteral("拒绝");
    // Values outside the enum, above it (7) or below it (-1), must fall back to the 未知 text.
    QTest::newRow("unknown 7") << AuditOutcome(7) << QStringLiteral("未知");
    QTest::newRow("unknown -1") << AuditOutcome(-1) << QStringLiteral("未知");
    // clang-format on
}

void TestAuditModel::outcomeTexts()
{
    QFETCH(AuditOutcome, outcome);
    QFETCH(QString, text);
    AuditModel model;
    model.addEvent(sampleEvent(outcome));
    // Column 4 is the outcome column.
    QCOMPARE(model.data(model.index(0, 4)).toString(), text);
}

void TestAuditModel::outsideCellsAreInvalid_data()
{
    // clang-format off
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    // A valid cell answers only the display role; edit and tool tip roles must stay empty.
    QTest::newRow("edit role") << 0 << 1 << int(Qt::EditRole);
    QTest::newRow("tool tip role") << 0 << 1 << int(Qt::ToolTipRole);
    QTest::newRow("row past the end") << 1 << 1 << int(Qt::DisplayRole);
    QTest::newRow("column past the end") << 0 << 6 << int(Qt::DisplayRole);
    QTest::newRow("negative row") << -1 << 0 << int(Qt::DisplayRole);
    // clang-format on
}

void TestAuditModel::outsideCellsAreInvalid()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    AuditModel model;
    model.addEvent(sampleEvent(AuditOutcome::Success));
    // createIndex reaches cells that index() refuses to make.
    struct Probe : AuditModel
    {
        // The probe is a second model with the same one event, so its results can be compared with
        // the model's own.
        QModelIndex at(int r, int c) const { return createIndex(r, c); }
    } probe;
    probe.addEvent(sampleEvent(AuditOutcome::Success));
    QVERIFY(!model.data(model.index(row, column), role).isValid());
    // Here data() gets indices that index() would have refused, such as row 1 of a one-row model,
    // so its own range checks are what is tested.
    QVERIFY(!probe.data(probe.at(row, column), role).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
}

void TestAuditModel::tableHasNoChildren()
{
    AuditModel model;
    model.addEvent(sampleEvent(AuditOutcome::Success));
    const QModelIndex cell = model.index(0, 0);
    QVERIFY(cell.isValid());
    QCOMPARE(model.rowCount(cell), 0);
    QCOMPARE(model.columnCount(cell), 0);
    // hasChildren is called through QAbstractItemModel, where it is public; the call still reaches
    // the model's own override.
    QVERIFY(!static_cast<const QAbstractItemModel &>(model).hasChildren(cell));
    QCOMPARE(model.rowCount(), 1);
}

void TestAuditModel::keepsOrderAndAnnouncesChanges()
{
    AuditModel model;
    // The tester rechecks the model's structure and signals after every change, and reports any
    // breach as a failure of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    for (const char *user : {"newest", "middle", "oldest"})
        model.addEvent(sampleEvent(AuditOutcome::Success, QString::fromUtf8(user)));
    QCOMPARE(inserted.size(), 3);
    // The rowsInserted arguments are the parent, the first row and the last row: the third event
    // gives first 2 and last 2.
    QCOMPARE(inserted.at(2).at(1).toInt(), 2); // appended at the end, one row each
    QCOMPARE(inserted.at(2).at(2).toInt(), 2);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("newest"));
    QCOMPARE(model.data(model.index(2, 1)).toString(), QStringLiteral("oldest"));

    // Clearing sends one model reset rather than row removals, and the next event lands at row 0.
    model.clear();
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 0);
    model.addEvent(sampleEvent(AuditOutcome::Failure));
    QCOMPARE(model.data(model.index(0, 4)).toString(), QStringLiteral("失败"));
}

// No widgets are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestAuditModel)
#include "tst_auditmodel.moc"
