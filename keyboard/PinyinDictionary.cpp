// PinyinDictionary — validation and lookup over the mapped dictionary bytes. Every read of the
// mapping is bounds-checked against the file size, so a damaged file is refused, never overrun.
#include "PinyinDictionary.h"

#include "RegularFile.h"

#include <algorithm>
#include <cstring>

namespace glyphon {

namespace {

// The first eight bytes of every valid file; parse compares them before reading anything else.
constexpr char kMagic[8] = {'G', 'L', 'P', 'Y', 'D', 'I', 'C', 'T'};
// Magic, then the version and the entry count as little-endian 32-bit values at offsets 8 and 12;
// the first entry starts right after.
constexpr qint64 kHeaderSize = 16;
// Both openRegularFile and load refuse anything larger, so the offset sums in parse never come
// near overflowing qint64.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
constexpr quint32 kVersion = 1;
constexpr quint32 kMaxEntries = 500000;
// Per-entry limits on key bytes, candidates per key and UTF-8 bytes per candidate; all three are
// tighter than their 16-bit length fields allow.
constexpr int kMaxKeyLength = 64;
constexpr int kMaxCandidates = 128;
constexpr int kMaxCandidateLength = 256;

// Little-endian: byte 0 is the low byte, so the bytes 0x34 0x12 read as 0x1234.
quint16 readU16(const uchar *p)
{
    return quint16(p[0] | (p[1] << 8));
}

quint32 readU32(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// '.' is the separator of initial-letter keys such as 'z.g'; it sorts below 'a', so 'z.g' comes
// before 'za'.
bool isKeyByte(uchar c)
{
    return (c >= 'a' && c <= 'z') || c == '.';
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

} // namespace

PinyinDictionary::~PinyinDictionary()
{
    close();
}

bool PinyinDictionary::load(const QString &path, QString *error)
{
    // Closing first means a failed load never leaves the previous dictionary usable next to the
    // error.
    close();
    if (error)
        *error = QString();

    const halvo_file::Status opened = openRegularFile(file, path, kMaxFileSize);
    if (opened == halvo_file::kTooLarge) {
        setError(error, QStringLiteral("Pinyin dictionary size is invalid"));
        return false;
    }
    if (opened != halvo_file::kOk) {
        setError(error, QStringLiteral("Cannot open Pinyin dictionary: %1").arg(path));
        return false;
    }
    size = file.size();
    // Checked again on the opened file: anything shorter than the 16-byte header cannot hold the
    // magic, version and count.
    if (size < kHeaderSize || size > kMaxFileSize) {
        setError(error, QStringLiteral("Pinyin dictionary size is invalid"));
        close();
        return false;
    }
    // Entry offsets are positions in this mapping, and data stays valid until close unmaps it.
    data = file.map(0, size);
    if (!data) {
        setError(error, QStringLiteral("Cannot memory-map Pinyin dictionary: %1").arg(path));
        close();
        return false;
    }
    if (!parse(error)) {
        close();
        return false;
    }
    return true;
}

void PinyinDictionary::close()
{
    // Entries go before the mapping, because their candidate offsets only mean something against
    // data.
    entries.clear();
    if (data)
        file.unmap(data);
    data = nullptr;
    size = 0;
    file.close();
}

bool PinyinDictionary::parse(QString *error)
{
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        setError(error, QStringLiteral("Pinyin dictionary magic is invalid"));
        return false;
    }
    // A count of zero is refused, so a loaded dictionary always has at least one entry.
    const bool headerOk = size >= kHeaderSize && readU32(data + 8) == kVersion && readU32(data + 12) >= 1
                          && readU32(data + 12) <= kMaxEntries;
    if (!headerOk) {
        setError(error, QStringLiteral("Pinyin dictionary header is invalid"));
        return false;
    }
    const quint32 count = readU32(data + 12);

    entries.reserve(count);
    qint64 pos = kHeaderSize;
    QByteArray previous;
    for (quint32 i = 0; i < count; ++i) {
        // Each entry: 16-bit key length, 16-bit candidate count, the key bytes, then per candidate
        // a 16-bit length and that many UTF-8 bytes.
        if (pos + 4 > size) {
            setError(error, QStringLiteral("Pinyin dictionary entry is invalid"));
            return false;
        }
        const int keyLength = readU16(data + pos);
        const int candidateCount = readU16(data + pos + 2);
        pos += 4;
        if (keyLength < 1 || keyLength > kMaxKeyLength || candidateCount < 1 || candidateCount > kMaxCandidates
            || pos + keyLength > size) {
            setError(error, QStringLiteral("Pinyin dictionary entry is invalid"));
            return false;
        }

        QByteArray key(reinterpret_cast<const char *>(data + pos), keyLength);
        // QByteArray orders bytes unsigned, and a proper prefix before its extensions.
        const bool alphabetOk = std::all_of(key.cbegin(), key.cend(), [](char c) { return isKeyByte(uchar(c)); });
        // The comparison is strict, so a repeated key is refused; this is the order lookup's
        // lower_bound relies on.
        if (!alphabetOk || (i > 0 && !(previous < key))) {
            setError(error, QStringLiteral("Pinyin dictionary keys are not normalized and sorted"));
            return false;
        }
        pos += keyLength;
        // Kept so lookup can walk the candidates from here without reading the key again.
        const qint64 candidatesOffset = pos;

        for (int c = 0; c < candidateCount; ++c) {
            // Fewer than two bytes left reads as length 0, which the check below refuses like a
            // zero-length candidate.
            const int length = pos + 2 > size ? 0 : readU16(data + pos);
            if (length < 1 || length > kMaxCandidateLength || pos + 2 + length > size) {
                setError(error, QStringLiteral("Pinyin dictionary candidate is invalid"));
                return false;
            }
            pos += 2 + length;
        }

        previous = key;
        entries.append(Entry{std::move(key), candidatesOffset, quint16(candidateCount)});
    }

    // Leftover bytes after the last entry are as fatal as a short file.
    if (pos != size) {
        setError(error, QStringLiteral("Pinyin dictionary has trailing or truncated data"));
        return false;
    }
    return true;
}

QStringList PinyinDictionary::lookup(const QByteArray &key, int limit) const
{
    if (!data || entries.isEmpty() || key.isEmpty() || limit <= 0)
        return {};

    // Only an exact match counts, so 'zh' does not return the candidates stored under 'zha'.
    const auto it = std::lower_bound(entries.cbegin(), entries.cend(), key,
                                     [](const Entry &e, const QByteArray &k) { return e.key < k; });
    if (it == entries.cend() || it->key != key)
        return {};

    // For example limit 64 with 3 stored candidates decodes all 3; limit 1 decodes only the first.
    const int wanted = std::min<int>(limit, it->candidateCount);
    QStringList texts;
    texts.reserve(wanted);
    qint64 pos = it->candidatesOffset;
    if (pos < 0)
        return {};
    // A failed bounds check empties the whole result rather than returning part of it.
    while (texts.size() < wanted) {
        if (pos + 2 > size)
            return {};
        const int length = readU16(data + pos);
        pos += 2;
        if (pos + length > size)
            return {};
        texts.append(QString::fromUtf8(reinterpret_cast<const char *>(data + pos), length));
        pos += length;
    }
    return texts;
}

} // namespace glyphon
