// Caches the measured widths, so that a change of the view's width fits again without walking the
// rows; only a change of the model measures them again.
#include "ColumnFit.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace sorvane {

namespace {

// Rows whose cell widgets are looked at for the widths that cannot be elided.
constexpr int kWidgetRows = 64;

} // namespace

ColumnFit *ColumnFit::keep(QTableView *view)
{
    return new ColumnFit(view);
}

ColumnFit::ColumnFit(QTableView *view) : QObject(view), view(view), viewport(view->viewport())
{
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideRight);
    view->viewport()->installEventFilter(this);
    const QAbstractItemModel *model = view->model();
    connect(model, &QAbstractItemModel::modelReset, this, &ColumnFit::schedule);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFit::schedule);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFit::schedule);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnFit::schedule);
    connect(model, &QAbstractItemModel::columnsInserted, this, &ColumnFit::schedule);
    connect(model, &QAbstractItemModel::columnsRemoved, this, &ColumnFit::schedule);
    connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFit::schedule);
    connect(model, &QAbstractItemModel::headerDataChanged, this, &ColumnFit::schedule);
    schedule();
}

void ColumnFit::schedule()
{
    if (pending)
        return;
    pending = true;
    QTimer::singleShot(0, this, &ColumnFit::measure);
}

void ColumnFit::measure()
{
    pending = false;
    const QHeaderView *header = view->horizontalHeader();
    const int columns = header->count();
    wanted = QList<int>(columns, 0);
    floors = QList<int>(columns, 0);
    for (int column = 0; column < columns; ++column) {
        if (header->isSectionHidden(column))
            continue;
        // The table's own measure, reached through the base class that makes it public.
        const QAbstractItemView *itemView = view;
        wanted[column] = std::max(header->sectionSizeHint(column), itemView->sizeHintForColumn(column));
    }
    measureWidgets();
}

void ColumnFit::measureWidgets()
{
    widgetsPending = false;
    const QHeaderView *header = view->horizontalHeader();
    const QAbstractItemModel *model = view->model();
    const int columns = std::min(header->count(), int(wanted.size()));
    const int firstRow = std::max(0, view->rowAt(0));
    const int lastRow = std::min(model->rowCount(view->rootIndex()), firstRow + kWidgetRows) - 1;
    for (int column = 0; column < columns; ++column) {
        if (header->isSectionHidden(column))
            continue;
        floors[column] = header->sectionSizeHint(column);
        for (int row = firstRow; row <= lastRow; ++row) {
            if (const QWidget *cell = view->indexWidget(model->index(row, column, view->rootIndex())))
                floors[column] = std::max(floors[column], cell->sizeHint().width());
        }
        wanted[column] = std::max(wanted[column], floors[column]);
    }
    fit();
}

void ColumnFit::fit()
{
    QHeaderView *header = view->horizontalHeader();
    const int columns = std::min(header->count(), int(wanted.size()));
    if (columns == 0)
        return;
    const auto width = [&](int column, int cap) { return std::max(floors[column], std::min(wanted[column], cap)); };
    const auto total = [&](int cap) {
        int sum = 0;
        for (int column = 0; column < columns; ++column)
            sum += width(column, cap);
        return sum;
    };
    // The largest cap on the widths that lets every column in.
    const int room = view->viewport()->width();
    int high = *std::max_element(wanted.cbegin(), wanted.cbegin() + columns);
    int cap = high;
    if (total(cap) > room) {
        int low = 0;
        while (low < high) {
            const int middle = (low + high + 1) / 2;
            if (total(middle) <= room)
                low = middle;
            else
                high = middle - 1;
        }
        cap = low;
    }
    for (int column = 0; column < columns; ++column) {
        // The header sizes its stretched columns from what the others leave; a stretched last
        // column is given its width too, which it widens to the end of the view.
        if (header->isSectionHidden(column) || header->sectionResizeMode(column) == QHeaderView::Stretch)
            continue;
        header->resizeSection(column, width(column, cap));
    }
}

bool ColumnFit::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport as it was when watching began: while the view is being destroyed its children
    // still see events, and the view is no longer a table to ask.
    if (watched != viewport || wanted.isEmpty())
        return false;
    if (event->type() == QEvent::Resize) {
        fit();
    } else if (event->type() == QEvent::ChildAdded && !widgetsPending) {
        // A cell widget placed after the measure (the rows scrolled into view get theirs late).
        widgetsPending = true;
        QTimer::singleShot(0, this, &ColumnFit::measureWidgets);
    }
    return false;
}

} // namespace sorvane
