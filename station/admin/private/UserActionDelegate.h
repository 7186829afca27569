// The action cell of the user table: a push button in every row in view, "查看权限" for a user and
// "撤销授权" (styled danger) for a container. Buttons are made as rows come into view, since one
// for each row of a list of thousands would cost seconds to make and to replace; a new list
// replaces them all. A click beside the button selects the row, as a click on any other cell does.
#ifndef SORVANE_USERACTIONDELEGATE_H
#define SORVANE_USERACTIONDELEGATE_H

#include <QStyledItemDelegate>

class QPushButton;
class QTableView;

namespace sorvane {

class UserActionDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Serves the action column of view, whose model is a UserTableModel; call it after the view
    // has its model. Owned by view.
    static UserActionDelegate *keep(QTableView *view);

    // Gives the rows in view their buttons, and a first batch while the table is not laid out.
    void placeButtons();

Q_SIGNALS:
    // The button of row was clicked.
    void clicked(int row);

private:
    explicit UserActionDelegate(QTableView *view);
    // The button of the action cell at index.
    QPushButton *makeButton(const QModelIndex &index);

    QTableView *view;
};

} // namespace sorvane

#endif // SORVANE_USERACTIONDELEGATE_H
