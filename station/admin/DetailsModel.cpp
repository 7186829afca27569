/*
 * Holds a two-column field/value table describing one directory entry or one directory container,
 * rebuilt whole by setDetails or setGroupDetails inside a model reset. Each row is either a
 * section header, drawn bold on look::kWindow and not selectable, or a field with its value.
 * addHeader and addField only append and emit nothing, so they belong between beginResetModel and
 * endResetModel. Empty texts and times below one second both show as a dash.
 */
#include "DetailsModel.h"

#include "DnText.h"
#include "LookColours.h"
#include "Rights.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>

namespace sorvane {

namespace {

// Thirty days in seconds, 30 × 86400 = 2592000, the window for counting a member's login as
// recent.
constexpr qint64 kRecentSeconds = 30 * 86400;

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("—") : text;
}

QString timeText(qint64 seconds)
{
    // A value below 1 means no time was recorded and shows as a dash rather than the 1970 epoch.
    if (seconds < 1)
        return QStringLiteral("—");
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

DetailsModel::DetailsModel(QObject *parent) : QAbstractTableModel(parent) {}

void DetailsModel::clear()
{
    beginResetModel();
    rows.clear();
    endResetModel();
}

// Emits no row signals: call only inside a reset, as the set methods do.
void DetailsModel::addHeader(const QString &text)
{
    rows.append(Row{true, text, QString()});
}

void DetailsModel::addField(const QString &field, const QString &value)
{
    rows.append(Row{false, field, value});
}

void DetailsModel::setDetails(const LdapDetails &d)
{
    beginResetModel();
    rows.clear();
    const LdapEntry &e = d.entry;
    addHeader(tr("目录条目"));
    addField(tr("DN"), orDash(e.dn));
    addField(tr("用户名"), orDash(e.username));
    addField(tr("显示名"), orDash(e.displayName));
    addField(tr("邮箱"), orDash(e.mail));
    addField(tr("部门"), orDash(e.department));
    addHeader(tr("导入状态"));
    const LdapShadowUser &s = d.shadow;
    // The shadow user's fields appear only when the entry was imported; otherwise a single line
    // says it was not.
    if (s.exists) {
        addField(tr("是否已导入"), tr("已导入"));
        addField(tr("影子用户 ID"), orDash(s.userId));
        addField(tr("姓名"), orDash(s.fullName));
        addField(tr("邮箱"), orDash(s.email));
        QString status;
        switch (s.status) {
        case UserStatus::Active: status = tr("正常"); break;
        case UserStatus::Locked: status = tr("锁定"); break;
        case UserStatus::Disabled: status = tr("禁用"); break;
        case UserStatus::Expired: status = tr("已过期"); break;
        // A status outside the four known ones shows with its number, e.g. 7 as 未知(7).
        default: status = tr("未知(%1)").arg(int(s.status)); break;
        }
        addField(tr("状态"), status);
        addField(tr("最后登录"), timeText(s.lastLoginAt));
        addField(tr("创建时间"), timeText(s.createdAt));
    } else {
        addField(tr("是否已导入"), tr("未导入（尚未在本系统建立账户）"));
    }
    // Rights are listed only when resolved: each held bit adds the right's long name, joined with
    // 、, and none held gives 无.
    if (s.permissionsResolved) {
        QStringList held;
        for (const Right &right : kRights) {
            if (s.permissions & right.bit)
                held << rightLongName(right);
        }
        addHeader(tr("有效权限"));
        addField(tr("权限"), held.isEmpty() ? tr("无") : held.join(QStringLiteral("、")));
    }
    endResetModel();
}

void DetailsModel::setGroupDetails(const LdapGroupDetails &d)
{
    beginResetModel();
    rows.clear();
    addHeader(tr("容器"));
    addField(tr("DN"), orDash(d.ouDn));
    addField(tr("容器名"), orDash(firstRdnValue(d.ouDn)));

    QList<const LdapGroupMapping *> own, parents, children;
    for (const LdapGroupMapping &m : d.mappings) {
        // Relation 0 is the container's own mapping, 1 one from a parent, 2 one from a child; any
        // other value is left out.
        if (m.relation == 0)
            own << &m;
        else if (m.relation == 1)
            parents << &m;
        else if (m.relation == 2)
            children << &m;
    }

    addHeader(tr("本组已配角色"));
    if (own.isEmpty())
        addField(tr("授权"), tr("未授权（本容器没有直接配置角色）"));
    for (const LdapGroupMapping *m : own) {
        QStringList parts{m->recursive ? tr("含子容器") : tr("仅本容器")};
        if (!m->createdBy.isEmpty())
            parts << m->createdBy;
        if (m->createdAt > 0)
            parts << timeText(m->createdAt);
        // The value lists the scope, then creator and time when known; an empty role name shows
        // the deleted-role placeholder.
        addField(m->roleName.isEmpty() ? tr("（角色已删除，待清理）") : m->roleName, parts.join(QStringLiteral(" · ")));
    }

    addHeader(tr("生效范围"));
    // This explanation appears only when no mapping of any relation exists.
    if (own.isEmpty() && parents.isEmpty() && children.isEmpty())
        addField(tr("说明"), tr("本容器及其父级、子容器都没有角色配置：这里未单独配过角色的人登录会被拒绝"));
    for (const LdapGroupMapping *m : parents) {
        const QString text
            = m->recursive ? tr("%1 → %2（含子容器，本组成员可继承）") : tr("%1 → %2（仅该容器自身，本组成员不继承）");
        addField(tr("上级配置"), text.arg(firstRdnValue(m->ouDn), m->roleName));
    }
    for (const LdapGroupMapping *m : children) {
        const QString text = m->recursive ? tr("%1 → %2：该子组（及其子树）的成员只取这份，本容器配置对他们无效")
                                          : tr("%1 → %2：只截走直接挂在该子组下的人，其更深层子容器的成员不受它影响");
        addField(tr("被子组截走"), text.arg(firstRdnValue(m->ouDn), m->roleName));
    }

    addHeader(tr("入册情况"));
    // A login at or after now minus 30 days is recent: now 1000000000 gives since 997408000.
    const qint64 since = QDateTime::currentSecsSinceEpoch() - kRecentSeconds;
    int recent = 0;
    for (const LdapGroupMember &member : d.members) {
        if (member.lastLoginAt >= since)
            ++recent;
    }
    addField(tr("已入册人数"), tr("%1 人（其中最近 30 天登录过 %2 人）").arg(d.members.size()).arg(recent));
    if (d.members.isEmpty())
        addField(tr("说明"), tr("还没有人用这个组里的域账号登录过本系统"));
    for (const LdapGroupMember &member : d.members) {
        const QString last = member.lastLoginAt < 1 ? tr("从未登录") : timeText(member.lastLoginAt);
        addField(member.username, tr("%1 · 上次登录 %2").arg(orDash(member.fullName), last));
    }
    endResetModel();
}

int DetailsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int DetailsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant DetailsModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of another level, past the rows or beyond column 1 before rows is indexed.
    if (!index.isValid() || index.parent().isValid() || index.row() >= rows.size() || index.column() > 1)
        return QVariant();
    const Row &r = rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return r.field;
        return r.isHeader ? QString() : r.value;
    case Qt::FontRole:
        if (r.isHeader) {
            QFont bold;
            bold.setWeight(QFont::Bold);
            return bold;
        }
        break;
    case Qt::BackgroundRole:
        if (r.isHeader)
            return QBrush(look::kWindow);
        break;
    default: break;
    }
    return QVariant();
}

QVariant DetailsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("字段");
    if (section == 1)
        return tr("值");
    return QVariant();
}

Qt::ItemFlags DetailsModel::flags(const QModelIndex &index) const
{
    // Header rows are enabled but not selectable, so selecting rows never picks up a section
    // title.
    if (!index.isValid() || index.row() >= rows.size())
        return Qt::NoItemFlags;
    if (rows[index.row()].isHeader)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

} // namespace sorvane
