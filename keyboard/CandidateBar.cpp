// CandidateBar — pages the candidate list by the measured width of each numbered button. The nine
// buttons are created once; a page only changes their texts, widths and visibility.
#include "CandidateBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

namespace glyphon {

namespace {

// Nine matches the one-digit numbering that numberedText gives, 1. through 9.; the constructor
// creates exactly this many buttons, and neither refresh nor rebuildPages puts more than this many
// candidates on a page.
constexpr int kButtonsPerPage = 9;
constexpr int kSpacing = 6;
// Floor for every measured candidate width, and also for the width rebuildPages pages against, so
// an area that is still zero wide before its first layout still yields pages.
constexpr int kMinimumButtonWidth = 56;
// A fixed allowance added to the text advance for the button's frame and padding; it is not read
// from the style.
constexpr int kButtonPadding = 28;

// Numbers count from the start of the page, so the first button of every page reads "1."; position
// 2 with text "ab" gives "3.ab".
QString numberedText(int position, const QString &text)
{
    return QString::number(position + 1) + QLatin1Char('.') + text;
}

// Builds the arrow buttons at a fixed 72 pixels wide so they keep their size as pages change;
// NoFocus keeps taps from moving keyboard focus onto the bar.
QPushButton *pageButton(const QString &text, const char *objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setProperty("candidateControl", true);
    button->setMinimumWidth(72);
    button->setMaximumWidth(72);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

CandidateBar::CandidateBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("keyboardCandidateBar"));
    setFixedHeight(44);
    setFocusPolicy(Qt::NoFocus);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);

    preeditLabel = new QLabel(this);
    preeditLabel->setObjectName(QStringLiteral("keyboardPreedit"));
    preeditLabel->setMinimumWidth(96);
    preeditLabel->setMaximumWidth(200);
    preeditLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    preeditLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    preeditLabel->setIndent(8);

    previousButton = pageButton(QStringLiteral("\u2039"), "keyboardCandidatePrevious", this);

    candidateArea = new QWidget(this);
    // An Ignored horizontal policy makes the area take whatever width the row gives it instead of
    // the sum of its visible buttons, so a page's contents cannot widen the bar; that given width
    // is what rebuildPages divides into pages.
    candidateArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    candidateArea->setFocusPolicy(Qt::NoFocus);
    // The filter catches resizes of the area itself, which can happen without the bar changing
    // size, for example when the preedit label grows.
    candidateArea->installEventFilter(this);
    candidateLayout = new QHBoxLayout(candidateArea);
    candidateLayout->setContentsMargins(0, 0, 0, 0);
    candidateLayout->setSpacing(kSpacing);
    for (int position = 0; position < kButtonsPerPage; ++position) {
        auto *button = new QPushButton(candidateArea);
        button->setObjectName(QStringLiteral("keyboardCandidate_%1").arg(position));
        button->setProperty("candidateKey", true);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        button->setFocusPolicy(Qt::NoFocus);
        button->hide();
        candidateLayout->addWidget(button);
        candidateButtons.append(button);
        // Each button knows only its slot; the full-list index is worked out at click time from
        // the current page, so slot 2 on a page that starts at 9 emits 11. The guard drops clicks
        // that no longer map to a candidate.
        connect(button, &QPushButton::clicked, this, [this, position] {
            const int index = pageStart() + position;
            if (!pageStarts.isEmpty() && index < candidateTexts.size())
                Q_EMIT candidateSelected(index);
        });
    }
    // The trailing stretch takes the leftover width, so the fixed-width buttons stay packed to the
    // left.
    candidateLayout->addStretch();

    nextButton = pageButton(QStringLiteral("\u203A"), "keyboardCandidateNext", this);

    layout->addWidget(preeditLabel);
    layout->addWidget(previousButton);
    layout->addWidget(candidateArea, 1);
    layout->addWidget(nextButton);

    connect(previousButton, &QPushButton::clicked, this, &CandidateBar::previousPage);
    connect(nextButton, &QPushButton::clicked, this, &CandidateBar::nextPage);

    // Starts in the idle state: idle hint shown, all nine buttons hidden, both arrows disabled.
    clear();
}

void CandidateBar::setComposition(const QString &preedit, const QStringList &candidates)
{
    // Only a different list goes back to the first page and repages; the same list with just a new
    // preedit keeps the current page.
    const bool changed = candidates != candidateTexts;
    candidateTexts = candidates;
    preeditLabel->setText(preedit.isEmpty() ? idleHint : preedit);
    if (changed) {
        currentPage = 0;
        rebuildPages();
    }
    refresh();
}

void CandidateBar::clear()
{
    candidateTexts.clear();
    pageStarts.clear();
    currentPage = 0;
    preeditLabel->setText(idleHint);
    refresh();
}

void CandidateBar::setIdleHint(const QString &hint)
{
    // The new hint is shown at once only while there are no candidates; otherwise it appears at
    // the next empty preedit or clear().
    idleHint = hint;
    if (candidateTexts.isEmpty())
        preeditLabel->setText(idleHint);
}

int CandidateBar::pageStart() const
{
    // Whenever pageStarts is non-empty, currentPage is a valid index into it, because every method
    // that repages also resets or clamps the page.
    return pageStarts.isEmpty() ? 0 : pageStarts.at(currentPage);
}

int CandidateBar::pageSize() const
{
    return pageStarts.isEmpty() ? 0 : pageEnd() - pageStart();
}

bool CandidateBar::previousPage()
{
    if (pageStarts.isEmpty() || currentPage == 0)
        return false;
    --currentPage;
    refresh();
    return true;
}

bool CandidateBar::nextPage()
{
    // With no pages the size is 0, so this test also covers the empty case.
    if (currentPage + 1 >= pageStarts.size())
        return false;
    ++currentPage;
    refresh();
    return true;
}

bool CandidateBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == candidateArea && event->type() == QEvent::Resize)
        reflow();
    return QWidget::eventFilter(watched, event);
}

void CandidateBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    reflow();
}

int CandidateBar::pageEnd() const
{
    if (pageStarts.isEmpty())
        return 0;
    // The last page runs to the end of the list and every other page ends where the next begins:
    // starts [0, 4, 7] with 9 candidates give page 2 the range 7 to 9.
    return currentPage + 1 < pageStarts.size() ? pageStarts.at(currentPage + 1) : candidateTexts.size();
}

void CandidateBar::refresh()
{
    const int first = pageStart();
    const int end = pageEnd();
    for (int position = 0; position < kButtonsPerPage; ++position) {
        QPushButton *button = candidateButtons.at(position);
        if (first + position < end) {
            const QString text = numberedText(position, candidateTexts.at(first + position));
            button->setText(text);
            // Each button is sized to its own measured text, the same width rebuildPages used when
            // it filled the page.
            button->setFixedWidth(candidateWidth(text));
            button->show();
        } else {
            button->setText(QString());
            button->hide();
        }
    }
    previousButton->setEnabled(currentPage > 0);
    // Next is enabled only when another page start exists.
    nextButton->setEnabled(currentPage + 1 < pageStarts.size());
}

void CandidateBar::rebuildPages()
{
    pageStarts.clear();
    const int count = candidateTexts.size();
    if (count == 0)
        return;
    // Greedy paging: each page takes candidates in order while their widths plus spacing fit the
    // available width, up to nine per page.
    const int available = qMax(candidateArea->width(), kMinimumButtonWidth);
    int start = 0;
    while (start < count) {
        pageStarts.append(start);
        int used = candidateWidth(numberedText(0, candidateTexts.at(start)));
        int taken = 1;
        // The first candidate of a page is always taken, even if it alone is wider than the area,
        // so every page holds at least one and the loop ends. A candidate that overflows is not
        // counted in taken and opens the next page: with 300 available and widths 100, 100, 100,
        // used runs 100, 206, then 312, so the page holds two.
        for (; taken < kButtonsPerPage && start + taken < count; ++taken) {
            used += kSpacing + candidateWidth(numberedText(taken, candidateTexts.at(start + taken)));
            if (used > available)
                break;
        }
        start += taken;
    }
}

void CandidateBar::reflow()
{
    // Remembers the first visible candidate so the page holding it is shown after repaging for the
    // new width: first shown 7 with new starts [0, 5, 10] selects page 1.
    const int firstShown = pageStart();
    rebuildPages();
    currentPage = 0;
    for (int page = 0; page < pageStarts.size() && pageStarts.at(page) <= firstShown; ++page)
        currentPage = page;
    refresh();
}

int CandidateBar::candidateWidth(const QString &text) const
{
    // The style sheets set the candidate font, so measure with the button's polished font.
    QPushButton *button = candidateButtons.first();
    // Polishing applies the style sheet before the font is read; the first button's font is used
    // to measure every candidate.
    button->ensurePolished();
    // Text 20 pixels wide gives 20 + 28 = 48, raised to the floor of 56.
    return qMax(QFontMetrics(button->font()).horizontalAdvance(text) + kButtonPadding, kMinimumButtonWidth);
}

} // namespace glyphon
