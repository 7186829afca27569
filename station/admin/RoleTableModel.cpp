// Owns a copy of the last role list; the texts are made from it when a view asks.
#include "RoleTableModel.h"

#include <algorithm>
#include <iterator>

namespace sorvane {

namespace {

// Role ids that isBuiltIn treats as built in, compared exactly and case-sensitively with roleId.
const char *const kBuiltInIds[] = {"R-ADMIN", "R-USER", "R-GUEST"};
// The role that the first-run setup makes for the first administrator: its id is drawn at random.
const char kFirstRunAdminRole[] = "Administrator";

} // namespace

RoleTableModel::RoleTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void RoleTableModel::setRoles(const QList<RoleInfo> &roles)
{
    beginResetModel();
    list = roles;
    endResetModel();
}

// Packs the first four bytes of the permission bits little-endian into one word: bytes 0x05, 0x01,
// 0, 0 give 0x0105, which is 261. Any bytes after the fourth are left out.
quint32 RoleTableModel::baseMask(const RoleInfo &role)
{
    const uint8_t *b = role.permissions.bits;
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// A role counts as built in when its name equals the first-run administrator's name, whatever its
// id, or when its id is one of the fixed ids.
bool RoleTableModel::isBuiltIn(const RoleInfo &role)
{
    return role.roleName == QLatin1String(kFirstRunAdminRole)
           || std::any_of(std::begin(kBuiltInIds), std::end(kBuiltInIds),
                          [&](const char *id) { return role.roleId == QLatin1String(id); });
}

int RoleTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(list.size());
}

int RoleTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RoleTableModel::data(const QModelIndex &index, int role) const
{
    // Rows past the stored list, columns past ColumnCount and every role other than display and
    // edit give an empty value.
    if (!index.isValid() || index.parent().isValid() || index.row() >= list.size() || index.column() >= ColumnCount
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const RoleInfo &r = list.at(index.row());
    switch (index.column()) {
    case IdColumn: return r.roleId;
    case NameColumn: return r.roleName;
    case DescriptionColumn: return r.description;
    // The created column falls here; a role without a valid creation time shows a fixed
    // placeholder text instead of a date.
    default: return r.createdAt.isValid() ? r.createdAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : tr("未知");
    }
}

QVariant RoleTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case IdColumn: return tr("角色ID");
    case NameColumn: return tr("角色名");
    case DescriptionColumn: return tr("描述");
    case CreatedColumn: return tr("创建时间");
    default: return QVariant();
    }
}

} // namespace sorvane
