// Appends little-endian integers to a byte buffer, as every dictionary format of the keyboard
// stores them.
#pragma once

#include <QByteArray>
#include <QtEndian>

namespace packbuild {

inline void appendU16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

inline void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace packbuild
