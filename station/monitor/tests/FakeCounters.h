// Counters a monitor test sets by hand in place of the machine's.
#ifndef SORVANE_FAKECOUNTERS_H
#define SORVANE_FAKECOUNTERS_H

#include "SystemMonitor.h"

#include <cmath>
#include <cstdint>

namespace sorvane::testing {

// Readings the monitor takes from the test; each kind fails while its flag is off.
struct FakeCounters
{
    bool timesOk = true;
    ProcessorTimes times;
    bool memoryOk = true;
    MemoryFigures memory{16LL << 30, 8LL << 30, 50LL << 20};

    // Idle, busy and own time in the monitor's units; the kernel time includes the idle time.
    void set(std::uint64_t idle, std::uint64_t busy, std::uint64_t own)
    {
        times.idle = idle;
        times.kernel = idle + busy / 2;
        times.user = busy - busy / 2;
        times.processKernel = own / 3;
        times.processUser = own - own / 3;
    }

    // Moves the counters on by 10000 units of the machine's time with these shares, in percent.
    void advance(double system, double process)
    {
        times.idle += std::uint64_t(std::llround(100 * (100 - system)));
        times.kernel += 10000;
        times.processUser += std::uint64_t(std::llround(100 * process));
    }

    CounterReaders readers()
    {
        CounterReaders r;
        r.processorTimes = [](ProcessorTimes &out, void *c) {
            auto *self = static_cast<FakeCounters *>(c);
            if (self->timesOk)
                out = self->times;
            return self->timesOk;
        };
        r.memoryFigures = [](MemoryFigures &out, void *c) {
            auto *self = static_cast<FakeCounters *>(c);
            if (self->memoryOk)
                out = self->memory;
            return self->memoryOk;
        };
        r.context = this;
        return r;
    }
};

} // namespace sorvane::testing

#endif // SORVANE_FAKECOUNTERS_H
