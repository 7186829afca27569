// head_file — POSIX side: flock() on the lock file, pwrite() at offset 0 of the marker.
#ifndef _WIN32
#  include "head_file.h"

#  include <cerrno>
#  include <chrono>
#  include <cstdint>
#  include <string>

#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <time.h>
#  include <unistd.h>

namespace orvik_head_file {

bool lock_open(const char *path, Lock *out) noexcept {
    out->fd = -1;
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) return false;
    out->fd = fd;
    return true;
}

bool lock_take(Lock &lock, int wait_ms, bool shared) noexcept {
    if (lock.fd < 0) return false;
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        if (flock(static_cast<int>(lock.fd), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(wait_ms)) return false;
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

void lock_release(Lock &lock) noexcept {
    if (lock.fd >= 0) flock(static_cast<int>(lock.fd), LOCK_UN);
}

void lock_close(Lock &lock) noexcept {
    if (lock.fd >= 0) ::close(static_cast<int>(lock.fd));
    lock.fd = -1;
}

std::string absolute_path(const char *path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    return std::string(cwd) + '/' + path;
}

bool overwrite(const char *path, const void *data, size_t len) noexcept {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR);
    if (fd < 0) return false;
    struct stat st {};
    // Never written through a second name of another file, nor into a FIFO or device.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    const auto *p = static_cast<const unsigned char *>(data);
    size_t put = 0;
    while (ok && put < len) {
        ssize_t n = ::pwrite(fd, p + put, len - put, static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) put += static_cast<size_t>(n);
    }
    // The text only grows with its sequence; a longer file is the earlier version's or someone else's.
    if (ok && static_cast<uint64_t>(st.st_size) > len) ok = ftruncate(fd, static_cast<off_t>(len)) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace orvik_head_file

#endif
