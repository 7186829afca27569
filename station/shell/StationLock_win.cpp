// StationLock on Windows: LockFileEx() on the first byte of the lock file, which the system
// releases with the handle when the process ends; the handle is not inherited by child processes.
#include "StationLock.h"

#include <windows.h>

#include <string>

namespace sorvane {

namespace {

std::wstring widened(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n
        = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

} // namespace

StationLock::StationLock(const std::string &lockPath)
{
    const std::wstring path = widened(lockPath);
    if (path.empty()) {
        code = ERROR_INVALID_NAME;
        return;
    }
    // Not to be deleted while held: a new file of the same name would take a second lock.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A folder that cannot be written still takes the lock of a file already there.
    if (file == INVALID_HANDLE_VALUE)
        file = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        code = static_cast<int>(GetLastError());
        return;
    }
    OVERLAPPED at = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD why = GetLastError();
        CloseHandle(file);
        if (why == ERROR_LOCK_VIOLATION)
            state = Taken;
        else
            code = static_cast<int>(why);
        return;
    }
    state = Held;
    handle = file;
}

StationLock::~StationLock()
{
    if (handle != nullptr)
        CloseHandle(static_cast<HANDLE>(handle));
}

} // namespace sorvane
