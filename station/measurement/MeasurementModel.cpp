/*
 * Holds the results table as a list of MeasurementResult rows and shows each field as text.
 * loadFromStore replaces the whole list in one reset, addMeasurement appends one row at the end
 * and clear empties it. data formats a row on demand, and the Column enum fixes both the column
 * order and the size of the header array.
 */
#include "MeasurementModel.h"

#include "MeasurementStore.h"

#include <QDateTime>

#include <sqlite3.h>

namespace sorvane {

namespace {

// ColumnCount stays last, so it equals the number of columns and sizes kHeaders; a new column goes
// before it and needs both a header and a case in data.
enum Column { ColSampleId, ColType, ColConcentration, ColA260, ColA280, ColRatio, ColTime, ColumnCount };

const char *const kHeaders[ColumnCount] = {"样品编号", "类型", "浓度", "A260", "A280", "A260/280", "时间"};

} // namespace

MeasurementModel::MeasurementModel(QObject *parent) : QAbstractTableModel(parent) {}

int MeasurementModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int MeasurementModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MeasurementModel::data(const QModelIndex &index, int role) const
{
    // Only the lower column bound is checked here: a column past ColTime matches no case and
    // reaches the empty QVariant at the end. Display and edit roles answer the same text.
    if (!index.isValid() || index.row() < 0 || index.row() >= rows.size() || index.column() < 0
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const MeasurementResult &r = rows.at(index.row());
    switch (index.column()) {
    case ColSampleId: return r.sampleId;
    case ColType: return sampleTypeName(r.sampleType);
    // Concentrations show two decimals (123.456 becomes "123.46"); absorbances show three.
    case ColConcentration: return QString::number(r.concentration, 'f', 2);
    case ColA260: return QString::number(r.a260, 'f', 3);
    case ColA280: return QString::number(r.a280, 'f', 3);
    case ColRatio: return QString::number(r.ratio260_280, 'f', 2);
    // The timestamp is in seconds since the epoch, shown in local time as hours, minutes and
    // seconds, so the date is not shown.
    case ColTime: return QDateTime::fromSecsSinceEpoch(r.timestamp).toString(QStringLiteral("HH:mm:ss"));
    }
    return QVariant();
}

QVariant MeasurementModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromUtf8(kHeaders[section]);
}

void MeasurementModel::clear()
{
    beginResetModel();
    // Gives the memory back as well: QList::clear keeps its capacity, which for a long history
    // would stay held while nobody is signed in.
    QList<MeasurementResult>().swap(rows);
    endResetModel();
}

int MeasurementModel::loadFromStore(MeasurementStore *store)
{
    // A null store returns before any reset, so the table keeps its rows.
    if (!store)
        return SQLITE_MISUSE;
    int code = SQLITE_OK;
    // The store is read before the reset starts, so views keep the old rows during the read; a
    // partial list is still shown, and its code is passed back.
    QList<MeasurementResult> loaded = store->loadAll(&code);
    beginResetModel();
    rows = std::move(loaded);
    endResetModel();
    return code;
}

void MeasurementModel::addMeasurement(const MeasurementResult &result)
{
    const int row = int(rows.size());
    // The inserted row index equals the old row count, which tells views one row was added at the
    // end.
    beginInsertRows(QModelIndex(), row, row);
    rows.append(result);
    endInsertRows();
}

} // namespace sorvane
