// PinyinLexicon — reads a Rime dictionary ("text<TAB>syllables<TAB>weight" lines after the YAML
// header) and turns it into the keyboard's Pinyin dictionary file. Every entry is filed under its
// full key (the syllables run together, "zhongguo") and its initial-letter key ("z.g"); under each
// key the candidates are ordered by weight, heaviest first.
#pragma once

#include "BuildError.h"

#include <QByteArray>
#include <QSet>
#include <QList>
#include <QString>

#include <map>

namespace packbuild {

class PinyinLexicon
{
public:
    // Reads one Rime dictionary file; false and *error (with its line) on a malformed line.
    bool read(const QString &path, BuildError *error);
    // The "GLPYDICT" file of everything read so far; false when it would break the format's
    // limits (entry count or file size).
    bool dictionaryFile(QByteArray *out, const QString &outputName, BuildError *error) const;

    int skippedEntries() const { return skipped; }

private:
    struct Candidate
    {
        QString text;
        qint64 weight = 0;
        qint64 order = 0;  // reading order breaks ties between equal weights
        bool whole = true; // filed under its full key, not its initials
    };

    bool readEntry(const QString &line, qint64 lineNumber, const QString &path, BuildError *error);
    void file(const QByteArray &key, const Candidate &candidate);
    std::map<QByteArray, QList<Candidate>> sortedEntries() const;

    // Keys in byte order, which is the order the file needs ('z' < 'z.g' < 'za').
    std::map<QByteArray, QList<Candidate>> byKey;
    QSet<QByteArray> fullKeys; // keys that are a whole reading, not initials only
    qint64 entriesRead = 0;
    int skipped = 0;
};

} // namespace packbuild
