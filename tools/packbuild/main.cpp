// glyphon_packbuild — builds one dictionary file of a keyboard language pack from an open
// lexicon:
//   glyphon_packbuild pinyin <pinyin_simp.dict.yaml> <output>
//   glyphon_packbuild hanja  <hanja.txt> <output>
//   glyphon_packbuild mecab  <ipadic source directory> <output> [<spelling counts>]
//   glyphon_packbuild counts <MeCab dictionary directory> <output> <catalog.mo>...
// "counts" writes the table of spelling counts that "mecab" ranks spellings by: MeCab's reading
// of the Japanese translations in the catalogs. Prints one summary line; on a fault prints
// "file:line: message" and exits with 1, leaving any earlier output file as it was.
#include "BuildError.h"
#include "HanjaLexicon.h"
#include "MecabLexicon.h"
#include "OutputFile.h"
#include "PinyinLexicon.h"
#include "SpellingCounts.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace packbuild;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: glyphon_packbuild pinyin|hanja <input> <output>\n"
                         "       glyphon_packbuild mecab <ipadic directory> <output> [<spelling counts>]\n"
                         "       glyphon_packbuild counts <MeCab dictionary directory> <output> <catalog.mo>...\n");
    return 2;
}

int report(const BuildError &error)
{
    std::fprintf(stderr, "glyphon_packbuild: %s\n", qPrintable(error.text()));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return usage();
    const QString kind = args.at(1);
    const QString input = args.at(2);
    const QString output = args.at(3);
    const QStringList more = args.mid(4);
    const bool fits = kind == QLatin1String("counts")  ? !more.isEmpty()
                      : kind == QLatin1String("mecab") ? more.size() <= 1
                                                       : more.isEmpty();
    if (!fits)
        return usage();

    BuildError error;
    QByteArray bytes;
    QString summary;
    if (kind == QLatin1String("pinyin")) {
        PinyinLexicon lexicon;
        if (!lexicon.read(input, &error) || !lexicon.dictionaryFile(&bytes, output, &error))
            return report(error);
        summary = QStringLiteral("%1 entries skipped").arg(lexicon.skippedEntries());
    } else if (kind == QLatin1String("hanja")) {
        HanjaLexicon lexicon;
        if (!lexicon.read(input, &error) || !lexicon.dictionaryFile(&bytes, output, &error))
            return report(error);
    } else if (kind == QLatin1String("mecab")) {
        MecabLexicon lexicon;
        SpellingCounts counts;
        if (!more.isEmpty() && !counts.readTable(more.first(), &error))
            return report(error);
        lexicon.setSpellingCounts(counts);
        if (!lexicon.read(input, &error) || !lexicon.dictionaryFile(&bytes, output, &error))
            return report(error);
        const MecabLexicon::CostReport costs = lexicon.costReport();
        summary = QStringLiteral("%1 words without reading skipped, %2 beyond 128 per reading dropped, %3 rarer and "
                                 "%4 katakana spellings raised, word costs raised by %5, %6 word and %7 connection "
                                 "costs clamped")
                      .arg(lexicon.skippedWords())
                      .arg(costs.droppedWords)
                      .arg(costs.rarerSpellings)
                      .arg(costs.katakanaSpellings)
                      .arg(costs.wordShift)
                      .arg(costs.clampedWords)
                      .arg(costs.clampedConnections);
    } else if (kind == QLatin1String("counts")) {
        SpellingCounts counts;
        if (!counts.countCatalogs(more, input, &error))
            return report(error);
        bytes = counts.table();
    } else {
        return usage();
    }
    if (!writeOutputFile(output, bytes, &error))
        return report(error);
    std::printf("glyphon_packbuild: wrote %s (%lld bytes)%s%s\n", qPrintable(output),
                static_cast<long long>(bytes.size()), summary.isEmpty() ? "" : "; ", qPrintable(summary));
    return 0;
}
