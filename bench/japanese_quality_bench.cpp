// Japanese conversion quality on real interface text: how often the first candidate is the text
// itself, for short phrases of the Japanese message catalogs that the spelling counts never saw.
//
// The phrase set is made here, in every run, from the catalogs of PHRASE_CATALOGS: each
// translation is cut into runs of kana and kanji, runs of 3 to 12 characters are kept unless
// they occur anywhere in the text of COUNTED_CATALOGS, and MeCab gives each its reading (a
// phrase with a word MeCab does not know is left out). The built pack is measured beside the
// same lexicon built the old way (no spelling counts, no katakana margin, the builder's cost
// offset left in every word), and beside each change alone.
//   japanese_quality_bench [--list]   (--list prints every phrase with its reading and result)
#include "JapaneseConverter.h"
#include "JapaneseDictionary.h"
#include "MecabLexicon.h"
#include "SpellingCounts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

using glyphon::JapaneseConverter;
using glyphon::JapaneseDictionary;
using packbuild::BuildError;
using packbuild::MecabLexicon;
using packbuild::SpellingCounts;

namespace {

// Run lengths are counted in UTF-16 units and bound inclusively: a 2-character run or a
// 13-character run is dropped.
constexpr int kShortest = 3;
constexpr int kLongest = 12;

struct Phrase
{
    QString text;
    QString reading;
};

// A fixed reading with the text its first candidate should be; each score lists the result, or
// "got (not wanted)" on a miss.
struct NamedCase
{
    const char *reading;
    const char *wanted;
};

const NamedCase kNamed[] = {
    {"すずき", "鈴木"},
    {"なかむら", "中村"},
    {"そくていけっかをかくにんしました", "測定結果を確認しました"},
    {"しょうにんされました", "承認されました"},
    {"では", "では"},
    {"に", "に"},
};

// Hiragana, katakana up to U+30FA, the prolonged sound mark U+30FC, the iteration mark U+3005, and
// CJK Extension A and Unified Ideographs; anything else, such as the katakana middle dot U+30FB,
// ends a run.
bool isKanaOrKanji(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3041 && u <= 0x309F) || (u >= 0x30A1 && u <= 0x30FA) || u == 0x30FC || u == 0x3005
           || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF);
}

// Prints the build error and exits with status 1, so callers never see a failure return.
[[noreturn]] void stop(const BuildError &error)
{
    std::fprintf(stderr, "japanese_quality_bench: %s\n", qPrintable(error.text()));
    std::exit(1);
}

// The list is comma separated with empty entries skipped; the lines of all catalogs are appended
// in order, and the first catalog that cannot be read ends the program.
QStringList catalogLines(const QString &list)
{
    QStringList lines;
    BuildError error;
    for (const QString &catalog : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!SpellingCounts::catalogText(catalog, &lines, &error))
            stop(error);
    }
    return lines;
}

QList<Phrase> phraseSet()
{
    const QString counted = catalogLines(QStringLiteral(COUNTED_CATALOGS)).join(QLatin1Char('\n'));
    QStringList texts;
    QSet<QString> seen;
    for (const QString &line : catalogLines(QStringLiteral(PHRASE_CATALOGS))) {
        qsizetype start = 0;
        // The loop runs to i == size so the last run is flushed; each non-kana character closes a
        // run and start skips past it, e.g. "保存しました。" gives the run "保存しました".
        for (qsizetype i = 0; i <= line.size(); ++i) {
            if (i < line.size() && isKanaOrKanji(line.at(i)))
                continue;
            const QString run = line.mid(start, i - start);
            start = i + 1;
            // A run goes into seen before the counted test, so a run found in the counted text is
            // never tested again.
            if (run.size() < kShortest || run.size() > kLongest || seen.contains(run))
                continue;
            seen.insert(run);
            // The counted text is one joined string, so this is a substring test: a run inside any
            // longer counted line is excluded too.
            if (!counted.contains(run))
                texts.append(run);
        }
    }
    QList<QList<SpellingCounts::Word>> analysis;
    BuildError error;
    if (!SpellingCounts::analyse(texts, QStringLiteral(HALVO_MECAB_ANALYZER), &analysis, &error))
        stop(error);
    QList<Phrase> phrases;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QString reading;
        bool known = true;
        // The reading is the words' readings joined; one empty reading marks the phrase unknown
        // and drops it.
        for (const SpellingCounts::Word &w : analysis[i]) {
            known = known && !w.reading.isEmpty();
            reading += w.reading;
        }
        if (known)
            phrases.append(Phrase{texts[i], reading});
    }
    return phrases;
}

// Only one candidate is asked for, with an empty katakana form; no candidate gives an empty
// string, which counts as a miss.
QString firstCandidate(const JapaneseConverter &converter, const QString &reading)
{
    const auto candidates = converter.candidates(reading, QString(), false, 1);
    return candidates.isEmpty() ? QString() : candidates.first().text;
}

struct Score
{
    int first = 0;
    QStringList namedResults;
};

// Counts exact matches of the first candidate against the phrase text (the comparison adds 0 or
// 1), then runs the named cases.
Score score(const JapaneseDictionary &dictionary, const QList<Phrase> &phrases, bool list)
{
    const JapaneseConverter converter(dictionary);
    Score s;
    for (const Phrase &p : phrases) {
        const QString got = firstCandidate(converter, p.reading);
        s.first += got == p.text;
        if (list)
            std::printf("%s %s\t%s\t%s\n", got == p.text ? "ok  " : "miss", qPrintable(p.text), qPrintable(p.reading),
                        qPrintable(got));
    }
    for (const NamedCase &n : kNamed) {
        const QString got = firstCandidate(converter, QString::fromUtf8(n.reading));
        s.namedResults.append(got == QString::fromUtf8(n.wanted)
                                  ? got
                                  : QStringLiteral("%1 (not %2)").arg(got, QString::fromUtf8(n.wanted)));
    }
    return s;
}

// The lexicon's dictionary with the given rules, loaded from a file in dir.
bool buildVariant(MecabLexicon &lexicon, const SpellingCounts &counts, int katakanaMargin, bool costOffset,
                  const QString &path, JapaneseDictionary *dictionary)
{
    // Each call sets both counts and margin on the shared lexicon, so a variant never inherits the
    // settings of the one built before it.
    lexicon.setSpellingCounts(counts);
    lexicon.setKatakanaMargin(katakanaMargin);
    QByteArray bytes;
    BuildError error;
    if (!lexicon.dictionaryFile(&bytes, path, &error))
        stop(error);
    // The 16-bit little-endian field at byte 30 of the built bytes is overwritten before they
    // reach the file.
    if (!costOffset)
        qToLittleEndian<quint16>(0, bytes.data() + 30); // the converter then scores as it did before
    QFile file(path);
    // Truncate keeps no stale tail from an earlier file; a short write fails the variant instead
    // of loading a cut file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return dictionary->load(path);
}

void printLine(const char *name, const Score &s, qsizetype total, double baseline)
{
    // E.g. 300 of 500 phrases gives 60.0 %, and against a baseline of 50.0 % prints 1.20 x; a
    // baseline of 0 leaves the ratio out.
    const double share = 100.0 * s.first / double(total);
    std::printf("  %-34s top-1 %5.1f %% (%d of %lld)", name, share, s.first, static_cast<long long>(total));
    if (baseline > 0)
        std::printf(", %.2f x the old scoring", share / baseline);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool list = app.arguments().contains(QStringLiteral("--list"));

    QElapsedTimer timer;
    timer.start();
    // The time includes reading the catalogs and running MeCab over every candidate run.
    const QList<Phrase> phrases = phraseSet();
    std::printf("japanese_quality_bench: %lld phrases of 3 to 12 kana and kanji from %s, none in the text of %s "
                "(%.1f s)\n",
                static_cast<long long>(phrases.size()), PHRASE_NAMES, COUNTED_NAMES, timer.elapsed() / 1000.0);
    // An empty set would make every share a division by zero.
    if (phrases.isEmpty())
        return 1;

    JapaneseDictionary built;
    QString message;
    if (!built.load(QDir(QStringLiteral(HALVO_PACK_DIR)).filePath(QStringLiteral("ja-JP/ipadic.gld")), &message)) {
        std::fprintf(stderr, "japanese_quality_bench: %s\n", qPrintable(message));
        return 1;
    }

    MecabLexicon lexicon;
    SpellingCounts counts;
    BuildError error;
    if (!lexicon.read(QStringLiteral(HALVO_MECAB_LEXICON), &error)
        || !counts.readTable(QStringLiteral(SPELLING_COUNTS), &error))
        stop(error);
    QTemporaryDir dir;
    const SpellingCounts none;
    JapaneseDictionary oldScoring, exactOnly, countsOnly, noMargin;
    // The four rebuilt variants cross spelling counts with the cost offset, all with a katakana
    // margin of 0: none of either, offset only, counts only, and both.
    if (!buildVariant(lexicon, none, 0, false, dir.filePath(QStringLiteral("old.gld")), &oldScoring)
        || !buildVariant(lexicon, none, 0, true, dir.filePath(QStringLiteral("exact.gld")), &exactOnly)
        || !buildVariant(lexicon, counts, 0, false, dir.filePath(QStringLiteral("counts.gld")), &countsOnly)
        || !buildVariant(lexicon, counts, 0, true, dir.filePath(QStringLiteral("nomargin.gld")), &noMargin)) {
        std::fprintf(stderr, "japanese_quality_bench: cannot write the variants\n");
        return 1;
    }

    // The old scoring is scored first because its share is the divisor of every other line's
    // ratio.
    const Score baseline = score(oldScoring, phrases, false);
    const double baseShare = 100.0 * baseline.first / double(phrases.size());
    // Only the built pack's scoring prints the --list lines.
    const Score result = score(built, phrases, list);
    printLine("built pack", result, phrases.size(), baseShare);
    printLine("baseline: old scoring", baseline, phrases.size(), 0);
    printLine("exact scoring only", score(exactOnly, phrases, false), phrases.size(), baseShare);
    printLine("spelling counts only", score(countsOnly, phrases, false), phrases.size(), baseShare);
    printLine("exact scoring and counts", score(noMargin, phrases, false), phrases.size(), baseShare);
    std::printf("  first candidates of the built pack:");
    for (const QString &r : result.namedResults)
        std::printf(" %s", qPrintable(r));
    std::printf("\n  baseline:");
    for (const QString &r : baseline.namedResults)
        std::printf(" %s", qPrintable(r));
    std::printf("\n");
    return 0;
}
