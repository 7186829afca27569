// chain_file — the file operations of the chain's other files, behind one interface per platform:
// whether a path names anything (the database, the marker), and the steps of a new key file's
// creation, which integrity_keys runs. Nothing here throws, prints or logs.
#ifndef ORVIK_CHAIN_FILE_H
#define ORVIK_CHAIN_FILE_H

#include <cstddef>

namespace orvik_chain_file {

// true when something of any kind is at path.
bool exists(const char *path) noexcept;

// Creates the file at path for writing, owner-only, when nothing is there yet; its descriptor, or
// -1 (nothing created).
int create_new(const char *path) noexcept;

// Writes up to len bytes of data as write(2) does: the count written, or -1 with errno set.
long write_some(int fd, const void *data, size_t len) noexcept;

// Flushes the file to disk and closes it; false when either fails (the descriptor is closed).
bool sync_close(int fd) noexcept;

// Flushes the directory entry of a file just created, so that its name survives a power loss as its
// content does; best effort, and nothing where the platform flushes no directory.
void sync_parent_directory(const char *path) noexcept;

}  // namespace orvik_chain_file

#endif
