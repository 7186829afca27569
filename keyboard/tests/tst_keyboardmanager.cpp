// Tests of the keyboard manager installed on the test application, on an offscreen screen of
// 1600 × 1200 px with window frames: showing and following the focus, field modes, docking and
// covered dialogs, languages and their cycling, the panel's requests, the platform input method,
// physical keys, remapped for direct packs and composed for Pinyin packs, and what becomes of a
// composition when the user moves on, for each composing engine. Language packs are written into a
// fresh temporary folder per test.
#include "JapaneseDictionaryWriter.h"
#include "KeyboardManager.h"
#include "PinyinDictionaryWriter.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using glyphon::KeyboardManager;

namespace {

// Records what reaches it: commits as "c:<text>", key presses other than lone modifiers as
// "k:<key sequence>".
class Field : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    // Each entry in arrival order. Tests read it to tell keys that reached the field as key events
    // from text that arrived as a commit.
    QStringList log;

protected:
    // Lone modifier presses are skipped, so Shift+Y logs one entry. Only Shift, Control, Alt and
    // Meta are shown, so keypad 1 logs "k:1" and AltGr+w logs "k:W". The event is then passed on,
    // so the key still edits the text.
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta) {
            const Qt::KeyboardModifiers shown
                = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            log.append(QStringLiteral("k:")
                       + QKeySequence(QKeyCombination(shown, Qt::Key(key))).toString(QKeySequence::PortableText));
        }
        QLineEdit::keyPressEvent(event);
    }
    // Only commits are logged. An event that carries only a preedit leaves no entry, which is why
    // a pending dead key or composition logs nothing.
    void inputMethodEvent(QInputMethodEvent *event) override
    {
        if (!event->commitString().isEmpty())
            log.append(QStringLiteral("c:") + event->commitString());
        QLineEdit::inputMethodEvent(event);
    }
};

// The main window: two fields and a button, frame at (50, 50).
struct MainWindow
{
    // Declared first because the members below pass its address as their parent. The fields and
    // the button are its children and are deleted with it.
    QWidget window;
    // Children are created in member order, which gives the tab chain first, second, button that
    // the focus tests step through.
    Field *first = new Field(&window);
    Field *second = new Field(&window);
    QPushButton *button = new QPushButton(QStringLiteral("OK"), &window);

    MainWindow()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addWidget(button);
    }
};

// Moves the frame to (50, 50), then waits until the window is both exposed and active. Returns
// false if either wait times out.
bool showWindow(QWidget &window, const QSize &size)
{
    window.move(50, 50);
    window.resize(size);
    window.show();
    window.activateWindow();
    // The window's own activation, not that of a transient child such as the panel.
    return QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor([&window] { return window.isActiveWindow(); });
}

// The first top-level widget named glyphonPanel, or null when no installed manager has built a
// panel.
QWidget *panel()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->objectName() == QLatin1String("glyphonPanel"))
            return window;
    }
    return nullptr;
}

// Counts panels instead of finding one, so tests can check that a second install adds none and
// that uninstalling or destroying the manager removes its panel.
int panelCount()
{
    int count = 0;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        count += window->objectName() == QLatin1String("glyphonPanel");
    return count;
}

// Requires a panel. The text reads "<language> — <mode>", as the rows of modes_data spell out.
QString modeLabel()
{
    return panel()->findChild<QLabel *>(QStringLiteral("keyboardModeLabel"))->text();
}

// The panel's preedit label. With nothing composing, a Pinyin pack shows 拼音 there.
QString preedit()
{
    return panel()->findChild<QLabel *>(QStringLiteral("keyboardPreedit"))->text();
}

// A shown key of the panel by its action, or by its text for a character key.
QPushButton *softKey(const QString &name)
{
    // Hidden keys are skipped, and text matches only keys without an action. Returns null when no
    // shown key matches.
    const QList<QPushButton *> buttons = panel()->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        const QString action = button->property("keyboardAction").toString();
        if (!button->isHidden()
            && (action == name || (action.isEmpty() && button->property("keyboardText").toString() == name)))
            return button;
    }
    return nullptr;
}

// The first argument of each recorded emission, as a string, in emission order.
QStringList texts(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &arguments : spy)
        list.append(arguments.at(0).toString());
    return list;
}

// Presses one key of a script into the field:
//   "x"      the character key x, its text "x"        "^X"   Shift+X, its text "X"
//   "C+x"    Control+x          "A+x"  Alt+x           "G+x"  AltGr (group switch)+x
//   "G+S+x"  AltGr+Shift+x      "space", "BS", "Return" and "KP1" (1 on the keypad)
void pressScripted(QWidget *field, const QString &token)
{
    // Named tokens are matched first. A token that fits no form sends only its first character, so
    // "=", "," and digits arrive as plain keys.
    if (token == QLatin1String("space")) {
        QTest::keyClick(field, ' ');
    } else if (token == QLatin1String("BS")) {
        QTest::keyClick(field, Qt::Key_Backspace);
    } else if (token == QLatin1String("Return")) {
        QTest::keyClick(field, Qt::Key_Return);
    } else if (token == QLatin1String("KP1")) {
        // The keypad 1 carries KeypadModifier, which Field leaves out of its log.
        QTest::keyClick(field, '1', Qt::KeypadModifier);
    } else if (token.size() == 2 && token.at(0) == QLatin1Char('^')) {
        QTest::keyClick(field, token.at(1).toLatin1(), Qt::ShiftModifier);
    } else if (token.startsWith(QLatin1String("G+S+"))) {
        // The letter is sent upper-cased, as Shift would produce it, with AltGr and Shift both
        // held.
        QTest::keyClick(field, token.at(4).toUpper().toLatin1(), Qt::GroupSwitchModifier | Qt::ShiftModifier);
    } else if (token.size() == 3 && token.at(1) == QLatin1Char('+')) {
        // Any prefix letter other than C or A means AltGr, sent as GroupSwitchModifier.
        const Qt::KeyboardModifier modifier = token.at(0) == QLatin1Char('C')   ? Qt::ControlModifier
                                              : token.at(0) == QLatin1Char('A') ? Qt::AltModifier
                                                                                : Qt::GroupSwitchModifier;
        QTest::keyClick(field, token.at(2).toLatin1(), modifier);
    } else {
        QTest::keyClick(field, token.at(0).toLatin1());
    }
}

void typeScript(QWidget *field, const QString &script)
{
    // Empty parts are skipped, so extra spaces between tokens do no harm; a space key is typed
    // with the token "space".
    const QStringList tokens = script.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &token : tokens)
        pressScripted(field, token);
}

// The physical keymaps of the remapping pack.
QJsonObject remappingKeymap()
{
    // y and z swap, = and ; produce combining marks that act as dead keys, k produces two
    // characters, and v produces a letter followed by a combining mark. altGr holds the entries
    // reached with AltGr or plain Alt.
    return QJsonObject{
        {QStringLiteral("physicalKeymap"),
         QJsonObject{
             {QStringLiteral("keys"), QJsonObject{{"y", "z"},
                                                  {"z", "y"},
                                                  {"=", QStringLiteral("\u0301")},
                                                  {";", QStringLiteral("\u0308")},
                                                  {"k", "ks"},
                                                  {"v", QStringLiteral("e\u0302")}}},
             {QStringLiteral("altGr"), QJsonObject{{"e", QStringLiteral("\u20AC")}, {"s", QStringLiteral("\u00DF")}}},
         }},
    };
}

// Field set-ups of the modes whose keys are never composed nor remapped.
enum class PlainField { PasswordEcho, EmailProperty, UrlHint, NumericProperty };

// Each kind on its own makes a field whose physical keys must pass through untouched, as
// plainFieldsKeepTheirKeys checks.
void makePlain(QLineEdit *field, PlainField kind)
{
    switch (kind) {
    case PlainField::PasswordEcho: field->setEchoMode(QLineEdit::Password); break;
    case PlainField::EmailProperty: field->setProperty("keyboardMode", QStringLiteral("email")); break;
    case PlainField::UrlHint: field->setInputMethodHints(Qt::ImhUrlCharactersOnly); break;
    case PlainField::NumericProperty: field->setProperty("keyboardMode", QStringLiteral("numeric")); break;
    }
}

} // namespace

// Registers PlainField with the meta-type system so that it can serve as a data column and be
// fetched.
Q_DECLARE_METATYPE(PlainField)

class TestKeyboardManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs these around every test function: init gives each one a fresh pack folder, and
    // cleanup checks that no panel outlives it.
    void init();
    void cleanup();

    void showsAfterPressAndFollowsFocus();
    void hidesWithItsField_data();
    void hidesWithItsField();
    void modes_data();
    void modes();
    void docking_data();
    void docking();
    void coveredDialog_data();
    void coveredDialog();
    void tallDialog_data();
    void tallDialog();
    void panelRequests_data();
    void panelRequests();
    void platformInputMethodIsOff();
    void multiLineFields_data();
    void multiLineFields();
    void lifecycle();
    void installRefusesLayoutThePanelRefuses();
    void ownStyleSheet_data();
    void ownStyleSheet();

    void discoveryAndChoices();
    void cycling_data();
    void cycling();
    void chord_data();
    void chord();
    void setLanguageFailures_data();
    void setLanguageFailures();
    void languageSwitchShowsOrHides();

    void remapping_data();
    void remapping();
    void deadKeyBelongsToItsField();
    void composingPhysicalKeys_data();
    void composingPhysicalKeys();
    void plainFieldsKeepTheirKeys_data();
    void plainFieldsKeepTheirKeys();
    void resetToEnglishForTheNextPerson();
    void compositionOutlivesMovingOn_data();
    void compositionOutlivesMovingOn();

private:
    // Writes the pack folder <packs>/<folder> with a layout for locale; a "pinyin" pack gets a
    // dictionary that knows "li", "ni" and "si", or the given bytes instead; a "romaji" pack one
    // that knows かき, a "hangul" pack none.
    void addPack(const QString &locale, const QString &engine = QStringLiteral("direct"), const QJsonObject &extra = {},
                 const QString &folder = QString(), const QByteArray &dictionary = QByteArray());
    // A folder name may contain a slash, as "inner/xx-XX" does, to nest a pack one level down.
    QString packPath(const QString &folder) const { return QDir(packs->path()).filePath(folder); }
    // A manager on the pack folder, installed on the application.
    std::unique_ptr<KeyboardManager> installed();

    // The pack directory, replaced for every test function and deleted by cleanup.
    std::unique_ptr<QTemporaryDir> packs;
};

void TestKeyboardManager::init()
{
    packs = std::make_unique<QTemporaryDir>();
    QVERIFY(packs->isValid());
}

void TestKeyboardManager::cleanup()
{
    // The manager of each test is a local that has already been destroyed by this point, so a
    // panel still listed would have outlived its manager.
    packs.reset();
    QCOMPARE(panelCount(), 0);
}

void TestKeyboardManager::addPack(const QString &locale, const QString &engine, const QJsonObject &extra,
                                  const QString &folder, const QByteArray &dictionary)
{
    // The letters layer has one row: keys q and w, the language key and the hide key, which
    // softKey finds by text and by action.
    const QJsonArray letters{QJsonArray{QJsonObject{{"text", "q"}}, QJsonObject{{"text", "w"}},
                                        QJsonObject{{"label", "Lang"}, {"action", "language"}},
                                        QJsonObject{{"label", "Hide"}, {"action", "hide"}}}};
    // The symbols layer holds only 1 and the numeric layer only 2, so the key shown tells which
    // layer is up.
    QJsonObject layout{
        {"schemaVersion", 1},
        {"locale", locale},
        {"displayName", QStringLiteral("Pack %1").arg(locale)},
        {"engine", engine},
        {"layers", QJsonObject{{"letters", letters},
                               {"symbols", QJsonArray{QJsonArray{QJsonObject{{"text", "1"}}}}},
                               {"numeric", QJsonArray{QJsonArray{QJsonObject{{"text", "2"}}}}}}},
    };
    // Entries of extra replace or add top-level fields, for example a newer schemaVersion or a
    // physicalKeymap.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        layout.insert(it.key(), it.value());

    // The folder defaults to the locale. A different name is how cycling and setLanguageFailures
    // get packs whose folder does not match their locale.
    const QDir folderDir(packPath(folder.isEmpty() ? locale : folder));
    // mkpath also creates the missing parent of a nested folder.
    QVERIFY(folderDir.mkpath(QStringLiteral(".")));
    if (engine == QLatin1String("pinyin")) {
        layout.insert(QStringLiteral("dictionary"), QStringLiteral("pinyin.dict"));
        // A null dictionary argument selects the default one; any other bytes, such as plain text
        // that is no dictionary, are written as given.
        const QByteArray bytes = dictionary.isNull()
                                     ? pinyintest::dictionary({{"li", {"李"}}, {"ni", {"你"}}, {"si", {"四"}}})
                                     : dictionary;
        QVERIFY(pinyintest::writeFile(folderDir.filePath(QStringLiteral("pinyin.dict")), bytes));
    } else if (engine == QLatin1String("romaji")) {
        layout.insert(QStringLiteral("dictionary"), QStringLiteral("ja.dict"));
        jpdict::Contents contents;
        // The single reading かき with the surface 柿.
        contents.readings = {{QStringLiteral("かき"), {jpdict::Word{QStringLiteral("柿")}}}};
        QVERIFY(jpdict::write(folderDir.filePath(QStringLiteral("ja.dict")), jpdict::build(contents)));
    } else if (engine == QLatin1String("hangul")) {
        // The engine composes without hanja when its dictionary does not load.
        layout.insert(QStringLiteral("dictionary"), QStringLiteral("ko.dict"));
        QVERIFY(pinyintest::writeFile(folderDir.filePath(QStringLiteral("ko.dict")), QByteArray()));
    }
    // The layout is written last, after the dictionary field for a composing engine has been added
    // to it.
    QFile file(folderDir.filePath(QStringLiteral("layout.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(layout).toJson());
}

std::unique_ptr<KeyboardManager> TestKeyboardManager::installed()
{
    // A manager created here is destroyed when the test's variable goes out of scope, and cleanup
    // then checks that its panel is gone.
    auto manager = std::make_unique<KeyboardManager>();
    manager->setPackDirectory(packs->path());
    // qFatal, because QVERIFY cannot return from a function that returns a value.
    if (!manager->install(qApp))
        qFatal("the keyboard manager did not install");
    return manager;
}

void TestKeyboardManager::showsAfterPressAndFollowsFocus()
{
    const auto manager = installed();
    // Counts every show and hide from here on; the checks below expect exactly three changes.
    QSignalSpy visibility(manager.get(), &KeyboardManager::keyboardVisibilityChanged);
    MainWindow main;
    // Numeric, so that following the focus to this field changes the mode label.
    main.second->setProperty("keyboardMode", QStringLiteral("numeric"));
    QVERIFY(showWindow(main.window, QSize(1200, 800)));

    QTest::mouseClick(main.first, Qt::LeftButton);
    QVERIFY(!manager->isKeyboardVisible()); // one pass of the event loop later
    QTRY_VERIFY(manager->isKeyboardVisible());
    QCOMPARE(main.window.focusWidget(), main.first);
    QVERIFY(modeLabel().endsWith(QStringLiteral("Text")));
    // The offscreen platform activates every window it shows, the panel too, which asks not to
    // be; the activation goes back to the main window as on a desktop.
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    QVERIFY(main.first->hasFocus());

    // Tab to the next field: the keyboard follows it.
    QTest::keyClick(main.first, Qt::Key_Tab);
    QVERIFY(main.second->hasFocus());
    QVERIFY(manager->isKeyboardVisible());
    QVERIFY(modeLabel().endsWith(QStringLiteral("Numeric")));

    // A window of the keyboard's own, such as its language menu, may take the focus.
    QWidget menu;
    // The glyphonOwned property marks the window as the keyboard's own, so taking the focus into
    // it does not hide the keyboard.
    menu.setProperty("glyphonOwned", true);
    auto *menuButton = new QPushButton(QStringLiteral("English"), &menu);
    menuButton->setFocus();
    QVERIFY(showWindow(menu, QSize(200, 100)));
    QVERIFY(menuButton->hasFocus());
    QVERIFY(manager->isKeyboardVisible());
    menu.hide();
    QVERIFY(showWindow(main.window, QSize(1200, 800)));

    // Tab on to the button: the keyboard hides.
    main.second->setFocus();
    QTest::keyClick(main.second, Qt::Key_Tab);
    QVERIFY(main.button->hasFocus());
    QVERIFY(!manager->isKeyboardVisible());
    // One show and one hide so far: following the focus from field to field emitted nothing.
    QCOMPARE(visibility.size(), 2);
    QCOMPARE(visibility.at(0).at(0).toBool(), true);
    QCOMPARE(visibility.at(1).at(0).toBool(), false);

    // Focus alone never shows it again; a press into a field does.
    main.first->setFocus();
    // One pass of the event loop, the delay after which a press would have shown the keyboard.
    QCoreApplication::processEvents();
    QVERIFY(!manager->isKeyboardVisible());
    QTest::mouseClick(main.first, Qt::LeftButton);
    QTRY_VERIFY(manager->isKeyboardVisible());
    QCOMPARE(visibility.size(), 3);

    // Shown for a field without the focus, the keyboard gives it the focus.
    manager->showFor(main.second, KeyboardManager::Automatic);
    QCOMPARE(main.window.focusWidget(), main.second);
}

void TestKeyboardManager::hidesWithItsField_data()
{
    // clang-format off
    QTest::addColumn<int>("action");
    QTest::newRow("field hidden") << 0;
    QTest::newRow("window hidden") << 1;
    QTest::newRow("field deleted") << 2;
    // clang-format on
}

void TestKeyboardManager::hidesWithItsField()
{
    QFETCH(int, action);
    const auto manager = installed();
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    manager->showFor(main.first, KeyboardManager::Automatic);
    QVERIFY(manager->isKeyboardVisible());
    // Created after the keyboard is shown, so only the hide is counted.
    QSignalSpy visibility(manager.get(), &KeyboardManager::keyboardVisibilityChanged);

    // 0 hides the field, 1 hides its window, and anything else deletes the field. Each must hide
    // the keyboard at once, with no pass of the event loop.
    if (action == 0)
        main.first->hide();
    else if (action == 1)
        main.window.hide();
    else
        delete main.first;
    QVERIFY(!manager->isKeyboardVisible());
    QCOMPARE(visibility.size(), 1);
    QCOMPARE(visibility.at(0).at(0).toBool(), false);
}

void TestKeyboardManager::modes_data()
{
    // clang-format off
    QTest::addColumn<bool>("spinBox");
    QTest::addColumn<QString>("property"); // the "keyboardMode" property; null for none
    QTest::addColumn<int>("echoMode");
    QTest::addColumn<int>("hints");
    QTest::addColumn<QString>("label");

    // Labels read "<language> — <mode>". The property is compared regardless of case, and the
    // Email, URI and Password modes show ASCII in place of the language.
    const int normal = QLineEdit::Normal;
    const int none = Qt::ImhNone;
    QTest::newRow("plain field") << false << QString() << normal << none << "English (US) \u2014 Text";
    QTest::newRow("search in any case") << false << "SeArCh" << normal << none << "English (US) \u2014 Search";
    QTest::newRow("url in capitals") << false << "URL" << normal << none << "ASCII \u2014 URI";
    QTest::newRow("uri") << false << "uri" << normal << none << "ASCII \u2014 URI";
    QTest::newRow("email property") << false << "email" << normal << none << "ASCII \u2014 Email";
    QTest::newRow("password property") << false << "password" << normal << none << "ASCII \u2014 Password";
    QTest::newRow("numeric property") << false << "numeric" << normal << none << "English (US) \u2014 Numeric";
    // An explicit text property wins over a password echo mode, while an unrecognised property
    // falls back to what the echo mode gives.
    QTest::newRow("text property over password echo") << false << "text" << int(QLineEdit::Password) << none << "English (US) \u2014 Text";
    QTest::newRow("unknown property, password echo") << false << "secret" << int(QLineEdit::Password) << none << "ASCII \u2014 Password";
    QTest::newRow("echo on edit") << false << QString() << int(QLineEdit::PasswordEchoOnEdit) << none << "ASCII \u2014 Password";
    QTest::newRow("no echo") << false << QString() << int(QLineEdit::NoEcho) << none << "ASCII \u2014 Password";
    // The e-mail, URL, digit and formatted-number hints choose a mode; other hints leave Text.
    QTest::newRow("e-mail hint") << false << QString() << normal << int(Qt::ImhEmailCharactersOnly) << "ASCII \u2014 Email";
    QTest::newRow("url hint") << false << QString() << normal << int(Qt::ImhUrlCharactersOnly) << "ASCII \u2014 URI";
    QTest::newRow("digits hint") << false << QString() << normal << int(Qt::ImhDigitsOnly) << "English (US) \u2014 Numeric";
    QTest::newRow("formatted numbers hint") << false << QString() << normal << int(Qt::ImhFormattedNumbersOnly) << "English (US) \u2014 Numeric";
    QTest::newRow("other hint") << false << QString() << normal << int(Qt::ImhNoPredictiveText) << "English (US) \u2014 Text";
    // A spin box is numeric by its type, with no property or hint.
    QTest::newRow("spin box") << true << QString() << normal << none << "English (US) \u2014 Numeric";
    // clang-format on
}

void TestKeyboardManager::modes()
{
    QFETCH(bool, spinBox);
    QFETCH(QString, property);
    QFETCH(int, echoMode);
    QFETCH(int, hints);
    QFETCH(QString, label);

    const auto manager = installed();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QWidget *field = nullptr;
    QWidget *pressed = nullptr;
    if (spinBox) {
        auto *spin = new QSpinBox(&window);
        layout->addWidget(spin);
        field = spin;
        pressed = spin->findChild<QLineEdit *>(); // a press lands on the spin box's own line edit
    } else {
        auto *edit = new QLineEdit(&window);
        edit->setEchoMode(QLineEdit::EchoMode(echoMode));
        edit->setInputMethodHints(Qt::InputMethodHints(hints));
        layout->addWidget(edit);
        field = pressed = edit;
    }
    // A null property means none is set; the column uses QString() for that.
    if (!property.isNull())
        field->setProperty("keyboardMode", property);
    QVERIFY(showWindow(window, QSize(800, 600)));

    QTest::mouseClick(pressed, Qt::LeftButton);
    QTRY_VERIFY(manager->isKeyboardVisible());
    QCOMPARE(modeLabel(), label);
    // With the spin box's own mode, the layer with the 2 key must be the one shown.
    if (spinBox && property.isNull())
        QVERIFY(softKey(QStringLiteral("2"))); // the pack's numeric layer
}

void TestKeyboardManager::docking_data()
{
    // clang-format off
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<bool>("minimised");
    QTest::addColumn<bool>("dockedToWindow");
    QTest::addColumn<int>("height");

    // Docked rows span the window's client area; the others span the screen's available area,
    // which is used when the window is under 400 px wide or 300 px high, or minimised. Height is
    // 300 for tall windows and lower for short ones: 240 at 600 px, 200 at 400 px.
    QTest::newRow("1200 x 800") << QSize(1200, 800) << false << true << 300;
    QTest::newRow("height 1000") << QSize(1000, 1000) << false << true << 300;
    QTest::newRow("height 600") << QSize(1000, 600) << false << true << 240;
    QTest::newRow("height 400") << QSize(1000, 400) << false << true << 200;
    QTest::newRow("smaller than 400 x 300") << QSize(399, 800) << false << false << 300;
    QTest::newRow("lower than 300") << QSize(1000, 299) << false << false << 300;
    QTest::newRow("minimised") << QSize(1200, 800) << true << false << 300;
    // clang-format on
}

void TestKeyboardManager::docking()
{
    QFETCH(QSize, windowSize);
    QFETCH(bool, minimised);
    QFETCH(bool, dockedToWindow);
    QFETCH(int, height);

    const auto manager = installed();
    MainWindow main;
    QVERIFY(showWindow(main.window, windowSize));
    if (minimised) {
        main.window.showMinimized();
        QTRY_VERIFY(main.window.isMinimized());
    }
    manager->showFor(main.first, KeyboardManager::Automatic);
    QVERIFY(manager->isKeyboardVisible());

    // QRect's bottom is inclusive, so a panel flush with the area's bottom starts at bottom + 1 −
    // height; for example, a bottom of 1199 and a height of 300 give a top of 900. The check polls
    // because the window system applies geometry later.
    const QRect area = dockedToWindow ? main.window.geometry() : QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_COMPARE(panel()->geometry(), QRect(area.left(), area.bottom() + 1 - height, area.width(), height));
}

void TestKeyboardManager::coveredDialog_data()
{
    // clang-format off
    QTest::addColumn<int>("frameTop"); // relative to the main window's top
    QTest::addColumn<int>("frameHeight");
    QTest::addColumn<QString>("expected");

    // The panel of the 1200 x 800 main window covers its lowest 300 px.
    QTest::newRow("reaching below the panel's top") << 300 << 300 << "8 px above the panel";
    QTest::newRow("one pixel too low") << 194 << 300 << "8 px above the panel";
    QTest::newRow("8 px above the panel") << 193 << 300 << "unmoved";
    // 700 px cannot fit in the 493 rows above the panel, so the dialog goes to the window's top
    // and is shrunk to end 8 px above the panel.
    QTest::newRow("taller than the space above") << 100 << 700 << "shrunk into the space";
    // clang-format on
}

void TestKeyboardManager::coveredDialog()
{
    QFETCH(int, frameTop);
    QFETCH(int, frameHeight);
    QFETCH(QString, expected);

    const auto manager = installed();
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    const QRect area = main.window.geometry();

    QDialog dialog(&main.window);
    auto *field = new QLineEdit(&dialog);
    (new QVBoxLayout(&dialog))->addWidget(field);
    dialog.resize(400, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The frame adds a title bar and borders; subtracting them lets the frame come out exactly
    // frameHeight tall.
    const int margins = dialog.frameGeometry().height() - dialog.height();
    dialog.resize(400, frameHeight - margins);
    dialog.move(area.left() + 100, area.top() + frameTop);
    // Waits until the window system has applied both the move and the resize.
    QTRY_COMPARE(dialog.frameGeometry(),
                 QRect(area.left() + 100, area.top() + frameTop, dialog.frameGeometry().width(), frameHeight));
    const QRect before = dialog.frameGeometry();

    manager->showFor(field, KeyboardManager::Automatic);
    const int panelTop = panel()->geometry().top();
    // Over this 800 px window the panel has its full height of 300.
    QCOMPARE(panelTop, area.bottom() + 1 - 300);
    if (expected == QLatin1String("unmoved")) {
        QCoreApplication::processEvents();
        QCOMPARE(dialog.frameGeometry(), before);
    } else if (expected == QLatin1String("8 px above the panel")) {
        QTRY_COMPARE(dialog.frameGeometry().bottom(), panelTop - 8);
    } else {
        QTRY_COMPARE(dialog.frameGeometry().top(), area.top());
    }
    // Only the vertical position and the height may ever change.
    QCOMPARE(dialog.frameGeometry().left(), before.left());
    if (expected == QLatin1String("shrunk into the space"))
        QTRY_COMPARE(dialog.frameGeometry().bottom(), panelTop - 8);
    else
        QCOMPARE(dialog.frameGeometry().size(), before.size());

    // It stays where it was moved when the keyboard hides.
    const QRect moved = dialog.frameGeometry();
    // Hiding the keyboard does not put the dialog back where it was.
    manager->hideKeyboard();
    QCoreApplication::processEvents();
    QCOMPARE(dialog.frameGeometry(), moved);
}

namespace {

// A global rectangle lies in the rows between top and bottom.
bool inRows(const QWidget *widget, int top, int bottom)
{
    // Both bounds are inclusive, as QRect's bottom is.
    const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return rect.top() >= top && rect.bottom() <= bottom;
}

} // namespace

// A dialog taller than the space above the panel: its focused field and its button row stay in
// view, by shrinking when its layout gives way, by lowering the keys when that makes room for it,
// and by moving as a scrolled page when nothing does. A dialog without a parent window is kept
// above the panel as one over the main window is.
void TestKeyboardManager::tallDialog_data()
{
    // clang-format off
    QTest::addColumn<QString>("middle"); // between the fields: "list", "fits lower keys" or "too tall"
    // focusOrder lists the fields pressed in turn, so each case also checks moving from one field
    // to the other and back.
    QTest::addColumn<QStringList>("focusOrder");
    QTest::addColumn<bool>("parented");

    for (const bool parented : {true, false}) {
        const char *owner = parented ? "over the main window" : "without parent";
        const QStringList topFirst{"top", "bottom", "top"};
        const QStringList bottomFirst{"bottom", "top", "bottom"};
        // Each arrangement runs twice, once with the dialog parented to the main window and once
        // without a parent.
        QTest::addRow("gives way, %s", owner) << "list" << topFirst << parented;
        QTest::addRow("fits over lower keys, %s", owner) << "fits lower keys" << topFirst << parented;
        QTest::addRow("fixed, bottom field first, %s", owner) << "too tall" << bottomFirst << parented;
        QTest::addRow("fixed, top field first, %s", owner) << "too tall" << topFirst << parented;
    }
    // clang-format on
}

void TestKeyboardManager::tallDialog()
{
    QFETCH(QString, middle);
    QFETCH(QStringList, focusOrder);
    QFETCH(bool, parented);

    const auto manager = installed();
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    // The panel docks across the main window, or across the screen beneath a dialog of its own.
    const QRect area = parented ? main.window.geometry() : QGuiApplication::primaryScreen()->availableGeometry();
    // The panel's height when nothing forces it lower.
    const int fullHeight = 300;

    QDialog dialog(parented ? &main.window : nullptr);
    auto *layout = new QVBoxLayout(&dialog);
    auto *top = new QLineEdit(&dialog);
    auto *bottom = new QLineEdit(&dialog);
    auto *buttons = new QWidget(&dialog);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->addWidget(new QPushButton(QStringLiteral("OK"), buttons));
    buttonRow->addWidget(new QPushButton(QStringLiteral("Cancel"), buttons));
    // A list widget can shrink, while a plain widget with a minimum height cannot. "fits lower
    // keys" leaves room for the dialog only when the panel is lower than 300; "too tall" fits
    // above no panel at all.
    QWidget *between = middle == QLatin1String("list") ? new QListWidget(&dialog) : new QWidget(&dialog);
    if (middle == QLatin1String("too tall"))
        between->setMinimumHeight(area.height() - 200);
    else if (middle == QLatin1String("fits lower keys"))
        between->setMinimumHeight(area.height() - fullHeight - 8 - 100);
    layout->addWidget(top);
    layout->addWidget(between, 1);
    layout->addWidget(bottom);
    layout->addWidget(buttons);
    // 100 px shorter than the area and 50 px below its top, so the dialog starts out reaching into
    // where the panel will dock.
    dialog.resize(500, area.height() - 100);
    dialog.move(area.left() + 100, area.top() + 50);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Kept so each round can check that the width never changes.
    const int width = dialog.frameGeometry().width();

    for (const QString &which : focusOrder) {
        QLineEdit *field = which == QLatin1String("top") ? top : bottom;
        QTest::mouseClick(field, Qt::LeftButton);
        QTRY_VERIFY(manager->isKeyboardVisible());
        QCOMPARE(panel()->geometry().bottom(), area.bottom());
        QCOMPARE(panel()->width(), area.width());
        // The last row the dialog may use, 8 px above the panel.
        const int freeBottom = panel()->geometry().top() - 8;
        QTRY_VERIFY2(inRows(field, area.top(), freeBottom), qPrintable(which));
        // The button row is in view unless a field far above it is focused.
        if (middle != QLatin1String("too tall") || field == bottom)
            QTRY_VERIFY2(inRows(buttons, area.top(), freeBottom), qPrintable(which));
        // A dialog that can shrink fills exactly the rows from the area's top down to that last
        // row, while the panel keeps its full height.
        if (middle == QLatin1String("list")) {
            QCOMPARE(panel()->height(), fullHeight);
            QCOMPARE(dialog.frameGeometry(), QRect(area.left() + 100, area.top(), width, freeBottom + 1 - area.top()));
        } else if (middle == QLatin1String("fits lower keys")) {
            // The keys are lowered to make room for the dialog, but never below 200 px.
            QVERIFY(panel()->height() < fullHeight);
            QVERIFY(panel()->height() >= 200);
            QVERIFY(inRows(top, area.top(), freeBottom));
        } else if (field == bottom) {
            QVERIFY(dialog.frameGeometry().top() < area.top()); // moved up past the area's top
        } else if (parented) {
            // Above the screen's top the window system has the last word; over the window it does not.
            QCOMPARE(top->mapToGlobal(QPoint(0, 0)).y(), area.top());
        }
        QCOMPARE(dialog.frameGeometry().left(), area.left() + 100);
    }
}

void TestKeyboardManager::panelRequests_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("taps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<int>("returns");

    // Taps name keys by text or by action. left and right move the cursor, so e lands between q
    // and w. enter hides the keyboard and emits returnPressed once; hide only hides it.
    QTest::newRow("characters") << QStringList{"q", "w"} << "qw" << true << 0;
    QTest::newRow("backspace") << QStringList{"q", "w", "backspace"} << "q" << true << 0;
    QTest::newRow("left, then a character") << QStringList{"q", "w", "left", "e"} << "qew" << true << 0;
    QTest::newRow("left and right") << QStringList{"q", "w", "left", "right", "e"} << "qwe" << true << 0;
    QTest::newRow("done") << QStringList{"q", "enter"} << "q" << false << 1;
    QTest::newRow("hide") << QStringList{"q", "hide"} << "q" << false << 0;
    // clang-format on
}

void TestKeyboardManager::panelRequests()
{
    QFETCH(QStringList, taps);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    QFETCH(int, returns);

    const auto manager = installed();
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    QSignalSpy returnPressed(main.first, &QLineEdit::returnPressed);
    manager->showFor(main.first, KeyboardManager::Automatic);
    // click() runs the key's handler at once, so each tap has taken effect before the next.
    for (const QString &tap : taps) {
        QPushButton *key = softKey(tap);
        QVERIFY2(key, qPrintable(tap));
        key->click();
    }
    QCOMPARE(main.first->text(), text);
    QCOMPARE(manager->isKeyboardVisible(), visible);
    QCOMPARE(returnPressed.size(), returns);
}

void TestKeyboardManager::multiLineFields_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("plain text") << "plain" << false;
    QTest::newRow("rich text") << "rich" << false;
    QTest::newRow("read-only plain text") << "plain" << true;
    QTest::newRow("read-only rich text") << "rich" << true;
    // clang-format on
}

// A press into a multi-line field brings the keyboard, whose keys type there; Done starts a new
// line. A field that cannot be typed into gets no keyboard.
void TestKeyboardManager::multiLineFields()
{
    QFETCH(QString, kind);
    QFETCH(bool, readOnly);
    const auto manager = installed();
    MainWindow main;
    QAbstractScrollArea *area = nullptr;
    if (kind == QLatin1String("plain")) {
        auto *edit = new QPlainTextEdit(&main.window);
        edit->setReadOnly(readOnly);
        area = edit;
    } else {
        auto *edit = new QTextEdit(&main.window);
        edit->setReadOnly(readOnly);
        area = edit;
    }
    main.window.layout()->addWidget(area);
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    // QTextEdit and QPlainTextEdit share no text getter, so the lambda picks one by type.
    const auto text = [area] {
        if (auto *plain = qobject_cast<QPlainTextEdit *>(area))
            return plain->toPlainText();
        return static_cast<QTextEdit *>(area)->toPlainText();
    };

    // The press goes to the viewport, the widget where clicks on a scroll area land.
    QTest::mouseClick(area->viewport(), Qt::LeftButton);
    if (readOnly) {
        // One pass of the event loop, the delay after which a press would show the keyboard.
        QCoreApplication::processEvents();
        QVERIFY(!manager->isKeyboardVisible());
        return;
    }
    QTRY_VERIFY(manager->isKeyboardVisible());
    // Gives the activation back to the main window after the panel took it.
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    // In a multi-line field, enter types a line break and keeps the keyboard shown, unlike in a
    // line edit.
    for (const char *tap : {"q", "enter", "w"}) {
        QPushButton *key = softKey(QLatin1String(tap));
        QVERIFY2(key, tap);
        key->click();
    }
    QCOMPARE(text(), QStringLiteral("q\nw"));
    QVERIFY(manager->isKeyboardVisible());
    QVERIFY(modeLabel().endsWith(QStringLiteral("Text")));
}

void TestKeyboardManager::platformInputMethodIsOff()
{
    const auto manager = installed();
    // The field is never shown; the queries below are answered all the same.
    QLineEdit field(QStringLiteral("abc"));
    field.setCursorPosition(2);

    const auto query = [&field] {
        // Sent straight to the field, so the answer is whatever the installed manager lets
        // through.
        QInputMethodQueryEvent event(Qt::ImEnabled | Qt::ImCursorPosition | Qt::ImSurroundingText);
        QCoreApplication::sendEvent(&field, &event);
        return QVariantList{event.value(Qt::ImEnabled), event.value(Qt::ImCursorPosition),
                            event.value(Qt::ImSurroundingText)};
    };
    // While the manager is installed and enabled, the field reports input methods as off, which
    // keeps the platform input method out, while the cursor and text are still answered.
    QCOMPARE(query(), (QVariantList{false, 2, QStringLiteral("abc")}));

    manager->setEnabled(false);
    // Disabled, the manager lets the field's own answer, true, through again.
    QCOMPARE(query(), (QVariantList{true, 2, QStringLiteral("abc")}));
}

void TestKeyboardManager::lifecycle()
{
    KeyboardManager manager;
    QCOMPARE(manager.currentLanguage(), QStringLiteral("en-US"));
    QVERIFY(manager.isEnabled());
    // Installing on no application fails and builds no panel.
    QVERIFY(!manager.install(nullptr));
    QCOMPARE(panelCount(), 0);

    QVERIFY(manager.install(qApp));
    // A second install succeeds without building a second panel.
    QVERIFY(manager.install(qApp));
    QCOMPARE(panelCount(), 1);
    QVERIFY(!manager.isKeyboardVisible());

    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    manager.showFor(main.first, KeyboardManager::Automatic);
    QVERIFY(manager.isKeyboardVisible());

    // Disabled: hidden, and neither a press nor showFor shows it.
    QSignalSpy visibility(&manager, &KeyboardManager::keyboardVisibilityChanged);
    manager.setEnabled(false);
    QVERIFY(!manager.isKeyboardVisible());
    // Disabling hides the keyboard and emits exactly one change.
    QCOMPARE(visibility.size(), 1);
    QTest::mouseClick(main.second, Qt::LeftButton);
    manager.showFor(main.first, KeyboardManager::Automatic);
    QCoreApplication::processEvents();
    QVERIFY(!manager.isKeyboardVisible());
    manager.setEnabled(true);
    // Enabling again does not bring the keyboard back on its own.
    QVERIFY(!manager.isKeyboardVisible());

    // Uninstalled: no panel and no filter; installed again, all works as before.
    manager.showFor(main.first, KeyboardManager::Automatic);
    // Uninstalling while shown hides the keyboard and removes the panel.
    manager.uninstall();
    QCOMPARE(panelCount(), 0);
    QVERIFY(!manager.isKeyboardVisible());
    QTest::mouseClick(main.second, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(panelCount(), 0);
    // Installing again builds a fresh panel, and a press shows it as before.
    QVERIFY(manager.install(qApp));
    QCOMPARE(panelCount(), 1);
    QTest::mouseClick(main.second, Qt::LeftButton);
    QTRY_VERIFY(manager.isKeyboardVisible());
}

void TestKeyboardManager::installRefusesLayoutThePanelRefuses()
{
    // The Pinyin pack's dictionary is plain text that the engine will not accept.
    addPack(QStringLiteral("zh-CN"), QStringLiteral("pinyin"), {}, QString(), QByteArray("not a dictionary"));
    KeyboardManager manager;
    manager.setPackDirectory(packs->path());
    // Without a panel nothing loads the dictionary yet, so the switch succeeds.
    QVERIFY(manager.setLanguage(QStringLiteral("zh-CN")));
    // Install builds the panel, which loads the dictionary and fails, and then must leave no panel
    // and no filter behind.
    QVERIFY(!manager.install(qApp));
    QCOMPARE(panelCount(), 0);

    // Nothing is left installed: a press shows nothing.
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    QTest::mouseClick(main.first, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(panelCount(), 0);

    // Switching back to the built-in English lets install succeed again.
    QVERIFY(manager.setLanguage(QStringLiteral("en-US")));
    QVERIFY(manager.install(qApp));
}

void TestKeyboardManager::ownStyleSheet_data()
{
    // clang-format off
    QTest::addColumn<QVariant>("before"); // set before install; invalid: not set
    QTest::addColumn<QVariant>("after");  // set once installed; invalid: not set
    QTest::addColumn<bool>("own");
    // The setting may change before or after install, and the last value set wins.
    QTest::newRow("by default") << QVariant() << QVariant() << true;
    QTest::newRow("off before install") << QVariant(false) << QVariant() << false;
    QTest::newRow("off once installed") << QVariant() << QVariant(false) << false;
    QTest::newRow("on again once installed") << QVariant(false) << QVariant(true) << true;
    // clang-format on
}

// The panel and its language menu carry the library's sheet, or none when it is off, also on a
// panel built by a later install.
void TestKeyboardManager::ownStyleSheet()
{
    QFETCH(QVariant, before);
    QFETCH(QVariant, after);
    QFETCH(bool, own);
    addPack(QStringLiteral("de-DE"));
    KeyboardManager manager;
    manager.setPackDirectory(packs->path());
    if (before.isValid())
        manager.setOwnStyleSheet(before.toBool());
    QVERIFY(manager.install(qApp));
    if (after.isValid())
        manager.setOwnStyleSheet(after.toBool());
    QCOMPARE(manager.hasOwnStyleSheet(), own);

    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    // The second round runs on the panel rebuilt by the install at the end of the first round, so
    // the setting must carry over to it.
    for (int round = 0; round < 2; ++round) {
        manager.showFor(main.first, KeyboardManager::Automatic);
        QVERIFY(manager.isKeyboardVisible());
        QCOMPARE(panel()->styleSheet().isEmpty(), !own);
        QPushButton *languageKey = softKey(QStringLiteral("language"));
        QVERIFY(languageKey);
        languageKey->click();
        // The language menu is a child of the panel, found once the language key has opened it.
        QMenu *menu = panel()->findChild<QMenu *>();
        QVERIFY(menu);
        QCOMPARE(menu->styleSheet().isEmpty(), !own);
        menu->close();
        manager.uninstall();
        QVERIFY(manager.install(qApp));
    }
}

void TestKeyboardManager::discoveryAndChoices()
{
    addPack(QStringLiteral("ko-KR"));
    addPack(QStringLiteral("ja-JP"));
    addPack(QStringLiteral("de-DE"));
    // schemaVersion 2 is not supported, so xx-XX is left out of the choices.
    addPack(QStringLiteral("xx-XX"), QStringLiteral("direct"), QJsonObject{{"schemaVersion", 2}});

    KeyboardManager manager;
    // The trailing "/./" is cleaned out of the stored path.
    manager.setPackDirectory(packs->path() + QStringLiteral("/./"));
    QCOMPARE(manager.packDirectory(), QDir::cleanPath(packs->path()));
    // Sorted by locale, with the built-in en-US among the packs.
    QCOMPARE(manager.availableLanguages(), (QStringList{"de-DE", "en-US", "ja-JP", "ko-KR"}));
    QVERIFY(manager.install(qApp));

    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    manager.showFor(main.first, KeyboardManager::Automatic);

    // The language menu lists the choices by locale, under their display names.
    QPushButton *languageKey = softKey(QStringLiteral("language"));
    QVERIFY(languageKey && languageKey->isVisible());
    languageKey->click();
    QMenu *menu = panel()->findChild<QMenu *>();
    QVERIFY(menu);
    QStringList names;
    QString checked;
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        names.append(action->text());
        if (action->isChecked())
            checked = action->text();
    }
    // Menu order follows the locale, not the display name: English (US) sits between Pack de-DE
    // and Pack ja-JP.
    QCOMPARE(names, (QStringList{"Pack de-DE", "English (US)", "Pack ja-JP", "Pack ko-KR"}));
    QCOMPARE(checked, QStringLiteral("English (US)"));

    // Choosing one switches the language.
    QSignalSpy changed(&manager, &KeyboardManager::languageChanged);
    // Index 2 is ja-JP; languageChanged carries the new locale exactly once.
    actions.at(2)->trigger();
    QCOMPARE(manager.currentLanguage(), QStringLiteral("ja-JP"));
    QCOMPARE(texts(changed), QStringList{"ja-JP"});
    menu->close();

    // A pack directory without packs leaves English alone, and the language key goes.
    QTemporaryDir empty;
    // The current language survives the new directory even though its pack is not in it.
    manager.setPackDirectory(empty.path());
    manager.showFor(main.first, KeyboardManager::Automatic);
    QVERIFY(!softKey(QStringLiteral("language")));
    QCOMPARE(manager.currentLanguage(), QStringLiteral("ja-JP"));
}

void TestKeyboardManager::cycling_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("packsPresent");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("removedAfterStart");
    QTest::addColumn<int>("chords");
    QTest::addColumn<QStringList>("cycled");
    // errors counts errorOccurred emissions. Each chord moves to the next language in locale
    // order, with en-US among them, and wraps at the end, emitting languageCycled with that
    // locale: en-US, ja-JP, ko-KR, then en-US again.
    QTest::addColumn<int>("errors");

    const QStringList two{"ja-JP", "ko-KR"};
    QTest::newRow("two packs, round") << two << "en-US" << QString() << 3 << QStringList{"ja-JP", "ko-KR", "en-US"} << 0;
    // Without packs, the chord emits nothing and leaves English.
    QTest::newRow("no pack") << QStringList{} << "en-US" << QString() << 2 << QStringList{} << 0;
    // Starting at ko-KR, whose folder is then deleted, one chord lands on ja-JP.
    QTest::newRow("current pack removed") << two << "ko-KR" << "ko-KR" << 1 << QStringList{"ja-JP"} << 0;
    // A pack folder named otherwise than its locale is listed but cannot be switched to.
    QTest::newRow("switch fails") << QStringList{"japanese:ja-JP"} << "en-US" << QString() << 1 << QStringList{"en-US"} << 1;
    // clang-format on
}

void TestKeyboardManager::cycling()
{
    QFETCH(QStringList, packsPresent);
    QFETCH(QString, start);
    QFETCH(QString, removedAfterStart);
    QFETCH(int, chords);
    QFETCH(QStringList, cycled);
    QFETCH(int, errors);

    for (const QString &pack : packsPresent) {
        // An entry is "folder:locale" or a bare locale, which split returns whole, so its first
        // and last parts are the same string.
        const QStringList parts = pack.split(QLatin1Char(':'));
        addPack(parts.last(), QStringLiteral("direct"), {}, parts.first());
    }
    const auto manager = installed();
    QVERIFY(manager->setLanguage(start));
    if (!removedAfterStart.isEmpty())
        QVERIFY(QDir(packPath(removedAfterStart)).removeRecursively());

    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    QSignalSpy cycledSpy(manager.get(), &KeyboardManager::languageCycled);
    QSignalSpy errorSpy(manager.get(), &KeyboardManager::errorOccurred);
    // A Shift press with Control held is the cycling chord.
    for (int i = 0; i < chords; ++i)
        QTest::keyClick(main.first, Qt::Key_Shift, Qt::ControlModifier);
    QCOMPARE(texts(cycledSpy), cycled);
    QCOMPARE(errorSpy.size(), errors);
    QCOMPARE(manager->currentLanguage(), cycled.isEmpty() ? start : cycled.last());
}

void TestKeyboardManager::chord_data()
{
    // clang-format off
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<bool>("onButton");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("cycles");

    const int control = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    // Shift pressed with Control held cycles, as does Control with Shift held, or either with both
    // flags reported, and it works on a button as well as on a field. Auto-repeat, Shift alone,
    // Control+Shift+A and a disabled manager do not cycle.
    QTest::newRow("shift pressed second") << int(Qt::Key_Shift) << control << false << false << true << true;
    QTest::newRow("control pressed second") << int(Qt::Key_Control) << shift << false << false << true << true;
    QTest::newRow("both reported") << int(Qt::Key_Shift) << (control | shift) << false << false << true << true;
    QTest::newRow("on a button") << int(Qt::Key_Control) << shift << false << true << true << true;
    QTest::newRow("auto-repeated") << int(Qt::Key_Shift) << control << true << false << true << false;
    QTest::newRow("shift alone") << int(Qt::Key_Shift) << 0 << false << false << true << false;
    QTest::newRow("control+shift+A") << int(Qt::Key_A) << (control | shift) << false << false << true << false;
    QTest::newRow("disabled") << int(Qt::Key_Shift) << control << false << false << false << false;
    // clang-format on
}

void TestKeyboardManager::chord()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, autoRepeat);
    QFETCH(bool, onButton);
    QFETCH(bool, enabled);
    QFETCH(bool, cycles);

    addPack(QStringLiteral("ja-JP"));
    const auto manager = installed();
    manager->setEnabled(enabled);
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    QSignalSpy cycled(manager.get(), &KeyboardManager::languageCycled);

    // Built by hand so that autoRepeat can be set, and sent straight to the target.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), autoRepeat);
    QCoreApplication::sendEvent(onButton ? static_cast<QWidget *>(main.button) : main.first, &press);
    QCOMPARE(cycled.size(), cycles ? 1 : 0);
    QCOMPARE(manager->currentLanguage(), cycles ? QStringLiteral("ja-JP") : QStringLiteral("en-US"));
}

void TestKeyboardManager::setLanguageFailures_data()
{
    // clang-format off
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("message"); // "%1" stands for the pack directory

    // Each locale must fail: a missing folder, a schema the manager refuses, a dictionary the
    // Pinyin engine refuses, a path leading out of the directory, and an empty locale.
    QTest::newRow("no pack folder") << "fr-FR" << "Language-pack directory does not exist: %1/fr-FR";
    QTest::newRow("unsupported schema") << "xx-XX" << "Unsupported keyboard layout schema";
    // An empty expected message only requires that some message is reported; its text comes from
    // the engine.
    QTest::newRow("dictionary the engine refuses") << "zh-CN" << "";
    // A pack beside the pack directory must not be reachable through the locale.
    QTest::newRow("locale leaving the directory") << "../outside" << "Invalid keyboard language: ../outside";
    QTest::newRow("empty locale") << "" << "Invalid keyboard language: ";
    // clang-format on
}

void TestKeyboardManager::setLanguageFailures()
{
    QFETCH(QString, locale);
    QFETCH(QString, message);

    // The packs live in "inner"; "outside" is a valid pack beside that folder.
    addPack(QStringLiteral("xx-XX"), QStringLiteral("direct"), QJsonObject{{"schemaVersion", 2}},
            QStringLiteral("inner/xx-XX"));
    addPack(QStringLiteral("zh-CN"), QStringLiteral("pinyin"), {}, QStringLiteral("inner/zh-CN"),
            QByteArray("not a dictionary"));
    addPack(QStringLiteral("outside"), QStringLiteral("direct"), {}, QStringLiteral("outside"));

    const auto manager = std::make_unique<KeyboardManager>();
    const QString packDirectory = packPath(QStringLiteral("inner"));
    manager->setPackDirectory(packDirectory);
    QVERIFY(manager->install(qApp));
    QSignalSpy errors(manager.get(), &KeyboardManager::errorOccurred);
    QSignalSpy changed(manager.get(), &KeyboardManager::languageChanged);
    // A failure keeps the language, emits no languageChanged and exactly one errorOccurred.
    QVERIFY(!manager->setLanguage(locale));
    QCOMPARE(manager->currentLanguage(), QStringLiteral("en-US"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(errors.size(), 1);
    const QString reported = errors.at(0).at(0).toString();
    if (message.isEmpty())
        QVERIFY(!reported.isEmpty()); // the engine's own message
    else
        QCOMPARE(reported, message.replace(QStringLiteral("%1"), packDirectory));

    // The keyboard stays usable in its language.
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    manager->showFor(main.first, KeyboardManager::Automatic);
    softKey(QStringLiteral("q"))->click();
    QCOMPARE(main.first->text(), QStringLiteral("q"));
}

void TestKeyboardManager::languageSwitchShowsOrHides()
{
    addPack(QStringLiteral("zh-CN"), QStringLiteral("pinyin"));
    const auto manager = installed();
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    manager->showFor(main.first, KeyboardManager::Automatic);

    // Switching to a composing language while the keyboard is shown keeps it up, now labelled with
    // the pack and docked at the window's bottom.
    QVERIFY(manager->setLanguage(QStringLiteral("zh-CN")));
    QVERIFY(manager->isKeyboardVisible());
    QCOMPARE(modeLabel(), QStringLiteral("Pack zh-CN \u2014 Text"));
    QCOMPARE(panel()->geometry().bottom(), main.window.geometry().bottom());

    QVERIFY(manager->setLanguage(QStringLiteral("en-US")));
    // Switching back to English through setLanguage hides it; choosing English in the panel's menu
    // does not, as compositionOutlivesMovingOn shows.
    QVERIFY(!manager->isKeyboardVisible());
}

void TestKeyboardManager::remapping_data()
{
    // clang-format off
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("reached");

    // c marks text that arrived as a commit, and k a key event that reached the field as typed.
    const auto c = [](const QString &text) { return QStringLiteral("c:") + text; };
    const auto k = [](const QString &keys) { return QStringLiteral("k:") + keys; };
    // A mapped key never reaches the field as a key: y is committed as z.
    QTest::newRow("mapped") << "y" << QStringList{c("z")};
    // The map's entry is for lower-case y only, so Shift+Y passes through as a key.
    QTest::newRow("other letter case") << "^Y" << QStringList{k("Shift+Y")};
    QTest::newRow("unmapped") << "a" << QStringList{k("A")};
    QTest::newRow("several units") << "k" << QStringList{c("ks")};
    // A dead key alone commits nothing and waits for the next key.
    QTest::newRow("dead key alone") << "=" << QStringList{};
    // The next letter composes with the mark and keeps the case Shift gave it.
    QTest::newRow("dead key and e") << "= e" << QStringList{c("\u00E9")};
    QTest::newRow("dead key, Shift and E") << "= ^E" << QStringList{c("\u00C9")};
    // Space, or the dead key pressed again, gives the accent itself, once or twice.
    QTest::newRow("dead key and space") << "= space" << QStringList{c("\u00B4")};
    QTest::newRow("dead key twice") << "= =" << QStringList{c("\u00B4\u00B4")};
    // A letter with no composed form follows the spacing accent.
    QTest::newRow("dead key and x") << "= x" << QStringList{c("\u00B4x")};
    // Remapping comes before composing: y becomes z, and z composes with the mark.
    QTest::newRow("dead key and a remapped key") << "= y" << QStringList{c("\u017A")};
    // A multi-character entry does not compose, so the accent goes first.
    QTest::newRow("dead key and several units") << "= k" << QStringList{c("\u00B4ks")};
    // v gives e with a combining mark, and the dead key's mark composes with both into a single
    // character.
    QTest::newRow("dead key and units that compose") << "= v" << QStringList{c("\u1EBF")};
    // Backspace, Return and a keypad key drop the pending mark, and the following e arrives
    // unchanged.
    QTest::newRow("dead key, Backspace, e") << "= BS e" << QStringList{k("Backspace"), k("E")};
    QTest::newRow("dead key, Return, e") << "= Return e" << QStringList{k("Return"), k("E")};
    QTest::newRow("dead key, keypad, e") << "= KP1 e" << QStringList{k("1"), k("E")};
    // A Control shortcut, or AltGr on a key without an entry, passes through and keeps the mark
    // pending.
    QTest::newRow("dead key survives a shortcut") << "= C+c e" << QStringList{k("Ctrl+C"), c("\u00E9")};
    QTest::newRow("dead key survives AltGr without entry") << "= G+w e" << QStringList{k("W"), c("\u00E9")};
    // An AltGr entry after a dead key does not compose: the accent comes first, then the entry.
    QTest::newRow("dead key and AltGr") << "= G+e" << QStringList{c("\u00B4\u20AC")};
    QTest::newRow("AltGr") << "G+e" << QStringList{c("\u20AC")};
    // Shift does not change an AltGr entry, and plain Alt reaches the same table.
    QTest::newRow("AltGr and Shift") << "G+S+e" << QStringList{c("\u20AC")};
    QTest::newRow("Alt") << "A+s" << QStringList{c("\u00DF")};
    QTest::newRow("AltGr without entry") << "G+w" << QStringList{k("W")};
    // Keys with Control are never remapped.
    QTest::newRow("control") << "C+y" << QStringList{k("Ctrl+Y")};
    // The diaeresis key behaves like the acute one, and a second dead key after it gives both
    // accents as spacing characters.
    QTest::newRow("diaeresis and u") << "; u" << QStringList{c("\u00FC")};
    QTest::newRow("diaeresis and q") << "; q" << QStringList{c("\u00A8q")};
    QTest::newRow("diaeresis and acute") << "; =" << QStringList{c("\u00A8\u00B4")};
    // clang-format on
}

void TestKeyboardManager::remapping()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, reached);

    addPack(QStringLiteral("de-XX"), QStringLiteral("direct"), remappingKeymap());
    const auto manager = installed();
    QVERIFY(manager->setLanguage(QStringLiteral("de-XX")));
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    // Focus without a press, so the keyboard has not been shown.
    main.first->setFocus();

    typeScript(main.first, keys);
    QCOMPARE(main.first->log, reached);
    QVERIFY(!manager->isKeyboardVisible()); // direct layouts never bring the panel up by typing
}

void TestKeyboardManager::deadKeyBelongsToItsField()
{
    addPack(QStringLiteral("de-XX"), QStringLiteral("direct"), remappingKeymap());
    const auto manager = installed();
    QVERIFY(manager->setLanguage(QStringLiteral("de-XX")));
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));

    // Typed into another field, the next key drops the dead key and goes on unchanged.
    typeScript(main.first, QStringLiteral("="));
    typeScript(main.second, QStringLiteral("e"));
    // second gets e as typed, because the mark belonged to first.
    QCOMPARE(main.second->log, QStringList{"k:E"});
    typeScript(main.first, QStringLiteral("e"));
    // first lost the mark as well: it was dropped, not kept for later.
    QCOMPARE(main.first->log, QStringList{"k:E"});

    // A focus change without typing keeps it.
    typeScript(main.first, QStringLiteral("="));
    main.second->setFocus();
    main.first->setFocus();
    typeScript(main.first, QStringLiteral("e"));
    // Only now does a composed é reach first, after the earlier plain e.
    QCOMPARE(main.first->log, (QStringList{"k:E", QStringLiteral("c:\u00E9")}));

    // A language switch drops it.
    typeScript(main.first, QStringLiteral("="));
    QVERIFY(manager->setLanguage(QStringLiteral("de-XX")));
    typeScript(main.first, QStringLiteral("e"));
    // Switching to the same language still drops the mark.
    QCOMPARE(main.first->log.last(), QStringLiteral("k:E"));

    // So does the field's end.
    auto *third = new Field(&main.window);
    third->show();
    typeScript(third, QStringLiteral("="));
    // Deleting the field while its mark is pending drops the mark.
    delete third;
    typeScript(main.first, QStringLiteral("e"));
    QCOMPARE(main.first->log.last(), QStringLiteral("k:E"));
}

void TestKeyboardManager::composingPhysicalKeys_data()
{
    // clang-format off
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("reached");
    QTest::addColumn<QString>("text");

    // The dictionary knows only li, ni and si, so n i offers 你 and space takes it.
    QTest::newRow("candidate on space") << "n i space" << QStringList{"c:你"} << "你";
    // Without candidates the composition goes first and the space follows it.
    QTest::newRow("space without candidates") << "q space" << QStringList{"c:q", "k:Space"} << "q ";
    // Return commits the letters as typed, and no Return key reaches the field.
    QTest::newRow("return commits the letters") << "q Return" << QStringList{"c:q"} << "q";
    // Two backspaces empty the composition; the third reaches the field as a key on empty text.
    QTest::newRow("backspace edits the composition") << "n i BS BS BS" << QStringList{"k:Backspace"} << "";
    // A letter the full composition refuses follows it into the field.
    QString full;
    // The script is 48 a tokens then b, so b is the 49th letter.
    for (int i = 0; i < 48; ++i)
        full += QStringLiteral("a ");
    const QString letters(48, QLatin1Char('a'));
    QTest::newRow("letter after a full composition") << full + "b" << QStringList{"c:" + letters, "k:B"} << letters + "b";
    // A shortcut acts on the text as typed.
    QTest::newRow("shortcut after letters") << "q C+a" << QStringList{"c:q", "k:Ctrl+A"} << "q";
    // clang-format on
}

void TestKeyboardManager::composingPhysicalKeys()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, reached);
    QFETCH(QString, text);

    addPack(QStringLiteral("zh-CN"), QStringLiteral("pinyin"));
    const auto manager = installed();
    QVERIFY(manager->setLanguage(QStringLiteral("zh-CN")));
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    main.first->setFocus();
    QVERIFY(!manager->isKeyboardVisible());

    // Typing into a field brings the keyboard up for a composing language.
    const QStringList tokens = keys.split(QLatin1Char(' '));
    // The first key alone shows the keyboard, which is checked before the rest is typed.
    pressScripted(main.first, tokens.first());
    QVERIFY(manager->isKeyboardVisible());
    for (int i = 1; i < tokens.size(); ++i)
        pressScripted(main.first, tokens.at(i));
    QCOMPARE(main.first->log, reached);
    QCOMPARE(main.first->text(), text);
    QCOMPARE(preedit(), QStringLiteral("拼音")); // the idle hint
}

// One person left a composition open in a Pinyin layout; after the reset the next one's physical
// keys reach the field as typed, and the panel offers English.
void TestKeyboardManager::resetToEnglishForTheNextPerson()
{
    addPack(QStringLiteral("zh-CN"), QStringLiteral("pinyin"));
    const auto manager = installed();
    QVERIFY(manager->setLanguage(QStringLiteral("zh-CN")));
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    main.first->setFocus();
    pressScripted(main.first, QStringLiteral("n"));
    pressScripted(main.first, QStringLiteral("i"));
    QVERIFY(manager->isKeyboardVisible());
    // A composition is open, so the preedit shows letters in place of the idle hint.
    QVERIFY(preedit() != QStringLiteral("拼音"));

    QSignalSpy changed(manager.get(), &KeyboardManager::languageChanged);
    manager->resetToEnglish();
    QCOMPARE(manager->currentLanguage(), QStringLiteral("en-US"));
    QCOMPARE(changed.size(), 1);
    // The reset also hides the keyboard.
    QVERIFY(!manager->isKeyboardVisible());
    // Cleared so that the check below sees only the keys typed after the reset.
    main.first->clear();
    main.first->log.clear();
    for (const char *letter : {"a", "d", "m", "i", "n"})
        pressScripted(main.first, QLatin1String(letter));
    // Each letter went straight into the text, with no composition holding it back.
    QCOMPARE(main.first->text(), QStringLiteral("admin"));

    // Already English: nothing to announce.
    manager->resetToEnglish();
    // A reset while already in English emits nothing.
    QCOMPARE(changed.size(), 1);
}

// Keys typed on the physical keyboard in each composing language, then a move on; the text each
// field holds afterwards. Moving on, the keyboard's own Hide key included, commits the composition to
// the field it was typed for, a key the engine does not compose follows it there, and Return puts it
// there as it is shown.
void TestKeyboardManager::compositionOutlivesMovingOn_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("then"); // "", "focus", "button", "language", "menu", "chord" or "hide key"
    QTest::addColumn<QString>("first");

    // clang-format off
    QTest::newRow("pinyin, focus to the next field") << "pinyin" << "l i s i" << "focus" << "李四";
    QTest::newRow("pinyin, focus to a button") << "pinyin" << "l i s i" << "button" << "李四";
    QTest::newRow("pinyin, language switched") << "pinyin" << "l i s i" << "language" << "李四";
    // zhang has no entry in the dictionary, so moving on commits the letters, and the test appends
    // the q typed afterwards in English.
    QTest::newRow("pinyin, language chosen on the keyboard") << "pinyin" << "z h a n g" << "menu" << "zhang";
    QTest::newRow("pinyin, language cycled") << "pinyin" << "l i s i" << "chord" << "李四";
    QTest::newRow("pinyin, hide key") << "pinyin" << "l i s i" << "hide key" << "李四";
    // Return commits the letters as shown.
    QTest::newRow("pinyin, return") << "pinyin" << "l i s i Return" << "" << "lisi";
    // A comma commits the letters before it and then reaches the field itself.
    QTest::newRow("pinyin, letters around a comma") << "pinyin" << "a b , c d" << "focus" << "ab,cd";
    QTest::newRow("pinyin, a word and a comma") << "pinyin" << "n i ," << "" << "你,";
    // 5 chooses no candidate here, so 你 is committed and 5 follows.
    QTest::newRow("pinyin, a digit beyond the page") << "pinyin" << "n i 5" << "" << "你5";
    QTest::newRow("pinyin, zero") << "pinyin" << "a b 0" << "" << "ab0";
    QTest::newRow("pinyin, a directory template") << "pinyin" << ", d c = l a b" << "focus" << ",dc=lab";
    // The romaji dictionary knows かき; the converted kana are committed before the full stop that
    // follows.
    QTest::newRow("romaji, a full stop") << "romaji" << "k a k i ." << "" << "かき.";
    QTest::newRow("romaji, focus to the next field") << "romaji" << "k a k i" << "focus" << "かき";
    // A pending n becomes ん when moving on or before a comma, but stays the letter n on Return.
    QTest::newRow("romaji, pending n on focus") << "romaji" << "k a n" << "focus" << "かん";
    QTest::newRow("romaji, pending n and a comma") << "romaji" << "k a n ," << "" << "かん,";
    QTest::newRow("romaji, language switched") << "romaji" << "k a k i" << "language" << "かき";
    QTest::newRow("romaji, zero") << "romaji" << "k a 0" << "" << "か0";
    QTest::newRow("romaji, hide key") << "romaji" << "k a k i" << "hide key" << "かき";
    QTest::newRow("romaji, pending n on return") << "romaji" << "k a n Return" << "" << "かn";
    // Hangul keys compose syllables, and a comma, digit or space commits the syllable before it.
    QTest::newRow("hangul, a comma between words") << "hangul" << "g k s , r m f" << "focus" << "한,글";
    // Nine keys give three syllables, committed when the focus moves.
    QTest::newRow("hangul, a name on focus") << "hangul" << "r l a a l s w n s" << "focus" << "김민준";
    QTest::newRow("hangul, focus to a button") << "hangul" << "g k s" << "button" << "한";
    QTest::newRow("hangul, a digit") << "hangul" << "g k s 1" << "" << "한1";
    QTest::newRow("hangul, a space") << "hangul" << "g k s space" << "" << "한 ";
    QTest::newRow("hangul, language switched") << "hangul" << "g k s" << "language" << "한";
    QTest::newRow("hangul, hide key") << "hangul" << "g k s" << "hide key" << "한";
    // clang-format on
}

void TestKeyboardManager::compositionOutlivesMovingOn()
{
    QFETCH(QString, engine);
    QFETCH(QString, keys);
    QFETCH(QString, then);
    QFETCH(QString, first);

    // xx-XX takes the engine under test, and addPack gives it that engine's dictionary.
    addPack(QStringLiteral("xx-XX"), engine);
    const auto manager = installed();
    QVERIFY(manager->setLanguage(QStringLiteral("xx-XX")));
    MainWindow main;
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    main.first->setFocus();
    typeScript(main.first, keys);
    // Typing alone has shown the keyboard, as it does for each composing engine.
    QVERIFY(manager->isKeyboardVisible());

    if (then == QLatin1String("focus")) {
        main.second->setFocus();
        QTRY_VERIFY(main.second->hasFocus());
    } else if (then == QLatin1String("button")) {
        main.button->setFocus();
        QTRY_VERIFY(!manager->isKeyboardVisible());
    } else if (then == QLatin1String("language")) {
        QVERIFY(manager->setLanguage(QStringLiteral("en-US")));
    } else if (then == QLatin1String("menu")) {
        softKey(QStringLiteral("language"))->click();
        QMenu *menu = nullptr;
        // The menu may appear only after a pass of the event loop, so it is polled for.
        QTRY_VERIFY((menu = panel()->findChild<QMenu *>()) && menu->isVisible());
        for (QAction *action : menu->actions()) {
            if (action->text() == QLatin1String("English (US)"))
                action->trigger();
        }
        menu->close();
        QCOMPARE(manager->currentLanguage(), QStringLiteral("en-US"));
        // Chosen on the keyboard, English keeps the keyboard for the field.
        QVERIFY(manager->isKeyboardVisible());
        softKey(QStringLiteral("q"))->click();
        // The q typed in English is expected after the committed composition.
        first += QLatin1Char('q');
    } else if (then == QLatin1String("chord")) {
        // Control held with Shift pressed is the cycling chord; with one pack it goes back to
        // en-US.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier, QString());
        QCoreApplication::sendEvent(main.first, &press);
        QCOMPARE(manager->currentLanguage(), QStringLiteral("en-US"));
    } else if (then == QLatin1String("hide key")) {
        softKey(QStringLiteral("hide"))->click();
        QVERIFY(!manager->isKeyboardVisible());
    }
    // The composition ended in first, and none of it reached second.
    QCOMPARE(main.first->text(), first);
    QCOMPARE(main.second->text(), QString());
    // Nothing of it is left to reach another field.
    main.second->setFocus();
    QTRY_VERIFY(main.second->hasFocus());
    main.second->clearFocus();
    // Unchanged text after a second focus move shows that nothing was still pending.
    QCOMPARE(main.first->text(), first);
    QCOMPARE(main.second->text(), QString());
}

void TestKeyboardManager::plainFieldsKeepTheirKeys_data()
{
    // clang-format off
    QTest::addColumn<bool>("pinyin");
    QTest::addColumn<PlainField>("kind");

    // Each plain kind runs once with a Pinyin pack and once with the remapping pack.
    const struct
    {
        const char *name;
        PlainField kind;
    } kinds[] = {{"password echo", PlainField::PasswordEcho},
                 {"email", PlainField::EmailProperty},
                 {"url hint", PlainField::UrlHint},
                 {"numeric", PlainField::NumericProperty}};
    for (const auto &kind : kinds) {
        QTest::addRow("pinyin, %s", kind.name) << true << kind.kind;
        QTest::addRow("remapping, %s", kind.name) << false << kind.kind;
    }
    // clang-format on
}

void TestKeyboardManager::plainFieldsKeepTheirKeys()
{
    QFETCH(bool, pinyin);
    QFETCH(PlainField, kind);

    addPack(QStringLiteral("xx-XX"), pinyin ? QStringLiteral("pinyin") : QStringLiteral("direct"),
            pinyin ? QJsonObject() : remappingKeymap());
    const auto manager = installed();
    QVERIFY(manager->setLanguage(QStringLiteral("xx-XX")));
    MainWindow main;
    // Set before the window is shown, so the field is plain from its first focus.
    makePlain(main.first, kind);
    QVERIFY(showWindow(main.window, QSize(1200, 800)));
    main.first->setFocus();

    typeScript(main.first, QStringLiteral("n i y = e space"));
    // Every key reaches the field as typed: nothing is composed, y is not swapped, and = is not a
    // dead key.
    QCOMPARE(main.first->log, (QStringList{"k:N", "k:I", "k:Y", "k:=", "k:E", "k:Space"}));
    QCOMPARE(main.first->text(), QStringLiteral("niy=e "));
}

int main(int argc, char **argv)
{
    // On the offscreen platform: one screen large enough for the docking cases, and window
    // frames as a desktop draws them.
    QTemporaryDir configDir;
    // The configuration is written only when the offscreen platform will be used, by default or by
    // choice; any other platform runs with its own screens.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        const QString path = configDir.filePath(QStringLiteral("screens.json"));
        QFile config(path);
        if (!config.open(QIODevice::WriteOnly)
            || config.write(R"({"windowFrameMargins": true, "screens": [{"name": "test", "x": 0, "y": 0,
                "width": 1600, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   < 0)
            qFatal("cannot write the screen configuration");
        config.close();
        // Set before QApplication is constructed, which is when the platform and its configfile
        // are read. configDir lives until main returns, so the file outlasts the run.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    }
    QApplication application(argc, argv);
    TestKeyboardManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyboardmanager.moc"
