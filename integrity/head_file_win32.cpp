// head_file — Windows side: LockFileEx on the lock file's first byte, WriteFile at offset 0 of the
// marker.
#ifdef _WIN32
#  include "head_file.h"

#  include "bounded_file.h"

#  include <windows.h>

#  include <chrono>
#  include <string>

namespace orvik_head_file {

namespace {

// Lock::fd holds the HANDLE as an integer; this casts it back.
HANDLE handle_of(const Lock &lock) { return reinterpret_cast<HANDLE>(lock.fd); }

}  // namespace

// The UTF-8 path is widened first, empty meaning it could not be; OPEN_ALWAYS opens the lock file
// or creates it, and the share modes let other handles open it for reading, writing or deletion,
// exclusion coming from LockFileEx alone. The try block turns any exception into false.
bool lock_open(const char *path, Lock *out) noexcept try {
    out->fd = -1;
    const std::wstring w = halvo_file::wide_path(path);
    if (w.empty()) return false;
    HANDLE h =
        CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    out->fd = reinterpret_cast<intptr_t>(h);
    return true;
} catch (...) {
    return false;
}

// Locks the file's first byte without blocking and retries every millisecond while the answer is a
// lock violation; any other error ends at once. With wait_ms 0 there is exactly one attempt, since
// the elapsed time already reaches 0.
bool lock_take(Lock &lock, int wait_ms, bool shared) noexcept {
    if (lock.fd == -1) return false;
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        OVERLAPPED at = {};
        if (LockFileEx(handle_of(lock), (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &at) != 0)
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
        if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(wait_ms)) return false;
        Sleep(1);
    }
}

void lock_release(Lock &lock) noexcept {
    if (lock.fd == -1) return;
    OVERLAPPED at = {};
    // Unlocks the same one-byte range at offset 0 that lock_take locked.
    UnlockFileEx(handle_of(lock), 0, 1, 0, &at);
}

void lock_close(Lock &lock) noexcept {
    if (lock.fd != -1) CloseHandle(handle_of(lock));
    lock.fd = -1;
}

std::string absolute_path(const char *path) {
    const std::wstring w = halvo_file::wide_path(path);
    if (w.empty()) return std::string();
    // GetFullPathNameW returns the size needed when the buffer is too small, so n at or above the
    // buffer size means the path did not fit.
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(w.c_str(), MAX_PATH * 4, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 4) return std::string();
    // The first call sizes the UTF-8 text, the second fills it; n excludes the terminator, so none
    // is copied into out.
    int len = WideCharToMultiByte(CP_UTF8, 0, full, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len <= 0) return std::string();
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, full, static_cast<int>(n), &out[0], len, nullptr, nullptr);
    return out;
}

bool overwrite(const char *path, const void *data, size_t len) noexcept try {
    const std::wstring w = halvo_file::wide_path(path);
    // WriteFile takes a DWORD count, so a longer content is refused.
    if (w.empty() || len > MAXDWORD) return false;
    // Readers share it for reading; a link at the name is opened as the link, never followed.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0 &&
              info.nNumberOfLinks == 1 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    OVERLAPPED at = {};
    DWORD put = 0;
    // The zeroed OVERLAPPED places the single write at offset 0; a short write counts as a
    // failure.
    ok = ok && WriteFile(h, data, static_cast<DWORD>(len), &put, &at) != 0 && put == len;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(len);
    // Cuts off whatever the old content had beyond len: 175 bytes overwritten by 172 leave 172.
    ok = ok && SetFilePointerEx(h, end, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(h) != 0;
    // The handle is closed whatever ok is.
    return CloseHandle(h) != 0 && ok;
} catch (...) {
    return false;
}

}  // namespace orvik_head_file

#endif
