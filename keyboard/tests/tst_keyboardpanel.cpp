// Tests of the keyboard panel with the built-in English layout and, for the composing paths, a
// small scripted engine that the panel creates through its engine hook.
#include "CandidateBar.h"
#include "JapaneseDictionaryWriter.h"
#include "KeyboardPanel.h"

#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using glyphon::CandidateBar;
using glyphon::InputEngine;
using glyphon::KeyboardLayout;
using glyphon::KeyboardManager;
using glyphon::KeyboardPanel;
using glyphon::LanguagePackLoader;

namespace {

// Options for the scripted engine. Each FakeEngine copies them when it is created, so changing a
// panel's settings later affects only engines created after the change.
struct FakeSettings
{
    // When false, load() fails and reports a damaged dictionary, and ScriptedPanel does not record
    // the engine it just created.
    bool loads = true;
    // Number of candidates offered while the buffer is non-empty; zero means a composition with no
    // candidates at all.
    int candidateCount = 3;
    // Letters beyond this length are refused; with 8, "abcdefgh" fills the buffer and a following
    // "i" is turned down.
    int maxLength = 8;
    bool stuck = false; // commitDefault() gives nothing while text remains
    // Returned by idleHint(); the tests expect the preedit label to show it whenever nothing is
    // being composed.
    QString hint = QStringLiteral("拼音");
};

// Composes ASCII letters up to maxLength. Candidate i is "候i" and consumes the whole preedit;
// commitDefault() consumes one letter. "!" is refused and drops the last letter.
class FakeEngine : public InputEngine
{
public:
    // The live count lets init() catch an engine from an earlier test that the panel never
    // destroyed.
    explicit FakeEngine(const FakeSettings &settings) : settings(settings) { ++alive; }
    ~FakeEngine() override { --alive; }

    // The dictionary path is ignored; success depends only on the settings, and the error text is
    // written only when a pointer is given.
    bool load(const QString &, QString *error) override
    {
        if (!settings.loads && error)
            *error = QStringLiteral("Dictionary is damaged");
        return settings.loads;
    }
    void reset() override { buffer.clear(); }
    // Every text is recorded, refused or not, so a test can tell whether the panel passed anything
    // to the engine at all, not just whether it composed.
    bool append(const QString &text) override
    {
        appended.append(text);
        // A refusal that still changes state: with buffer "nih", "!" leaves "ni" and returns
        // false, so the panel must read the preedit again after a refused append.
        if (text == QLatin1String("!")) {
            buffer.chop(1);
            return false;
        }
        // Only a single ASCII letter fits, either case, so "A" after "n" gives "nA" while "é", ","
        // and digits are refused, as is any letter once maxLength is reached.
        if (text.size() != 1 || !text.at(0).isLetter() || text.at(0).unicode() > 0x7f
            || buffer.size() >= settings.maxLength)
            return false;
        buffer += text;
        return true;
    }
    // Returns false on an empty buffer so the panel can hand the backspace on to the field.
    bool backspace() override
    {
        if (buffer.isEmpty())
            return false;
        buffer.chop(1);
        return true;
    }
    QString preedit() const override { return buffer; }
    // An empty buffer gives no candidates whatever the count; with "ni" and a count of 3 the list
    // is "候0", "候1", "候2".
    QStringList candidates() const override
    {
        QStringList list;
        for (int i = 0; !buffer.isEmpty() && i < settings.candidateCount; ++i)
            list.append(QStringLiteral("候%1").arg(i));
        return list;
    }
    // Any index clears the whole buffer; an index past the list gives an empty string through
    // QStringList::value().
    QString selectCandidate(int index) override
    {
        const QString text = candidates().value(index);
        buffer.clear();
        return text;
    }
    // Hands out one leading letter per call, so "nihao" takes five calls; a panel that commits a
    // whole composition has to repeat it until the buffer is empty or a call yields nothing.
    QString commitDefault() override
    {
        // A stuck engine returns an empty string and keeps its buffer, so a repeating caller must
        // stop on an empty result or it would never end.
        if (settings.stuck)
            return QString();
        const QString piece = buffer.left(1);
        buffer.remove(0, 1);
        return piece;
    }
    QString idleHint() const override { return settings.hint; }

    // Incremented by each constructor and decremented by each destructor.
    static int alive;
    FakeSettings settings;
    QString buffer;
    // Texts in the order append() received them.
    QStringList appended;
};

int FakeEngine::alive = 0;

// A panel whose engine hook always builds a FakeEngine from its current settings, whatever engine
// name the layout asks for.
class ScriptedPanel : public KeyboardPanel
{
public:
    FakeSettings settings;
    FakeEngine *engine = nullptr; // the engine last created and loaded

protected:
    std::unique_ptr<InputEngine> createEngine(const QString &) override
    {
        auto created = std::make_unique<FakeEngine>(settings);
        // A failed load leaves the pointer on the previous engine, which lets
        // refusedLayoutKeepsPrevious check that the old engine is still the one in use.
        engine = settings.loads ? created.get() : engine;
        return created;
    }
};

// The built-in English layout; nullptr is passed as the loader's error argument.
KeyboardLayout english()
{
    return LanguagePackLoader::loadBuiltInEnglish(nullptr);
}

// The English keys with another engine and names; the first key of the second row is "x1".
KeyboardLayout composing(const QString &engine, const QString &displayName, const QString &languageLabel)
{
    // Starts from the English keys so that key names such as "q", "n" and "space" still find
    // buttons for every engine.
    KeyboardLayout layout = english();
    layout.locale = QStringLiteral("xx-XX");
    layout.engine = engine;
    layout.displayName = displayName;
    layout.languageLabel = languageLabel;
    // No file exists at this path; layoutWithUnreadableDictionaryIsRefused expects it to appear
    // verbatim in the real engine's error.
    layout.dictionaryPath = QStringLiteral("/packs/xx-XX/dict.bin");
    // A key found only in this layout, so a test can tell the layout's own letters from the
    // English fallback's.
    layout.letters[1][0].text = QStringLiteral("x1");
    layout.letters[1][0].label = QStringLiteral("x1");
    return layout;
}

QGridLayout *keyGrid(KeyboardPanel &panel)
{
    // Takes the third item of the panel's top-level layout as the key grid; qobject_cast yields
    // null if that item is not a grid.
    return qobject_cast<QGridLayout *>(panel.layout()->itemAt(2)->layout());
}

QList<QPushButton *> placedKeys(KeyboardPanel &panel)
{
    // Only buttons placed in the grid are collected, so pooled buttons that are hidden and not
    // placed are left out.
    QList<QPushButton *> keys;
    QGridLayout *grid = keyGrid(panel);
    for (int i = 0; i < grid->count(); ++i)
        keys.append(qobject_cast<QPushButton *>(grid->itemAt(i)->widget()));
    return keys;
}

// The row count is the highest row index plus one; keys placed in rows 0 to 4 give 5.
int rowsPlaced(KeyboardPanel &panel)
{
    QGridLayout *grid = keyGrid(panel);
    int rows = 0;
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        rows = qMax(rows, row + 1);
    }
    return rows;
}

// A placed key by its action, or by its text for a character key.
QPushButton *key(KeyboardPanel &panel, const QString &name)
{
    // The first match wins. Function keys match on the keyboardAction property; character keys
    // have an empty action and match on keyboardText, so a digit key is found by "1".
    for (QPushButton *button : placedKeys(panel)) {
        const QString action = button->property("keyboardAction").toString();
        if (action == name || (action.isEmpty() && button->property("keyboardText").toString() == name))
            return button;
    }
    return nullptr;
}

void tap(KeyboardPanel &panel, const QString &name)
{
    QPushButton *button = key(panel, name);
    // A missing key fails with its name as the message before any click is attempted.
    QVERIFY2(button, qPrintable(name));
    button->click();
}

QStringList texts(const QSignalSpy &spy)
{
    QStringList list;
    // Each emission contributes its first argument, which keeps the order in which texts were
    // committed or requested.
    for (const QList<QVariant> &arguments : spy)
        list.append(arguments.at(0).toString());
    return list;
}

QLabel *modeLabelOf(KeyboardPanel &panel)
{
    // Found by object name, so a change to that name breaks every check on the mode label.
    return panel.findChild<QLabel *>(QStringLiteral("keyboardModeLabel"));
}

CandidateBar *candidateBar(KeyboardPanel &panel)
{
    // Assumes the panel has exactly one CandidateBar among its descendants; the first found is
    // used.
    return panel.findChild<CandidateBar *>();
}

bool pressKey(KeyboardPanel &panel, int key, const QString &text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A synthetic press handed straight to the panel; the result says whether the panel consumed
    // it or left it for the field.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    return panel.handlePhysicalKey(&event);
}

void typeLetters(KeyboardPanel &panel, const QString &letters)
{
    // Key_A to Key_Z follow the ASCII capitals, so 'n' becomes Key_A + 13, that is Key_N, while
    // the event text keeps the original case; each press must be consumed.
    for (QChar letter : letters)
        QVERIFY(pressKey(panel, Qt::Key_A + letter.toUpper().unicode() - 'A', QString(letter)));
}

// A QMap orders by locale, so a menu built from these plus "zh-CN" lists en-US, ja-JP, zh-CN,
// matching the titles languageKeyAndMenu expects.
const QMap<QString, QString> kTwoLanguages{{QStringLiteral("en-US"), QStringLiteral("English (US)")},
                                           {QStringLiteral("ja-JP"), QStringLiteral("日本語")}};

} // namespace

// Qt Test runs the private slots in turn, runs init() before each one, and feeds every row of a
// _data slot into the test function of the same name.
class TestKeyboardPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void windowAndNames();
    void layerButtonCounts();
    void modeLabels_data();
    void modeLabels();
    void plainFieldsTypeEnglishDirectly();
    void passwordKeysLookTheSameThroughAPress_data();
    void passwordKeysLookTheSameThroughAPress();
    void shift_data();
    void shift();
    void symbolsLayerIgnoresShift();
    void shiftLabelGoesToEngine();
    void space_data();
    void space();
    void leftAndRightPageWhileComposing();
    void candidateTapCommitsIt();
    void backspace_data();
    void backspace();
    void enterCommitsWholeComposition_data();
    void enterCommitsWholeComposition();
    void hideCommitsComposition();
    void languageKeyAndMenu();
    void refusedLayoutKeepsPrevious_data();
    void refusedLayoutKeepsPrevious();
    void directLayoutDropsEngine();
    void layoutWithUnreadableDictionaryIsRefused();
    void kanaToggleSwitchesRomajiHint();
    void modeChangeDropsComposition();
    void inertActions_data();
    void inertActions();
    void physicalKeys_data();
    void physicalKeys();
    void physicalKeysNotOffered_data();
    void physicalKeysNotOffered();
    void hangulSpaceAndDigitsEndTheWord_data();
    void hangulSpaceAndDigitsEndTheWord();
    void tappedDigitAfterAComposition_data();
    void tappedDigitAfterAComposition();

private:
    // A shown panel with a composing layout, wide enough for the candidates of the fake engine.
    void showComposing(ScriptedPanel &panel, const QString &engine = QStringLiteral("pinyin"));
};

void TestKeyboardPanel::init()
{
    // Fails if an engine created by an earlier test is still alive, catching one the panel forgot
    // to destroy.
    QCOMPARE(FakeEngine::alive, 0);
}

void TestKeyboardPanel::showComposing(ScriptedPanel &panel, const QString &engine)
{
    // Without an error pointer, a refused layout shows up only as the QVERIFY failure.
    QVERIFY(panel.setKeyboardLayout(composing(engine, QStringLiteral("中文"), QStringLiteral("中")), nullptr));
    // 1200 pixels leave room for a full page of candidates; the window must be exposed before
    // pages, geometry or grabs are meaningful.
    panel.resize(1200, 320);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
}

void TestKeyboardPanel::windowAndNames()
{
    KeyboardPanel panel;
    // Checked before any layout is set, so these hold for a freshly constructed panel.
    QCOMPARE(panel.objectName(), QStringLiteral("glyphonPanel"));
    const Qt::WindowFlags flags = panel.windowFlags();
    // A tool window without frame or focus that stays on top, so typing on it never takes focus
    // from the field being edited.
    for (Qt::WindowType flag :
         {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus})
        QVERIFY(flags.testFlag(flag));
    QVERIFY(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(!panel.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(panel.focusPolicy(), Qt::NoFocus);
    // The mode label keeps a fixed height of 16 pixels.
    QCOMPARE(modeLabelOf(panel)->height(), 16);
    QVERIFY(candidateBar(panel)->isHidden());

    QVERIFY(panel.setKeyboardLayout(english(), nullptr));
    QPushButton *q = key(panel, QStringLiteral("q"));
    QCOMPARE(q->objectName(), QStringLiteral("keyboardCharacterKey"));
    QCOMPARE(q->property("functionKey"), QVariant(false));
    QCOMPARE(q->focusPolicy(), Qt::NoFocus);
    QPushButton *space = key(panel, QStringLiteral("space"));
    QCOMPARE(space->objectName(), QStringLiteral("keyboardAction_space"));
    // functionKey separates the action keys from character keys, as the "q" key's false value
    // above shows.
    QCOMPARE(space->property("functionKey"), QVariant(true));
    QCOMPARE(space->text(), QStringLiteral("Space"));
    // A key's share of its row follows its width in grid columns.
    int row, column, rowSpan, columnSpan;
    keyGrid(panel)->getItemPosition(keyGrid(panel)->indexOf(space), &row, &column, &rowSpan, &columnSpan);
    // Space lies on the fifth row (index 4), starting at grid column 31 and spanning 38 columns.
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({4, 31, 1, 38}));
}

void TestKeyboardPanel::layerButtonCounts()
{
    KeyboardPanel panel;
    QVERIFY(panel.setKeyboardLayout(english(), nullptr));
    // Direct children only, which leaves out the candidate bar's buttons and counts the panel's
    // pool of key buttons.
    const auto pool = [&panel] { return panel.findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly); };
    // The letters layer places 45 keys in 5 rows; the symbols layer places 46, and its toggle then
    // reads "ABC".
    QCOMPARE(placedKeys(panel).size(), 45);
    QCOMPARE(rowsPlaced(panel), 5);

    tap(panel, QStringLiteral("symbols"));
    QCOMPARE(placedKeys(panel).size(), 46);
    QCOMPARE(key(panel, QStringLiteral("symbols"))->text(), QStringLiteral("ABC"));
    // Back on letters, the pool stays at 46: buttons are reused across layers, and the one the
    // letters do not need is hidden rather than deleted.
    QCOMPARE(pool().size(), 46);

    tap(panel, QStringLiteral("symbols"));
    QCOMPARE(placedKeys(panel).size(), 45);
    QCOMPARE(pool().size(), 46);
    int hidden = 0;
    for (QPushButton *button : pool())
        hidden += button->isHidden() && !placedKeys(panel).contains(button);
    QCOMPARE(hidden, 1);

    panel.setInputMode(KeyboardManager::Numeric);
    // The numeric layer has 17 keys in 4 rows and still reuses the same 46 buttons.
    QCOMPARE(placedKeys(panel).size(), 17);
    QCOMPARE(rowsPlaced(panel), 4);
    QCOMPARE(pool().size(), 46);
    // The last used row stretches while the stretch of the unused fifth row is cleared, so no
    // empty row keeps space below the keys.
    QCOMPARE(keyGrid(panel)->rowStretch(3), 1);
    QCOMPARE(keyGrid(panel)->rowStretch(4), 0);
}

void TestKeyboardPanel::modeLabels_data()
{
    // clang-format off
    QTest::addColumn<bool>("japanese");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("languageKey"); // empty when the layer has none

    // Password, Email and Uri are labelled ASCII whatever the layout, Numeric has no language key,
    // and Automatic is labelled like Text.
    QTest::newRow("automatic") << false << int(KeyboardManager::Automatic) << "English (US) — Text" << "EN";
    QTest::newRow("text") << false << int(KeyboardManager::Text) << "English (US) — Text" << "EN";
    QTest::newRow("password") << false << int(KeyboardManager::Password) << "ASCII — Password" << "EN";
    QTest::newRow("email") << false << int(KeyboardManager::Email) << "ASCII — Email" << "EN";
    QTest::newRow("uri") << false << int(KeyboardManager::Uri) << "ASCII — URI" << "EN";
    QTest::newRow("numeric") << false << int(KeyboardManager::Numeric) << "English (US) — Numeric" << QString();
    QTest::newRow("search") << false << int(KeyboardManager::Search) << "English (US) — Search" << "EN";
    QTest::newRow("japanese text") << true << int(KeyboardManager::Text) << "日本語 — Text" << "あ";
    QTest::newRow("japanese search") << true << int(KeyboardManager::Search) << "日本語 — Search" << "あ";
    QTest::newRow("japanese password") << true << int(KeyboardManager::Password) << "ASCII — Password" << "EN";
    QTest::newRow("japanese numeric") << true << int(KeyboardManager::Numeric) << "日本語 — Numeric" << QString();
    // clang-format on
}

void TestKeyboardPanel::modeLabels()
{
    QFETCH(bool, japanese);
    QFETCH(int, mode);
    QFETCH(QString, label);
    QFETCH(QString, languageKey);

    ScriptedPanel panel;
    // With English as the fallback, the Japanese rows show EN on the language key in a password
    // field, because that field gets the English keys.
    panel.setDirectFallbackLayout(english());
    panel.setLanguageChoices(kTwoLanguages, QStringLiteral("en-US"));
    const KeyboardLayout layout
        = japanese ? composing(QStringLiteral("romaji"), QStringLiteral("日本語"), QStringLiteral("あ")) : english();
    QVERIFY(panel.setKeyboardLayout(layout, nullptr));
    panel.setInputMode(KeyboardManager::InputMode(mode));
    QCOMPARE(modeLabelOf(panel)->text(), label);
    QPushButton *language = key(panel, QStringLiteral("language"));
    // A missing language key counts as the empty string, which matches the rows that expect none.
    QCOMPARE(language ? language->text() : QString(), languageKey);
}

void TestKeyboardPanel::plainFieldsTypeEnglishDirectly()
{
    ScriptedPanel panel;
    // The fallback must be set before the composing layout for the plain fields to switch to it.
    panel.setDirectFallbackLayout(english());
    showComposing(panel, QStringLiteral("romaji"));
    QSignalSpy commits(&panel, &KeyboardPanel::commitRequested);

    panel.setInputMode(KeyboardManager::Password);
    // "q" present and "x1" absent show that the fallback's keys replaced the layout's own.
    QVERIFY(key(panel, QStringLiteral("q")));
    QVERIFY(!key(panel, QStringLiteral("x1")));
    tap(panel, QStringLiteral("q"));
    tap(panel, QStringLiteral("space"));
    QCOMPARE(texts(commits), QStringList({"q", " "}));
    // Nothing reached the engine, so letters over a password field are never composed.
    QVERIFY(panel.engine->appended.isEmpty());
    QVERIFY(candidateBar(panel)->isHidden());

    // Without a fallback the plain fields show the layout's own keys, still without the engine.
    ScriptedPanel bare;
    QVERIFY(bare.setKeyboardLayout(composing(QStringLiteral("romaji"), QStringLiteral("日本語"), QStringLiteral("あ")),
                                   nullptr));
    bare.setInputMode(KeyboardManager::Email);
    QSignalSpy bareCommits(&bare, &KeyboardPanel::commitRequested);
    // "x1" is committed as it stands, so the layout's own keys typed directly with the engine
    // bypassed.
    tap(bare, QStringLiteral("x1"));
    QCOMPARE(texts(bareCommits), QStringList({"x1"}));
    QVERIFY(bare.engine->appended.isEmpty());
}

void TestKeyboardPanel::passwordKeysLookTheSameThroughAPress_data()
{
    // clang-format off
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("highlighted");
    // A press shows in the pixels of text and email fields, but not over a password field, for
    // letters and function keys alike.
    QTest::newRow("password letter") << int(KeyboardManager::Password) << "q" << false;
    QTest::newRow("password function key") << int(KeyboardManager::Password) << "space" << false;
    QTest::newRow("text letter") << int(KeyboardManager::Text) << "q" << true;
    QTest::newRow("email letter") << int(KeyboardManager::Email) << "q" << true;
    // clang-format on
}

// A bystander must not read a password off the panel: over a password field no key shows its press,
// and the key is still typed.
void TestKeyboardPanel::passwordKeysLookTheSameThroughAPress()
{
    QFETCH(int, mode);
    QFETCH(QString, key);
    QFETCH(bool, highlighted);
    KeyboardPanel panel;
    QVERIFY(panel.setKeyboardLayout(english(), nullptr));
    panel.setInputMode(KeyboardManager::InputMode(mode));
    panel.resize(1200, 320);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy commits(&panel, &KeyboardPanel::commitRequested);
    // The global helper is named explicitly because the fetched QString key hides it.
    QPushButton *button = ::key(panel, key);
    QVERIFY(button);

    // Three full-panel grabs compared pixel for pixel: before the press, while held, and after
    // release.
    const QImage before = panel.grab().toImage();
    QTest::mousePress(button, Qt::LeftButton);
    const QImage during = panel.grab().toImage();
    QTest::mouseRelease(button, Qt::LeftButton);
    const QImage after = panel.grab().toImage();
    QCOMPARE(during != before, highlighted);
    // In every row the panel returns to exactly how it looked, so a press leaves no trace once
    // released.
    QCOMPARE(after, before);
    // Hiding the press must not stop the key from typing: space commits " " and a letter commits
    // itself.
    QCOMPARE(texts(commits), QStringList({key == "space" ? " " : key}));
}

void TestKeyboardPanel::shift_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("taps");
    QTest::addColumn<QStringList>("commits");
    QTest::addColumn<QString>("shiftLabel");
    QTest::addColumn<QString>("qLabel");

    // Shift acts on one key only: the next letter comes out capital, the one after is lower case
    // again, and a second shift tap cancels it.
    QTest::newRow("shift then a") << QStringList{"shift", "a", "a"} << QStringList{"A", "a"} << "Shift" << "q";
    QTest::newRow("shift twice") << QStringList{"shift", "shift", "a"} << QStringList{"a"} << "Shift" << "q";
    // While shift is pending its key reads "SHIFT" and the letters show capitals.
    QTest::newRow("shift held on") << QStringList{"shift"} << QStringList{} << "SHIFT" << "Q";
    // A digit commits unchanged but still uses up the pending shift, as does a trip to the symbols
    // layer and back.
    QTest::newRow("digits under shift") << QStringList{"shift", "1"} << QStringList{"1"} << "Shift" << "q";
    QTest::newRow("symbols turn shift off") << QStringList{"shift", "symbols", "symbols", "a"} << QStringList{"a"} << "Shift" << "q";
    // clang-format on
}

void TestKeyboardPanel::shift()
{
    QFETCH(QStringList, taps);
    QFETCH(QStringList, commits);
    QFETCH(QString, shiftLabel);
    QFETCH(QString, qLabel);

    KeyboardPanel panel;
    QVERIFY(panel.setKeyboardLayout(english(), nullptr));
    QSignalSpy spy(&panel, &KeyboardPanel::commitRequested);
    for (const QString &name : taps)
        tap(panel, name);
    QCOMPARE(texts(spy), commits);
    QCOMPARE(key(panel, QStringLiteral("shift"))->text(), shiftLabel);
    QCOMPARE(key(panel, QStringLiteral("q"))->text(), qLabel);
}

void TestKeyboardPanel::symbolsLayerIgnoresShift()
{
    KeyboardLayout layout = english();
    // Adds a key labelled Shift with action "shift" and a key that types "x" to the first symbols
    // row, each 10 columns wide.
    layout.symbols[0].append({QStringLiteral("Shift"), QString(), QString(), QStringLiteral("shift"), 10});
    layout.symbols[0].append({QStringLiteral("x"), QString(), QStringLiteral("x"), QString(), 10});
    KeyboardPanel panel;
    QVERIFY(panel.setKeyboardLayout(layout, nullptr));
    QSignalSpy spy(&panel, &KeyboardPanel::commitRequested);
    tap(panel, QStringLiteral("symbols"));
    tap(panel, QStringLiteral("shift"));
    // On the symbols layer shift changes neither the label nor the typed text.
    QCOMPARE(key(panel, QStringLiteral("x"))->text(), QStringLiteral("x"));
    tap(panel, QStringLiteral("x"));
    QCOMPARE(texts(spy), QStringList({"x"}));
}

void TestKeyboardPanel::shiftLabelGoesToEngine()
{
    KeyboardLayout layout = composing(QStringLiteral("hangul"), QStringLiteral("한국어"), QStringLiteral("한"));
    // Gives the second key of the second row, "w", its own label for the shifted state.
    layout.letters[1][1].shiftLabel = QStringLiteral("ㅉ");
    ScriptedPanel panel;
    QVERIFY(panel.setKeyboardLayout(layout, nullptr));
    QSignalSpy commits(&panel, &KeyboardPanel::commitRequested);
    tap(panel, QStringLiteral("shift"));
    // The shifted key shows that label, yet the engine below receives "W", the shifted text, and
    // nothing is committed while the engine composes.
    QCOMPARE(key(panel, QStringLiteral("w"))->text(), QStringLiteral("ㅉ"));
    tap(panel, QStringLiteral("w"));
    QCOMPARE(panel.engine->appended, QStringList({"W"}));
    QVERIFY(commits.isEmpty());
    // After one shifted key both the letter and shift return to their plain labels.
    QCOMPARE(key(panel, QStringLiteral("w"))->text(), QStringLiteral("w"));
    QCOMPARE(key(panel, QStringLiteral("shift"))->text(), QStringLiteral("Shift"));
}

void TestKeyboardPanel::space_data()
{
    // clang-format off
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("commits");

    // With "ni" composed, pinyin's space picks the first candidate while hangul commits the
    // letters and then a space; with nothing composed, space simply types " ".
    QTest::newRow("pinyin commits the first candidate") << "pinyin" << "ni" << QStringList{"候0"};
    QTest::newRow("hangul commits the syllables, then a space") << "hangul" << "ni" << QStringList{"ni", " "};
    QTest::newRow("idle pinyin types a space") << "pinyin" << QString() << QStringList{" "};
    QTest::newRow("idle hangul types a space") << "hangul" << QString() << QStringList{" "};
    QTest::newRow("direct types a space") << "direct" << QString() << QStringList{" "};
    // clang-format on
}

void TestKeyboardPanel::space()
{
    QFETCH(QString, engine);
    QFETCH(QString, typed);
    QFETCH(QStringList, commits);

    ScriptedPanel panel;
    QVERIFY(panel.setKeyboardLayout(composing(engine, QStringLiteral("X"), QStringLiteral("X")), nullptr));
    for (QChar letter : typed)
        tap(panel, QString(letter));
    QSignalSpy spy(&panel, &KeyboardPanel::commitRequested);
    tap(panel, QStringLiteral("space"));
    QCOMPARE(texts(spy), commits);
    // A direct layout leaves engine null, so the preedit is checked only where an engine was
    // created.
    if (panel.engine)
        QCOMPARE(panel.engine->preedit(), QString());
}

void TestKeyboardPanel::leftAndRightPageWhileComposing()
{
    ScriptedPanel panel;
    // Thirty candidates make sure the bar has several pages.
    panel.settings.candidateCount = 30;
    showComposing(panel);
    QSignalSpy keys(&panel, &KeyboardPanel::keyRequested);
    CandidateBar *bar = candidateBar(panel);

    tap(panel, QStringLiteral("right"));
    // With nothing composed, the arrow is passed to the field as a key.
    QCOMPARE(keys.size(), 1); // nothing composed: the cursor moves
    tap(panel, QStringLiteral("n"));
    QVERIFY(bar->isVisibleTo(&panel));

    tap(panel, QStringLiteral("left"));
    // Left on the first page has no page to go back to, so it goes to the field as Key_Left.
    QCOMPARE(keys.size(), 2); // already on the first page
    QCOMPARE(keys.at(1).at(0).toInt(), int(Qt::Key_Left));

    int pages = 1;
    // Each tap of right turns a page until the last one, where the arrow goes to the field and the
    // loop stops; at nine a page that happens on the fourth tap with pages equal to 4.
    for (; pages < 30; ++pages) {
        tap(panel, QStringLiteral("right"));
        if (keys.size() > 2)
            break;
    }
    // Thirty candidates at no more than nine a page need at least four pages.
    QVERIFY(pages >= 4); // at most nine candidates a page
    QCOMPARE(keys.size(), 3);
    QCOMPARE(keys.at(2).at(0).toInt(), int(Qt::Key_Right));
    QVERIFY(bar->pageStart() > 0);
    tap(panel, QStringLiteral("left"));
    // Left from a later page turns back a page, so no new key request appears.
    QCOMPARE(keys.size(), 3);
}

void TestKeyboardPanel::candidateTapCommitsIt()
{
    ScriptedPanel panel;
    panel.settings.candidateCount = 30;
    showComposing(panel);
    tap(panel, QStringLiteral("n"));
    CandidateBar *bar = candidateBar(panel);
    QVERIFY(bar->nextPage());
    // The button named keyboardCandidate_1 is the second on the page shown; if the second page
    // starts at 9 the candidate is index 10, "候10".
    const int index = bar->pageStart() + 1;
    QSignalSpy commits(&panel, &KeyboardPanel::commitRequested);
    bar->findChild<QPushButton *>(QStringLiteral("keyboardCandidate_1"))->click();
    QCOMPARE(texts(commits), QStringList({QStringLiteral("候%1").arg(index)}));
    QCOMPARE(panel.engine->preedit(), QString());
    // Picking empties the engine's buffer, which leaves the bar with nothing to show.
    QCOMPARE(bar->pageSize(), 0);
}

void TestKeyboardPanel::backspace_data()
{
    // clang-format off
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("sendsKey");
    QTest::addColumn<QString>("preedit");

    // A composition loses its last letter and nothing reaches the field; with nothing composed, or
    // no engine, the field gets Key_Backspace.
    QTest::newRow("composing") << "pinyin" << "ni" << false << "n";
    QTest::newRow("idle engine") << "pinyin" << QString() << true << QString();
    QTest::newRow("direct") << "direct" << QString() << true << QString();
    // clang-format on
}

void TestKeyboardPanel::backspace()
{
    QFETCH(QString, engine);
    QFETCH(QString, typed);
    QFETCH(bool, sendsKey);
    QFETCH(QString, preedit);

    ScriptedPanel panel;
    QVERIFY(panel.setKeyboardLayout(composing(engine, QStringLiteral("X"), QStringLiteral("X")), nullptr));
    for (QChar letter : typed)
        tap(panel, QString(letter));
    QSignalSpy keys(&panel, &KeyboardPanel::keyRequested);
    tap(panel, QStringLiteral("backspace"));
    QCOMPARE(keys.size(), sendsKey ? 1 : 0);
    if (sendsKey)
        QCOMPARE(keys.at(0).at(0).toInt(), int(Qt::Key_Backspace));
    if (panel.engine)
        QCOMPARE(panel.engine->preedit(), preedit);
}

void TestKeyboardPanel::enterCommitsWholeComposition_data()
{
    // clang-format off
    QTest::addColumn<bool>("stuck");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("preedit");

    // Enter commits the whole composition as one text before doneRequested; a stuck engine commits
    // nothing and keeps its preedit, but done is still sent.
    QTest::newRow("whole composition at once") << false << QStringList{"commit nihao", "done"} << QString();
    QTest::newRow("engine that stops") << true << QStringList{"done"} << "nihao";
    // clang-format on
}

void TestKeyboardPanel::enterCommitsWholeComposition()
{
    QFETCH(bool, stuck);
    QFETCH(QStringList, events);
    QFETCH(QString, preedit);

    ScriptedPanel panel;
    panel.settings.stuck = stuck;
    QVERIFY(panel.setKeyboardLayout(composing(QStringLiteral("pinyin"), QStringLiteral("X"), QStringLiteral("X")),
                                    nullptr));
    for (QChar letter : QStringLiteral("nihao"))
        tap(panel, QString(letter));
    QStringList seen;
    // Both signals append to one list so the test can check their order, which two separate spies
    // could not show.
    connect(&panel, &KeyboardPanel::commitRequested, this,
            [&seen](const QString &text) { seen.append(QStringLiteral("commit ") + text); });
    connect(&panel, &KeyboardPanel::doneRequested, this, [&seen] { seen.append(QStringLiteral("done")); });
    tap(panel, QStringLiteral("enter"));
    QCOMPARE(seen, events);
    QCOMPARE(panel.engine->preedit(), preedit);
}

void TestKeyboardPanel::hideCommitsComposition()
{
    ScriptedPanel panel;
    QVERIFY(panel.setKeyboardLayout(composing(QStringLiteral("pinyin"), QStringLiteral("X"), QStringLiteral("X")),
                                    nullptr));
    // Composes "n" so that hiding has something to commit.
    tap(panel, QStringLiteral("n"));
    QSignalSpy commits(&panel, &KeyboardPanel::commitRequested);
    QSignalSpy hides(&panel, &KeyboardPanel::hideRequested);
    tap(panel, QStringLiteral("hide"));
    // Hide commits the composed letters as typed, not a candidate, then asks once for the panel to
    // be hidden.
    QCOMPARE(texts(commits), QStringList{QStringLiteral("n")});
    QCOMPARE(hides.size(), 1);
    QCOMPARE(panel.engine->preedit(), QString());
    // The emptied preedit falls back to the engine's idle hint.
    QCOMPARE(candidateBar(panel)->findChild<QLabel *>(QStringLiteral("keyboardPreedit"))->text(),
             QStringLiteral("拼音"));
}

void TestKeyboardPanel::languageKeyAndMenu()
{
    ScriptedPanel panel;
    showComposing(panel);
    // With only one language there is nothing to switch to: the key is hidden, and clicking it all
    // the same opens no menu.
    panel.setLanguageChoices({{QStringLiteral("en-US"), QStringLiteral("English (US)")}}, QStringLiteral("en-US"));
    QVERIFY(key(panel, QStringLiteral("language"))->isHidden());
    tap(panel, QStringLiteral("language"));
    QVERIFY(!panel.findChild<QMenu *>());

    QMap<QString, QString> choices = kTwoLanguages;
    choices.insert(QStringLiteral("zh-CN"), QStringLiteral("中文"));
    panel.setLanguageChoices(choices, QStringLiteral("zh-CN"));
    QPushButton *language = key(panel, QStringLiteral("language"));
    QVERIFY(!language->isHidden());
    // With several choices the key shows the layout's language label.
    QCOMPARE(language->text(), QStringLiteral("中"));

    tap(panel, QStringLiteral("n"));
    QSignalSpy requests(&panel, &KeyboardPanel::languageRequested);
    tap(panel, QStringLiteral("language"));
    // Opening the menu keeps the composition; only an actual switch of language would affect it.
    QCOMPARE(panel.engine->preedit(), QStringLiteral("n")); // a switch commits it, not the menu
    auto *menu = panel.findChild<QMenu *>();
    QVERIFY(menu);
    // The menu is marked as the panel's own and deletes itself on close, so repeated opening
    // leaves no menus behind.
    QCOMPARE(menu->property("glyphonOwned"), QVariant(true));
    QVERIFY(menu->testAttribute(Qt::WA_DeleteOnClose));
    const QList<QAction *> actions = menu->actions();
    QStringList titles;
    for (QAction *action : actions)
        titles.append(action->text() + (action->isChecked() ? QStringLiteral(" *") : QString()));
    // The current locale is the checked entry, shown here with a trailing star.
    QCOMPARE(titles, QStringList({"English (US)", "日本語", "中文 *"}));
    // The menu opens above the key.
    QVERIFY(menu->geometry().bottom() <= language->mapToGlobal(QPoint(0, 0)).y());

    // Picking the current language requests nothing; picking another emits its locale.
    actions.at(2)->trigger();
    QVERIFY(requests.isEmpty());
    actions.at(1)->trigger();
    QCOMPARE(texts(requests), QStringList({"ja-JP"}));
    // Closing deletes the menu because of WA_DeleteOnClose.
    menu->close();
}

void TestKeyboardPanel::refusedLayoutKeepsPrevious_data()
{
    // clang-format off
    QTest::addColumn<bool>("invalid");
    QTest::addColumn<QString>("message");
    // An empty numeric layer makes the layout invalid; the other row has a valid layout whose
    // dictionary fails to load.
    QTest::newRow("invalid layout") << true << "Keyboard layout is invalid";
    QTest::newRow("dictionary does not load") << false << "Dictionary is damaged";
    // clang-format on
}

void TestKeyboardPanel::refusedLayoutKeepsPrevious()
{
    QFETCH(bool, invalid);
    QFETCH(QString, message);

    ScriptedPanel panel;
    QVERIFY(panel.setKeyboardLayout(composing(QStringLiteral("romaji"), QStringLiteral("日本語"), QStringLiteral("あ")),
                                    nullptr));
    FakeEngine *previous = panel.engine;
    tap(panel, QStringLiteral("n"));

    KeyboardLayout next = composing(QStringLiteral("pinyin"), QStringLiteral("中文"), QStringLiteral("中"));
    if (invalid)
        next.numeric.clear();
    panel.settings.loads = false;
    // A stale value proves the error is overwritten, not appended to.
    QString error = QStringLiteral("stale");
    QVERIFY(!panel.setKeyboardLayout(next, &error));
    QCOMPARE(error, message);
    // A null error pointer must also be accepted when refusing.
    QVERIFY(!panel.setKeyboardLayout(next, nullptr));
    // Only the earlier engine is alive, so any engine made for the refused layout was not kept,
    // and the recorded engine is still the previous one.
    QCOMPARE(FakeEngine::alive, 1);
    QCOMPARE(panel.engine, previous);
    QCOMPARE(modeLabelOf(panel)->text(), QStringLiteral("日本語 — Text"));
    // The refused switch keeps the old label and the composition in progress, and typing goes on
    // composing into the old engine.
    QCOMPARE(previous->preedit(), QStringLiteral("n"));
    tap(panel, QStringLiteral("i"));
    QCOMPARE(previous->preedit(), QStringLiteral("ni"));
}

void TestKeyboardPanel::directLayoutDropsEngine()
{
    ScriptedPanel panel;
    showComposing(panel);
    tap(panel, QStringLiteral("n"));
    QVERIFY(!candidateBar(panel)->isHidden());
    QSignalSpy commits(&panel, &KeyboardPanel::commitRequested);

    QVERIFY(panel.setKeyboardLayout(english(), nullptr));
    // Switching to a direct layout destroys the engine and hides the candidate bar.
    QCOMPARE(FakeEngine::alive, 0);
    QVERIFY(candidateBar(panel)->isHidden());
    tap(panel, QStringLiteral("n"));
    // One commit in all is expected from this spy, set up before the switch.
    QCOMPARE(texts(commits), QStringList({"n"}));
    // With no engine, physical keys are left to the field.
    QVERIFY(!pressKey(panel, Qt::Key_A, QStringLiteral("a")));
}

void TestKeyboardPanel::layoutWithUnreadableDictionaryIsRefused()
{
    // A real engine whose dictionary cannot be read refuses the layout; the panel keeps the
    // previous one and its keys still type directly.
    KeyboardPanel panel;
    QVERIFY(panel.setKeyboardLayout(english(), nullptr));
    QString error;
    QVERIFY(!panel.setKeyboardLayout(composing(QStringLiteral("pinyin"), QStringLiteral("中文"), QStringLiteral("中")),
                                     &error));
    // The real pinyin engine's message names the dictionary path that could not be opened.
    QCOMPARE(error, QStringLiteral("Cannot open Pinyin dictionary: /packs/xx-XX/dict.bin"));
    QSignalSpy commits(&panel, &KeyboardPanel::commitRequested);
    tap(panel, QStringLiteral("n"));
    QCOMPARE(texts(commits), QStringList({"n"}));
    // The previous English layout stays, its keys type directly and no candidates appear.
    QVERIFY(candidateBar(panel)->isHidden());
}

void TestKeyboardPanel::kanaToggleSwitchesRomajiHint()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    jpdict::Contents contents;
    // A one-entry dictionary is written to a temporary directory so the real romaji engine can
    // load it.
    contents.readings.append({QStringLiteral("かな"), {{QStringLiteral("仮名")}}});
    const QString path = dir.filePath(QStringLiteral("dict.bin"));
    QVERIFY(jpdict::write(path, jpdict::build(contents)));

    KeyboardLayout layout = composing(QStringLiteral("romaji"), QStringLiteral("日本語"), QStringLiteral("あ"));
    layout.dictionaryPath = path;
    // Replaces the first key of the first row with a kana_toggle action key.
    layout.letters[0][0] = {QStringLiteral("カ"), QString(), QString(), QStringLiteral("kana_toggle"), 10};
    KeyboardPanel panel;
    QString error;
    QVERIFY2(panel.setKeyboardLayout(layout, &error), qPrintable(error));
    QLabel *preedit = candidateBar(panel)->findChild<QLabel *>(QStringLiteral("keyboardPreedit"));
    tap(panel, QStringLiteral("kana_toggle"));
    // Each toggle changes the idle hint shown in the preedit label, and a second toggle brings the
    // first hint back.
    QCOMPARE(preedit->text(), QStringLiteral("カ"));
    tap(panel, QStringLiteral("kana_toggle"));
    QCOMPARE(preedit->text(), QStringLiteral("あ"));
}

void TestKeyboardPanel::modeChangeDropsComposition()
{
    ScriptedPanel panel;
    showComposing(panel);
    tap(panel, QStringLiteral("n"));
    // Setting the mode already in force keeps the composition; a different mode drops it without
    // committing.
    panel.setInputMode(KeyboardManager::Text); // the same mode keeps it
    QCOMPARE(panel.engine->preedit(), QStringLiteral("n"));
    panel.setInputMode(KeyboardManager::Search);
    QCOMPARE(panel.engine->preedit(), QString());
    tap(panel, QStringLiteral("n"));
    // resetComposition() empties the preedit as well.
    panel.resetComposition();
    QCOMPARE(panel.engine->preedit(), QString());
    // Switching to the symbols layer commits any composition before the symbols appear, and the
    // bar is hidden afterwards.
    tap(panel, QStringLiteral("symbols")); // commits the composition, then shows the symbols
    QVERIFY(candidateBar(panel)->isHidden());
}

void TestKeyboardPanel::inertActions_data()
{
    // clang-format off
    QTest::addColumn<QString>("action");
    QTest::newRow("unknown action") << "frobnicate";
    // kana_toggle does nothing here because the scripted engine is not the real romaji one, just
    // as an unknown action does nothing.
    QTest::newRow("kana toggle of another engine") << "kana_toggle";
    // clang-format on
}

void TestKeyboardPanel::inertActions()
{
    QFETCH(QString, action);

    KeyboardLayout layout = composing(QStringLiteral("romaji"), QStringLiteral("日本語"), QStringLiteral("あ"));
    layout.letters[0][0] = {QStringLiteral("?"), QString(), QString(), action, 10};
    ScriptedPanel panel;
    QVERIFY(panel.setKeyboardLayout(layout, nullptr));
    tap(panel, QStringLiteral("n"));
    QSignalSpy commits(&panel, &KeyboardPanel::commitRequested);
    QSignalSpy keys(&panel, &KeyboardPanel::keyRequested);
    tap(panel, action);
    QVERIFY(commits.isEmpty());
    QVERIFY(keys.isEmpty());
    // The composition survives untouched: no commit, no key request, preedit still "n".
    QCOMPARE(panel.engine->preedit(), QStringLiteral("n"));
}

void TestKeyboardPanel::physicalKeys_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("candidateCount");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<QStringList>("commits");
    QTest::addColumn<QString>("preedit");

    const QStringList none;
    // Rows give what was typed first, the candidate count, the key, its text and modifiers, then
    // whether the panel consumed the press, what it committed and the preedit left.
    QTest::newRow("letter composes") << QString() << 3 << int(Qt::Key_A) << "a" << 0 << true << none << "a";
    QTest::newRow("capital letter") << "n" << 3 << int(Qt::Key_A) << "A" << int(Qt::ShiftModifier) << true << none << "nA";
    QTest::newRow("backspace") << "ni" << 3 << int(Qt::Key_Backspace) << QString() << 0 << true << none << "n";
    QTest::newRow("backspace idle") << QString() << 3 << int(Qt::Key_Backspace) << QString() << 0 << false << none << QString();
    // Return or keypad Enter commit the letters as shown; with nothing composed, Enter, Space,
    // Escape and Backspace all go to the field.
    QTest::newRow("return commits the letters as shown") << "ni" << 3 << int(Qt::Key_Return) << "\r" << 0 << true << QStringList{"ni"} << QString();
    QTest::newRow("keypad enter too") << "ni" << 3 << int(Qt::Key_Enter) << "\r" << 0 << true << QStringList{"ni"} << QString();
    QTest::newRow("enter idle") << QString() << 3 << int(Qt::Key_Enter) << "\r" << 0 << false << none << QString();
    QTest::newRow("space selects the first") << "ni" << 3 << int(Qt::Key_Space) << " " << 0 << true << QStringList{"候0"} << QString();
    // Without candidates space cannot pick one, so "ni" is committed and the space itself is left
    // for the field.
    QTest::newRow("space without candidates goes after the composition") << "ni" << 0 << int(Qt::Key_Space) << " " << 0 << false << QStringList{"ni"} << QString();
    QTest::newRow("space idle") << QString() << 3 << int(Qt::Key_Space) << " " << 0 << false << none << QString();
    // "2" picks the second candidate, index 1; "5" with only three candidates falls outside the
    // page, so the letters are committed and the digit goes on to the field.
    QTest::newRow("digit on the page") << "ni" << 3 << int(Qt::Key_2) << "2" << 0 << true << QStringList{"候1"} << QString();
    // A key the composition does not take reaches the field after the composition.
    const QStringList ni{"ni"};
    QTest::newRow("digit beyond the page") << "ni" << 3 << int(Qt::Key_5) << "5" << 0 << false << ni << QString();
    QTest::newRow("digit without candidates") << "ni" << 0 << int(Qt::Key_1) << "1" << 0 << false << ni << QString();
    // Escape drops the composition without committing it and is consumed.
    QTest::newRow("escape drops") << "ni" << 3 << int(Qt::Key_Escape) << "\x1b" << 0 << true << none << QString();
    QTest::newRow("escape idle") << QString() << 3 << int(Qt::Key_Escape) << "\x1b" << 0 << false << none << QString();
    QTest::newRow("refused comma") << "ni" << 3 << int(Qt::Key_Comma) << "," << 0 << false << ni << QString();
    // "!" shortens the buffer from "nih" to "ni" before refusing it, and what gets committed is
    // the shortened preedit.
    QTest::newRow("refusal that changes the preedit") << "nih" << 3 << int(Qt::Key_Exclam) << "!" << 0 << false << QStringList{"ni"} << QString();
    QTest::newRow("letter refused by a full buffer") << "abcdefgh" << 3 << int(Qt::Key_I) << "i" << 0 << false << QStringList{"abcdefgh"} << QString();
    // Control and Alt combinations, function keys, cursor keys and non-ASCII text all end the
    // composition and go on to the field.
    QTest::newRow("control shortcut") << "ni" << 3 << int(Qt::Key_C) << "c" << int(Qt::ControlModifier) << false << ni << QString();
    QTest::newRow("alt letter") << "ni" << 3 << int(Qt::Key_C) << "c" << int(Qt::AltModifier) << false << ni << QString();
    QTest::newRow("function key") << "ni" << 3 << int(Qt::Key_F1) << QString() << 0 << false << ni << QString();
    QTest::newRow("cursor key") << "ni" << 3 << int(Qt::Key_Left) << QString() << 0 << false << ni << QString();
    QTest::newRow("non-ASCII text") << "ni" << 3 << int(Qt::Key_unknown) << "é" << 0 << false << ni << QString();
    // Shift only modifies the letter after it.
    QTest::newRow("shift alone") << "ni" << 3 << int(Qt::Key_Shift) << QString() << int(Qt::ShiftModifier) << false << none << "ni";
    // clang-format on
}

void TestKeyboardPanel::physicalKeys()
{
    QFETCH(QString, typed);
    QFETCH(int, candidateCount);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(bool, consumed);
    QFETCH(QStringList, commits);
    QFETCH(QString, preedit);

    ScriptedPanel panel;
    // Set before showComposing, because the engine copies its settings when the layout creates it.
    panel.settings.candidateCount = candidateCount;
    showComposing(panel);
    typeLetters(panel, typed);
    QSignalSpy spy(&panel, &KeyboardPanel::commitRequested);
    QCOMPARE(pressKey(panel, key, text, Qt::KeyboardModifiers(modifiers)), consumed);
    QCOMPARE(texts(spy), commits);
    QCOMPARE(panel.engine->preedit(), preedit);
    // The label shows the preedit, or the idle hint once the preedit is empty.
    const QString shown = preedit.isEmpty() ? QStringLiteral("拼音") : preedit;
    QCOMPARE(candidateBar(panel)->findChild<QLabel *>(QStringLiteral("keyboardPreedit"))->text(), shown);
}

void TestKeyboardPanel::physicalKeysNotOffered_data()
{
    // clang-format off
    QTest::addColumn<QString>("situation");
    QTest::newRow("key release") << "release";
    // The panel leaves the key to the field on a release, over a password or numeric field and on
    // the symbols layer.
    QTest::newRow("password field") << "password";
    QTest::newRow("numeric field") << "numeric";
    QTest::newRow("symbols layer") << "symbols";
    // clang-format on
}

void TestKeyboardPanel::physicalKeysNotOffered()
{
    QFETCH(QString, situation);

    ScriptedPanel panel;
    showComposing(panel);
    if (situation == QLatin1String("password"))
        panel.setInputMode(KeyboardManager::Password);
    else if (situation == QLatin1String("numeric"))
        panel.setInputMode(KeyboardManager::Numeric);
    else if (situation == QLatin1String("symbols"))
        tap(panel, QStringLiteral("symbols"));
    QKeyEvent event(situation == QLatin1String("release") ? QEvent::KeyRelease : QEvent::KeyPress, Qt::Key_A,
                    Qt::NoModifier, QStringLiteral("a"));
    QVERIFY(!panel.handlePhysicalKey(&event));
    // The engine must not even be offered the letter in these cases.
    QVERIFY(panel.engine->appended.isEmpty());
}

void TestKeyboardPanel::hangulSpaceAndDigitsEndTheWord_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("commits");

    // The candidates stay on offer, but neither key picks one: the composition goes to the field
    // and the key itself follows it.
    QTest::newRow("space") << "ni" << int(Qt::Key_Space) << " " << QStringList{"ni"};
    QTest::newRow("digit on the page") << "ni" << int(Qt::Key_1) << "1" << QStringList{"ni"};
    QTest::newRow("zero") << "ni" << int(Qt::Key_0) << "0" << QStringList{"ni"};
    // With nothing composed, the key just goes to the field and nothing is committed.
    QTest::newRow("idle space") << QString() << int(Qt::Key_Space) << " " << QStringList();
    QTest::newRow("idle digit") << QString() << int(Qt::Key_5) << "5" << QStringList();
    // clang-format on
}

void TestKeyboardPanel::hangulSpaceAndDigitsEndTheWord()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QStringList, commits);

    ScriptedPanel panel;
    showComposing(panel, QStringLiteral("hangul"));
    typeLetters(panel, typed);
    QSignalSpy spy(&panel, &KeyboardPanel::commitRequested);
    // The key is never consumed in these rows, and the preedit always ends empty.
    QVERIFY(!pressKey(panel, key, text));
    QCOMPARE(texts(spy), commits);
    QCOMPARE(panel.engine->preedit(), QString());
}

void TestKeyboardPanel::tappedDigitAfterAComposition_data()
{
    // clang-format off
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("commits");
    // A tapped key the engine does not compose follows the composition, as a physical one does.
    QTest::newRow("hangul: the syllables, then the digit") << "hangul" << "ni" << QStringList{"ni", "1"};
    QTest::newRow("idle hangul types the digit") << "hangul" << QString() << QStringList{"1"};
    QTest::newRow("pinyin: the letters, then the digit") << "pinyin" << "ni" << QStringList{"ni", "1"};
    // clang-format on
}

void TestKeyboardPanel::tappedDigitAfterAComposition()
{
    QFETCH(QString, engine);
    QFETCH(QString, typed);
    QFETCH(QStringList, commits);
    ScriptedPanel panel;
    showComposing(panel, engine);
    typeLetters(panel, typed);
    QSignalSpy spy(&panel, &KeyboardPanel::commitRequested);
    tap(panel, QStringLiteral("1"));
    QCOMPARE(texts(spy), commits);
    // The composition is always empty once the digit has been typed.
    QCOMPARE(panel.engine->preedit(), QString());
}

// Supplies main(), which creates the application object Qt Test needs and runs every test slot.
QTEST_MAIN(TestKeyboardPanel)
#include "tst_keyboardpanel.moc"
