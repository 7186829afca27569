// The operating system's figures behind the system monitor: cumulative processor times of the
// whole machine and of this process, physical memory and the process's resident set, and the
// processor's name and clock. Qt-free, one implementation file per platform; nothing here keeps
// state, and the two readings taken every second allocate nothing.
#ifndef SORVANE_SYSTEMCOUNTERS_H
#define SORVANE_SYSTEMCOUNTERS_H

#include <cstdint>
#include <string>

namespace sorvane {

// Cumulative processor times in units of 100 ns, all processors together. The kernel time of the
// machine includes its idle time, as the Windows kernel counts it.
struct ProcessorTimes
{
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
    std::uint64_t processKernel = 0;
    std::uint64_t processUser = 0;
};

// Physical memory of the machine and the resident set (working set) of this process, in bytes.
struct MemoryFigures
{
    std::int64_t totalPhys = 0;
    std::int64_t availPhys = 0;
    std::int64_t processWorkingSet = 0;
};

// The processor as the system describes it: its name as given (UTF-8, empty when the system
// names none) and its clock in MHz (0 when unknown).
struct ProcessorDescription
{
    std::string name;
    int mhz = 0;
};

// Fills out and answers true when every time could be read; out is unchanged otherwise.
bool readProcessorTimes(ProcessorTimes &out);
// Fills out and answers true when every figure could be read; out is unchanged otherwise.
bool readMemoryFigures(MemoryFigures &out);
// The processor's name and clock; the fields it cannot read stay empty or 0.
ProcessorDescription readProcessorDescription();

} // namespace sorvane

#endif // SORVANE_SYSTEMCOUNTERS_H
