// Feeds arbitrary bytes to the Japanese dictionary reader as a file, and when a file is accepted
// runs every query over what it holds, so that a record the checks let through and the queries
// then trust shows up under the sanitizers.
#include "JapaneseDictionary.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

void exercise(const glyphon::JapaneseDictionary &dict, const QByteArray &data)
{
    // Texts to query: the data itself read as UTF-8 and its first few characters.
    const QString text = QString::fromUtf8(data.right(64));
    for (int start = 0; start < qMin<qsizetype>(text.size(), 8); ++start) {
        for (int len : dict.prefixLengths(text, start, 32)) {
            const QString reading = text.mid(start, len);
            for (const auto &w : dict.words(reading, 0)) {
                (void)dict.surface(w.index);
                (void)dict.connectionCost(w.rightId, w.leftId);
                (void)dict.posFlags(w.leftId);
            }
            (void)dict.lookup(reading, 48);
        }
        (void)dict.lookupPrefix(text.mid(start, 1), 5);
    }
    const quint32 readings = qMin<quint32>(dict.readingCount(), 64);
    for (quint32 i = 0; i < readings; ++i) {
        QStringList out;
        dict.appendSurfaces(int(i), 8, out);
    }
    (void)dict.surface(dict.wordCount());
    (void)dict.connectionCost(0, 0);
    (void)dict.connectionCost(dict.unknownPosId(), 0xFFFF);
    (void)dict.posFlags(dict.unknownPosId());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("fuzz.gld"));
    const QByteArray data(reinterpret_cast<const char *>(bytes), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
            return 0;
    }
    glyphon::JapaneseDictionary dict;
    QString error;
    if (dict.load(path, &error))
        exercise(dict, data);
    else if (error.isEmpty())
        __builtin_trap(); // a refusal must always say why
    return 0;
}
