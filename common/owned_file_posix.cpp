// owned_file — POSIX side: the temporary file is made with mkstemp (mode 0600), and is put in place
// with link() when the path must be free (which fails when anything is there) or with rename(),
// which replaces a link itself instead of writing through it.
#ifndef _WIN32
#  include "owned_file.h"

#  include <cerrno>
#  include <cstdlib>
#  include <cstring>
#  include <string>

#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>

namespace halvo_file {

#  ifdef HALVO_FILE_FAULT_POINTS
void (*owned_file_fault_hook)(const char *point) = nullptr;
#    define OWNED_FILE_FAULT_POINT(name) \
      do { \
        if (owned_file_fault_hook != nullptr) owned_file_fault_hook(name); \
      } while (0)
#  else
#    define OWNED_FILE_FAULT_POINT(name) ((void)0)
#  endif

namespace {

bool write_all(int fd, const void *data, size_t len) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The directory part of path, "." for a bare name.
std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the directory's entries, so that the new name survives a power loss as the content does.
// Best effort: a directory that cannot be opened or synced keeps the file's own flush.
void sync_directory(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    ::close(fd);
}

}  // namespace

bool create_private(const char *path) noexcept {
    if (path == nullptr || path[0] == '\0') return false;
    if (std::strcmp(path, ":memory:") == 0) return true;  // SQLite's name for no file at all
    // O_EXCL: a file that appears meanwhile is never taken over and keeps its mode.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

WriteStatus write_whole_private(const char *path, const void *data, size_t len, Place place, int *error) noexcept try {
    int failed = 0;  // errno of the first step that failed
    auto keep = [&failed] {
        if (failed == 0) failed = errno != 0 ? errno : EIO;
    };
    auto done = [&failed, error](WriteStatus rc) {
        if (error != nullptr) *error = rc == kWriteFailed ? (failed != 0 ? failed : EINVAL) : 0;
        return rc;
    };
    if (path == nullptr || path[0] == '\0' || (data == nullptr && len > 0)) return done(kWriteFailed);
    const std::string target(path);
    const std::string dir = directory_of(target);
    const std::string name = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    std::string temp = dir + "/." + name + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        keep();
        return done(kWriteFailed);
    }
    bool ok = write_all(fd, data, len) && fsync(fd) == 0;
    if (!ok) keep();
    if (::close(fd) != 0) {
        keep();
        ok = false;
    }
    WriteStatus rc = ok ? kWritten : kWriteFailed;
    if (rc == kWritten) {
        OWNED_FILE_FAULT_POINT("before-place");
        if (place == Place::IfAbsent) {
            if (::link(temp.c_str(), path) != 0) {
                rc = errno == EEXIST ? kExists : kWriteFailed;
                keep();
            }
        } else if (::rename(temp.c_str(), path) != 0) {
            rc = kWriteFailed;
            keep();
        }
    }
    // After link() the temporary name is a second name of the file; after rename() it is gone.
    ::unlink(temp.c_str());
    if (rc == kWritten) sync_directory(dir);
    return done(rc);
} catch (...) {
    if (error != nullptr) *error = ENOMEM;
    return kWriteFailed;
}

}  // namespace halvo_file

#endif
