// head_file — the file operations of the chain's anchored end, behind one interface per platform:
// the lock that keeps each write and its marker's update in one step across handles and
// processes, and the marker's update in place. Paths are UTF-8. Nothing here throws, prints
// or logs.
#ifndef ORVIK_HEAD_FILE_H
#define ORVIK_HEAD_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvik_head_file {

// A lock file opened by one handle. Two handles, in one process or in two, exclude each other; the
// kernel lets go of it when the process ends.
struct Lock {
    intptr_t fd = -1;  // a descriptor, or a HANDLE on Windows
};

// Opens the lock file at path, created owner-only when absent; false when it cannot be.
bool lock_open(const char *path, Lock *out) noexcept;

// Takes the lock, exclusive or shared, trying every millisecond for up to wait_ms; false when
// another kept it that long.
bool lock_take(Lock &lock, int wait_ms, bool shared = false) noexcept;

void lock_release(Lock &lock) noexcept;

// Closes the file (and so lets go of the lock); an unopened lock is ignored.
void lock_close(Lock &lock) noexcept;

// path made absolute against the working directory of now, so that the files beside a chain are
// found again whatever it becomes; empty when it cannot be.
std::string absolute_path(const char *path);

// Writes the len bytes of data as the whole content of the file at path, in place: created
// owner-only when absent, and refused unless what is there is a regular file of one name. One
// write at offset 0, not flushed (see orvik_integrity.h for why that keeps the marker whole). The
// caller holds the lock exclusively; readers take it shared, so that none reads a write half done.
bool overwrite(const char *path, const void *data, size_t len) noexcept;

}  // namespace orvik_head_file

#endif
