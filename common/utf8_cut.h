// utf8_cut — where a text is cut to a byte limit without splitting a UTF-8 character, for every
// fixed-size field of the libraries' records and the station's copies into them.
#ifndef HALVO_UTF8_CUT_H
#define HALVO_UTF8_CUT_H

#include <cstddef>

namespace halvo_text {

// Length of the longest prefix of s[0, len) of at most limit bytes that does not end inside a
// character: a cut that falls on continuation bytes moves back over them (three at most) and before
// the byte they follow, whatever that byte is, so the character is left out whole. A character has
// at most three continuation bytes, so a longer run at the cut is not text and is cut at the limit
// itself, as is the start of a text that begins with such bytes.
inline size_t utf8_cut_len(const char *s, size_t len, size_t limit) noexcept {
    if (len <= limit) return len;
    auto continuation = [s](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    size_t cut = limit;
    for (int back = 0; back < 3 && cut > 0 && continuation(cut); ++back) --cut;
    return continuation(cut) ? limit : cut;
}

}  // namespace halvo_text

#endif
