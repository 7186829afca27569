// Rows sized for a finger on the station's touch screen. A list, tree or combo box popup fitted here
// shows rows at least kTouchRowHeight high, and a row with a check box ticks wherever it is tapped,
// not only on its small box; a table's rows are sized through its vertical header. A check box of
// its own is as tall, and ticks wherever it is tapped too.
#ifndef SORVANE_TOUCHROWS_H
#define SORVANE_TOUCHROWS_H

#include <QCheckBox>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QComboBox;

namespace sorvane {

// The least height of a row that a finger taps, as the pages' table rows have it.
constexpr int kTouchRowHeight = 40;

class TouchRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
};

class TouchCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit TouchCheckBox(const QString &text, QWidget *parent = nullptr);

protected:
    // The style takes only the box and the text line as the box; a finger has the whole row.
    bool hitButton(const QPoint &pos) const override;
};

// A table's rows through its header; any other view's through a TouchRowDelegate, which replaces the
// view's delegate.
void fitRowsToTouch(QAbstractItemView *view);
// The rows of the combo box's popup.
void fitRowsToTouch(QComboBox *combo);

} // namespace sorvane

#endif // SORVANE_TOUCHROWS_H
