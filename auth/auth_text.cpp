// auth_text — copies texts into fixed-size fields, cut without splitting a UTF-8 character.
#include "auth_text.h"

#include "utf8_cut.h"

#include <cstring>

void auth_text_copy_n(char *dst, size_t size, const char *src, size_t len) {
    if (dst == nullptr || size == 0) return;
    size_t n = src == nullptr ? 0 : halvo_text::utf8_cut_len(src, len, size - 1);
    if (n > 0) std::memmove(dst, src, n);
    std::memset(dst + n, 0, size - n);
}

void auth_text_copy(char *dst, size_t size, const char *src) {
    auth_text_copy_n(dst, size, src, src == nullptr ? 0 : std::strlen(src));
}
