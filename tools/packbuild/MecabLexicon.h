// MecabLexicon — reads a MeCab IPA dictionary source directory (EUC-JP word CSV files,
// "matrix.def" and the part-of-speech tables "left-id.def" and "right-id.def") and turns it into
// the keyboard's Japanese dictionary file: readings in hiragana, unsigned word costs, connection
// costs in units of 64 and the joining flags of every part of speech. How often a spelling is
// written, and whether it is katakana only, move it among the spellings of its reading.
#pragma once

#include "BuildError.h"
#include "SpellingCounts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace packbuild {

class MecabLexicon
{
public:
    // Reads the whole directory: the matrix first (it fixes the part-of-speech count), then the
    // two id tables, then every "*.csv" in name order.
    bool read(const QString &directory, BuildError *error);

    bool readMatrix(const QString &path, BuildError *error);
    bool readIdTable(const QString &path, bool left, BuildError *error);
    bool readWords(const QString &path, BuildError *error);

    // Raises each spelling's cost by kFrequencyWeight x (ln(1 + count of the reading's commonest
    // spelling) - ln(1 + count of this spelling)); readings without counts keep their costs.
    // Without counts nothing is raised.
    void setSpellingCounts(const SpellingCounts &counts) { spellingCounts = counts; }
    // How much more, at least, a katakana-only spelling costs than the spellings of its reading
    // in kanji or hiragana that are written at least as often (kKatakanaMargin unless set; 0
    // turns the rule off).
    void setKatakanaMargin(int margin) { katakanaMargin = margin; }

    static constexpr double kFrequencyWeight = 1000.0;
    static constexpr int kKatakanaMargin = 2000;

    // The "GLJPDIC2" file of everything read so far; the header's last field holds the amount
    // added to every word cost, which the converter takes off again.
    bool dictionaryFile(QByteArray *out, const QString &outputName, BuildError *error) const;

    // Katakana to hiragana; ー and characters without a hiragana form are kept.
    static QString toHiragana(const QString &katakana);

    int partOfSpeechCount() const { return posCount; }
    int skippedWords() const { return skipped; }
    // What the last dictionaryFile() did to the costs: the amount added to every word cost and
    // how many costs had to be clamped to fit their fields.
    struct CostReport
    {
        qint64 wordShift = 0;
        qint64 clampedWords = 0;
        qint64 clampedConnections = 0;
        qint64 droppedWords = 0;      // beyond the 128 words a reading can hold
        qint64 rarerSpellings = 0;    // words raised for being written less often
        qint64 katakanaSpellings = 0; // katakana-only words raised by the margin
    };
    CostReport costReport() const { return report; }

private:
    struct Word
    {
        QString surface;
        quint16 leftId = 0;
        quint16 rightId = 0;
        qint32 cost = 0;
        qint64 order = 0;
    };

    quint8 flagsOf(int id) const;
    int unknownWordId() const;

    int posCount = 0;
    QList<qint32> matrix;     // posCount x posCount, row = right id before, column = left id after
    QStringList leftFeatures; // by id
    QStringList rightFeatures;
    QHash<QString, QList<Word>> byReading;
    qint64 wordsRead = 0;
    int skipped = 0;
    SpellingCounts spellingCounts;
    int katakanaMargin = kKatakanaMargin;
    mutable CostReport report;
};

} // namespace packbuild
