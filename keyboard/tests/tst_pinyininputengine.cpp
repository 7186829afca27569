// The Pinyin engine: which keys the buffer takes, the full-Pinyin and initial-letter searches with
// their consumed lengths, prefixes that must leave syllables behind, piece-by-piece selection and
// the 48-character and 64-candidate caps.
#include "PinyinDictionaryWriter.h"
#include "PinyinInputEngine.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace pinyintest;
using glyphon::PinyinInputEngine;

namespace {

// Keys in file order: '.' sorts before the letters, a prefix before its extensions. 先 is stored
// under both xian and xi.
const Entries kEntries = {
    {"an", {"安"}},
    {"n", {"嗯"}},
    {"n.g", {"你个"}},
    {"ng", {"NG"}},
    {"w", {"我"}},
    {"w.y", {"无以"}},
    {"x", {"X"}},
    {"xi", {"西", "喜", "先"}},
    {"xia", {"下"}},
    {"xian", {"先", "西安"}},
    {"z", {"在"}},
    {"z.g", {"中国", "中"}},
    {"z.g.r", {"中国人"}},
    {"z.h", {"这会"}},
    {"zg", {"ZG"}},
    {"zh", {"这", "中"}},
    {"zhong", {"中", "钟"}},
};

// Words where the longest stored prefix would strand letters: ang leaves "uichengcaozuo",
// kejiang leaves "uang", luoti leaves "ng", which the initials n.g would then turn into 那个.
const Entries kStranding = {
    {"an", {"按"}},  {"ang", {"昂"}},        {"caozuo", {"操作"}}, {"cheng", {"程"}},    {"guang", {"光"}},
    {"gui", {"规"}}, {"guicheng", {"规程"}}, {"ke", {"可"}},       {"kejian", {"可见"}}, {"kejiang", {"可将"}},
    {"luo", {"罗"}}, {"luoti", {"裸体"}},    {"n.g", {"那个"}},    {"ting", {"停"}},
};

} // namespace

// Each slot builds its own engine and loads a dictionary written through write(), so no
// composition carries over from one test to the next.
class TestPinyinInputEngine : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object; every write() reuses the same file name inside it, so each
    // load replaces the file the previous test wrote.
    QTemporaryDir dir;

    // Serialises the entries with the test writer and aborts the whole run if the file cannot be
    // written, since every later check would fail for that reason alone.
    QString write(const Entries &entries)
    {
        const QString path = dir.filePath(QStringLiteral("pinyin.dict"));
        if (!writeFile(path, dictionary(entries)))
            qFatal("cannot write the test dictionary");
        return path;
    }

    // Feeds one character per append and ignores what append answers; tests that check refusal
    // call append themselves.
    static void type(PinyinInputEngine &engine, const QString &keys)
    {
        for (QChar c : keys)
            engine.append(QString(c));
    }

private Q_SLOTS:
    void append_data();
    void append();
    void bufferCap();
    void candidates_data();
    void candidates();
    void candidateCap();
    void prefixesLeaveSyllables_data();
    void prefixesLeaveSyllables();
    void selectCandidate_data();
    void selectCandidate();
    void commitDefault_data();
    void commitDefault();
    void backspace();
    void resetAndLoad();
};

void TestPinyinInputEngine::append_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("taken"); // one '1' or '0' per key
    QTest::addColumn<QString>("preedit");

    // A leading apostrophe has nothing to separate and is refused; a second one in a row is
    // refused too (the 1110 row), while one between letters stays in the preedit.
    QTest::newRow("apostrophe first") << QStringList{"'"} << "0" << "";
    QTest::newRow("apostrophe after apostrophe") << QStringList{"x", "i", "'", "'"} << "1110" << "xi'";
    QTest::newRow("apostrophe between letters") << QStringList{"x", "'", "a"} << "111" << "x'a";
    QTest::newRow("upper case") << QStringList{"X", "I"} << "11" << "xi";
    QTest::newRow("digit") << QStringList{"x", "1"} << "10" << "x";
    // Digits, a space, ü and a hyphen are refused and leave the buffer as it was.
    QTest::newRow("other characters") << QStringList{"x", " ", QStringLiteral("ü"), "-"} << "1000" << "x";
    // A key must be exactly one character: two-character and empty texts are refused.
    QTest::newRow("two characters") << QStringList{"xi"} << "0" << "";
    QTest::newRow("empty text") << QStringList{""} << "0" << "";
    // clang-format on
}

void TestPinyinInputEngine::append()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, taken);
    QFETCH(QString, preedit);

    PinyinInputEngine engine;
    QVERIFY(engine.load(write(kEntries), nullptr));
    QString result;
    // Records each answer in order, so the string lines up with the taken column key by key.
    for (const QString &key : keys)
        result += engine.append(key) ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(result, taken);
    QCOMPARE(engine.preedit(), preedit);
}

void TestPinyinInputEngine::bufferCap()
{
    PinyinInputEngine engine;
    QVERIFY(engine.load(write(kEntries), nullptr));
    // Each "zh'" is 3 characters, so 16 of them make 48, the cap, with the apostrophes counted
    // like letters.
    const QString full = QStringLiteral("zh'").repeated(16); // 48 characters, apostrophes counted
    for (QChar c : full)
        QVERIFY(engine.append(QString(c)));
    QCOMPARE(engine.preedit(), full);
    // The 49th key is refused and the preedit is unchanged; one backspace then frees room for one
    // more key.
    QVERIFY(!engine.append(QStringLiteral("a")));
    QCOMPARE(engine.preedit(), full);
    QVERIFY(engine.backspace());
    QVERIFY(engine.append(QStringLiteral("a")));
}

void TestPinyinInputEngine::candidates_data()
{
    // clang-format off
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("expected");

    // x would leave i'an, which no syllable begins; xia leaves n, the start of one.
    QTest::newRow("xi'an: longest prefix first") << "xi'an" << QStringList{"先", "西安", "下", "西", "喜"};
    QTest::newRow("upper case typed") << "Xi'An" << QStringList{"先", "西安", "下", "西", "喜"};
    // Three initials match z.g.r (3 letters), then z.g (2), then z (1); every list here runs from
    // the longest consumed length down.
    QTest::newRow("zgr: initials") << "zgr" << QStringList{"中国人", "中国", "中", "在"};
    // The apostrophe only separates: z'g matches the z.g key, and no 中国人 since no r was typed.
    QTest::newRow("z'g: apostrophe between initials") << "z'g" << QStringList{"中国", "中", "在"};
    // A lone consonant is looked up as full Pinyin, so no z.* initials entries appear.
    QTest::newRow("z: one consonant is full Pinyin") << "z" << QStringList{"在"};
    // Two consonants with no vowel are read as the initials z.h, so the stored full-Pinyin key zh
    // with 这 and 中 is not offered.
    QTest::newRow("zh: initials only") << "zh" << QStringList{"这会", "在"};
    // Same rule: ng is read as n.g, and the stored ng key is not offered.
    QTest::newRow("ng: initials only") << "ng" << QStringList{"你个", "嗯"};
    QTest::newRow("wy: initials") << "wy" << QStringList{"无以", "我"};
    // With a vowel the input counts as full Pinyin, so zg's ZG is offered and the z.g initials are
    // not.
    QTest::newRow("zga: a vowel means full Pinyin") << "zga" << QStringList{"ZG", "在"};
    // zhong and z are offered; zh would leave ong, and no initials are read because the input has
    // vowels.
    QTest::newRow("zhong: zh would leave ong") << "zhong" << QStringList{"中", "钟", "在"};
    // A letter with no stored key gives an empty list, not the raw text.
    QTest::newRow("nothing stored") << "q" << QStringList{};
    // clang-format on
}

void TestPinyinInputEngine::candidates()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, expected);

    PinyinInputEngine engine;
    QVERIFY(engine.load(write(kEntries), nullptr));
    type(engine, keys);
    QCOMPARE(engine.candidates(), expected);
}

void TestPinyinInputEngine::candidateCap()
{
    // m gives 30 candidates and ma 40, 70 in all, more than the 64 cap.
    QList<QByteArray> m, ma;
    for (int i = 0; i < 30; ++i)
        m.append("m" + QByteArray::number(i));
    for (int i = 0; i < 40; ++i)
        ma.append("ma" + QByteArray::number(i));

    PinyinInputEngine engine;
    QVERIFY(engine.load(write({{"m", m}, {"ma", ma}}), nullptr));
    type(engine, QStringLiteral("ma"));
    const QStringList list = engine.candidates();
    // ma's 40 come first as the longer match, then m fills the remaining 24 slots with m0 to m23,
    // so m24 to m29 are cut.
    QCOMPARE(list.size(), 64);
    QCOMPARE(list.first(), QStringLiteral("ma0"));
    QCOMPARE(list.last(), QStringLiteral("m23"));
    // Index 64 lies past the capped list and returns a null string; 63 picks m23, which consumed
    // only the m and leaves the a.
    QVERIFY(engine.selectCandidate(64).isNull());
    QCOMPARE(engine.selectCandidate(63), QStringLiteral("m23"));
    QCOMPARE(engine.preedit(), QStringLiteral("a"));
}

void TestPinyinInputEngine::prefixesLeaveSyllables_data()
{
    // clang-format off
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("commits"); // what each commitDefault returns until the preedit is empty

    // ang would leave the u of "uichengcaozuo", so an comes first and the rest commits as 规程 then
    // 操作.
    QTest::newRow("an, not ang") << "anguichengcaozuo" << "按" << QStringList{"按", "规程", "操作"};
    // kejiang would leave uang; kejian leaves guang, which commits as 光.
    QTest::newRow("kejian, not kejiang") << "kejianguang" << "可见" << QStringList{"可见", "光"};
    QTest::newRow("luo, not luoti") << "luoting" << "罗" << QStringList{"罗", "停"};
    // With nothing after it, kejiang strands no letters and stays first.
    QTest::newRow("nothing left over") << "kejiang" << "可将" << QStringList{"可将"};
    // kejian leaves gu, the start of gui and guang; no stored key matches gu itself, so the last
    // commit returns the letters as typed.
    QTest::newRow("an unfinished syllable may follow") << "kejiangu" << "可见" << QStringList{"可见", "gu"};
    // Here kejiang is still expected first though it leaves a lone i, which then commits as typed.
    QTest::newRow("no split reads: every prefix counts") << "kejiangi" << "可将" << QStringList{"可将", "i"};
    // clang-format on
}

void TestPinyinInputEngine::prefixesLeaveSyllables()
{
    QFETCH(QString, keys);
    QFETCH(QString, first);
    QFETCH(QStringList, commits);

    PinyinInputEngine engine;
    QVERIFY(engine.load(write(kStranding), nullptr));
    type(engine, keys);
    // Checked before any commit, so the first candidate is taken from the full preedit.
    QVERIFY(!engine.candidates().isEmpty());
    QCOMPARE(engine.candidates().first(), first);
    QStringList got;
    // Each commitDefault takes its first candidate's letters off the front of the preedit; the
    // loop ends once all are taken.
    while (!engine.preedit().isEmpty())
        got.append(engine.commitDefault());
    QCOMPARE(got, commits);
}

void TestPinyinInputEngine::selectCandidate_data()
{
    // clang-format off
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QStringList>("after");

    // The list for xi'an; the out-of-range rows expect it unchanged.
    const QStringList xian{"先", "西安", "下", "西", "喜"};
    QTest::newRow("whole input") << "zhong" << 0 << "中" << "" << QStringList{};
    // 下 matches xia: x, i, the apostrophe and a make 4 characters, leaving n, which offers 嗯.
    QTest::newRow("consumes 4, leaves n") << "xi'an" << 2 << "下" << "n" << QStringList{"嗯"};
    // 西 consumes xi; the apostrophe left at the front is dropped, so the rest reads an and offers
    // 安.
    QTest::newRow("consumes 2, apostrophe stripped") << "xi'an" << 3 << "西" << "an" << QStringList{"安"};
    // 在 matches z only, leaving hong, for which no key is stored.
    QTest::newRow("consumes 1") << "zhong" << 2 << "在" << "hong" << QStringList{};
    // 先 is stored under xi and xian; the merged entry keeps xian's length, so selecting it clears
    // everything.
    QTest::newRow("duplicate keeps the longer length") << "xi'an" << 0 << "先" << "" << QStringList{};
    // 中国 consumes z and g, leaving r, which matches nothing.
    QTest::newRow("initials consume letters") << "zgr" << 1 << "中国" << "r" << QStringList{};
    QTest::newRow("initials with apostrophe") << "z'g" << 0 << "中国" << "" << QStringList{};
    // Invalid indexes return a null string and change neither the preedit nor the candidates.
    QTest::newRow("index -1") << "xi'an" << -1 << QString() << "xi'an" << xian;
    QTest::newRow("index = size") << "xi'an" << 5 << QString() << "xi'an" << xian;
    QTest::newRow("index 64") << "xi'an" << 64 << QString() << "xi'an" << xian;
    // clang-format on
}

void TestPinyinInputEngine::selectCandidate()
{
    QFETCH(QString, keys);
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(QString, rest);
    QFETCH(QStringList, after);

    PinyinInputEngine engine;
    QVERIFY(engine.load(write(kEntries), nullptr));
    type(engine, keys);
    QCOMPARE(engine.selectCandidate(index), text);
    QCOMPARE(engine.preedit(), rest);
    QCOMPARE(engine.candidates(), after);
}

void TestPinyinInputEngine::commitDefault_data()
{
    // clang-format off
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("commits"); // what each call returns until the preedit is empty

    // 先's longest match covers all of xi'an in one commit.
    QTest::newRow("one candidate covers all") << "xi'an" << QStringList{"先"};
    // zhong's 中 goes first, then xi's first candidate 西.
    QTest::newRow("piece by piece") << "zhongxi" << QStringList{"中", "西"};
    // After 先 takes xian, the apostrophe goes with it and the q, which has no candidates, is
    // committed as typed.
    QTest::newRow("rest without candidates") << "xian'q" << QStringList{"先", "q"};
    // With no candidate the whole preedit is returned as typed, apostrophe included.
    QTest::newRow("typed text with apostrophe") << "qu'i" << QStringList{"qu'i"};
    // clang-format on
}

void TestPinyinInputEngine::commitDefault()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, commits);

    PinyinInputEngine engine;
    QVERIFY(engine.load(write(kEntries), nullptr));
    type(engine, keys);
    QStringList got;
    while (!engine.preedit().isEmpty()) {
        // Each call must shrink the preedit; without this check an engine that stopped consuming
        // would loop forever.
        const int before = engine.preedit().size();
        got.append(engine.commitDefault());
        QVERIFY(engine.preedit().size() < before);
    }
    QCOMPARE(got, commits);
    QVERIFY(engine.candidates().isEmpty());
    // On an empty preedit commitDefault returns an empty string.
    QVERIFY(engine.commitDefault().isEmpty());
}

void TestPinyinInputEngine::backspace()
{
    PinyinInputEngine engine;
    QVERIFY(engine.load(write(kEntries), nullptr));
    // With nothing to delete, backspace answers false.
    QVERIFY(!engine.backspace());
    type(engine, QStringLiteral("xian"));
    QVERIFY(engine.backspace());
    QCOMPARE(engine.preedit(), QStringLiteral("xia"));
    // At xia the list starts with 下 and falls back to xi's three; 先 now comes from xi, not xian.
    QCOMPARE(engine.candidates(), (QStringList{"下", "西", "喜", "先"}));
    // An apostrophe is a key of its own, so one backspace takes it and nothing else.
    type(engine, QStringLiteral("'"));
    QVERIFY(engine.backspace());
    QCOMPARE(engine.preedit(), QStringLiteral("xia"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(engine.backspace());
    QVERIFY(engine.preedit().isEmpty());
    QVERIFY(engine.candidates().isEmpty());
    QVERIFY(!engine.backspace());
}

void TestPinyinInputEngine::resetAndLoad()
{
    PinyinInputEngine engine;
    // The idle hint is available before any dictionary is loaded.
    QCOMPARE(engine.idleHint(), QStringLiteral("拼音"));

    // Without a dictionary the engine composes Latin letters only.
    type(engine, QStringLiteral("xi'an"));
    QVERIFY(engine.candidates().isEmpty());
    // With no candidates, commitDefault hands back the raw letters, apostrophe included.
    QCOMPARE(engine.commitDefault(), QStringLiteral("xi'an"));

    QVERIFY(engine.load(write(kEntries), nullptr));
    type(engine, QStringLiteral("xi"));
    // reset clears the preedit and candidates but keeps the loaded dictionary, as the next xi
    // shows.
    engine.reset();
    QVERIFY(engine.preedit().isEmpty());
    QVERIFY(engine.candidates().isEmpty());
    type(engine, QStringLiteral("xi"));
    QCOMPARE(engine.candidates(), (QStringList{"西", "喜", "先"}));

    // A failed load clears the composition and hands up the dictionary's message.
    const QString damaged = dir.filePath(QStringLiteral("damaged.dict"));
    // The file holds only what header(1) produces, and load rejects it.
    QVERIFY(writeFile(damaged, header(1)));
    QString error;
    QVERIFY(!engine.load(damaged, &error));
    QCOMPARE(error, QStringLiteral("Pinyin dictionary entry is invalid"));
    QVERIFY(engine.preedit().isEmpty());
    type(engine, QStringLiteral("xi"));
    // The earlier dictionary does not survive a failed load: xi finds nothing.
    QVERIFY(engine.candidates().isEmpty());
}

QTEST_GUILESS_MAIN(TestPinyinInputEngine)
#include "tst_pinyininputengine.moc"
