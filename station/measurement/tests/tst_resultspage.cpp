// The results page: the shared model in a read-only table inside a card. With HALVO_SCREENSHOT_DIR
// set, the filled page is also written there as results-page.png to be looked at.
#include "ResultsPage.h"

#include "Look.h"
#include "MeasurementModel.h"
#include "TolvarEngine.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

using namespace sorvane;

// Qt Test runs initTestCase before the other private slots, so the style and font it sets apply to
// every page built below.
class TstResultsPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void buildsCardWithTable();
    void showsModelAsItChanges();
    void rendersFilledPage();
};

void TstResultsPage::initTestCase()
{
    // Fusion is fixed so that the page's geometry and pixels do not depend on the host platform's
    // own style.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The font list is tried in order, and the CJK families let the Chinese user name set in
    // rendersFilledPage show in the screenshot.
    QApplication::setFont(QFont(QStringList{QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"),
                                            QStringLiteral("Sans Serif")},
                                10));
}

void TstResultsPage::buildsCardWithTable()
{
    MeasurementModel model;
    ResultsPage page(&model);
    QCOMPARE(page.styleSheet(), QString());
    auto *layout = qobject_cast<QVBoxLayout *>(page.layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(20, 20, 20, 20));
    QCOMPARE(layout->count(), 1);
    auto *card = qobject_cast<QFrame *>(layout->itemAt(0)->widget());
    QVERIFY(card);
    QCOMPARE(card->objectName(), QStringLiteral("card"));
    // A stretch of 1 lets the card take all of the page's height inside the 20 px margins.
    QCOMPARE(layout->stretch(0), 1);
    QVERIFY(qobject_cast<QVBoxLayout *>(card->layout()));
    // The page carries no sheet of its own: the station's look gives its card 16 pixels of padding
    // inside the border.
    qApp->setStyleSheet(globalStyleSheet());
    // Polishing applies the application sheet at once, so the contents rect of 17,17 is 1 px of
    // border plus the 16 px of padding.
    page.ensurePolished();
    QCOMPARE(card->contentsRect().topLeft(), QPoint(17, 17));
    // The application sheet is cleared again so that the later tests start without it.
    qApp->setStyleSheet(QString());

    const auto tables = page.findChildren<QTableView *>();
    QCOMPARE(tables.size(), 1);
    QTableView *table = tables.first();
    QCOMPARE(table->parentWidget(), card);
    QCOMPARE(table->model(), &model);
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QVERIFY(table->verticalHeader()->isHidden());
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(table->alternatingRowColors());
}

void TstResultsPage::showsModelAsItChanges()
{
    MeasurementModel model;
    TolvarEngine engine;
    ResultsPage page(&model);
    page.resize(900, 500);
    page.show();
    // The page must be exposed before visualRect gives the real cell geometry that the click below
    // relies on.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *table = page.findChild<QTableView *>();
    model.addMeasurement(engine.measure(1.0));
    model.addMeasurement(engine.measure(1.0));
    QCOMPARE(table->model()->rowCount(), 2);
    // The 7 columns come from the model whether or not it has rows, so the count is still 7 after
    // clear().
    QCOMPARE(table->horizontalHeader()->count(), 7);

    // A double click selects the row and opens no editor.
    const QRect cell = table->visualRect(model.index(1, 2));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 1);
    QVERIFY(!table->indexWidget(model.index(1, 2)));
    QVERIFY(table->findChildren<QLineEdit *>().isEmpty());

    model.clear();
    QCOMPARE(table->model()->rowCount(), 0);
    QCOMPARE(table->horizontalHeader()->count(), 7);
}

void TstResultsPage::rendersFilledPage()
{
    MeasurementModel model;
    TolvarEngine engine;
    // Six sample types with three measurements each give 18 rows to fill the screenshot.
    for (int type = 0; type < 6; ++type) {
        engine.setSampleType(SampleType(type));
        for (int i = 0; i < 3; ++i) {
            MeasurementResult r = engine.measure(1.0);
            r.userName = QStringLiteral("王工程师");
            model.addMeasurement(r);
        }
    }
    ResultsPage page(&model);
    page.resize(1000, 640);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QPixmap shot = page.grab();
    QVERIFY(!shot.isNull());
    const QString out = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
    // Without the variable the test only checks that the grab is not null.
    if (!out.isEmpty())
        QVERIFY(shot.save(QDir(out).filePath(QStringLiteral("results-page.png"))));
}

// QTEST_MAIN creates the QApplication that the widgets need and runs the slots.
QTEST_MAIN(TstResultsPage)
#include "tst_resultspage.moc"
