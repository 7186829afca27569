// One system monitor sample (processor times, memory, the process's own figures) in processor
// time, against reading the same /proc files raw without parsing them. Prints the time per sample
// against its 1 ms budget and the ratio to the raw reads; run by hand.
#include "SystemMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <ctime>

namespace {

constexpr int kSamples = 20000;

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The files one sample reads, as much of each as the monitor reads, and not looked at.
long rawReads()
{
    struct File
    {
        const char *path;
        std::size_t bytes;
    };
    static const File files[]
        = {{"/proc/stat", 1023}, {"/proc/self/stat", 1023}, {"/proc/meminfo", 2047}, {"/proc/self/statm", 255}};
    long bytes = 0;
    char buf[2048];
    for (const File &f : files) {
        const int fd = ::open(f.path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t got = ::read(fd, buf, f.bytes);
        if (got > 0)
            bytes += got;
        ::close(fd);
    }
    return bytes;
}

} // namespace

int main()
{
    sorvane::SystemMonitor monitor;
    monitor.sample(); // first readings set up the tick size
    long sink = 0;

    double start = cpuSeconds();
    for (int i = 0; i < kSamples; ++i)
        sink += rawReads();
    const double raw = (cpuSeconds() - start) / kSamples;

    start = cpuSeconds();
    double load = 0;
    for (int i = 0; i < kSamples; ++i) {
        const sorvane::SystemSample s = monitor.sample();
        load += s.processCpuPercent + double(s.processWorkingSet);
    }
    const double sample = (cpuSeconds() - start) / kSamples;

    std::printf("raw reads of the same files: %.1f us per sample (%ld bytes)\n", raw * 1e6, sink / kSamples);
    std::printf("monitor sample:              %.1f us per sample, %.1f %% of the 1 ms budget\n", sample * 1e6,
                sample * 1e5);
    std::printf("ratio to raw reads:          %.2f\n", sample / raw);
    return load < 0 ? 1 : 0;
}
