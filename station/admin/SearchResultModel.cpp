/*
 * Holds a copy of the last directory search result and shows each entry as a row of six columns:
 * user name, display name, department, mail, an imported mark and the entry's DN. setEntries
 * replaces the whole list through a model reset, and entryAt gives callers the stored entry behind
 * a row.
 */
#include "SearchResultModel.h"

#include "LookColours.h"

#include <QColor>

namespace sorvane {

namespace {

constexpr int kColumns = 6;

} // namespace

SearchResultModel::SearchResultModel(QObject *parent) : QAbstractTableModel(parent) {}

void SearchResultModel::setEntries(const QList<LdapEntry> &list)
{
    beginResetModel();
    entries = list;
    endResetModel();
}

const LdapEntry *SearchResultModel::entryAt(int row) const
{
    // The returned pointer points into the stored list, so it is only good until the next
    // setEntries; rows out of range give null.
    if (row < 0 || row >= entries.size())
        return nullptr;
    return &entries[row];
}

int SearchResultModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(entries.size());
}

int SearchResultModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant SearchResultModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= entries.size() || index.column() >= kColumns)
        return QVariant();
    const LdapEntry &e = entries[index.row()];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0: return e.username;
        case 1: return e.displayName;
        case 2: return e.department;
        case 3: return e.mail;
        case 4: return e.imported ? tr("已导入") : QString();
        default: return e.dn;
        }
    }
    // Only the imported mark is coloured, and only on rows already imported; every other cell
    // keeps the view's own colour.
    if (role == Qt::ForegroundRole && index.column() == 4 && e.imported)
        return look::kSuccess;
    return QVariant();
}

QVariant SearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0: return tr("用户名");
    case 1: return tr("显示名");
    case 2: return tr("部门");
    case 3: return tr("邮箱");
    case 4: return tr("已导入");
    case 5: return tr("DN");
    default: return QVariant();
    }
}

} // namespace sorvane
