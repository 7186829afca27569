// KoreanDictionary — decodes the whole file in load(); lookups only search and copy.
#include "KoreanDictionary.h"

#include "RegularFile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace glyphon {

namespace {

constexpr char kMagic[8] = {'G', 'L', 'K', 'R', 'D', 'I', 'C', 'T'};
constexpr qsizetype kHeaderSize = 16;
constexpr quint32 kVersion = 1;
constexpr quint32 kMaxEntries = 500000;
// The smallest entry: key length and candidate count with an empty key and no candidates.
constexpr qsizetype kMinEntrySize = 4;

quint16 readU16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 readU32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

}  // namespace

bool KoreanDictionary::load(const QString &path)
{
    QFile file;
    if (openRegularFile(file, path, MaxFileSize) != halvo_file::kOk)
        return false;
    const qint64 expected = file.size();
    fileData = file.read(expected + 1);
    file.close();

    const qsizetype size = fileData.size();
    const char *data = fileData.constData();
    // A file that changed size while it was read is refused; what was read may be cut anywhere.
    if (size != expected || size < kHeaderSize || !std::equal(kMagic, kMagic + 8, data)
        || readU32(data + 8) != kVersion) {
        fileData = QByteArray();
        return false;
    }
    const quint32 count = readU32(data + 12);
    if (count == 0 || count > kMaxEntries) {
        fileData = QByteArray();
        return false;
    }

    // A header may promise more entries than the file has room for; reserve only what fits.
    entries.clear();
    entries.reserve(std::min<qsizetype>(count, (size - kHeaderSize) / kMinEntrySize));

    qsizetype pos = kHeaderSize;
    while (entries.size() < qsizetype(count)) {
        if (size - pos < 4)
            break;
        const qsizetype keyLength = readU16(data + pos);
        const quint16 candidateCount = readU16(data + pos + 2);
        pos += 4;
        if (keyLength > size - pos)
            break;

        Entry entry;
        entry.key = QString::fromUtf8(data + pos, keyLength);
        pos += keyLength;
        entry.candidates.reserve(std::min<qsizetype>(candidateCount, (size - pos) / 2));
        for (quint16 i = 0; i < candidateCount; ++i) {
            if (size - pos < 2)
                break;
            const qsizetype length = readU16(data + pos);
            pos += 2;
            // A cut-short text ends this entry's list; the next entry is read from just behind
            // its length field.
            if (length > size - pos)
                break;
            entry.candidates.append(QString::fromUtf8(data + pos, length));
            pos += length;
        }
        entries.append(std::move(entry));
    }
    return true;
}

int KoreanDictionary::findEntry(const QString &key) const
{
    const auto it = std::lower_bound(entries.cbegin(), entries.cend(), key,
                                     [](const Entry &entry, const QString &k) { return entry.key < k; });
    if (it == entries.cend() || it->key != key)
        return -1;
    return int(it - entries.cbegin());
}

QStringList KoreanDictionary::lookup(const QString &key) const
{
    const int index = findEntry(key);
    return index < 0 ? QStringList() : entries.at(index).candidates;
}

}  // namespace glyphon
