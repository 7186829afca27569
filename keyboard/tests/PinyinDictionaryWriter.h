// Writes Pinyin dictionary files for the tests and the benchmark; each piece can be written
// wrong on purpose so that a test can show how the reader answers a damaged file.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <utility>

namespace pinyintest {

inline void appendU16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

inline void appendU32(QByteArray &out, quint32 v)
{
    appendU16(out, v & 0xffff);
    appendU16(out, v >> 16);
}

inline QByteArray header(quint32 entryCount, quint32 version = 1)
{
    QByteArray out("GLPYDICT");
    appendU32(out, version);
    appendU32(out, entryCount);
    return out;
}

// One entry with its lengths and counts taken from the data.
inline QByteArray entry(const QByteArray &key, const QList<QByteArray> &candidates)
{
    QByteArray out;
    appendU16(out, quint32(key.size()));
    appendU16(out, quint32(candidates.size()));
    out.append(key);
    for (const QByteArray &text : candidates) {
        appendU16(out, quint32(text.size()));
        out.append(text);
    }
    return out;
}

using Entries = QList<std::pair<QByteArray, QList<QByteArray>>>;

// A whole file: the header counts exactly the entries given.
inline QByteArray dictionary(const Entries &entries)
{
    QByteArray out = header(quint32(entries.size()));
    for (const auto &e : entries)
        out.append(entry(e.first, e.second));
    return out;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace pinyintest
