/*
 * Lifts rows to kTouchRowHeight and makes a whole checkable cell the tap target: the delegate
 * raises each size hint and toggles the check state on a left release inside the cell, while
 * tables get the height through their vertical header.
 */
#include "TouchRows.h"

#include <QComboBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>

namespace sorvane {

QSize TouchRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Taller hints stay as they are; only shorter ones are raised.
    size.setHeight(qMax(size.height(), kTouchRowHeight));
    return size;
}

bool TouchRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    const Qt::ItemFlags flags = model->flags(index);
    if (event->type() != QEvent::MouseButtonRelease || !(flags & Qt::ItemIsUserCheckable)
        || !(flags & Qt::ItemIsEnabled))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    // The view hands over only the release of a press on the same row.
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // A release outside the cell, or of another button, toggles nothing.
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()))
        return false;
    // Partially checked counts as unticked, so a tap on it sets Checked.
    const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

TouchCheckBox::TouchCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    setMinimumHeight(kTouchRowHeight);
}

bool TouchCheckBox::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void fitRowsToTouch(QAbstractItemView *view)
{
    if (auto *table = qobject_cast<QTableView *>(view)) {
        QHeaderView *rows = table->verticalHeader();
        rows->setMinimumSectionSize(kTouchRowHeight);
        rows->setDefaultSectionSize(qMax(rows->defaultSectionSize(), kTouchRowHeight));
        return;
    }
    // The delegate is parented to the view, which owns it.
    view->setItemDelegate(new TouchRowDelegate(view));
}

void fitRowsToTouch(QComboBox *combo)
{
    combo->setItemDelegate(new TouchRowDelegate(combo));
}

} // namespace sorvane
