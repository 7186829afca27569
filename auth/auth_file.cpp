// auth_file — UTF-8 paths reach the C runtime unchanged here; Windows has auth_file_win.cpp, which
// hands them over as wide text.
#ifndef _WIN32
#include "auth_file.h"

#include "orvik_auth.h"

#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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
