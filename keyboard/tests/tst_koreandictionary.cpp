// Loading and lookups of the Korean dictionary over files written here byte by byte.
#include "KoreanDictionary.h"

#include "KoreanReferenceReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using glyphon::KoreanDictionary;

namespace {

// Writes a 16-bit value as two little-endian bytes, the form this file format uses for key
// lengths, candidate counts and candidate lengths.
QByteArray u16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Four little-endian bytes, used for the header's version and entry count.
QByteArray u32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Builds the header: the magic bytes, then version, then entry count. With an eight-byte magic the
// header is 16 bytes, and the defaults give a header the tests expect to load.
QByteArray header(quint32 count, quint32 version = 1, const QByteArray &magic = "GLKRDICT")
{
    return magic + u32(version) + u32(count);
}

QByteArray text(const QString &value)
{
    // The length prefix counts UTF-8 bytes, not characters, so "한" is stored as 03 00 followed by
    // three bytes.
    const QByteArray utf8 = value.toUtf8();
    return u16(quint16(utf8.size())) + utf8;
}

QByteArray entry(const QString &key, const QStringList &candidates)
{
    const QByteArray utf8 = key.toUtf8();
    // The key's length and the candidate count both come before the key bytes, so a key is not
    // laid out like text(). For example, entry("A", {"upper"}) is 01 00, 01 00, 'A', 05 00,
    // "upper", which is 12 bytes.
    QByteArray bytes = u16(quint16(utf8.size())) + u16(quint16(candidates.size())) + utf8;
    for (const QString &candidate : candidates)
        bytes += text(candidate);
    return bytes;
}

const QString kHan = QStringLiteral("한");
const QString kGeul = QStringLiteral("글");

// Many two- and three-syllable keys in QString order, each with up to four candidates drawn from a
// fixed pseudo-random sequence, so that the search runs many steps deep.
QByteArray generatedFile()
{
    // A fixed seed makes the generated file identical on every run; the multiply-add wraps modulo
    // 2^32 in unsigned arithmetic.
    quint32 seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    QStringList keys;
    for (int i = 0; i < 3000; ++i) {
        QString key;
        // Gives two or three syllables. Each syllable falls in the 11172-code block starting at
        // U+AC00. The high bits of the generator are used because its low bits repeat with a short
        // period.
        for (quint32 n = 2 + next() % 2; n > 0; --n)
            key += QChar(char16_t(0xAC00 + (next() >> 8) % 11172));
        keys.append(key);
    }
    // Sorting puts keys in UTF-16 code-unit order, and dropping duplicates keeps that order, so
    // the header count taken next matches the entries written.
    keys.sort();
    keys.removeDuplicates();
    QByteArray bytes = header(quint32(keys.size()));
    for (const QString &key : keys) {
        QStringList candidates;
        // Gives zero to four candidates, so some entries have none. Each candidate is an ideograph
        // followed by the key's last syllable.
        for (quint32 n = next() % 5; n > 0; --n)
            candidates.append(QString(QChar(char16_t(0x4E00 + (next() >> 8) % 20000))) + key.right(1));
        bytes += entry(key, candidates);
    }
    return bytes;
}

} // namespace

class TestKoreanDictionary : public QObject
{
    Q_OBJECT

private:
    // Writes into the temporary directory, replacing any earlier file of that name. qFatal stops
    // the whole run rather than letting a test judge a half-written file.
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("ko.dict"))
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test dictionary");
        return path;
    }

    // Created with the test object and removed with it. init() checks before every test function
    // that it exists.
    QTemporaryDir dir;

private Q_SLOTS:
    void init() { QVERIFY(dir.isValid()); }

    void load_data()
    {
        // Each row pairs raw file bytes with whether load() should accept them.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("loaded");

        const QByteArray one = entry(kHan, {QStringLiteral("韓")});
        // A bare 16-byte header that counts one entry still loads, so a shortfall of entries is
        // accepted.
        QTest::newRow("header only") << header(1) << true;
        // One byte short of a full header is refused.
        QTest::newRow("15 bytes") << header(1).left(15) << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("wrong magic") << header(1, 1, "GLKRDICX") + one << false;
        QTest::newRow("version 2") << header(1, 2) + one << false;
        QTest::newRow("version 0") << header(1, 0) + one << false;
        // A count of zero is refused even though an entry follows.
        QTest::newRow("count 0") << header(0) + one << false;
        // 500000 is accepted and one more is refused, which marks the largest allowed count.
        QTest::newRow("count 500000") << header(500000) + one << true;
        QTest::newRow("count 500001") << header(500001) + one << false;
        // The top bit is set, and the file is refused.
        QTest::newRow("count above 31 bits") << header(0x80000001u) + one << false;
        QTest::newRow("fewer entries than counted") << header(3) + one << true;
        // The second key claims 10 bytes but only "ab" follows; the load still succeeds.
        QTest::newRow("key cut short") << header(2) + one + u16(10) + u16(0) + "ab" << true;
        QTest::newRow("lone length field") << header(2) + one + u16(3) << true;
    }

    void load()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, loaded);
        KoreanDictionary dictionary;
        QCOMPARE(dictionary.load(write(bytes)), loaded);
        // A header-only row is exactly 16 bytes and holds no entry, so the lookup is empty even
        // when loading succeeds.
        QCOMPARE(dictionary.lookup(kHan),
                 loaded && bytes.size() > 16 ? QStringList{QStringLiteral("韓")} : QStringList());
    }

    void missingFile()
    {
        KoreanDictionary dictionary;
        // With nothing loaded, findEntry answers -1.
        QVERIFY(!dictionary.load(dir.filePath(QStringLiteral("absent.dict"))));
        QCOMPARE(dictionary.findEntry(kHan), -1);
    }

    // A refused file, whatever the reason, leaves the entries of the previous one.
    void failedLoadKeepsEntries_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("bad header") << header(1, 2);
        // The padding alone reaches MaxFileSize, so together with the 16-byte header the file is
        // 16 bytes over the limit.
        QTest::newRow("too large") << header(1) + QByteArray(KoreanDictionary::MaxFileSize, '\0');
    }

    void failedLoadKeepsEntries()
    {
        QFETCH(QByteArray, bytes);
        KoreanDictionary dictionary;
        // The good file, then a refused file and a missing file; the last lookup still sees the
        // first file's entry.
        QVERIFY(dictionary.load(write(header(1) + entry(kHan, {QStringLiteral("韓")}))));
        QVERIFY(!dictionary.load(write(bytes, QStringLiteral("bad.dict"))));
        QVERIFY(!dictionary.load(dir.filePath(QStringLiteral("absent.dict"))));
        QCOMPARE(dictionary.lookup(kHan), QStringList{QStringLiteral("韓")});
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("at the limit") << KoreanDictionary::MaxFileSize << true;
        QTest::newRow("one byte above") << KoreanDictionary::MaxFileSize + 1 << false;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, loaded);
        QByteArray bytes = header(1) + entry(kHan, {QStringLiteral("韓")});
        // Pads with zeros to exactly `size`. The entry for 한 with 韓 takes 2+2+3+2+3 = 12 bytes, so
        // 28 bytes are real and the rest is trailing padding past the one counted entry.
        bytes.append(QByteArray(size - bytes.size(), '\0'));
        KoreanDictionary dictionary;
        QCOMPARE(dictionary.load(write(bytes)), loaded);
        // Index 0 is the position of the only entry.
        QCOMPARE(dictionary.findEntry(kHan), loaded ? 0 : -1);
    }

    void lookup_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("candidates");

        // Stored in code-unit order: 'A' (0x41) < 'a' (0x61) < 한 (0xD55C) < 한글, where a key sorts
        // after its own prefix. The third candidate of 한 is an empty string, stored as a zero
        // length.
        const QByteArray sorted = header(4) + entry(QStringLiteral("A"), {QStringLiteral("upper")})
                                  + entry(QStringLiteral("a"), {QStringLiteral("lower")})
                                  + entry(kHan, {QStringLiteral("韓"), QStringLiteral("漢"), QString()})
                                  + entry(kHan + kGeul, {QStringLiteral("韓契")});
        QTest::newRow("first key") << sorted << QStringLiteral("A") << 0 << QStringList{QStringLiteral("upper")};
        QTest::newRow("case counts") << sorted << QStringLiteral("a") << 1 << QStringList{QStringLiteral("lower")};
        QTest::newRow("all candidates in order")
            << sorted << kHan << 2 << QStringList{QStringLiteral("韓"), QStringLiteral("漢"), QString()};
        QTest::newRow("last key") << sorted << kHan + kGeul << 3 << QStringList{QStringLiteral("韓契")};
        // kHan is one character, so the probe is "한x": it starts like two stored keys but equals
        // neither.
        QTest::newRow("prefix of a key") << sorted << kHan.left(1) + QStringLiteral("x") << -1 << QStringList();
        QTest::newRow("absent between keys") << sorted << QStringLiteral("b") << -1 << QStringList();
        QTest::newRow("absent after the last key") << sorted << kGeul + kHan << -1 << QStringList();
        QTest::newRow("empty key absent") << sorted << QString() << -1 << QStringList();

        // The empty key sorts first and is stored with one candidate, while 한 carries a candidate
        // count of zero.
        const QByteArray emptyKey = header(2) + entry(QString(), {QStringLiteral("e")}) + entry(kHan, {});
        QTest::newRow("empty key stored") << emptyKey << QString() << 0 << QStringList{QStringLiteral("e")};
        QTest::newRow("no candidates") << emptyKey << kHan << 1 << QStringList();

        const QByteArray first = entry(kHan, {QStringLiteral("韓")});
        // The header counts three entries but only two are present; 한 is still found at index 1.
        QTest::newRow("three counted, two present") << header(3) + entry(kGeul, {QStringLiteral("契")}) + first << kHan
                                                    << 1 << QStringList{QStringLiteral("韓")};
        QTest::newRow("entries before a cut key remain")
            << header(2) + first + u16(40) + u16(1) + "short" << kHan << 0 << QStringList{QStringLiteral("韓")};
        QTest::newRow("trailing bytes ignored")
            << header(1) + first + entry(kHan + kGeul, {QStringLiteral("x")}) << kHan + kGeul << -1 << QStringList();

        // The third text claims 200 bytes; the next entry is read from just behind that length.
        const QByteArray ga = QStringLiteral("가").toUtf8();
        // 가 is three UTF-8 bytes and announces three candidates, but only "a" and "b" are whole.
        const QByteArray cutCandidate = header(2) + u16(quint16(ga.size())) + u16(3) + ga + text(QStringLiteral("a"))
                                        + text(QStringLiteral("b")) + u16(200)
                                        + entry(QStringLiteral("나"), {QStringLiteral("x")});
        QTest::newRow("cut candidate keeps the first two")
            << cutCandidate << QStringLiteral("가") << 0 << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("reading resumes behind the cut length")
            << cutCandidate << QStringLiteral("나") << 1 << QStringList{QStringLiteral("x")};
        // Empty key with two candidates, where the second length field has only one of its two
        // bytes; only "a" survives.
        QTest::newRow("candidate length field cut") << header(1) + u16(0) + u16(2) + text(QStringLiteral("a")) + "\x01"
                                                    << QString() << 0 << QStringList{QStringLiteral("a")};

        // The lone 0xff decodes to one replacement character. In c3 28, the lead byte 0xc3 is not
        // followed by a continuation byte, so the candidate decodes to a replacement character and
        // then "(".
        QTest::newRow("invalid UTF-8 becomes replacement characters")
            << header(1) + u16(1) + u16(1) + "\xff" + u16(2) + "\xc3\x28" << QString(QChar::ReplacementCharacter) << 0
            << QStringList{QString(QChar::ReplacementCharacter) + QStringLiteral("(")};
    }

    void lookup()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        QFETCH(int, index);
        QFETCH(QStringList, candidates);
        KoreanDictionary dictionary;
        QVERIFY(dictionary.load(write(bytes)));
        // Both the entry index and the decoded candidates must match the row.
        QCOMPARE(dictionary.findEntry(key), index);
        QCOMPARE(dictionary.lookup(key), candidates);
    }

    // Every stored key, each one cut by a letter or lengthened by one, and keys stored nowhere: the
    // dictionary answers exactly as a reader that decodes everything first.
    void answersAsTheDecodingReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("many keys") << generatedFile();
        // UTF-8 byte order and UTF-16 order disagree here: U+FF01 sorts after U+1F600 by bytes,
        // before it by code units.
        QTest::newRow("beyond the basic plane") << header(3) + entry(QStringLiteral("a"), {QStringLiteral("1")})
                                                       + entry(QString(QChar(char16_t(0xFF01))), {QStringLiteral("2")})
                                                       + entry(QString::fromUcs4(U"\U0001F600"), {QStringLiteral("3")});
        // Keys in no order at all; whatever the search finds must match the reference reader.
        QTest::newRow("out of order") << header(5) + entry(kHan, {QStringLiteral("韓")})
                                             + entry(QStringLiteral("a"), {QStringLiteral("x")}) + entry(kGeul, {})
                                             + entry(QStringLiteral("b"), {QStringLiteral("y"), QStringLiteral("z")})
                                             + entry(kHan + kGeul, {QStringLiteral("韓契")});
        // 0xfe and 0xff each decode to U+FFFD, so all three keys decode to the same string.
        QTest::newRow("invalid UTF-8 keys") << header(3) + u16(1) + u16(1) + "\xfe" + text(QStringLiteral("a")) + u16(1)
                                                   + u16(1) + "\xff" + text(QStringLiteral("b"))
                                                   + entry(QString(QChar::ReplacementCharacter), {QStringLiteral("c")});
        QTest::newRow("duplicate keys") << header(3) + entry(kHan, {QStringLiteral("1")})
                                               + entry(kHan, {QStringLiteral("2")})
                                               + entry(kHan, {QStringLiteral("3")});
        // Key "a" announces three candidates, and its second claims 300 bytes, with entries "b"
        // and "c" written after it.
        QTest::newRow("cut candidate then more entries")
            << header(3) + u16(1) + u16(3) + "a" + text(QStringLiteral("p")) + u16(300) + entry(QStringLiteral("b"), {})
                   + entry(QStringLiteral("c"), {QStringLiteral("q")});
        // The second candidate of "b" claims 9 bytes but only "qq" remains in the file.
        QTest::newRow("cut in the last entry") << header(2) + entry(QStringLiteral("a"), {QStringLiteral("p")}) + u16(1)
                                                      + u16(2) + "b" + text(QStringLiteral("q")) + u16(9) + "qq";
    }

    void answersAsTheDecodingReader()
    {
        QFETCH(QByteArray, bytes);
        KoreanDictionary dictionary;
        QVERIFY(dictionary.load(write(bytes)));
        const glyphon_test::KoreanReferenceReader reference(bytes);
        // The fixed probes are the empty string, "zz", and U+FFFF, the highest single code unit.
        QStringList probes{QString(), QStringLiteral("zz"), QString(QChar(char16_t(0xFFFF)))};
        for (const auto &stored : reference.entries)
            probes << stored.key << stored.key.chopped(std::min<qsizetype>(1, stored.key.size()))
                   << stored.key + QChar(char16_t(0xAC00));
        for (const QString &key : probes) {
            QCOMPARE(dictionary.findEntry(key), reference.findEntry(key));
            QCOMPARE(dictionary.lookup(key), reference.lookup(key));
        }
    }

    // Key order is the writer's duty: loading does not check it.
    void unsortedKeysLoad()
    {
        // Loading succeeds even though 한 is written before "a".
        KoreanDictionary dictionary;
        QVERIFY(dictionary.load(write(header(2) + entry(kHan, {QStringLiteral("韓")})
                                      + entry(QStringLiteral("a"), {QStringLiteral("x")}))));
    }
};

// Runs the tests without creating an application object; nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestKoreanDictionary)
#include "tst_koreandictionary.moc"
