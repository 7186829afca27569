// Feeds arbitrary bytes to the Pinyin dictionary reader as a dictionary file; whatever loads is
// then searched, so that every offset the index keeps is read back through the mapping.
#include "PinyinDictionary.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t length)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("fuzz.dict"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(bytes), qint64(length));
    }

    glyphon::PinyinDictionary dict;
    QString error;
    if (!dict.load(path, &error))
        return 0;

    // The first entry's key, when the input is long enough to hold one, and a few fixed keys.
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(length));
    const int keyLength = length >= 18 ? (uint8_t(input[16]) | (uint8_t(input[17]) << 8)) : 0;
    const QByteArray firstKey = input.mid(20, keyLength);
    for (const QByteArray &key : {firstKey, QByteArray("a"), QByteArray("z.g"), QByteArray("zhong")})
        dict.lookup(key, 64);
    return 0;
}
