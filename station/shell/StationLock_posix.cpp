// StationLock on POSIX: flock() on the lock file, held by its open descriptor, which is closed on
// exec so that no program the station starts keeps the folder after the station ended.
#include "StationLock.h"

#include <owned_file.h>

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sorvane {

StationLock::StationLock(const std::string &lockPath)
{
    halvo_file::create_private(lockPath.c_str());
    // Read access is all flock needs: a folder mounted read-only still takes the lock of its file.
    int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        code = errno;
        return;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK) {
            state = Taken;
        } else {
            code = why;
        }
        return;
    }
    state = Held;
    handle = reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1);
}

StationLock::~StationLock()
{
    if (handle != nullptr)
        ::close(static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1));
}

} // namespace sorvane
