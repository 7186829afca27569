// Owns a copy of the role list and the ids of the ticked roles; ticks are kept by id, not by row,
// since a newer list may order or hold the roles differently.
#include "RoleListModel.h"

namespace sorvane {

RoleListModel::RoleListModel(QObject *parent) : QAbstractListModel(parent) {}

void RoleListModel::setNoRoleText(const QString &text)
{
    // A non-empty text makes rowOf map the empty id to row 0, the no-role row.
    beginResetModel();
    noRoleText = text;
    endResetModel();
}

void RoleListModel::setCheckable(bool on)
{
    beginResetModel();
    checkable = on;
    endResetModel();
}

void RoleListModel::setRoles(const QList<RoleInfo> &list)
{
    beginResetModel();
    roles = list;
    QSet<QString> listed;
    for (const RoleInfo &role : roles)
        listed.insert(role.roleId);
    // Ticks whose ids are gone from the new list are dropped, and the others survive even if their
    // rows moved. For example, ticked {a,b} with a new list [b,c] leaves {b}.
    ticked.intersect(listed);
    endResetModel();
}

void RoleListModel::tick(const QStringList &ids)
{
    for (const QString &id : ids) {
        const int row = rowOf(id);
        // Skips unknown ids, the empty id of the no-role row, and ids already ticked. Ticks are
        // recorded even when not checkable, and data shows them only once checkable is on.
        if (row < firstRoleRow() || ticked.contains(id))
            continue;
        ticked.insert(id);
        const QModelIndex at = index(row);
        Q_EMIT dataChanged(at, at, {Qt::CheckStateRole});
    }
}

QStringList RoleListModel::tickedIds() const
{
    QStringList ids;
    // Follows the list's order, not the order of ticking.
    for (const RoleInfo &role : roles) {
        if (ticked.contains(role.roleId))
            ids << role.roleId;
    }
    return ids;
}

int RoleListModel::rowOf(const QString &roleId) const
{
    if (roleId.isEmpty() && !noRoleText.isEmpty())
        return 0;
    for (int i = 0; i < roles.size(); ++i) {
        if (roles.at(i).roleId == roleId)
            return firstRoleRow() + i;
    }
    // -1 for an id not in the list.
    return -1;
}

const RoleInfo *RoleListModel::roleAt(int row) const
{
    const int i = row - firstRoleRow();
    return i >= 0 && i < roles.size() ? &roles.at(i) : nullptr;
}

bool RoleListModel::isRow(const QModelIndex &index) const
{
    return index.isValid() && !index.parent().isValid() && index.row() < rowCount() && index.column() == 0;
}

int RoleListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : firstRoleRow() + int(roles.size());
}

QVariant RoleListModel::data(const QModelIndex &index, int role) const
{
    if (!isRow(index))
        return {};
    const RoleInfo *r = roleAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return r ? r->roleName : noRoleText;
    case RoleIdRole: return r ? r->roleId : QString();
    case RoleNameRole: return r ? r->roleName : QString();
    case Qt::CheckStateRole:
        if (r && checkable)
            return ticked.contains(r->roleId) ? Qt::Checked : Qt::Unchecked;
        return {};
    default: return {};
    }
}

bool RoleListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !checkable || !isRow(index))
        return false;
    const RoleInfo *r = roleAt(index.row());
    if (!r)
        return false;
    // Any value other than Checked, including PartiallyChecked, removes the tick.
    if (value.toInt() == Qt::Checked)
        ticked.insert(r->roleId);
    else
        ticked.remove(r->roleId);
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags RoleListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    // The no-role row has no RoleInfo, so it never gets a checkbox.
    if (checkable && isRow(index) && roleAt(index.row()))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

} // namespace sorvane
