// The system monitor's figures on Windows: the kernel's system and process times, the global
// memory status and the process's memory counters, and the processor entry of the registry.
#ifdef _WIN32

#  include "SystemCounters.h"

#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef PSAPI_VERSION
#    define PSAPI_VERSION 2 // K32GetProcessMemoryInfo from kernel32
#  endif
#  include <windows.h>
#  include <psapi.h>

namespace sorvane {
namespace {

// FILETIME holds a 64-bit count of 100-nanosecond intervals split into two 32-bit halves. Shifting
// the high half up and OR-ing in the low half rebuilds it, e.g. high 1 and low 5 give 4294967301.
std::uint64_t ticks(const FILETIME &t)
{
    return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

const wchar_t kProcessorKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

std::string utf8(const wchar_t *text)
{
    // With a source length of -1 the query counts the terminating null. So size 1 means empty text
    // and 0 means the conversion failed; both give an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    // The second call writes the null into the last byte; trimming it leaves only the text.
    out.resize(std::size_t(size - 1));
    return out;
}

} // namespace

bool readProcessorTimes(ProcessorTimes &out)
{
    FILETIME idle, kernel, user, created, exited, ownKernel, ownUser;
    // Nothing is written to out until both calls succeed, so a failure leaves it as it was.
    if (!GetSystemTimes(&idle, &kernel, &user))
        return false;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &ownKernel, &ownUser))
        return false;
    out.idle = ticks(idle);
    out.kernel = ticks(kernel);
    out.user = ticks(user);
    out.processKernel = ticks(ownKernel);
    out.processUser = ticks(ownUser);
    return true;
}

bool readMemoryFigures(MemoryFigures &out)
{
    MEMORYSTATUSEX status;
    ZeroMemory(&status, sizeof status);
    // GlobalMemoryStatusEx rejects the structure unless dwLength holds its size.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return false;
    PROCESS_MEMORY_COUNTERS counters;
    ZeroMemory(&counters, sizeof counters);
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return false;
    out.totalPhys = std::int64_t(status.ullTotalPhys);
    out.availPhys = std::int64_t(status.ullAvailPhys);
    out.processWorkingSet = std::int64_t(counters.WorkingSetSize);
    return true;
}

ProcessorDescription readProcessorDescription()
{
    ProcessorDescription d;
    wchar_t name[256];
    // RegGetValueW takes the buffer size in bytes, not characters. If the value does not fit, the
    // call fails and d.name is left untouched.
    DWORD size = sizeof name;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kProcessorKey, L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size)
        == ERROR_SUCCESS)
        d.name = utf8(name);
    DWORD mhz = 0;
    size = sizeof mhz;
    // A clock above the int range is dropped, leaving d.mhz untouched.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kProcessorKey, L"~MHz", RRF_RT_REG_DWORD, nullptr, &mhz, &size)
            == ERROR_SUCCESS
        && mhz <= DWORD(0x7fffffff))
        d.mhz = int(mhz);
    return d;
}

} // namespace sorvane

#endif // _WIN32
