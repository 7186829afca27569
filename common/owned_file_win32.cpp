// owned_file — Windows side: the temporary file is created exclusively and put in place with
// MoveFileExW, which refuses an existing target unless asked to replace it.
#ifdef _WIN32
#  include "owned_file.h"

#  include "bounded_file.h"

#  include <windows.h>

#  include <cstring>
#  include <string>

namespace halvo_file {

// The function-level try turns an allocation failure in wide_path into false.
bool create_private(const char *path) noexcept try {
    if (path == nullptr || path[0] == '\0') return false;
    if (std::strcmp(path, ":memory:") == 0) return true;  // SQLite's name for no file at all
    const std::wstring w = wide_path(path);
    if (w.empty()) return false;
    // CREATE_NEW fails whenever anything already exists at the path, so an existing file is never
    // opened or changed.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    // A file that already exists counts as success.
    return GetLastError() == ERROR_FILE_EXISTS;
} catch (...) {
    return false;
}

WriteStatus write_whole_private(const char *path, const void *data, size_t len, Place place, int *error) noexcept try {
    DWORD failed = 0;  // GetLastError() of the first step that failed
    auto keep = [&failed] {
        // Only the first failing step's error is kept, and a zero GetLastError() is recorded as
        // ERROR_WRITE_FAULT.
        if (failed == 0) failed = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    };
    auto done = [&failed, error](WriteStatus rc) {
        if (error != nullptr)
            *error = rc == kWriteFailed ? static_cast<int>(failed != 0 ? failed : ERROR_INVALID_PARAMETER) : 0;
        return rc;
    };
    if (path == nullptr || path[0] == '\0' || (data == nullptr && len > 0)) return done(kWriteFailed);
    const std::wstring target = wide_path(path);
    if (target.empty()) return done(kWriteFailed);
    // For "C:\d\a.db" in process 1234, the temporary file is "C:\d\a.db.new-1234". CREATE_NEW
    // refuses a leftover with that name.
    const std::wstring temp = target + L".new-" + std::to_wstring(GetCurrentProcessId());
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        keep();
        return done(kWriteFailed);
    }
    const auto *p = static_cast<const unsigned char *>(data);
    bool ok = true;
    for (size_t left = len; ok && left > 0;) {
        // WriteFile takes a DWORD count, so data goes out in chunks of at most 1 GiB. A short
        // write ends the loop with ok false.
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left), put = 0;
        ok = WriteFile(h, p, chunk, &put, nullptr) != 0 && put == chunk;
        p += put;
        left -= put;
    }
    // The flush runs even after a failed write, because FlushFileBuffers is evaluated before ok.
    ok = FlushFileBuffers(h) != 0 && ok;
    if (!ok) keep();
    if (CloseHandle(h) == 0) {
        keep();
        ok = false;
    }
    WriteStatus rc = ok ? kWritten : kWriteFailed;
    if (rc == kWritten) {
        // Without MOVEFILE_REPLACE_EXISTING, the move fails on an existing target.
        // MOVEFILE_WRITE_THROUGH returns only after the move reaches the disk.
        DWORD flags = MOVEFILE_WRITE_THROUGH | (place == Place::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (MoveFileExW(temp.c_str(), target.c_str(), flags) == 0) {
            keep();
            // failed is still 0 before this keep, because every earlier failure already left rc as
            // kWriteFailed. It therefore holds the move's own error here.
            rc = failed == ERROR_ALREADY_EXISTS || failed == ERROR_FILE_EXISTS ? kExists : kWriteFailed;
        }
    }
    // After a successful move, the temporary name is gone. Otherwise, the temporary file is
    // removed.
    if (rc != kWritten) DeleteFileW(temp.c_str());
    return done(rc);
} catch (...) {
    if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return kWriteFailed;
}

}  // namespace halvo_file

#endif
