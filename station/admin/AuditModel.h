// The audit trail as a flat table: the events of the last query answer, newest first, six text
// columns. The page feeds it; it never asks the session manager itself.
#ifndef SORVANE_AUDITMODEL_H
#define SORVANE_AUDITMODEL_H

#include "SessionTypes.h"

#include <QAbstractTableModel>
#include <QList>

namespace sorvane {

class AuditModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit AuditModel(QObject *parent = nullptr);

    // A table has no children: a valid parent gets 0 rows and 0 columns.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void clear();
    void addEvent(const sorvane::AuditEvent &event);

    // The text of the result column for an outcome, "未知" for a stored value outside the known ones.
    static QString outcomeText(sorvane::AuditOutcome outcome);

private:
    QList<AuditEvent> events;
};

} // namespace sorvane

#endif // SORVANE_AUDITMODEL_H
