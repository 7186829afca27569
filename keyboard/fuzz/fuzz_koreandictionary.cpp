// Feeds arbitrary bytes to the Korean dictionary loader and looks up the first decoded key.
#include "KoreanDictionary.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        return 0;
    file.resize(0);
    file.seek(0);
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.flush();

    glyphon::KoreanDictionary dictionary;
    if (dictionary.load(file.fileName())) {
        const QByteArray key = QByteArray(reinterpret_cast<const char *>(data), int(size)).mid(20, 4);
        dictionary.lookup(QString::fromUtf8(key));
    }
    return 0;
}
