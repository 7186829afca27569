// Tests of the spelling counts: the translations read from compiled catalogs (made here with
// msgfmt), MeCab's words counted per spelling and reading, the table written and read back, and
// a missing catalog that stops the count with its name.
#include "SpellingCounts.h"

#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using packbuild::BuildError;
using packbuild::SpellingCounts;

namespace {

const char kAnalyzer[] = MECAB_ANALYZER;

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Compiles a PO text (UTF-8 here, written in charset) into dir/name.mo.
QString compileCatalog(const QTemporaryDir &dir, const QString &name, const QString &po, const char *charset)
{
    const QString source = dir.filePath(name + QStringLiteral(".po"));
    const QString header = QStringLiteral("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=%1\\n\"\n"
                                          "\"Plural-Forms: nplurals=1; plural=0;\\n\"\n\n")
                               .arg(QString::fromLatin1(charset));
    QStringEncoder encode(charset);
    if (!writeBytes(source, encode(header + po)))
        return QString();
    const QString catalog = dir.filePath(name + QStringLiteral(".mo"));
    QProcess msgfmt;
    msgfmt.start(QStringLiteral("msgfmt"), {QStringLiteral("-o"), catalog, source});
    if (!msgfmt.waitForFinished() || msgfmt.exitCode() != 0)
        return QString();
    return catalog;
}

const char kMessages[] = "msgid \"Open\"\nmsgstr \"開く\"\n\n"
                         "msgid \"Two lines\"\nmsgstr \"\"\n\"一行目\\n\"\n\"二行目\\t終わり\"\n\n"
                         "msgctxt \"menu\"\nmsgid \"Save\"\nmsgstr \"保存\"\n\n"
                         "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d 個のファイル\"\n\n"
                         "msgid \"Untranslated\"\nmsgstr \"\"\n\n"
                         "#, fuzzy\nmsgid \"Doubtful\"\nmsgstr \"疑わしい\"\n";

} // namespace

class TestSpellingCounts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void catalogTranslations_data();
    void catalogTranslations();
    void missingCatalogIsNamed();
    void wordsCountedBySpellingAndReading();
    void machineSettingsChangeNothing();
    void tableReadsBack();
    void malformedTableLine_data();
    void malformedTableLine();
};

// Every translated message, plural forms and context entries too, one line per line of text;
// the header, untranslated and fuzzy messages give nothing.
void TestSpellingCounts::catalogTranslations_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("charset");
    QTest::newRow("UTF-8") << QByteArray("UTF-8");
    QTest::newRow("EUC-JP") << QByteArray("EUC-JP");
    // clang-format on
}

void TestSpellingCounts::catalogTranslations()
{
    QFETCH(QByteArray, charset);
    QTemporaryDir dir;
    const QString catalog
        = compileCatalog(dir, QStringLiteral("app"), QString::fromUtf8(kMessages), charset.constData());
    QVERIFY(!catalog.isEmpty());
    QStringList lines{QStringLiteral("before")};
    BuildError error;
    QVERIFY2(SpellingCounts::catalogText(catalog, &lines, &error), qPrintable(error.text()));
    lines.sort();
    QCOMPARE(lines, (QStringList{"%d 個のファイル", "before", "一行目", "二行目 終わり", "保存", "開く"}));
}

void TestSpellingCounts::missingCatalogIsNamed()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("gone.mo"));
    QStringList lines;
    BuildError error;
    QVERIFY(!SpellingCounts::catalogText(missing, &lines, &error));
    QCOMPARE(error.file, missing);
    QVERIFY(error.message.contains(QStringLiteral("missing")));

    // The builder stops the same way, naming the catalog, and writes no table.
    const QString table = dir.filePath(QStringLiteral("counts.tsv"));
    QProcess run;
    run.start(QStringLiteral(PACKBUILD_PROGRAM),
              {QStringLiteral("counts"), QString::fromLatin1(kAnalyzer), table, missing});
    QVERIFY(run.waitForFinished());
    QCOMPARE(run.exitCode(), 1);
    QVERIFY(run.readAllStandardError().contains(missing.toUtf8()));
    QVERIFY(!QFile::exists(table));
}

void TestSpellingCounts::wordsCountedBySpellingAndReading()
{
    SpellingCounts counts;
    BuildError error;
    QVERIFY2(
        counts.countWords({QStringLiteral("確認しました"), QStringLiteral("再度確認する"), QStringLiteral("xyzzy 市")},
                          QString::fromLatin1(kAnalyzer), &error),
        qPrintable(error.text()));
    QCOMPARE(counts.count(QStringLiteral("確認"), QStringLiteral("かくにん")), 2);
    QCOMPARE(counts.count(QStringLiteral("し"), QStringLiteral("し")), 1); // the verb, its reading in hiragana
    QCOMPARE(counts.count(QStringLiteral("市"), QStringLiteral("し")), 1);
    QCOMPARE(counts.count(QStringLiteral("xyzzy"), QString()), 0); // unknown to MeCab: no reading
    QCOMPARE(counts.commonest(QStringLiteral("かくにん")), 2);
    QCOMPARE(counts.commonest(QStringLiteral("ほん")), 0);

    // A line reading "EOS" is a word like any other, not the end of MeCab's sentence.
    QList<QList<SpellingCounts::Word>> words;
    QVERIFY(SpellingCounts::analyse({QStringLiteral("EOS"), QStringLiteral("確認")}, QString::fromLatin1(kAnalyzer),
                                    &words, &error));
    QCOMPARE(words.size(), 2);
    QCOMPARE(words[1].size(), 1);
    QCOMPARE(words[1][0].reading, QStringLiteral("かくにん"));
}

// The machine's MeCab settings (here a user dictionary named by $MECABRC, as /etc/mecabrc may
// name one) must not reach the count: every machine builds the same pack.
void TestSpellingCounts::machineSettingsChangeNothing()
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("mecabrc"));
    QVERIFY(writeBytes(settings, "userdic = " + dir.filePath(QStringLiteral("absent.dic")).toUtf8() + "\n"));
    const QByteArray before = qgetenv("MECABRC");
    const bool had = qEnvironmentVariableIsSet("MECABRC");
    qputenv("MECABRC", settings.toUtf8());
    SpellingCounts counts;
    BuildError error;
    const bool counted = counts.countWords({QStringLiteral("確認しました")}, QString::fromLatin1(kAnalyzer), &error);
    if (had)
        qputenv("MECABRC", before);
    else
        qunsetenv("MECABRC");
    QVERIFY2(counted, qPrintable(error.text()));
    QCOMPARE(counts.count(QStringLiteral("確認"), QStringLiteral("かくにん")), 1);
}

void TestSpellingCounts::tableReadsBack()
{
    SpellingCounts counts;
    counts.add(QStringLiteral("本"), QStringLiteral("ほん"), 3);
    counts.add(QStringLiteral("翻"), QStringLiteral("ほん"), 1);
    counts.add(QStringLiteral("本"), QStringLiteral("もと"), 2);
    counts.add(QStringLiteral("本"), QStringLiteral("ほん"), 4);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("counts.tsv"));
    QVERIFY(writeBytes(path, counts.table()));
    SpellingCounts back;
    BuildError error;
    QVERIFY2(back.readTable(path, &error), qPrintable(error.text()));
    QCOMPARE(back.count(QStringLiteral("本"), QStringLiteral("ほん")), 7);
    QCOMPARE(back.count(QStringLiteral("本"), QStringLiteral("もと")), 2);
    QCOMPARE(back.commonest(QStringLiteral("ほん")), 7);
    QCOMPARE(back.table(), counts.table());
}

void TestSpellingCounts::malformedTableLine_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");
    QTest::newRow("two fields") << QByteArray("本\tほん\t3\n翻\tほん\n") << 2;
    QTest::newRow("count not a number") << QByteArray("本\tほん\tx\n") << 1;
    QTest::newRow("count 0") << QByteArray("本\tほん\t0\n") << 1;
    QTest::newRow("empty reading") << QByteArray("\n本\t\t3\n") << 2;
    // clang-format on
}

void TestSpellingCounts::malformedTableLine()
{
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("counts.tsv"));
    QVERIFY(writeBytes(path, content));
    SpellingCounts counts;
    BuildError error;
    QVERIFY(!counts.readTable(path, &error));
    QCOMPARE(error.file, path);
    QCOMPARE(error.line, qint64(line));
}

QTEST_GUILESS_MAIN(TestSpellingCounts)
#include "tst_spellingcounts.moc"
