// JapaneseDictionary — owns the dictionary file and its mapping. Everything a query touches was
// bounds-checked by validate(), so the queries read the mapping without further checks; while
// nothing is loaded every count and view is zero, and every query answers empty.
#include "JapaneseDictionary.h"

#include "RegularFile.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace glyphon {

namespace {

// The file must begin with these eight bytes; validate() compares them before reading any other
// header field.
constexpr char kMagic[8] = {'G', 'L', 'J', 'P', 'D', 'I', 'C', '2'};
constexpr quint32 kVersion = 2;
constexpr qint64 kHeaderSize = 32;
// Caps the file at 32 MiB, so every offset computed in validate() stays far inside qint64.
constexpr qint64 kMaxFileSize = 32 * 1024 * 1024;
constexpr quint32 kMaxPos = 4096;
constexpr quint32 kMaxReadings = 300000;
constexpr quint32 kMaxWords = 500000;
constexpr quint32 kMaxKeyBytes = 256;
constexpr quint32 kMaxWordsPerReading = 128;
constexpr quint32 kMaxSurfaceBytes = 256;
// Reading records and word records are both 12 bytes: two 32-bit fields and two 16-bit fields,
// little-endian.
constexpr qint64 kRecordSize = 12;
constexpr int kConnectionUnit = 64;
// A matrix byte is scaled by 64, so the largest cost a stored byte can give is 255 × 64 = 16320;
// connectionCost() also returns this for ids outside the matrix.
constexpr int kMaxConnectionCost = 255 * kConnectionUnit;

quint16 u16(const uchar *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const uchar *p)
{
    return qFromLittleEndian<quint32>(p);
}

// Reading record fields.
quint32 keyOffset(const uchar *r)
{
    return u32(r);
}
quint16 keyLength(const uchar *r)
{
    return u16(r + 4);
}
quint16 wordCountOf(const uchar *r)
{
    return u16(r + 6);
}
quint32 firstWord(const uchar *r)
{
    return u32(r + 8);
}

// Word record fields.
quint16 leftIdOf(const uchar *w)
{
    return u16(w);
}
quint16 rightIdOf(const uchar *w)
{
    return u16(w + 2);
}
quint16 costOf(const uchar *w)
{
    return u16(w + 4);
}
quint16 surfaceLength(const uchar *w)
{
    return u16(w + 6);
}
quint32 surfaceOffset(const uchar *w)
{
    return u32(w + 8);
}

// Byte order of keys: the common part first, then the shorter key is the smaller.
int compareBytes(const uchar *a, qsizetype aLen, const uchar *b, qsizetype bLen)
{
    // Compares only the shared length first; for "ab" against "abc" the two bytes match and the
    // shorter key sorts first (-1).
    const int c = std::memcmp(a, b, size_t(std::min(aLen, bLen)));
    if (c != 0)
        return c;
    return aLen < bLen ? -1 : (aLen > bLen ? 1 : 0);
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

} // namespace

JapaneseDictionary::~JapaneseDictionary()
{
    clear();
}

void JapaneseDictionary::clear()
{
    // Unmapping comes before close(). Every count and view returns to zero, so each query answers
    // empty until a later load() succeeds.
    if (m_base)
        m_file.unmap(m_base);
    m_base = nullptr;
    m_size = 0;
    m_posCount = m_readingCount = m_wordCount = m_poolSize = 0;
    m_unknownPosId = 0;
    m_costOffset = 0;
    m_flags = m_matrix = m_readings = m_words = m_pool = nullptr;
    m_file.close();
}

bool JapaneseDictionary::load(const QString &path, QString *error)
{
    // Starting from a cleared state means any failure below leaves the dictionary empty rather
    // than holding the previous file.
    clear();
    if (error)
        *error = QString();

    const halvo_file::Status opened = openRegularFile(m_file, path, kMaxFileSize);
    if (opened == halvo_file::kTooLarge) {
        setError(error, QStringLiteral("Japanese dictionary size is invalid"));
        return false;
    }
    if (opened != halvo_file::kOk) {
        setError(error, QStringLiteral("Cannot open Japanese dictionary: %1").arg(path));
        return false;
    }
    const qint64 size = m_file.size();
    // A file shorter than the 32-byte header cannot be read, and the cap bounds the layout
    // arithmetic in validate().
    if (size < kHeaderSize || size > kMaxFileSize) {
        setError(error, QStringLiteral("Japanese dictionary size is invalid"));
        clear();
        return false;
    }
    m_base = m_file.map(0, size);
    if (!m_base) {
        setError(error, QStringLiteral("Cannot memory-map Japanese dictionary: %1").arg(path));
        clear();
        return false;
    }
    m_size = size;
    // m_base is already set here but m_readingCount is still zero, so isLoaded() stays false until
    // validate() publishes the counts.
    if (!validate(error)) {
        clear();
        return false;
    }
    return true;
}

// Checks the header, the layout and every record once, and only then publishes counts and views.
bool JapaneseDictionary::validate(QString *error)
{
    const uchar *base = m_base;
    if (std::memcmp(base, kMagic, sizeof kMagic) != 0) {
        setError(error, QStringLiteral("Japanese dictionary magic is invalid"));
        return false;
    }
    const quint32 version = u32(base + 8);
    const quint32 posCount = u32(base + 12);
    const quint32 readingCount = u32(base + 16);
    const quint32 wordCount = u32(base + 20);
    const quint32 poolSize = u32(base + 24);
    const quint16 unknownPosId = u16(base + 28);
    const quint16 costOffset = u16(base + 30);
    // unknownPosId must index the matrix, because the converter connects its fallback nodes
    // through it.
    if (version != kVersion || posCount < 1 || posCount > kMaxPos || readingCount < 1 || readingCount > kMaxReadings
        || wordCount < 1 || wordCount > kMaxWords || unknownPosId >= posCount) {
        setError(error, QStringLiteral("Japanese dictionary header is invalid"));
        return false;
    }

    // The layout is header, one flag byte per part of speech, a posCount × posCount matrix,
    // padding to a 4-byte boundary, reading table, word table, then the string pool. With posCount
    // 2: 32 + 2 + 4 = 38, padded to 40.
    const qint64 matrixEnd = kHeaderSize + qint64(posCount) + qint64(posCount) * posCount;
    const qint64 readingTable = (matrixEnd + 3) & ~qint64(3);
    const qint64 wordTable = readingTable + kRecordSize * readingCount;
    const qint64 pool = wordTable + kRecordSize * wordCount;
    // The pool must end exactly at the end of the file, so both truncated and extended files are
    // refused.
    if (pool + qint64(poolSize) != m_size) {
        setError(error, QStringLiteral("Japanese dictionary has trailing or truncated data"));
        return false;
    }

    const uchar *readings = base + readingTable;
    const uchar *words = base + wordTable;
    const uchar *strings = base + pool;
    for (quint32 i = 0; i < readingCount; ++i) {
        const uchar *r = readings + kRecordSize * i;
        const quint32 keyLen = keyLength(r);
        const quint32 count = wordCountOf(r);
        // Every key and word range is checked against the pool and the word table here, which is
        // what lets the query methods skip bounds checks.
        if (keyLen < 1 || keyLen > kMaxKeyBytes || qint64(keyOffset(r)) + keyLen > poolSize || count < 1
            || count > kMaxWordsPerReading || qint64(firstWord(r)) + count > qint64(wordCount)) {
            setError(error, QStringLiteral("Japanese dictionary reading is invalid"));
            return false;
        }
        if (i > 0) {
            const uchar *prev = r - kRecordSize;
            // Keys must be strictly ascending. That rules out duplicate readings and is what
            // lowerBound's binary search and the prefix scans depend on.
            if (compareBytes(strings + keyOffset(prev), keyLength(prev), strings + keyOffset(r), keyLen) >= 0) {
                setError(error, QStringLiteral("Japanese dictionary keys are not sorted"));
                return false;
            }
        }
    }
    for (quint32 i = 0; i < wordCount; ++i) {
        const uchar *w = words + kRecordSize * i;
        const quint32 len = surfaceLength(w);
        // Ids below posCount keep every connectionCost() and posFlags() lookup for a stored word
        // inside the matrix and flag bytes.
        if (leftIdOf(w) >= posCount || rightIdOf(w) >= posCount || len < 1 || len > kMaxSurfaceBytes
            || qint64(surfaceOffset(w)) + len > poolSize) {
            setError(error, QStringLiteral("Japanese dictionary entry is invalid"));
            return false;
        }
    }

    // Nothing is published until every record has passed, so a file rejected halfway leaves no
    // partial state behind.
    m_posCount = posCount;
    m_readingCount = readingCount;
    m_wordCount = wordCount;
    m_poolSize = poolSize;
    m_unknownPosId = unknownPosId;
    m_costOffset = costOffset;
    m_flags = base + kHeaderSize;
    // The matrix starts directly after the flag bytes, one byte per part-of-speech id.
    m_matrix = m_flags + posCount;
    m_readings = readings;
    m_words = words;
    m_pool = strings;
    return true;
}

bool JapaneseDictionary::isLoaded() const
{
    // Both conditions are required: a validated file always has at least one reading, and
    // m_readingCount is nonzero only after validate() succeeds.
    return m_base && m_readingCount != 0;
}

int JapaneseDictionary::compareKey(quint32 index, const QByteArray &key) const
{
    const uchar *r = readingRecord(index);
    return compareBytes(m_pool + keyOffset(r), keyLength(r), reinterpret_cast<const uchar *>(key.constData()),
                        key.size());
}

bool JapaneseDictionary::keyStartsWith(quint32 index, const QByteArray &prefix) const
{
    const uchar *r = readingRecord(index);
    return keyLength(r) >= prefix.size()
           && std::memcmp(m_pool + keyOffset(r), prefix.constData(), size_t(prefix.size())) == 0;
}

int JapaneseDictionary::lowerBound(const QByteArray &key) const
{
    quint32 low = 0;
    quint32 high = m_readingCount;
    while (low < high) {
        // Written as low + half the gap so the midpoint cannot overflow. With keys [a, b, d], key
        // "c" gives 2 and key "e" gives 3, one past the end.
        const quint32 mid = low + (high - low) / 2;
        if (compareKey(mid, key) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return int(low);
}

int JapaneseDictionary::findReading(const QByteArray &key) const
{
    // An empty key is never a reading, since validation requires every key to be at least one byte
    // long.
    if (!isLoaded() || key.isEmpty())
        return -1;
    const int index = lowerBound(key);
    if (quint32(index) < m_readingCount && compareKey(quint32(index), key) == 0)
        return index;
    return -1;
}

QList<JapaneseDictionary::Word> JapaneseDictionary::words(const QString &reading, int limit) const
{
    QList<Word> result;
    const int index = findReading(reading.toUtf8());
    if (index < 0)
        return result;
    const uchar *r = readingRecord(quint32(index));
    const int count = wordCountOf(r);
    // A limit of 0 or less returns all words. For a reading with 5 words, a limit of 3 takes the
    // first 3 in file order.
    const int take = (limit <= 0 || limit >= count) ? count : limit;
    result.reserve(take);
    for (int k = 0; k < take; ++k) {
        const quint32 wordIndex = firstWord(r) + quint32(k);
        const uchar *w = m_words + kRecordSize * wordIndex;
        result.append(Word{leftIdOf(w), rightIdOf(w), costOf(w), wordIndex});
    }
    return result;
}

QString JapaneseDictionary::surface(quint32 wordIndex) const
{
    if (!isLoaded() || wordIndex >= m_wordCount)
        return QString();
    const uchar *w = m_words + kRecordSize * wordIndex;
    // The surface is decoded from the pool only at this point; validation guarantees it is at
    // least one byte long and lies within the pool.
    return QString::fromUtf8(reinterpret_cast<const char *>(m_pool + surfaceOffset(w)), surfaceLength(w));
}

int JapaneseDictionary::connectionCost(quint16 left, quint16 right) const
{
    if (!isLoaded() || left >= m_posCount || right >= m_posCount)
        return kMaxConnectionCost;
    // The matrix is row-major: the row is the right id of the earlier word and the column is the
    // left id of the later one.
    return m_matrix[qsizetype(left) * m_posCount + right] * kConnectionUnit;
}

int JapaneseDictionary::posFlags(quint16 posId) const
{
    if (!isLoaded() || posId >= m_posCount)
        return 0;
    return m_flags[posId];
}

QList<int> JapaneseDictionary::prefixLengths(const QString &text, int start, int max) const
{
    QList<int> lengths;
    if (!isLoaded() || start < 0 || start >= text.size())
        return lengths;
    // Lengths count UTF-16 units of text, but each candidate is converted to UTF-8 before it is
    // compared with the byte-ordered keys.
    const int longest = int(std::min<qsizetype>(max, text.size() - start));
    for (int len = 1; len <= longest; ++len) {
        const QByteArray bytes = text.mid(start, len).toUtf8();
        const int index = lowerBound(bytes);
        // Keys are sorted, so once the bound no longer begins with these bytes no longer
        // prefix can be a reading either.
        if (quint32(index) >= m_readingCount || !keyStartsWith(quint32(index), bytes))
            break;
        // The bound may be a longer key that only begins with these bytes; only an exact match
        // counts as a reading of this length.
        if (compareKey(quint32(index), bytes) == 0)
            lengths.append(len);
    }
    return lengths;
}

void JapaneseDictionary::appendSurfaces(int readingIndex, int limit, QStringList &out) const
{
    if (!isLoaded() || readingIndex < 0 || quint32(readingIndex) >= m_readingCount)
        return;
    const uchar *r = readingRecord(quint32(readingIndex));
    const quint32 first = firstWord(r);
    const quint32 count = wordCountOf(r);
    for (quint32 k = 0; k < count; ++k) {
        // The limit is checked before each word, so a list that is already full gains nothing.
        if (out.size() >= limit)
            return;
        const QString text = surface(first + k);
        // The duplicate test covers the whole of out, including surfaces appended by earlier
        // calls, which is what keeps lookupPrefix's results distinct across readings.
        if (!out.contains(text))
            out.append(text);
    }
}

QStringList JapaneseDictionary::lookup(const QString &reading, int limit) const
{
    QStringList out;
    // Unlike words(), a limit of 0 or less here returns nothing rather than everything.
    if (limit <= 0)
        return out;
    const int index = findReading(reading.toUtf8());
    if (index >= 0)
        appendSurfaces(index, limit, out);
    return out;
}

QStringList JapaneseDictionary::lookupPrefix(const QString &prefix, int limit) const
{
    QStringList out;
    if (!isLoaded() || prefix.isEmpty() || limit <= 0)
        return out;
    const QByteArray bytes = prefix.toUtf8();
    // Readings that begin with the prefix are contiguous in key order, starting at the lower
    // bound; the loop stops at the first key without the prefix or once out is full.
    for (quint32 i = quint32(lowerBound(bytes)); i < m_readingCount && out.size() < limit; ++i) {
        if (!keyStartsWith(i, bytes))
            break;
        appendSurfaces(int(i), limit, out);
    }
    return out;
}

} // namespace glyphon
