// bounded_file — Windows side: the file is opened as a handle, kept only when it is a disk file
// that is not a directory, and handed on as a C runtime descriptor.
#ifdef _WIN32
#  include "bounded_file.h"

#  include <windows.h>

#  include <fcntl.h>
#  include <io.h>

#  include <string>

namespace halvo_file {

// With length -1, the first call counts the terminating null. For "a.txt", n is 6, and the resize
// trims the result to 5 characters. Invalid UTF-8 makes n 0, which gives an empty answer.
std::wstring wide_path(const char *path) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &out[0], n);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

Status open_regular(const char *path, uint64_t max_bytes, int *fd, uint64_t *size) noexcept {
    if (path == nullptr || path[0] == '\0' || fd == nullptr || size == nullptr) return kNotRegular;
    std::wstring w;
    // wide_path can throw std::bad_alloc, which is caught here because the function is noexcept.
    try {
        w = wide_path(path);
    } catch (...) {
        return kNoMemory;
    }
    if (w.empty()) return kNotRegular;
    // The share flags let others write or delete the file while it is open, and OPEN_EXISTING
    // never creates a file.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kMissing : kNotRegular;
    }
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER bytes;
    Status rc = kOk;
    // FILE_TYPE_DISK rules out pipes and character devices, and the attribute check rules out
    // directories.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(h, &bytes) || bytes.QuadPart < 0) {
        rc = kNotRegular;
    } else if (static_cast<uint64_t>(bytes.QuadPart) > max_bytes) {
        rc = kTooLarge;
    }
    int f = -1;
    if (rc == kOk) {
        // On success, the descriptor owns h, and only close_fd releases it. On failure, h is still
        // held here and is closed below.
        f = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
        if (f < 0) rc = kReadFailed;
    }
    if (rc != kOk) {
        CloseHandle(h);
        return rc;
    }
    *fd = f;
    *size = static_cast<uint64_t>(bytes.QuadPart);
    return kOk;
}

long read_some(int fd, void *buf, size_t len) noexcept {
    // Each read is capped at 0x40000000 bytes because _read takes an unsigned count. read_exact
    // loops for the rest.
    return _read(fd, buf, static_cast<unsigned>(len > 0x40000000u ? 0x40000000u : len));
}

void close_fd(int fd) noexcept {
    if (fd >= 0) _close(fd);
}

}  // namespace halvo_file
#endif
