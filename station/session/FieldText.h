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

// Zero-fills the field and writes the whole UTF-8 form of text with its NUL; false, with the field
// left zeroed, when it does not fit. For values that a cut would turn into other ones (addresses,
// names of entries and accounts).
bool writeWholeFieldText(char *dst, size_t size, const QString &text);

template<size_t N>
bool writeWholeFieldText(char (&field)[N], const QString &text)
{
    return writeWholeFieldText(field, N, text);
}

// Reads a field as its bytes up to the first NUL, or all size bytes when it holds none, as UTF-8.
QString readFieldText(const char *src, size_t size);

template<size_t N>
QString readFieldText(const char (&field)[N])
{
    return readFieldText(field, N);
}

} // namespace sorvane

#endif // SORVANE_FIELDTEXT_H
