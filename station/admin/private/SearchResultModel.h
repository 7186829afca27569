// The directory users a search found, one row per entry, marking those that already have a local
// account. It only shows what it was given and never edits or asks for anything.
#ifndef SORVANE_SEARCHRESULTMODEL_H
#define SORVANE_SEARCHRESULTMODEL_H

#include "SessionTypes.h"

#include <QAbstractTableModel>
#include <QList>

namespace sorvane {

class SearchResultModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit SearchResultModel(QObject *parent = nullptr);

    // Replaces every row inside one model reset.
    void setEntries(const QList<LdapEntry> &entries);
    // The stored entry of a row, valid until the next setEntries; null outside the rows.
    const LdapEntry *entryAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<LdapEntry> entries;
};

} // namespace sorvane

#endif // SORVANE_SEARCHRESULTMODEL_H
