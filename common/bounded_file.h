// bounded_file — how the libraries and the station read a file an installation hands them by path
// (settings, key files, declarations, dictionaries, layouts): opened without blocking, kept only
// when the opened descriptor is a regular file no larger than the reader's cap, and read whole.
// A FIFO, a device, a directory or an oversized file answers at once. Paths are UTF-8 on every
// platform. Nothing here throws, prints or logs; the caller owns every buffer and descriptor.
#ifndef HALVO_BOUNDED_FILE_H
#define HALVO_BOUNDED_FILE_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace halvo_file {

enum Status {
    kOk = 0,
    kMissing = -1,     // no such file
    kNotRegular = -2,  // a FIFO, device, socket, directory, or a path that cannot be opened
    kTooLarge = -3,    // larger than the reader's cap
    kReadFailed = -4,  // a read failed, or the file changed size while it was read
    kNoMemory = -5,
};

// Opens path read-only without blocking and answers kOk with *fd (close it with close_fd) and its
// size when the descriptor is a regular file of at most max_bytes; nothing stays open otherwise.
Status open_regular(const char *path, uint64_t max_bytes, int *fd, uint64_t *size) noexcept;

// One read of at most len bytes from fd: the count, 0 at the end, negative on failure.
long read_some(int fd, void *buf, size_t len) noexcept;

void close_fd(int fd) noexcept;

#ifdef _WIN32
// The UTF-8 path as the wide text Windows opens; empty when it is not valid UTF-8.
std::wstring wide_path(const char *path);
#endif

// Reads exactly len bytes from fd and checks that nothing follows them.
inline Status read_exact(int fd, void *buf, size_t len) noexcept {
    auto *p = static_cast<unsigned char *>(buf);
    for (size_t got = 0; got < len;) {
        long n = read_some(fd, p + got, len - got);
        if (n <= 0) return kReadFailed;
        got += static_cast<size_t>(n);
    }
    unsigned char extra;
    return read_some(fd, &extra, 1) == 0 ? kOk : kReadFailed;
}

// Reads the whole file into buf of cap bytes; *len receives its size.
inline Status read_into(const char *path, void *buf, size_t cap, size_t *len) noexcept {
    int fd = -1;
    uint64_t size = 0;
    Status st = open_regular(path, cap, &fd, &size);
    if (st != kOk) return st;
    st = read_exact(fd, buf, static_cast<size_t>(size));
    close_fd(fd);
    if (st == kOk) *len = static_cast<size_t>(size);
    return st;
}

// Reads the whole file, at most max_bytes, into out, sized once so that no stray copy of a secret is
// left in freed memory; out is empty unless the answer is kOk.
inline Status read_whole(const char *path, size_t max_bytes, std::string &out) noexcept {
    out.clear();
    int fd = -1;
    uint64_t size = 0;
    Status st = open_regular(path, max_bytes, &fd, &size);
    if (st != kOk) return st;
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
        close_fd(fd);
        return kNoMemory;
    }
    st = read_exact(fd, out.empty() ? nullptr : &out[0], out.size());
    close_fd(fd);
    if (st != kOk) {
        for (char &c : out) *static_cast<volatile char *>(&c) = '\0';
        out.clear();
    }
    return st;
}

}  // namespace halvo_file

#endif
