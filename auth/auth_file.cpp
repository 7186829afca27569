// auth_file — UTF-8 paths reach the C runtime unchanged on Linux and as wide text on Windows.
#include "auth_file.h"

#include "orvik_auth.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>

#include "bounded_file.h"

using halvo_file::wide_path;

int auth_file_mtime(const char *path, int64_t *out) {
    if (path == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    std::wstring w = wide_path(path);
    struct _stat64 st;
    if (w.empty() || _wstat64(w.c_str(), &st) != 0) return ORVIK_AUTH_ERR_NOT_FOUND;
    *out = static_cast<int64_t>(st.st_mtime);
    return ORVIK_AUTH_OK;
}

#else

int auth_file_mtime(const char *path, int64_t *out) {
    if (path == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    struct stat st;
    if (stat(path, &st) != 0) return ORVIK_AUTH_ERR_NOT_FOUND;
    *out = static_cast<int64_t>(st.st_mtime);
    return ORVIK_AUTH_OK;
}

#endif
