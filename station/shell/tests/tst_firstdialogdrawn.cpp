// The action that waits for the first dialog on screen: not before a dialog has been painted, once
// its paint is through, and only once.
#include "FirstDialogDrawn.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace sorvane;

namespace {

// Counts the paints a widget received.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

bool shown(QWidget *window)
{
    window->resize(320, 200);
    window->show();
    return QTest::qWaitForWindowExposed(window);
}

} // namespace

class TestFirstDialogDrawn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitsForADialogsPaint_data();
    void waitsForADialogsPaint();
    void destroyedFirstRunsNothing();
};

void TestFirstDialogDrawn::waitsForADialogsPaint_data()
{
    // clang-format off
    QTest::addColumn<bool>("plainWindowFirst");
    QTest::newRow("a dialog first") << false;
    QTest::newRow("a plain window before the dialog") << true;
    // clang-format on
}

void TestFirstDialogDrawn::waitsForADialogsPaint()
{
    QFETCH(bool, plainWindowFirst);
    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    auto *layout = new QVBoxLayout(dialog.get());
    QLabel *label = new QLabel(QStringLiteral("标签"), dialog.get());
    layout->addWidget(label);
    PaintCounter dialogPaints(dialog.get());
    PaintCounter labelPaints(label);

    int runs = 0;
    int dialogPaintsSeen = -1;
    int labelPaintsSeen = -1;
    FirstDialogDrawn hook(qApp, [&] {
        ++runs;
        dialogPaintsSeen = dialogPaints.paints;
        labelPaintsSeen = labelPaints.paints;
    });

    QWidget plain;
    if (plainWindowFirst) {
        QVERIFY(shown(&plain));
        plain.update();
        QTest::qWait(50);
        QCOMPARE(runs, 0);
    }

    QVERIFY(shown(dialog.get()));
    QTRY_COMPARE(runs, 1);
    // The whole dialog was drawn before the action ran.
    QVERIFY(dialogPaintsSeen >= 1);
    QVERIFY(labelPaintsSeen >= 1);

    // Later paints and later dialogs run nothing more.
    dialog->update();
    QDialog second;
    QVERIFY(shown(&second));
    QTest::qWait(50);
    QCOMPARE(runs, 1);
}

void TestFirstDialogDrawn::destroyedFirstRunsNothing()
{
    int runs = 0;
    auto hook = std::make_unique<FirstDialogDrawn>(qApp, [&] { ++runs; });
    hook.reset();
    QDialog dialog;
    QVERIFY(shown(&dialog));
    dialog.update();
    QTest::qWait(50);
    QCOMPARE(runs, 0);
}

QTEST_MAIN(TestFirstDialogDrawn)
#include "tst_firstdialogdrawn.moc"
