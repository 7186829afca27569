// SpellingCounts — how often each spelling of a reading is written, as counts of (surface,
// reading) pairs: MeCab's analysis of the Japanese translations in gettext message catalogs
// (read with msgunfmt). The Japanese dictionary ranks the spellings of a reading by them. Both
// programs are run from PATH; a catalog that cannot be read stops the count with its name.
#pragma once

#include "BuildError.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace packbuild {

class SpellingCounts
{
public:
    // The translations of one catalog, one line each (a translation of several lines gives
    // several); the header entry and untranslated messages give none.
    static bool catalogText(const QString &catalog, QStringList *lines, BuildError *error);
    // One word of MeCab's analysis: its surface and its reading in hiragana (empty for a word
    // that MeCab does not know).
    struct Word
    {
        QString surface;
        QString reading;
    };
    // Runs MeCab with the compiled dictionary in mecabDictionary over lines (none of them empty):
    // the words of each line, in order.
    static bool analyse(const QStringList &lines, const QString &mecabDictionary, QList<QList<Word>> *words,
                        BuildError *error);
    // Adds every word of the lines that has a reading.
    bool countWords(const QStringList &lines, const QString &mecabDictionary, BuildError *error);
    // Both of the above for every catalog in order.
    bool countCatalogs(const QStringList &catalogs, const QString &mecabDictionary, BuildError *error);

    void add(const QString &surface, const QString &reading, qint64 times);
    qint64 count(const QString &surface, const QString &reading) const;
    // The count of the reading's commonest spelling; 0 for a reading never seen.
    qint64 commonest(const QString &reading) const;
    bool isEmpty() const { return byReading.isEmpty(); }

    // The table as text, "surface<TAB>reading<TAB>count" lines in a fixed order, and back.
    QByteArray table() const;
    bool readTable(const QString &path, BuildError *error);

private:
    QHash<QString, QHash<QString, qint64>> byReading; // reading -> surface -> count
};

} // namespace packbuild
