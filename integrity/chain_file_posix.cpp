// chain_file — POSIX side: stat(2), open(2) with O_EXCL, fsync(2) of the file and of its directory.
#ifndef _WIN32
#  include "chain_file.h"

#  include <cstdlib>
#  include <cstring>

#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>

namespace orvik_chain_file {

bool exists(const char *path) noexcept {
    struct stat st;
    return ::stat(path, &st) == 0;
}

int create_new(const char *path) noexcept { return ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600); }

long write_some(int fd, const void *data, size_t len) noexcept { return write(fd, data, static_cast<unsigned>(len)); }

bool sync_close(int fd) noexcept {
    bool synced = fsync(fd) == 0;
    bool closed = close(fd) == 0;
    return synced && closed;
}

// A directory we may not open or a file system that cannot sync one keeps the file's own flush.
void sync_parent_directory(const char *path) noexcept {
    const char *slash = std::strrchr(path, '/');
    size_t n = slash == nullptr ? 0 : slash == path ? 1 : static_cast<size_t>(slash - path);
    char *dir = static_cast<char *>(std::malloc(n + 2));
    if (dir == nullptr) return;
    if (n == 0) {
        std::strcpy(dir, ".");
    } else {
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::free(dir);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace orvik_chain_file

#endif
