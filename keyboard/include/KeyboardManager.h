// KeyboardManager — the library's entry point: follows the focus of the whole program and serves
// its editable fields (line edits, spin boxes and multi-line text fields) with the keyboard panel.
// Installed on the application, it shows the panel after a press into a field, docks it at the
// bottom of the field's outermost window (of the screen beneath a dialog without a parent window),
// keeps a dialog the panel would cover above it with its focused field and its button row in view, switches and cycles the keyboard languages, remaps
// the physical keys of direct layouts and keeps the platform input method switched off.
// Everything runs on the user-interface thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QApplication;
class QEvent;
class QWidget;

// The library exports this class and nothing else.
#if defined(_WIN32)
#  if defined(GLYPHON_BUILD)
#    define GLYPHON_EXPORT __declspec(dllexport)
#  elif defined(GLYPHON_STATIC)
#    define GLYPHON_EXPORT
#  else
#    define GLYPHON_EXPORT __declspec(dllimport)
#  endif
#  define GLYPHON_NO_EXPORT
#else
#  define GLYPHON_EXPORT __attribute__((visibility("default")))
#  define GLYPHON_NO_EXPORT __attribute__((visibility("hidden")))
#endif

namespace glyphon {

class GLYPHON_EXPORT KeyboardManager : public QObject
{
    Q_OBJECT

public:
    // The keyboard mode of a text field; Automatic is resolved from the field before use.
    enum InputMode { Automatic = 0, Text = 1, Password = 2, Email = 3, Uri = 4, Numeric = 5, Search = 6 };
    Q_ENUM(InputMode)

    // Enabled, in "en-US" with the built-in English layout, and not installed yet.
    explicit KeyboardManager(QObject *parent = nullptr);
    // Uninstalls and destroys the panel.
    ~KeyboardManager() override;

    // Installs the event filter, creates the hidden panel and starts following the focus. False
    // for a null application or when the current layout cannot be shown; nothing is installed
    // then. True at once when already installed on this application.
    bool install(QApplication *application);
    // Hides the keyboard, removes the filter and destroys the panel; the language, the pack
    // directory and the enabled flag stay for the next install.
    void uninstall();

    // Whether the panel and its menus carry the library's own dark style sheet; true by default.
    // Turned off, they carry none and take the application's style sheet, which selects them by
    // the object names and properties the panel sets ("glyphonPanel", "glyphonOwned", ...).
    void setOwnStyleSheet(bool own);
    bool hasOwnStyleSheet() const;

    // While disabled the keyboard never shows and the platform input method works again.
    void setEnabled(bool enabled);
    bool isEnabled() const;

    // The folder holding one sub-folder per language pack; kept cleaned.
    void setPackDirectory(const QString &directory);
    QString packDirectory() const;
    // "en-US" and the locales of the valid packs in the pack directory.
    QStringList availableLanguages() const;
    QString currentLanguage() const;
    // Switches to "en-US" or to the pack of that name, committing the composition to its field
    // first. On false errorOccurred has told why and the keyboard stays in its language.
    bool setLanguage(const QString &locale);
    // Switches to the next of availableLanguages(); does nothing with fewer than two.
    void cycleLanguage();
    // Hides the keyboard, drops any composition and pending dead key and switches to "en-US": the
    // state the next person at the program starts from. Call it first when a session ends, before
    // anything moves the focus: everything else that takes the keyboard away commits the text still
    // being composed to the field it was typed for.
    void resetToEnglish();

    // Shows the keyboard for an editable field; does nothing for any other widget. A composition
    // typed for another field is committed to that field first.
    void showFor(QWidget *widget, InputMode mode);
    // Commits the composition to its field, then hides the keyboard.
    void hideKeyboard();
    bool isKeyboardVisible() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void languageChanged(const QString &locale);
    // After every cycling attempt, with the language then current.
    void languageCycled(const QString &locale);
    void keyboardVisibilityChanged(bool visible);
    // An English message for a language that could not be switched to.
    void errorOccurred(const QString &message);

private:
    bool switchLanguage(const QString &locale, bool stayShown);
    void commitComposition();
    void followFocus(QWidget *now);

    struct Private;
    Private *d;
};

} // namespace glyphon
