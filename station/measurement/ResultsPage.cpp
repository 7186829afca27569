/*
 * Builds the results page from the shared model: a table inside a frame named "card", with
 * whole-row selection, alternating row colours, no row-number column and a stretched last column.
 */
#include "ResultsPage.h"

#include "ColumnFit.h"
#include "MeasurementModel.h"

#include <QFrame>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

namespace sorvane {

ResultsPage::ResultsPage(MeasurementModel *model, QWidget *parent)
    : QWidget(parent), model(model), table(new QTableView)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto *cardLayout = new QVBoxLayout(card);

    table->setModel(model);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    ColumnFit::keep(table);
    cardLayout->addWidget(table);

    // A stretch factor of 1 gives the card all of the page's spare height.
    layout->addWidget(card, 1);
}

} // namespace sorvane
