// auth_file — what the library asks of the file system about files it is handed by path, besides
// reading them (bounded_file does that): a file's modification time, and an owner-only new file.
// Paths are UTF-8 on every platform.
#ifndef AUTH_FILE_H
#define AUTH_FILE_H

#include <cstdint>

// The file's modification time in seconds since 1970-01-01 UTC: 0, or -7 when there is no such file.
int auth_file_mtime(const char *path, int64_t *out);

// Creates path as an empty file that only its owner may read and write, when nothing is there yet;
// an existing file keeps its mode. 0 when the file is there now, -12 when it could not be created.
// On Windows the file takes the access rules of its directory, as every other file does there.
int auth_file_create_private(const char *path);

#endif
