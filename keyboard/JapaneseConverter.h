// JapaneseConverter — kana to kanji-kana conversion over a JapaneseDictionary: the cheapest path
// through a lattice of dictionary words and fallback nodes, its segments, and the ordered
// candidate list of the candidate bar. It keeps no state between calls and never fails; an
// unloaded dictionary simply yields no path.
#pragma once

#include "JapaneseDictionary.h"

#include <QList>
#include <QString>

namespace glyphon {

class JapaneseConverter
{
public:
    // One word of the cheapest path: the span of the reading it covers and what it converts to.
    struct Word
    {
        QString reading;
        QString surface;
        quint16 leftId = 0;
        quint16 rightId = 0;
    };

    // A text to offer and how many UTF-16 units of the reading, from its start, choosing it consumes.
    struct Candidate
    {
        QString text;
        int consumed = 0;
    };

    // The dictionary must outlive the converter.
    explicit JapaneseConverter(const JapaneseDictionary &dictionary);

    // The words of the cheapest path in reading order; empty for an empty reading or when the
    // dictionary is not loaded.
    QList<Word> bestPath(const QString &reading) const;
    // The path cut into segments by the joining flags of its parts of speech.
    QList<QList<Word>> segments(const QList<Word> &path) const;
    // At most limit distinct, non-empty texts for the reading, the default first.
    QList<Candidate> candidates(const QString &reading, const QString &alternate, bool alternateFirst, int limit) const;

private:
    struct Node
    {
        int start = 0;
        int end = 0;
        quint16 leftId = 0;
        quint16 rightId = 0;
        int wordCost = 0;
        // 64-bit: a reading of any length stays far below the range.
        qint64 pathCost = 0;
        int previous = -1;
        bool fromDictionary = false;
        quint32 wordIndex = 0;
    };

    const JapaneseDictionary &m_dictionary;
};

} // namespace glyphon
