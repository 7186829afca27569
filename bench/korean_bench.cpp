// Korean dictionary: load time against reading the same bytes raw, and lookup time against a binary
// search over plain sorted keys. Prints both ratios; run by hand.
#include "KoreanDictionary.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEntries = 200000;
constexpr int kLookups = 1000000;

void appendU16(QByteArray &bytes, quint16 value)
{
    char le[2];
    qToLittleEndian(value, le);
    bytes.append(le, 2);
}

// Two-syllable keys in ascending order, each with two candidates.
QStringList makeKeys()
{
    QStringList keys;
    keys.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i)
        keys.append(QString(QChar(char16_t(0xAC00 + i / 11172))) + QChar(char16_t(0xAC00 + i % 11172)));
    return keys;
}

QByteArray makeFile(const QStringList &keys)
{
    QByteArray bytes("GLKRDICT");
    char le[4];
    qToLittleEndian(quint32(1), le);
    bytes.append(le, 4);
    qToLittleEndian(quint32(keys.size()), le);
    bytes.append(le, 4);
    for (const QString &key : keys) {
        const QByteArray utf8 = key.toUtf8();
        appendU16(bytes, quint16(utf8.size()));
        appendU16(bytes, 2);
        bytes += utf8;
        for (int c = 0; c < 2; ++c) {
            appendU16(bytes, quint16(utf8.size()));
            bytes += utf8;
        }
    }
    return bytes;
}

}  // namespace

int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ko.dict"));
    const QStringList keys = makeKeys();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(makeFile(keys)) < 0)
            return 1;
    }

    QElapsedTimer timer;
    timer.start();
    QByteArray raw;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        raw = file.readAll();
    }
    const qint64 readNs = std::max<qint64>(1, timer.nsecsElapsed());

    glyphon::KoreanDictionary dictionary;
    timer.restart();
    if (!dictionary.load(path))
        return 1;
    const qint64 loadNs = timer.nsecsElapsed();

    std::vector<QString> plainKeys(keys.cbegin(), keys.cend());
    const QStringList plainCandidates = {keys.first(), keys.first()};
    qsizetype sink = 0;
    timer.restart();
    for (int i = 0; i < kLookups; ++i) {
        const QString &key = keys.at(int((i * 7919LL) % kEntries));
        const auto it = std::lower_bound(plainKeys.cbegin(), plainKeys.cend(), key);
        if (it != plainKeys.cend() && *it == key)
            sink += QStringList(plainCandidates).size();
    }
    const qint64 searchNs = std::max<qint64>(1, timer.nsecsElapsed());

    timer.restart();
    for (int i = 0; i < kLookups; ++i)
        sink += dictionary.lookup(keys.at(int((i * 7919LL) % kEntries))).size();
    const qint64 lookupNs = timer.nsecsElapsed();

    std::printf("load %d entries (%lld bytes): %.2f ms, raw read %.2f ms, ratio %.1f\n", kEntries,
                static_cast<long long>(raw.size()), loadNs / 1e6, readNs / 1e6, double(loadNs) / readNs);
    std::printf("%d lookups: %.2f ms, plain binary search %.2f ms, ratio %.2f (checksum %lld)\n", kLookups,
                lookupNs / 1e6, searchNs / 1e6, double(lookupNs) / searchNs, static_cast<long long>(sink));
    return 0;
}
