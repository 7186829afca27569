// The role page's table: the roles of the last role list the page asked for and was sent, in the
// order of the answer, with their id, name, description and creation time, and what sets a role
// apart (its base rights, whether it is built in). It never asks for a list itself.
#ifndef SORVANE_ROLETABLEMODEL_H
#define SORVANE_ROLETABLEMODEL_H

#include "SessionTypes.h"

#include <QAbstractTableModel>
#include <QList>

namespace sorvane {

class RoleTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { IdColumn, NameColumn, DescriptionColumn, CreatedColumn, ColumnCount };

    explicit RoleTableModel(QObject *parent = nullptr);

    // Replaces every row inside one model reset.
    void setRoles(const QList<RoleInfo> &roles);
    const QList<RoleInfo> &roles() const { return list; }

    // The 32 base rights of a role: bytes 0 to 3 of its permission set, little-endian.
    static quint32 baseMask(const RoleInfo &role);
    // Built-in roles are known by their id, compared exactly, and the first-run administrator's
    // role by its name.
    static bool isBuiltIn(const RoleInfo &role);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<RoleInfo> list;
};

} // namespace sorvane

#endif // SORVANE_ROLETABLEMODEL_H
