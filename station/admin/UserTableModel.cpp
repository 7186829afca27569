// Owns a copy of the last user list and the time it came; every text is made from the stored row
// when a view asks, so that a list of thousands costs nothing until its rows are shown.
#include "UserTableModel.h"

#include "LookColours.h"

#include <QBrush>
#include <QMap>

#include <algorithm>

namespace sorvane {

namespace {

// Used for the last sign-in column and for the group lines of the summary.
const char *const kTimeFormat = "yyyy-MM-dd HH:mm";

// The sign-ins of the directory users that inherit from one container, for the summary.
struct GroupAgg
{
    int memberCount = 0;
    int loginTotal = 0;
    QDateTime latestLogin; // invalid while no member has signed in
};

// Values outside the four listed cases fall to the placeholder text rather than an empty cell.
QString statusText(UserStatus status)
{
    switch (status) {
    case UserStatus::Active: return QStringLiteral("正常");
    case UserStatus::Locked: return QStringLiteral("锁定");
    case UserStatus::Disabled: return QStringLiteral("禁用");
    case UserStatus::Expired: return QStringLiteral("过期");
    default: return QStringLiteral("未知");
    }
}

// An invalid time means no sign-in yet and shows the never-signed-in text instead of a date.
QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(QLatin1String(kTimeFormat)) : UserTableModel::tr("从未登录");
}

} // namespace

UserTableModel::UserTableModel(QObject *parent) : QAbstractTableModel(parent) {}

// The time stamp is taken inside the reset, so the lockout test in text() compares against the
// moment this list came, not the moment a cell is drawn.
void UserTableModel::setUsers(const QList<UserInfo> &users)
{
    beginResetModel();
    rows = users;
    listedAt = QDateTime::currentDateTime();
    endResetModel();
}

// The row must lie inside the list; callers check it first. Group rows get the revoke button,
// every other row the permission view.
UserTableModel::Action UserTableModel::actionAt(int row) const
{
    return rows.at(row).isGroup ? RevokeGrant : ViewPermissions;
}

// Group rows are left out, so the count is of people only.
int UserTableModel::userCount() const
{
    return int(std::count_if(rows.cbegin(), rows.cend(), [](const UserInfo &u) { return !u.isGroup; }));
}

// Groups are matched by full name ignoring case, other rows by user id; a key with an empty user
// id matches no user row, and a group key never matches a user row or the reverse. Gives -1 when
// nothing matches.
int UserTableModel::rowOfSameAccount(const UserInfo &key) const
{
    for (int i = 0; i < rows.size(); ++i) {
        const UserInfo &u = rows.at(i);
        if (key.isGroup ? u.isGroup && u.fullName.compare(key.fullName, Qt::CaseInsensitive) == 0
                        : !u.isGroup && !key.userId.isEmpty() && u.userId == key.userId)
            return i;
    }
    return -1;
}

// Example: one group row plus three users, two of them under grant G with 3 and 5 sign-ins and one
// domain user with no source, gives the total 3, one group, one domain user without rights, then a
// line for G with 2 members, 8 sign-ins and the later of their last sign-ins.
QString UserTableModel::summary() const
{
    int groups = 0;
    int users = 0;
    int unauthorized = 0;
    QMap<QString, GroupAgg> aggregation;
    for (const UserInfo &u : rows) {
        if (u.isGroup) {
            ++groups;
            continue;
        }
        ++users;
        if (u.domainUser && u.permissionSource == PermissionSource::None)
            ++unauthorized;
        // Users without a group name add to the totals but to no group line.
        if (u.groupName.isEmpty())
            continue;
        GroupAgg &agg = aggregation[u.groupName];
        ++agg.memberCount;
        agg.loginTotal += u.loginCount;
        // The latest sign-in keeps the largest valid time; members who never signed in leave it as
        // it was, so a group none of whose members signed in shows the never-signed-in text.
        if (u.lastLoginAt.isValid() && (!agg.latestLogin.isValid() || u.lastLoginAt > agg.latestLogin))
            agg.latestLogin = u.lastLoginAt;
    }
    QString text = tr("共 %1 个用户").arg(users);
    if (groups > 0)
        text += tr("，已授权 %1 个组").arg(groups);
    if (unauthorized > 0)
        text += tr("，其中 %1 个域用户尚无授权（不能登录）").arg(unauthorized);
    // QMap iterates in key order, so the group lines come sorted by group name.
    for (auto it = aggregation.cbegin(); it != aggregation.cend(); ++it) {
        text += QLatin1Char('\n')
                + tr("%1：%2 人 · 累计登录 %3 次 · 最近登录 %4")
                      .arg(it.key())
                      .arg(it->memberCount)
                      .arg(it->loginTotal)
                      .arg(timeText(it->latestLogin));
    }
    return text;
}

int UserTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int UserTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString UserTableModel::text(const UserInfo &u, int column) const
{
    // Group rows show this dash in the per-person columns: status, sign-in count and last sign-in.
    const QString dash = QStringLiteral("\u2014");
    switch (column) {
    case UsernameColumn: return u.username;
    case FullNameColumn: return u.fullName;
    case EmailColumn: return u.email;
    case TypeColumn: return u.isGroup ? tr("组") : u.domainUser ? tr("域用户") : tr("本地");
    case SourceColumn:
        switch (u.permissionSource) {
        case PermissionSource::OwnRoles: return tr("个人配置");
        // For a person the cell names the grant they inherit from; a group row only says that it
        // is a grant.
        case PermissionSource::ContainerGrant: return u.isGroup ? tr("组授权") : tr("组 · %1").arg(u.groupName);
        case PermissionSource::None: return tr("无授权");
        default: return QString();
        }
    case RolesColumn:
        // Without own roles, those the counting grants give are what the person signs in with.
        if (!u.roleNames.isEmpty())
            return u.roleNames.join(QLatin1String(", "));
        return u.grantRoleNames.isEmpty() ? tr("无") : u.grantRoleNames.join(QLatin1String(", "));
    // The lockout is judged against listedAt, so its text stays until the next list even after the
    // lockout ends.
    case StatusColumn:
        if (u.isGroup)
            return dash;
        // An active account under a running lockout after failed sign-ins says until when.
        if (u.status == UserStatus::Active && u.lockedUntil.isValid() && u.lockedUntil > listedAt)
            return tr("锁定至 %1").arg(u.lockedUntil.toString(QStringLiteral("HH:mm")));
        return statusText(u.status);
    case LoginCountColumn: return u.isGroup ? dash : QString::number(u.loginCount);
    case LastLoginColumn: return u.isGroup ? dash : timeText(u.lastLoginAt);
    default: return QString(); // the action cell shows its button only
    }
}

QString UserTableModel::sourceToolTip(const UserInfo &u) const
{
    switch (u.permissionSource) {
    case PermissionSource::OwnRoles: return tr("该用户配了个人角色，组映射对他不生效");
    case PermissionSource::ContainerGrant:
        if (u.isGroup)
            return u.includeSubtree ? tr("该容器及其全部子容器里命中的人共用这套角色")
                                    : tr("仅直接挂在该容器下的人使用这套角色（子容器不继承）");
        return tr("继承自组 %1（已忽略更上层容器的配置）").arg(u.groupName);
    case PermissionSource::None:
        return u.domainUser ? tr("不在任何已授权的组下，也没单独配过角色：域密码正确也会被拒绝登录")
                            : tr("没有分配任何角色：能登录，但没有任何可用功能");
    // Without a known source only directory users get a tip; local users get an empty string,
    // which data() turns into no tip.
    default: return u.domainUser ? tr("未能取得权限来源") : QString();
    }
}

QVariant UserTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= rows.size() || index.column() >= ColumnCount)
        return QVariant();
    const UserInfo &u = rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return text(u, index.column());
    case Qt::ToolTipRole:
        if (index.column() == SourceColumn) {
            const QString tip = sourceToolTip(u);
            return tip.isEmpty() ? QVariant() : tip;
        }
        return QVariant();
    case Qt::ForegroundRole:
        // Only the source cell of a row without any rights is drawn in the attention colour.
        if (index.column() == SourceColumn && u.permissionSource == PermissionSource::None)
            return QBrush(look::kAttention);
        return QVariant();
    // The action delegate reads this role to choose between the revoke button and the view button.
    case ActionRole: return actionAt(index.row());
    default: return QVariant();
    }
}

QVariant UserTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case UsernameColumn: return tr("用户名");
    case FullNameColumn: return tr("姓名");
    case EmailColumn: return tr("邮箱");
    case TypeColumn: return tr("类型");
    case SourceColumn: return tr("权限来源");
    case RolesColumn: return tr("角色");
    case StatusColumn: return tr("状态");
    case LoginCountColumn: return tr("登录次数");
    case LastLoginColumn: return tr("最后登录");
    case ActionColumn: return tr("操作");
    default: return QVariant();
    }
}

} // namespace sorvane
