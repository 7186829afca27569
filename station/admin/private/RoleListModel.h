// The roles a role picker offers: the last role list that its owner asked for and was given, one
// row per role under its name. Optionally a first row that stands for no role, and check boxes whose
// ticks follow the role ids when a newer list comes in. It never asks for a list itself.
#ifndef SORVANE_ROLELISTMODEL_H
#define SORVANE_ROLELISTMODEL_H

#include "SessionTypes.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace sorvane {

class RoleListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum DataRole {
        RoleIdRole = Qt::UserRole, // empty on the no-role row
        RoleNameRole,
    };

    explicit RoleListModel(QObject *parent = nullptr);

    // A first row with this text stands for no role; none while the text is empty.
    void setNoRoleText(const QString &text);
    // Every role row has a check box, unticked until ticked.
    void setCheckable(bool checkable);

    // Replaces the roles; the ticked ones that are still listed stay ticked.
    void setRoles(const QList<RoleInfo> &roles);
    // Ticks the listed roles among ids.
    void tick(const QStringList &ids);
    // The ids of the ticked roles, in the order of the rows.
    QStringList tickedIds() const;
    // The row of the role with this id (of the no-role row for an empty id); -1 for none.
    int rowOf(const QString &roleId) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    bool isRow(const QModelIndex &index) const;
    // The role of a row, or null for the no-role row and rows outside the list.
    const RoleInfo *roleAt(int row) const;
    int firstRoleRow() const { return noRoleText.isEmpty() ? 0 : 1; }

    QList<RoleInfo> roles;
    QString noRoleText;
    bool checkable = false;
    QSet<QString> ticked;
};

} // namespace sorvane

#endif // SORVANE_ROLELISTMODEL_H
