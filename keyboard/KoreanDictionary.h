// KoreanDictionary — the candidate texts of a Hangul language pack. Maps a "GLKRDICT" file (or reads
// it whole where it cannot be mapped) and notes where each entry starts; a lookup binary-searches
// those entries and decodes only the keys it compares and the candidates it answers. Checks only the
// header: an entry table that is cut short keeps what could be read. Never writes, logs nothing.
// A mapped file must not be rewritten in place while in use: packs are installed as new files.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace glyphon {

class KoreanDictionary
{
public:
    // Files above this size are refused before they are read.
    static constexpr qint64 MaxFileSize = 32 * 1024 * 1024;

    KoreanDictionary() = default;

    // Reads the file at path and notes where its entries start. True when it could be opened and
    // its header is valid, however many entries it holds. On false the dictionary is left as it was.
    bool load(const QString &path);
    // Index of the entry whose key equals key (case-sensitive), or -1. Keys must be stored in
    // ascending QString order for this to find them.
    int findEntry(const QString &key) const;
    // All candidates of the entry with that key, in file order; empty when there is none.
    QStringList lookup(const QString &key) const;

private:
    QString keyAt(qsizetype entry) const;

    // The file stays open while its bytes are mapped; fileData holds them when they were read.
    std::unique_ptr<QFile> mapped;
    QByteArray fileData;
    const char *data = nullptr;
    qsizetype size = 0;
    // Byte offset of every complete entry head (key included), in file order.
    std::vector<quint32> entryOffsets;
};

} // namespace glyphon
