// Text in the fixed-size character fields of the authentication library's records: NUL-terminated
// UTF-8 that must fit its field.
#ifndef SORVANE_FIELDTEXT_H
#define SORVANE_FIELDTEXT_H

#include <QString>

#include <cstddef>

namespace sorvane {

// Zero-fills the size bytes at dst and writes the UTF-8 form of text, cut at a character boundary to
// at most size-1 bytes, followed by a NUL. Nothing is written when size is 0.
void writeFieldText(char *dst, size_t size, const QString &text);

// Reads a field as its bytes up to the first NUL, or all size bytes when it holds none, as UTF-8.
QString readFieldText(const char *src, size_t size);

template <size_t N>
QString readFieldText(const char (&field)[N])
{
    return readFieldText(field, N);
}

} // namespace sorvane

#endif // SORVANE_FIELDTEXT_H
