// The buttons are the view's index widgets, as cell widgets are: the view makes a button's row the
// current and selected one when the button takes the focus, and drops the buttons with the rows.
#include "UserActionDelegate.h"

#include "UserTableModel.h"

#include <QPersistentModelIndex>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

namespace sorvane {

namespace {

// Rows given their buttons before the table is laid out, when the rows in view are not known yet.
constexpr int kButtonBatch = 50;

} // namespace

UserActionDelegate *UserActionDelegate::keep(QTableView *view)
{
    return new UserActionDelegate(view);
}

UserActionDelegate::UserActionDelegate(QTableView *view) : QStyledItemDelegate(view), view(view)
{
    view->setItemDelegateForColumn(UserTableModel::ActionColumn, this);
    // After the view's own handling, which drops the buttons of the previous list.
    connect(view->model(), &QAbstractItemModel::modelReset, this, &UserActionDelegate::placeButtons);
    // Scrolling, and a viewport that grows, bring rows into view that have no button yet.
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &UserActionDelegate::placeButtons);
    connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, this, &UserActionDelegate::placeButtons);
    connect(view, &QTableView::clicked, this, [view](const QModelIndex &index) {
        if (index.column() == UserTableModel::ActionColumn)
            view->setCurrentIndex(index.siblingAtColumn(0));
    });
}

QPushButton *UserActionDelegate::makeButton(const QModelIndex &index)
{
    const bool revoke = index.data(UserTableModel::ActionRole).toInt() == UserTableModel::RevokeGrant;
    auto *button = new QPushButton(revoke ? tr("撤销授权") : tr("查看权限"), view->viewport());
    if (revoke)
        button->setObjectName(QStringLiteral("danger"));
    const QPersistentModelIndex at(index);
    connect(button, &QPushButton::clicked, this, [this, at] {
        if (at.isValid())
            Q_EMIT clicked(at.row());
    });
    return button;
}

void UserActionDelegate::placeButtons()
{
    const QAbstractItemModel *model = view->model();
    const int rows = model->rowCount();
    if (rows == 0)
        return;
    const int first = std::max(0, view->rowAt(0));
    int last = view->rowAt(view->viewport()->height() - 1);
    if (last < 0)
        last = rows - 1;
    last = std::min(rows - 1, std::max(last, first + kButtonBatch - 1));
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model->index(row, UserTableModel::ActionColumn);
        if (!view->indexWidget(index))
            view->setIndexWidget(index, makeButton(index));
    }
}

} // namespace sorvane
