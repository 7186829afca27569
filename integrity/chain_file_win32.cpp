// chain_file — Windows side: _stat, _open with _O_EXCL, _commit; a directory entry is not flushed.
#ifdef _WIN32
#  include "chain_file.h"

#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <sys/types.h>

namespace orvik_chain_file {

bool exists(const char *path) noexcept {
    struct _stat st;
    return _stat(path, &st) == 0;
}

int create_new(const char *path) noexcept {
    return _open(path, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

long write_some(int fd, const void *data, size_t len) noexcept { return write(fd, data, static_cast<unsigned>(len)); }

bool sync_close(int fd) noexcept {
    bool synced = _commit(fd) == 0;
    bool closed = close(fd) == 0;
    return synced && closed;
}

void sync_parent_directory(const char *) noexcept {}

}  // namespace orvik_chain_file

#endif
