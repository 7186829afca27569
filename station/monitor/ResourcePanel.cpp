/*
 * Builds a two-row readout. The header row shows the board name, the thread or core count, the
 * clock, the architecture and the OS. The figures row shows this process's CPU share beside the
 * whole machine's, its memory beside the machine's, and a chip temperature group that appears only
 * when a reading exists. The constructor lays the widgets out once and connects a one-second timer
 * to refresh(). showEvent clears the monitor's counters, refreshes at once and starts the timer;
 * hideEvent stops it, so sampling runs only while the panel is visible. refresh() updates a group
 * only when the sample marks it valid, so otherwise the last text stays.
 */
#include "ResourcePanel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sorvane {
namespace {

// Placeholder each value label shows until the first valid sample replaces it.
const QString kDash = QStringLiteral("—");
// Separator joined() puts between the non-empty parts of a header label.
const QString kJoin = QStringLiteral(" · ");

QLabel *makeLabel(const QString &text, const char *objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    return label;
}

QProgressBar *makeBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("perfBar"));
    // The range 0 to 1000 lets the bars show tenths of a percent, e.g. 12.3 % becomes 123.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedSize(64, 4);
    return bar;
}

QFrame *makeDivider(QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setObjectName(QStringLiteral("perfDivider"));
    // A one-pixel vertical rule that stretches to the row's height.
    divider->setFixedWidth(1);
    divider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    return divider;
}

// Binary units: 1 MB is 1048576 bytes and 1 GB is 1024 of those.
QString formatBytes(qint64 bytes)
{
    // Below 100 MB the value keeps one decimal (50.0 MB), from 100 MB to below 10240 MB it shows
    // whole MB, and above that it switches to GB, e.g. 16 GiB is 16384 MB and shows as "16.0 GB".
    const double m = double(bytes) / 1048576.0;
    if (m >= 10240)
        return QStringLiteral("%1 GB").arg(m / 1024, 0, 'f', 1);
    if (m >= 100)
        return QStringLiteral("%1 MB").arg(qint64(m + 0.5));
    return QStringLiteral("%1 MB").arg(m, 0, 'f', 1);
}

// The label never shrinks below the widest text it can show, so the row does not shift.
void reserveWidth(QLabel *label, const QString &widest)
{
    // Polishing first makes the metrics use the style sheet's font, not the default font.
    label->ensurePolished();
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest));
}

QString joined(const QStringList &parts)
{
    // Empty parts are dropped so a missing count or clock leaves no stray separator, e.g. {"",
    // "2400 MHz"} gives "2400 MHz".
    QStringList present;
    for (const QString &p : parts) {
        if (!p.isEmpty())
            present << p;
    }
    return present.join(kJoin);
}

} // namespace

// Delegates to the full constructor with the platform's own counter readers and processor
// description.
ResourcePanel::ResourcePanel(QWidget *parent)
    : ResourcePanel(SystemMonitor::platformReaders(), SystemMonitor::cpuSpec(), parent)
{}

ResourcePanel::ResourcePanel(const CounterReaders &readers, const CpuSpec &spec, QWidget *parent)
    : QWidget(parent), monitor(readers), timer(this)
{
    build(spec);
    // The interval is set here, but the timer starts only in showEvent.
    timer.setInterval(1000);
    connect(&timer, &QTimer::timeout, this, &ResourcePanel::refresh);
}

void ResourcePanel::build(const CpuSpec &spec)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    boardName = spec.name;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(makeLabel(tr("运行资源"), "perfTitle", this));
    header->addWidget(makeDivider(this));
    boardLabel = makeLabel(boardName, "perfStrong", this);
    // An ignored horizontal policy lets the label shrink below its text width; elideBoardName()
    // then trims the text to fit.
    boardLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    header->addWidget(boardLabel, 1);
    // ARM processors are labelled with a core count, all others with a thread count; the count is
    // left out when logicalProcessors is 0 or below.
    const bool arm
        = spec.architecture.startsWith(QLatin1String("arm")) || spec.architecture.startsWith(QLatin1String("aarch64"));
    const QString count
        = spec.logicalProcessors > 0 ? (arm ? tr("%1 核") : tr("%1 线程")).arg(spec.logicalProcessors) : QString();
    const QString clock = spec.mhz > 0 ? QStringLiteral("%1 MHz").arg(spec.mhz) : QString();
    header->addWidget(makeLabel(joined({count, clock}), "perfSub", this));
    header->addWidget(makeLabel(joined({spec.architecture, spec.osName}), "perfSub", this));
    column->addLayout(header);

    auto *figures = new QHBoxLayout;
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(6);
    figures->addWidget(makeLabel(tr("本程序 CPU"), "perfCaption", this));
    processCpuValue = makeLabel(kDash, "perfValue", this);
    // The widest possible text is made of 8s, reserved so the row does not shift as the digits
    // change.
    reserveWidth(processCpuValue, QStringLiteral("888.8 %"));
    figures->addWidget(processCpuValue);
    processCpuBar = makeBar(this);
    figures->addWidget(processCpuBar, 0, Qt::AlignVCenter);
    machineCpu = makeLabel(tr("整机 —"), "perfSub", this);
    reserveWidth(machineCpu, tr("整机 %1 %").arg(QStringLiteral("888.8")));
    figures->addWidget(machineCpu);
    figures->addSpacing(6);
    figures->addWidget(makeDivider(this));
    figures->addWidget(makeLabel(tr("本程序内存"), "perfCaption", this));
    workingSetValue = makeLabel(kDash, "perfValue", this);
    reserveWidth(workingSetValue, QStringLiteral("8888.8 MB"));
    figures->addWidget(workingSetValue);
    memoryBar = makeBar(this);
    figures->addWidget(memoryBar, 0, Qt::AlignVCenter);
    machineMemory = makeLabel(tr("整机 —"), "perfSub", this);
    reserveWidth(machineMemory, tr("整机 %1 / %2").arg(QStringLiteral("88888 MB"), QStringLiteral("88888 MB")));
    figures->addWidget(machineMemory);

    temperatureGroup = new QWidget(this);
    auto *temperature = new QHBoxLayout(temperatureGroup);
    temperature->setContentsMargins(0, 0, 0, 0);
    temperature->setSpacing(6);
    temperature->addWidget(makeDivider(temperatureGroup));
    temperature->addWidget(makeLabel(tr("芯片温度"), "perfCaption", temperatureGroup));
    temperatureValue = makeLabel(kDash, "perfValue", temperatureGroup);
    reserveWidth(temperatureValue, QStringLiteral("888.8 °C"));
    temperature->addWidget(temperatureValue);
    // Hidden from the start; refresh() shows it only when a sample carries a temperature.
    temperatureGroup->hide();
    figures->addWidget(temperatureGroup);
    // The trailing stretch keeps every figure packed to the left.
    figures->addStretch(1);
    column->addLayout(figures);
}

void ResourcePanel::refresh()
{
    const SystemSample s = monitor.sample();
    // When the CPU reading is invalid, the previous text and bar value stay as they are.
    if (s.cpuValid) {
        processCpuValue->setText(QStringLiteral("%1 %").arg(s.processCpuPercent, 0, 'f', 1));
        processCpuBar->setValue(int(std::lround(s.processCpuPercent * 10)));
        machineCpu->setText(tr("整机 %1 %").arg(s.systemCpuPercent, 0, 'f', 1));
    }
    // The totalPhys > 0 check guards the division below.
    if (s.memValid && s.totalPhys > 0) {
        workingSetValue->setText(formatBytes(s.processWorkingSet));
        // Share of physical memory in tenths of a percent; the clamp keeps it within 0 to 1000.
        // For example, 512 MB of 8192 MB gives 62.
        const qint64 share = std::clamp<qint64>(s.processWorkingSet, 0, s.totalPhys) * 1000 / s.totalPhys;
        memoryBar->setValue(int(share));
        machineMemory->setText(tr("整机 %1 / %2").arg(formatBytes(s.usedPhys), formatBytes(s.totalPhys)));
    }
    // Visibility follows every sample, so the group disappears again if the temperature stops
    // being readable.
    temperatureGroup->setVisible(s.temperatureValid);
    if (s.temperatureValid)
        temperatureValue->setText(QStringLiteral("%1 °C").arg(s.temperatureCelsius, 0, 'f', 1));
}

void ResourcePanel::elideBoardName()
{
    boardLabel->ensurePolished();
    // Elides to the label's current width, at least 0; the full text stays in boardName.
    const int width = std::max(0, boardLabel->width());
    boardLabel->setText(boardLabel->fontMetrics().elidedText(boardName, Qt::ElideRight, width));
}

void ResourcePanel::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first, then the name is elided to the new width.
    QWidget::resizeEvent(event);
    elideBoardName();
}

void ResourcePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    elideBoardName();
    // After the counters are cleared, one immediate refresh fills the labels instead of leaving
    // dashes for the first second.
    monitor.clearCounters();
    refresh();
    timer.start();
}

void ResourcePanel::hideEvent(QHideEvent *event)
{
    // The timer stops before the base handler runs, so no sample is taken while the panel is
    // hidden.
    timer.stop();
    QWidget::hideEvent(event);
}

} // namespace sorvane
