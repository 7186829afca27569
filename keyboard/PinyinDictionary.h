// PinyinDictionary — the read-only Pinyin dictionary of a language pack ("GLPYDICT", version 1).
// Maps the whole file, validates it completely once and keeps a sorted index of its keys; the
// candidate texts stay in the mapping and are decoded per lookup. Never writes the file, logs
// nothing and throws nothing: a failed load leaves it closed with an English message.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace glyphon {

class PinyinDictionary
{
public:
    PinyinDictionary() = default;
    ~PinyinDictionary();
    PinyinDictionary(const PinyinDictionary &) = delete;
    PinyinDictionary &operator=(const PinyinDictionary &) = delete;

    // Replaces what was loaded by the file at path; true when it is mapped and fully valid.
    // *error (when given) is cleared first and holds the reason on failure.
    bool load(const QString &path, QString *error);
    // Drops the index and the mapping and closes the file; harmless when nothing is loaded.
    void close();
    // The candidates stored under exactly key, at most limit of them, in file order.
    QStringList lookup(const QByteArray &key, int limit) const;

    struct Entry
    {
        QByteArray key;
        qint64 candidatesOffset = 0; // first candidate record, just after the key
        quint16 candidateCount = 0;
    };

private:
    bool parse(QString *error);

    QFile file;
    uchar *data = nullptr;
    qint64 size = 0;
    QList<Entry> entries;
};

} // namespace glyphon
