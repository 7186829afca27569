// The application look (style, font, palette, global sheet as it renders), against plain widgets
// and the real keyboard panel.
#include "Look.h"

#include <KeyboardManager.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace sorvane;

namespace {

// The colour in the middle of the widget as it paints itself.
QColor centreColour(QWidget *widget)
{
    // The widget is rendered offscreen into an image. Integer halving picks the pixel just below
    // and right of the centre when a side is even.
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Each call grabs the whole widget again, so a call made after a change sees that change.
QColor colourAt(QWidget *widget, int x, int y)
{
    return widget->grab().toImage().pixelColor(x, y);
}

} // namespace

// Each test builds its own widgets on top of the look that initTestCase installed once for the
// whole application.
class TestLook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fontAndSheet();
    void palette_data();
    void palette();
    void sheetRendersObjectNames_data();
    void sheetRendersObjectNames();
    void scopedRulesDrawTheirColours_data();
    void scopedRulesDrawTheirColours();
    void indicatorsAreDrawn_data();
    void indicatorsAreDrawn();
    void spinBoxHasArrows();
    void stateSelectsRule_data();
    void stateSelectsRule();
    void realPanelIsLightAtEveryShow();
    void keyboardFlagsSelectTheirRules_data();
    void keyboardFlagsSelectTheirRules();
};

void TestLook::initTestCase()
{
    // A sheet that does not parse would only warn; here it fails.
    QTest::failOnWarning(
        QRegularExpression(QStringLiteral("parse.*stylesheet"), QRegularExpression::CaseInsensitiveOption));
    // The look is applied after the warning trap is set, so a parse warning raised while the sheet
    // is installed fails the run.
    applyLook(qApp);
}

void TestLook::fontAndSheet()
{
    const QFont font = QApplication::font();
    // The family list is the order of fallbacks that the look sets on the application font, and
    // the size is given in points.
    QCOMPARE(font.families(), QStringList({"Microsoft YaHei UI", "Noto Sans CJK SC", "Sans Serif"}));
    QCOMPARE(font.pointSize(), 10);
    // Every colour that a rule names is one of the look's: a name left as written would leave the
    // rule without its colour, silently.
    const QString sheet = globalStyleSheet();
    // When the check fails, the message shows the 40 characters that start at the first '@' left
    // in the sheet.
    QVERIFY2(!sheet.contains(QLatin1Char('@')), qPrintable(sheet.mid(sheet.indexOf(QLatin1Char('@')), 40)));
    // The application must carry exactly the sheet that globalStyleSheet returns.
    QCOMPARE(qApp->styleSheet(), sheet);
}

void TestLook::palette_data()
{
    // clang-format off
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("colour");
    QTest::newRow("window") << int(QPalette::Active) << int(QPalette::Window) << "#c3cfdc";
    QTest::newRow("base") << int(QPalette::Inactive) << int(QPalette::Base) << "#dde4ec";
    QTest::newRow("highlight") << int(QPalette::Active) << int(QPalette::Highlight) << "#e8f0fa";
    QTest::newRow("highlighted text") << int(QPalette::Active) << int(QPalette::HighlightedText) << "#174a8c";
    QTest::newRow("tooltip") << int(QPalette::Active) << int(QPalette::ToolTipBase) << "#ffffff";
    QTest::newRow("text") << int(QPalette::Active) << int(QPalette::Text) << "#111c28";
    // The disabled entries come last and win for disabled widgets only.
    QTest::newRow("disabled text") << int(QPalette::Disabled) << int(QPalette::Text) << "#5f6b7b";
    QTest::newRow("disabled button text") << int(QPalette::Disabled) << int(QPalette::ButtonText) << "#5f6b7b";
    // The disabled Window colour equals the active one, so the disabled entries change only the
    // roles they name.
    QTest::newRow("disabled window keeps all") << int(QPalette::Disabled) << int(QPalette::Window) << "#c3cfdc";
    // clang-format on
}

void TestLook::palette()
{
    QFETCH(int, group);
    QFETCH(int, role);
    QFETCH(QString, colour);
    const QColor c = QApplication::palette().color(QPalette::ColorGroup(group), QPalette::ColorRole(role));
    QCOMPARE(c.name(), colour);
    // Each of these colours must be fully opaque.
    QCOMPARE(c.alpha(), 255);
}

void TestLook::sheetRendersObjectNames_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("colour");
    QTest::newRow("primary button") << "button" << "primary" << true << "#1e5aa8";
    // A disabled primary button loses its blue for the light grey that a disabled edit also gets.
    QTest::newRow("disabled primary") << "button" << "primary" << false << "#f0f2f5";
    // An empty object name gives the plain button rule, not the primary one.
    QTest::newRow("plain button") << "button" << "" << true << "#dde4ec";
    QTest::newRow("card") << "frame" << "card" << true << "#ffffff";
    QTest::newRow("line edit") << "edit" << "" << true << "#dde4ec";
    QTest::newRow("disabled line edit") << "edit" << "" << false << "#f0f2f5";
    // clang-format on
}

void TestLook::sheetRendersObjectNames()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    QFETCH(QString, colour);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QWidget *w = nullptr;
    if (kind == QLatin1String("button"))
        w = new QPushButton(QStringLiteral(" "));
    else if (kind == QLatin1String("frame"))
        w = new QFrame;
    else
        w = new QLineEdit;
    w->setObjectName(name);
    w->setEnabled(enabled);
    // The minimum size keeps the centre pixel well inside the widget, away from its border.
    w->setMinimumSize(80, 40);
    layout->addWidget(w);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(centreColour(w).name(), colour);
}

void TestLook::scopedRulesDrawTheirColours_data()
{
    QTest::addColumn<QString>("scope"); // the holder: a dialog, a main window, or a frame of that name
    QTest::addColumn<QString>("kind");  // what is drawn inside it; "" is the holder itself
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("flags"); // dynamic properties set true; "checked" ticks a button
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("colour"); // in the middle of what is drawn

    // clang-format off
    QTest::newRow("dialog") << "dialog" << "" << "" << QStringList() << true << "#e9eef4";
    QTest::newRow("main window") << "window" << "" << "" << QStringList() << true << "#c3cfdc";
    QTest::newRow("status bar") << "window" << "statusbar" << "" << QStringList() << true << "#edf1f6";
    // An empty scope makes a plain frame with no name. The header itself is a bare QWidget, given
    // a styled background further down.
    QTest::newRow("window header") << "" << "widget" << "systemHeader" << QStringList() << true << "#ffffff";
    QTest::newRow("table") << "" << "table" << "" << QStringList() << true << "#ffffff";
    QTest::newRow("resource divider") << "" << "frame" << "perfDivider" << QStringList() << true << "#d3dbe4";
    QTest::newRow("resource bar") << "" << "bar" << "perfBar" << QStringList() << true << "#edf1f6";
    QTest::newRow("side bar") << "sideBar" << "" << "" << QStringList() << true << "#16437e";
    QTest::newRow("side bar page button") << "sideBar" << "button" << "" << QStringList{"nav"} << true << "#16437e";
    QTest::newRow("side bar current page") << "sideBar" << "button" << "" << QStringList{"nav", "checked"} << true << "#2a65b0";
    // A disabled current page keeps a shade of its own, between the bar colour and the enabled
    // current colour.
    QTest::newRow("side bar current page, disabled") << "sideBar" << "button" << "" << QStringList{"nav", "checked"} << false << "#1d5191";
    QTest::newRow("side bar profile avatar") << "sideBar" << "label" << "profileAvatar" << QStringList() << true << "#ffffff";
    QTest::newRow("side bar profile avatar, disabled") << "sideBar" << "label" << "profileAvatar" << QStringList() << false << "#7a93b8";
    QTest::newRow("lock card") << "lockCard" << "" << "" << QStringList() << true << "#ffffff";
    QTest::newRow("unlock button") << "lockCard" << "button" << "unlockButton" << QStringList() << true << "#1e5aa8";
    QTest::newRow("unlock button, disabled") << "lockCard" << "button" << "unlockButton" << QStringList() << false << "#e8f0fa";
    QTest::newRow("switch user button") << "lockCard" << "button" << "switchUserButton" << QStringList() << true << "#dde4ec";
    QTest::newRow("user role") << "sessionCard" << "label" << "roleLabel" << QStringList() << true << "#c3cfdc";
    QTest::newRow("administrator role") << "sessionCard" << "label" << "roleLabel" << QStringList{"admin"} << true << "#1e5aa8";
    QTest::newRow("right not granted") << "sessionCard" << "label" << "permChip" << QStringList() << true << "#edf1f6";
    QTest::newRow("right granted") << "sessionCard" << "label" << "permChip" << QStringList{"granted"} << true << "#e8f0fa";
    QTest::newRow("session divider") << "sessionCard" << "frame" << "sessionDivider" << QStringList() << true << "#d3dbe4";
    // clang-format on
}

// The rules that only apply inside a window, a frame or for a property draw their colours there.
void TestLook::scopedRulesDrawTheirColours()
{
    QFETCH(QString, scope);
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QStringList, flags);
    QFETCH(bool, enabled);
    QFETCH(QString, colour);
    std::unique_ptr<QWidget> holder;
    if (scope == QLatin1String("dialog")) {
        holder = std::make_unique<QDialog>();
    } else if (scope == QLatin1String("window")) {
        // The status bar is given a height of its own so that its centre is a real pixel of the
        // bar.
        auto *window = new QMainWindow;
        holder.reset(window);
        window->setCentralWidget(new QWidget);
        window->statusBar()->setMinimumHeight(24);
    } else {
        // A named frame with WA_StyledBackground paints the background that the sheet gives that
        // name, and the children are looked up inside it.
        holder = std::make_unique<QFrame>();
        holder->setObjectName(scope);
        holder->setAttribute(Qt::WA_StyledBackground);
    }
    // The fixed size gives every holder, and every widget laid out inside it, room enough to
    // sample a centre.
    holder->resize(240, 160);
    QWidget *drawn = holder.get();
    if (kind == QLatin1String("statusbar")) {
        drawn = static_cast<QMainWindow *>(holder.get())->statusBar();
    } else if (!kind.isEmpty()) {
        QWidget *inside = nullptr;
        if (kind == QLatin1String("button")) {
            auto *button = new QPushButton(QStringLiteral(" "));
            // Qt ignores setChecked on a button that is not checkable, so both depend on the same
            // flag.
            button->setCheckable(flags.contains(QLatin1String("checked")));
            button->setChecked(flags.contains(QLatin1String("checked")));
            inside = button;
        } else if (kind == QLatin1String("label")) {
            inside = new QLabel(QStringLiteral(" "));
        } else if (kind == QLatin1String("frame")) {
            inside = new QFrame;
        } else if (kind == QLatin1String("bar")) {
            auto *bar = new QProgressBar;
            // With no text and value 0, the centre shows the bar's groove, not a chunk or a
            // percentage.
            bar->setTextVisible(false);
            bar->setValue(0);
            inside = bar;
        } else if (kind == QLatin1String("table")) {
            inside = new QTableWidget;
        } else {
            inside = new QWidget;
            inside->setAttribute(Qt::WA_StyledBackground);
        }
        inside->setObjectName(name);
        // The other flags become dynamic bool properties. They are set before show, so the first
        // polish already selects by them.
        for (const QString &flag : flags)
            if (flag != QLatin1String("checked"))
                inside->setProperty(qPrintable(flag), true);
        inside->setEnabled(enabled);
        inside->setMinimumSize(60, 40);
        // A main window keeps its own layout, so in that case the child goes into the central
        // widget.
        auto *layout = new QVBoxLayout(scope == QLatin1String("window")
                                           ? static_cast<QMainWindow *>(holder.get())->centralWidget()
                                           : holder.get());
        layout->addWidget(inside);
        drawn = inside;
    }
    holder->show();
    QVERIFY(QTest::qWaitForWindowExposed(holder.get()));
    // The whole window is grabbed: a transparent widget shows what lies beneath it.
    const QPoint centre = drawn->mapTo(holder.get(), drawn->rect().center());
    QCOMPARE(colourAt(holder.get(), centre.x(), centre.y()).name(), colour);
}

void TestLook::indicatorsAreDrawn_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("inside"); // just inside the indicator's frame
    QTest::addColumn<QString>("frame");  // on the frame, halfway down its left side
    QTest::newRow("check box") << "check" << false << true << "#ffffff" << "#5f6b7b";
    QTest::newRow("ticked check box") << "check" << true << true << "#1e5aa8" << "#1e5aa8";
    // Disabling keeps the inside light and greys the frame.
    QTest::newRow("disabled check box") << "check" << false << false << "#f0f2f5" << "#b2bfce";
    // A disabled ticked box fills the inside and the frame with one grey.
    QTest::newRow("disabled ticked check box") << "check" << true << false << "#a0aab6" << "#a0aab6";
    QTest::newRow("radio button") << "radio" << false << true << "#ffffff" << "#5f6b7b";
    QTest::newRow("chosen radio button") << "radio" << true << true << "#1e5aa8" << "#1e5aa8";
    QTest::newRow("disabled radio button") << "radio" << false << false << "#f0f2f5" << "#b2bfce";
    // clang-format on
}

// An unticked box must show as a box on the white cards, not as plain text.
void TestLook::indicatorsAreDrawn()
{
    QFETCH(QString, kind);
    QFETCH(bool, checked);
    QFETCH(bool, enabled);
    QFETCH(QString, inside);
    QFETCH(QString, frame);
    // The card object name gives the white background seen in the card row above, the ground the
    // indicators must stand out from.
    QFrame card;
    card.setObjectName(QStringLiteral("card"));
    auto *layout = new QVBoxLayout(&card);
    QAbstractButton *button = nullptr;
    if (kind == QLatin1String("check"))
        button = new QCheckBox(QStringLiteral("要求 TLS"));
    else
        button = new QRadioButton(QStringLiteral("启用"));
    button->setChecked(checked);
    button->setEnabled(enabled);
    layout->addWidget(button);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    // The option is initialised from the button so that the style computes the indicator rectangle
    // for this very widget.
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect box = button->style()->subElementRect(kind == QLatin1String("check") ? QStyle::SE_CheckBoxIndicator
                                                                                     : QStyle::SE_RadioButtonIndicator,
                                                      &option, button);
    // The indicator has to be exactly 16 by 16 pixels, and the probes below assume that size.
    QCOMPARE(box.size(), QSize(16, 16));
    const QImage image = button->grab().toImage();
    // The centre of a radio button holds its dot; beside the centre of a check box lies its tick.
    const QPoint probe = kind == QLatin1String("check") ? box.topLeft() + QPoint(3, 3) : box.center();
    QCOMPARE(image.pixelColor(probe).name(), inside);
    // A round frame is smoothed: its colour is that of the sheet give or take a few levels.
    const QColor seen = image.pixelColor(box.left(), box.center().y());
    const QColor wanted(frame);
    QVERIFY2(qAbs(seen.red() - wanted.red()) <= 8 && qAbs(seen.green() - wanted.green()) <= 8
                 && qAbs(seen.blue() - wanted.blue()) <= 8,
             qPrintable(seen.name()));
}

void TestLook::spinBoxHasArrows()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *spin = new QSpinBox;
    spin->setRange(1, 120);
    spin->setValue(10);
    spin->setMinimumWidth(120);
    layout->addWidget(spin);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    // All sub-controls are requested so that the style returns real rectangles for both arrow
    // buttons.
    option.subControls = QStyle::SC_All;
    const QImage image = spin->grab().toImage();
    for (QStyle::SubControl part : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
        const QRect button = spin->style()->subControlRect(QStyle::CC_SpinBox, &option, part, spin);
        QVERIFY(button.width() >= 16);
        int arrowPixels = 0;
        // Each button's border is skipped: one row at the top and bottom and two columns at the
        // sides. The loops also stop before right() and bottom().
        for (int y = button.top() + 1; y < button.bottom(); ++y)
            for (int x = button.left() + 2; x < button.right(); ++x)
                arrowPixels += image.pixelColor(x, y).lightness() < 140;
        QVERIFY2(arrowPixels >= 6, qPrintable(QString::number(arrowPixels)));
    }
}

void TestLook::stateSelectsRule_data()
{
    // clang-format off
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("colour");
    // Only busy and filled have rules of their own. No state and an unknown state both keep the
    // default red.
    QTest::newRow("none") << "" << "#c0392b";
    QTest::newRow("busy") << "busy" << "#174a8c";
    QTest::newRow("filled") << "filled" << "#1f6e43";
    QTest::newRow("unknown") << "other" << "#c0392b";
    // clang-format on
}

// A state set after the hint was first drawn changes its colour, and going back restores it.
void TestLook::stateSelectsRule()
{
    QFETCH(QString, state);
    QFETCH(QString, colour);
    QDialog dialog;
    // The flag is set before show, so the first polish of the hint already sees it.
    dialog.setProperty("signInSheet", true);
    auto *layout = new QVBoxLayout(&dialog);
    auto *hint = new QLabel(QStringLiteral("提示"), &dialog);
    hint->setObjectName(QStringLiteral("hint"));
    layout->addWidget(hint);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto shown = [hint] { return hint->palette().color(hint->foregroundRole()).name(); };
    QCOMPARE(shown(), QStringLiteral("#c0392b"));
    // The colour is read straight after the call, with no event processing in between, so the new
    // state must take effect inside setStyleState.
    setStyleState(hint, "state", state);
    QCOMPARE(shown(), colour);
    QCOMPARE(hint->font().pixelSize(), 12);
    // An empty state counts as no state and restores the default colour.
    setStyleState(hint, "state", QString());
    QCOMPARE(shown(), QStringLiteral("#c0392b"));
}

void TestLook::realPanelIsLightAtEveryShow()
{
    // As the station has it: the keyboard without a sheet of its own.
    glyphon::KeyboardManager keyboard;
    // Without a sheet of its own, the panel draws only with the application's sheet, which is the
    // case under test.
    keyboard.setOwnStyleSheet(false);
    QVERIFY(keyboard.install(qApp));
    QLineEdit field;
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    // The first round checks the first panel, and the second checks the panel built by the
    // reinstall at the end of the first round.
    for (int round = 0; round < 2; ++round) {
        keyboard.showFor(&field, glyphon::KeyboardManager::Text);
        QWidget *panel = nullptr;
        // The lambda is evaluated again until a visible top-level widget named glyphonPanel
        // appears. The assignment keeps that widget for the checks below.
        QTRY_VERIFY((panel =
                         [] {
                             for (QWidget *w : QApplication::topLevelWidgets())
                                 if (w->objectName() == QLatin1String("glyphonPanel") && w->isVisible())
                                     return w;
                             return static_cast<QWidget *>(nullptr);
                         }())
                    != nullptr);
        QVERIFY2(panel->styleSheet().isEmpty(), qPrintable(panel->styleSheet()));
        // The pixel two in from the bottom-left corner shows the panel background, which is the
        // palette's Window colour.
        QCOMPARE(colourAt(panel, 2, panel->height() - 2).name(), QStringLiteral("#c3cfdc"));
        const auto keys = panel->findChildren<QPushButton *>();
        QVERIFY(!keys.isEmpty());
        QPushButton *letter = nullptr;
        // This keeps the last visible key wider than 20 pixels that carries none of the three
        // flags, which is a character key.
        for (QPushButton *k : keys)
            if (!k->property("functionKey").toBool() && !k->property("candidateKey").toBool()
                && !k->property("candidateControl").toBool() && k->isVisible() && k->width() > 20)
                letter = k;
        QVERIFY(letter != nullptr);
        // Sampling four pixels in at mid-height reads the key's face beside its label.
        QCOMPARE(colourAt(letter, 4, letter->height() / 2).name(), QStringLiteral("#dde4ec"));
        keyboard.hideKeyboard();
        QTRY_VERIFY(!panel->isVisible());
        // A new install builds a new panel, which is as light.
        keyboard.uninstall();
        // Reinstalling must succeed, so that the next round shows a panel built anew.
        QVERIFY(keyboard.install(qApp));
    }
}

void TestLook::keyboardFlagsSelectTheirRules_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("flag"); // invalid: not set
    QTest::addColumn<QString>("colour");

    // A keyboard menu has the darker border of the light keyboard look; the program's own the
    // general one. A function key of the panel is tinted, a character key is not.
    QTest::newRow("menu, flag true") << "menu" << QVariant(true) << "#8fa1b4";
    // An int 1 selects the same rule as true, so the selector matches the value whatever type it
    // is stored as.
    QTest::newRow("menu, flag 1") << "menu" << QVariant(1) << "#8fa1b4";
    QTest::newRow("menu, no flag") << "menu" << QVariant() << "#b2bfce";
    QTest::newRow("key, flag true") << "key" << QVariant(true) << "#c5d8ef";
    QTest::newRow("key, flag 1") << "key" << QVariant(1) << "#c5d8ef";
    QTest::newRow("key, no flag") << "key" << QVariant() << "#dde4ec";
    // clang-format on
}

void TestLook::keyboardFlagsSelectTheirRules()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, flag);
    QFETCH(QString, colour);
    if (kind == QLatin1String("menu")) {
        QMenu menu;
        menu.addAction(QStringLiteral("English (US)"));
        // The property is set only when the row gives a valid value, so the "no flag" rows test a
        // widget without the property at all.
        if (flag.isValid())
            menu.setProperty("glyphonOwned", flag);
        // The sample at x 0 and mid-height falls on the menu's left border.
        menu.popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QCOMPARE(colourAt(&menu, 0, menu.height() / 2).name(), colour);
        return;
    }
    QWidget panel;
    panel.setObjectName(QStringLiteral("glyphonPanel"));
    auto *layout = new QVBoxLayout(&panel);
    auto *key = new QPushButton(QStringLiteral(" "), &panel);
    if (flag.isValid())
        key->setProperty("functionKey", flag);
    layout->addWidget(key);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(centreColour(key).name(), colour);
}

// QTEST_MAIN creates a QApplication, which the grabs and popups need.
QTEST_MAIN(TestLook)
#include "tst_look.moc"
