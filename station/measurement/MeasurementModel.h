// The results table: the stored history loaded at sign-in plus every new measurement, shown as
// seven read-only text columns. A flat table: no index has children.
#ifndef SORVANE_MEASUREMENTMODEL_H
#define SORVANE_MEASUREMENTMODEL_H

#include "MeasurementResult.h"

#include <QAbstractTableModel>
#include <QList>

namespace sorvane {

class MeasurementStore;

class MeasurementModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit MeasurementModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Empties the table (a reset, also when it is empty already).
    void clear();
    // Replaces the rows with the store's whole history in one reset; a null store changes nothing.
    // Answers the store's code: 0 when the whole history was read, else the rows end where the
    // read stopped (SQLite's code; SQLITE_MISUSE for a null or unopened store).
    int loadFromStore(MeasurementStore *store);
    // Appends one row at the end.
    void addMeasurement(const MeasurementResult &result);

private:
    QList<MeasurementResult> rows;
};

} // namespace sorvane

#endif // SORVANE_MEASUREMENTMODEL_H
