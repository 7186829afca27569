// PinyinLexicon — the Rime text format in, the Pinyin dictionary format out. Entries the keyboard
// could never offer (a key beyond 64 letters, a text beyond 256 bytes) are skipped and counted;
// anything that is not a well-formed entry stops the build with its line number.
#include "PinyinLexicon.h"

#include "LineReader.h"
#include "LittleEndian.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace packbuild {

namespace {

// Both the full key and the initials key are held to this length; a longer full key skips the
// entry, a longer initials key only drops that filing.
constexpr int kMaxKeyLength = 64;
constexpr int kMaxCandidates = 128;
constexpr int kMaxTextBytes = 256;
// Counts distinct keys in the output, full and initials together, checked in dictionaryFile().
constexpr quint32 kMaxEntries = 500000;
// Checked after each key is appended, so the build stops as soon as the growing file passes 16
// MiB.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// Only lowercase ASCII letters pass, so a syllable written with ü, a capital or a tone digit is
// rejected; this is what lets the key be taken as Latin-1 and each initial as a single char
// without loss.
bool isSyllable(const QString &syllable)
{
    if (syllable.isEmpty())
        return false;
    for (QChar c : syllable) {
        if (c < QLatin1Char('a') || c > QLatin1Char('z'))
            return false;
    }
    return true;
}

} // namespace

bool PinyinLexicon::read(const QString &path, BuildError *error)
{
    LineReader reader(path);
    if (!reader.open(error))
        return false;
    // The YAML header runs from a line "---" before the first entry to the line "..."; a file
    // without it holds entries from its first line on.
    bool inHeader = false;
    bool seenEntry = false;
    QString line;
    while (reader.next(&line, error)) {
        // "---" opens the header only before any entry; a later "---" line goes to readEntry() and
        // fails there as a one-column line.
        if (!seenEntry && !inHeader && line.trimmed() == QLatin1String("---")) {
            inHeader = true;
            continue;
        }
        if (inHeader) {
            if (line.trimmed() == QLatin1String("..."))
                inHeader = false;
            continue;
        }
        // A comment must start with '#' in the first column; an indented '#' line is read as an
        // entry.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        seenEntry = true;
        if (!readEntry(line, reader.lineNumber(), path, error))
            return false;
    }
    // The loop also ends on a read error, which only failed() tells apart from the end of the
    // file.
    if (reader.failed())
        return false;
    if (inHeader)
        return fail(error, path, reader.lineNumber(), QStringLiteral("the header has no closing \"...\" line"));
    return true;
}

bool PinyinLexicon::readEntry(const QString &line, qint64 lineNumber, const QString &path, BuildError *error)
{
    const QStringList columns = line.split(QLatin1Char('\t'));
    // Three columns with an empty third one is allowed and gives weight 0.
    if (columns.size() < 2 || columns.size() > 3)
        return fail(error, path, lineNumber,
                    QStringLiteral("expected text, syllables and an optional weight separated by tabs"));
    const QString text = columns.at(0);
    // Whitespace-only text is rejected, but the text is kept as written, untrimmed.
    if (text.trimmed().isEmpty())
        return fail(error, path, lineNumber, QStringLiteral("the text is empty"));
    const QStringList syllables = columns.at(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (syllables.isEmpty())
        return fail(error, path, lineNumber, QStringLiteral("the syllables are empty"));
    for (const QString &syllable : syllables) {
        if (!isSyllable(syllable))
            return fail(error, path, lineNumber,
                        QStringLiteral("the syllable \"%1\" is not made of the letters a to z").arg(syllable));
    }
    qint64 weight = 0;
    if (columns.size() == 3 && !columns.at(2).isEmpty()) {
        bool ok = false;
        weight = columns.at(2).toLongLong(&ok);
        if (!ok || weight < 0)
            return fail(error, path, lineNumber,
                        QStringLiteral("the weight \"%1\" is not a whole number of 0 or more").arg(columns.at(2)));
    }

    // The order number is taken before the size checks, so skipped entries still use one up; only
    // relative order matters for breaking ties.
    Candidate candidate{text, weight, entriesRead++, true};
    if (text.toUtf8().size() > kMaxTextBytes) {
        ++skipped;
        return true;
    }
    // Example: "zhong guo" gives the full key "zhongguo".
    const QByteArray fullKey = syllables.join(QString()).toLatin1();
    if (fullKey.size() > kMaxKeyLength) {
        ++skipped;
        return true;
    }
    file(fullKey, candidate);
    fullKeys.insert(fullKey);
    // Example: "zhong guo" gives "z.g", and a single syllable "ai" gives "a"; n syllables make a
    // key of 2n-1 bytes.
    QByteArray initials;
    for (const QString &syllable : syllables) {
        if (!initials.isEmpty())
            initials.append('.');
        initials.append(char(syllable.at(0).unicode()));
    }
    // Marks the initials filing so sortedEntries() can tell it from a whole reading under the same
    // key.
    candidate.whole = false;
    // A full key of up to 64 letters can hold up to 64 syllables, whose initials would need 127
    // bytes, so this key is checked on its own.
    if (initials.size() <= kMaxKeyLength)
        file(initials, candidate);
    return true;
}

void PinyinLexicon::file(const QByteArray &key, const Candidate &candidate)
{
    byKey[key].append(candidate);
}

std::map<QByteArray, QList<PinyinLexicon::Candidate>> PinyinLexicon::sortedEntries() const
{
    std::map<QByteArray, QList<Candidate>> result;
    for (const auto &[key, list] : byKey) {
        // A one-letter initial key that is also a whole syllable ("a", "e", "o") keeps only the
        // entries of that syllable: the letter typed alone means the syllable.
        const bool syllableKey = key.size() == 1 && fullKeys.contains(key);
        QList<Candidate> sorted;
        for (const Candidate &c : list) {
            if (c.whole || !syllableKey)
                sorted.append(c);
        }
        // Heaviest first; equal weights keep reading order, which is unique per candidate, so the
        // result does not depend on list order.
        std::stable_sort(sorted.begin(), sorted.end(), [](const Candidate &a, const Candidate &b) {
            return a.weight != b.weight ? a.weight > b.weight : a.order < b.order;
        });
        QList<Candidate> kept;
        QSet<QString> seen;
        // The limit counts distinct texts; a text filed twice keeps only its first place after
        // sorting, that is its heaviest one.
        for (const Candidate &c : sorted) {
            if (kept.size() >= kMaxCandidates)
                break;
            if (seen.contains(c.text))
                continue;
            seen.insert(c.text);
            kept.append(c);
        }
        result.emplace(key, kept);
    }
    return result;
}

bool PinyinLexicon::dictionaryFile(QByteArray *out, const QString &outputName, BuildError *error) const
{
    const auto entries = sortedEntries();
    if (entries.empty())
        return fail(error, outputName, 0, QStringLiteral("the lexicon holds no entry"));
    if (entries.size() > kMaxEntries)
        return fail(error, outputName, 0,
                    QStringLiteral("%1 keys exceed the limit of %2").arg(entries.size()).arg(kMaxEntries));
    // Layout: magic, version 1, key count, then per key its length, candidate count and bytes,
    // then each candidate's length and UTF-8 text; weights are not written, the order alone
    // carries the ranking.
    QByteArray bytes("GLPYDICT");
    appendU32(bytes, 1);
    appendU32(bytes, quint32(entries.size()));
    for (const auto &[key, list] : entries) {
        // These 16-bit casts cannot truncate: keys are at most 64 bytes, lists at most 128
        // candidates and texts at most 256 bytes.
        appendU16(bytes, quint16(key.size()));
        appendU16(bytes, quint16(list.size()));
        bytes.append(key);
        for (const Candidate &c : list) {
            const QByteArray text = c.text.toUtf8();
            appendU16(bytes, quint16(text.size()));
            bytes.append(text);
        }
        if (bytes.size() > kMaxFileSize)
            return fail(error, outputName, 0, QStringLiteral("the dictionary exceeds the 16 MiB limit"));
    }
    *out = bytes;
    return true;
}

} // namespace packbuild
