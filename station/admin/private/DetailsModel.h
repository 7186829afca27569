// Labelled values with section headings for the import dialog's details pane: a directory user with
// its import state and effective rights, or a directory container with its grants and members. It
// shows what the session manager delivered and never asks for anything; the caller decides which
// answer is current.
#ifndef SORVANE_DETAILSMODEL_H
#define SORVANE_DETAILSMODEL_H

#include "SessionTypes.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace sorvane {

class DetailsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Row
    {
        bool isHeader = false;
        QString field; // the label, or the heading text
        QString value; // empty for a heading
    };

    explicit DetailsModel(QObject *parent = nullptr);

    // Each of these replaces every row inside one model reset.
    void clear();
    void setDetails(const LdapDetails &details);
    void setGroupDetails(const LdapGroupDetails &details);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void addHeader(const QString &text);
    void addField(const QString &field, const QString &value);

    QList<Row> rows;
};

} // namespace sorvane

#endif // SORVANE_DETAILSMODEL_H
