// KeyboardPanel — keys, layers and actions of the on-screen keyboard, and the driving of the
// composition engine. Key buttons are pooled: a rebuild only creates buttons when the new rows
// hold more keys than any rows before, and otherwise relabels and re-places the existing ones.
#include "KeyboardPanel.h"

#include "CandidateBar.h"
#include "ModifierKeys.h"
#include "RomajiInputEngine.h"

#include <QAction>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace glyphon {

namespace {

// The key grid has this many columns, each with stretch 1 and no minimum width, so a key's width
// is its share of a 100-column row: a key of width 10 gets a tenth of the row whatever its label
// is.
constexpr int kGridColumns = 100;

// Applied only while the panel owns its style sheet; the functionKey selectors match the property
// that applyKey sets on action keys.
const char kPanelStyle[]
    = "QWidget#glyphonPanel { background: #111827; border-top: 1px solid #475569; }"
      "QLabel#keyboardModeLabel { color: #94a3b8; font-size: 11px; }"
      "QWidget#keyboardCandidateBar { background: #172033; border-radius: 5px; }"
      "QLabel#keyboardPreedit { color: #7dd3fc; font-size: 16px; font-weight: 600; }"
      "QPushButton[candidateKey=\"true\"] { background: #f8fafc; color: #0f172a; min-width: 56px; font-size: 20px; "
      "font-weight: 500; }"
      "QPushButton[candidateControl=\"true\"] { background: #334155; color: #f8fafc; min-width: 72px; "
      "max-width: 72px; font-size: 24px; }"
      "QPushButton[candidateControl=\"true\"]:disabled { background: #1e293b; color: #475569; "
      "border-color: #334155; }"
      "QPushButton { background: #334155; color: #f8fafc; border: 1px solid #475569; border-radius: 6px; "
      "padding: 0; margin: 0; min-height: 0; min-width: 0; font-size: 18px; font-weight: 600; }"
      "QPushButton:pressed { background: #0ea5e9; color: #ffffff; }"
      "QPushButton[functionKey=\"true\"] { background: #1e293b; color: #7dd3fc; font-size: 13px; }"
      "QPushButton[functionKey=\"true\"]:pressed { background: #0ea5e9; color: #ffffff; }";

// Applied to the language menu only when the panel owns its style sheet, so the popup matches the
// panel's colours.
const char kMenuStyle[] = "QMenu { background:#1e293b; color:#f8fafc; border:1px solid #475569; padding:4px; }"
                          "QMenu::item { min-height:40px; padding:4px 24px; }"
                          "QMenu::item:selected { background:#0284c7; }";

// Only these engine names get an engine from setKeyboardLayout; any other name, such as "direct",
// leaves the panel with no engine and no composition.
bool isComposingEngine(const QString &engine)
{
    return engine == QLatin1String("pinyin") || engine == QLatin1String("romaji") || engine == QLatin1String("hangul");
}

// Modes whose fields never compose.
bool isPlainMode(KeyboardManager::InputMode mode)
{
    // Password, Email, Uri and Numeric are plain; Text and Search may compose.
    return mode == KeyboardManager::Password || mode == KeyboardManager::Email || mode == KeyboardManager::Uri
           || mode == KeyboardManager::Numeric;
}

// Automatic and Text both read "Text".
QString modeText(KeyboardManager::InputMode mode)
{
    switch (mode) {
    case KeyboardManager::Password: return QStringLiteral("Password");
    case KeyboardManager::Email: return QStringLiteral("Email");
    case KeyboardManager::Uri: return QStringLiteral("URI");
    case KeyboardManager::Numeric: return QStringLiteral("Numeric");
    case KeyboardManager::Search: return QStringLiteral("Search");
    case KeyboardManager::Automatic:
    case KeyboardManager::Text: break;
    }
    return QStringLiteral("Text");
}

// A key's label as a button's text: a push button reads "&" as the marker of a shortcut letter
// and would neither show it nor the letter as written, so each one is doubled to show as itself.
QString keyCaption(const QString &label)
{
    // The copy is needed because replace changes the string in place; "R&D" becomes "R&&D" and
    // shows as R&D.
    return QString(label).replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

// The window flags, WA_ShowWithoutActivating and NoFocus together keep keyboard focus in the field
// being edited while keys are tapped.
KeyboardPanel::KeyboardPanel(QWidget *parent, bool ownStyleSheet)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      ownStyleSheet(ownStyleSheet)
{
    setObjectName(QStringLiteral("glyphonPanel"));
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Closing only hides the panel, so the same object and its button pool can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Lets the style sheet paint the window's background.
    setAttribute(Qt::WA_StyledBackground, true);
    setFocusPolicy(Qt::NoFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(4);
    // The window's size is not clamped to the layout's size hints, so the panel can be given any
    // size.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    modeLabel = new QLabel(this);
    modeLabel->setObjectName(QStringLiteral("keyboardModeLabel"));
    modeLabel->setAlignment(Qt::AlignCenter);
    modeLabel->setFocusPolicy(Qt::NoFocus);
    modeLabel->setFixedHeight(16);

    candidateBar = new CandidateBar(this);
    candidateBar->setAttribute(Qt::WA_StyledBackground, true);
    // Stays hidden until updateCandidateBar finds a composition active.
    candidateBar->hide();
    // A tapped candidate goes through commitCandidate, which commits the default text for an index
    // outside the candidate list.
    connect(candidateBar, &CandidateBar::candidateSelected, this, &KeyboardPanel::commitCandidate);

    // Created without a parent; addLayout below makes the panel's layout its owner.
    keyGrid = new QGridLayout;
    keyGrid->setContentsMargins(0, 0, 0, 0);
    keyGrid->setHorizontalSpacing(6);
    keyGrid->setVerticalSpacing(6);
    for (int column = 0; column < kGridColumns; ++column) {
        keyGrid->setColumnStretch(column, 1);
        keyGrid->setColumnMinimumWidth(column, 0);
    }

    layout->addWidget(modeLabel);
    layout->addWidget(candidateBar);
    // Stretch 1 gives the keys all spare height; the mode label and candidate bar keep their own
    // heights.
    layout->addLayout(keyGrid, 1);

    if (ownStyleSheet)
        setStyleSheet(QLatin1String(kPanelStyle));
}

void KeyboardPanel::setOwnStyleSheet(bool own)
{
    // Skips re-polishing the whole panel when nothing changes; an empty sheet lets the
    // application's style show through.
    if (own == ownStyleSheet)
        return;
    ownStyleSheet = own;
    setStyleSheet(own ? QLatin1String(kPanelStyle) : QString());
}

// A null result is accepted by setKeyboardLayout and leaves the layout without composition.
std::unique_ptr<InputEngine> KeyboardPanel::createEngine(const QString &engineName)
{
    return createInputEngine(engineName);
}

void KeyboardPanel::setDirectFallbackLayout(const KeyboardLayout &layout)
{
    // Only a valid direct layout is kept; anything else leaves the earlier fallback in place.
    if (layout.isValid() && layout.engine == QLatin1String("direct"))
        directFallbackLayout = layout;
}

// The error is cleared first, so it is empty on success. On a failed dictionary load the old
// engine, layout and layer state stay as they were, because nothing is replaced until load
// succeeds.
bool KeyboardPanel::setKeyboardLayout(const KeyboardLayout &layout, QString *error)
{
    if (error)
        *error = QString();
    if (!layout.isValid()) {
        if (error)
            *error = QStringLiteral("Keyboard layout is invalid");
        return false;
    }

    std::unique_ptr<InputEngine> newEngine;
    if (isComposingEngine(layout.engine)) {
        newEngine = createEngine(layout.engine);
        if (newEngine && !newEngine->load(layout.dictionaryPath, error))
            return false;
    }
    // For a non-composing layout newEngine is null, so the previous engine is released here.
    engine = std::move(newEngine);

    currentLayout = layout;
    // The new layout opens on its letters layer with shift off and an empty composition.
    shift = false;
    symbols = false;
    dropComposition();
    rebuildKeys();
    return true;
}

void KeyboardPanel::setLanguageChoices(const QMap<QString, QString> &choices, const QString &currentLocale)
{
    languageChoices = choices;
    currentLanguage = currentLocale;
    // Rebuilt because the language key is shown only when at least two choices exist.
    rebuildKeys();
}

void KeyboardPanel::setInputMode(KeyboardManager::InputMode mode)
{
    // A repeated mode only refreshes the label and bar, keeping the composition and layers. A new
    // mode discards the composition without committing it and clears silentPress, so a press begun
    // in Password mode cannot type after the switch.
    if (mode == KeyboardManager::Automatic)
        mode = KeyboardManager::Text;
    if (mode == inputMode) {
        updateModeLabel();
        updateCandidateBar();
        return;
    }
    inputMode = mode;
    silentPress = nullptr;
    shift = false;
    symbols = false;
    dropComposition();
    rebuildKeys();
}

void KeyboardPanel::resetComposition()
{
    // Discards the preedit without sending it to the field.
    dropComposition();
}

void KeyboardPanel::dropComposition()
{
    if (engine)
        engine->reset();
    candidateBar->clear();
}

bool KeyboardPanel::directInputRequired() const
{
    // Numeric is not included: it uses the numeric rows of the current layout rather than the
    // fallback.
    return inputMode == KeyboardManager::Password || inputMode == KeyboardManager::Email
           || inputMode == KeyboardManager::Uri;
}

bool KeyboardPanel::compositionActive() const
{
    // The symbols layer suspends composition without discarding the engine's state.
    return engine && isComposingEngine(currentLayout.engine) && !isPlainMode(inputMode) && !symbols;
}

const KeyboardLayout &KeyboardPanel::effectiveLayout() const
{
    // For example, in Password mode with a Pinyin layout and a valid fallback, the fallback is
    // used. Without a valid fallback the Pinyin layout is used, but isPlainMode still prevents
    // composing.
    return directInputRequired() && directFallbackLayout.isValid() ? directFallbackLayout : currentLayout;
}

const QList<KeyRow> &KeyboardPanel::activeRows() const
{
    // Numeric rows always come from the current layout, even when a fallback exists.
    if (inputMode == KeyboardManager::Numeric)
        return currentLayout.numeric;
    const KeyboardLayout &layout = directInputRequired() ? effectiveLayout() : currentLayout;
    return symbols ? layout.symbols : layout.letters;
}

void KeyboardPanel::rebuildKeys()
{
    // With no valid layout the previous keys stay on screen.
    if (!currentLayout.isValid())
        return;

    // Only the layout items are deleted; the buttons remain children of the panel, are hidden and
    // stay in keyButtons for reuse.
    while (QLayoutItem *item = keyGrid->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->hide();
        delete item;
    }

    const QList<KeyRow> &rows = activeRows();
    // Spacers take columns but get no button, so only real keys are counted.
    int keyCount = 0;
    for (const KeyRow &row : rows) {
        for (const KeyDefinition &key : row)
            keyCount += key.action != QLatin1String("spacer");
    }
    // The pool only grows. For example, moving from 33 letter keys to 30 symbol keys reuses 30
    // buttons and leaves 3 hidden.
    while (keyButtons.size() < keyCount) {
        auto *button = new QPushButton(this);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setMinimumSize(0, 0);
        // Capturing the button lets one handler serve every pooled key, reading whatever applyKey
        // last stored on it.
        connect(button, &QPushButton::clicked, this, [this, button] { handleKeyClick(button); });
        // The filter is what gives Password mode its silent presses.
        button->installEventFilter(this);
        keyButtons.append(button);
    }

    // keysPlaced marks how many pooled buttons are in use; updateShiftLabels reads only these.
    keysPlaced = 0;
    for (int r = 0; r < rows.size(); ++r) {
        int column = 0;
        for (const KeyDefinition &key : rows.at(r)) {
            if (key.action != QLatin1String("spacer")) {
                QPushButton *button = keyButtons.at(keysPlaced++);
                applyKey(key, button);
                keyGrid->addWidget(button, r, column, 1, key.width);
                button->show();
            }
            // Spacers advance the column too, leaving a gap. For example, a spacer of width 5
            // followed by a key of width 10 places the key across columns 5 to 14.
            column += key.width;
        }
    }
    for (int i = keysPlaced; i < keyButtons.size(); ++i)
        keyButtons.at(i)->hide();

    // Rows left over from a taller layer collapse.
    rowsLaidOut = qMax(rowsLaidOut, static_cast<int>(rows.size()));
    for (int j = 0; j < rowsLaidOut; ++j) {
        // Stretch 0 and zero minimum height let rows beyond the current layer take no space. For
        // example, after a 5-row layer, a 4-row layer leaves row 4 empty and flat.
        keyGrid->setRowStretch(j, j < rows.size() ? 1 : 0);
        keyGrid->setRowMinimumHeight(j, 0);
    }

    updateModeLabel();
    // Runs after applyKey has written the plain labels, so shift, language and case texts replace
    // them.
    updateShiftLabels();
    updateCandidateBar();
}

// The properties carry each key's meaning on the reused button; updateShiftLabels and
// handleKeyClick read them later. Action keys get names such as "keyboardAction_backspace".
void KeyboardPanel::applyKey(const KeyDefinition &key, QPushButton *button)
{
    button->setText(keyCaption(key.label));
    button->setProperty("keyboardLabel", key.label);
    button->setProperty("keyboardShiftLabel", key.shiftLabel);
    button->setProperty("keyboardText", key.text);
    button->setProperty("keyboardAction", key.action);
    button->setProperty("functionKey", !key.action.isEmpty());
    button->setObjectName(key.action.isEmpty() ? QStringLiteral("keyboardCharacterKey")
                                               : QStringLiteral("keyboardAction_%1").arg(key.action));
    // Property selectors of the style sheets apply only after a fresh polish.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

void KeyboardPanel::updateModeLabel()
{
    // The label reads, for example, "ASCII — Password" whenever direct input is required, whether
    // or not a fallback exists.
    const QString language = directInputRequired() ? QStringLiteral("ASCII") : currentLayout.displayName;
    modeLabel->setText(QStringLiteral("%1 \u2014 %2").arg(language, modeText(inputMode)));
}

void KeyboardPanel::updateShiftLabels()
{
    for (int i = 0; i < keysPlaced; ++i) {
        QPushButton *button = keyButtons.at(i);
        const QString action = button->property("keyboardAction").toString();
        if (action == QLatin1String("shift")) {
            button->setText(shift ? QStringLiteral("SHIFT") : QStringLiteral("Shift"));
        } else if (action == QLatin1String("language")) {
            button->setText(directInputRequired() ? QStringLiteral("EN") : keyCaption(currentLayout.languageLabel));
            // Hides a language key that rebuildKeys has just shown when fewer than two choices
            // exist.
            button->setVisible(languageChoices.size() >= 2);
        } else if (action.isEmpty()) {
            const QString label = button->property("keyboardLabel").toString();
            const QString shiftLabel = button->property("keyboardShiftLabel").toString();
            // Shift is ignored on the symbols layer. Otherwise the key shows its shift label, or
            // its label upper-cased, so "a" shows "A". This sets only the caption; the typed text
            // is chosen in handleKeyClick.
            if (!shift || symbols)
                button->setText(keyCaption(label));
            else
                button->setText(keyCaption(shiftLabel.isEmpty() ? label.toUpper() : shiftLabel));
        }
    }
}

void KeyboardPanel::updateCandidateBar()
{
    // The idle hint is updated even while the bar is hidden.
    if (engine)
        candidateBar->setIdleHint(engine->idleHint());
    const bool active = compositionActive();
    candidateBar->setVisible(active);
    if (active)
        candidateBar->setComposition(engine->preedit(), engine->candidates());
    else
        candidateBar->clear();
}

void KeyboardPanel::commitText(const QString &text)
{
    // Empty results are never emitted, so engine results can be passed straight in.
    if (!text.isEmpty())
        Q_EMIT commitRequested(text);
}

void KeyboardPanel::commitCandidate(int index)
{
    if (!compositionActive())
        return;
    const int count = engine->candidates().size();
    // Space passes index 0; any index outside the list, such as -1, commits the engine's default
    // instead.
    const QString text = index >= 0 && index < count ? engine->selectCandidate(index) : engine->commitDefault();
    commitText(text);
    updateCandidateBar();
}

void KeyboardPanel::commitComposition()
{
    if (!engine || engine->preedit().isEmpty())
        return;
    QString result;
    // Each commitDefault is treated as possibly consuming only part of the preedit. The pieces are
    // joined into one commit, and an empty piece ends the loop so an engine that makes no progress
    // cannot spin forever.
    while (!engine->preedit().isEmpty()) {
        const QString piece = engine->commitDefault();
        if (piece.isEmpty())
            break;
        result += piece;
    }
    commitText(result);
    updateCandidateBar();
}

void KeyboardPanel::setShift(bool on)
{
    // A no-op when unchanged, so the one-shot reset after each key costs nothing when shift is
    // already off.
    if (shift == on)
        return;
    shift = on;
    updateShiftLabels();
}

bool KeyboardPanel::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QPushButton *>(watched);
    // Only pooled key buttons in Password mode are intercepted; all other events take the normal
    // path.
    if (!button || !keyButtons.contains(button) || inputMode != KeyboardManager::Password)
        return QWidget::eventFilter(watched, event);
    // The button never learns of the press, so no style draws it down; the release inside the key
    // types it as a click would.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Any press is swallowed, but only a left press arms the key.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            silentPress = button;
        return true;
    case QEvent::MouseMove: return true;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A key types only when a left release lands inside the same button that took the press.
        // For example, pressing "a", sliding to "s" and releasing types nothing.
        const bool typed = mouse->button() == Qt::LeftButton && silentPress == button
                           && button->rect().contains(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton)
            silentPress = nullptr;
        if (typed)
            handleKeyClick(button);
        return true;
    }
    default: return QWidget::eventFilter(watched, event);
    }
}

void KeyboardPanel::handleKeyClick(QPushButton *button)
{
    const QString action = button->property("keyboardAction").toString();
    // The language key opens its menu instead of being treated as an action.
    if (action == QLatin1String("language")) {
        showLanguageMenu(button);
        return;
    }
    if (!action.isEmpty()) {
        handleAction(action);
        return;
    }
    QString text = button->property("keyboardText").toString();
    // Shift upper-cases the typed text except on the symbols layer.
    if (shift && !symbols)
        text = text.toUpper();
    if (compositionActive() && engine->append(text)) {
        // Shift is one-shot: it turns off after each typed or composed character.
        setShift(false);
        updateCandidateBar();
        return;
    }
    // A key the engine does not compose follows the composition into the field.
    commitComposition();
    commitText(text);
    setShift(false);
}

void KeyboardPanel::handleAction(const QString &action)
{
    // Taken before the action runs, so later branches see the state the key was pressed in.
    const bool composing = compositionActive() && !engine->preedit().isEmpty();
    if (action == QLatin1String("shift")) {
        shift = !shift;
        updateShiftLabels();
    } else if (action == QLatin1String("symbols")) {
        // The composition is committed before the symbols layer suspends it, so the preedit is not
        // left hidden in the engine.
        commitComposition();
        symbols = !symbols;
        shift = false;
        rebuildKeys();
    } else if (action == QLatin1String("backspace")) {
        // When the engine has nothing to delete, the field receives the Backspace.
        if (compositionActive() && engine->backspace()) {
            updateCandidateBar();
            return;
        }
        Q_EMIT keyRequested(Qt::Key_Backspace);
    } else if (action == QLatin1String("left")) {
        // While composing, Left and Right page through candidates; at the first or last page the
        // key goes to the field instead.
        if (!composing || !candidateBar->previousPage())
            Q_EMIT keyRequested(Qt::Key_Left);
    } else if (action == QLatin1String("right")) {
        if (!composing || !candidateBar->nextPage())
            Q_EMIT keyRequested(Qt::Key_Right);
    } else if (action == QLatin1String("space")) {
        // Hangul sends its whole composition plus a space. Other composing engines take the first
        // candidate and add no space.
        if (!composing) {
            commitText(QStringLiteral(" "));
        } else if (currentLayout.engine == QLatin1String("hangul")) {
            commitComposition();
            commitText(QStringLiteral(" "));
        } else {
            commitCandidate(0);
        }
    } else if (action == QLatin1String("enter")) {
        commitComposition();
        Q_EMIT doneRequested();
    } else if (action == QLatin1String("hide")) {
        // What was typed stays typed: it goes into the field as a move to another field puts it.
        commitComposition();
        Q_EMIT hideRequested();
    } else if (action == QLatin1String("kana_toggle")) {
        if (currentLayout.engine == QLatin1String("romaji")) {
            // The cast guards against an engine of another class under a layout named romaji.
            if (auto *romaji = dynamic_cast<RomajiInputEngine *>(engine.get())) {
                romaji->toggleKanaMode();
                updateCandidateBar();
            }
        }
    }
}

bool KeyboardPanel::handlePhysicalKey(QEvent *event)
{
    // True means the key was consumed. Symbols, plain modes and layouts without an engine let
    // every key through untouched.
    if (!event || event->type() != QEvent::KeyPress || !engine || symbols || isPlainMode(inputMode))
        return false;
    const auto *keyEvent = static_cast<QKeyEvent *>(event);
    if (consumePhysicalKey(keyEvent))
        return true;
    // Whatever the key does in the field (a character, a cursor move, a shortcut), it acts after
    // the text typed before it.
    if (!isModifierKey(keyEvent->key()))
        commitComposition();
    return false;
}

// The keys that act on the composition; false for every key that must reach the field.
bool KeyboardPanel::consumePhysicalKey(const QKeyEvent *keyEvent)
{
    // Shortcuts pass through, and handlePhysicalKey then commits the composition before they reach
    // the field.
    if (keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;

    const int key = keyEvent->key();
    const QString text = keyEvent->text();
    const QString preedit = engine->preedit();
    const bool hangul = currentLayout.engine == QLatin1String("hangul");

    // Commits the text an engine call returned and shows what remains.
    auto commitAndRefresh = [this](const QString &committed) {
        commitText(committed);
        updateCandidateBar();
        return true;
    };

    switch (key) {
    case Qt::Key_Backspace:
        if (preedit.isEmpty())
            return false;
        engine->backspace();
        updateCandidateBar();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter ends the composition whole as it shows, no candidate taken; the field gets the key
        // only once nothing is composed.
        if (preedit.isEmpty())
            return false;
        engine->reset();
        // The preedit read before the reset is sent as raw text.
        return commitAndRefresh(preedit);
    case Qt::Key_Space:
        // Hangul offers hanja after nearly every syllable; Space there only ends the word, and a
        // hanja is chosen by tapping it.
        return !hangul && !engine->candidates().isEmpty() && commitAndRefresh(engine->selectCandidate(0));
    case Qt::Key_Escape:
        if (preedit.isEmpty())
            return false;
        dropComposition();
        return true;
    default: break;
    }

    // In Hangul a digit is typed after the word instead of picking a hanja.
    if (!hangul && key >= Qt::Key_1 && key <= Qt::Key_9) {
        // Digits pick within the current page. For example, with pageStart 10, key 3 selects index
        // 12. A digit beyond the page size reaches the field.
        const int digit = key - Qt::Key_0;
        if (engine->candidates().isEmpty() || digit - 1 >= candidateBar->pageSize())
            return false;
        return commitAndRefresh(engine->selectCandidate(candidateBar->pageStart() + digit - 1));
    }

    // A letter or another printable ASCII character that the engine composes.
    if (text.size() != 1 || text.at(0) < QLatin1Char(' ') || text.at(0) > QLatin1Char('~'))
        return false;
    if (!engine->append(text))
        return false;
    updateCandidateBar();
    return true;
}

void KeyboardPanel::showLanguageMenu(QPushButton *button)
{
    // The composition stays: a switch commits it, and a menu closed without one leaves it.
    if (!button || languageChoices.size() < 2)
        return;

    auto *menu = new QMenu(this);
    // The menu deletes itself when closed, so each tap builds a fresh one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setProperty("glyphonOwned", true);
    if (ownStyleSheet)
        menu->setStyleSheet(QLatin1String(kMenuStyle));
    for (auto it = languageChoices.constBegin(); it != languageChoices.constEnd(); ++it) {
        QAction *action = menu->addAction(it.value());
        action->setCheckable(true);
        action->setChecked(it.key() == currentLanguage);
        const QString locale = it.key();
        connect(action, &QAction::triggered, this, [this, locale] {
            // Choosing the language already in use emits nothing.
            if (locale != currentLanguage)
                Q_EMIT languageRequested(locale);
        });
    }
    // Places the menu's bottom edge at the button's top. For example, a button at global (200,
    // 900) with a menu 300 high opens the menu at (200, 600).
    menu->popup(button->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu->sizeHint().height()));
}

} // namespace glyphon
