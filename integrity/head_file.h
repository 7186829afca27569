// head_file — the two file operations of the chain's anchored end, behind one interface per
// platform: the lock that keeps each write and its marker replacement in one step across handles
// and processes, and the marker's replacement whole. Paths are UTF-8. Nothing here throws, prints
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

// Takes the lock, trying every millisecond for up to wait_ms; false when another kept it that long.
bool lock_take(Lock &lock, int wait_ms) noexcept;

void lock_release(Lock &lock) noexcept;

// Closes the file (and so lets go of the lock); an unopened lock is ignored.
void lock_close(Lock &lock) noexcept;

// path made absolute against the working directory of now, so that the files beside a chain are
// found again whatever it becomes; empty when it cannot be.
std::string absolute_path(const char *path);

// Replaces the file at path whole by the len bytes of data: written owner-only to "<path>.tmp" and
// renamed over path, so that a reader finds the old file or the new one, never a part. Not flushed:
// the caller holds the lock, and the file system's ordering of a replacing rename after its data
// is what keeps the marker whole across a power loss (see orvik_integrity.h).
bool replace(const char *path, const void *data, size_t len) noexcept;

}  // namespace orvik_head_file

#endif
