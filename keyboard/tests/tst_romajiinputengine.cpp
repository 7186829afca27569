/*
 * Tests the Romaji engine against a small Japanese dictionary that is written afresh before each
 * test. init creates a temporary directory, writes the file and loads a new engine, so no test
 * sees another test's composition. The rows cover several behaviours: how typed romaji becomes
 * kana in the preedit, and how a pending n and doubled consonants settle. They also cover which
 * keys are refused and the 64-character cap. The rest check the hiragana/katakana toggle,
 * candidates that cover only the front of the preedit, and what backspace, reset and a failed load
 * leave behind.
 */
#include "JapaneseDictionaryWriter.h"
#include "RomajiInputEngine.h"

#include <QTemporaryDir>
#include <QtTest>

using glyphon::RomajiInputEngine;
using glyphon::RomajiTable;

namespace {

// Passes the one pos value for both pos fields of jpdict::Word; every word but は uses the default
// 1.
jpdict::Word word(const QString &surface, quint16 cost, quint16 pos = 1)
{
    return jpdict::Word{surface, pos, pos, cost};
}

// いい, かんじ, きょう, は; particles (pos 2) join the word before them.
QByteArray smallDictionary()
{
    jpdict::Contents contents;
    contents.posCount = 4;
    contents.unknownPosId = 3;
    contents.setFlags(2, 1);
    contents.readings
        = {{QStringLiteral("いい"), {word(QStringLiteral("良い"), 100)}},
           {QStringLiteral("かんじ"), {word(QStringLiteral("漢字"), 100), word(QStringLiteral("感じ"), 200)}},
           {QStringLiteral("きょう"), {word(QStringLiteral("今日"), 100), word(QStringLiteral("京"), 200)}},
           {QStringLiteral("は"), {word(QStringLiteral("は"), 0, 2)}}};
    return jpdict::build(contents);
}

// Offers every character of keys; returns what the last append answered.
bool type(RomajiInputEngine &engine, const QString &keys)
{
    // Only the last append's answer is returned; earlier refusals go unseen.
    bool taken = false;
    for (QChar c : keys)
        taken = engine.append(QString(c));
    return taken;
}

} // namespace

class TestRomajiInputEngine : public QObject
{
    Q_OBJECT

private:
    // Recreated in init before each test, so every test gets an empty directory and a freshly
    // loaded engine.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RomajiInputEngine> m_engine;
    // Kept so katakanaMode can load the same file again.
    QString m_path;

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("ja.gld"));
        QVERIFY(jpdict::write(m_path, smallDictionary()));
        m_engine = std::make_unique<RomajiInputEngine>();
        QString error;
        // On failure the message load wrote is printed with the failed check.
        QVERIFY2(m_engine->load(m_path, &error), qPrintable(error));
    }

    // Walks the whole table: each romaji key appears once and maps to non-empty kana. n and nn
    // must stay out of it because the engine settles n itself, as nna giving んあ and nya giving にゃ
    // show.
    void tableKeysAreUnique()
    {
        QSet<QString> keys;
        for (const RomajiTable::Entry &e : RomajiTable::table()) {
            QVERIFY2(!keys.contains(e.romaji), qPrintable(e.romaji));
            keys.insert(e.romaji);
            QVERIFY(!e.kana.isEmpty());
        }
        QVERIFY(!keys.contains(QStringLiteral("n")));
        QVERIFY(!keys.contains(QStringLiteral("nn")));
    }

    void convertsRomaji_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("preedit");
        QTest::addColumn<QString>("committed");
        // The key string doubles as the row name.
        const auto row = [](const char *keys, const char *preedit, const char *committed) {
            QTest::newRow(keys) << QString::fromUtf8(keys) << QString::fromUtf8(preedit)
                                << QString::fromUtf8(committed);
        };
        row("kanji", "かんじ", "かんじ");
        row("konnnichiha", "こんにちは", "こんにちは");
        // nn settles into one ん, and the a after it composes on its own.
        row("nna", "んあ", "んあ");
        // A third n starts a new pending n, which commitDefault turns into ん.
        row("nnn", "んn", "んん");
        // The final n stays pending in the preedit and commits as ん.
        row("shinbun", "しんぶn", "しんぶん");
        row("kitte", "きって", "きって");
        // A doubled consonant yields っ: tch and cch both give まっちゃ.
        row("matcha", "まっちゃ", "まっちゃ");
        row("maccha", "まっちゃ", "まっちゃ");
        row("xtu", "っ", "っ");
        row("ltsu", "っ", "っ");
        row("xn", "ん", "ん");
        row("wo", "を", "を");
        row("-", "ー", "ー");
        row("ー", "ー", "ー");
        row("n-", "んー", "んー");
        row("vu", "ゔ", "ゔ");
        row("tha", "てゃ", "てゃ");
        row("ye", "いぇ", "いぇ");
        // Before y the pending n already shows as ん, yet nya still composes にゃ, so that ん is only
        // shown, not settled.
        row("ny", "んy", "んy");
        row("nya", "にゃ", "にゃ");
        row("kyoukyo", "きょうきょ", "きょうきょ");
        row("sitituhuzi", "しちつふじ", "しちつふじ");
        row("xyaltsu", "ゃっ", "ゃっ");
        row("k", "k", "k");
        row("ky", "ky", "ky");
        row("q", "q", "q");
        // qq still gives っ though no key starts with q; the second q stays as typed.
        row("qq", "っq", "っq");
        row("whu", "wふ", "wふ"); // no key begins with whu: the w passes through
        // Capitals are lowered before conversion.
        row("KANJI", "かんじ", "かんじ");
    }

    void convertsRomaji()
    {
        QFETCH(QString, keys);
        QFETCH(QString, preedit);
        QFETCH(QString, committed);
        // type answers only for the last key, so this checks that the final key was taken.
        QVERIFY(type(*m_engine, keys));
        QCOMPARE(m_engine->preedit(), preedit);
        QCOMPARE(m_engine->commitDefault(), committed);
        QVERIFY(m_engine->preedit().isEmpty());
        QVERIFY(m_engine->candidates().isEmpty());
        // A second commit on the empty preedit returns an empty QString.
        QCOMPARE(m_engine->commitDefault(), QString());
    }

    // Keys the engine does not compose are refused; only a pending n is settled by them.
    void refusesOtherKeys_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("preedit");
        QTest::addColumn<QString>("thenA"); // the preedit after a further "a"
        // An apostrophe after n is refused yet settles the n into ん, so the later a composes あ on
        // its own.
        QTest::newRow("apostrophe after n")
            << QStringLiteral("n") << QStringLiteral("'") << QStringLiteral("ん") << QStringLiteral("んあ");
        QTest::newRow("digit after kan") << QStringLiteral("kan") << QStringLiteral("1") << QStringLiteral("かん")
                                         << QStringLiteral("かんあ");
        QTest::newRow("apostrophe after ka")
            << QStringLiteral("ka") << QStringLiteral("'") << QStringLiteral("か") << QStringLiteral("かあ");
        // After ny the full stop is refused and settles nothing: the y stays, and the a then makes
        // にゃ.
        QTest::newRow("after ny") << QStringLiteral("ny") << QStringLiteral(".") << QStringLiteral("んy")
                                  << QStringLiteral("にゃ");
        QTest::newRow("on nothing") << QString() << QStringLiteral("'") << QString() << QStringLiteral("あ");
        // A two-character or empty key is refused without settling the pending n, which the a then
        // turns into な.
        QTest::newRow("two characters") << QStringLiteral("n") << QStringLiteral("na") << QStringLiteral("n")
                                        << QStringLiteral("な");
        QTest::newRow("empty text") << QStringLiteral("n") << QString() << QStringLiteral("n") << QStringLiteral("な");
        QTest::newRow("letter outside a-z")
            << QStringLiteral("k") << QStringLiteral("é") << QStringLiteral("k") << QStringLiteral("か");
    }

    void refusesOtherKeys()
    {
        QFETCH(QString, before);
        QFETCH(QString, key);
        QFETCH(QString, preedit);
        QFETCH(QString, thenA);
        type(*m_engine, before);
        QVERIFY(!m_engine->append(key));
        QCOMPARE(m_engine->preedit(), preedit);
        QVERIFY(m_engine->append(QStringLiteral("a")));
        QCOMPARE(m_engine->preedit(), thenA);
    }

    void refusesThe65thRomajiCharacter()
    {
        // 63 a's and an n fill the 64-character cap, counted in romaji as typed rather than in
        // kana shown.
        QVERIFY(type(*m_engine, QString(63, QLatin1Char('a'))));
        QVERIFY(m_engine->append(QStringLiteral("n")));
        QVERIFY(!m_engine->append(QStringLiteral("a")));
        QCOMPARE(m_engine->preedit(), QString(63, QChar(0x3042)) + QLatin1Char('n'));
        // A full buffer refuses even the key that would settle the pending n.
        QVERIFY(!m_engine->append(QStringLiteral("'")));
        QVERIFY(!m_engine->append(QStringLiteral("a")));
        // commitDefault still settles the pending n left in the full buffer.
        QCOMPARE(m_engine->commitDefault(), QString(63, QChar(0x3042)) + QChar(0x3093));
    }

    void katakanaMode()
    {
        QCOMPARE(m_engine->idleHint(), QStringLiteral("あ"));
        // Toggling with an empty preedit changes only the hint.
        m_engine->toggleKanaMode();
        QCOMPARE(m_engine->idleHint(), QStringLiteral("カ"));
        QVERIFY(m_engine->preedit().isEmpty());
        QVERIFY(m_engine->candidates().isEmpty());

        type(*m_engine, QStringLiteral("kan"));
        QCOMPARE(m_engine->preedit(), QStringLiteral("カn"));
        // The first candidate is カ alone, without the pending n, while commitDefault settles the n
        // and returns カン.
        QCOMPARE(m_engine->candidates().value(0), QStringLiteral("カ"));
        QCOMPARE(m_engine->commitDefault(), QStringLiteral("カン"));

        type(*m_engine, QStringLiteral("kanji"));
        // In katakana mode the katakana reading leads and the dictionary's 漢字 follows.
        QCOMPARE(m_engine->candidates().value(0), QStringLiteral("カンジ"));
        QCOMPARE(m_engine->candidates().value(1), QStringLiteral("漢字"));
        // Toggling back converts the preedit itself to hiragana and moves the katakana reading to
        // the end of the list.
        m_engine->toggleKanaMode();
        QCOMPARE(m_engine->preedit(), QStringLiteral("かんじ"));
        QCOMPARE(m_engine->candidates().value(0), QStringLiteral("漢字"));
        QCOMPARE(m_engine->candidates().last(), QStringLiteral("カンジ"));

        // The mode outlives reset and load.
        m_engine->toggleKanaMode();
        m_engine->reset();
        QVERIFY(m_engine->load(m_path, nullptr));
        QCOMPARE(m_engine->idleHint(), QStringLiteral("カ"));
    }

    void toKatakana_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("katakana");
        // Checks both ends of the converted hiragana range.
        QTest::newRow("range ends") << QStringLiteral("ぁゖ") << QStringLiteral("ァヶ");
        QTest::newRow("iteration marks") << QStringLiteral("ゝゞゟ") << QStringLiteral("ヽヾヿ");
        // Characters outside the converted ranges pass through unchanged, including ー, Latin
        // letters, katakana and kanji.
        QTest::newRow("outside the ranges")
            << QStringLiteral("゗゘゙゚゛゜ーkア漢") << QStringLiteral("゗゘゙゚゛゜ーkア漢");
        QTest::newRow("word") << QStringLiteral("ゔぁいおりん") << QStringLiteral("ヴァイオリン");
    }

    void toKatakana()
    {
        QFETCH(QString, text);
        QFETCH(QString, katakana);
        QCOMPARE(RomajiInputEngine::toKatakana(text), katakana);
    }

    void selectsCandidatesThatCoverAPrefix()
    {
        // The trailing k is romaji not yet settled into kana.
        type(*m_engine, QStringLiteral("kyouhaiik"));
        QCOMPARE(m_engine->preedit(), QStringLiteral("きょうはいいk"));
        const QStringList candidates = m_engine->candidates();
        // The particle は joins the word before it, so 今日は良い leads; the list ends with the katakana
        // of the settled kana only, without the k.
        QCOMPARE(candidates.value(0), QStringLiteral("今日は良い"));
        QVERIFY(candidates.contains(QStringLiteral("京は")));
        QCOMPARE(candidates.last(), QStringLiteral("キョウハイイ"));

        // Out-of-range indexes return an empty string and leave the candidate list as it was.
        QCOMPARE(m_engine->selectCandidate(-1), QString());
        QCOMPARE(m_engine->selectCandidate(int(candidates.size())), QString());
        QCOMPARE(m_engine->candidates(), candidates);

        // Selecting 京 consumes only the kana of きょう, leaving the rest with its pending k.
        QCOMPARE(m_engine->selectCandidate(int(candidates.indexOf(QStringLiteral("京")))), QStringLiteral("京"));
        QCOMPARE(m_engine->preedit(), QStringLiteral("はいいk"));
        QCOMPARE(m_engine->candidates().value(0), QStringLiteral("は良い"));

        QVERIFY(m_engine->append(QStringLiteral("a")));
        QCOMPARE(m_engine->preedit(), QStringLiteral("はいいか"));
        // The first candidate now covers the whole preedit, か included, so selecting it empties
        // the composition.
        QCOMPARE(m_engine->selectCandidate(0), QStringLiteral("は良いか"));
        QVERIFY(m_engine->preedit().isEmpty());
        QVERIFY(m_engine->candidates().isEmpty());
    }

    void backspaceRemovesRomajiThenKana()
    {
        QVERIFY(!m_engine->backspace());
        type(*m_engine, QStringLiteral("ka"));
        // Backspace right after ka leaves the k to compose again instead of removing the whole
        // kana.
        QVERIFY(m_engine->backspace());
        QCOMPARE(m_engine->preedit(), QStringLiteral("k"));
        // A lone unsettled consonant has no candidates.
        QVERIFY(m_engine->candidates().isEmpty());
        QVERIFY(m_engine->backspace());
        QVERIFY(!m_engine->backspace());

        // Settled kana lose one code unit at a time.
        type(*m_engine, QStringLiteral("kyouhaii"));
        // Selecting 今日 leaves はいい as settled kana.
        m_engine->selectCandidate(int(m_engine->candidates().indexOf(QStringLiteral("今日"))));
        QVERIFY(m_engine->backspace());
        QCOMPARE(m_engine->preedit(), QStringLiteral("はい"));
        // The apostrophe is refused but settles the n into ん.
        type(*m_engine, QStringLiteral("n'"));
        QCOMPARE(m_engine->preedit(), QStringLiteral("はいん"));
        // The settled ん goes in one backspace.
        QVERIFY(m_engine->backspace());
        QCOMPARE(m_engine->preedit(), QStringLiteral("はい"));
    }

    void resetKeepsOnlyTheDictionaryAndMode()
    {
        type(*m_engine, QStringLiteral("kanji"));
        QVERIFY(!m_engine->candidates().isEmpty());
        // reset drops the preedit and candidates; the next kanji shows the dictionary is still
        // loaded.
        m_engine->reset();
        QVERIFY(m_engine->preedit().isEmpty());
        QVERIFY(m_engine->candidates().isEmpty());
        type(*m_engine, QStringLiteral("kanji"));
        QCOMPARE(m_engine->candidates().value(0), QStringLiteral("漢字"));
    }

    void failedLoadReportsTheDictionaryMessage()
    {
        type(*m_engine, QStringLiteral("ka"));
        const QString missing = m_dir->filePath(QStringLiteral("missing.gld"));
        QString error;
        // A missing file fails with a message naming the path, and the composition started before
        // is dropped.
        QVERIFY(!m_engine->load(missing, &error));
        QCOMPARE(error, QStringLiteral("Cannot open Japanese dictionary: %1").arg(missing));
        QVERIFY(m_engine->preedit().isEmpty());
        // Without a dictionary the engine still composes and offers the kana themselves.
        type(*m_engine, QStringLiteral("kanji"));
        // Candidates fall back to the kana and their katakana reading.
        QCOMPARE(m_engine->candidates(), (QStringList{QStringLiteral("かんじ"), QStringLiteral("カンジ")}));
    }
};

QTEST_GUILESS_MAIN(TestRomajiInputEngine)
#include "tst_romajiinputengine.moc"
