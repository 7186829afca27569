// The system monitor's figures on Linux: /proc/stat (the machine's line, the sum over all cores),
// /proc/self/stat and /proc/self/statm for this process, /proc/meminfo, and /proc/cpuinfo with
// cpufreq for the processor's name and clock. The timed readings parse a stack buffer and allocate
// nothing.
#include "SystemCounters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sorvane {
namespace {

// Reads the start of a small file into buf as a NUL-terminated text; false when it cannot be
// opened or read.
bool readText(const char *path, char *buf, std::size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t used = 0;
    bool ok = true;
    while (used + 1 < size) {
        const ssize_t got = ::read(fd, buf + used, size - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        used += std::size_t(got);
    }
    ::close(fd);
    buf[used] = '\0';
    return ok && used > 0;
}

// Parses the next unsigned decimal field after *pos; false when there is none.
bool nextNumber(const char *&pos, std::uint64_t &value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(pos, &end, 10);
    if (end == pos || errno != 0)
        return false;
    value = v;
    pos = end;
    return true;
}

// Clock ticks of /proc become the 100 ns units of the monitor.
std::uint64_t tickUnits()
{
    static const std::uint64_t units = [] {
        const long hz = ::sysconf(_SC_CLK_TCK);
        return std::uint64_t(hz > 0 ? 10000000 / hz : 100000);
    }();
    return units;
}

bool readMachineTimes(ProcessorTimes &out)
{
    char buf[1024];
    if (!readText("/proc/stat", buf, sizeof buf) || std::strncmp(buf, "cpu ", 4) != 0)
        return false;
    // user nice system idle iowait irq softirq steal; guest time is already part of user time.
    std::uint64_t f[8];
    const char *pos = buf + 4;
    for (std::uint64_t &v : f) {
        if (!nextNumber(pos, v))
            return false;
    }
    const std::uint64_t unit = tickUnits();
    const std::uint64_t idle = f[3] + f[4];
    out.idle = idle * unit;
    out.user = (f[0] + f[1]) * unit;
    out.kernel = (f[2] + f[5] + f[6] + f[7] + idle) * unit;
    return true;
}

bool readOwnTimes(ProcessorTimes &out)
{
    char buf[1024];
    if (!readText("/proc/self/stat", buf, sizeof buf))
        return false;
    // The command name may hold blanks and parentheses; the numeric fields follow its last ')'.
    const char *pos = std::strrchr(buf, ')');
    if (!pos || pos[1] != ' ' || pos[2] == '\0')
        return false;
    pos += 3; // past ") " and the one-letter state
    // Parent, group, session, terminal, flags and fault counts come first (some may be -1), then
    // user and system time.
    for (int field = 4; field <= 13; ++field) {
        char *end = nullptr;
        std::strtoll(pos, &end, 10);
        if (end == pos)
            return false;
        pos = end;
    }
    std::uint64_t utime = 0, stime = 0;
    if (!nextNumber(pos, utime) || !nextNumber(pos, stime))
        return false;
    const std::uint64_t unit = tickUnits();
    out.processUser = utime * unit;
    out.processKernel = stime * unit;
    return true;
}

// The value in kB of one /proc/meminfo line, in bytes; -1 when the key is missing.
std::int64_t meminfoBytes(const char *text, const char *key)
{
    const char *line = std::strstr(text, key);
    if (!line)
        return -1;
    const char *pos = line + std::strlen(key);
    std::uint64_t kb = 0;
    if (!nextNumber(pos, kb))
        return -1;
    return std::int64_t(kb) * 1024;
}

// The first value of a cpuinfo-style "key : value" text with this key, trimmed; empty when none.
std::string cpuinfoValue(const std::string &path, const char *key)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::size_t keyEnd = colon;
        while (keyEnd > 0 && (line[keyEnd - 1] == ' ' || line[keyEnd - 1] == '\t'))
            --keyEnd;
        if (line.compare(0, keyEnd, key) != 0 || std::strlen(key) != keyEnd)
            continue;
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::string();
}

// A cpufreq figure in kHz as MHz; 0 when missing.
int cpufreqMhz(const char *file)
{
    std::ifstream in(std::string("/sys/devices/system/cpu/cpu0/cpufreq/") + file);
    long long khz = 0;
    if (!(in >> khz) || khz <= 0)
        return 0;
    return int(khz / 1000);
}

} // namespace

bool readProcessorTimes(ProcessorTimes &out)
{
    ProcessorTimes t;
    if (!readMachineTimes(t) || !readOwnTimes(t))
        return false;
    out = t;
    return true;
}

bool readMemoryFigures(MemoryFigures &out)
{
    char buf[2048];
    if (!readText("/proc/meminfo", buf, sizeof buf))
        return false;
    const std::int64_t total = meminfoBytes(buf, "MemTotal:");
    const std::int64_t avail = meminfoBytes(buf, "MemAvailable:");
    if (total < 0 || avail < 0)
        return false;
    char statm[256];
    if (!readText("/proc/self/statm", statm, sizeof statm))
        return false;
    const char *pos = statm;
    std::uint64_t size = 0, resident = 0;
    if (!nextNumber(pos, size) || !nextNumber(pos, resident))
        return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    out.totalPhys = total;
    out.availPhys = avail;
    out.processWorkingSet = std::int64_t(resident) * (page > 0 ? page : 4096);
    return true;
}

ProcessorDescription readProcessorDescription()
{
    ProcessorDescription d;
    d.name = cpuinfoValue("/proc/cpuinfo", "model name");
    if (d.name.empty())
        d.name = cpuinfoValue("/proc/cpuinfo", "Processor"); // older ARM kernels
    // The nominal clock first, as the Windows registry gives it; the current one as a last resort.
    d.mhz = cpufreqMhz("base_frequency");
    if (d.mhz == 0)
        d.mhz = cpufreqMhz("cpuinfo_max_freq");
    if (d.mhz == 0) {
        const std::string mhz = cpuinfoValue("/proc/cpuinfo", "cpu MHz");
        char *end = nullptr;
        const double v = std::strtod(mhz.c_str(), &end);
        if (end != mhz.c_str() && std::isfinite(v) && v > 0 && v < 1e6)
            d.mhz = int(std::lround(v));
    }
    return d;
}

} // namespace sorvane
