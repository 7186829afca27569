// A small writer of Japanese dictionary files for tests and benchmarks. Readings are written in
// the order given (so that unsorted files can be made too); the pool holds every key, then every
// surface, without sharing.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

namespace jpdict {

// One word of a reading. leftId and rightId are written as they are and, for the reader, index the
// flag bytes and the matrix, so they should stay below posCount.
struct Word
{
    QString surface;
    quint16 leftId = 1;
    quint16 rightId = 1;
    quint16 cost = 0;
};

struct Reading
{
    QString key;
    QList<Word> words;
};

struct Contents
{
    quint32 version = 2;
    quint32 posCount = 2;
    quint16 unknownPosId = 1;
    // Written at offset 30 and, like every header field here, copied without any check, so a test
    // can also build a file with inconsistent values.
    quint16 costOffset = 0; // the header's last field
    QByteArray flags;       // posCount bytes; zero-filled when shorter
    QByteArray matrix;      // posCount x posCount bytes; zero-filled when shorter
    QList<Reading> readings;

    // Each call resizes the matrix to posCount x posCount, keeping what was set and zero-filling
    // the rest, then writes row right, column left. For example, posCount 3, right 1 and left 2
    // set byte 5. right and left must both be below posCount.
    void setConnection(quint16 right, quint16 left, quint8 units)
    {
        matrix.resize(qsizetype(posCount) * posCount, '\0');
        matrix[qsizetype(right) * posCount + left] = char(units);
    }
    // Resizes the flags to posCount zero bytes first, so pos must be below posCount.
    void setFlags(quint16 pos, quint8 bits)
    {
        flags.resize(posCount, '\0');
        flags[pos] = char(bits);
    }
};

// Offsets of the sections of a file written by build().
struct Layout
{
    qint64 readingTable = 0;
    qint64 wordTable = 0;
    qint64 pool = 0;
};

inline void put16(QByteArray &out, qint64 at, quint16 v)
{
    qToLittleEndian(v, out.data() + at);
}
inline void put32(QByteArray &out, qint64 at, quint32 v)
{
    qToLittleEndian(v, out.data() + at);
}

inline QByteArray build(const Contents &contents, Layout *layoutOut = nullptr)
{
    QByteArray keys;
    QByteArray surfaces;
    qint64 wordCount = 0;
    for (const Reading &r : contents.readings) {
        keys += r.key.toUtf8();
        for (const Word &w : r.words)
            surfaces += w.surface.toUtf8();
        wordCount += r.words.size();
    }
    const qint64 p = contents.posCount;
    Layout layout;
    // A 32-byte header, then p flag bytes and p x p matrix bytes, rounded up to a multiple of 4.
    // With p = 2, 32 + 2 + 4 = 38 becomes 40.
    layout.readingTable = (32 + p + p * p + 3) & ~qint64(3);
    // Each reading record and each word record takes 12 bytes.
    layout.wordTable = layout.readingTable + 12 * contents.readings.size();
    layout.pool = layout.wordTable + 12 * wordCount;

    // Holds the header and both tables; the key and surface bytes are appended after it.
    QByteArray out(layout.pool, '\0');
    out.replace(0, 8, "GLJPDIC2");
    put32(out, 8, contents.version);
    put32(out, 12, contents.posCount);
    put32(out, 16, quint32(contents.readings.size()));
    put32(out, 20, quint32(wordCount));
    put32(out, 24, quint32(keys.size() + surfaces.size()));
    put16(out, 28, contents.unknownPosId);
    put16(out, 30, contents.costOffset);
    // Flags shorter than p leave the rest of their zero bytes, and longer ones are cut to p; the
    // matrix is handled the same way with p x p.
    out.replace(32, qMin<qint64>(contents.flags.size(), p), contents.flags.left(p));
    out.replace(32 + p, qMin<qint64>(contents.matrix.size(), p * p), contents.matrix.left(p * p));

    quint32 keyAt = 0;
    // Offsets count from the start of the pool, and all keys come before all surfaces, so the
    // first surface begins at keys.size().
    quint32 surfaceAt = quint32(keys.size());
    quint32 wordIndex = 0;
    qint64 r = layout.readingTable;
    qint64 w = layout.wordTable;
    for (const Reading &reading : contents.readings) {
        const int keyLen = int(reading.key.toUtf8().size());
        // Reading record: key offset (4 bytes), key length (2), word count (2) and index of its
        // first word (4).
        put32(out, r, keyAt);
        put16(out, r + 4, quint16(keyLen));
        put16(out, r + 6, quint16(reading.words.size()));
        // Words are numbered across all readings in the order given, so the words of each reading
        // sit next to each other in the word table.
        put32(out, r + 8, wordIndex);
        r += 12;
        keyAt += quint32(keyLen);
        for (const Word &word : reading.words) {
            const int len = int(word.surface.toUtf8().size());
            // Word record: left id, right id, cost and surface length (2 bytes each), then the
            // surface offset (4).
            put16(out, w, word.leftId);
            put16(out, w + 2, word.rightId);
            put16(out, w + 4, word.cost);
            put16(out, w + 6, quint16(len));
            put32(out, w + 8, surfaceAt);
            w += 12;
            surfaceAt += quint32(len);
            ++wordIndex;
        }
    }
    out += keys;
    out += surfaces;
    if (layoutOut)
        *layoutOut = layout;
    return out;
}

// True only when the file opens and every byte is written.
inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace jpdict
