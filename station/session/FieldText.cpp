/*
 * Copies a QString into a fixed-size NUL-terminated char field as UTF-8, either cut to fit or
 * refused whole, and reads such a field back.
 */
#include "FieldText.h"

#include "utf8_cut.h"

#include <QByteArray>

#include <cstring>

namespace sorvane {

void writeFieldText(char *dst, size_t size, const QString &text)
{
    if (size == 0)
        return;
    std::memset(dst, 0, size);
    const QByteArray utf8 = text.toUtf8();
    // size - 1 keeps the last byte for the NUL: with size 4 and 5 bytes of text, at most 3 bytes
    // are copied.
    const size_t len = halvo_text::utf8_cut_len(utf8.constData(), static_cast<size_t>(utf8.size()), size - 1);
    std::memcpy(dst, utf8.constData(), len);
}

bool writeWholeFieldText(char *dst, size_t size, const QString &text)
{
    if (size == 0)
        return false;
    std::memset(dst, 0, size);
    const QByteArray utf8 = text.toUtf8();
    const size_t len = static_cast<size_t>(utf8.size());
    if (len > size - 1)
        return false;
    std::memcpy(dst, utf8.constData(), len);
    return true;
}

QString readFieldText(const char *src, size_t size)
{
    return QString::fromUtf8(src, static_cast<qsizetype>(qstrnlen(src, size)));
}

} // namespace sorvane
