/*
 * Builds and installs the station's visual look: the Fusion style, a default font, a palette and
 * one application-wide style sheet. The sheet is written as seven blocks whose rules name their
 * colours as @name. globalStyleSheet joins the blocks in kSheetBlocks order and swaps each @name
 * for the #RRGGBB form of the matching colour in kSheetColours, so every colour of the look is set
 * in LookColours alone. applyLook puts all of this on the QApplication and registers the images
 * that the sheet's url(:/look/...) rules load. setStyleState lets a widget change a property that
 * sheet selectors test and get restyled at once.
 */
#include "Look.h"

#include "LookColours.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

// The images of the sheet (indicator tick, spin box arrows) are resources of this static library.
static void initLookResources()
{
    // Q_INIT_RESOURCE expands to a declaration and a call of the resource's init function, so it
    // has to sit outside any namespace. This file-scope wrapper lets applyLook, inside the
    // namespace, register the look resource. Without it the check and arrow images named by
    // url(:/look/...) would not be found in this static library.
    Q_INIT_RESOURCE(look);
}

namespace sorvane {

namespace {

// One setting of the application palette: the colour that one role gets in one colour group.
// applyLook writes the entries of kPalette in array order.
struct PaletteEntry
{
    // QPalette::All writes the role for active, inactive and disabled widgets in one call. A
    // Disabled entry touches the disabled group alone.
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    QColor colour;
};

// In this order: the disabled entries come last and override the first ones for disabled widgets.
constexpr PaletteEntry kPalette[] = {
    {QPalette::All, QPalette::Window, look::kWindow},
    {QPalette::All, QPalette::WindowText, look::kInk},
    {QPalette::All, QPalette::Base, look::kControl},
    {QPalette::All, QPalette::AlternateBase, look::kTint},
    {QPalette::All, QPalette::Text, look::kInk},
    {QPalette::All, QPalette::Button, look::kControl},
    {QPalette::All, QPalette::ButtonText, look::kInk},
    {QPalette::All, QPalette::Highlight, look::kHighlight},
    {QPalette::All, QPalette::HighlightedText, look::kAccentDark},
    {QPalette::All, QPalette::ToolTipBase, look::kSurface},
    {QPalette::All, QPalette::ToolTipText, look::kInk},
    {QPalette::Disabled, QPalette::Text, look::kInkMuted},
    {QPalette::Disabled, QPalette::ButtonText, look::kInkMuted},
};

// Pairs a colour name, spelled as the sheet spells it after the at sign, with the colour that
// replaces it.
struct SheetColour
{
    // Compared case-sensitively against the captured name, so "inkSoft" and "inksoft" differ. The
    // capture holds only letters, so a name here with a digit, hyphen or underscore could never be
    // matched.
    const char *name;
    // Written into the sheet as #RRGGBB, so any alpha it carries is dropped.
    QColor colour;
};

// The colours that the sheet's rules name after an at sign (@ink), by those names.
constexpr SheetColour kSheetColours[] = {
    {"window", look::kWindow},
    {"dialog", look::kDialog},
    {"surface", look::kSurface},
    {"control", look::kControl},
    {"tint", look::kTint},
    {"ink", look::kInk},
    {"inkSoft", look::kInkSoft},
    {"inkMuted", look::kInkMuted},
    {"onAccent", look::kOnAccent},
    {"border", look::kBorder},
    {"controlBorder", look::kControlBorder},
    {"divider", look::kDivider},
    {"accent", look::kAccent},
    {"accentDark", look::kAccentDark},
    {"accentPressed", look::kAccentPressed},
    {"highlight", look::kHighlight},
    {"highlightBorder", look::kHighlightBorder},
    {"hover", look::kHover},
    {"pressed", look::kPressed},
    {"disabledFill", look::kDisabledFill},
    {"disabledMark", look::kDisabledMark},
    {"error", look::kError},
    {"success", look::kSuccess},
    {"danger", look::kDanger},
    {"dangerBorder", look::kDangerBorder},
    {"dangerHover", look::kDangerHover},
    {"dangerPressed", look::kDangerPressed},
    {"sideBar", look::kSideBar},
    {"sideHover", look::kSideHover},
    {"sideActive", look::kSideActive},
    {"sideRule", look::kSideRule},
    {"sideInk", look::kSideInk},
    {"sideMuted", look::kSideMuted},
};

// The blocks of the sheet write each colour by its name after an at sign (@accent), which the table
// above turns into the colour, so that a colour of the look is changed in one place.
const char kStyleSheet[]
    = "QMainWindow, QStackedWidget { background: @window; color: @ink; }\n"
      "QDialog { background: @dialog; color: @ink; }\n"
      "QWidget { color: @ink; }\n"
      "QLabel { color: @ink; background: transparent; }\n"
      "QFrame#card { background: @surface; border: 1px solid @border; border-radius: 6px; }\n"
      "QLabel#title { color: @accentDark; font-size: 22px; font-weight: 700; }\n"
      "QLabel#subtitle, QLabel#summary, QLabel#status { color: @inkSoft; font-size: 12px; }\n"
      "QLabel#hint { color: @error; font-size: 12px; }\n"
      "QLabel#metric { color: @accentDark; font-size: 26px; font-weight: 700; }\n"
      "QLabel#metricLabel { color: @inkSoft; font-size: 11px; }\n"
      "QLabel#sectionTitle { color: @ink; font-size: 13px; font-weight: 600; }\n"
      "QFrame#perfDivider { background: @divider; border: none; }\n"
      "QLabel#perfTitle { color: @inkSoft; font-size: 11px; font-weight: 600; }\n"
      "QLabel#perfStrong { color: @ink; font-size: 12px; font-weight: 600; }\n"
      "QLabel#perfCaption { color: @inkSoft; font-size: 11px; }\n"
      "QLabel#perfSub { color: @inkMuted; font-size: 11px; }\n"
      "QLabel#perfValue { color: @accentDark; font-size: 13px; font-weight: 700; }\n"
      "QProgressBar#perfBar { background: @tint; border: none; border-radius: 2px; }\n"
      "QProgressBar#perfBar::chunk { background: @accent; border-radius: 2px; }\n"
      "QPushButton { min-height: 32px; padding: 0 16px; background: @control; border: 1px solid @controlBorder; "
      "border-radius: 4px; color: @accentDark; font-weight: 600; }\n"
      "QPushButton:hover:enabled { background: @hover; border-color: @accent; }\n"
      "QPushButton:pressed:enabled { background: @pressed; }\n"
      "QPushButton#primary { background: @accent; color: @onAccent; border: 1px solid @accent; }\n"
      "QPushButton#primary:hover:enabled { background: @accentDark; border-color: @accentDark; }\n"
      "QPushButton#primary:pressed:enabled { background: @accentPressed; border-color: @accentPressed; }\n"
      "QPushButton#danger { color: @danger; border-color: @dangerBorder; }\n"
      "QPushButton#danger:hover:enabled { background: @dangerHover; border-color: @error; }\n"
      "QPushButton#danger:pressed:enabled { background: @dangerPressed; }\n"
      "QPushButton:disabled, QPushButton#primary:disabled, QPushButton#danger:disabled { background: @disabledFill; "
      "color: @inkMuted; border-color: @border; }\n"
      "QLineEdit, QComboBox, QSpinBox { min-height: 32px; padding: 0 10px; background: @control; border: 1px solid "
      "@controlBorder; border-radius: 4px; color: @ink; selection-background-color: @accent; selection-color: @onAccent; }\n"
      "QLineEdit:focus, QComboBox:focus, QSpinBox:focus { border: 1px solid @accent; }\n"
      "QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled { background: @disabledFill; color: @inkMuted; "
      "border-color: @border; }\n"
      "QComboBox QAbstractItemView { background: @surface; color: @ink; border: 1px solid @controlBorder; "
      "selection-background-color: @highlight; selection-color: @accentDark; }\n"
      "QTableView, QTableWidget, QTreeView, QListWidget, QListView#picker { background: @surface; "
      "alternate-background-color: @tint; "
      "border: 1px solid @border; gridline-color: @divider; color: @ink; selection-background-color: @highlight; "
      "selection-color: @accentDark; }\n"
      "QListWidget::item:selected, QListView#picker::item:selected { background: @highlight; color: @accentDark; }\n"
      "QCheckBox, QRadioButton { color: @ink; background: transparent; spacing: 8px; }\n"
      "QCheckBox:disabled, QRadioButton:disabled { color: @inkMuted; }\n"
      // The indicators are drawn here: the style's own are too faint on white cards to be seen.
      "QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; border: 1px solid @inkMuted; "
      "background: @surface; }\n"
      "QCheckBox::indicator { border-radius: 3px; }\n"
      "QRadioButton::indicator { border-radius: 8px; }\n"
      "QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: @accent; }\n"
      "QCheckBox::indicator:checked { background: @accent; border-color: @accent; image: url(:/look/check.png); }\n"
      "QRadioButton::indicator:checked { border-color: @accent; background: qradialgradient(cx: 0.5, cy: 0.5, "
      "radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 @accent, stop: 0.45 @accent, stop: 0.55 @surface, stop: 1 @surface); }\n"
      "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { background: @disabledFill; border-color: @border; }\n"
      "QCheckBox::indicator:checked:disabled { background: @disabledMark; border-color: @disabledMark; }\n"
      "QRadioButton::indicator:checked:disabled { background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, "
      "fx: 0.5, fy: 0.5, stop: 0 @disabledMark, stop: 0.45 @disabledMark, stop: 0.55 @disabledFill, stop: 1 @disabledFill); }\n"
      "QSpinBox { padding-right: 24px; }\n"
      "QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 22px; background: @tint; "
      "border-left: 1px solid @controlBorder; }\n"
      "QSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 4px; }\n"
      "QSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 4px; "
      "border-top: 1px solid @border; }\n"
      "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: @hover; }\n"
      "QSpinBox::up-arrow { image: url(:/look/arrow-up.png); width: 14px; height: 14px; }\n"
      "QSpinBox::down-arrow { image: url(:/look/arrow-down.png); width: 14px; height: 14px; }\n"
      "QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off { image: url(:/look/arrow-up-disabled.png); }\n"
      "QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off { image: url(:/look/arrow-down-disabled.png); }\n"
      "QSplitter::handle { background: @border; }\n"
      "QHeaderView::section { background: @tint; color: @inkSoft; border: 0; border-bottom: 1px solid @border; "
      "padding: 8px; font-weight: 600; }\n"
      "QTableCornerButton::section { background: @tint; border: 0; }\n"
      "QScrollBar:vertical { background: @tint; width: 12px; margin: 0; }\n"
      "QScrollBar::handle:vertical { background: @controlBorder; border-radius: 6px; min-height: 24px; }\n"
      "QScrollBar::handle:vertical:hover { background: @inkMuted; }\n"
      "QScrollBar:horizontal { background: @tint; height: 12px; margin: 0; }\n"
      "QScrollBar::handle:horizontal { background: @controlBorder; border-radius: 6px; min-width: 24px; }\n"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
      "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n"
      "QMenuBar { background: @tint; border-bottom: 1px solid @border; }\n"
      "QMenuBar::item { padding: 6px 12px; color: @ink; }\n"
      "QMenuBar::item:selected { background: @highlight; }\n"
      "QMenu { background: @surface; border: 1px solid @border; color: @ink; }\n"
      "QMenu::item:selected { background: @highlight; color: @accentDark; }\n"
      "QToolTip { color: @ink; background: @surface; border: 1px solid @border; padding: 4px; }\n";

// The main window's frame and side bar. The rules are scoped under the window and the bar, so that
// they outrank the generic ones above for the widgets they style, whatever their order.
const char kMainWindowSheet[]
    = "QWidget#systemHeader { background: @surface; border-bottom: 1px solid @border; }\n"
      "QTabBar#systemTabBar::tab { background: transparent; color: @inkSoft; padding: 10px 18px; border: none; "
      "border-bottom: 2px solid transparent; }\n"
      "QTabBar#systemTabBar::tab:selected { color: @accent; font-weight: 600; border-bottom: 2px solid @accent; }\n"
      "QTabBar#systemTabBar::tab:hover:!selected { color: @ink; }\n"
      "QMainWindow QStatusBar { background: @tint; border-top: 1px solid @border; color: @inkSoft; }\n"
      "QMainWindow QStatusBar::item { border: none; }\n"
      "QMainWindow QLabel#statusCell { color: @inkSoft; padding: 0 10px; border-left: 1px solid @border; }\n"
      "QFrame#sideBar { background: @sideBar; border: none; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"] { background: transparent; color: @sideInk; border: none; "
      "border-left: 3px solid transparent; border-right: 3px solid transparent; border-radius: 0; padding: 0; "
      "min-height: 52px; font-size: 15px; font-weight: 600; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:hover:enabled:!checked { background: @sideHover; color: @onAccent; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:pressed:enabled { background: @sideActive; color: @onAccent; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:checked { background: @sideActive; color: @onAccent; "
      "border-left: 3px solid @onAccent; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:disabled { background: transparent; color: @sideMuted; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:checked:disabled { background: @sideHover; "
      "border-left: 3px solid @sideMuted; }\n"
      "QFrame#sideBar QPushButton#sideProfileBtn { background: transparent; border: none; "
      "border-top: 1px solid @sideRule; border-radius: 0; padding: 0; min-height: 75px; max-height: 75px; }\n"
      "QFrame#sideBar QPushButton#sideProfileBtn:hover:enabled { background: @sideHover; }\n"
      "QFrame#sideBar QPushButton#sideProfileBtn:pressed:enabled { background: @sideActive; }\n"
      "QFrame#sideBar QPushButton#sideProfileBtn:disabled { background: transparent; }\n"
      "QFrame#sideBar QLabel#profileAvatar { background: @surface; color: @accentDark; border-radius: 17px; "
      "font-size: 14px; font-weight: bold; }\n"
      "QFrame#sideBar QLabel#profileAvatar:disabled { background: @sideMuted; color: @sideBar; }\n"
      "QFrame#sideBar QLabel#profileName { background: transparent; color: @sideInk; font-size: 12px; }\n"
      "QFrame#sideBar QLabel#profileName:disabled { color: @sideMuted; }\n"
      "QFrame#sideBar QPushButton#sideLogoutBtn { background: transparent; color: @sideInk; border: none; "
      "border-top: 1px solid @sideRule; border-radius: 0; padding: 0; min-height: 44px; font-size: 13px; "
      "font-weight: 600; }\n"
      "QFrame#sideBar QPushButton#sideLogoutBtn:hover:enabled { background: @sideHover; color: @onAccent; }\n"
      "QFrame#sideBar QPushButton#sideLogoutBtn:pressed:enabled { background: @sideActive; color: @onAccent; }\n"
      "QFrame#sideBar QPushButton#sideLogoutBtn:disabled { background: transparent; color: @sideMuted; }\n";

// The rules of single windows follow, each block scoped by its window's class or object name; a
// scoped rule outweighs the general one above that it refines.

// The sign-in dialogs (sign-in, first-run setup, password change), which the sign-in sheet marks:
// taller fields and buttons, a rounder card, and the hint line's colour for its state.
const char kSignInSheet[]
    = "QDialog[signInSheet=\"true\"] QFrame#card { border-radius: 8px; }\n"
      "QDialog[signInSheet=\"true\"] QLineEdit { min-height: 36px; padding: 0 12px; }\n"
      "QDialog[signInSheet=\"true\"] QPushButton { min-height: 36px; padding: 0 20px; }\n"
      "QDialog[signInSheet=\"true\"] QLabel#hint[state=\"busy\"] { color: @accentDark; }\n"
      "QDialog[signInSheet=\"true\"] QLabel#hint[state=\"filled\"] { color: @success; }\n"
      "sorvane--LoginDialog QLabel#subtitle, sorvane--ChangePasswordDialog QLabel#subtitle { font-size: 11px; }\n"
      "sorvane--LoginDialog QLabel#demoHint { font-size: 11px; color: @inkMuted; }\n"
      "sorvane--SetupDialog QLabel#title { font-size: 20px; }\n";

// The cards floated over the main window, the lock screen's and the session card of the signed-in
// user, with a strong and a plain kind of button. A chip of the session card lights up when its
// right is granted; the role label is filled for an administrator. The lock card's password field
// and buttons are 40 px high, which their rules say, or the general field and button rules would
// set the height; min-height counts the content only, so with padding and border each comes to 40.
const char kOverlayCardsSheet[]
    = "QWidget#lockCard, QWidget#sessionCard { background: @surface; border: 1px solid @border; border-radius: 12px; }\n"
      "QWidget#lockCard QPushButton#unlockButton, QWidget#sessionCard QPushButton#lockButton { background: @accent; "
      "color: @onAccent; border: none; border-radius: 6px; padding: 8px 20px; font-size: 13px; }\n"
      "QWidget#lockCard QPushButton#unlockButton:hover, QWidget#sessionCard QPushButton#lockButton:hover "
      "{ background: @accentDark; }\n"
      "QWidget#lockCard QPushButton#unlockButton:pressed, QWidget#sessionCard QPushButton#lockButton:pressed "
      "{ background: @accentPressed; }\n"
      "QWidget#lockCard QPushButton#unlockButton:disabled { background: @highlight; color: @accentDark; }\n"
      "QWidget#lockCard QPushButton#unlockButton { min-height: 24px; }\n"
      "QWidget#lockCard QPushButton#switchUserButton { min-height: 22px; }\n"
      "QWidget#lockCard QPushButton#switchUserButton, QWidget#sessionCard QPushButton#changePasswordButton, "
      "QWidget#sessionCard QPushButton#logoutButton, QWidget#sessionCard QPushButton#exitButton { background: @control; "
      "color: @inkSoft; border: 1px solid @controlBorder; border-radius: 6px; padding: 8px 20px; font-size: 13px; }\n"
      "QWidget#lockCard QPushButton#switchUserButton:hover, QWidget#sessionCard QPushButton#changePasswordButton:hover, "
      "QWidget#sessionCard QPushButton#logoutButton:hover, QWidget#sessionCard QPushButton#exitButton:hover "
      "{ background: @hover; color: @ink; }\n"
      "QWidget#lockCard QLabel#lockTitle { background: transparent; font-size: 18px; font-weight: bold; "
      "color: @ink; }\n"
      "QWidget#lockCard QLabel#lockUser { background: transparent; font-size: 12px; color: @inkSoft; }\n"
      "QWidget#lockCard QLabel#lockError { background: transparent; font-size: 12px; color: @error; "
      "min-height: 18px; }\n"
      "QWidget#lockCard QLabel#lockFoot { background: transparent; font-size: 11px; color: @inkMuted; }\n"
      "QWidget#lockCard QLineEdit { background: @control; color: @ink; border: 1px solid @controlBorder; "
      "border-radius: 6px; padding: 6px 12px; min-height: 26px; font-size: 14px; selection-background-color: @accent; "
      "selection-color: @onAccent; }\n"
      "QWidget#lockCard QLineEdit:focus { border: 1px solid @accent; }\n"
      "QWidget#sessionCard QFrame#sessionDivider { background: @divider; border: none; }\n"
      "QWidget#sessionCard QLabel#avatarLabel { background: @accent; color: @onAccent; border-radius: 22px; "
      "font-size: 19px; font-weight: bold; qproperty-alignment: AlignCenter; }\n"
      "QWidget#sessionCard QLabel#userNameLabel { background: transparent; font-size: 17px; font-weight: bold; "
      "color: @ink; }\n"
      "QWidget#sessionCard QLabel#accountTypeLabel { background: transparent; font-size: 12px; color: @inkMuted; }\n"
      "QWidget#sessionCard QLabel#roleLabel { background: @window; color: @inkSoft; border-radius: 4px; "
      "padding: 3px 10px; font-size: 11px; }\n"
      "QWidget#sessionCard QLabel#roleLabel[admin=\"true\"] { background: @accent; color: @onAccent; }\n"
      "QWidget#sessionCard QLabel#sessionCaption { background: transparent; color: @inkMuted; font-size: 12px; }\n"
      "QWidget#sessionCard QLabel#loginTimeValue, QWidget#sessionCard QLabel#durationValue, "
      "QWidget#sessionCard QLabel#validateValue { background: transparent; color: @ink; font-size: 12px; }\n"
      "QWidget#sessionCard QLabel#permChip { background: @tint; color: @controlBorder; border: 1px solid @divider; "
      "border-radius: 4px; padding: 3px 9px; font-size: 11px; }\n"
      "QWidget#sessionCard QLabel#permChip[granted=\"true\"] { background: @highlight; color: @accentDark; "
      "border: 1px solid @highlightBorder; }\n"
      "QWidget#sessionCard QLabel#sessionNote { background: transparent; color: @inkMuted; font-size: 11px; }\n";

// The measure and results pages.
const char kPagesSheet[] = "sorvane--MeasurePage QFrame#card, sorvane--ResultsPage QFrame#card { padding: 16px; }\n"
                           "sorvane--MeasurePage QPushButton { min-height: 36px; padding: 0 20px; }\n"
                           "sorvane--MeasurePage QComboBox { min-height: 36px; padding: 0 12px; }\n";

// The directory dialogs: denser controls than the pages'.
const char kDirectoryDialogsSheet[]
    = "sorvane--ImportDomainUserDialog QComboBox, sorvane--ImportDomainUserDialog QLineEdit, "
      "sorvane--LdapSourceDialog QLineEdit, sorvane--LdapSourceDialog QSpinBox { min-height: 30px; }\n"
      "sorvane--ImportDomainUserDialog QTreeView, sorvane--ImportDomainUserDialog QTableView, "
      "sorvane--LdapSourceDialog QListWidget { border-radius: 4px; }\n"
      "sorvane--ImportDomainUserDialog QHeaderView::section { padding: 6px; }\n"
      "sorvane--ImportDomainUserDialog QPushButton, sorvane--LdapSourceDialog QPushButton { min-height: 30px; "
      "padding: 0 14px; }\n";

// The on-screen keyboard's panel and menus in the station's light colours; the station turns the
// library's own dark sheets off, which would win over these. A flag the library sets reads "true"
// when it is a bool and "1" when it is a number, and each rule names both.
const char kKeyboardSheet[]
    = "QWidget#glyphonPanel { background: @window; border-top: 1px solid @controlBorder; }\n"
      "QWidget#glyphonPanel QLabel { background: transparent; color: @ink; }\n"
      "QWidget#glyphonPanel QLabel#keyboardModeLabel { color: @inkSoft; font-size: 11px; }\n"
      "QWidget#glyphonPanel QWidget#keyboardCandidateBar { background: @surface; border-radius: 5px; }\n"
      "QWidget#glyphonPanel QLabel#keyboardPreedit { color: @accentDark; font-size: 16px; font-weight: 600; }\n"
      "QWidget#glyphonPanel QPushButton { background: @control; color: @ink; border: 1px solid @controlBorder; "
      "border-radius: 6px; padding: 0; margin: 0; min-height: 0; min-width: 0; font-size: 18px; font-weight: 600; }\n"
      "QWidget#glyphonPanel QPushButton[candidateKey=\"true\"], QWidget#glyphonPanel QPushButton[candidateKey=\"1\"] "
      "{ min-width: 56px; font-size: 20px; font-weight: 500; }\n"
      "QWidget#glyphonPanel QPushButton[candidateControl=\"true\"], "
      "QWidget#glyphonPanel QPushButton[candidateControl=\"1\"] { background: @border; min-width: 72px; "
      "max-width: 72px; font-size: 24px; }\n"
      "QWidget#glyphonPanel QPushButton[functionKey=\"true\"], QWidget#glyphonPanel QPushButton[functionKey=\"1\"] "
      "{ background: @hover; color: @accentDark; font-size: 13px; }\n"
      "QWidget#glyphonPanel QPushButton:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[candidateKey=\"true\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[candidateKey=\"1\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[candidateControl=\"true\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[candidateControl=\"1\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[functionKey=\"true\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[functionKey=\"1\"]:pressed:enabled { background: @accent; color: @onAccent; }\n"
      "QWidget#glyphonPanel QPushButton:disabled, QWidget#glyphonPanel QPushButton[candidateControl=\"true\"]:disabled, "
      "QWidget#glyphonPanel QPushButton[candidateControl=\"1\"]:disabled, "
      "QWidget#glyphonPanel QPushButton[functionKey=\"true\"]:disabled, "
      "QWidget#glyphonPanel QPushButton[functionKey=\"1\"]:disabled { background: @disabledFill; color: @inkMuted; "
      "border-color: @border; }\n"
      "QMenu[glyphonOwned=\"true\"], QMenu[glyphonOwned=\"1\"] { background: @surface; color: @ink; "
      "border: 1px solid @controlBorder; padding: 4px; }\n"
      "QMenu[glyphonOwned=\"true\"]::item, QMenu[glyphonOwned=\"1\"]::item { min-height: 40px; padding: 4px 24px; }\n"
      "QMenu[glyphonOwned=\"true\"]::item:selected, QMenu[glyphonOwned=\"1\"]::item:selected { background: @highlight; "
      "color: @accentDark; }\n";

// The sheet of the program, in this order.
const char *const kSheetBlocks[] = {kStyleSheet, kMainWindowSheet,       kSignInSheet,  kOverlayCardsSheet,
                                    kPagesSheet, kDirectoryDialogsSheet, kKeyboardSheet};

// The colour that the sheet's rules call name, as #RRGGBB; an unknown name stays as written.
QString sheetColour(QStringView name)
{
    // A linear scan over the table's 33 names, where the first equal name wins. For a colour of
    // red 255, green 128, blue 0, name(HexRgb) gives "#ff8000" and toUpper turns it into
    // "#FF8000".
    for (const SheetColour &entry : kSheetColours)
        if (name == QLatin1String(entry.name))
            return entry.colour.name(QColor::HexRgb).toUpper();
    // An unknown name comes back as "@" plus the name, so the text is left exactly as written. A
    // misspelt colour therefore stays visible in the final sheet rather than becoming an empty
    // value.
    return QLatin1Char('@') + name.toString();
}

} // namespace

// Builds the whole application sheet by copying each block of kSheetBlocks in order, with every
// @name in it replaced by sheetColour's answer. The block order is kept because, between rules of
// equal weight, the later one in a sheet wins. Each call returns a new string and leaves the
// blocks themselves unchanged.
QString globalStyleSheet()
{
    // Matches an at sign followed by one or more ASCII letters and captures the letters. The match
    // is greedy, so in "color: @inkSoft;" it takes "inkSoft" whole rather than stopping at "ink",
    // and the semicolon ends it. Being static, the expression is built on the first call only.
    static const QRegularExpression named(QStringLiteral("@([A-Za-z]+)"));
    QString sheet;
    for (const char *block : kSheetBlocks) {
        // Converting the block once means the match positions and the mid() slices below index the
        // same string.
        const QString text = QLatin1String(block);
        // Marks how far into text has already been copied to sheet, either as plain text or as a
        // replaced name.
        qsizetype done = 0;
        // Matches are visited left to right and never overlap, which the slicing below relies on.
        for (QRegularExpressionMatchIterator it = named.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // Copies the plain text between the previous name and this one. Traced on "a: @ink; b:
            // @border;": the first match spans 3 to 7, so "a: " is copied and done becomes 7. The
            // second match starts at 12, so "; b: " is copied next.
            sheet += QStringView(text).mid(done, match.capturedStart() - done);
            // capturedView(1) is the name without its at sign, which is how kSheetColours spells
            // it.
            sheet += sheetColour(match.capturedView(1));
            // Skipping past the whole match, at sign included, keeps the name itself out of the
            // output.
            done = match.capturedEnd();
        }
        // Appends what follows the last name. In the trace above that is the final ";", and for a
        // block with no at sign at all it is the whole block. Each block ends in a newline, so two
        // blocks never run together on one line.
        sheet += QStringView(text).mid(done);
    }
    return sheet;
}

// Sets a dynamic property that the sheet's selectors test, such as state on QLabel#hint, and
// restyles the widget so the rules matching the new value take effect. Qt does not re-run style
// sheet selectors on its own when a property changes, hence the repolish.
void setStyleState(QWidget *widget, const char *property, const QVariant &value)
{
    // A null widget is ignored, and so is a value equal to the current one, which spares a
    // needless repolish. A property never set reads as an invalid QVariant, which differs from any
    // valid value, so the first call with a valid value goes through.
    if (widget == nullptr || widget->property(property) == value)
        return;
    // Set before repolishing, so the selectors see the new value.
    widget->setProperty(property, value);
    // The widget's own style is the one that polished it and holds the rules it matched.
    QStyle *style = widget->style();
    // Unpolish drops what was matched under the old value, and the polish that follows matches
    // again against the new one. This pair is the usual way to make a style re-read a widget's
    // properties.
    style->unpolish(widget);
    style->polish(widget);
}

// Installs the whole look on application; a null pointer leaves everything as it was. The steps
// run in order: resources, style, font, palette, then the sheet. Registering the resources first
// means the sheet's url(:/look/...) images can be found once widgets are styled.
void applyLook(QApplication *application)
{
    if (application == nullptr)
        return;
    initLookResources();
    // Fusion draws its controls from the palette, so the colours set below show on every platform
    // wherever no sheet rule overrides them.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Becomes the application's default font. Sheet rules that set font-size or font-weight change
    // only those parts for the widgets they match.
    QFont font;
    // Families are tried in the listed order and the first one installed is used. The generic sans
    // family at the end is the fallback when neither named family is present.
    font.setFamilies(
        {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")});
    // Uses 10 points, while the sheet sizes many labels in pixels. Those rules override this size
    // for the widgets they match.
    font.setPointSize(10);
    QApplication::setFont(font);
    // Starts from the current palette so that every role kPalette does not list keeps its present
    // value.
    QPalette palette = QApplication::palette();
    // Traced for Text: the All entry sets kInk in all three groups, then the Disabled entry
    // replaces the disabled group's colour with kInkMuted. With the two entries reversed, disabled
    // text would read kInk.
    for (const PaletteEntry &entry : kPalette)
        palette.setColor(entry.group, entry.role, entry.colour);
    // Applied once, after all entries, so widgets get the finished palette in a single change.
    QApplication::setPalette(palette);
    // Built fresh here and set on the application, so it covers every widget. Its rules take
    // precedence over the palette for whatever they style.
    application->setStyleSheet(globalStyleSheet());
}

} // namespace sorvane
