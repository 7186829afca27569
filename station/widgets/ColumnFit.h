// Every column of a table in view: each column takes the width of its title and its contents, and
// when the view is too narrow for them all the widest give way first, their texts elided, down to
// the width of their title (and of any widget in their cells, which cannot be elided). A column
// the header stretches takes what the others leave.
#ifndef SORVANE_COLUMNFIT_H
#define SORVANE_COLUMNFIT_H

#include <QList>
#include <QObject>

class QTableView;

namespace sorvane {

class ColumnFit : public QObject
{
    Q_OBJECT

public:
    // From now on the columns of view are measured again after every change of its model (once per
    // pass of the event loop) and fitted again whenever its viewport changes width. Call it after
    // the view has its model. Owned by view.
    static ColumnFit *keep(QTableView *view);

    // Measures the contents now (rows sampled as the header's resize precision says) and fits.
    void measure();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ColumnFit(QTableView *view);
    void schedule();
    // Takes the widths of the cell widgets in view again and fits.
    void measureWidgets();
    void fit();

    QTableView *view;
    const QObject *viewport;
    QList<int> wanted; // per column: title and contents
    QList<int> floors; // per column: what cannot be elided
    bool pending = false;
    bool widgetsPending = false;
};

} // namespace sorvane

#endif // SORVANE_COLUMNFIT_H
