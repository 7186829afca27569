// Tests of the candidate bar on a shown window whose candidate area is sized exactly, with the
// 20 px candidate font the keyboard style sheets use.
#include "CandidateBar.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using glyphon::CandidateBar;

namespace {

// The start index and the size of each page, in page order.
struct Pages
{
    QList<int> starts;
    QList<int> sizes;
};

// Walks the pages from the first and comes back to the page it started from.
Pages pagesOf(CandidateBar &bar)
{
    // The loops end because previousPage() and nextPage() return false at either end. The bar is
    // left on its first page, whatever page it was on before.
    while (bar.previousPage()) {}
    Pages pages;
    do {
        pages.starts.append(bar.pageStart());
        pages.sizes.append(bar.pageSize());
    } while (bar.nextPage());
    while (bar.previousPage()) {}
    return pages;
}

// The stem followed by a two-digit index, for example ("c", 3) gives c00, c01, c02. Every text has
// the same length, so the buttons come out the same width.
QStringList numberedCandidates(const QString &stem, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(stem + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    return list;
}

} // namespace

class TestCandidateBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void newBarIsEmpty();
    void stylingNamesAndFocus();
    void fivePerPageOfAbout100px();
    void neverMoreThanNinePerPage();
    void wideCandidateSitsAlone();
    void sameListKeepsPage_data();
    void sameListKeepsPage();
    void emptyListHidesButtons();
    void idleHintWaitsForEmptyPreedit();
    void pagingStopsAtEitherEnd();
    void narrowingKeepsFirstCandidateVisible();

private:
    QPushButton *button(int position) const;
    QWidget *area() const;
    void setAreaWidth(int width);
    QList<QPushButton *> shownButtons() const;

    CandidateBar *bar = nullptr;
};

void TestCandidateBar::init()
{
    // The candidate font must be set before the bar is shown, and the exposed window gives real
    // widths to measure.
    bar = new CandidateBar;
    bar->setStyleSheet(QStringLiteral("QPushButton[candidateKey=\"true\"] { font-size: 20px; }"));
    bar->setComposition(QStringLiteral("p"), {});
    bar->show();
    QVERIFY(QTest::qWaitForWindowExposed(bar));
}

void TestCandidateBar::cleanup()
{
    delete bar;
    bar = nullptr;
}

QPushButton *TestCandidateBar::button(int position) const
{
    // Positions 0 to 8 are the nine candidate buttons; the result is null for any other position.
    return bar->findChild<QPushButton *>(QStringLiteral("keyboardCandidate_%1").arg(position));
}

QWidget *TestCandidateBar::area() const
{
    return button(0)->parentWidget();
}

void TestCandidateBar::setAreaWidth(int width)
{
    // Grows or shrinks the bar by the difference, so the candidate area ends up at the wanted
    // width. With bar 800, area 700 and a wanted 600, the bar becomes 700. processEvents() lets
    // the layout apply the new size before it is checked.
    bar->resize(bar->width() + width - area()->width(), bar->height());
    QCoreApplication::processEvents();
    QCOMPARE(area()->width(), width);
}

QList<QPushButton *> TestCandidateBar::shownButtons() const
{
    QList<QPushButton *> shown;
    for (int position = 0; position < 9; ++position) {
        if (button(position)->isVisible())
            shown.append(button(position));
    }
    return shown;
}

void TestCandidateBar::newBarIsEmpty()
{
    CandidateBar fresh;
    // With no composition, the preedit label shows the "拼音" hint.
    QCOMPARE(fresh.findChild<QLabel *>(QStringLiteral("keyboardPreedit"))->text(), QStringLiteral("拼音"));
    for (int position = 0; position < 9; ++position) {
        auto *candidate = fresh.findChild<QPushButton *>(QStringLiteral("keyboardCandidate_%1").arg(position));
        QVERIFY(candidate);
        QVERIFY(candidate->isHidden());
        QVERIFY(candidate->text().isEmpty());
    }
    QVERIFY(!fresh.findChild<QPushButton *>(QStringLiteral("keyboardCandidatePrevious"))->isEnabled());
    QVERIFY(!fresh.findChild<QPushButton *>(QStringLiteral("keyboardCandidateNext"))->isEnabled());
    QCOMPARE(fresh.pageStart(), 0);
    QCOMPARE(fresh.pageSize(), 0);
}

void TestCandidateBar::stylingNamesAndFocus()
{
    QCOMPARE(bar->objectName(), QStringLiteral("keyboardCandidateBar"));
    QCOMPARE(bar->height(), 44);
    QCOMPARE(button(4)->property("candidateKey"), QVariant(true));
    for (const char *name : {"keyboardCandidatePrevious", "keyboardCandidateNext"}) {
        auto *control = bar->findChild<QPushButton *>(QLatin1String(name));
        QCOMPARE(control->property("candidateControl"), QVariant(true));
        QCOMPARE(control->width(), 72);
    }
    // Tapping the bar must never take the focus from the field being edited.
    const QList<QWidget *> widgets = bar->findChildren<QWidget *>();
    for (QWidget *widget : widgets)
        QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
    QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
}

void TestCandidateBar::fivePerPageOfAbout100px()
{
    // Find candidate texts whose buttons are about 100 px: five fit 600 px (5 x w + 4 x 6), six
    // do not (6 x w + 5 x 6 > 600) for any width w from 96 to 115.
    setAreaWidth(600);
    QString stem = QStringLiteral("中");
    int width = 0;
    // Adds an 'i' at a time until one button is at least 96 px, giving up at 40 characters. The
    // upper check keeps the arithmetic valid: at 115 px five need 599 px, and at 96 px six need
    // 606 px.
    for (; stem.size() < 40; stem += QLatin1Char('i')) {
        bar->setComposition(QStringLiteral("p"), numberedCandidates(stem, 1));
        width = button(0)->width();
        if (width >= 96)
            break;
    }
    QVERIFY2(width >= 96 && width <= 115, qPrintable(QString::number(width)));

    const QStringList candidates = numberedCandidates(stem, 12);
    bar->setComposition(QStringLiteral("p"), candidates);
    const Pages pages = pagesOf(*bar);
    // Twelve candidates at five per page give pages 0, 5 and 10, the last holding 2.
    QCOMPARE(pages.starts, QList<int>({0, 5, 10}));
    QCOMPARE(pages.sizes, QList<int>({5, 5, 2}));
    for (QPushButton *shown : shownButtons())
        QCOMPARE(shown->width(), width);

    // The third page numbers from 1 again and reports indices into the full list.
    QVERIFY(bar->nextPage());
    QVERIFY(bar->nextPage());
    // The second button of the last page is labelled "2." but stands for index 10 + 1 = 11.
    QCOMPARE(button(1)->text(), QStringLiteral("2.") + candidates.at(11));
    QCOMPARE(shownButtons().size(), 2);
    QSignalSpy selected(bar, &CandidateBar::candidateSelected);
    QTest::mouseClick(button(1), Qt::LeftButton);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.at(0).at(0).toInt(), 11);
    QVERIFY(bar->findChild<QPushButton *>(QStringLiteral("keyboardCandidatePrevious"))->isEnabled());
    QVERIFY(!bar->findChild<QPushButton *>(QStringLiteral("keyboardCandidateNext"))->isEnabled());
}

void TestCandidateBar::neverMoreThanNinePerPage()
{
    // Twenty one-character candidates would all fit in 2000 px, so only the nine-button cap splits
    // them 9, 9, 2.
    setAreaWidth(2000);
    QStringList candidates;
    for (int i = 0; i < 20; ++i)
        candidates.append(QString(QChar(0x4E00 + i)));
    bar->setComposition(QStringLiteral("p"), candidates);
    const Pages pages = pagesOf(*bar);
    QCOMPARE(pages.starts, QList<int>({0, 9, 18}));
    QCOMPARE(pages.sizes, QList<int>({9, 9, 2}));
    QCOMPARE(button(0)->text(), QStringLiteral("1.") + candidates.at(0));
    QCOMPARE(button(8)->text(), QStringLiteral("9.") + candidates.at(8));
}

void TestCandidateBar::wideCandidateSitsAlone()
{
    setAreaWidth(300);
    // The 60-letter candidate does not fit beside "a" or "b", so each of the three gets its own
    // page. The wide one is still shown, on a button wider than the area.
    bar->setComposition(QStringLiteral("p"), {QStringLiteral("a"), QString(60, QLatin1Char('m')), QStringLiteral("b")});
    const Pages pages = pagesOf(*bar);
    QCOMPARE(pages.starts, QList<int>({0, 1, 2}));
    QVERIFY(bar->nextPage());
    QCOMPARE(shownButtons().size(), 1);
    QVERIFY(button(0)->width() > 300);
}

void TestCandidateBar::sameListKeepsPage_data()
{
    // clang-format off
    QTest::addColumn<QString>("preedit");
    QTest::addColumn<QString>("label");
    // Only the preedit changes between the two calls, so both rows expect the page to stay at 9.
    // An empty preedit brings back the hint.
    QTest::newRow("longer preedit") << "pin" << "pin";
    QTest::newRow("empty preedit shows the hint") << QString() << "拼音";
    // clang-format on
}

void TestCandidateBar::sameListKeepsPage()
{
    QFETCH(QString, preedit);
    QFETCH(QString, label);

    setAreaWidth(2000);
    const QStringList candidates = numberedCandidates(QStringLiteral("c"), 12);
    bar->setComposition(QStringLiteral("pi"), candidates);
    QVERIFY(bar->nextPage());
    bar->setComposition(preedit, candidates);
    QCOMPARE(bar->pageStart(), 9);
    QCOMPARE(bar->findChild<QLabel *>(QStringLiteral("keyboardPreedit"))->text(), label);

    // A different list starts from the first page again.
    bar->setComposition(preedit, numberedCandidates(QStringLiteral("d"), 12));
    QCOMPARE(bar->pageStart(), 0);
}

void TestCandidateBar::emptyListHidesButtons()
{
    // First moves to a later page, so the test shows that an empty list also resets the page and
    // disables both paging buttons.
    bar->setComposition(QStringLiteral("p"), numberedCandidates(QStringLiteral("c"), 30));
    QVERIFY(bar->nextPage());
    bar->setComposition(QStringLiteral("pq"), {});
    QVERIFY(shownButtons().isEmpty());
    QVERIFY(!bar->findChild<QPushButton *>(QStringLiteral("keyboardCandidatePrevious"))->isEnabled());
    QVERIFY(!bar->findChild<QPushButton *>(QStringLiteral("keyboardCandidateNext"))->isEnabled());
    QCOMPARE(bar->findChild<QLabel *>(QStringLiteral("keyboardPreedit"))->text(), QStringLiteral("pq"));
    QCOMPARE(bar->pageSize(), 0);

    // A click on a hidden button's position reports nothing.
    QSignalSpy selected(bar, &CandidateBar::candidateSelected);
    // click() still fires on a hidden button, so this checks that the bar ignores a position with
    // no candidate.
    button(0)->click();
    QCOMPARE(selected.size(), 0);
}

void TestCandidateBar::idleHintWaitsForEmptyPreedit()
{
    auto *label = bar->findChild<QLabel *>(QStringLiteral("keyboardPreedit"));
    // A hint set while a preedit is shown waits until clear(). Once the preedit is empty, a new
    // hint shows at once.
    bar->setComposition(QStringLiteral("ka"), {QStringLiteral("か")});
    bar->setIdleHint(QStringLiteral("カ"));
    QCOMPARE(label->text(), QStringLiteral("ka"));
    bar->clear();
    QCOMPARE(label->text(), QStringLiteral("カ"));
    bar->setIdleHint(QStringLiteral("あ"));
    QCOMPARE(label->text(), QStringLiteral("あ"));
}

void TestCandidateBar::pagingStopsAtEitherEnd()
{
    setAreaWidth(2000);
    bar->setComposition(QStringLiteral("p"), numberedCandidates(QStringLiteral("c"), 12));
    // 12 candidates at 2000 px make two pages, 0 to 8 and 9 to 11. Paging past either end returns
    // false and leaves the page unchanged.
    QVERIFY(!bar->previousPage());
    QCOMPARE(bar->pageStart(), 0);
    QVERIFY(bar->nextPage());
    QVERIFY(!bar->nextPage());
    QCOMPARE(bar->pageStart(), 9);
    QCOMPARE(bar->pageSize(), 3);
}

void TestCandidateBar::narrowingKeepsFirstCandidateVisible()
{
    setAreaWidth(2000);
    const QStringList candidates = numberedCandidates(QStringLiteral("cand"), 27);
    bar->setComposition(QStringLiteral("p"), candidates);
    QVERIFY(bar->nextPage());
    QCOMPARE(bar->pageStart(), 9);

    // Narrowing to 400 px repaginates. The page shown must still hold candidate 9, the first
    // candidate of the page shown before.
    setAreaWidth(400);
    QVERIFY(bar->pageStart() <= 9);
    QVERIFY(bar->pageStart() + bar->pageSize() > 9);
    bool shown = false;
    for (QPushButton *candidate : shownButtons())
        shown = shown || candidate->text().endsWith(candidates.at(9));
    QVERIFY(shown);
    QVERIFY(bar->pageSize() < 9);
}

QTEST_MAIN(TestCandidateBar)
#include "tst_candidatebar.moc"
