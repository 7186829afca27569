// The plain way to read a Korean dictionary file: every entry decoded up front, looked up with
// std::lower_bound over the decoded keys. The dictionary must answer exactly as this does, for
// well-formed files and cut or disordered ones alike.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>

namespace glyphon_test {

class KoreanReferenceReader
{
public:
    struct Entry
    {
        QString key;
        QStringList candidates;
    };

    // Decodes bytes already known to have a valid header.
    explicit KoreanReferenceReader(const QByteArray &bytes)
    {
        const char *data = bytes.constData();
        const qsizetype size = bytes.size();
        const quint32 count = qFromLittleEndian<quint32>(data + 12);
        qsizetype pos = 16;
        while (entries.size() < qsizetype(count) && size - pos >= 4) {
            const qsizetype keyLength = qFromLittleEndian<quint16>(data + pos);
            const quint16 candidateCount = qFromLittleEndian<quint16>(data + pos + 2);
            pos += 4;
            if (keyLength > size - pos)
                break;
            Entry entry{QString::fromUtf8(data + pos, keyLength), {}};
            pos += keyLength;
            for (quint16 i = 0; i < candidateCount && size - pos >= 2; ++i) {
                const qsizetype length = qFromLittleEndian<quint16>(data + pos);
                pos += 2;
                if (length > size - pos)
                    break;
                entry.candidates.append(QString::fromUtf8(data + pos, length));
                pos += length;
            }
            entries.append(entry);
        }
    }

    int findEntry(const QString &key) const
    {
        const auto it = std::lower_bound(entries.cbegin(), entries.cend(), key,
                                         [](const Entry &e, const QString &k) { return e.key < k; });
        return it == entries.cend() || it->key != key ? -1 : int(it - entries.cbegin());
    }

    QStringList lookup(const QString &key) const
    {
        const int index = findEntry(key);
        return index < 0 ? QStringList() : entries.at(index).candidates;
    }

    QList<Entry> entries;
};

} // namespace glyphon_test
