/*
 * Turns cumulative processor-time readings into percentages, copies the memory figures, and builds
 * a cleaned processor description. Counters come through function pointers that take a context;
 * the default readers forward to the platform functions. sample() compares each reading with the
 * counters kept from the previous call and then replaces them. The first call, or one after a
 * failed reading or clearCounters(), therefore reports no load. makeCpuSpec() does no system
 * calls, so cpuSpec() only gathers the raw values for it.
 */
#include "SystemMonitor.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

#include <algorithm>

namespace sorvane {
namespace {

// The platform functions need no context, so the pointer is ignored.
bool platformTimes(ProcessorTimes &out, void *)
{
    return readProcessorTimes(out);
}
bool platformMemory(MemoryFigures &out, void *)
{
    return readMemoryFigures(out);
}

// The growth of a cumulative counter; one that went back or stood still grew by nothing.
std::uint64_t growth(std::uint64_t now, std::uint64_t before)
{
    return now > before ? now - before : 0;
}

double share(std::uint64_t part, std::uint64_t whole)
{
    // Callers pass a nonzero whole. The clamp caps a part that grew more than the whole, e.g. 5000
    // of 1000 gives 100, not 500.
    return std::clamp(double(part) * 100.0 / double(whole), 0.0, 100.0);
}

} // namespace

SystemMonitor::SystemMonitor() : SystemMonitor(platformReaders()) {}

CounterReaders SystemMonitor::platformReaders()
{
    return CounterReaders{&platformTimes, &platformMemory, nullptr};
}

SystemMonitor::SystemMonitor(const CounterReaders &r) : readers(r) {}

SystemSample SystemMonitor::sample()
{
    SystemSample s;

    CpuCounters now;
    ProcessorTimes t;
    if (readers.processorTimes && readers.processorTimes(t, readers.context)) {
        now.valid = true;
        now.total = t.kernel + t.user;
        // Idle above the total would wrap the unsigned difference, so busy falls to zero instead.
        now.busy = now.total > t.idle ? now.total - t.idle : 0;
        now.process = t.processKernel + t.processUser;
    }
    if (now.valid) {
        // The first sample, and counters that did not grow, show no load rather than nothing.
        s.cpuValid = true;
        // Worked example: total 1000 to 2000 and busy 500 to 1250 give a delta of 1000 and a busy
        // share of 75.0.
        const std::uint64_t delta = kept.valid ? growth(now.total, kept.total) : 0;
        if (delta > 0) {
            s.systemCpuPercent = share(growth(now.busy, kept.busy), delta);
            s.processCpuPercent = share(growth(now.process, kept.process), delta);
        }
    }
    // Replaced even by an invalid reading, so the next good reading has nothing valid to compare
    // with and reads as no load.
    kept = now;

    MemoryFigures m;
    if (readers.memoryFigures && readers.memoryFigures(m, readers.context)) {
        s.memValid = true;
        s.totalPhys = m.totalPhys;
        s.usedPhys = m.totalPhys - m.availPhys;
        s.processWorkingSet = m.processWorkingSet;
    }
    return s;
}

CpuSpec SystemMonitor::cpuSpec()
{
    const ProcessorDescription d = readProcessorDescription();
    return makeCpuSpec(QString::fromStdString(d.name), d.mhz, QThread::idealThreadCount(),
                       QSysInfo::currentCpuArchitecture(), QSysInfo::prettyProductName());
}

CpuSpec SystemMonitor::makeCpuSpec(const QString &rawName, int mhz, int logicalProcessors, const QString &architecture,
                                   const QString &productName)
{
    // Compiled once. Removal runs in this order, so "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"
    // loses its marks, then everything from the first at sign, then the word CPU. simplified()
    // closes the gaps left behind, giving "Intel Core i7-8700".
    static const QRegularExpression marks[] = {
        QRegularExpression(QStringLiteral("\\((R|TM|tm)\\)")),
        QRegularExpression(QStringLiteral("@.*$")),
        QRegularExpression(QStringLiteral("\\b\\d+-Core Processor\\b")),
        QRegularExpression(QStringLiteral("\\bCPU\\b")),
    };
    static const QRegularExpression versionTail(QStringLiteral("\\s+Version\\b.*$"));

    CpuSpec spec;
    QString name = rawName;
    for (const QRegularExpression &re : marks)
        name.remove(re);
    spec.name = name.simplified();
    spec.logicalProcessors = logicalProcessors;
    // A negative clock is reported as zero.
    spec.mhz = std::max(mhz, 0);
    spec.architecture = architecture;
    spec.osName = QString(productName).remove(versionTail);
    if (spec.name.isEmpty())
        spec.name = spec.architecture;
    return spec;
}

} // namespace sorvane
