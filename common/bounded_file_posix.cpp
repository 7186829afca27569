// bounded_file — POSIX side: O_NONBLOCK keeps open() from waiting for a FIFO's writer, and the type
// and size are taken from the opened descriptor, so a path swapped after a check cannot slip through.
#ifndef _WIN32
#  include "bounded_file.h"

#  include <cerrno>

#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>

namespace halvo_file {

Status open_regular(const char *path, uint64_t max_bytes, int *fd, uint64_t *size) noexcept {
    if (path == nullptr || path[0] == '\0' || fd == nullptr || size == nullptr) return kNotRegular;
    int f = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0) return errno == ENOENT ? kMissing : kNotRegular;
    struct stat st {};
    Status rc = kOk;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        rc = kNotRegular;
    } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        rc = kTooLarge;
    } else {
        // Reads of a regular file never wait; blocking mode back so that nothing else changes.
        int flags = fcntl(f, F_GETFL);
        if (flags < 0 || fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0) rc = kReadFailed;
    }
    if (rc != kOk) {
        ::close(f);
        return rc;
    }
    *fd = f;
    *size = static_cast<uint64_t>(st.st_size);
    return kOk;
}

long read_some(int fd, void *buf, size_t len) noexcept {
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

void close_fd(int fd) noexcept {
    if (fd >= 0) ::close(fd);
}

}  // namespace halvo_file
#endif
