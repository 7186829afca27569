// auth_file — UTF-8 paths reach the C runtime unchanged on Linux and as wide text on Windows.
#include "auth_file.h"

#include "orvik_auth.h"

#include <sys/stat.h>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace {

// Empty when the text is not valid UTF-8.
std::wstring wide_path(const char *path) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &out[0], n);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

} // namespace

std::FILE *auth_file_open_read(const char *path) {
    if (path == nullptr) return nullptr;
    std::wstring w = wide_path(path);
    return w.empty() ? nullptr : _wfopen(w.c_str(), L"rb");
}

int auth_file_mtime(const char *path, int64_t *out) {
    if (path == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    std::wstring w = wide_path(path);
    struct _stat64 st;
    if (w.empty() || _wstat64(w.c_str(), &st) != 0) return ORVIK_AUTH_ERR_NOT_FOUND;
    *out = static_cast<int64_t>(st.st_mtime);
    return ORVIK_AUTH_OK;
}

int auth_file_create_private(const char *path) {
    if (path == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    std::wstring w = wide_path(path);
    if (w.empty()) return ORVIK_AUTH_ERR_DATABASE;
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return ORVIK_AUTH_OK;
    }
    return GetLastError() == ERROR_FILE_EXISTS ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_DATABASE;
}

#else

std::FILE *auth_file_open_read(const char *path) { return path != nullptr ? std::fopen(path, "rb") : nullptr; }

int auth_file_mtime(const char *path, int64_t *out) {
    if (path == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    struct stat st;
    if (stat(path, &st) != 0) return ORVIK_AUTH_ERR_NOT_FOUND;
    *out = static_cast<int64_t>(st.st_mtime);
    return ORVIK_AUTH_OK;
}

int auth_file_create_private(const char *path) {
    if (path == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    // O_EXCL: a file that appears meanwhile is never taken over, and never changes its mode.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        close(fd);
        return ORVIK_AUTH_OK;
    }
    return errno == EEXIST ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_DATABASE;
}

#endif
