// A two-line readout of the machine: processor and system, the processor time and memory of this
// process beside the load of the whole machine. It samples once a second while it is visible.
#ifndef SORVANE_RESOURCEPANEL_H
#define SORVANE_RESOURCEPANEL_H

#include "SystemMonitor.h"

#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace sorvane {

class ResourcePanel : public QWidget
{
    Q_OBJECT

public:
    explicit ResourcePanel(QWidget *parent = nullptr);
    // The same panel over other counter readers and processor description (tests, tools).
    ResourcePanel(const CounterReaders &readers, const CpuSpec &spec, QWidget *parent = nullptr);

    // Fits the board name into its label, cut at the right; the full name is kept.
    void elideBoardName();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private Q_SLOTS:
    void refresh();

private:
    void build(const CpuSpec &spec);

    SystemMonitor monitor;
    QTimer timer;
    QString boardName;
    QLabel *boardLabel = nullptr;
    QLabel *processCpuValue = nullptr;
    QProgressBar *processCpuBar = nullptr;
    QLabel *machineCpu = nullptr;
    QLabel *workingSetValue = nullptr;
    QProgressBar *memoryBar = nullptr;
    QLabel *machineMemory = nullptr;
    QWidget *temperatureGroup = nullptr;
    QLabel *temperatureValue = nullptr;
};

} // namespace sorvane

#endif // SORVANE_RESOURCEPANEL_H
