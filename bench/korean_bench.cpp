// Korean dictionary: load time and resident memory against reading the same bytes raw (goals: at
// most 20 ms, and at most the file's size plus 2 MB), and lookup time against a binary search over
// plain sorted keys. Prints the ratios; run by hand. A dictionary file may be passed as the first
// argument (the built pack's, say); by default a generated one of 200 000 entries is used.
#include "KoreanDictionary.h"
#include "resident_memory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

// The keys of a dictionary file, decoded as the format says.
QStringList keysOf(const QByteArray &bytes)
{
    QStringList keys;
    const char *data = bytes.constData();
    qsizetype pos = 16;
    for (quint32 n = qFromLittleEndian<quint32>(data + 12); n > 0 && bytes.size() - pos >= 4; --n) {
        const quint16 keyLength = qFromLittleEndian<quint16>(data + pos);
        const quint16 count = qFromLittleEndian<quint16>(data + pos + 2);
        keys.append(QString::fromUtf8(data + pos + 4, keyLength));
        pos += 4 + keyLength;
        for (quint16 i = 0; i < count; ++i)
            pos += 2 + qFromLittleEndian<quint16>(data + pos);
    }
    return keys;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("ko.dict"));
    QStringList keys;
    if (argc > 1) {
        path = QString::fromLocal8Bit(argv[1]);
    } else {
        keys = makeKeys();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(makeFile(keys)) < 0)
            return 1;
    }

    // The page cache is warmed first, so that neither side pays for the disk.
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        if (keys.isEmpty())
            keys = keysOf(bytes);
    }
    if (keys.isEmpty())
        return 1;

    // Wall and CPU time (on a busy shared machine the CPU time shows the work apart from the waiting).
    long rssBefore = residentKiB();
    QElapsedTimer timer;
    std::clock_t cpu = std::clock();
    timer.start();
    QByteArray raw;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        raw = file.readAll();
    }
    const qint64 readNs = std::max<qint64>(1, timer.nsecsElapsed());
    const double readCpuMs = std::max(0.001, 1e3 * double(std::clock() - cpu) / CLOCKS_PER_SEC);
    const long rawKiB = residentKiB() - rssBefore;
    const qsizetype fileBytes = raw.size();
    raw = QByteArray();

    rssBefore = residentKiB();
    glyphon::KoreanDictionary dictionary;
    cpu = std::clock();
    timer.restart();
    if (!dictionary.load(path))
        return 1;
    const qint64 loadNs = timer.nsecsElapsed();
    const double loadCpuMs = 1e3 * double(std::clock() - cpu) / CLOCKS_PER_SEC;
    const long loadKiB = residentKiB() - rssBefore;
    const int entries = int(keys.size());

    std::vector<QString> plainKeys(keys.cbegin(), keys.cend());
    const QStringList plainCandidates = {keys.first(), keys.first()};
    qsizetype sink = 0;
    timer.restart();
    for (int i = 0; i < kLookups; ++i) {
        const QString &key = keys.at(int((i * 7919LL) % entries));
        const auto it = std::lower_bound(plainKeys.cbegin(), plainKeys.cend(), key);
        if (it != plainKeys.cend() && *it == key)
            sink += QStringList(plainCandidates).size();
    }
    const qint64 searchNs = std::max<qint64>(1, timer.nsecsElapsed());

    timer.restart();
    for (int i = 0; i < kLookups; ++i)
        sink += dictionary.lookup(keys.at(int((i * 7919LL) % entries))).size();
    const qint64 lookupNs = timer.nsecsElapsed();

    std::printf("load %d entries (%lld bytes): %.2f ms, raw read %.2f ms, ratio %.2f   goal <= 20 ms: %s\n", entries,
                static_cast<long long>(fileBytes), loadNs / 1e6, readNs / 1e6, double(loadNs) / readNs,
                loadNs <= 20000000 ? "met" : "MISSED");
    std::printf("load CPU time %.2f ms, raw read %.2f ms, ratio %.2f   goal <= 20 ms: %s\n", loadCpuMs, readCpuMs,
                loadCpuMs / readCpuMs, loadCpuMs <= 20 ? "met" : "MISSED");
    const long goalKiB = long(fileBytes / 1024) + 2048;
    std::printf("resident after load %ld KiB, raw read %ld KiB, ratio %.2f   goal <= file + 2 MB (%ld KiB): %s\n",
                loadKiB, rawKiB, double(loadKiB) / std::max(1L, rawKiB), goalKiB,
                loadKiB <= goalKiB ? "met" : "MISSED");
    std::printf("%d lookups: %.2f ms, plain binary search %.2f ms, ratio %.2f (checksum %lld)\n", kLookups,
                lookupNs / 1e6, searchNs / 1e6, double(lookupNs) / searchNs, static_cast<long long>(sink));
    return 0;
}
