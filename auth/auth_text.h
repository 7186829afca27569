// auth_text — copying text into the fixed-size fields of the library's records.
#ifndef AUTH_TEXT_H
#define AUTH_TEXT_H

#include <cstddef>
#include <cstring>

// Copies src (null reads as empty) into dst of size bytes: at most size - 1 bytes cut at a character
// boundary, then zero bytes up to the end. Nothing happens when size is 0.
void auth_text_copy(char *dst, size_t size, const char *src);

// Same for a text of known length that need not be NUL-terminated.
void auth_text_copy_n(char *dst, size_t size, const char *src, size_t len);

// Whether src (null reads as empty) fits a field of size bytes whole, with its NUL. Measured within
// size bytes, so src may be another fixed field without a NUL of its own.
inline bool auth_text_fits(const char *src, size_t size) { return src == nullptr || strnlen(src, size) < size; }

template <size_t N>
inline void auth_text_set(char (&field)[N], const char *src) {
    auth_text_copy(field, N, src);
}

#endif
