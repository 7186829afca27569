// The column fit on a real table: columns at their contents' width while they fit, the widest
// giving way first when they do not, titles and cell widgets kept whole, the fit followed when
// the view changes width and when the rows change.
#include "ColumnFit.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace sorvane;

namespace {

// Every shown column lies inside the viewport.
bool allInView(const QTableWidget &table)
{
    const QHeaderView *header = table.horizontalHeader();
    for (int column = 0; column < header->count(); ++column) {
        const int left = header->sectionViewportPosition(column);
        if (left < 0 || left + header->sectionSize(column) > table.viewport()->width())
            return false;
    }
    return true;
}

int textWidth(const QTableWidget &table, const QString &text)
{
    return table.fontMetrics().horizontalAdvance(text);
}

// What the cells of a column ask for, padding included.
int contentsWidth(const QTableWidget &table, int column)
{
    return static_cast<const QAbstractItemView &>(table).sizeHintForColumn(column);
}

} // namespace

class TestColumnFit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fits_data();
    void fits();
    void followsWidthAndRows();
};

void TestColumnFit::fits_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("cells"); // one row; "[button]" is a cell widget
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("stretchLast");
    QTest::addColumn<QList<bool>>("givesWay"); // per column: narrower than its cells ask

    const QString longText = QStringLiteral("a-very-long-account-name-of-a-laboratory-user-长名字");
    QTest::newRow("all fit") << QStringList{"admin", "本地", "正常"} << 600 << false << QList<bool>{false, false, false};
    QTest::newRow("the long one gives way") << QStringList{"admin", longText, "正常", "2026-03-14 09:26"} << 420 << false << QList<bool>{false, true, false, false};
    QTest::newRow("two long ones give way") << QStringList{longText, "本地", longText} << 420 << false << QList<bool>{true, false, true};
    QTest::newRow("stretched last column") << QStringList{longText, "本地", "成功"} << 360 << true << QList<bool>{true, false, false};
    QTest::newRow("a cell widget keeps its width") << QStringList{longText, longText, "[button]"} << 420 << false << QList<bool>{true, true, false};
    // clang-format on
}

void TestColumnFit::fits()
{
    QFETCH(QStringList, cells);
    QFETCH(int, width);
    QFETCH(bool, stretchLast);
    QFETCH(QList<bool>, givesWay);

    QTableWidget table(1, int(cells.size()));
    QStringList titles;
    for (int column = 0; column < cells.size(); ++column)
        titles << QStringLiteral("列%1").arg(column);
    table.setHorizontalHeaderLabels(titles);
    table.horizontalHeader()->setStretchLastSection(stretchLast);
    ColumnFit::keep(&table);
    QPushButton *button = nullptr;
    for (int column = 0; column < cells.size(); ++column) {
        if (cells[column] == QLatin1String("[button]")) {
            button = new QPushButton(QStringLiteral("查看权限"));
            table.setCellWidget(0, column, button);
        } else {
            table.setItem(0, column, new QTableWidgetItem(cells[column]));
        }
    }
    table.resize(width, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));

    QTRY_VERIFY(allInView(table));
    const QHeaderView *header = table.horizontalHeader();
    for (int column = 0; column < cells.size(); ++column) {
        const int size = header->sectionSize(column);
        QVERIFY2(size >= header->sectionSizeHint(column), qPrintable(titles[column]));
        if (button && table.cellWidget(0, column) == button)
            QVERIFY(size >= button->sizeHint().width());
        else
            QCOMPARE(size < contentsWidth(table, column), givesWay[column]);
    }
}

void TestColumnFit::followsWidthAndRows()
{
    const QString longText = QStringLiteral("a-very-long-account-name-of-a-laboratory-user");
    QTableWidget table(1, 3);
    table.setHorizontalHeaderLabels({"用户名", "类型", "结果"});
    ColumnFit::keep(&table);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("admin")));
    table.setItem(0, 1, new QTableWidgetItem(QStringLiteral("本地")));
    table.setItem(0, 2, new QTableWidgetItem(QStringLiteral("成功")));
    table.resize(300, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QTRY_VERIFY(table.columnWidth(0) >= textWidth(table, "admin"));

    // A longer row arrives: its column gives way, the others stay whole.
    table.insertRow(1);
    table.setItem(1, 0, new QTableWidgetItem(longText));
    table.setItem(1, 2, new QTableWidgetItem(QStringLiteral("失败")));
    QTRY_VERIFY(table.columnWidth(0) > textWidth(table, "admin"));
    QTRY_VERIFY(allInView(table));
    QVERIFY(table.columnWidth(0) < textWidth(table, longText));
    QVERIFY(table.columnWidth(2) >= textWidth(table, "失败"));

    // Wider, it shows the whole text; narrower again, it gives way again.
    table.resize(900, 200);
    QTRY_VERIFY(table.columnWidth(0) >= textWidth(table, longText));
    table.resize(300, 200);
    QTRY_VERIFY(table.columnWidth(0) < textWidth(table, longText));
    QVERIFY(allInView(table));

    // A cell widget placed after the fit, as rows scrolled into view get theirs, keeps its width.
    auto *button = new QPushButton(QStringLiteral("查看权限并分配角色"));
    table.setCellWidget(0, 1, button);
    QTRY_VERIFY(table.columnWidth(1) >= button->sizeHint().width());
    QVERIFY(allInView(table));
}

QTEST_MAIN(TestColumnFit)
#include "tst_columnfit.moc"
