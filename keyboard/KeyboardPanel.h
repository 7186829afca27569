// KeyboardPanel — the on-screen keyboard window: a mode label, the candidate bar and a grid of key
// buttons built from the active layout. It owns the composition engine of that layout and turns
// taps and the physical keys handed to it into requests (commit, key, Done, hide, language) that
// the keyboard manager carries out on the focused field; it never touches the field itself.
#pragma once

#include "InputEngine.h"
#include "KeyboardManager.h"
#include "LanguagePackLoader.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <memory>

class QEvent;
class QKeyEvent;
class QGridLayout;
class QLabel;
class QPushButton;

namespace glyphon {

class CandidateBar;

class KeyboardPanel : public QWidget
{
    Q_OBJECT

public:
    // With ownStyleSheet the panel and its menus carry the library's dark sheet; without it they
    // carry none and take the application's.
    explicit KeyboardPanel(QWidget *parent = nullptr, bool ownStyleSheet = true);
    // Sets or drops the panel's sheet at once; menus opened from then on follow.
    void setOwnStyleSheet(bool own);

    // Keeps the layout shown to Password, Email and Uri fields; only a valid "direct" layout.
    void setDirectFallbackLayout(const KeyboardLayout &layout);
    // Applies a layout and the engine it names. On false (an invalid layout, or an engine whose
    // dictionary does not load) nothing changes and *error, when given, holds the reason.
    bool setKeyboardLayout(const KeyboardLayout &layout, QString *error);
    // The languages the language key offers, locale to display name, and the one marked current.
    void setLanguageChoices(const QMap<QString, QString> &choices, const QString &currentLocale);
    // Switches the keys to the field's mode; a new mode drops the composition.
    void setInputMode(KeyboardManager::InputMode mode);
    // Drops the composition without committing it.
    void resetComposition();
    // Commits the whole composition, piece by piece as the engine converts it, in one request.
    void commitComposition();
    // Offers a physical key press to the composition; true when the panel consumed it. A key it
    // does not consume commits the composition first, so that the key follows it in the field.
    bool handlePhysicalKey(QEvent *event);

Q_SIGNALS:
    void commitRequested(const QString &text);
    // A Qt::Key to press and release in the field (Backspace, Left or Right).
    void keyRequested(int key);
    void doneRequested();
    void hideRequested();
    void languageRequested(const QString &locale);

protected:
    // Creates the engine a composing layout names; null when this build has none for it, in which
    // case the layout's keys type their text directly.
    virtual std::unique_ptr<InputEngine> createEngine(const QString &engineName);
    // Over a password field a key takes its press and release here, so it is never drawn pressed.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool directInputRequired() const;
    bool compositionActive() const;
    const KeyboardLayout &effectiveLayout() const;
    const QList<KeyRow> &activeRows() const;

    void rebuildKeys();
    void applyKey(const KeyDefinition &key, QPushButton *button);
    void updateModeLabel();
    void updateShiftLabels();
    void updateCandidateBar();
    void commitCandidate(int index);
    bool consumePhysicalKey(const QKeyEvent *event);
    void commitText(const QString &text);
    void handleAction(const QString &action);
    void handleKeyClick(QPushButton *button);
    void showLanguageMenu(QPushButton *button);
    void setShift(bool on);
    void dropComposition();

    KeyboardLayout currentLayout;
    KeyboardLayout directFallbackLayout;
    KeyboardManager::InputMode inputMode = KeyboardManager::Text;
    bool shift = false;
    bool symbols = false;
    bool ownStyleSheet;
    QMap<QString, QString> languageChoices;
    QString currentLanguage;
    QGridLayout *keyGrid;
    QLabel *modeLabel;
    CandidateBar *candidateBar;
    std::unique_ptr<InputEngine> engine;
    QList<QPushButton *> keyButtons;
    int rowsLaidOut = 0;
    int keysPlaced = 0;                 // the first keysPlaced buttons of the pool show the current rows
    QPushButton *silentPress = nullptr; // the key held down over a password field
};

} // namespace glyphon
