/*
 * Tests JapaneseConverter against small dictionaries that each test builds as jpdict::Contents,
 * writes to a temporary file and loads into a fresh JapaneseDictionary. Before each test function,
 * init replaces both the directory and the dictionary, so no test sees another's entries. The
 * tests cover three calls: bestPath picks the cheapest sequence of dictionary words and
 * unknown-text nodes covering a reading; segments groups a path by the joining flags kept per
 * part-of-speech id; and candidates combines the two into the list offered to the user, ending
 * with the reading and its alternate form.
 */
#include "JapaneseConverter.h"
#include "JapaneseDictionaryWriter.h"

#include <QTemporaryDir>
#include <QtTest>

using glyphon::JapaneseConverter;
using glyphon::JapaneseDictionary;

namespace {

// With posCount 6 the valid ids run from 0 to 5, so the unknown id is the last one.
constexpr quint16 kUnknown = 5;

// The argument order (surface, cost, ids) differs from the field order of jpdict::Word (surface,
// left, right, cost). Both ids default to 1.
jpdict::Word word(const QString &surface, quint16 cost, quint16 left = 1, quint16 right = 1)
{
    return jpdict::Word{surface, left, right, cost};
}

jpdict::Contents emptySpec()
{
    // The base contents have six ids and a 6×6 matrix of 36 zero connection costs, so unless a
    // test changes it only word costs and the per-node cost count. There are no readings.
    jpdict::Contents contents;
    contents.posCount = 6;
    contents.unknownPosId = kUnknown;
    contents.matrix = QByteArray(36, '\0');
    return contents;
}

QStringList surfacesOf(const QList<JapaneseConverter::Word> &path)
{
    QStringList out;
    for (const auto &w : path)
        out.append(w.surface);
    return out;
}

QStringList textsOf(const QList<JapaneseConverter::Candidate> &candidates)
{
    QStringList out;
    for (const auto &c : candidates)
        out.append(c.text);
    return out;
}

QList<int> consumedOf(const QList<JapaneseConverter::Candidate> &candidates)
{
    QList<int> out;
    for (const auto &c : candidates)
        out.append(c.consumed);
    return out;
}

} // namespace

class TestJapaneseConverter : public QObject
{
    Q_OBJECT

private:
    // Loads contents into m_dictionary from a fresh file.
    void load(const jpdict::Contents &contents)
    {
        const QString path = m_dir->filePath(QStringLiteral("dict.gld"));
        QVERIFY(jpdict::write(path, jpdict::build(contents)));
        QString error;
        QVERIFY2(m_dictionary->load(path, &error), qPrintable(error));
    }

    // Held by unique_ptr so that init can replace both before every test function.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<JapaneseDictionary> m_dictionary;

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_dictionary = std::make_unique<JapaneseDictionary>();
    }

    void answersEmptyWithoutInput()
    {
        JapaneseConverter converter(*m_dictionary);
        // Before any load, bestPath finds nothing, and candidates still offers the reading
        // followed by the alternate.
        QVERIFY(converter.bestPath(QStringLiteral("かな")).isEmpty());
        QCOMPARE(textsOf(converter.candidates(QStringLiteral("かな"), QStringLiteral("カナ"), false, 5)),
                 (QStringList{QStringLiteral("かな"), QStringLiteral("カナ")}));

        jpdict::Contents contents = emptySpec();
        contents.readings = {{QStringLiteral("か"), {word(QStringLiteral("蚊"), 0)}}};
        load(contents);
        QVERIFY(converter.bestPath(QString()).isEmpty());
        // Once a dictionary is loaded, an empty reading gives no path and no candidates, and a
        // limit of 0 gives no candidates.
        QVERIFY(converter.candidates(QString(), QString(), false, 5).isEmpty());
        QVERIFY(converter.candidates(QStringLiteral("か"), QStringLiteral("カ"), true, 0).isEmpty());
    }

    // Text no reading covers: ASCII runs pass as one node each, kana one node per code unit.
    void fallsBackForUncoveredText_data()
    {
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("ascii run") << QStringLiteral("abc") << QStringList{QStringLiteral("abc")};
        // Digits and punctuation count as ASCII, so a-1 stays one node.
        QTest::newRow("ascii around kana")
            << QStringLiteral("a-1くb")
            << QStringList{QStringLiteral("a-1"), QStringLiteral("く"), QStringLiteral("b")};
        QTest::newRow("unknown kana") << QStringLiteral("くけ")
                                      << QStringList{QStringLiteral("く"), QStringLiteral("け")};
        QTest::newRow("word then ascii") << QStringLiteral("かz")
                                         << QStringList{QStringLiteral("蚊"), QStringLiteral("z")};
    }

    void fallsBackForUncoveredText()
    {
        QFETCH(QString, reading);
        QFETCH(QStringList, words);
        jpdict::Contents contents = emptySpec();
        contents.readings = {{QStringLiteral("か"), {word(QStringLiteral("蚊"), 0)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        const auto path = converter.bestPath(reading);
        QCOMPARE(surfacesOf(path), words);
        QString covered;
        for (const auto &w : path) {
            covered += w.reading;
            // Fallback nodes carry their reading as surface and use the unknown id on both sides.
            // The readings of all nodes together must rebuild the input exactly.
            if (w.surface != QStringLiteral("蚊")) {
                QCOMPARE(w.surface, w.reading);
                QCOMPARE(w.leftId, kUnknown);
                QCOMPARE(w.rightId, kUnknown);
            }
        }
        QCOMPARE(covered, reading);
    }

    // Word costs, connection costs and the 800 per node decide; equal totals go to the node that
    // entered the lattice first (dictionary order, then the unknown-kana node).
    void choosesTheCheapestPath_data()
    {
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QStringList>("surfaces"); // words of reading "はし", in dictionary order
        QTest::addColumn<QList<int>>("costs");
        QTest::addColumn<QList<int>>("rightIds");
        // Each triple is applied through setConnection; for example 1, 0, 1 adds 64 to any word
        // with right id 1 that is followed by something with left id 0.
        QTest::addColumn<QList<int>>("connections"); // triples: right id, left id, units of 64
        QTest::addColumn<QStringList>("path");

        const QStringList hashi{QStringLiteral("橋"), QStringLiteral("箸")};
        const QStringList ihsah{QStringLiteral("箸"), QStringLiteral("橋")};
        QTest::newRow("equal words: first wins")
            << QStringLiteral("はし") << hashi << QList<int>{100, 100} << QList<int>{1, 1} << QList<int>()
            << QStringList{QStringLiteral("橋")};
        QTest::newRow("cheaper second wins") << QStringLiteral("はし") << hashi << QList<int>{100, 99}
                                             << QList<int>{1, 1} << QList<int>() << QStringList{QStringLiteral("箸")};
        // With a zero matrix, different right ids change nothing, and the equal totals go to 橋,
        // which was entered first.
        QTest::newRow("end tie across right ids")
            << QStringLiteral("はし") << hashi << QList<int>{100, 100} << QList<int>{1, 2} << QList<int>()
            << QStringList{QStringLiteral("橋")};
        QTest::newRow("end tie, other order") << QStringLiteral("はし") << ihsah << QList<int>{100, 100}
                                              << QList<int>{2, 1} << QList<int>() << QStringList{QStringLiteral("箸")};
        // The reading ends after a word with right id 1, and the triple charges that pair 64, so 橋
        // totals 164 against 100 for 箸.
        QTest::newRow("end connection decides")
            << QStringLiteral("はし") << hashi << QList<int>{100, 100} << QList<int>{1, 2} << QList<int>{1, 0, 1}
            << QStringList{QStringLiteral("箸")};
        QTest::newRow("predecessor tie across right ids")
            << QStringLiteral("はしに") << hashi << QList<int>{100, 100} << QList<int>{1, 2} << QList<int>()
            << QStringList{QStringLiteral("橋"), QStringLiteral("似")};
        QTest::newRow("predecessor tie, other order")
            << QStringLiteral("はしに") << ihsah << QList<int>{100, 100} << QList<int>{2, 1} << QList<int>()
            << QStringList{QStringLiteral("箸"), QStringLiteral("似")};
        // The matrix row is the earlier word's right id, the column the later word's left id.
        QTest::newRow("connection orientation")
            << QStringLiteral("はしに") << hashi << QList<int>{100, 100} << QList<int>{1, 2}
            << QList<int>{1, 3, 1, 3, 2, 2} << QStringList{QStringLiteral("箸"), QStringLiteral("似")};
    }

    void choosesTheCheapestPath()
    {
        QFETCH(QString, reading);
        QFETCH(QStringList, surfaces);
        QFETCH(QList<int>, costs);
        QFETCH(QList<int>, rightIds);
        QFETCH(QList<int>, connections);
        QFETCH(QStringList, path);

        jpdict::Contents contents = emptySpec();
        jpdict::Reading hashi{QStringLiteral("はし"), {}};
        for (int i = 0; i < surfaces.size(); ++i)
            hashi.words.append(word(surfaces[i], quint16(costs[i]), 1, quint16(rightIds[i])));
        // 似 has cost 0 and ids 3/3, so it adds the same amount after either はし word and only the
        // connection entries can separate them.
        contents.readings = {{QStringLiteral("に"), {word(QStringLiteral("似"), 0, 3, 3)}}, hashi};
        // i + 2 < size ignores a trailing partial triple.
        for (int i = 0; i + 2 < connections.size(); i += 3)
            contents.setConnection(quint16(connections[i]), quint16(connections[i + 1]), quint8(connections[i + 2]));
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        QCOMPARE(surfacesOf(converter.bestPath(reading)), path);
    }

    // An unknown kana costs 12000 with the unknown-word ids; a dictionary word of equal cost and ids
    // entered the lattice first and wins the tie.
    void unknownKanaCost_data()
    {
        QTest::addColumn<int>("cost");
        QTest::addColumn<QString>("surface");
        // 蚊 at 11999 beats the unknown-kana node at 12000, the tie at 12000 goes to 蚊, and at
        // 12001 the fallback か wins.
        QTest::newRow("11999") << 11999 << QStringLiteral("蚊");
        QTest::newRow("12000") << 12000 << QStringLiteral("蚊");
        QTest::newRow("12001") << 12001 << QStringLiteral("か");
    }

    void unknownKanaCost()
    {
        QFETCH(int, cost);
        QFETCH(QString, surface);
        jpdict::Contents contents = emptySpec();
        contents.readings = {{QStringLiteral("か"), {word(QStringLiteral("蚊"), quint16(cost), kUnknown, kUnknown)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        QCOMPARE(surfacesOf(converter.bestPath(QStringLiteral("か"))), QStringList{surface});
    }

    void fewerWordsWinOnlyByTheNodeCost_data()
    {
        QTest::addColumn<int>("cost");
        QTest::addColumn<QStringList>("path");
        QTest::newRow("799") << 799 << QStringList{QStringLiteral("京")};
        QTest::newRow("800, tie to the earlier node") << 800 << QStringList{QStringLiteral("京")};
        QTest::newRow("801") << 801 << QStringList{QStringLiteral("木"), QStringLiteral("ョウ")};
    }

    void fewerWordsWinOnlyByTheNodeCost()
    {
        QFETCH(int, cost);
        QFETCH(QStringList, path);
        // 木 + ョウ costs 0 + 0 + 2×800 = 1600, and 京 costs cost + 800. At a cost of 800 both total
        // 1600, and 京 wins as the earlier node.
        jpdict::Contents contents = emptySpec();
        contents.readings = {{QStringLiteral("き"), {word(QStringLiteral("木"), 0)}},
                             {QStringLiteral("きょう"), {word(QStringLiteral("京"), quint16(cost))}},
                             {QStringLiteral("ょう"), {word(QStringLiteral("ョウ"), 0)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        QCOMPARE(surfacesOf(converter.bestPath(QStringLiteral("きょう"))), path);
    }

    // The header's cost offset is taken off every dictionary word again, so a file whose costs were
    // all raised by it converts like one that was never raised; raised without the offset, every
    // word pays the raise and the longer word wins. Unknown kana keep their 12000.
    void wordCostsLoseTheOffset_data()
    {
        QTest::addColumn<int>("raise");  // added to every stored word cost
        QTest::addColumn<int>("offset"); // the header field
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QStringList>("path");
        const QStringList split{QStringLiteral("木"), QStringLiteral("ョウ")};
        QTest::newRow("not raised") << 0 << 0 << QStringLiteral("きょう") << split;
        // Raised by 5000 with no offset, 木 + ョウ costs 5000 + 5000 + 1600 = 11600 against 6000 +
        // 800 = 6800 for 京, so 京 wins. With the offset given, the totals are back to 1600 against
        // 1800.
        QTest::newRow("raised, offset 0") << 5000 << 0 << QStringLiteral("きょう") << QStringList{QStringLiteral("京")};
        QTest::newRow("raised, offset given") << 5000 << 5000 << QStringLiteral("きょう") << split;
        QTest::newRow("offset beyond the raise") << 0 << 5000 << QStringLiteral("きょう") << split;
        // 蚊 is stored at 11000 + 5000 and comes back to 11000, under the 12000 of the unknown
        // node. In the next row 11000 + 6001 − 5000 = 12001, so the fallback wins.
        QTest::newRow("unknown kana: word")
            << 5000 << 5000 << QStringLiteral("か") << QStringList{QStringLiteral("蚊")};
        QTest::newRow("unknown kana: not") << 6001 << 5000 << QStringLiteral("か") << QStringList{QStringLiteral("か")};
    }

    void wordCostsLoseTheOffset()
    {
        QFETCH(int, raise);
        QFETCH(int, offset);
        QFETCH(QString, reading);
        QFETCH(QStringList, path);
        jpdict::Contents contents = emptySpec();
        contents.costOffset = quint16(offset);
        const auto raised = [&](const QString &surface, int cost) { return word(surface, quint16(cost + raise)); };
        contents.readings = {{QStringLiteral("か"), {raised(QStringLiteral("蚊"), 11000)}},
                             {QStringLiteral("き"), {raised(QStringLiteral("木"), 0)}},
                             {QStringLiteral("きょう"), {raised(QStringLiteral("京"), 1000)}},
                             {QStringLiteral("ょう"), {raised(QStringLiteral("ョウ"), 0)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        QCOMPARE(surfacesOf(converter.bestPath(reading)), path);
    }

    // Path costs of a very long reading leave the 32-bit range; the search must still compare them
    // correctly (and the sanitizer build would stop on a signed overflow).
    void longReadingsKeepTheirOrder()
    {
        jpdict::Contents contents = emptySpec();
        // Every matrix byte is 255, so each connection costs 255×64 = 16320. 蚊, at 65535, always
        // loses to the 12000 unknown node.
        contents.matrix = QByteArray(36, char(255));
        contents.readings = {{QStringLiteral("か"), {word(QStringLiteral("蚊"), 65535)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        const int n = 80000; // 80000 x (12000 + 16320 + 800) > 2^31
        // A run of one repeated kana, so the result must be n fallback nodes, one per code unit.
        const auto path = converter.bestPath(QString(n, QChar(0x304B)));
        QCOMPARE(path.size(), n);
        for (const auto &w : path)
            QCOMPARE(w.surface, QStringLiteral("か"));
    }

    void segmentsFollowTheJoiningFlags_data()
    {
        // Flags belong to an id: laterLeftFlags to the later word's left id, earlierRightFlags to
        // the earlier word's right id. Bit 1 on the later side and bit 2 on the earlier side each
        // join the pair alone. Bit 8 on the later side joins only together with bit 4 on the
        // earlier side.
        QTest::addColumn<int>("laterLeftFlags");
        QTest::addColumn<int>("earlierRightFlags");
        QTest::addColumn<bool>("joined");
        QTest::newRow("none") << 0 << 0 << false;
        QTest::newRow("joins the word before") << 1 << 0 << true;
        QTest::newRow("the word after joins") << 0 << 2 << true;
        QTest::newRow("marked pair") << 8 << 4 << true;
        QTest::newRow("mark without its pair") << 8 << 0 << false;
        QTest::newRow("pair without its mark") << 0 << 4 << false;
        // Each bit joins only on its own side, so swapping them joins nothing.
        QTest::newRow("wrong sides") << 2 << 1 << false;
        QTest::newRow("meaningless bits") << 0xF0 << 0xF0 << false;
    }

    void segmentsFollowTheJoiningFlags()
    {
        QFETCH(int, laterLeftFlags);
        QFETCH(int, earlierRightFlags);
        QFETCH(bool, joined);
        jpdict::Contents contents = emptySpec();
        contents.setFlags(1, quint8(earlierRightFlags)); // right id of the earlier word
        contents.setFlags(2, quint8(laterLeftFlags));    // left id of the later word
        contents.readings = {{QStringLiteral("か"), {word(QStringLiteral("蚊"), 0)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        // Word is built as reading, surface, left id, right id: earlier ends on right id 1, and
        // later starts on left id 2 and ends on right id 3.
        const JapaneseConverter::Word earlier{QStringLiteral("あ"), QStringLiteral("亜"), 3, 1};
        const JapaneseConverter::Word later{QStringLiteral("い"), QStringLiteral("胃"), 2, 3};
        const auto segs = converter.segments({earlier, later, earlier});
        // The third word starts a segment of its own: the second word's right id carries no flags.
        QCOMPARE(segs.size(), joined ? 2 : 3);
        QCOMPARE(segs[0].size(), joined ? 2 : 1);
        QCOMPARE(segs.last().size(), 1);
        // An empty path gives no segments at all.
        QVERIFY(converter.segments({}).isEmpty());
    }

    void segmentsJoinOntoTheLastWord()
    {
        jpdict::Contents contents = emptySpec();
        // Id 2 gets bit 1, so every particle joins the word before it.
        contents.setFlags(2, 1);
        contents.readings = {{QStringLiteral("か"), {word(QStringLiteral("蚊"), 0)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        const JapaneseConverter::Word noun{QStringLiteral("あ"), QStringLiteral("亜"), 1, 1};
        const JapaneseConverter::Word particle{QStringLiteral("は"), QStringLiteral("は"), 2, 2};
        // A particle joins onto the preceding particle as well, so noun + particle + particle
        // forms a segment of 3 and noun + particle a segment of 2.
        const auto segs = converter.segments({noun, particle, particle, noun, particle});
        QCOMPARE(segs.size(), 2);
        QCOMPARE(segs[0].size(), 3);
        QCOMPARE(segs[1].size(), 2);
    }

    // A path of one word: its alternatives come from the exact and the prefix lookups.
    void candidatesOfOneWord_data()
    {
        QTest::addColumn<bool>("alternateFirst");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("texts");
        const QString ha = QStringLiteral("ハシ");
        QTest::newRow("all") << false << 64
                             << QStringList{QStringLiteral("橋"),   QStringLiteral("箸"),   QStringLiteral("端"),
                                            QStringLiteral("梯子"), QStringLiteral("はし"), ha};
        QTest::newRow("alternate first") << true << 64 << QStringList{ha,
                                                                      QStringLiteral("橋"),
                                                                      QStringLiteral("箸"),
                                                                      QStringLiteral("端"),
                                                                      QStringLiteral("梯子"),
                                                                      QStringLiteral("はし")};
        // The limit cuts the finished list, so when the alternate is moved to the front, a limit
        // of 1 keeps only the alternate.
        QTest::newRow("limit 1") << false << 1 << QStringList{QStringLiteral("橋")};
        QTest::newRow("limit 1, alternate first") << true << 1 << QStringList{ha};
        QTest::newRow("limit 3") << false << 3
                                 << QStringList{QStringLiteral("橋"), QStringLiteral("箸"), QStringLiteral("端")};
    }

    void candidatesOfOneWord()
    {
        QFETCH(bool, alternateFirst);
        QFETCH(int, limit);
        QFETCH(QStringList, texts);
        jpdict::Contents contents = emptySpec();
        contents.readings = {{QStringLiteral("はし"),
                              {word(QStringLiteral("橋"), 100), word(QStringLiteral("箸"), 200),
                               word(QStringLiteral("端"), 300), word(QStringLiteral("橋"), 400)}},
                             {QStringLiteral("はしご"), {word(QStringLiteral("梯子"), 100)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        const auto candidates
            = converter.candidates(QStringLiteral("はし"), QStringLiteral("ハシ"), alternateFirst, limit);
        QCOMPARE(textsOf(candidates), texts);
        // Every candidate, 梯子 included, consumes the two code units of the input reading.
        QCOMPARE(consumedOf(candidates), QList<int>(texts.size(), 2));
    }

    // きょう|は form the first segment, いい the second. The other words of きょう are ordered by
    // what they cost in that place, including the connection to は.
    void candidatesOfASegmentedPath()
    {
        jpdict::Contents contents = emptySpec();
        contents.setFlags(2, 1); // particles join the word before them
        // 京 has right id 4 and は left id 2, so 京 followed by は pays 150 + 64 = 214 and loses to 強
        // followed by は at 200.
        contents.setConnection(4, 2, 1);
        contents.readings = {{QStringLiteral("いい"), {word(QStringLiteral("良い"), 100, 3, 3)}},
                             {QStringLiteral("きょう"),
                              {word(QStringLiteral("今日"), 300), word(QStringLiteral("強"), 200),
                               word(QStringLiteral("京"), 150, 1, 4)}},
                             {QStringLiteral("は"), {word(QStringLiteral("は"), 0, 2, 2)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);

        const QString reading = QStringLiteral("きょうはいい");
        const auto path = converter.bestPath(reading);
        QCOMPARE(surfacesOf(path), (QStringList{QStringLiteral("強"), QStringLiteral("は"), QStringLiteral("良い")}));
        const auto segs = converter.segments(path);
        QCOMPARE(segs.size(), 2);
        QCOMPARE(segs[0].size(), 2);

        const auto candidates = converter.candidates(reading, QStringLiteral("キョウハイイ"), false, 64);
        // The order is the whole best path, then the first segment with each word in place ranked
        // by total (強は 200, 京は 214, 今日は 300), then the bare words of きょう in dictionary order, and
        // last the reading and the alternate for all six units.
        QCOMPARE(textsOf(candidates),
                 (QStringList{QStringLiteral("強は良い"), QStringLiteral("強は"), QStringLiteral("京は"),
                              QStringLiteral("今日は"), QStringLiteral("今日"), QStringLiteral("強"),
                              QStringLiteral("京"), reading, QStringLiteral("キョウハイイ")}));
        QCOMPARE(consumedOf(candidates), (QList<int>{6, 4, 4, 4, 3, 3, 3, 6, 6}));
    }

    // Two segments of one word each: the first segment offers the first word's alternatives.
    void candidatesOfTwoSingleWordSegments()
    {
        jpdict::Contents contents = emptySpec();
        contents.readings
            = {{QStringLiteral("あめ"), {word(QStringLiteral("雨"), 100), word(QStringLiteral("飴"), 200)}},
               {QStringLiteral("ふる"), {word(QStringLiteral("降る"), 100, 3, 3)}}};
        load(contents);
        JapaneseConverter converter(*m_dictionary);
        // The alternate here is an empty QString, and it does not appear among the candidates.
        const auto candidates = converter.candidates(QStringLiteral("あめふる"), QString(), false, 64);
        QCOMPARE(textsOf(candidates), (QStringList{QStringLiteral("雨降る"), QStringLiteral("雨"), QStringLiteral("飴"),
                                                   QStringLiteral("あめふる")}));
        // Only the full path and the reading consume all four units; the alternatives of the first
        // segment consume the two units of あめ.
        QCOMPARE(consumedOf(candidates), (QList<int>{4, 2, 2, 4}));
    }
};

// Runs under a QCoreApplication, with no GUI objects.
QTEST_GUILESS_MAIN(TestJapaneseConverter)
#include "tst_japaneseconverter.moc"
