// Escapes of a relative name as directories write them: a backslash before a special character
// or before two hex digits that stand for one byte of the UTF-8 value.
#include "DnText.h"

#include <QByteArray>

namespace sorvane {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString firstRdnValue(const QString &dn)
{
    const QByteArray bytes = dn.toUtf8();
    QByteArray value;
    bool inValue = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\\' && i + 1 < bytes.size()) {
            const int high = hexValue(bytes.at(i + 1));
            const int low = i + 2 < bytes.size() ? hexValue(bytes.at(i + 2)) : -1;
            if (high >= 0 && low >= 0) {
                value.append(char(high * 16 + low));
                i += 2;
            } else {
                value.append(bytes.at(i + 1));
                ++i;
            }
            continue;
        }
        if (c == ',' || (c == '+' && inValue))
            break;
        if (c == '=' && !inValue) {
            inValue = true;
            value.clear();
            continue;
        }
        value.append(c);
    }
    return QString::fromUtf8(value);
}

} // namespace sorvane
