// Tests of the pack builder on small lexicon fixtures: what it refuses (with the line), and that
// the files it writes read back through the keyboard's own readers with the right order and costs.
#include "HanjaLexicon.h"
#include "JapaneseDictionary.h"
#include "KoreanDictionary.h"
#include "MecabLexicon.h"
#include "OutputFile.h"
#include "PinyinDictionary.h"
#include "PinyinLexicon.h"

#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using packbuild::BuildError;
using packbuild::HanjaLexicon;
using packbuild::MecabLexicon;
using packbuild::PinyinLexicon;

namespace {

const char kRimeHeader[] = "# Rime dictionary\n---\nname: test\nsort: by_weight\n...\n\n";

// A three-part-of-speech MeCab source: 0 the boundary, 1 a common noun, 2 a particle.
const char kLeftIds[] = "0 BOS/EOS,*,*,*,*,*,BOS/EOS\n1 名詞,一般,*,*,*,*,*\n2 助詞,係助詞,*,*,*,*,は\n";
// The first line gives the two id counts. Each later line is a previous right id, a next left id
// and their cost, in row-major order. The list `original` in mecabCostsKeepPathDifferences copies
// these nine costs and indexes them as previous * 3 + left, so the two must change together.
const char kMatrix3[] = "3 3\n0 0 0\n0 1 -640\n0 2 1280\n1 0 -128\n1 1 320\n1 2 -1920\n2 0 64\n2 1 -256\n2 2 3200\n";

// Opening for writing truncates the file. The result is true only when the open succeeded and
// every byte was written, so a short write also counts as a failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The MeCab readers are handed EUC-JP sources. Every fixture text except matrix.def, which is
// plain ASCII, goes through this encoder before it is written.
QByteArray eucJp(const QString &text)
{
    QStringEncoder encoder("EUC-JP");
    return encoder(text);
}

// A MeCab source directory holding words (UTF-8 text, written as EUC-JP) and the fixed matrix.
bool writeMecab(const QString &dir, const QString &words, const QByteArray &matrix = kMatrix3)
{
    // Both id files get the same three-line table, so left id n and right id n name the same part
    // of speech. The chain stops at the first file that fails to write. The words file is
    // Words.csv, which the malformed-line rows expect error.file to name.
    return writeBytes(dir + "/matrix.def", matrix)
           && writeBytes(dir + "/left-id.def", eucJp(QString::fromUtf8(kLeftIds)))
           && writeBytes(dir + "/right-id.def", eucJp(QString::fromUtf8(kLeftIds)))
           && writeBytes(dir + "/Words.csv", eucJp(words));
}

// Reads the MeCab source in dir with lexicon, writes its dictionary file there and loads it.
bool buildAndLoad(const QString &dir, MecabLexicon &lexicon, glyphon::JapaneseDictionary &dictionary)
{
    // The error is local and dropped, so a caller only learns that some step failed. Tests that
    // need the message build step by step instead.
    BuildError error;
    QByteArray bytes;
    const QString path = dir + QStringLiteral("/out.gld");
    // The order matters: read fills the lexicon, dictionaryFile turns it into bytes, and only then
    // is the file written and loaded back. The loader's message is not asked for.
    return lexicon.read(dir, &error) && lexicon.dictionaryFile(&bytes, path, &error)
           && packbuild::writeOutputFile(path, bytes, &error) && dictionary.load(path, nullptr);
}

} // namespace

// Each private slot is one QtTest case. A slot ending in _data only declares columns and rows, and
// QtTest runs the slot of the same name once per row.
class TestLexicons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void malformedLineIsRefusedWithItsLine_data();
    void malformedLineIsRefusedWithItsLine();
    void programReportsTheLineAndKeepsTheOldFile();
    void pinyinKeysAndOrder();
    void hanjaReadsBackInKeyOrder();
    void mecabReadingsAndWordOrder();
    void mecabCostsKeepPathDifferences();
    void mecabFlagsAndUnknownId();
    void mecabRarerSpellingsCostMore_data();
    void mecabRarerSpellingsCostMore();
    void mecabKatakanaMargin_data();
    void mecabKatakanaMargin();
    void hiragana_data();
    void hiragana();
};

// The file column is relative to the temporary directory, and line is 1-based. A line of 0 means
// the fault belongs to the whole file and is found only after the last line is read.
void TestLexicons::malformedLineIsRefusedWithItsLine_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content"); // UTF-8; the MeCab word files are written as EUC-JP
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");

    const QByteArray rime(kRimeHeader); // six lines
    QTest::newRow("pinyin one column") << "pinyin" << rime + "中\tzhong\t5\n国\n" << "in" << 8 << "separated by tabs";
    QTest::newRow("pinyin four columns") << "pinyin" << rime + "中\tzhong\t5\t1\n" << "in" << 7 << "separated by tabs";
    QTest::newRow("pinyin capital syllable") << "pinyin" << rime + "中国\tZhong guo\t5\n" << "in" << 7 << "\"Zhong\"";
    QTest::newRow("pinyin tone digit") << "pinyin" << rime + "中\tzhong1\t5\n" << "in" << 7 << "\"zhong1\"";
    QTest::newRow("pinyin empty text") << "pinyin" << rime + "\tzhong\t5\n" << "in" << 7 << "text is empty";
    QTest::newRow("pinyin no syllables") << "pinyin" << rime + "中\t \t5\n" << "in" << 7 << "syllables are empty";
    QTest::newRow("pinyin bad weight") << "pinyin" << rime + "中\tzhong\t5%\n" << "in" << 7 << "weight";
    QTest::newRow("pinyin negative weight") << "pinyin" << rime + "中\tzhong\t-1\n" << "in" << 7 << "weight";
    QTest::newRow("pinyin invalid UTF-8") << "pinyin" << rime + "\xff\xfe\tzhong\t1\n" << "in" << 7 << "not valid UTF-8";
    // Without the closing "..." the reader reaches the end of the file, and the error names the
    // last line read, 2.
    QTest::newRow("pinyin unclosed header") << "pinyin" << QByteArray("---\nname: x\n") << "in" << 2 << "closing";
    QTest::newRow("hanja no colon") << "hanja" << QByteArray("# c\n한:韓:나라\n한국\n") << "in" << 3 << "hangul:hanja";
    QTest::newRow("hanja empty hanja") << "hanja" << QByteArray("한::\n") << "in" << 1 << "hanja is empty";
    QTest::newRow("hanja empty reading") << "hanja" << QByteArray("\n:韓:\n") << "in" << 2 << "reading is empty";
    QTest::newRow("hanja invalid UTF-8") << "hanja" << QByteArray("한:韓:\n\xc3\x28:x:\n") << "in" << 2 << "not valid UTF-8";
    // The first line is a complete thirteen-field word. The second has only three fields.
    QTest::newRow("mecab short line") << "mecab" << QByteArray("は,2,2,100,助詞,係助詞,*,*,*,*,は,ハ,ワ\n本,1,1\n") << "Words.csv" << 2 << "expected surface";
    // kMatrix3 is 3 by 3, so right id 3 is one past the last valid id.
    QTest::newRow("mecab id beyond the matrix") << "mecab" << QByteArray("本,1,3,100,名詞,一般,*,*,*,*,本,ホン,ホン\n") << "Words.csv" << 1 << "below 3";
    QTest::newRow("mecab cost not a number") << "mecab" << QByteArray("本,1,1,x,名詞,一般,*,*,*,*,本,ホン,ホン\n") << "Words.csv" << 1 << "\"x\"";
    QTest::newRow("mecab empty surface") << "mecab" << QByteArray(",1,1,5,名詞,一般,*,*,*,*,本,ホン,ホン\n") << "Words.csv" << 1 << "surface is empty";
    QTest::newRow("mecab open quote") << "mecab" << QByteArray("\"本,1,1,5,名詞,一般,*,*,*,*,本,ホン,ホン\n") << "Words.csv" << 1 << "expected surface";
    QTest::newRow("matrix twice the same pair") << "matrix" << QByteArray("2 2\n0 0 1\n0 1 1\n0 1 2\n1 1 0\n") << "matrix.def" << 4 << "twice";
    QTest::newRow("matrix id out of range") << "matrix" << QByteArray("2 2\n0 0 1\n0 2 1\n") << "matrix.def" << 3 << "below 2";
    QTest::newRow("matrix not square") << "matrix" << QByteArray("2 3\n") << "matrix.def" << 1 << "not square";
    // 4097 is one more than the largest size the message names.
    QTest::newRow("matrix too large") << "matrix" << QByteArray("4097 4097\n") << "matrix.def" << 1 << "4096";
    QTest::newRow("matrix short") << "matrix" << QByteArray("2 2\n0 0 1\n1 1 1\n") << "matrix.def" << 0 << "lacks 2 of its 4";
    // clang-format on
}

// Pinyin and hanja rows write one file and read it. MeCab rows write a whole source directory with
// content as its words file. Matrix rows call readMatrix on that file alone. In every case the
// error must name the file by the same full path that was written.
void TestLexicons::malformedLineIsRefusedWithItsLine()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, file);
    QFETCH(int, line);
    QFETCH(QString, message);

    QTemporaryDir dir;
    BuildError error;
    bool ok = true;
    if (kind == QLatin1String("pinyin") || kind == QLatin1String("hanja")) {
        QVERIFY(writeBytes(dir.filePath(file), content));
        if (kind == QLatin1String("pinyin"))
            ok = PinyinLexicon().read(dir.filePath(file), &error);
        else
            ok = HanjaLexicon().read(dir.filePath(file), &error);
    } else if (kind == QLatin1String("mecab")) {
        // content holds UTF-8 bytes. They are decoded here so that writeMecab can re-encode them
        // as EUC-JP.
        QVERIFY(writeMecab(dir.path(), QString::fromUtf8(content)));
        ok = MecabLexicon().read(dir.path(), &error);
    } else {
        QVERIFY(writeBytes(dir.filePath(file), content));
        ok = MecabLexicon().readMatrix(dir.filePath(file), &error);
    }
    QVERIFY(!ok);
    QCOMPARE(error.file, dir.filePath(file));
    QCOMPARE(error.line, qint64(line));
    QVERIFY2(error.message.contains(message), qPrintable(error.message));
    // The "path:line: " prefix is checked only for errors tied to a line; whole-file errors may be
    // formatted otherwise.
    if (line > 0)
        QVERIFY(error.text().startsWith(QStringLiteral("%1:%2: ").arg(dir.filePath(file)).arg(line)));
}

// Runs the built program twice on the same output path. A good two-line source must exit 0 and
// write the file. A source with a bad third line must exit 1, name "input:3: " on standard error,
// and leave the earlier bytes untouched.
void TestLexicons::programReportsTheLineAndKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString input = dir.filePath("hanja.txt");
    const QString output = dir.filePath("hanja.dict");
    QVERIFY(writeBytes(input, "한:韓:\n국:國:\n"));
    QProcess run;
    run.start(QStringLiteral(PACKBUILD_PROGRAM), {"hanja", input, output});
    QVERIFY(run.waitForFinished());
    QCOMPARE(run.exitCode(), 0);
    QFile written(output);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray good = written.readAll();
    // Closing lets the later open read the file again from its start, as it stands after the
    // failed run.
    written.close();

    QVERIFY(writeBytes(input, "한:韓:\n국:國:\n국\n"));
    run.start(QStringLiteral(PACKBUILD_PROGRAM), {"hanja", input, output});
    QVERIFY(run.waitForFinished());
    QCOMPARE(run.exitCode(), 1);
    QVERIFY2(run.readAllStandardError().contains(QStringLiteral("%1:3: ").arg(input).toUtf8()), "line 3 not named");
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Equal bytes show that the failed build neither replaced nor truncated the output.
    QCOMPARE(written.readAll(), good);
}

void TestLexicons::pinyinKeysAndOrder()
{
    QTemporaryDir dir;
    // Thirteen "zhong" joined by single spaces, for an entry whose key is longer than any other in
    // the fixture.
    const QString longKey = QStringLiteral("zhong ").repeated(13).trimmed(); // 65 letters
    QVERIFY(
        writeBytes(dir.filePath("in"), QByteArray(kRimeHeader)
                                           + "钟\tzhong\t30\n中\tzhong\t900\n中国\tzhong guo\t500\n种过\tzhong guo\n"
                                             "增高\tzeng gao\t700\n中\tzhong\t10\n啊\ta\t5\n爱\tai\t800\n"
                                             "长\t"
                                           + longKey.toLatin1() + "\t1\n# comment\n\n"));
    PinyinLexicon lexicon;
    BuildError error;
    QVERIFY2(lexicon.read(dir.filePath("in"), &error), qPrintable(error.text()));
    // Exactly one line is dropped without failing the read. The comment and blank lines are not
    // counted as skipped entries.
    QCOMPARE(lexicon.skippedEntries(), 1);
    QByteArray bytes;
    QVERIFY(lexicon.dictionaryFile(&bytes, "out", &error));
    QVERIFY(packbuild::writeOutputFile(dir.filePath("out"), bytes, &error));

    glyphon::PinyinDictionary dictionary;
    QString message;
    QVERIFY2(dictionary.load(dir.filePath("out"), &message), qPrintable(message));
    // Heaviest first; a text given twice keeps its heavier weight and one place.
    QCOMPARE(dictionary.lookup("zhong", 10), (QStringList{"中", "钟"}));
    // 种过 was given no weight and still comes after 中国's 500.
    QCOMPARE(dictionary.lookup("zhongguo", 10), (QStringList{"中国", "种过"}));
    // "z.g" matches both two-syllable keys whose syllables begin with z and g. The results go by
    // weight: 增高 at 700, 中国 at 500, then the unweighted 种过.
    QCOMPARE(dictionary.lookup("z.g", 10), (QStringList{"增高", "中国", "种过"}));
    // One letter: the initial of every syllable it starts, unless the letter is a syllable itself.
    QCOMPARE(dictionary.lookup("z", 10), (QStringList{"中", "钟"}));
    // "a" is a syllable itself, so it is not taken as an initial and 爱 ("ai") is left out.
    QCOMPARE(dictionary.lookup("a", 10), (QStringList{"啊"}));
    QCOMPARE(dictionary.lookup("ai", 10), (QStringList{"爱"}));
}

void TestLexicons::hanjaReadsBackInKeyOrder()
{
    QTemporaryDir dir;
    QVERIFY(writeBytes(dir.filePath("hanja.txt"),
                       "# 한자\n한국:寒國:\n한국:韓國:대한민국\n가:家:집 가\n한:韓:\n한국:韓國:\nㄱ자:ㄱ字:\n"));
    HanjaLexicon lexicon;
    BuildError error;
    QVERIFY2(lexicon.read(dir.filePath("hanja.txt"), &error), qPrintable(error.text()));
    QByteArray bytes;
    QVERIFY(lexicon.dictionaryFile(&bytes, "out", &error));
    QVERIFY(packbuild::writeOutputFile(dir.filePath("out"), bytes, &error));
    glyphon::KoreanDictionary dictionary;
    QVERIFY(dictionary.load(dir.filePath("out")));
    // Every key is found by the reader's binary search, so the file is in its order.
    QCOMPARE(dictionary.lookup("한국"), (QStringList{"寒國", "韓國"}));
    QCOMPARE(dictionary.lookup("한"), QStringList{"韓"});
    QCOMPARE(dictionary.lookup("가"), QStringList{"家"});
    QCOMPARE(dictionary.lookup("ㄱ자"), QStringList{"ㄱ字"});
    // A key that only extends a stored key finds nothing: lookups are exact.
    QCOMPARE(dictionary.lookup("한국어"), QStringList());
}

void TestLexicons::mecabReadingsAndWordOrder()
{
    QTemporaryDir dir;
    // 本 appears at 3000 and again at 100, and 翻 at 900. 謎 has "*" for its readings. は has reading
    // ハ but pronunciation ワ.
    QVERIFY(writeMecab(dir.path(), "本,1,1,3000,名詞,一般,*,*,*,*,本,ホン,ホン\n"
                                   "翻,1,1,900,名詞,一般,*,*,*,*,翻,ホン,ホン\n"
                                   "本,1,1,100,名詞,一般,*,*,*,*,本,ホン,ホン\n"
                                   "ヴ,1,1,100,名詞,一般,*,*,*,*,ヴ,ヴ,ヴ\n"
                                   "謎,1,1,100,名詞,一般,*,*,*,*,謎,*,*\n"
                                   "は,2,2,-500,助詞,係助詞,*,*,*,*,は,ハ,ワ\n"));
    MecabLexicon lexicon;
    BuildError error;
    QVERIFY2(lexicon.read(dir.path(), &error), qPrintable(error.text()));
    // The "*" reading of 謎 gives no key, so it is skipped rather than refused.
    QCOMPARE(lexicon.skippedWords(), 1); // the word without a reading
    QByteArray bytes;
    QVERIFY2(lexicon.dictionaryFile(&bytes, "out", &error), qPrintable(error.text()));
    QVERIFY(packbuild::writeOutputFile(dir.filePath("out.gld"), bytes, &error));

    glyphon::JapaneseDictionary dictionary;
    QString message;
    QVERIFY2(dictionary.load(dir.filePath("out.gld"), &message), qPrintable(message));
    // A repeated word keeps its cheapest cost; words of a reading go cheapest first.
    QCOMPARE(dictionary.lookup(QStringLiteral("ほん"), 10), (QStringList{"本", "翻"}));
    const auto words = dictionary.words(QStringLiteral("ほん"), 0);
    QCOMPARE(words.size(), 2);
    // Only the difference is compared, because built costs are shifted. 本 keeps 100 and 翻 has 900,
    // so the gap is 800.
    QCOMPARE(int(words[1].cost) - int(words[0].cost), 800);
    // ヴ converts to ゔ, so readings are stored in hiragana.
    QCOMPARE(dictionary.lookup(QStringLiteral("ゔ"), 10), QStringList{"ヴ"});
    // は is found under は, not わ, so the reading field is used and the pronunciation field is not.
    QCOMPARE(dictionary.lookup(QStringLiteral("は"), 10), QStringList{"は"});
    QCOMPARE(dictionary.lookup(QStringLiteral("なぞ"), 10), QStringList());
}

void TestLexicons::mecabCostsKeepPathDifferences()
{
    // Every matrix cost is a multiple of 64, so nothing is rounded: every path of the same number
    // of words must differ from MeCab's cost by the same amount.
    QTemporaryDir dir;
    QVERIFY(writeMecab(dir.path(), "本,1,1,3000,名詞,一般,*,*,*,*,本,ホン,ホン\n"
                                   "は,2,2,-500,助詞,係助詞,*,*,*,*,は,ハ,ワ\n"
                                   "が,2,1,200,助詞,格助詞,*,*,*,*,が,ガ,ガ\n"));
    MecabLexicon lexicon;
    BuildError error;
    QVERIFY(lexicon.read(dir.path(), &error));
    QByteArray bytes;
    QVERIFY(lexicon.dictionaryFile(&bytes, "out", &error));
    QCOMPARE(lexicon.costReport().clampedConnections, 0);
    QVERIFY(packbuild::writeOutputFile(dir.filePath("out.gld"), bytes, &error));
    glyphon::JapaneseDictionary dictionary;
    QVERIFY(dictionary.load(dir.filePath("out.gld"), nullptr));

    // These are kMatrix3's costs in file order. Entry previous * 3 + left is the cost from the
    // previous word's right id to the next word's left id.
    const QList<int> original{0, -640, 1280, -128, 320, -1920, 64, -256, 3200};
    struct W
    {
        QString reading;
        int left, right, cost;
    };
    // These mirror the three word lines above. Each reading has one word here, so the first match
    // in builtCost is that word.
    const QList<W> source{{"ほん", 1, 1, 3000}, {"は", 2, 2, -500}, {"が", 2, 1, 200}};
    auto builtCost = [&](const W &w) {
        const auto found = dictionary.words(w.reading, 0);
        return found.isEmpty() ? -1 : int(found[0].cost);
    };
    // MeCab's sum starts at boundary id 0 and adds each connection cost plus each word cost, then
    // the connection back to 0. For {ほん} that is -640 + 3000 - 128 = 2232.
    auto mecab = [&](const QList<W> &path) {
        int cost = 0;
        int previous = 0;
        for (const W &w : path) {
            cost += original[previous * 3 + w.left] + w.cost;
            previous = w.right;
        }
        return cost + original[previous * 3];
    };
    // The same walk as mecab(), but on the loaded file's connection and word costs.
    auto built = [&](const QList<W> &path) {
        int cost = 0;
        quint16 previous = 0;
        for (const W &w : path) {
            cost += dictionary.connectionCost(previous, quint16(w.left)) + builtCost(w);
            previous = quint16(w.right);
        }
        return cost + dictionary.connectionCost(previous, 0);
    };
    // Builds the 3 one-word paths, then the 9 two-word paths. Within each length every path must
    // be off by the first path's offset. The offsets of the two lengths may differ, since each
    // word carries the shift.
    for (int words = 1; words <= 2; ++words) {
        QList<QList<W>> paths;
        for (const W &a : source) {
            if (words == 1) {
                paths.append({a});
                continue;
            }
            for (const W &b : source)
                paths.append({a, b});
        }
        const int offset = built(paths[0]) - mecab(paths[0]);
        for (const QList<W> &path : paths)
            QCOMPARE(built(path) - mecab(path), offset);
    }

    // The header holds what was added to every word: taken off per word, paths of any length
    // differ from MeCab's cost by the same amount (the boundary's constants only).
    QCOMPARE(qint64(dictionary.costOffset()), lexicon.costReport().wordShift);
    QVERIFY(dictionary.costOffset() > 0);
    // Removing one costOffset per word makes a single constant hold for paths of both lengths.
    auto exact = [&](const QList<W> &path) { return built(path) - int(path.size()) * int(dictionary.costOffset()); };
    const int boundary = exact({source[0]}) - mecab({source[0]});
    for (const W &a : source) {
        QCOMPARE(exact({a}) - mecab({a}), boundary);
        for (const W &b : source)
            QCOMPARE(exact({a, b}) - mecab({a, b}), boundary);
    }
}

void TestLexicons::mecabFlagsAndUnknownId()
{
    QTemporaryDir dir;
    QVERIFY(writeMecab(dir.path(), "本,1,1,3000,名詞,一般,*,*,*,*,本,ホン,ホン\n"));
    MecabLexicon lexicon;
    BuildError error;
    QVERIFY(lexicon.read(dir.path(), &error));
    QByteArray bytes;
    QVERIFY(lexicon.dictionaryFile(&bytes, "out", &error));
    QVERIFY(packbuild::writeOutputFile(dir.filePath("out.gld"), bytes, &error));
    glyphon::JapaneseDictionary dictionary;
    QVERIFY(dictionary.load(dir.filePath("out.gld"), nullptr));
    // Id 1 is the 名詞,一般 line of kLeftIds.
    QCOMPARE(dictionary.unknownPosId(), quint16(1)); // the common noun
    QCOMPARE(dictionary.posFlags(1), 0);
    QCOMPARE(dictionary.posFlags(2), 1); // a particle joins the word before it

    // Without a common noun there is no id for unknown words: the build stops.
    QVERIFY(writeBytes(dir.filePath("left-id.def"), "0 BOS/EOS\n1 x\n2 y\n"));
    MecabLexicon withoutNoun;
    QVERIFY(withoutNoun.read(dir.path(), &error));
    QVERIFY(!withoutNoun.dictionaryFile(&bytes, "out", &error));
    QVERIFY(error.message.contains("common noun"));
}

// Each spelling of a reading costs 1000 x (ln(1 + commonest count) - ln(1 + its count)) more; the
// result is the cost of 本 minus that of 翻 (2000 apart in the lexicon, 翻 cheaper).
void TestLexicons::mecabRarerSpellingsCostMore_data()
{
    // clang-format off
    QTest::addColumn<int>("hon");       // count of 本 read ほん
    QTest::addColumn<int>("translate"); // count of 翻 read ほん
    QTest::addColumn<int>("difference");
    QTest::addColumn<QStringList>("order");
    const QStringList cheapFirst{"翻", "本"};
    const QStringList commonFirst{"本", "翻"};
    QTest::newRow("no counts") << 0 << 0 << 2000 << cheapFirst;
    QTest::newRow("only 本 written") << 9 << 0 << 2000 - 2303 << commonFirst; // ln 10 = 2.303
    QTest::newRow("本 twice as often") << 9 << 4 << 2000 - 693 << cheapFirst; // ln 10 - ln 5 = 0.693
    // Here 翻 is the commonest spelling, so 本 at count 4 takes the extra 693 and the gap widens
    // past 2000.
    QTest::newRow("翻 more often") << 4 << 9 << 2000 + 693 << cheapFirst;
    QTest::newRow("equal counts") << 5 << 5 << 2000 << cheapFirst;
    // clang-format on
}

void TestLexicons::mecabRarerSpellingsCostMore()
{
    QFETCH(int, hon);
    QFETCH(int, translate);
    QFETCH(int, difference);
    QFETCH(QStringList, order);
    QTemporaryDir dir;
    // In the source 本 is 5000 and 翻 is 3000, which gives the base gap of 2000 that the rows
    // adjust.
    QVERIFY(writeMecab(dir.path(), "本,1,1,5000,名詞,一般,*,*,*,*,本,ホン,ホン\n"
                                   "翻,1,1,3000,名詞,一般,*,*,*,*,翻,ホン,ホン\n"
                                   "は,2,2,-500,助詞,係助詞,*,*,*,*,は,ハ,ワ\n"));
    packbuild::SpellingCounts counts;
    if (hon > 0)
        counts.add("本", "ほん", hon);
    if (translate > 0)
        counts.add("翻", "ほん", translate);
    // は is the only spelling of its reading, so it is that reading's commonest and gains nothing.
    counts.add("は", "は", 100); // another reading's counts change nothing here
    MecabLexicon lexicon;
    lexicon.setSpellingCounts(counts);
    glyphon::JapaneseDictionary dictionary;
    QVERIFY(buildAndLoad(dir.path(), lexicon, dictionary));

    QCOMPARE(dictionary.lookup(QStringLiteral("ほん"), 10), order);
    int costOf[2] = {0, 0};
    for (const auto &w : dictionary.words(QStringLiteral("ほん"), 0))
        costOf[dictionary.surface(w.index) == QStringLiteral("本") ? 0 : 1] = w.cost;
    QCOMPARE(costOf[0] - costOf[1], difference);
    QCOMPARE(int(dictionary.words(QStringLiteral("は"), 0).first().cost), 0); // the cheapest word stays at 0
}

// A katakana-only spelling costs at least 2000 more than the reading's spellings in kanji or
// hiragana, unless the counts show it written more often than they are; loanwords without such
// a spelling, and mixed spellings, keep their costs. "raised" is what the margin adds to the
// spelling (the lexicon gives it 4000).
void TestLexicons::mecabKatakanaMargin_data()
{
    // clang-format off
    QTest::addColumn<QString>("other"); // the reading's second spelling, or empty for none
    QTest::addColumn<int>("otherCost");
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<QList<int>>("counts"); // of spelling and other, when counted
    QTest::addColumn<int>("raised");
    QTest::newRow("kanji beside katakana") << "鈴木" << 6000 << "スズキ" << QList<int>{} << 4000;
    // スズキ at 4000 is already 1000 above 鈴木 at 3000. Reaching the 2000 margin takes 1000 more. In
    // the first row it is 2000 below, so it rises by 4000.
    QTest::newRow("already dearer by less") << "鈴木" << 3000 << "スズキ" << QList<int>{} << 1000;
    QTest::newRow("already dearer by the margin") << "鈴木" << 1000 << "スズキ" << QList<int>{} << 0;
    QTest::newRow("hiragana beside katakana") << "すずき" << 6000 << "スズキ" << QList<int>{} << 4000;
    QTest::newRow("katakana alone") << "" << 0 << "スズキ" << QList<int>{} << 0;
    // Neither spelling uses kanji or hiragana, so neither is raised.
    QTest::newRow("two katakana spellings") << "ススキ" << 6000 << "スズキ" << QList<int>{} << 0;
    QTest::newRow("long vowel mark is katakana") << "鈴木" << 6000 << "スズキー" << QList<int>{} << 4000;
    QTest::newRow("mixed spelling is not katakana only") << "鈴木" << 6000 << "スズ木" << QList<int>{} << 0;
    QTest::newRow("written more often than the kanji") << "鈴木" << 6000 << "スズキ" << QList<int>{3, 1} << 0;
    // Equal counts do not exempt the katakana spelling; only a strictly higher count does.
    QTest::newRow("written as often as the kanji") << "鈴木" << 6000 << "スズキ" << QList<int>{2, 2} << 4000;
    // clang-format on
}

void TestLexicons::mecabKatakanaMargin()
{
    QFETCH(QString, other);
    QFETCH(int, otherCost);
    QFETCH(QString, spelling);
    QFETCH(QList<int>, counts);
    QFETCH(int, raised);
    QTemporaryDir dir;
    // Every spelling shares the reading スズキ, which is looked up below as すずき.
    QString words = QStringLiteral("%1,1,1,4000,名詞,固有名詞,*,*,*,*,%1,スズキ,スズキ\n").arg(spelling);
    if (!other.isEmpty())
        words += QStringLiteral("%1,1,1,%2,名詞,固有名詞,*,*,*,*,%1,スズキ,スズキ\n").arg(other).arg(otherCost);
    words += QStringLiteral("は,2,2,-500,助詞,係助詞,*,*,*,*,は,ハ,ワ\n");
    QVERIFY(writeMecab(dir.path(), words));
    packbuild::SpellingCounts written;
    if (!counts.isEmpty()) {
        // Counts go under the hiragana reading, since that is how the counts are keyed.
        written.add(spelling, QStringLiteral("すずき"), counts[0]);
        written.add(other, QStringLiteral("すずき"), counts[1]);
    }

    int cost[2] = {0, 0}; // without the margin, with it
    // The same source and counts are built twice, with no margin and with the default margin.
    // Count-based raises are equal in both builds, so the difference isolates the margin.
    for (int margin : {0, MecabLexicon::kKatakanaMargin}) {
        MecabLexicon lexicon;
        lexicon.setSpellingCounts(written);
        lexicon.setKatakanaMargin(margin);
        glyphon::JapaneseDictionary dictionary;
        QVERIFY(buildAndLoad(dir.path(), lexicon, dictionary));
        // A cost stays 0 if the spelling is not found under すずき.
        for (const auto &w : dictionary.words(QStringLiteral("すずき"), 0)) {
            if (dictionary.surface(w.index) == spelling)
                cost[margin == 0 ? 0 : 1] = w.cost;
        }
    }
    QCOMPARE(cost[1] - cost[0], raised);
}

void TestLexicons::hiragana_data()
{
    // clang-format off
    QTest::addColumn<QString>("katakana");
    QTest::addColumn<QString>("hiragana");
    QTest::newRow("plain") << "ニホンゴ" << "にほんご";
    // Small letters map to small letters, and the prolonged sound mark ー is kept as it is.
    QTest::newRow("small and long") << "キャッシュー" << "きゃっしゅー";
    // Each of these letters maps to the hiragana letter at the same place in its block.
    QTest::newRow("edges of the block") << "ァヴヵヶ" << "ぁゔゕゖ";
    QTest::newRow("no hiragana form") << "ヷ・ヽ" << "ヷ・ヽ";
    // Latin letters and text already in hiragana pass through unchanged.
    QTest::newRow("not katakana") << "abcかな" << "abcかな";
    // clang-format on
}

void TestLexicons::hiragana()
{
    QFETCH(QString, katakana);
    QFETCH(QString, hiragana);
    QCOMPARE(MecabLexicon::toHiragana(katakana), hiragana);
}

// QTEST_MAIN makes the application object and runs every slot. The moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestLexicons)
#include "tst_lexicons.moc"
