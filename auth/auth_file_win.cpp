// auth_file on Windows — the C runtime reads narrow paths in the ANSI code page, so UTF-8 paths are
// turned into wide text first.
#ifdef _WIN32
#  include "auth_file.h"

#  include "orvik_auth.h"

#  include <sys/stat.h>
#  include <windows.h>

#  include <string>

#  include "bounded_file.h"

using halvo_file::wide_path;

int auth_file_mtime(const char *path, int64_t *out) {
    if (path == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    std::wstring w = wide_path(path);
    struct _stat64 st;
    if (w.empty() || _wstat64(w.c_str(), &st) != 0) return ORVIK_AUTH_ERR_NOT_FOUND;
    *out = static_cast<int64_t>(st.st_mtime);
    return ORVIK_AUTH_OK;
}

#endif
