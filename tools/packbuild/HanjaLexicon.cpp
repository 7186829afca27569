// HanjaLexicon — the libhangul hanja table in, the Korean dictionary format out. The meaning
// column is read past, not stored: the candidate bar shows the hanja alone.
#include "HanjaLexicon.h"

#include "LineReader.h"
#include "LittleEndian.h"

#include <algorithm>

namespace packbuild {

namespace {

constexpr int kMaxEntries = 500000;
constexpr int kMaxField = 0xFFFF; // 16-bit lengths and counts

} // namespace

bool HanjaLexicon::read(const QString &path, BuildError *error)
{
    LineReader reader(path);
    if (!reader.open(error))
        return false;
    QString line;
    while (reader.next(&line, error)) {
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype first = line.indexOf(QLatin1Char(':'));
        if (first < 0)
            return fail(error, path, reader.lineNumber(), QStringLiteral("expected hangul:hanja:meaning"));
        const qsizetype second = line.indexOf(QLatin1Char(':'), first + 1);
        // Blanks around a field (the table has a few ideographic spaces) are not part of it.
        const QString key = line.left(first).trimmed();
        const QString hanja = line.mid(first + 1, second < 0 ? -1 : second - first - 1).trimmed();
        if (key.isEmpty())
            return fail(error, path, reader.lineNumber(), QStringLiteral("the hangul reading is empty"));
        if (hanja.isEmpty())
            return fail(error, path, reader.lineNumber(), QStringLiteral("the hanja is empty"));
        if (key.toUtf8().size() > kMaxField || hanja.toUtf8().size() > kMaxField)
            return fail(error, path, reader.lineNumber(),
                        QStringLiteral("the line is longer than the dictionary can hold"));
        QStringList &list = byKey[key];
        if (!list.contains(hanja))
            list.append(hanja);
        if (list.size() > kMaxField)
            return fail(error, path, reader.lineNumber(),
                        QStringLiteral("more hanja for \"%1\" than the dictionary can hold").arg(key));
    }
    return !reader.failed();
}

bool HanjaLexicon::dictionaryFile(QByteArray *out, const QString &outputName, BuildError *error) const
{
    if (byKey.isEmpty())
        return fail(error, outputName, 0, QStringLiteral("the lexicon holds no entry"));
    if (byKey.size() > kMaxEntries)
        return fail(error, outputName, 0,
                    QStringLiteral("%1 readings exceed the limit of %2").arg(byKey.size()).arg(kMaxEntries));
    // The reader binary-searches with QString's ordering, so the keys go in that order.
    QStringList keys = byKey.keys();
    std::sort(keys.begin(), keys.end());
    QByteArray bytes("GLKRDICT");
    appendU32(bytes, 1);
    appendU32(bytes, quint32(keys.size()));
    for (const QString &key : keys) {
        const QStringList &list = *byKey.constFind(key);
        const QByteArray keyBytes = key.toUtf8();
        appendU16(bytes, quint16(keyBytes.size()));
        appendU16(bytes, quint16(list.size()));
        bytes.append(keyBytes);
        for (const QString &hanja : list) {
            const QByteArray text = hanja.toUtf8();
            appendU16(bytes, quint16(text.size()));
            bytes.append(text);
        }
    }
    *out = bytes;
    return true;
}

} // namespace packbuild
