// MecabLexicon — the MeCab source format in, the Japanese dictionary format out.
//
// The file format holds unsigned 16-bit word costs and connection costs of 0..255 units of 64,
// where MeCab's are signed. The costs are moved without changing which path is cheapest: the
// smallest cost of every matrix column (a left id) is taken out of the column and added to the
// words with that left id, then the same for every row (a right id) and the words with that right
// id. Every path has exactly one connection into and out of each word, so path costs change only
// by the constant of the boundary row and column. Last, one amount is added to every word so that
// the cheapest becomes 0; the header carries that amount so that the converter scores each word
// as MeCab does, and only the rounding to 64 differs.
//
// MeCab's costs are made for splitting written text, not for choosing a spelling from a reading,
// so two raises follow, each within one reading: a spelling written less often in real interface
// text than the reading's commonest one costs more, and a katakana-only spelling costs a margin
// more than the reading's spellings in kanji or hiragana (surnames before the companies and fish
// of the same names), unless the counts show it written more often than they are.
#include "MecabLexicon.h"

#include "LineReader.h"
#include "LittleEndian.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <optional>
#include <map>

namespace packbuild {

namespace {

constexpr int kMaxPos = 4096;
constexpr int kMaxWordsPerReading = 128;
constexpr int kMaxBytes = 256;
constexpr quint32 kMaxReadings = 300000;
constexpr quint32 kMaxWords = 500000;
constexpr qint64 kMaxFileSize = 32 * 1024 * 1024;

constexpr quint8 kJoinsPrevious = 1;
constexpr quint8 kJoinsNext = 2;
constexpr quint8 kJoinsAfterMark = 4;
constexpr quint8 kJoinsMarked = 8;

// Splits one CSV line; fields may be quoted with '"' (a doubled quote inside stands for one).
bool splitCsv(const QString &line, QStringList *fields)
{
    fields->clear();
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    field.append(c);
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field.append(c);
            }
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields->append(field);
            field.clear();
        } else {
            field.append(c);
        }
    }
    fields->append(field);
    return !quoted;
}

bool parseInt(const QString &text, qint64 low, qint64 high, qint64 *value)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < low || v > high)
        return false;
    *value = v;
    return true;
}

bool startsWithField(const QString &feature, QStringView pos)
{
    return feature.section(QLatin1Char(','), 0, 0) == pos;
}

QString secondField(const QString &feature)
{
    return feature.section(QLatin1Char(','), 1, 1);
}

bool isKatakanaOnly(const QString &surface)
{
    return !surface.isEmpty() && std::all_of(surface.begin(), surface.end(), [](QChar c) {
        return c.unicode() >= 0x30A0 && c.unicode() <= 0x30FF;
    });
}

bool hasKanjiOrHiragana(const QString &surface)
{
    return std::any_of(surface.begin(), surface.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x3041 && u <= 0x309F) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF)
               || (u >= 0xF900 && u <= 0xFAFF) || u == 0x3005;
    });
}

} // namespace

QString MecabLexicon::toHiragana(const QString &katakana)
{
    QString out = katakana;
    for (QChar &c : out) {
        if (c.unicode() >= 0x30A1 && c.unicode() <= 0x30F6)
            c = QChar(char16_t(c.unicode() - 0x60));
    }
    return out;
}

bool MecabLexicon::read(const QString &directory, BuildError *error)
{
    const QDir dir(directory);
    if (!readMatrix(dir.filePath(QStringLiteral("matrix.def")), error)
        || !readIdTable(dir.filePath(QStringLiteral("left-id.def")), true, error)
        || !readIdTable(dir.filePath(QStringLiteral("right-id.def")), false, error))
        return false;
    const QStringList csvFiles = dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    if (csvFiles.isEmpty())
        return fail(error, directory, 0, QStringLiteral("no word file (*.csv) in the directory"));
    for (const QString &name : csvFiles) {
        if (!readWords(dir.filePath(name), error))
            return false;
    }
    return true;
}

bool MecabLexicon::readMatrix(const QString &path, BuildError *error)
{
    LineReader reader(path, "EUC-JP");
    if (!reader.open(error))
        return false;
    QList<bool> seen;
    qint64 filled = 0;
    QString line;
    while (reader.next(&line, error)) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        if (posCount == 0) {
            qint64 rows = 0;
            qint64 columns = 0;
            if (parts.size() != 2 || !parseInt(parts[0], 1, kMaxPos, &rows)
                || !parseInt(parts[1], 1, kMaxPos, &columns))
                return fail(error, path, reader.lineNumber(),
                            QStringLiteral("expected the two sizes of the matrix, 1 to %1 each").arg(kMaxPos));
            if (rows != columns)
                return fail(error, path, reader.lineNumber(), QStringLiteral("the matrix is not square"));
            posCount = int(rows);
            matrix.fill(0, qsizetype(posCount) * posCount);
            seen.fill(false, qsizetype(posCount) * posCount);
            continue;
        }
        qint64 right = 0;
        qint64 left = 0;
        qint64 cost = 0;
        if (parts.size() != 3 || !parseInt(parts[0], 0, posCount - 1, &right)
            || !parseInt(parts[1], 0, posCount - 1, &left) || !parseInt(parts[2], -0x7FFF, 0x7FFF, &cost))
            return fail(error, path, reader.lineNumber(),
                        QStringLiteral("expected right id, left id (below %1) and a cost").arg(posCount));
        const qsizetype at = qsizetype(right) * posCount + left;
        if (seen[at])
            return fail(error, path, reader.lineNumber(),
                        QStringLiteral("the pair %1 %2 is given twice").arg(right).arg(left));
        seen[at] = true;
        matrix[at] = qint32(cost);
        ++filled;
    }
    if (reader.failed())
        return false;
    if (posCount == 0)
        return fail(error, path, 0, QStringLiteral("the matrix is empty"));
    if (filled != qint64(posCount) * posCount)
        return fail(error, path, 0,
                    QStringLiteral("the matrix lacks %1 of its %2 costs")
                        .arg(qint64(posCount) * posCount - filled)
                        .arg(qint64(posCount) * posCount));
    return true;
}

bool MecabLexicon::readIdTable(const QString &path, bool left, BuildError *error)
{
    if (posCount == 0)
        return fail(error, path, 0, QStringLiteral("read the matrix first"));
    QStringList &features = left ? leftFeatures : rightFeatures;
    features = QStringList(posCount, QString());
    LineReader reader(path, "EUC-JP");
    if (!reader.open(error))
        return false;
    QString line;
    while (reader.next(&line, error)) {
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        qint64 id = 0;
        if (space <= 0 || !parseInt(line.left(space), 0, posCount - 1, &id))
            return fail(error, path, reader.lineNumber(),
                        QStringLiteral("expected an id below %1 and its features").arg(posCount));
        features[id] = line.mid(space + 1);
    }
    return !reader.failed();
}

bool MecabLexicon::readWords(const QString &path, BuildError *error)
{
    if (posCount == 0)
        return fail(error, path, 0, QStringLiteral("read the matrix first"));
    LineReader reader(path, "EUC-JP");
    if (!reader.open(error))
        return false;
    QString line;
    QStringList fields;
    while (reader.next(&line, error)) {
        if (line.isEmpty())
            continue;
        if (!splitCsv(line, &fields) || fields.size() < 12)
            return fail(error, path, reader.lineNumber(),
                        QStringLiteral("expected surface, left id, right id, cost, features and a reading"));
        qint64 left = 0;
        qint64 right = 0;
        qint64 cost = 0;
        if (fields[0].isEmpty())
            return fail(error, path, reader.lineNumber(), QStringLiteral("the surface is empty"));
        if (!parseInt(fields[1], 0, posCount - 1, &left) || !parseInt(fields[2], 0, posCount - 1, &right))
            return fail(error, path, reader.lineNumber(),
                        QStringLiteral("a part-of-speech id is not a number below %1").arg(posCount));
        if (!parseInt(fields[3], -0x7FFF, 0x7FFF, &cost))
            return fail(error, path, reader.lineNumber(),
                        QStringLiteral("the cost \"%1\" is not a number from -32767 to 32767").arg(fields[3]));
        const QString reading = toHiragana(fields[11]);
        // A word without a reading cannot be typed; one too long for its field cannot be stored.
        if (reading.isEmpty() || reading == QLatin1String("*") || reading.toUtf8().size() > kMaxBytes
            || fields[0].toUtf8().size() > kMaxBytes) {
            ++skipped;
            continue;
        }
        QList<Word> &words = byReading[reading];
        const auto same = std::find_if(words.begin(), words.end(), [&](const Word &w) {
            return w.surface == fields[0] && w.leftId == left && w.rightId == right;
        });
        if (same != words.end()) {
            same->cost = qMin(same->cost, qint32(cost)); // a repeated word keeps its cheapest cost
            continue;
        }
        words.append(Word{fields[0], quint16(left), quint16(right), qint32(cost), wordsRead++});
    }
    return !reader.failed();
}

quint8 MecabLexicon::flagsOf(int id) const
{
    quint8 flags = 0;
    const QString left = leftFeatures.value(id);
    const QString right = rightFeatures.value(id);
    // Particles, auxiliaries, suffixes and dependent verbs and adjectives belong to the word
    // before them; a prefix belongs to the word after it; numbers run together.
    if (startsWithField(left, u"助詞") || startsWithField(left, u"助動詞") || secondField(left) == u"接尾"
        || ((startsWithField(left, u"動詞") || startsWithField(left, u"形容詞")) && secondField(left) == u"非自立"))
        flags |= kJoinsPrevious;
    if (startsWithField(right, u"接頭詞"))
        flags |= kJoinsNext;
    if (startsWithField(right, u"名詞") && secondField(right) == u"数")
        flags |= kJoinsAfterMark;
    if (startsWithField(left, u"名詞") && secondField(left) == u"数")
        flags |= kJoinsMarked;
    return flags;
}

int MecabLexicon::unknownWordId() const
{
    // Unknown kana and ASCII runs are treated as common nouns.
    for (int id = 0; id < posCount; ++id) {
        if (leftFeatures.value(id).startsWith(u"名詞,一般,"))
            return id;
    }
    return -1;
}

bool MecabLexicon::dictionaryFile(QByteArray *out, const QString &outputName, BuildError *error) const
{
    report = CostReport{};
    if (posCount == 0 || byReading.isEmpty())
        return fail(error, outputName, 0, QStringLiteral("the lexicon holds no word"));
    const int unknownId = unknownWordId();
    if (unknownId < 0)
        return fail(error, outputName, 0,
                    QStringLiteral("the part-of-speech tables name no common noun for unknown words"));

    const qsizetype p = posCount;
    QList<qint64> costs(matrix.begin(), matrix.end());
    QList<qint64> columnMin(p, 0);
    QList<qint64> rowMin(p, 0);
    for (qsizetype b = 0; b < p; ++b) {
        qint64 low = costs[b];
        for (qsizetype a = 1; a < p; ++a)
            low = qMin(low, costs[a * p + b]);
        columnMin[b] = low;
        for (qsizetype a = 0; a < p; ++a)
            costs[a * p + b] -= low;
    }
    for (qsizetype a = 0; a < p; ++a) {
        qint64 low = costs[a * p];
        for (qsizetype b = 1; b < p; ++b)
            low = qMin(low, costs[a * p + b]);
        rowMin[a] = low;
        for (qsizetype b = 0; b < p; ++b)
            costs[a * p + b] -= low;
    }

    // Readings in UTF-8 byte order, their words cheapest first (reading order on a tie).
    struct Placed
    {
        QByteArray surface;
        quint16 leftId;
        quint16 rightId;
        qint64 cost;
        qint64 order;
    };
    std::map<QByteArray, QList<Placed>> readings;
    qint64 lowest = 0;
    bool anyWord = false;
    for (auto it = byReading.cbegin(); it != byReading.cend(); ++it) {
        const double commonest = std::log1p(double(spellingCounts.commonest(it.key())));
        // A katakana-only spelling costs at least the margin more than every spelling in kanji or
        // hiragana that the counts do not show to be written less often than it.
        const auto baseCost = [&](const Word &w) { return w.cost + columnMin[w.leftId] + rowMin[w.rightId]; };
        const auto timesWritten = [&](const Word &w) { return spellingCounts.count(w.surface, it.key()); };
        const auto katakanaFloor = [&](const Word &katakana) {
            std::optional<qint64> floor;
            for (const Word &w : *it) {
                if (hasKanjiOrHiragana(w.surface) && timesWritten(w) >= timesWritten(katakana))
                    floor = qMin(floor.value_or(baseCost(w)), baseCost(w));
            }
            return floor;
        };
        QList<Placed> placed;
        placed.reserve(it->size());
        for (const Word &w : *it) {
            qint64 cost = baseCost(w);
            if (katakanaMargin != 0 && isKatakanaOnly(w.surface)) {
                const std::optional<qint64> floor = katakanaFloor(w);
                if (floor && cost < *floor + katakanaMargin) {
                    cost = *floor + katakanaMargin;
                    ++report.katakanaSpellings;
                }
            }
            const qint64 rarer = std::llround(kFrequencyWeight * (commonest - std::log1p(double(timesWritten(w)))));
            if (rarer > 0) {
                cost += rarer;
                ++report.rarerSpellings;
            }
            placed.append(Placed{w.surface.toUtf8(), w.leftId, w.rightId, cost, w.order});
        }
        std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
            return a.cost != b.cost ? a.cost < b.cost : a.order < b.order;
        });
        if (placed.size() > kMaxWordsPerReading) {
            report.droppedWords += placed.size() - kMaxWordsPerReading;
            placed.resize(kMaxWordsPerReading);
        }
        for (const Placed &w : placed) {
            lowest = anyWord ? qMin(lowest, w.cost) : w.cost;
            anyWord = true;
        }
        readings.emplace(it.key().toUtf8(), placed);
    }
    // The costs are stored unsigned; the amount that makes them so goes into the header's 16 bits.
    report.wordShift = std::clamp<qint64>(-lowest, 0, 0xFFFF);

    qint64 wordCount = 0;
    for (const auto &[key, words] : readings)
        wordCount += words.size();
    if (readings.size() > kMaxReadings || wordCount > kMaxWords)
        return fail(error, outputName, 0,
                    QStringLiteral("%1 readings and %2 words exceed the limits of %3 and %4")
                        .arg(readings.size())
                        .arg(wordCount)
                        .arg(kMaxReadings)
                        .arg(kMaxWords));

    // The pool holds every distinct key and surface once.
    QByteArray pool;
    QHash<QByteArray, quint32> pooled;
    const auto poolOffset = [&](const QByteArray &bytes) {
        const auto found = pooled.constFind(bytes);
        if (found != pooled.constEnd())
            return *found;
        const quint32 at = quint32(pool.size());
        pool.append(bytes);
        pooled.insert(bytes, at);
        return at;
    };

    QByteArray readingTable;
    QByteArray wordTable;
    quint32 firstWord = 0;
    for (const auto &[key, words] : readings) {
        appendU32(readingTable, poolOffset(key));
        appendU16(readingTable, quint16(key.size()));
        appendU16(readingTable, quint16(words.size()));
        appendU32(readingTable, firstWord);
        firstWord += quint32(words.size());
        for (const Placed &w : words) {
            qint64 cost = w.cost + report.wordShift;
            if (cost < 0 || cost > 0xFFFF) {
                cost = std::clamp<qint64>(cost, 0, 0xFFFF);
                ++report.clampedWords;
            }
            appendU16(wordTable, w.leftId);
            appendU16(wordTable, w.rightId);
            appendU16(wordTable, quint16(cost));
            appendU16(wordTable, quint16(w.surface.size()));
            appendU32(wordTable, poolOffset(w.surface));
        }
    }

    QByteArray bytes("GLJPDIC2");
    appendU32(bytes, 2);
    appendU32(bytes, quint32(p));
    appendU32(bytes, quint32(readings.size()));
    appendU32(bytes, quint32(wordCount));
    appendU32(bytes, quint32(pool.size()));
    appendU16(bytes, quint16(unknownId));
    appendU16(bytes, quint16(report.wordShift));
    for (qsizetype id = 0; id < p; ++id)
        bytes.append(char(flagsOf(int(id))));
    for (qint64 cost : costs) {
        qint64 units = qint64(std::llround(double(cost) / 64.0));
        if (units > 255) {
            units = 255;
            ++report.clampedConnections;
        }
        bytes.append(char(quint8(units)));
    }
    while (bytes.size() % 4 != 0)
        bytes.append('\0');
    bytes.append(readingTable);
    bytes.append(wordTable);
    bytes.append(pool);
    if (bytes.size() > kMaxFileSize)
        return fail(error, outputName, 0, QStringLiteral("the dictionary exceeds the 32 MiB limit"));
    *out = bytes;
    return true;
}

} // namespace packbuild
