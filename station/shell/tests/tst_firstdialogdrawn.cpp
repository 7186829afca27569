// The action that waits for the first dialog on screen: not before a dialog has been painted, once
// its paint is through, and only once.
#include "FirstDialogDrawn.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>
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

// Waits until the widget has been painted more than `before` times and then for one more turn of
// the event loop: an action that paint queued would have run by the time this returns.
bool paintedAndSettled(const PaintCounter &counter, int before)
{
    if (!QTest::qWaitFor([&] { return counter.paints > before; }))
        return false;
    bool turned = false;
    QObject probe;
    QTimer::singleShot(0, &probe, [&turned] { turned = true; });
    return QTest::qWaitFor([&] { return turned; });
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
    PaintCounter plainPaints(&plain);
    if (plainWindowFirst) {
        QVERIFY(shown(&plain));
        const int before = plainPaints.paints;
        plain.update();
        QVERIFY(paintedAndSettled(plainPaints, before));
        QCOMPARE(runs, 0);
    }

    QVERIFY(shown(dialog.get()));
    QTRY_COMPARE(runs, 1);
    // The whole dialog was drawn before the action ran.
    QVERIFY(dialogPaintsSeen >= 1);
    QVERIFY(labelPaintsSeen >= 1);

    // Later paints and later dialogs run nothing more.
    const int before = dialogPaints.paints;
    dialog->update();
    QDialog second;
    PaintCounter secondPaints(&second);
    QVERIFY(shown(&second));
    QVERIFY(paintedAndSettled(dialogPaints, before));
    QVERIFY(paintedAndSettled(secondPaints, 0));
    QCOMPARE(runs, 1);
}

void TestFirstDialogDrawn::destroyedFirstRunsNothing()
{
    int runs = 0;
    auto hook = std::make_unique<FirstDialogDrawn>(qApp, [&] { ++runs; });
    hook.reset();
    QDialog dialog;
    PaintCounter paints(&dialog);
    QVERIFY(shown(&dialog));
    const int before = paints.paints;
    dialog.update();
    QVERIFY(paintedAndSettled(paints, before));
    QCOMPARE(runs, 0);
}

QTEST_MAIN(TestFirstDialogDrawn)
#include "tst_firstdialogdrawn.moc"
