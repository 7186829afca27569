// JapaneseDictionary — the Japanese conversion dictionary ("GLJPDIC2"), memory-mapped and checked
// once on load, then answered straight from the mapping. It never writes the file and never copies
// it; strings are decoded only when a caller asks for them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace glyphon {

class JapaneseDictionary
{
public:
    // One word of a reading, as the word table stores it; `index` is its record number.
    struct Word
    {
        quint16 leftId = 0;
        quint16 rightId = 0;
        quint16 cost = 0;
        quint32 index = 0;
    };

    JapaneseDictionary() = default;
    ~JapaneseDictionary();
    JapaneseDictionary(const JapaneseDictionary &) = delete;
    JapaneseDictionary &operator=(const JapaneseDictionary &) = delete;

    // Replaces whatever was loaded. False leaves the dictionary empty and, when error is given, an
    // English message in *error.
    bool load(const QString &path, QString *error = nullptr);
    bool isLoaded() const;

    // Index of the first reading whose key is not smaller than key (0..readingCount()).
    int lowerBound(const QByteArray &key) const;
    // Index of the reading with exactly this key, or -1.
    int findReading(const QByteArray &key) const;
    // The words of a reading in file order; all of them when limit <= 0.
    QList<Word> words(const QString &reading, int limit) const;
    // The surface of word record wordIndex; a null string when there is no such word.
    QString surface(quint32 wordIndex) const;
    // Cost of a word with right id `left` followed by one with left id `right`; 16320 for ids
    // outside the matrix.
    int connectionCost(quint16 left, quint16 right) const;
    int posFlags(quint16 posId) const;
    // Ascending lengths L (UTF-16 units, at most max) for which text.mid(start, L) is a reading.
    QList<int> prefixLengths(const QString &text, int start, int max) const;
    // Appends the distinct surfaces of reading readingIndex to out until out holds limit entries.
    void appendSurfaces(int readingIndex, int limit, QStringList &out) const;
    // Distinct surfaces of exactly this reading, at most limit.
    QStringList lookup(const QString &reading, int limit) const;
    // Distinct surfaces of the readings that begin with prefix, in key order, at most limit.
    QStringList lookupPrefix(const QString &prefix, int limit) const;

    // Part-of-speech id of lattice nodes that come from no dictionary word.
    quint16 unknownPosId() const { return m_unknownPosId; }
    // What the builder added to every stored word cost to keep it unsigned (the header's last
    // field); the lexicon's own cost of a word is its stored cost minus this. 0 when not loaded.
    quint16 costOffset() const { return m_costOffset; }
    quint32 readingCount() const { return m_readingCount; }
    quint32 wordCount() const { return m_wordCount; }

private:
    void clear();
    bool validate(QString *error);
    const uchar *readingRecord(quint32 index) const { return m_readings + 12 * qsizetype(index); }
    int compareKey(quint32 index, const QByteArray &key) const;
    bool keyStartsWith(quint32 index, const QByteArray &prefix) const;

    QFile m_file;
    uchar *m_base = nullptr;
    qint64 m_size = 0;
    quint32 m_posCount = 0;
    quint32 m_readingCount = 0;
    quint32 m_wordCount = 0;
    quint32 m_poolSize = 0;
    quint16 m_unknownPosId = 0;
    quint16 m_costOffset = 0;
    const uchar *m_flags = nullptr;
    const uchar *m_matrix = nullptr;
    const uchar *m_readings = nullptr;
    const uchar *m_words = nullptr;
    const uchar *m_pool = nullptr;
};

} // namespace glyphon
