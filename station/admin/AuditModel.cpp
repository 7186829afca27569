// Cell and header texts are fixed literals: the trail reads the same whatever the translation.
#include "AuditModel.h"

namespace sorvane {

namespace {

// This column order fixes both the cases in data and the order of texts in kHeaders.
enum Column { kTime, kUser, kAction, kTarget, kOutcome, kReason, kColumnCount };

// Indexed by Column, so it must hold one text per column in the same order.
const char *const kHeaders[kColumnCount] = {"时间", "用户", "操作", "对象", "结果", "原因"};

} // namespace

AuditModel::AuditModel(QObject *parent) : QAbstractTableModel(parent) {}

int AuditModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(events.size());
}

int AuditModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QString AuditModel::outcomeText(AuditOutcome outcome)
{
    switch (outcome) {
    case AuditOutcome::Success: return QStringLiteral("成功");
    case AuditOutcome::Failure: return QStringLiteral("失败");
    case AuditOutcome::Denied: return QStringLiteral("拒绝");
    }
    // Reached when outcome holds a value none of the cases names.
    return QStringLiteral("未知"); // a stored value the station does not know
}

QVariant AuditModel::data(const QModelIndex &index, int role) const
{
    // Only display text is served; the row check keeps an index from an outdated view from reading
    // past the list.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= events.size())
        return QVariant();
    const AuditEvent &e = events.at(index.row());
    switch (index.column()) {
    // Stored times are shown in the station's local time zone.
    case kTime: return e.timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case kUser: return e.username;
    case kAction: return e.action;
    case kTarget: return e.target;
    case kOutcome: return outcomeText(e.outcome);
    case kReason: return e.reason;
    default: return QVariant();
    }
}

QVariant AuditModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return QVariant();
    // Headers exist only on the horizontal axis; rows carry no labels.
    return QString::fromUtf8(kHeaders[section]);
}

void AuditModel::clear()
{
    // A reset tells attached views to drop all rows at once.
    beginResetModel();
    events.clear();
    endResetModel();
}

void AuditModel::addEvent(const AuditEvent &event)
{
    const int row = static_cast<int>(events.size());
    // Announces the one new row at the end before appending it, so views add it without a full
    // reset.
    beginInsertRows(QModelIndex(), row, row);
    events.append(event);
    endInsertRows();
}

} // namespace sorvane
