// KoreanDictionary — load() walks the entry table once to note where each entry starts; texts are
// decoded only when a lookup needs them, so a large table costs little more than its mapping.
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

// Walks the candidate records of the entry whose key ends at pos, calling take(text, length) for
// each complete one, and answers the position the next entry starts at. A cut-short text ends the
// list; the next entry is then read from just behind its length field.
template<typename Take>
qsizetype walkCandidates(const char *data, qsizetype size, qsizetype pos, quint16 count, Take take)
{
    for (quint16 i = 0; i < count; ++i) {
        if (size - pos < 2)
            break;
        const qsizetype length = readU16(data + pos);
        pos += 2;
        if (length > size - pos)
            break;
        take(data + pos, length);
        pos += length;
    }
    return pos;
}

} // namespace

bool KoreanDictionary::load(const QString &path)
{
    auto file = std::make_unique<QFile>();
    if (openRegularFile(*file, path, MaxFileSize) != halvo_file::kOk)
        return false;
    const qint64 expected = file->size();
    if (expected < kHeaderSize)
        return false;
    // Mapping costs no copy and no fresh memory: the pages are the page cache's.
    QByteArray bytes;
    const char *bytesAt = reinterpret_cast<const char *>(file->map(0, expected));
    if (bytesAt == nullptr) {
        bytes = file->read(expected + 1);
        file.reset();
        // A file that changed size while it was read is refused; what was read may be cut anywhere.
        if (bytes.size() != expected)
            return false;
        bytesAt = bytes.constData();
    }
    const qsizetype length = qsizetype(expected);
    if (!std::equal(kMagic, kMagic + 8, bytesAt) || readU32(bytesAt + 8) != kVersion)
        return false;
    const quint32 count = readU32(bytesAt + 12);
    if (count == 0 || count > kMaxEntries)
        return false;

    // A header may promise more entries than the file has room for; reserve only what fits.
    std::vector<quint32> offsets;
    offsets.reserve(size_t(std::min<qsizetype>(count, (length - kHeaderSize) / kMinEntrySize)));
    qsizetype pos = kHeaderSize;
    while (offsets.size() < count) {
        if (length - pos < 4)
            break;
        const qsizetype keyLength = readU16(bytesAt + pos);
        const quint16 candidateCount = readU16(bytesAt + pos + 2);
        if (keyLength > length - pos - 4)
            break;
        offsets.push_back(quint32(pos));
        pos = walkCandidates(bytesAt, length, pos + 4 + keyLength, candidateCount, [](const char *, qsizetype) {});
    }
    mapped = std::move(file);
    fileData = std::move(bytes);
    data = bytesAt;
    size = length;
    entryOffsets = std::move(offsets);
    return true;
}

QString KoreanDictionary::keyAt(qsizetype entry) const
{
    const char *head = data + entryOffsets[size_t(entry)];
    return QString::fromUtf8(head + 4, readU16(head));
}

int KoreanDictionary::findEntry(const QString &key) const
{
    // The same search as over decoded keys: each probe decodes the one key it compares.
    qsizetype first = 0;
    qsizetype count = qsizetype(entryOffsets.size());
    while (count > 0) {
        const qsizetype step = count / 2;
        if (keyAt(first + step) < key) {
            first += step + 1;
            count -= step + 1;
        } else {
            count = step;
        }
    }
    if (first == qsizetype(entryOffsets.size()) || keyAt(first) != key)
        return -1;
    return int(first);
}

QStringList KoreanDictionary::lookup(const QString &key) const
{
    const int index = findEntry(key);
    if (index < 0)
        return QStringList();
    const qsizetype head = entryOffsets[size_t(index)];
    const quint16 candidateCount = readU16(data + head + 2);
    QStringList candidates;
    candidates.reserve(std::min<qsizetype>(candidateCount, (size - head) / 2));
    walkCandidates(data, size, head + 4 + readU16(data + head), candidateCount,
                   [&](const char *text, qsizetype length) { candidates.append(QString::fromUtf8(text, length)); });
    return candidates;
}

} // namespace glyphon
