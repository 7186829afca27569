// auth_text — cuts texts to byte limits without splitting a UTF-8 character.
#include "auth_text.h"

#include <cstring>

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

size_t auth_text_cut_len(const char *s, size_t len, size_t limit) {
    if (len <= limit) return len;
    size_t cut = limit;
    // The byte at the cut starts what is dropped; step back while it continues a character.
    while (cut > 0 && is_continuation(static_cast<unsigned char>(s[cut]))) --cut;
    return cut;
}

void auth_text_copy_n(char *dst, size_t size, const char *src, size_t len) {
    if (dst == nullptr || size == 0) return;
    size_t n = src == nullptr ? 0 : auth_text_cut_len(src, len, size - 1);
    if (n > 0) std::memmove(dst, src, n);
    std::memset(dst + n, 0, size - n);
}

void auth_text_copy(char *dst, size_t size, const char *src) {
    auth_text_copy_n(dst, size, src, src == nullptr ? 0 : std::strlen(src));
}
