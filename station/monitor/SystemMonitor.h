// Processor load of the machine and of this process between two samples, physical memory and the
// process's working set, and a short description of the processor and the system. A plain value
// class for one owner on the main thread; the figures come from the platform layer in
// SystemCounters.h unless a caller hands it other counter readers.
#ifndef SORVANE_SYSTEMMONITOR_H
#define SORVANE_SYSTEMMONITOR_H

#include "SystemCounters.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace sorvane {

// One sample; every field is zero or false unless its kind could be read.
struct SystemSample
{
    bool cpuValid = false;
    double systemCpuPercent = 0;  // busy share of the whole machine since the previous sample
    double processCpuPercent = 0; // this process's share of all processors' time since then
    bool memValid = false;
    std::int64_t processWorkingSet = 0; // bytes
    std::int64_t totalPhys = 0;         // bytes
    std::int64_t usedPhys = 0;          // total minus available, bytes
    bool temperatureValid = false;      // never set: no chip temperature is read
    double temperatureCelsius = 0;
};

struct CpuSpec
{
    QString name; // cleaned processor name; the architecture text when that is empty
    int logicalProcessors = 0;
    int mhz = 0;
    QString architecture;
    QString osName; // product name without its version tail
};

// Where the monitor reads its counters; plain functions, so a sample allocates nothing. Tests hand
// in readers of their own figures.
struct CounterReaders
{
    bool (*processorTimes)(ProcessorTimes &out, void *context) = nullptr;
    bool (*memoryFigures)(MemoryFigures &out, void *context) = nullptr;
    void *context = nullptr;
};

class SystemMonitor
{
public:
    SystemMonitor();
    explicit SystemMonitor(const CounterReaders &readers);

    // The readers of this platform's own figures.
    static CounterReaders platformReaders();

    // One sample against the counters of the previous one, which it then replaces.
    SystemSample sample();
    // Forgets the previous counters: the next sample is a first one again.
    void clearCounters() { kept = CpuCounters(); }

    static CpuSpec cpuSpec();
    // The description from the raw figures the system gave; what cpuSpec() answers.
    static CpuSpec makeCpuSpec(const QString &rawName, int mhz, int logicalProcessors, const QString &architecture,
                               const QString &productName);

private:
    struct CpuCounters
    {
        bool valid = false;
        std::uint64_t total = 0; // kernel (idle included) plus user time of the machine, 100 ns
        std::uint64_t busy = 0;  // total minus idle
        std::uint64_t process = 0;
    };

    CounterReaders readers;
    CpuCounters kept;
};

} // namespace sorvane

Q_DECLARE_METATYPE(sorvane::SystemSample)
Q_DECLARE_METATYPE(sorvane::CpuSpec)

#endif // SORVANE_SYSTEMMONITOR_H
