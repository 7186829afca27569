#include "Look.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

// The images of the sheet (indicator tick, spin box arrows) are resources of this static library.
static void initLookResources()
{
    Q_INIT_RESOURCE(look);
}

namespace sorvane {

namespace {

struct PaletteEntry
{
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    const char *color;
};

// In this order: the disabled entries come last and override the first ones for disabled widgets.
constexpr PaletteEntry kPalette[] = {
    {QPalette::All, QPalette::Window, "#C3CFDC"},
    {QPalette::All, QPalette::WindowText, "#111C28"},
    {QPalette::All, QPalette::Base, "#DDE4EC"},
    {QPalette::All, QPalette::AlternateBase, "#EDF1F6"},
    {QPalette::All, QPalette::Text, "#111C28"},
    {QPalette::All, QPalette::Button, "#DDE4EC"},
    {QPalette::All, QPalette::ButtonText, "#111C28"},
    {QPalette::All, QPalette::Highlight, "#E8F0FA"},
    {QPalette::All, QPalette::HighlightedText, "#174A8C"},
    {QPalette::All, QPalette::ToolTipBase, "#FFFFFF"},
    {QPalette::All, QPalette::ToolTipText, "#111C28"},
    {QPalette::Disabled, QPalette::Text, "#5F6B7B"},
    {QPalette::Disabled, QPalette::ButtonText, "#5F6B7B"},
};

const char kStyleSheet[]
    = "QMainWindow, QStackedWidget { background: #C3CFDC; color: #111C28; }\n"
      "QDialog { background: #E9EEF4; color: #111C28; }\n"
      "QWidget { color: #111C28; }\n"
      "QLabel { color: #111C28; background: transparent; }\n"
      "QFrame#card { background: #FFFFFF; border: 1px solid #B2BFCE; border-radius: 6px; }\n"
      "QLabel#title { color: #174A8C; font-size: 22px; font-weight: 700; }\n"
      "QLabel#subtitle, QLabel#summary, QLabel#status { color: #454F5C; font-size: 12px; }\n"
      "QLabel#hint { color: #C0392B; font-size: 12px; }\n"
      "QLabel#metric { color: #174A8C; font-size: 26px; font-weight: 700; }\n"
      "QLabel#metricLabel { color: #454F5C; font-size: 11px; }\n"
      "QLabel#sectionTitle { color: #111C28; font-size: 13px; font-weight: 600; }\n"
      "QFrame#perfDivider { background: #D3DBE4; border: none; }\n"
      "QLabel#perfTitle { color: #454F5C; font-size: 11px; font-weight: 600; }\n"
      "QLabel#perfStrong { color: #111C28; font-size: 12px; font-weight: 600; }\n"
      "QLabel#perfCaption { color: #454F5C; font-size: 11px; }\n"
      "QLabel#perfSub { color: #5F6B7B; font-size: 11px; }\n"
      "QLabel#perfValue { color: #174A8C; font-size: 13px; font-weight: 700; }\n"
      "QProgressBar#perfBar { background: #EDF1F6; border: none; border-radius: 2px; }\n"
      "QProgressBar#perfBar::chunk { background: #1E5AA8; border-radius: 2px; }\n"
      "QPushButton { min-height: 32px; padding: 0 16px; background: #DDE4EC; border: 1px solid #8FA1B4; "
      "border-radius: 4px; color: #174A8C; font-weight: 600; }\n"
      "QPushButton:hover:enabled { background: #C5D8EF; border-color: #1E5AA8; }\n"
      "QPushButton:pressed:enabled { background: #B0C8E8; }\n"
      "QPushButton#primary { background: #1E5AA8; color: #F7FAFD; border: 1px solid #1E5AA8; }\n"
      "QPushButton#primary:hover:enabled { background: #174A8C; border-color: #174A8C; }\n"
      "QPushButton#primary:pressed:enabled { background: #123C73; border-color: #123C73; }\n"
      "QPushButton#danger { color: #A93226; border-color: #E8B7B1; }\n"
      "QPushButton#danger:hover:enabled { background: #FDF0EE; border-color: #C0392B; }\n"
      "QPushButton#danger:pressed:enabled { background: #F9DEDA; }\n"
      "QPushButton:disabled, QPushButton#primary:disabled, QPushButton#danger:disabled { background: #F0F2F5; "
      "color: #5F6B7B; border-color: #B2BFCE; }\n"
      "QLineEdit, QComboBox, QSpinBox { min-height: 32px; padding: 0 10px; background: #DDE4EC; border: 1px solid "
      "#8FA1B4; border-radius: 4px; color: #111C28; selection-background-color: #1E5AA8; selection-color: #F7FAFD; }\n"
      "QLineEdit:focus, QComboBox:focus, QSpinBox:focus { border: 1px solid #1E5AA8; }\n"
      "QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled { background: #F0F2F5; color: #5F6B7B; "
      "border-color: #B2BFCE; }\n"
      "QComboBox QAbstractItemView { background: #FFFFFF; color: #111C28; border: 1px solid #8FA1B4; "
      "selection-background-color: #E8F0FA; selection-color: #174A8C; }\n"
      "QTableView, QTableWidget, QTreeView, QListWidget, QListView#picker { background: #FFFFFF; "
      "alternate-background-color: #EDF1F6; "
      "border: 1px solid #B2BFCE; gridline-color: #D3DBE4; color: #111C28; selection-background-color: #E8F0FA; "
      "selection-color: #174A8C; }\n"
      "QListWidget::item:selected, QListView#picker::item:selected { background: #E8F0FA; color: #174A8C; }\n"
      "QCheckBox, QRadioButton { color: #111C28; background: transparent; spacing: 8px; }\n"
      "QCheckBox:disabled, QRadioButton:disabled { color: #5F6B7B; }\n"
      // The indicators are drawn here: the style's own are too faint on white cards to be seen.
      "QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; border: 1px solid #5F6B7B; "
      "background: #FFFFFF; }\n"
      "QCheckBox::indicator { border-radius: 3px; }\n"
      "QRadioButton::indicator { border-radius: 8px; }\n"
      "QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: #1E5AA8; }\n"
      "QCheckBox::indicator:checked { background: #1E5AA8; border-color: #1E5AA8; image: url(:/look/check.png); }\n"
      "QRadioButton::indicator:checked { border-color: #1E5AA8; background: qradialgradient(cx: 0.5, cy: 0.5, "
      "radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 #1E5AA8, stop: 0.45 #1E5AA8, stop: 0.55 #FFFFFF, stop: 1 #FFFFFF); }\n"
      "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { background: #F0F2F5; border-color: #B2BFCE; }\n"
      "QCheckBox::indicator:checked:disabled { background: #A0AAB6; border-color: #A0AAB6; }\n"
      "QRadioButton::indicator:checked:disabled { background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, "
      "fx: 0.5, fy: 0.5, stop: 0 #A0AAB6, stop: 0.45 #A0AAB6, stop: 0.55 #F0F2F5, stop: 1 #F0F2F5); }\n"
      "QSpinBox { padding-right: 24px; }\n"
      "QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 22px; background: #EDF1F6; "
      "border-left: 1px solid #8FA1B4; }\n"
      "QSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 4px; }\n"
      "QSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 4px; "
      "border-top: 1px solid #B2BFCE; }\n"
      "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #C5D8EF; }\n"
      "QSpinBox::up-arrow { image: url(:/look/arrow-up.png); width: 14px; height: 14px; }\n"
      "QSpinBox::down-arrow { image: url(:/look/arrow-down.png); width: 14px; height: 14px; }\n"
      "QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off { image: url(:/look/arrow-up-disabled.png); }\n"
      "QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off { image: url(:/look/arrow-down-disabled.png); }\n"
      "QSplitter::handle { background: #B2BFCE; }\n"
      "QHeaderView::section { background: #EDF1F6; color: #454F5C; border: 0; border-bottom: 1px solid #B2BFCE; "
      "padding: 8px; font-weight: 600; }\n"
      "QTableCornerButton::section { background: #EDF1F6; border: 0; }\n"
      "QScrollBar:vertical { background: #EDF1F6; width: 12px; margin: 0; }\n"
      "QScrollBar::handle:vertical { background: #8FA1B4; border-radius: 6px; min-height: 24px; }\n"
      "QScrollBar::handle:vertical:hover { background: #5F6B7B; }\n"
      "QScrollBar:horizontal { background: #EDF1F6; height: 12px; margin: 0; }\n"
      "QScrollBar::handle:horizontal { background: #8FA1B4; border-radius: 6px; min-width: 24px; }\n"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
      "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n"
      "QMenuBar { background: #EDF1F6; border-bottom: 1px solid #B2BFCE; }\n"
      "QMenuBar::item { padding: 6px 12px; color: #111C28; }\n"
      "QMenuBar::item:selected { background: #E8F0FA; }\n"
      "QMenu { background: #FFFFFF; border: 1px solid #B2BFCE; color: #111C28; }\n"
      "QMenu::item:selected { background: #E8F0FA; color: #174A8C; }\n"
      "QToolTip { color: #111C28; background: #FFFFFF; border: 1px solid #B2BFCE; padding: 4px; }\n";

// The main window's frame and side bar. The rules are scoped under the window and the bar, so that
// they outrank the generic ones above for the widgets they style, whatever their order.
const char kMainWindowSheet[]
    = "QWidget#systemHeader { background: #FFFFFF; border-bottom: 1px solid #B2BFCE; }\n"
      "QTabBar#systemTabBar::tab { background: transparent; color: #454F5C; padding: 10px 18px; border: none; "
      "border-bottom: 2px solid transparent; }\n"
      "QTabBar#systemTabBar::tab:selected { color: #1E5AA8; font-weight: 600; border-bottom: 2px solid #1E5AA8; }\n"
      "QTabBar#systemTabBar::tab:hover:!selected { color: #111C28; }\n"
      "QMainWindow QStatusBar { background: #EDF1F6; border-top: 1px solid #B2BFCE; color: #454F5C; }\n"
      "QMainWindow QStatusBar::item { border: none; }\n"
      "QMainWindow QLabel#statusCell { color: #454F5C; padding: 0 10px; border-left: 1px solid #B2BFCE; }\n"
      "QFrame#sideBar { background: #16437E; border: none; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"] { background: transparent; color: #C8D6EA; border: none; "
      "border-left: 3px solid transparent; border-right: 3px solid transparent; border-radius: 0; padding: 0; "
      "min-height: 52px; font-size: 15px; font-weight: 600; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:hover:enabled:!checked { background: #1D5191; color: #F7FAFD; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:pressed:enabled { background: #2A65B0; color: #F7FAFD; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:checked { background: #2A65B0; color: #F7FAFD; "
      "border-left: 3px solid #F7FAFD; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:disabled { background: transparent; color: #7A93B8; }\n"
      "QFrame#sideBar QPushButton[nav=\"true\"]:checked:disabled { background: #1D5191; "
      "border-left: 3px solid #7A93B8; }\n"
      "QFrame#sideBar QPushButton#sideProfileBtn { background: transparent; border: none; "
      "border-top: 1px solid #24558F; border-radius: 0; padding: 0; min-height: 75px; max-height: 75px; }\n"
      "QFrame#sideBar QPushButton#sideProfileBtn:hover:enabled { background: #1D5191; }\n"
      "QFrame#sideBar QPushButton#sideProfileBtn:pressed:enabled { background: #2A65B0; }\n"
      "QFrame#sideBar QPushButton#sideProfileBtn:disabled { background: transparent; }\n"
      "QFrame#sideBar QLabel#profileAvatar { background: #FFFFFF; color: #174A8C; border-radius: 17px; "
      "font-size: 14px; font-weight: bold; }\n"
      "QFrame#sideBar QLabel#profileAvatar:disabled { background: #7A93B8; color: #16437E; }\n"
      "QFrame#sideBar QLabel#profileName { background: transparent; color: #C8D6EA; font-size: 12px; }\n"
      "QFrame#sideBar QLabel#profileName:disabled { color: #7A93B8; }\n"
      "QFrame#sideBar QPushButton#sideLogoutBtn { background: transparent; color: #C8D6EA; border: none; "
      "border-top: 1px solid #24558F; border-radius: 0; padding: 0; min-height: 44px; font-size: 13px; "
      "font-weight: 600; }\n"
      "QFrame#sideBar QPushButton#sideLogoutBtn:hover:enabled { background: #1D5191; color: #F7FAFD; }\n"
      "QFrame#sideBar QPushButton#sideLogoutBtn:pressed:enabled { background: #2A65B0; color: #F7FAFD; }\n"
      "QFrame#sideBar QPushButton#sideLogoutBtn:disabled { background: transparent; color: #7A93B8; }\n";

// The rules of single windows follow, each block scoped by its window's class or object name; a
// scoped rule outweighs the general one above that it refines.

// The sign-in dialogs (sign-in, first-run setup, password change), which the sign-in sheet marks:
// taller fields and buttons, a rounder card, and the hint line's colour for its state.
const char kSignInSheet[]
    = "QDialog[signInSheet=\"true\"] QFrame#card { border-radius: 8px; }\n"
      "QDialog[signInSheet=\"true\"] QLineEdit { min-height: 36px; padding: 0 12px; }\n"
      "QDialog[signInSheet=\"true\"] QPushButton { min-height: 36px; padding: 0 20px; }\n"
      "QDialog[signInSheet=\"true\"] QLabel#hint[state=\"busy\"] { color: #174A8C; }\n"
      "QDialog[signInSheet=\"true\"] QLabel#hint[state=\"filled\"] { color: #1F6E43; }\n"
      "sorvane--LoginDialog QLabel#subtitle, sorvane--ChangePasswordDialog QLabel#subtitle { font-size: 11px; }\n"
      "sorvane--LoginDialog QLabel#demoHint { font-size: 11px; color: #5F6B7B; }\n"
      "sorvane--SetupDialog QLabel#title { font-size: 20px; }\n";

// The cards floated over the main window, the lock screen's and the session card of the signed-in
// user, with a strong and a plain kind of button. A chip of the session card lights up when its
// right is granted; the role label is filled for an administrator. The lock card's password field
// and buttons are 40 px high, which their rules say, or the general field and button rules would
// set the height; min-height counts the content only, so with padding and border each comes to 40.
const char kOverlayCardsSheet[]
    = "QWidget#lockCard, QWidget#sessionCard { background: #FFFFFF; border: 1px solid #B2BFCE; border-radius: 12px; }\n"
      "QWidget#lockCard QPushButton#unlockButton, QWidget#sessionCard QPushButton#lockButton { background: #1E5AA8; "
      "color: #F7FAFD; border: none; border-radius: 6px; padding: 8px 20px; font-size: 13px; }\n"
      "QWidget#lockCard QPushButton#unlockButton:hover, QWidget#sessionCard QPushButton#lockButton:hover "
      "{ background: #174A8C; }\n"
      "QWidget#lockCard QPushButton#unlockButton:pressed, QWidget#sessionCard QPushButton#lockButton:pressed "
      "{ background: #123C73; }\n"
      "QWidget#lockCard QPushButton#unlockButton:disabled { background: #E8F0FA; color: #174A8C; }\n"
      "QWidget#lockCard QPushButton#unlockButton { min-height: 24px; }\n"
      "QWidget#lockCard QPushButton#switchUserButton { min-height: 22px; }\n"
      "QWidget#lockCard QPushButton#switchUserButton, QWidget#sessionCard QPushButton#changePasswordButton, "
      "QWidget#sessionCard QPushButton#logoutButton, QWidget#sessionCard QPushButton#exitButton { background: #DDE4EC; "
      "color: #454F5C; border: 1px solid #8FA1B4; border-radius: 6px; padding: 8px 20px; font-size: 13px; }\n"
      "QWidget#lockCard QPushButton#switchUserButton:hover, QWidget#sessionCard QPushButton#changePasswordButton:hover, "
      "QWidget#sessionCard QPushButton#logoutButton:hover, QWidget#sessionCard QPushButton#exitButton:hover "
      "{ background: #C5D8EF; color: #111C28; }\n"
      "QWidget#lockCard QLabel#lockTitle { background: transparent; font-size: 18px; font-weight: bold; "
      "color: #111C28; }\n"
      "QWidget#lockCard QLabel#lockUser { background: transparent; font-size: 12px; color: #454F5C; }\n"
      "QWidget#lockCard QLabel#lockError { background: transparent; font-size: 12px; color: #C0392B; "
      "min-height: 18px; }\n"
      "QWidget#lockCard QLabel#lockFoot { background: transparent; font-size: 11px; color: #5F6B7B; }\n"
      "QWidget#lockCard QLineEdit { background: #DDE4EC; color: #111C28; border: 1px solid #8FA1B4; "
      "border-radius: 6px; padding: 6px 12px; min-height: 26px; font-size: 14px; selection-background-color: #1E5AA8; "
      "selection-color: #F7FAFD; }\n"
      "QWidget#lockCard QLineEdit:focus { border: 1px solid #1E5AA8; }\n"
      "QWidget#sessionCard QFrame#sessionDivider { background: #D3DBE4; border: none; }\n"
      "QWidget#sessionCard QLabel#avatarLabel { background: #1E5AA8; color: #F7FAFD; border-radius: 22px; "
      "font-size: 19px; font-weight: bold; qproperty-alignment: AlignCenter; }\n"
      "QWidget#sessionCard QLabel#userNameLabel { background: transparent; font-size: 17px; font-weight: bold; "
      "color: #111C28; }\n"
      "QWidget#sessionCard QLabel#accountTypeLabel { background: transparent; font-size: 12px; color: #5F6B7B; }\n"
      "QWidget#sessionCard QLabel#roleLabel { background: #C3CFDC; color: #454F5C; border-radius: 4px; "
      "padding: 3px 10px; font-size: 11px; }\n"
      "QWidget#sessionCard QLabel#roleLabel[admin=\"true\"] { background: #1E5AA8; color: #F7FAFD; }\n"
      "QWidget#sessionCard QLabel#sessionCaption { background: transparent; color: #5F6B7B; font-size: 12px; }\n"
      "QWidget#sessionCard QLabel#loginTimeValue, QWidget#sessionCard QLabel#durationValue, "
      "QWidget#sessionCard QLabel#validateValue { background: transparent; color: #111C28; font-size: 12px; }\n"
      "QWidget#sessionCard QLabel#permChip { background: #EDF1F6; color: #8FA1B4; border: 1px solid #D3DBE4; "
      "border-radius: 4px; padding: 3px 9px; font-size: 11px; }\n"
      "QWidget#sessionCard QLabel#permChip[granted=\"true\"] { background: #E8F0FA; color: #174A8C; "
      "border: 1px solid #BCD0EA; }\n"
      "QWidget#sessionCard QLabel#sessionNote { background: transparent; color: #5F6B7B; font-size: 11px; }\n";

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

// The on-screen keyboard's panel and menus in the station's light colours; the keyboard filter
// drops the library's own dark sheets, which would win over these. A flag the library sets reads
// "true" when it is a bool and "1" when it is a number, and each rule names both.
const char kKeyboardSheet[]
    = "QWidget#glyphonPanel { background: #C3CFDC; border-top: 1px solid #8FA1B4; }\n"
      "QWidget#glyphonPanel QLabel { background: transparent; color: #111C28; }\n"
      "QWidget#glyphonPanel QLabel#keyboardModeLabel { color: #454F5C; font-size: 11px; }\n"
      "QWidget#glyphonPanel QWidget#keyboardCandidateBar { background: #FFFFFF; border-radius: 5px; }\n"
      "QWidget#glyphonPanel QLabel#keyboardPreedit { color: #174A8C; font-size: 16px; font-weight: 600; }\n"
      "QWidget#glyphonPanel QPushButton { background: #DDE4EC; color: #111C28; border: 1px solid #8FA1B4; "
      "border-radius: 6px; padding: 0; margin: 0; min-height: 0; min-width: 0; font-size: 18px; font-weight: 600; }\n"
      "QWidget#glyphonPanel QPushButton[candidateKey=\"true\"], QWidget#glyphonPanel QPushButton[candidateKey=\"1\"] "
      "{ min-width: 56px; font-size: 20px; font-weight: 500; }\n"
      "QWidget#glyphonPanel QPushButton[candidateControl=\"true\"], "
      "QWidget#glyphonPanel QPushButton[candidateControl=\"1\"] { background: #B2BFCE; min-width: 72px; "
      "max-width: 72px; font-size: 24px; }\n"
      "QWidget#glyphonPanel QPushButton[functionKey=\"true\"], QWidget#glyphonPanel QPushButton[functionKey=\"1\"] "
      "{ background: #C5D8EF; color: #174A8C; font-size: 13px; }\n"
      "QWidget#glyphonPanel QPushButton:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[candidateKey=\"true\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[candidateKey=\"1\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[candidateControl=\"true\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[candidateControl=\"1\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[functionKey=\"true\"]:pressed:enabled, "
      "QWidget#glyphonPanel QPushButton[functionKey=\"1\"]:pressed:enabled { background: #1E5AA8; color: #F7FAFD; }\n"
      "QWidget#glyphonPanel QPushButton:disabled, QWidget#glyphonPanel QPushButton[candidateControl=\"true\"]:disabled, "
      "QWidget#glyphonPanel QPushButton[candidateControl=\"1\"]:disabled, "
      "QWidget#glyphonPanel QPushButton[functionKey=\"true\"]:disabled, "
      "QWidget#glyphonPanel QPushButton[functionKey=\"1\"]:disabled { background: #F0F2F5; color: #5F6B7B; "
      "border-color: #B2BFCE; }\n"
      "QMenu[glyphonOwned=\"true\"], QMenu[glyphonOwned=\"1\"] { background: #FFFFFF; color: #111C28; "
      "border: 1px solid #8FA1B4; padding: 4px; }\n"
      "QMenu[glyphonOwned=\"true\"]::item, QMenu[glyphonOwned=\"1\"]::item { min-height: 40px; padding: 4px 24px; }\n"
      "QMenu[glyphonOwned=\"true\"]::item:selected, QMenu[glyphonOwned=\"1\"]::item:selected { background: #E8F0FA; "
      "color: #174A8C; }\n";

// The sheet of the program, in this order.
const char *const kSheetBlocks[] = {kStyleSheet, kMainWindowSheet,       kSignInSheet,  kOverlayCardsSheet,
                                    kPagesSheet, kDirectoryDialogsSheet, kKeyboardSheet};

} // namespace

QString globalStyleSheet()
{
    QString sheet;
    for (const char *block : kSheetBlocks)
        sheet += QLatin1String(block);
    return sheet;
}

void setStyleState(QWidget *widget, const char *property, const QVariant &value)
{
    if (widget == nullptr || widget->property(property) == value)
        return;
    widget->setProperty(property, value);
    QStyle *style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
}

void applyLook(QApplication *application)
{
    if (application == nullptr)
        return;
    initLookResources();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font;
    font.setFamilies(
        {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")});
    font.setPointSize(10);
    QApplication::setFont(font);
    QPalette palette = QApplication::palette();
    for (const PaletteEntry &entry : kPalette)
        palette.setColor(entry.group, entry.role, QColor(QLatin1String(entry.color)));
    QApplication::setPalette(palette);
    application->setStyleSheet(globalStyleSheet());
}

} // namespace sorvane
