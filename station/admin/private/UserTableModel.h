// The user page's table: the rows of the last user list the page was given, in the order of the
// answer (the directory containers that hold role grants first, then the users), in ten columns of
// text, with where each user's permissions come from and what the action cell of a row does. It
// never asks for a list itself.
#ifndef SORVANE_USERTABLEMODEL_H
#define SORVANE_USERTABLEMODEL_H

#include "SessionTypes.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>

namespace sorvane {

class UserTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        UsernameColumn,
        FullNameColumn,
        EmailColumn,
        TypeColumn,
        SourceColumn,
        RolesColumn,
        StatusColumn,
        LoginCountColumn,
        LastLoginColumn,
        ActionColumn,
        ColumnCount
    };
    // What the action cell of a row does.
    enum Action { ViewPermissions, RevokeGrant };
    enum DataRole {
        ActionRole = Qt::UserRole, // the row's Action; the action cell itself has no text
    };

    explicit UserTableModel(QObject *parent = nullptr);

    // Replaces every row inside one model reset. A lockout shows as running while it ran when the
    // list came, as the list was true then.
    void setUsers(const QList<UserInfo> &users);
    const QList<UserInfo> &users() const { return rows; }
    Action actionAt(int row) const;
    // The rows that are users, not containers.
    int userCount() const;
    // The row that stands for the same account as key: a user by its id, a container by its
    // distinguished name in any letter case; -1 for none.
    int rowOfSameAccount(const UserInfo &key) const;
    // The counts of the users, the containers and the directory users without any grant, then one
    // line per container that members inherit from, by name.
    QString summary() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString text(const UserInfo &user, int column) const;
    QString sourceToolTip(const UserInfo &user) const;

    QList<UserInfo> rows;
    QDateTime listedAt; // when the rows came
};

} // namespace sorvane

#endif // SORVANE_USERTABLEMODEL_H
