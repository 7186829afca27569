// owned_file — how the libraries and the station create the files they keep: owner-only from the
// first byte, and a file with content never seen empty or half written. Paths are UTF-8 on every
// platform. Nothing here throws, prints or logs.
#ifndef HALVO_OWNED_FILE_H
#define HALVO_OWNED_FILE_H

#include <cstddef>

namespace halvo_file {

// Creates path as an empty file that only its owner may read and write, when nothing is there yet;
// an existing file keeps its mode. SQLite gives a database's -wal and -shm files the mode of the
// database file, so a database created on such a file stays owner-only with them. true when a file
// is there now (and for SQLite's ":memory:", which names no file). On Windows the file takes the
// access rules of its directory.
bool create_private(const char *path) noexcept;

enum class Place {
    IfAbsent,  // only when nothing is at the path yet
    Replace,   // replacing what is there; a link at the path is replaced, never followed
};

enum WriteStatus {
    kWritten = 0,
    kExists = 1,        // Place::IfAbsent and something is at the path: nothing was changed
    kWriteFailed = -1,  // nothing was changed
};

// Writes the len bytes of data as the whole owner-only file at path: into a new temporary file
// beside it, flushed to disk, then moved into place in one step, so that a crash at any moment
// leaves the old file (or none) and never an empty or partial one. *error (optional) gets the
// system's error number of the step that failed (errno; GetLastError() on Windows), 0 otherwise.
WriteStatus write_whole_private(const char *path, const void *data, size_t len, Place place,
                                int *error = nullptr) noexcept;

#ifdef HALVO_FILE_FAULT_POINTS
// Test builds only: called with the name of each point reached ("before-place": the temporary
// file is written and flushed, nothing is in place yet); null does nothing.
extern void (*owned_file_fault_hook)(const char *point);
#endif

}  // namespace halvo_file

#endif
