// head_file — POSIX side: flock() on the lock file, a fixed temporary name (writers hold the lock)
// renamed over the marker.
#ifndef _WIN32
#  include "head_file.h"

#  include <cerrno>
#  include <chrono>
#  include <cstring>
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

bool lock_take(Lock &lock, int wait_ms) noexcept {
    if (lock.fd < 0) return false;
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        if (flock(static_cast<int>(lock.fd), LOCK_EX | LOCK_NB) == 0) return true;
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

bool replace(const char *path, const void *data, size_t len) noexcept try {
    const std::string temp = std::string(path) + ".tmp";
    // One left by a crash, or anything else at the name, is not written through.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) return false;
    const auto *p = static_cast<const unsigned char *>(data);
    size_t left = len;
    bool ok = true;
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
} catch (...) {
    return false;
}

}  // namespace orvik_head_file

#endif
