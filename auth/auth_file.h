// auth_file — what the library asks of the file system about files it is handed by path, besides
// reading them (bounded_file does that) and creating them (owned_file): a file's modification time.
// Paths are UTF-8 on every platform.
#ifndef AUTH_FILE_H
#define AUTH_FILE_H

#include <cstdint>

// The file's modification time in seconds since 1970-01-01 UTC: 0, or -7 when there is no such file.
int auth_file_mtime(const char *path, int64_t *out);

#endif
