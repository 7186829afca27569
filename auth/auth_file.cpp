// auth_file — UTF-8 paths reach the C runtime unchanged here; Windows has auth_file_win.cpp, which
// hands them over as wide text.
#ifndef _WIN32
#  include "auth_file.h"

#  include "orvik_auth.h"

#  include <sys/stat.h>

#  include <cerrno>
#  include <fcntl.h>
#  include <unistd.h>

int auth_file_mtime(const char *path, int64_t *out) {
    if (path == nullptr || out == nullptr) return ORVIK_AUTH_ERR_INVALID_ARG;
    struct stat st;
    if (stat(path, &st) != 0) return ORVIK_AUTH_ERR_NOT_FOUND;
    *out = static_cast<int64_t>(st.st_mtime);
    return ORVIK_AUTH_OK;
}

#endif
