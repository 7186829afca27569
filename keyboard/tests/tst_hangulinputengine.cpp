// The Hangul engine driven key by key as the panel drives it.
#include "HangulInputEngine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using glyphon::HangulInputEngine;

namespace {

// Encodes a 16-bit value as two little-endian bytes, the byte order the dictionary file uses for
// its counts and lengths; for example 0x0102 becomes the bytes 02 01.
QByteArray u16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The prefix counts UTF-8 bytes, not QChars: "韓" is one QChar but three UTF-8 bytes, so it is
// written as 03 00 followed by those three bytes.
QByteArray lengthPrefixed(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    return u16(quint16(utf8.size())) + utf8;
}

// A one-entry dictionary file: key and its candidates.
QByteArray dictionaryFile(const QString &key, const QStringList &candidates)
{
    // The header is the 8-byte magic followed by two 32-bit little-endian fields, both written as
    // 1.
    QByteArray bytes = QByteArray("GLKRDICT") + QByteArray("\x01\0\0\0\x01\0\0\0", 8);
    const QByteArray utf8 = key.toUtf8();
    // The entry puts the key's byte length and the candidate count before the key bytes, and the
    // length-prefixed candidates follow in list order.
    bytes += u16(quint16(utf8.size())) + u16(quint16(candidates.size())) + utf8;
    for (const QString &candidate : candidates)
        bytes += lengthPrefixed(candidate);
    return bytes;
}

// Offers every character of keys as its own key press; false when any was refused.
bool type(HangulInputEngine &engine, const QString &keys)
{
    bool taken = true;
    for (const QChar key : keys)
        taken = engine.append(QString(key)) && taken;
    return taken;
}

// The order matters: candidates() is compared against this list as a whole, and selectCandidate(0)
// must commit 韓 and selectCandidate(1) 漢.
const QStringList kHanCandidates = {QStringLiteral("韓"), QStringLiteral("漢")};

} // namespace

class TestHangulInputEngine : public QObject
{
    Q_OBJECT

private:
    // Any open or short-write failure ends the whole run with qFatal, because every dictionary
    // test depends on the file. The return value is the full path inside dir.
    QString write(const QByteArray &bytes, const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test dictionary");
        return path;
    }

    // Each call rewrites ko.dict with the single entry 한 → kHanCandidates.
    QString hanDictionary() { return write(dictionaryFile(QStringLiteral("한"), kHanCandidates), "ko.dict"); }

    QTemporaryDir dir;

private Q_SLOTS:
    // init runs before every test function; dir is a member made once with the test object, so its
    // files outlive each test and are only replaced when write truncates them.
    void init() { QVERIFY(dir.isValid()); }

    // Keys follow the standard two-set Korean layout, for example g→ㅎ, k→ㅏ, s→ㄴ, r→ㄱ. Each row
    // gives the preedit expected after all its keys have been accepted.
    void typing_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("preedit");

        QTest::newRow("syllable with final") << "gks"
                                             << "한";
        // ㄴ followed by ㄱ forms no compound final, so the ㄱ is left as a lone initial after the
        // closed 한.
        QTest::newRow("final forms no compound") << "gksr"
                                                 << "한ㄱ";
        QTest::newRow("two syllables") << "gksrmf"
                                       << "한글";
        QTest::newRow("compound final") << "ekfr"
                                        << "닭";
        // A vowel after a compound final takes over its second jamo: 닭 plus ㅏ gives 달 and 가.
        QTest::newRow("compound final splits") << "ekfrk"
                                               << "달가";
        QTest::newRow("compound final then consonant") << "ekfrt"
                                                       << "닭ㅅ";
        QTest::newRow("compound final after a vowel-initial") << "dlfr"
                                                              << "읽";
        QTest::newRow("ㄺ splits before a vowel") << "dlfrk"
                                                  << "일가";
        // A simple final is pulled into the next syllable when a vowel follows: 갓 plus ㅏ gives 가사.
        QTest::newRow("simple final moves on") << "rktk"
                                               << "가사";
        QTest::newRow("ㄳ") << "rkrt"
                            << "갃";
        QTest::newRow("ㄵ") << "dkswk"
                            << "안자";
        QTest::newRow("ㄶ") << "dksg"
                            << "않";
        QTest::newRow("ㄻ") << "tkfa"
                            << "삶";
        QTest::newRow("ㄼ") << "dufq"
                            << "엷";
        QTest::newRow("ㄽ") << "ehft"
                            << "돐";
        QTest::newRow("ㄾ") << "gkfx"
                            << "핥";
        QTest::newRow("ㄿ") << "dmfv"
                            << "읊";
        QTest::newRow("ㅀ") << "dlfg"
                            << "잃";
        // ㅂ and ㅅ form ㅄ (값); the following ㅣ then takes the ㅅ, which leaves 갑시.
        QTest::newRow("ㅄ splits") << "rkqtl"
                                   << "갑시";
        QTest::newRow("compound final takes no third") << "ekfrr"
                                                       << "닭ㄱ";
        QTest::newRow("ㅘ") << "ghk"
                            << "화";
        QTest::newRow("ㅙ") << "dho"
                            << "왜";
        QTest::newRow("ㅚ") << "ghl"
                            << "회";
        QTest::newRow("ㅝ") << "dnj"
                            << "워";
        QTest::newRow("ㅞ") << "dnp"
                            << "웨";
        QTest::newRow("ㅟ") << "dnl"
                            << "위";
        QTest::newRow("ㅢ") << "dml"
                            << "의";
        // ㅘ and ㅣ combine into nothing, so the ㅣ stays as a lone vowel.
        QTest::newRow("compound vowel takes no third") << "ghkl"
                                                       << "화ㅣ";
        QTest::newRow("vowels without compound") << "rkk"
                                                 << "가ㅏ";
        QTest::newRow("lone vowel") << "k"
                                    << "ㅏ";
        QTest::newRow("lone vowels combine") << "hk"
                                             << "ㅘ";
        QTest::newRow("lone vowels stay apart") << "kk"
                                                << "ㅏㅏ";
        // ㅗ cannot join the ㅏ of 가. It starts a lone vowel, and the next ㅏ combines with it into
        // ㅘ.
        QTest::newRow("closed vowel combines with the next") << "rkhk"
                                                             << "가ㅘ";
        QTest::newRow("lone initials") << "rr"
                                       << "ㄱㄱ";
        QTest::newRow("shifted doubled consonant") << "R"
                                                   << "ㄲ";
        QTest::newRow("doubled consonant as final") << "rkR"
                                                    << "갂";
        QTest::newRow("doubled final moves on") << "rkTk"
                                                << "가싸";
        // ㄸ cannot be a final, so after 가 it stays as a lone initial. ㅃ behaves the same way and
        // then takes the next vowel.
        QTest::newRow("ㄸ is never final") << "rkE"
                                           << "가ㄸ";
        QTest::newRow("ㅃ is never final") << "rkQk"
                                           << "가빠";
        QTest::newRow("shifted vowels") << "dOdP"
                                        << "얘예";
        // A has no shifted jamo, so it is read as lower-case a (ㅁ).
        QTest::newRow("upper case without a row of its own") << "AK"
                                                             << "마";
        // A consonant never becomes the final of a lone vowel; it stays separate.
        QTest::newRow("ending in a consonant after a lone vowel") << "kr"
                                                                  << "ㅏㄱ";
    }

    void typing()
    {
        QFETCH(QString, keys);
        QFETCH(QString, preedit);
        HangulInputEngine engine;
        // An empty path loads successfully and leaves the engine with no dictionary, which is why
        // no row may produce candidates.
        QVERIFY(engine.load(QString(), nullptr));
        QVERIFY(type(engine, keys));
        QCOMPARE(engine.preedit(), preedit);
        QVERIFY(engine.candidates().isEmpty());
    }

    void refusedKeys_data()
    {
        QTest::addColumn<QString>("key");
        // Anything outside the layout letters is refused, including the empty string and text that
        // is already Korean.
        QTest::newRow("empty") << "";
        QTest::newRow("digit") << "1";
        QTest::newRow("space") << " ";
        QTest::newRow("punctuation") << ".";
        QTest::newRow("jamo") << "ㄱ";
        QTest::newRow("syllable") << "한";
    }

    void refusedKeys()
    {
        QFETCH(QString, key);
        HangulInputEngine engine;
        QVERIFY(type(engine, QStringLiteral("gks")));
        // A refusal must leave the open syllable exactly as it was, so the next vowel can still
        // take the ㄴ.
        QVERIFY(!engine.append(key));
        QCOMPARE(engine.preedit(), QStringLiteral("한"));
        // The syllable is still open: a following vowel takes its final.
        QVERIFY(engine.append(QStringLiteral("k")));
        QCOMPARE(engine.preedit(), QStringLiteral("하나"));
    }

    void onlyFirstCharacterCounts()
    {
        HangulInputEngine engine;
        // Only the first character of the string counts: "g1" is taken as g, and "1g" is refused
        // because it starts with 1.
        QVERIFY(engine.append(QStringLiteral("g1")));
        QCOMPARE(engine.preedit(), QStringLiteral("ㅎ"));
        QVERIFY(!engine.append(QStringLiteral("1g")));
        QCOMPARE(engine.preedit(), QStringLiteral("ㅎ"));
    }

    void backspace_data()
    {
        QTest::addColumn<QString>("keys");
        // steps holds the preedit expected after each successive backspace; the last entry is
        // always empty.
        QTest::addColumn<QStringList>("steps");

        // While a syllable is still being built, backspace removes one jamo at a time, so 닭 comes
        // apart into 달, 다 and ㄷ.
        QTest::newRow("compound final, jamo by jamo") << "ekfr" << QStringList{"달", "다", "ㄷ", ""};
        QTest::newRow("compound medial under construction") << "dhk" << QStringList{"오", "ㅇ", ""};
        QTest::newRow("lone compound vowel") << "hk" << QStringList{"ㅗ", ""};
        // The lone ㅏ closes 와. The first backspace removes the ㅏ, and the second removes 와 in one
        // go because it is closed.
        QTest::newRow("closed syllable goes whole") << "dhkk" << QStringList{"와", ""};
        QTest::newRow("closed text after construction") << "gksr" << QStringList{"한", ""};
        // Removing the ㅏ of 가 leaves ㄱ as a separate lone initial; it does not rejoin 달 as ㄺ.
        QTest::newRow("migrated final") << "ekfrk" << QStringList{"달ㄱ", "달", ""};
    }

    void backspace()
    {
        QFETCH(QString, keys);
        QFETCH(QStringList, steps);
        HangulInputEngine engine;
        QVERIFY(type(engine, keys));
        for (const QString &preedit : steps) {
            QVERIFY(engine.backspace());
            QCOMPARE(engine.preedit(), preedit);
        }
        // Once the preedit is empty, backspace reports that there was nothing to remove.
        QVERIFY(!engine.backspace());
        QCOMPARE(engine.preedit(), QString());
    }

    void typingContinuesAfterBackspace()
    {
        HangulInputEngine engine;
        QVERIFY(type(engine, QStringLiteral("ekfr")));
        QVERIFY(engine.backspace());
        QVERIFY(type(engine, QStringLiteral("a")));
        // Backspace reopens the syllable: after 닭 → 달, the key a (ㅁ) forms ㄻ and gives 닮.
        QCOMPARE(engine.preedit(), QStringLiteral("닮"));
    }

    void commitDefault()
    {
        HangulInputEngine engine;
        // With nothing composed, commitDefault returns an empty string.
        QCOMPARE(engine.commitDefault(), QString());
        QVERIFY(type(engine, QStringLiteral("gksr")));
        // The preedit is committed as it stands, lone jamo included, and all composition state is
        // cleared.
        QCOMPARE(engine.commitDefault(), QStringLiteral("한ㄱ"));
        QCOMPARE(engine.preedit(), QString());
        QVERIFY(!engine.backspace());
        QCOMPARE(engine.commitDefault(), QString());
        // The next key starts afresh rather than continuing the committed syllable.
        QVERIFY(type(engine, QStringLiteral("k")));
        QCOMPARE(engine.preedit(), QStringLiteral("ㅏ"));
    }

    void selectWithoutCandidates_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("first") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("far") << 9;
    }

    void selectWithoutCandidates()
    {
        QFETCH(int, index);
        HangulInputEngine engine;
        QVERIFY(type(engine, QStringLiteral("gksrmf")));
        // Without a dictionary, any index, whether in range, negative or far past the end, commits
        // the preedit text unchanged; the second call then finds nothing left to commit.
        QCOMPARE(engine.selectCandidate(index), QStringLiteral("한글"));
        QCOMPARE(engine.preedit(), QString());
        QCOMPARE(engine.selectCandidate(index), QString());
    }

    void reset()
    {
        HangulInputEngine engine;
        QVERIFY(engine.load(hanDictionary(), nullptr));
        QVERIFY(type(engine, QStringLiteral("gksrk")));
        // reset drops the preedit, the candidates and the backspace history, but not the loaded
        // dictionary.
        engine.reset();
        QCOMPARE(engine.preedit(), QString());
        QVERIFY(engine.candidates().isEmpty());
        QVERIFY(!engine.backspace());
        // The dictionary survives.
        QVERIFY(type(engine, QStringLiteral("gks")));
        QCOMPARE(engine.candidates(), kHanCandidates);
    }

    // Candidates track the whole preedit after every change: only the exact preedit 한 matches, so
    // 하 and 한ㄱ have none. Backspace back to 한 brings them back, and a refused key leaves them
    // unchanged.
    void candidatesFollowThePreedit()
    {
        HangulInputEngine engine;
        QVERIFY(engine.load(hanDictionary(), nullptr));
        QVERIFY(type(engine, QStringLiteral("gk")));
        QVERIFY(engine.candidates().isEmpty());
        QVERIFY(type(engine, QStringLiteral("s")));
        QCOMPARE(engine.candidates(), kHanCandidates);
        QVERIFY(type(engine, QStringLiteral("r")));
        QVERIFY(engine.candidates().isEmpty());
        QVERIFY(engine.backspace());
        QCOMPARE(engine.candidates(), kHanCandidates);
        QVERIFY(!engine.append(QStringLiteral("1")));
        QCOMPARE(engine.candidates(), kHanCandidates);
    }

    void selectCandidate_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("committed");
        QTest::newRow("first") << 0 << "韓";
        QTest::newRow("second") << 1 << "漢";
        // An index outside the candidate list falls back to committing the preedit itself.
        QTest::newRow("past the end") << 2 << "한";
        QTest::newRow("negative") << -1 << "한";
    }

    void selectCandidate()
    {
        QFETCH(int, index);
        QFETCH(QString, committed);
        HangulInputEngine engine;
        QVERIFY(engine.load(hanDictionary(), nullptr));
        QVERIFY(type(engine, QStringLiteral("gks")));
        QCOMPARE(engine.selectCandidate(index), committed);
        QCOMPARE(engine.preedit(), QString());
        QVERIFY(engine.candidates().isEmpty());
    }

    void load_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("candidatesKept");
        QTest::newRow("empty path keeps the dictionary") << QString() << true;
        QTest::newRow("missing file drops it") << "absent.dict" << false;
        QTest::newRow("damaged file drops it") << "damaged.dict" << false;
    }

    void load()
    {
        QFETCH(QString, second);
        QFETCH(bool, candidatesKept);
        // The damaged file holds only the magic and one more byte, too short for the header that
        // dictionaryFile writes.
        write("GLKRDICT\x02", "damaged.dict");
        HangulInputEngine engine;
        QString error = QStringLiteral("untouched");
        QVERIFY(engine.load(hanDictionary(), &error));
        // The empty path is passed as it is, not joined to dir, so the row really loads an empty
        // path. Every row expects load to return true and to leave error unchanged.
        QVERIFY(engine.load(second.isEmpty() ? second : dir.filePath(second), &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(type(engine, QStringLiteral("gks")));
        // A missing or damaged file drops the dictionary loaded earlier, while an empty path keeps
        // it. Typing works in every case.
        QCOMPARE(engine.candidates(), candidatesKept ? kHanCandidates : QStringList());
        QCOMPARE(engine.commitDefault(), QStringLiteral("한"));
    }
};

// No application object is created; the engine and the file access work without one.
QTEST_APPLESS_MAIN(TestHangulInputEngine)
#include "tst_hangulinputengine.moc"
