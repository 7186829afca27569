// CandidateBar — the keyboard panel's strip that shows the preedit and the engine's candidates as
// numbered buttons, in pages that fit the width at hand. It keeps no engine state; a tap reports
// the candidate's index in the full list. Its looks come from the keyboard style sheets.
#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QResizeEvent;

namespace glyphon {

class CandidateBar : public QWidget
{
    Q_OBJECT

public:
    explicit CandidateBar(QWidget *parent = nullptr);

    // Shows a new state of the composition; an unchanged candidate list keeps its current page.
    void setComposition(const QString &preedit, const QStringList &candidates);
    // Forgets the candidates and the pages and shows the idle hint.
    void clear();
    // The text shown in place of an empty preedit.
    void setIdleHint(const QString &hint);

    // Index of the first candidate of the current page, 0 without pages.
    int pageStart() const;
    // Number of candidates on the current page, 0 without pages.
    int pageSize() const;
    // Move one page; false, with nothing changed, when there is no such page.
    bool previousPage();
    bool nextPage();

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // A candidate button was tapped; index is into the full candidate list.
    void candidateSelected(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void rebuildPages();
    void reflow();
    int candidateWidth(const QString &text) const;
    int pageEnd() const;

    QLabel *preeditLabel;
    QWidget *candidateArea;
    QHBoxLayout *candidateLayout;
    QPushButton *previousButton;
    QPushButton *nextButton;
    QList<QPushButton *> candidateButtons;
    QStringList candidateTexts;
    QList<int> pageStarts;
    int currentPage = 0;
    QString idleHint = QStringLiteral("拼音");
};

} // namespace glyphon
