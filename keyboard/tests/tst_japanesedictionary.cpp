/*
 * Exercises the loader and the queries of JapaneseDictionary against binary images built in memory
 * by the jpdict writer, each written into a fresh temporary folder before it is loaded. Malformed
 * images come from a good image with one header or record field patched at an offset taken from
 * the writer's Layout, and each must fail with its own message and leave the dictionary as empty
 * as a new one. The remaining tests load valid images and check the header limits, padding, the
 * connection matrix, the flags, and the reading, word, prefix and surface queries, whose limits,
 * ordering and handling of duplicates are pinned by worked data.
 */
#include "JapaneseDictionary.h"
#include "JapaneseDictionaryWriter.h"

#include <QTemporaryDir>
#include <QtTest>

using glyphon::JapaneseDictionary;

namespace {

// Left and right ids default to 1, the highest valid id while P is 2 as smallSpec leaves it. The
// parameters come in a different order from the braced initialiser, which takes the ids before the
// cost.
jpdict::Word word(const QString &surface, quint16 cost = 0, quint16 left = 1, quint16 right = 1)
{
    return jpdict::Word{surface, left, right, cost};
}

// Pairs a key with its words, kept in the order the image stores them and the queries return them.
jpdict::Reading reading(const QString &key, const QList<jpdict::Word> &words)
{
    return jpdict::Reading{key, words};
}

// か (two words) and かい (one word), P = 2.
jpdict::Contents smallSpec()
{
    // posCount and the unknown id stay at the writer's defaults, and the malformed-file rows rely
    // on that: an id of 2 there is the first one out of range.
    jpdict::Contents contents;
    contents.readings = {reading(QStringLiteral("か"), {word(QStringLiteral("蚊")), word(QStringLiteral("課"))}),
                         reading(QStringLiteral("かい"), {word(QStringLiteral("会"))})};
    return contents;
}

// Takes the image by value and returns the changed copy, so every data row patches its own copy of
// the good image. A width of 2 writes 16 bits and any other width writes 32, at byte offset at.
QByteArray patched(QByteArray bytes, qint64 at, int width, quint32 value)
{
    if (width == 2)
        jpdict::put16(bytes, at, quint16(value));
    else
        jpdict::put32(bytes, at, value);
    return bytes;
}

// Keys of fixed width in ASCII keep any count of readings sorted.
QString numberedKey(int i)
{
    // Zero-padded to six digits, so 42 gives "000042" and byte order equals numeric order for
    // every i below 1000000. That covers the 300000 readings of the largest header-limit row.
    return QString::number(i).rightJustified(6, QLatin1Char('0'));
}

// Every word has the same one-letter surface "w", so only the counts matter, and the keys come out
// already sorted as the writer needs them.
QList<jpdict::Reading> numberedReadings(int readings, int wordsEach)
{
    QList<jpdict::Reading> list;
    list.reserve(readings);
    for (int i = 0; i < readings; ++i) {
        jpdict::Reading r{numberedKey(i), {}};
        for (int k = 0; k < wordsEach; ++k)
            r.words.append(word(QStringLiteral("w")));
        list.append(r);
    }
    return list;
}

} // namespace

class TestJapaneseDictionary : public QObject
{
    Q_OBJECT

private:
    // Uses qFatal because QVERIFY expands to a bare return, which a function returning a path
    // cannot contain. A failed write therefore stops the whole run.
    QString writeFile(const QByteArray &bytes, const QString &name = QStringLiteral("dict.gld"))
    {
        const QString path = m_dir->filePath(name);
        if (!jpdict::write(path, bytes))
            qFatal("cannot write the test dictionary");
        return path;
    }

    // Holds every query to the answer of a dictionary with nothing loaded: counts and ids of zero,
    // searches that find nothing, empty lists, a null surface, and a connection cost of 16320.
    // That cost is also what a matrix byte of 255 gives in connectionCost_data.
    static void verifyEmpty(const JapaneseDictionary &dict)
    {
        QVERIFY(!dict.isLoaded());
        QCOMPARE(dict.readingCount(), 0u);
        QCOMPARE(dict.wordCount(), 0u);
        QCOMPARE(dict.unknownPosId(), quint16(0));
        QCOMPARE(dict.lowerBound(QByteArray("x")), 0);
        QCOMPARE(dict.findReading(QStringLiteral("か").toUtf8()), -1);
        QVERIFY(dict.words(QStringLiteral("か"), 0).isEmpty());
        QVERIFY(dict.surface(0).isNull());
        QCOMPARE(dict.connectionCost(0, 0), 16320);
        QCOMPARE(dict.posFlags(0), 0);
        QVERIFY(dict.prefixLengths(QStringLiteral("かい"), 0, 32).isEmpty());
        QVERIFY(dict.lookup(QStringLiteral("か"), 48).isEmpty());
        QVERIFY(dict.lookupPrefix(QStringLiteral("か"), 5).isEmpty());
        QStringList out;
        dict.appendSurfaces(0, 5, out);
        QVERIFY(out.isEmpty());
    }

    // Replaced by init before each test function, so every test writes into its own empty folder;
    // replacing the pointer deletes the previous folder with its files.
    std::unique_ptr<QTemporaryDir> m_dir;

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void rejectsMalformedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");

        // The writer fills at with the byte offsets of the reading table, the word table and the
        // string pool, and the rows below patch fields relative to these offsets.
        jpdict::Layout at;
        const QByteArray good = jpdict::build(smallSpec(), &at);
        const QString header = QStringLiteral("Japanese dictionary header is invalid");
        const QString layout = QStringLiteral("Japanese dictionary has trailing or truncated data");
        const QString badReading = QStringLiteral("Japanese dictionary reading is invalid");
        const QString badEntry = QStringLiteral("Japanese dictionary entry is invalid");
        const QString unsorted = QStringLiteral("Japanese dictionary keys are not sorted");
        // Reading records are 12 bytes long: key offset at +0 (32 bits), key length at +4, word
        // count at +6 and first word index at +8 (32 bits), as the patches below address them.
        const qint64 r0 = at.readingTable;
        // Word fields are patched relative to this offset: left id at +0 and right id at +2 (16
        // bits each), and the surface offset at +8 (32 bits).
        const qint64 w0 = at.wordTable;

        // A 31-byte image is rejected on its size alone. The header fields patched below sit at 8
        // (version), 12 (P), 16 (R, readings), 20 (W, words), 24 (pool size) and 28 (unknown id,
        // 16 bits).
        QTest::newRow("31 bytes") << good.left(31) << QStringLiteral("Japanese dictionary size is invalid");
        QByteArray magic = good;
        // Changing one byte of the leading magic gives a message of its own, separate from the
        // header checks that follow.
        magic[7] = '1';
        QTest::newRow("magic") << magic << QStringLiteral("Japanese dictionary magic is invalid");
        // Each row breaks one header rule: version 1, P of 0 or 4097, R of 0 or 300001, W of
        // 500001, and an unknown id equal to P. acceptsHeaderLimits loads the upper bounds
        // themselves.
        QTest::newRow("version 1") << patched(good, 8, 4, 1) << header;
        QTest::newRow("P = 0") << patched(good, 12, 4, 0) << header;
        QTest::newRow("P = 4097") << patched(good, 12, 4, 4097) << header;
        QTest::newRow("R = 0") << patched(good, 16, 4, 0) << header;
        QTest::newRow("R = 300001") << patched(good, 16, 4, 300001) << header;
        QTest::newRow("W = 500001") << patched(good, 20, 4, 500001) << header;
        QTest::newRow("unknown id = P") << patched(good, 28, 2, 2) << header;
        // The file size must match what the header describes exactly. One byte more, one byte
        // less, or a pool-size field one larger than the bytes after the pool start all give the
        // layout message.
        QTest::newRow("one byte more") << good + '\0' << layout;
        QTest::newRow("one byte less") << good.chopped(1) << layout;
        QTest::newRow("pool size one more") << patched(good, 24, 4, quint32(good.size() - at.pool + 1)) << layout;

        // Each reading must hold at least one word, and first + count must not pass W. Here
        // reading 0 keeps its 2 words but starts at word 2, so 2 + 2 = 4 = W + 1 with W = 3.
        QTest::newRow("reading with 0 words") << patched(good, r0 + 6, 2, 0) << badReading;
        QTest::newRow("first + count = W + 1") << patched(good, r0 + 8, 4, 2) << badReading;
        // An offset equal to the pool size points just past the pool's end, so a key of nonzero
        // length there runs out of the pool.
        QTest::newRow("key beyond pool") << patched(good, r0, 4, quint32(good.size() - at.pool)) << badReading;
        QTest::newRow("key length 0") << patched(good, r0 + 4, 2, 0) << badReading;
        // Reading かい grows from 1 word to 128, which is accepted; with one more it is refused. A
        // null message marks a row that must load.
        jpdict::Contents many = smallSpec();
        for (int i = 0; i < 127; ++i)
            many.readings[1].words.append(word(QStringLiteral("x")));
        QTest::newRow("128 words") << jpdict::build(many) << QString();
        many.readings[1].words.append(word(QStringLiteral("x")));
        QTest::newRow("129 words") << jpdict::build(many) << badReading;
        // Key length is counted in UTF-8 bytes. ASCII letters make 256 characters 256 bytes, which
        // is accepted; 257 is refused.
        jpdict::Contents longKey;
        longKey.readings = {reading(QString(256, QLatin1Char('a')), {word(QStringLiteral("a"))})};
        QTest::newRow("key of 256 bytes") << jpdict::build(longKey) << QString();
        longKey.readings = {reading(QString(257, QLatin1Char('a')), {word(QStringLiteral("a"))})};
        QTest::newRow("key of 257 bytes") << jpdict::build(longKey) << badReading;

        // Word ids are checked against P = 2, so an id of 2, on either side, is the first one
        // refused.
        QTest::newRow("left id = P") << patched(good, w0, 2, 2) << badEntry;
        QTest::newRow("right id = P") << patched(good, w0 + 2, 2, 2) << badEntry;
        QTest::newRow("surface length 0") << patched(good, w0 + 12 + 6, 2, 0) << badEntry;
        // The offset lies two bytes before the pool's end, while the surface 蚊 takes three bytes
        // in UTF-8, so it runs one byte past the pool.
        QTest::newRow("surface beyond pool")
            << patched(good, w0 + 8, 4, quint32(good.size() - at.pool - 2)) << badEntry;
        // Surfaces have the same 256-byte ceiling as keys, so a 257-byte surface gives the entry
        // message.
        jpdict::Contents longSurface = smallSpec();
        longSurface.readings[0].words[0].surface = QString(257, QLatin1Char('s'));
        QTest::newRow("surface of 257 bytes") << jpdict::build(longSurface) << badEntry;

        // Keys must rise strictly in byte order. Both swapped readings and two equal keys か are
        // refused, so a duplicate counts as unsorted.
        jpdict::Contents order = smallSpec();
        std::swap(order.readings[0], order.readings[1]);
        QTest::newRow("かい before か") << jpdict::build(order) << unsorted;
        order.readings[0].key = QStringLiteral("か");
        QTest::newRow("か twice") << jpdict::build(order) << unsorted;
        // A record is checked before it is compared with the one before it.
        order = smallSpec();
        // あ sorts below か, and the patch also zeroes the second record's word count, so the
        // expected message tells which of the two checks runs first.
        order.readings[1].key = QStringLiteral("あ");
        QTest::newRow("unsorted and bad")
            << patched(jpdict::build(order, &at), at.readingTable + 12 + 6, 2, 0) << badReading;
    }

    void rejectsMalformedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString path = writeFile(bytes);

        JapaneseDictionary dict;
        // Starts out non-empty so that the comparison proves load always overwrites the error,
        // clearing it on success.
        QString error = QStringLiteral("stale");
        QCOMPARE(dict.load(path, &error), message.isEmpty());
        QCOMPARE(error, message);
        // Loading again without an error pointer must give the same result, since the message is
        // optional.
        QCOMPARE(dict.load(path, nullptr), message.isEmpty());
        // After a failed load, every query must answer as on a dictionary that was never loaded.
        if (!message.isEmpty())
            verifyEmpty(dict);
    }

    void reportsFilesThatCannotBeOpened()
    {
        const QString missing = m_dir->filePath(QStringLiteral("missing.gld"));
        JapaneseDictionary dict;
        QString error;
        QVERIFY(!dict.load(missing, &error));
        QCOMPARE(error, QStringLiteral("Cannot open Japanese dictionary: %1").arg(missing));
        // A directory exists but cannot be opened as a dictionary, and gives the same message with
        // its own path.
        QVERIFY(!dict.load(m_dir->path(), &error));
        QCOMPARE(error, QStringLiteral("Cannot open Japanese dictionary: %1").arg(m_dir->path()));
        verifyEmpty(dict);
    }

    void acceptsHeaderLimits_data()
    {
        QTest::addColumn<quint32>("posCount");
        QTest::addColumn<int>("readings");
        QTest::addColumn<int>("wordsEach");
        // Each row takes one header limit to its maximum: P = 4096, R = 300000 readings, or W =
        // 500000 words spread over 3907 readings of 128 words each, the most one reading may hold.
        QTest::newRow("P = 4096") << 4096u << 1 << 1;
        QTest::newRow("R = 300000") << 1u << 300000 << 1;
        QTest::newRow("W = 500000") << 1u << 3907 << 128;
    }

    void acceptsHeaderLimits()
    {
        QFETCH(quint32, posCount);
        QFETCH(int, readings);
        QFETCH(int, wordsEach);
        jpdict::Contents contents;
        contents.posCount = posCount;
        // The unknown id must lie below P, so P − 1 is the highest value it may take.
        contents.unknownPosId = quint16(posCount - 1);
        contents.readings = numberedReadings(readings, wordsEach);
        // Id 0 is valid for any P of at least 1, so every word stays valid in all three rows.
        for (auto &r : contents.readings)
            for (auto &w : r.words)
                w.leftId = w.rightId = 0;
        // W = 500000 exactly: the last reading keeps only the words that reach it.
        if (qint64(readings) * wordsEach > 500000)
            contents.readings.last().words.resize(500000 - (readings - 1) * wordsEach);
        JapaneseDictionary dict;
        QString error;
        QVERIFY2(dict.load(writeFile(jpdict::build(contents)), &error), qPrintable(error));
        QCOMPARE(dict.readingCount(), quint32(readings));
        // Finding the last key shows the whole table was read and is sorted.
        QCOMPARE(dict.findReading(numberedKey(readings - 1).toUtf8()), readings - 1);
    }

    void acceptsFilesUpTo32MiB()
    {
        // 32 MiB is 33554432 bytes, the largest file size accepted.
        const qint64 limit = 32 * 1024 * 1024;
        jpdict::Layout at;
        QByteArray bytes = jpdict::build(smallSpec(), &at);
        const qint64 pad = limit - bytes.size();
        // The padding becomes part of the pool and the pool-size field grows by the same amount,
        // so the layout stays consistent and only the total size sits at the limit.
        bytes = patched(bytes, 24, 4, quint32(bytes.size() - at.pool + pad));
        bytes.append(QByteArray(pad, '\0'));

        JapaneseDictionary dict;
        QString error;
        QVERIFY2(dict.load(writeFile(bytes), &error), qPrintable(error));
        QCOMPARE(dict.lookup(QStringLiteral("かい"), 5), QStringList{QStringLiteral("会")});
        // One byte over the limit gives the size message, not the layout one, even though the pool
        // size no longer matches either.
        bytes.append('\0');
        QVERIFY(!dict.load(writeFile(bytes), &error));
        QCOMPARE(error, QStringLiteral("Japanese dictionary size is invalid"));
    }

    // The reading table starts at the next multiple of 4 after the matrix; the gap may hold anything.
    void alignsTheReadingTable_data()
    {
        QTest::addColumn<quint32>("posCount");
        QTest::addColumn<qint64>("readingTable");
        // The matrix ends at 32 + P + P². For P = 1 that is 34, rounded up to 36; for P = 2, 38
        // rounded to 40; for P = 3, 44, already aligned so there is no gap; for P = 5, 62 rounded
        // to 64.
        QTest::newRow("P = 1") << 1u << qint64(36);
        QTest::newRow("P = 2") << 2u << qint64(40);
        QTest::newRow("P = 3") << 3u << qint64(44);
        QTest::newRow("P = 5") << 5u << qint64(64);
    }

    void alignsTheReadingTable()
    {
        QFETCH(quint32, posCount);
        QFETCH(qint64, readingTable);
        jpdict::Contents contents = smallSpec();
        contents.posCount = posCount;
        // Id P − 1 is the highest valid one, so the same words are valid for every P in the data.
        contents.unknownPosId = 0;
        for (auto &r : contents.readings)
            for (auto &w : r.words)
                w.leftId = w.rightId = quint16(posCount - 1);
        jpdict::Layout at;
        QByteArray bytes = jpdict::build(contents, &at);
        QCOMPARE(at.readingTable, readingTable);
        // The gap bytes are filled with 0xEE, and the load and lookup below must still succeed.
        // For P = 3 the loop writes nothing.
        const qint64 gapStart = 32 + posCount + qint64(posCount) * posCount;
        for (qint64 i = gapStart; i < readingTable; ++i)
            bytes[i] = char(0xEE);

        JapaneseDictionary dict;
        QString error;
        QVERIFY2(dict.load(writeFile(bytes), &error), qPrintable(error));
        QCOMPARE(dict.lookup(QStringLiteral("か"), 5), (QStringList{QStringLiteral("蚊"), QStringLiteral("課")}));
    }

    void connectionCost_data()
    {
        QTest::addColumn<quint16>("right");
        QTest::addColumn<quint16>("left");
        QTest::addColumn<int>("cost");
        // The matrix is read at (right, left), and a stored byte b gives b × 64: 255 gives 16320,
        // 7 gives 448, and an unset cell gives 0. Any id of 3 or more, with P = 3, also gives
        // 16320.
        QTest::newRow("byte 255") << quint16(1) << quint16(2) << 16320;
        QTest::newRow("byte 0") << quint16(0) << quint16(0) << 0;
        QTest::newRow("byte 7, other orientation") << quint16(2) << quint16(1) << 448;
        QTest::newRow("row P") << quint16(3) << quint16(0) << 16320;
        QTest::newRow("column P") << quint16(0) << quint16(3) << 16320;
        QTest::newRow("both far out") << quint16(0xFFFF) << quint16(0xFFFF) << 16320;
    }

    void connectionCost()
    {
        QFETCH(quint16, right);
        QFETCH(quint16, left);
        QFETCH(int, cost);
        jpdict::Contents contents = smallSpec();
        // P is 3 so that ids 1 and 2 are both in range and 3 is the first id out of range.
        contents.posCount = 3;
        contents.setConnection(1, 2, 255);
        contents.setConnection(2, 1, 7);
        JapaneseDictionary dict;
        QVERIFY(dict.load(writeFile(jpdict::build(contents))));
        QCOMPARE(dict.connectionCost(right, left), cost);
    }

    void posFlags()
    {
        jpdict::Contents contents = smallSpec();
        // Only id 1 gets flags, 0xAB. Id 0 reads 0 because it was never set, and id 2 lies beyond
        // P = 2.
        contents.setFlags(1, 0xAB);
        JapaneseDictionary dict;
        QVERIFY(dict.load(writeFile(jpdict::build(contents))));
        QCOMPARE(dict.posFlags(0), 0);
        QCOMPARE(dict.posFlags(1), 0xAB);
        QCOMPARE(dict.posFlags(2), 0);
    }

    void wordsHonoursTheLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        // A limit of 0 or below returns every word; a positive limit caps the count, and a limit
        // above the count changes nothing.
        QTest::newRow("0 means all") << 0 << 10;
        QTest::newRow("-1 means all") << -1 << 10;
        QTest::newRow("3") << 3 << 3;
        QTest::newRow("10") << 10 << 10;
        QTest::newRow("11") << 11 << 10;
    }

    void wordsHonoursTheLimit()
    {
        QFETCH(int, limit);
        QFETCH(int, count);
        jpdict::Contents contents;
        // P is 4 so that the ids i % 4 and 3 − i % 4 stay in range.
        contents.posCount = 4;
        contents.readings = {reading(QStringLiteral("あ"), {}), reading(QStringLiteral("い"), {})};
        contents.readings[0].words = {word(QStringLiteral("亜"), 9)};
        // Word i of い gets cost 100 + i, left id i % 4 and right id 3 − i % 4, so the checks tell
        // both the order and each field apart; for example, word 5 has cost 105, left 1 and right
        // 2.
        for (int i = 0; i < 10; ++i)
            contents.readings[1].words.append(
                word(QString::number(i), quint16(100 + i), quint16(i % 4), quint16(3 - i % 4)));
        JapaneseDictionary dict;
        QVERIFY(dict.load(writeFile(jpdict::build(contents))));

        // Words come back in stored order. Each index is the global word index that surface()
        // takes, and い's words follow the single word of あ.
        const QList<JapaneseDictionary::Word> words = dict.words(QStringLiteral("い"), limit);
        QCOMPARE(words.size(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(words[i].cost, quint16(100 + i));
            QCOMPARE(words[i].leftId, quint16(i % 4));
            QCOMPARE(words[i].rightId, quint16(3 - i % 4));
            QCOMPARE(dict.surface(words[i].index), QString::number(i));
        }
        // A missing key and the empty key both find nothing, and surface() one past the last word
        // gives a null string.
        QVERIFY(dict.words(QStringLiteral("う"), 0).isEmpty());
        QVERIFY(dict.words(QString(), 0).isEmpty());
        QVERIFY(dict.surface(dict.wordCount()).isNull());
    }

    void lookupGivesDistinctSurfaces_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("surfaces");
        // 橋 appears twice in the reading, the second time with cost 5, yet it is listed once, in
        // first-seen order. Unlike words(), a limit of 0 or below gives nothing here.
        QTest::newRow("all") << 48 << QStringList{QStringLiteral("橋"), QStringLiteral("箸"), QStringLiteral("端")};
        QTest::newRow("2") << 2 << QStringList{QStringLiteral("橋"), QStringLiteral("箸")};
        QTest::newRow("0") << 0 << QStringList();
        QTest::newRow("-1") << -1 << QStringList();
    }

    void lookupGivesDistinctSurfaces()
    {
        QFETCH(int, limit);
        QFETCH(QStringList, surfaces);
        jpdict::Contents contents;
        contents.readings
            = {reading(QStringLiteral("はし"), {word(QStringLiteral("橋")), word(QStringLiteral("箸")),
                                                word(QStringLiteral("橋"), 5), word(QStringLiteral("端"))})};
        JapaneseDictionary dict;
        QVERIFY(dict.load(writeFile(jpdict::build(contents))));
        QCOMPARE(dict.lookup(QStringLiteral("はし"), limit), surfaces);
        // Only an exact key matches: は is a prefix of はし and finds nothing.
        QVERIFY(dict.lookup(QStringLiteral("は"), 48).isEmpty());
        QVERIFY(dict.lookup(QString(), 48).isEmpty());
    }

    void findsReadings()
    {
        JapaneseDictionary dict;
        QVERIFY(dict.load(writeFile(jpdict::build(smallSpec()))));
        // findReading gives the index of an exact key, or -1. lowerBound gives the index of the
        // first key not below its argument, or the reading count when there is none: かあ falls
        // between か and かい and gives 1, き follows both and gives 2.
        QCOMPARE(dict.findReading(QStringLiteral("か").toUtf8()), 0);
        QCOMPARE(dict.findReading(QStringLiteral("かい").toUtf8()), 1);
        QCOMPARE(dict.findReading(QStringLiteral("かいしゃ").toUtf8()), -1);
        QCOMPARE(dict.findReading(QByteArray()), -1);
        QCOMPARE(dict.lowerBound(QByteArray()), 0);
        QCOMPARE(dict.lowerBound(QStringLiteral("かあ").toUtf8()), 1);
        QCOMPARE(dict.lowerBound(QStringLiteral("き").toUtf8()), 2);
    }

    void prefixLengths_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("max");
        QTest::addColumn<QList<int>>("lengths");
        // Lengths are counted in characters from start, one for each reading that matches there,
        // shortest first: at 0, き, きょう and きょうは give 1, 3 and 4. max caps the length, so 2 keeps
        // only 1. The text has 6 characters, so a start of 6 or more, or a negative start, gives
        // nothing.
        QTest::newRow("from 0") << 0 << 32 << QList<int>{1, 3, 4};
        QTest::newRow("max 2") << 0 << 2 << QList<int>{1};
        QTest::newRow("max 0") << 0 << 0 << QList<int>();
        QTest::newRow("no reading here") << 3 << 32 << QList<int>();
        QTest::newRow("last character") << 5 << 32 << QList<int>{1};
        QTest::newRow("at the end") << 6 << 32 << QList<int>();
        QTest::newRow("beyond the text") << 9 << 32 << QList<int>();
        QTest::newRow("negative start") << -1 << 32 << QList<int>();
    }

    void prefixLengths()
    {
        QFETCH(int, start);
        QFETCH(int, max);
        QFETCH(QList<int>, lengths);
        jpdict::Contents contents;
        contents.readings = {reading(QStringLiteral("い"), {word(QStringLiteral("胃"))}),
                             reading(QStringLiteral("き"), {word(QStringLiteral("木"))}),
                             reading(QStringLiteral("きょう"), {word(QStringLiteral("今日"))}),
                             reading(QStringLiteral("きょうは"), {word(QStringLiteral("今日は"))})};
        JapaneseDictionary dict;
        QVERIFY(dict.load(writeFile(jpdict::build(contents))));
        QCOMPARE(dict.prefixLengths(QStringLiteral("きょうはいい"), start, max), lengths);
    }

    void lookupPrefixVisitsKeysInOrder_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("surfaces");
        // Keys that start with the prefix are visited in key order, each reading's surfaces in
        // stored order, until limit surfaces are gathered: きょ takes the three of きょう, then two of
        // きょうは. 木 counts once, and く never matches き.
        QTest::newRow("きょ, 5") << QStringLiteral("きょ") << 5
                                 << QStringList{QStringLiteral("今日"), QStringLiteral("京"), QStringLiteral("強"),
                                                QStringLiteral("今日は"), QStringLiteral("京は")};
        QTest::newRow("exact key first") << QStringLiteral(
            "きょうは") << 5 << QStringList{QStringLiteral("今日は"), QStringLiteral("京は"), QStringLiteral("強は")};
        QTest::newRow("shared surfaces once")
            << QStringLiteral("き") << 3
            << QStringList{QStringLiteral("木"), QStringLiteral("今日"), QStringLiteral("京")};
        QTest::newRow("no such prefix") << QStringLiteral("こ") << 5 << QStringList();
        QTest::newRow("limit 0") << QStringLiteral("き") << 0 << QStringList();
        // An empty prefix yields nothing rather than every key.
        QTest::newRow("empty prefix") << QString() << 5 << QStringList();
    }

    void lookupPrefixVisitsKeysInOrder()
    {
        QFETCH(QString, prefix);
        QFETCH(int, limit);
        QFETCH(QStringList, surfaces);
        jpdict::Contents contents;
        contents.readings
            = {reading(QStringLiteral("き"), {word(QStringLiteral("木")), word(QStringLiteral("木"))}),
               reading(QStringLiteral("きょう"),
                       {word(QStringLiteral("今日")), word(QStringLiteral("京")), word(QStringLiteral("強"))}),
               reading(QStringLiteral("きょうは"),
                       {word(QStringLiteral("今日は")), word(QStringLiteral("京は")), word(QStringLiteral("強は"))}),
               reading(QStringLiteral("く"), {word(QStringLiteral("九"))})};
        JapaneseDictionary dict;
        QVERIFY(dict.load(writeFile(jpdict::build(contents))));
        QCOMPARE(dict.lookupPrefix(prefix, limit), surfaces);
    }

    void appendSurfacesKeepsWhatIsThere()
    {
        JapaneseDictionary dict;
        QVERIFY(dict.load(writeFile(jpdict::build(smallSpec()))));
        QStringList out{QStringLiteral("課")};
        // Reading 0 holds 蚊 and 課. 課 is already in out, so only 蚊 is appended, after it.
        dict.appendSurfaces(0, 5, out);
        QCOMPARE(out, (QStringList{QStringLiteral("課"), QStringLiteral("蚊")}));
        // The limit caps the size of the whole list, not the number of surfaces added: out already
        // holds 2, so 会 of reading 1 is not added.
        dict.appendSurfaces(1, 2, out);
        QCOMPARE(out.size(), 2);
        // An index equal to the reading count, or a negative index, adds nothing.
        dict.appendSurfaces(2, 5, out);
        dict.appendSurfaces(-1, 5, out);
        QCOMPARE(out.size(), 2);
    }

    void failedReloadLeavesNothingLoaded()
    {
        JapaneseDictionary dict;
        // The good image gets its own name so that the bad one, written under another name, leaves
        // it on disk for the reload at the end.
        QVERIFY(dict.load(writeFile(jpdict::build(smallSpec()), QStringLiteral("good.gld"))));
        QVERIFY(dict.isLoaded());
        QCOMPARE(dict.lookup(QStringLiteral("か"), 5).size(), 2);

        QByteArray bad = jpdict::build(smallSpec());
        bad.chop(1);
        QString error;
        QVERIFY(!dict.load(writeFile(bad, QStringLiteral("bad.gld")), &error));
        QCOMPARE(error, QStringLiteral("Japanese dictionary has trailing or truncated data"));
        // A failed reload drops the dictionary loaded earlier rather than keeping it.
        verifyEmpty(dict);

        // The same dictionary object loads again after a failure.
        QVERIFY(dict.load(m_dir->filePath(QStringLiteral("good.gld"))));
        QCOMPARE(dict.lookup(QStringLiteral("かい"), 5), QStringList{QStringLiteral("会")});
    }

    void emptyBeforeAnyLoad()
    {
        JapaneseDictionary dict;
        verifyEmpty(dict);
    }
};

// No GUI application is needed, since only files and data are tested.
QTEST_GUILESS_MAIN(TestJapaneseDictionary)
#include "tst_japanesedictionary.moc"
