// The results page: the shared results model in a read-only table inside a card. It only shows the
// model; the measure page and the main window fill and empty it.
#ifndef SORVANE_RESULTSPAGE_H
#define SORVANE_RESULTSPAGE_H

#include <QWidget>

class QTableView;

namespace sorvane {

class MeasurementModel;

class ResultsPage : public QWidget
{
    Q_OBJECT

public:
    explicit ResultsPage(MeasurementModel *model, QWidget *parent = nullptr);

private:
    MeasurementModel *model;
    QTableView *table;
};

} // namespace sorvane

#endif // SORVANE_RESULTSPAGE_H
