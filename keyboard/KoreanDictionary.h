// KoreanDictionary — the candidate texts of a Hangul language pack. Reads a "GLKRDICT" file whole,
// decodes every entry once and answers exact-key lookups from memory. Checks only the header:
// an entry table that is cut short keeps what could be decoded. Never writes, logs nothing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace glyphon {

class KoreanDictionary {
public:
    struct Entry {
        QString key;
        QStringList candidates;
    };

    // Files above this size are refused before they are read.
    static constexpr qint64 MaxFileSize = 32 * 1024 * 1024;

    KoreanDictionary() = default;

    // Reads and decodes the file at path. True when it could be opened and its header is valid,
    // however many entries it holds. On false the entry list is left as it was.
    bool load(const QString &path);
    // Index of the entry whose key equals key (case-sensitive), or -1. Keys must be stored in
    // ascending QString order for this to find them.
    int findEntry(const QString &key) const;
    // All candidates of the entry with that key, in file order; empty when there is none.
    QStringList lookup(const QString &key) const;

private:
    QByteArray fileData;
    QList<Entry> entries;
};

}  // namespace glyphon
