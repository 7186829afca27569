// Tests of the language packs the build produced: they load through the keyboard's own loader
// and readers, and the engines and the panel convert real text with them.
#include "InputEngine.h"
#include "JapaneseDictionary.h"
#include "KeyboardManager.h"
#include "KeyboardPanel.h"
#include "KoreanDictionary.h"
#include "KoreanReferenceReader.h"
#include "LanguagePackLoader.h"
#include "PinyinDictionary.h"
#include "PinyinSyllables.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QtTest>

using glyphon::KeyboardLayout;
using glyphon::KeyboardPanel;
using glyphon::LanguagePackLoader;

namespace {

KeyboardLayout pack(const QString &locale)
{
    QString error;
    const KeyboardLayout layout
        = LanguagePackLoader::loadFromDirectory(QDir(QStringLiteral(HALVO_PACK_DIR)).filePath(locale), &error);
    if (!error.isEmpty())
        qWarning("%s: %s", qPrintable(locale), qPrintable(error));
    return layout;
}

// A text field as the panel sees it: commits are inserted, and a key the panel does not consume
// types its text.
struct Field
{
    QString text;
};

void press(KeyboardPanel &panel, Field &field, int key, const QString &text)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    if (!panel.handlePhysicalKey(&event))
        field.text += text;
}

void typeKeys(KeyboardPanel &panel, Field &field, const QString &keys)
{
    for (QChar c : keys) {
        if (c == QLatin1Char(' '))
            press(panel, field, Qt::Key_Space, QStringLiteral(" "));
        else if (c == QLatin1Char('\r'))
            press(panel, field, Qt::Key_Return, QStringLiteral("\r"));
        else if (c.isDigit())
            press(panel, field, Qt::Key_0 + c.digitValue(), QString(c));
        else
            press(panel, field, Qt::Key_A + c.toUpper().unicode() - 'A', QString(c));
    }
}

} // namespace

class TestBuiltPacks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void discoveryListsAllFourLanguages();
    void packsAreValid_data();
    void packsAreValid();
    void dictionariesLoadThroughTheirReaders();
    void koreanAnswersAsTheDecodingReader();
    void conversions_data();
    void conversions();
    void hangulOffersHanjaOfTheWord();
    void pinyinLeavesNoLetters_data();
    void pinyinLeavesNoLetters();
    void physicalKeysOnTheRealPacks_data();
    void physicalKeysOnTheRealPacks();
    void managerTypesIntoAField_data();
    void managerTypesIntoAField();
};

void TestBuiltPacks::discoveryListsAllFourLanguages()
{
    QCOMPARE(LanguagePackLoader::discoverLanguages(QStringLiteral(HALVO_PACK_DIR)),
             (QStringList{"en-US", "ja-JP", "ko-KR", "zh-CN"}));
}

void TestBuiltPacks::packsAreValid_data()
{
    // clang-format off
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("engine");
    QTest::newRow("Chinese") << "zh-CN" << "pinyin";
    QTest::newRow("Japanese") << "ja-JP" << "romaji";
    QTest::newRow("Korean") << "ko-KR" << "hangul";
    // clang-format on
}

void TestBuiltPacks::packsAreValid()
{
    QFETCH(QString, locale);
    QFETCH(QString, engine);
    const KeyboardLayout layout = pack(locale);
    QVERIFY(layout.isValid());
    QCOMPARE(layout.locale, locale);
    QCOMPARE(layout.engine, engine);
    QVERIFY(QFileInfo(layout.dictionaryPath).isFile());
    KeyboardPanel panel;
    QString error;
    QVERIFY2(panel.setKeyboardLayout(layout, &error), qPrintable(error));

    // PACK_SCREENSHOT_DIR=<folder> saves a picture of each pack's keys, to look at under Xvfb.
    const QString shots = qEnvironmentVariable("PACK_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        panel.resize(1200, 320);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(panel.grab().save(QDir(shots).filePath(locale + QStringLiteral(".png"))));
        // And composing a word, its candidates in the bar.
        const QString word = locale == QLatin1String("zh-CN")   ? QStringLiteral("zhongguo")
                             : locale == QLatin1String("ja-JP") ? QStringLiteral("nihongo")
                                                                : QStringLiteral("gksrnr");
        Field field;
        typeKeys(panel, field, word);
        QCoreApplication::processEvents(); // let the bar lay out its new buttons
        QVERIFY(panel.grab().save(QDir(shots).filePath(locale + QStringLiteral("-composing.png"))));
    }
}

void TestBuiltPacks::dictionariesLoadThroughTheirReaders()
{
    QString error;
    glyphon::PinyinDictionary pinyin;
    QVERIFY2(pinyin.load(pack(QStringLiteral("zh-CN")).dictionaryPath, &error), qPrintable(error));
    QCOMPARE(pinyin.lookup("zhongguo", 1), QStringList{QStringLiteral("中国")});

    glyphon::JapaneseDictionary japanese;
    QVERIFY2(japanese.load(pack(QStringLiteral("ja-JP")).dictionaryPath, &error), qPrintable(error));
    QVERIFY(japanese.lookup(QStringLiteral("にほんご"), 10).contains(QStringLiteral("日本語")));
    // Particles join the word before them when candidates are cut into segments.
    const auto particle = japanese.words(QStringLiteral("は"), 0);
    QVERIFY(!particle.isEmpty());
    QVERIFY(std::any_of(particle.begin(), particle.end(),
                        [&](const glyphon::JapaneseDictionary::Word &w) { return japanese.posFlags(w.leftId) & 1; }));

    glyphon::KoreanDictionary korean;
    QVERIFY(korean.load(pack(QStringLiteral("ko-KR")).dictionaryPath));
    QVERIFY(korean.lookup(QStringLiteral("한국")).contains(QStringLiteral("韓國")));
}

// Every key of the built Korean table, and each one cut by a letter, answered exactly as a reader
// that decodes the whole table first.
void TestBuiltPacks::koreanAnswersAsTheDecodingReader()
{
    const QString path = pack(QStringLiteral("ko-KR")).dictionaryPath;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const glyphon_test::KoreanReferenceReader reference(file.readAll());
    QVERIFY(reference.entries.size() > 1000);
    glyphon::KoreanDictionary korean;
    QVERIFY(korean.load(path));
    for (const auto &stored : reference.entries) {
        for (const QString &key : {stored.key, stored.key.chopped(std::min<qsizetype>(1, stored.key.size()))}) {
            if (korean.findEntry(key) != reference.findEntry(key) || korean.lookup(key) != reference.lookup(key))
                QFAIL(qPrintable(QStringLiteral("answers differ for %1").arg(key)));
        }
    }
}

void TestBuiltPacks::conversions_data()
{
    // clang-format off
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("within"); // among the first n candidates; 0 for anywhere
    QTest::newRow("full Pinyin") << "zh-CN" << "zhongguo" << "中国" << 3;
    QTest::newRow("initials") << "zh-CN" << "zg" << "中国" << 0;
    QTest::newRow("another word") << "zh-CN" << "beijing" << "北京" << 3;
    QTest::newRow("romaji") << "ja-JP" << "nihongo" << "日本語" << 3;
    QTest::newRow("romaji sentence") << "ja-JP" << "watashihagakuseidesu" << "私は学生です" << 3;
    // Scored as the lexicon scores, ranked by how often spellings are written, katakana names last.
    QTest::newRow("romaji: measurement checked") << "ja-JP" << "sokuteikekkawokakuninshimashita" << "測定結果を確認しました" << 1;
    QTest::newRow("romaji: approved") << "ja-JP" << "shouninsaremashita" << "承認されました" << 1;
    QTest::newRow("romaji: particles") << "ja-JP" << "deha" << "では" << 1;
    QTest::newRow("romaji: one particle") << "ja-JP" << "ni" << "に" << 1;
    QTest::newRow("romaji: surname Suzuki") << "ja-JP" << "suzuki" << "鈴木" << 1;
    QTest::newRow("romaji: surname Nakamura") << "ja-JP" << "nakamura" << "中村" << 1;
    QTest::newRow("hangul") << "ko-KR" << "gksrnr" << "韓國" << 0;
    // clang-format on
}

void TestBuiltPacks::conversions()
{
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(QString, wanted);
    QFETCH(int, within);
    const KeyboardLayout layout = pack(locale);
    auto engine = glyphon::createInputEngine(layout.engine);
    QVERIFY(engine);
    QString error;
    QVERIFY2(engine->load(layout.dictionaryPath, &error), qPrintable(error));
    for (QChar c : typed)
        QVERIFY(engine->append(QString(c)));
    const QStringList candidates = engine->candidates();
    const int at = int(candidates.indexOf(wanted));
    QVERIFY2(at >= 0 && (within == 0 || at < within),
             qPrintable(QStringLiteral("%1 at %2 of %3").arg(wanted).arg(at).arg(candidates.mid(0, 10).join(u' '))));
}

void TestBuiltPacks::hangulOffersHanjaOfTheWord()
{
    const KeyboardLayout layout = pack(QStringLiteral("ko-KR"));
    auto engine = glyphon::createInputEngine(layout.engine);
    QVERIFY(engine->load(layout.dictionaryPath, nullptr));
    for (QChar c : QStringLiteral("gksrnr"))
        QVERIFY(engine->append(QString(c)));
    QCOMPARE(engine->preedit(), QStringLiteral("한국"));
    QVERIFY(engine->candidates().contains(QStringLiteral("韓國")));
    QCOMPARE(engine->selectCandidate(int(engine->candidates().indexOf(QStringLiteral("韓國")))),
             QStringLiteral("韓國"));
    QCOMPARE(engine->preedit(), QString());
}

// The longest stored prefix is taken only when the rest still reads as syllables, so committing
// the whole input never hands back Latin letters, and the first choice never strands any.
void TestBuiltPacks::pinyinLeavesNoLetters_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("notFirst");
    QTest::newRow("an gui cheng cao zuo") << "anguichengcaozuo" << "昂";
    QTest::newRow("ke jian guang") << "kejianguang" << "可将";
    QTest::newRow("luo ting") << "luoting" << "裸体";
    // clang-format on
}

void TestBuiltPacks::pinyinLeavesNoLetters()
{
    QFETCH(QString, typed);
    QFETCH(QString, notFirst);
    const KeyboardLayout layout = pack(QStringLiteral("zh-CN"));
    auto engine = glyphon::createInputEngine(layout.engine);
    QVERIFY(engine->load(layout.dictionaryPath, nullptr));
    for (QChar c : typed)
        QVERIFY(engine->append(QString(c)));
    const QStringList candidates = engine->candidates();
    QVERIFY(!candidates.isEmpty());
    QVERIFY2(candidates.first() != notFirst, qPrintable(candidates.mid(0, 10).join(u' ')));

    // The first choice consumes whole syllables (罗 of luo, or a word of luo ting).
    const QString first = engine->selectCandidate(0);
    QVERIFY2(glyphon::readsAsPinyin(engine->preedit()), qPrintable(first + QLatin1Char(' ') + engine->preedit()));
    QString committed = first;
    while (!engine->preedit().isEmpty())
        committed += engine->commitDefault();
    for (QChar c : committed)
        QVERIFY2(c.unicode() > 0x7F, qPrintable(committed));
}

void TestBuiltPacks::physicalKeysOnTheRealPacks_data()
{
    // clang-format off
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("typed");
    QTest::newRow("hangul space ends the word") << "ko-KR" << "gksrnr tkfka\r" << "한국 사람";
    QTest::newRow("hangul digit follows the syllable") << "ko-KR" << "gks1" << "한1";
    QTest::newRow("hangul zero too") << "ko-KR" << "rk0" << "가0";
    QTest::newRow("pinyin space picks the first") << "zh-CN" << "zhongguo " << "中国";
    QTest::newRow("pinyin digit picks on the page") << "zh-CN" << "zhongguo1" << "中国";
    // clang-format on
}

void TestBuiltPacks::physicalKeysOnTheRealPacks()
{
    QFETCH(QString, locale);
    QFETCH(QString, keys);
    QFETCH(QString, typed);
    KeyboardPanel panel;
    QString error;
    QVERIFY2(panel.setKeyboardLayout(pack(locale), &error), qPrintable(error));
    Field field;
    connect(&panel, &KeyboardPanel::commitRequested, this, [&](const QString &text) { field.text += text; });
    typeKeys(panel, field, keys);
    QCOMPARE(field.text, typed);
}

void TestBuiltPacks::managerTypesIntoAField_data()
{
    // clang-format off
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("keys"); // '\r' stands for Return
    QTest::addColumn<QString>("typed");
    QTest::newRow("Korean words and a space") << "ko-KR" << "gksrnr tkfka\r" << "한국 사람";
    QTest::newRow("Korean syllable and a digit") << "ko-KR" << "gks1" << "한1";
    QTest::newRow("Pinyin space picks the first") << "zh-CN" << "zhongguo " << "中国";
    // clang-format on
}

// The keyboard as the station installs it: the built pack folder, every language selectable,
// physical keys typed into a real field.
void TestBuiltPacks::managerTypesIntoAField()
{
    QFETCH(QString, locale);
    QFETCH(QString, keys);
    QFETCH(QString, typed);

    glyphon::KeyboardManager manager;
    manager.setPackDirectory(QStringLiteral(HALVO_PACK_DIR));
    QVERIFY(manager.install(qApp));
    QCOMPARE(manager.availableLanguages(), (QStringList{"en-US", "ja-JP", "ko-KR", "zh-CN"}));
    for (const QString &language : manager.availableLanguages())
        QVERIFY2(manager.setLanguage(language), qPrintable(language));
    QVERIFY(manager.setLanguage(locale));

    QWidget window;
    auto *field = new QLineEdit(&window);
    window.resize(800, 600);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    for (QChar c : keys) {
        if (c == QLatin1Char('\r'))
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::keyClick(field, c.toLatin1());
    }
    QCOMPARE(field->text(), typed);
    manager.uninstall();
}

QTEST_MAIN(TestBuiltPacks)
#include "tst_builtpacks.moc"
