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
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>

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

QWidget *keyboardPanel()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("glyphonPanel"))
            return window;
    }
    return nullptr;
}

// The shown keys of the panel, row by row from the top, each row from the left: the order of the
// keys in the layout file, spacers left out.
QList<QPushButton *> shownKeys()
{
    QList<QPushButton *> keys;
    for (QPushButton *button : keyboardPanel()->findChildren<QPushButton *>()) {
        if (button->isVisible() && button->property("keyboardAction").isValid())
            keys.append(button);
    }
    std::sort(keys.begin(), keys.end(), [](const QPushButton *a, const QPushButton *b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    return keys;
}

QPushButton *shownKey(const QString &action)
{
    for (QPushButton *button : shownKeys()) {
        if (button->property("keyboardAction").toString() == action)
            return button;
    }
    return nullptr;
}

// Whether a key draws its text as the label written out literally would be drawn: Qt draws a push
// button's text with mnemonic markers, so a marker it reads there would draw differently.
bool drawsAs(const QPushButton *button, const QString &label)
{
    const auto draw = [button](const QString &text, int flags) {
        QImage image(button->size().expandedTo(QSize(120, 60)), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(button->font());
        painter.drawText(image.rect(), Qt::AlignCenter | flags, text);
        return image;
    };
    return draw(button->text(), Qt::TextShowMnemonic) == draw(label, 0);
}

// A dialog as the station has them: a field and an OK button that Return presses.
struct FieldDialog
{
    QDialog dialog;
    QLineEdit *field = new QLineEdit(&dialog);
    QPushButton *ok = new QPushButton(QStringLiteral("OK"), &dialog);

    FieldDialog()
    {
        auto *layout = new QVBoxLayout(&dialog);
        layout->addWidget(field);
        layout->addWidget(ok);
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    }
    bool open()
    {
        dialog.resize(600, 200);
        dialog.show();
        dialog.activateWindow();
        field->setFocus();
        return QTest::qWaitForWindowExposed(&dialog) && QTest::qWaitFor([this] { return field->hasFocus(); });
    }
};

// The keyboard as the station installs it, on the built packs.
bool installOnBuiltPacks(glyphon::KeyboardManager &manager)
{
    manager.setPackDirectory(QStringLiteral(HALVO_PACK_DIR));
    return manager.install(qApp);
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
    void hideKeepsTheComposition();
    void enterFinishesTheCompositionAsShown_data();
    void enterFinishesTheCompositionAsShown();
    void everyKeyShowsWhatItTypes();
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

// Letters typed before, a word pending in Pinyin, then the keyboard's Hide key: the word goes into
// the field converted as a move to another field would commit it.
void TestBuiltPacks::hideKeepsTheComposition()
{
    glyphon::KeyboardManager manager;
    QVERIFY(installOnBuiltPacks(manager));
    FieldDialog form;
    QVERIFY(form.open());
    QTest::keyClicks(form.field, QStringLiteral("ab"));
    QVERIFY(manager.setLanguage(QStringLiteral("zh-CN")));
    QTest::keyClicks(form.field, QStringLiteral("zhongguo"));
    QVERIFY(manager.isKeyboardVisible());
    QCOMPARE(form.field->text(), QStringLiteral("ab"));

    shownKey(QStringLiteral("hide"))->click();
    QVERIFY(!manager.isKeyboardVisible());
    QCOMPARE(form.field->text(), QStringLiteral("ab中国"));
    manager.uninstall();
}

void TestBuiltPacks::enterFinishesTheCompositionAsShown_data()
{
    // clang-format off
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Pinyin letters as typed") << "zh-CN" << "csv" << "csv";
    QTest::newRow("Romaji kana") << "ja-JP" << "toukyou" << "とうきょう";
    QTest::newRow("Hangul syllable") << "ko-KR" << "gks" << "한";
    // clang-format on
}

// A physical Enter with a composition pending puts the composition into the field as the keyboard
// shows it and goes no further; the next Enter is the field's, and presses the dialog's button.
void TestBuiltPacks::enterFinishesTheCompositionAsShown()
{
    QFETCH(QString, locale);
    QFETCH(QString, keys);
    QFETCH(QString, shown);

    glyphon::KeyboardManager manager;
    QVERIFY(installOnBuiltPacks(manager));
    QVERIFY(manager.setLanguage(locale));
    FieldDialog form;
    QSignalSpy returns(form.field, &QLineEdit::returnPressed);
    QVERIFY(form.open());
    QTest::keyClicks(form.field, keys);
    QCOMPARE(keyboardPanel()->findChild<QLabel *>(QStringLiteral("keyboardPreedit"))->text(), shown);

    QTest::keyClick(form.field, Qt::Key_Return);
    QCOMPARE(form.field->text(), shown);
    QCOMPARE(returns.size(), 0);
    QVERIFY(form.dialog.isVisible());
    // Nothing is left pending: moving on commits nothing more.
    manager.hideKeyboard();
    QCOMPARE(form.field->text(), shown);

    QTest::keyClick(form.field, Qt::Key_Return);
    QCOMPARE(returns.size(), 1);
    QCOMPARE(form.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(form.field->text(), shown);
    manager.uninstall();
}

// Every key of every language, on every page (letters, letters under Shift, symbols, digits): the
// key shows the label its layout gives it, and a tap types its text, or hands it to the composition,
// which a physical Enter then commits as shown.
void TestBuiltPacks::everyKeyShowsWhatItTypes()
{
    glyphon::KeyboardManager manager;
    QVERIFY(installOnBuiltPacks(manager));
    QWidget window;
    auto *field = new QLineEdit(&window);
    auto *digits = new QLineEdit(&window);
    digits->setProperty("keyboardMode", QStringLiteral("numeric"));
    new QVBoxLayout(&window);
    window.layout()->addWidget(field);
    window.layout()->addWidget(digits);
    window.resize(800, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    int walked = 0;
    for (const QString &locale : manager.availableLanguages()) {
        QVERIFY(manager.setLanguage(locale));
        QString error;
        const KeyboardLayout layout
            = locale == QLatin1String("en-US") ? LanguagePackLoader::loadBuiltInEnglish(&error) : pack(locale);
        QVERIFY2(layout.isValid(), qPrintable(locale + QLatin1Char(' ') + error));
        // What the composition makes of one key, to compare with what the key typed.
        std::unique_ptr<glyphon::InputEngine> engine = glyphon::createInputEngine(layout.engine);
        if (engine)
            QVERIFY(engine->load(layout.dictionaryPath, nullptr));

        enum Page { Letters, Shifted, Symbols, Digits };
        for (const Page page : {Letters, Shifted, Symbols, Digits}) {
            QLineEdit *target = page == Digits ? digits : field;
            manager.hideKeyboard();
            manager.showFor(target, glyphon::KeyboardManager::Automatic);
            QVERIFY(manager.isKeyboardVisible());
            if (page == Symbols)
                shownKey(QStringLiteral("symbols"))->click();
            const QList<glyphon::KeyRow> &rows = page == Digits    ? layout.numeric
                                                 : page == Symbols ? layout.symbols
                                                                   : layout.letters;
            QList<glyphon::KeyDefinition> defined;
            for (const glyphon::KeyRow &row : rows) {
                for (const glyphon::KeyDefinition &key : row) {
                    if (key.action != QLatin1String("spacer"))
                        defined.append(key);
                }
            }
            QCOMPARE(shownKeys().size(), defined.size());
            // PACK_SCREENSHOT_DIR=<folder> saves a picture of each page, to look at under Xvfb.
            const QString shots = qEnvironmentVariable("PACK_SCREENSHOT_DIR");
            if (!shots.isEmpty())
                QVERIFY(keyboardPanel()->grab().save(
                    QDir(shots).filePath(QStringLiteral("%1-page%2.png").arg(locale).arg(page))));
            for (int i = 0; i < defined.size(); ++i) {
                const glyphon::KeyDefinition &key = defined.at(i);
                const QString where
                    = QStringLiteral("%1, page %2, key %3 (%4)").arg(locale).arg(page).arg(i).arg(key.text);
                if (!key.action.isEmpty()) {
                    if (key.action == QLatin1String("language"))
                        QVERIFY2(drawsAs(shownKeys().at(i), layout.languageLabel), qPrintable(where));
                    else if (key.action != QLatin1String("shift"))
                        QVERIFY2(drawsAs(shownKeys().at(i), key.label), qPrintable(where));
                    continue;
                }
                const bool shifted = page == Shifted;
                if (shifted)
                    shownKey(QStringLiteral("shift"))->click();
                QPushButton *button = shownKeys().at(i);
                const QString label
                    = !shifted ? key.label : (key.shiftLabel.isEmpty() ? key.label.toUpper() : key.shiftLabel);
                QVERIFY2(drawsAs(button, label), qPrintable(where + QStringLiteral(" shows ") + button->text()));

                const QString text = shifted ? key.text.toUpper() : key.text;
                QString typed = text;
                if (engine && (page == Letters || page == Shifted)) {
                    engine->reset();
                    if (engine->append(text))
                        typed = engine->preedit();
                }
                target->clear();
                button->click();
                QTest::keyClick(target, Qt::Key_Return);
                QVERIFY2(target->text() == typed, qPrintable(where + QStringLiteral(" typed ") + target->text()));
                ++walked;
            }
        }
    }
    QVERIFY(walked > 0);
    manager.uninstall();
}

QTEST_MAIN(TestBuiltPacks)
#include "tst_builtpacks.moc"
