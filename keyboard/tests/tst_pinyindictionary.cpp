// The Pinyin dictionary reader: every boundary of the file format with its message, and exact,
// limited lookups over a loaded file.
#include "PinyinDictionary.h"
#include "PinyinDictionaryWriter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace pinyintest;
using glyphon::PinyinDictionary;

namespace {

// Each message is compared as exact text, so a change of wording in the reader must be matched
// here.
const QString kSize = QStringLiteral("Pinyin dictionary size is invalid");
const QString kMagic = QStringLiteral("Pinyin dictionary magic is invalid");
const QString kHeader = QStringLiteral("Pinyin dictionary header is invalid");
const QString kEntry = QStringLiteral("Pinyin dictionary entry is invalid");
const QString kKeys = QStringLiteral("Pinyin dictionary keys are not normalized and sorted");
const QString kCandidate = QStringLiteral("Pinyin dictionary candidate is invalid");
const QString kTrailing = QStringLiteral("Pinyin dictionary has trailing or truncated data");

// 16,777,216 bytes, the largest file that passes the size check.
constexpr qint64 kMiB16 = 16 * 1024 * 1024;

// An entry whose key length and candidate count are written as given, not as the data says.
QByteArray rawEntry(quint32 keyLength, quint32 candidateCount, const QByteArray &rest)
{
    QByteArray out;
    // Both fields are written with appendU16, so they take four bytes before the rest.
    appendU16(out, keyLength);
    appendU16(out, candidateCount);
    return out + rest;
}

// A candidate as the reader expects it: its byte length, then its bytes.
QByteArray candidate(const QByteArray &text)
{
    QByteArray out;
    appendU16(out, quint32(text.size()));
    return out + text;
}

// Gives count distinct texts; texts(3, "s") gives s0, s1, s2.
QList<QByteArray> texts(int count, const char *stem)
{
    QList<QByteArray> out;
    for (int i = 0; i < count; ++i)
        out.append(QByteArray(stem) + QByteArray::number(i));
    return out;
}

} // namespace

class TestPinyinDictionary : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole test object, and each call to write replaces the same file.
    QTemporaryDir dir;

    QString write(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("pinyin.dict"));
        // QVERIFY cannot be used in a function that returns a value, so a failed write ends the
        // run.
        if (!writeFile(path, bytes))
            qFatal("cannot write the test dictionary");
        return path;
    }

private Q_SLOTS:
    void load_data();
    void load();
    void openFailure_data();
    void openFailure();
    void lookup_data();
    void lookup();
};

void TestPinyinDictionary::load_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // empty: the file loads

    const QByteArray one = entry("a", {"啊"});

    // The arithmetic in the next rows treats the header as 16 bytes, so a file shorter than that
    // is refused for its size.
    QTest::newRow("15 bytes") << header(1).left(15) << kSize;
    QTest::newRow("16 MiB + 1") << (header(1) + QByteArray(kMiB16 + 1 - 16, '\0')) << kSize;
    // Exactly 16 MiB passes the size check. The zero padding then fails as an entry, since its key
    // length reads as 0.
    QTest::newRow("16 MiB passes the size check") << (header(1) + QByteArray(kMiB16 - 16, '\0')) << kEntry;
    // The magic is the first 8 bytes.
    QTest::newRow("magic") << ("GLPYDICX" + header(1).mid(8) + one) << kMagic;
    QTest::newRow("version 2") << (header(1, 2) + one) << kHeader;
    // The entry count must lie from 1 to 500000. A count of 500000 passes the header and fails
    // only because no entries follow.
    QTest::newRow("entry count 0") << (header(0) + one) << kHeader;
    QTest::newRow("entry count 500001") << (header(500001) + one) << kHeader;
    QTest::newRow("entry count 500000 passes the header") << header(500000) << kEntry;
    QTest::newRow("no room for the entry") << header(1) << kEntry;
    QTest::newRow("entry header cut") << (header(1) + one.left(3)) << kEntry;
    // Key length must be 1 to 64 and candidate count 1 to 128. The largest allowed values load in
    // the last row.
    QTest::newRow("key length 0") << (header(1) + rawEntry(0, 1, candidate("x"))) << kEntry;
    QTest::newRow("key length 65") << (header(1) + rawEntry(65, 1, QByteArray(65, 'a') + candidate("x"))) << kEntry;
    QTest::newRow("candidate count 0") << (header(1) + rawEntry(1, 0, "a")) << kEntry;
    QTest::newRow("candidate count 129") << (header(1) + rawEntry(1, 129, "a" + candidate("x").repeated(129))) << kEntry;
    QTest::newRow("key past the end") << (header(1) + rawEntry(5, 1, "ab")) << kEntry;
    // Missing whole entries are reported as entry errors, while a cut inside a candidate list is
    // reported as a candidate error.
    QTest::newRow("more entries promised") << (header(3) + entry("a", {"x"}) + entry("b", {"y"})) << kEntry;
    QTest::newRow("cut inside a candidate list") << (header(2) + entry("a", {"x"}) + entry("b", {"y", "z"}).chopped(3)) << kCandidate;
    // Each candidate must be 1 to 256 bytes long.
    QTest::newRow("candidate length 0") << (header(1) + rawEntry(1, 1, "a" + candidate(""))) << kCandidate;
    QTest::newRow("candidate of 257 bytes") << (header(1) + rawEntry(1, 1, "a" + candidate(QByteArray(257, 'x')))) << kCandidate;
    QTest::newRow("candidate length cut") << (header(1) + rawEntry(1, 1, "a\x01")) << kCandidate;
    // Every byte must belong to an entry.
    QTest::newRow("trailing byte") << (header(1) + one + QByteArray(1, '\0')) << kTrailing;
    // Keys must be strictly ascending by bytes, so equal keys also fail, and a key must come after
    // its own prefix.
    QTest::newRow("equal keys") << (header(2) + entry("ma", {"x"}) + entry("ma", {"y"})) << kKeys;
    QTest::newRow("descending keys") << (header(2) + entry("mb", {"x"}) + entry("ma", {"y"})) << kKeys;
    QTest::newRow("longer key first") << (header(2) + entry("za", {"x"}) + entry("z", {"y"})) << kKeys;
    // Keys may hold only lowercase letters and dots; upper case, digits, apostrophes and high
    // bytes are refused.
    QTest::newRow("upper case") << (header(1) + entry("Ma", {"x"})) << kKeys;
    QTest::newRow("digit") << (header(1) + entry("ma1", {"x"})) << kKeys;
    QTest::newRow("apostrophe") << (header(1) + entry("xi'an", {"x"})) << kKeys;
    QTest::newRow("high byte") << (header(1) + entry("m\xe1", {"x"})) << kKeys;

    // '.' sorts below 'a', so z, z.g, za is ascending.
    QTest::newRow("prefix before its extensions") << dictionary({{"z", {"x"}}, {"z.g", {"y"}}, {"za", {"z"}}}) << QString();
    // 127 generated candidates plus one of 256 bytes make the largest count of 128.
    QTest::newRow("largest key, count and candidate") << dictionary({{QByteArray(64, 'z'), texts(127, "c") << QByteArray(256, 'x')}}) << QString();
    // clang-format on
}

void TestPinyinDictionary::load()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    PinyinDictionary dict;
    QString error = QStringLiteral("stale");
    // A good file is loaded first, so each row also tests reloading over a loaded dictionary.
    // Success must leave error null, not only empty.
    QVERIFY(dict.load(write(dictionary({{"a", {"before"}}})), &error));
    QVERIFY(error.isNull());

    const QString path = write(bytes);
    QCOMPARE(dict.load(path, &error), message.isEmpty());
    QCOMPARE(error, message);
    // A failed reload keeps nothing of the previous file.
    if (!message.isEmpty())
        QVERIFY(dict.lookup("a", 10).isEmpty());

    PinyinDictionary quiet;
    // A fresh reader given no error pointer must reach the same result.
    QCOMPARE(quiet.load(path, nullptr), message.isEmpty());
}

void TestPinyinDictionary::openFailure_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << "absent.dict";
    QTest::newRow("directory") << "folder.dict";
    // clang-format on
}

void TestPinyinDictionary::openFailure()
{
    QFETCH(QString, name);
    // The folder is made in every row so that it exists when the directory row opens it.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.dict")));
    const QString path = dir.filePath(name);
    PinyinDictionary dict;
    QString error;
    QVERIFY(!dict.load(path, &error));
    QCOMPARE(error, QStringLiteral("Cannot open Pinyin dictionary: %1").arg(path));
    // A failed first load leaves the reader with no entries.
    QVERIFY(dict.lookup("a", 1).isEmpty());
}

void TestPinyinDictionary::lookup_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");

    // Only whole keys match, so a prefix of a stored key finds nothing.
    QTest::newRow("whole entry") << QByteArray("zhong") << 5 << QStringList{"中", "种"};
    QTest::newRow("prefix finds nothing") << QByteArray("zh") << 5 << QStringList{};
    // The limit returns the first candidates in file order.
    QTest::newRow("first in file order") << QByteArray("shi") << 3 << QStringList{"s0", "s1", "s2"};
    QTest::newRow("limit 0") << QByteArray("zhong") << 0 << QStringList{};
    QTest::newRow("negative limit") << QByteArray("zhong") << -1 << QStringList{};
    QTest::newRow("empty key") << QByteArray() << 5 << QStringList{};
    QTest::newRow("before the first key") << QByteArray("a") << 5 << QStringList{};
    QTest::newRow("after the last key") << QByteArray("zz") << 5 << QStringList{};
    QTest::newRow("longer than a stored key") << QByteArray("zhongg") << 5 << QStringList{};
    QTest::newRow("abbreviation key") << QByteArray("z.g") << 5 << QStringList{"中国"};
    // Bytes that are not valid UTF-8 come back with the replacement character instead of being
    // refused.
    QTest::newRow("invalid UTF-8") << QByteArray("ma") << 5 << QStringList{QString(QChar(0xFFFD)) + "x"};
    // clang-format on
}

void TestPinyinDictionary::lookup()
{
    QFETCH(QByteArray, key);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);

    PinyinDictionary dict;
    // The keys are given in ascending order, as load requires.
    QVERIFY(dict.load(
        write(dictionary({{"ma", {"\xffx"}}, {"shi", texts(10, "s")}, {"z.g", {"中国"}}, {"zhong", {"中", "种"}}})),
        nullptr));
    QCOMPARE(dict.lookup(key, limit), expected);
}

QTEST_GUILESS_MAIN(TestPinyinDictionary)
#include "tst_pinyindictionary.moc"
