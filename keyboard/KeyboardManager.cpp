// KeyboardManager — the application event filter, focus following, docking and language
// switching of the keyboard, and the remapping of physical keys for direct layouts. It acts on
// the program's windows only by sending input-method commits and synthetic keys to the field it
// serves, giving that field the focus and keeping a covered dialog above the panel. It logs
// nothing; a language that cannot be switched to is reported through errorOccurred.
#include "KeyboardManager.h"

#include "KeyboardPanel.h"
#include "LanguagePackLoader.h"
#include "ModifierKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

namespace glyphon {

namespace {

const QString kEnglish = QStringLiteral("en-US");

// Gap between a dialog moved out of the panel's way and the panel's top.
constexpr int kDialogGap = 8;
// The panel is never lower than this: its keys would be too small to hit.
constexpr int kLeastPanelHeight = 200;

// A multi-line field that takes typing.
bool isEditableTextArea(const QWidget *widget)
{
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    if (const auto *rich = qobject_cast<const QTextEdit *>(widget))
        return !rich->isReadOnly();
    return false;
}

bool isEditableField(const QWidget *widget)
{
    return widget
           && (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
               || qobject_cast<const QAbstractSpinBox *>(widget->parentWidget()) || isEditableTextArea(widget));
}

// The field a press lands in: the presses of a multi-line field arrive at its viewport.
QWidget *pressedField(QWidget *widget)
{
    if (isEditableField(widget))
        return widget;
    QWidget *parent = widget->parentWidget();
    if (isEditableTextArea(parent) && static_cast<QAbstractScrollArea *>(parent)->viewport() == widget)
        return parent;
    return nullptr;
}

KeyboardManager::InputMode inputModeFor(const QWidget *widget)
{
    if (!widget)
        return KeyboardManager::Text;

    const QString named = widget->property("keyboardMode").toString().toLower();
    if (named == QLatin1String("text"))
        return KeyboardManager::Text;
    if (named == QLatin1String("password"))
        return KeyboardManager::Password;
    if (named == QLatin1String("email"))
        return KeyboardManager::Email;
    if (named == QLatin1String("uri") || named == QLatin1String("url"))
        return KeyboardManager::Uri;
    if (named == QLatin1String("numeric"))
        return KeyboardManager::Numeric;
    if (named == QLatin1String("search"))
        return KeyboardManager::Search;

    const auto *lineEdit = qobject_cast<const QLineEdit *>(widget);
    if (lineEdit && lineEdit->echoMode() != QLineEdit::Normal)
        return KeyboardManager::Password;
    if (qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QAbstractSpinBox *>(widget->parentWidget()))
        return KeyboardManager::Numeric;
    if (lineEdit) {
        const Qt::InputMethodHints hints = lineEdit->inputMethodHints();
        if (hints & Qt::ImhEmailCharactersOnly)
            return KeyboardManager::Email;
        if (hints & Qt::ImhUrlCharactersOnly)
            return KeyboardManager::Uri;
        if (hints & (Qt::ImhDigitsOnly | Qt::ImhFormattedNumbersOnly))
            return KeyboardManager::Numeric;
    }
    return KeyboardManager::Text;
}

// Modes whose fields always receive their keys unchanged.
bool isPlainMode(KeyboardManager::InputMode mode)
{
    return mode == KeyboardManager::Password || mode == KeyboardManager::Email || mode == KeyboardManager::Uri
           || mode == KeyboardManager::Numeric;
}

// The built-in English layout, or the pack folder of that locale. A locale that could leave the
// pack directory loads nothing and leaves no message.
KeyboardLayout loadLanguage(const QString &packDirectory, const QString &locale, QString *error)
{
    if (locale == kEnglish)
        return LanguagePackLoader::loadBuiltInEnglish(error);
    if (!LanguagePackLoader::isSafeLocale(locale)) {
        if (error)
            *error = QString();
        return {};
    }
    return LanguagePackLoader::loadFromDirectory(QDir(packDirectory).filePath(locale), error);
}

// The languages the panel's language menu offers, locale to display name, ordered by locale.
QMap<QString, QString> languageChoices(const QString &packDirectory)
{
    QMap<QString, QString> choices{{kEnglish, QStringLiteral("English (US)")}};
    const QStringList locales = LanguagePackLoader::discoverLanguages(packDirectory);
    for (const QString &locale : locales) {
        if (locale == kEnglish)
            continue;
        const KeyboardLayout layout = loadLanguage(packDirectory, locale, nullptr);
        if (layout.isValid())
            choices.insert(locale, layout.displayName);
    }
    return choices;
}

void sendCommit(QWidget *widget, const QString &text)
{
    QInputMethodEvent event;
    event.setCommitString(text, 0, 0);
    QCoreApplication::sendEvent(widget, &event);
}

// Presses and releases a key in the field. The press may close the field's window for good
// (Return accepting a dialog), so the release goes only to a field that still exists.
void sendKey(QWidget *widget, int key)
{
    QPointer<QWidget> field(widget);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(widget, &press);
    if (!field)
        return;
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(field, &release);
}

// The spacing form of a combining accent, shown when a dead key does not combine.
QString spacingAccent(const QString &text)
{
    if (text.isEmpty())
        return text;
    switch (text.at(0).unicode()) {
    case 0x0300: return QStringLiteral("\u0060");
    case 0x0301: return QStringLiteral("\u00B4");
    case 0x0302: return QStringLiteral("\u005E");
    case 0x0303: return QStringLiteral("\u007E");
    case 0x0308: return QStringLiteral("\u00A8");
    default: return text;
    }
}

// Keeps a window the panel would cover in the free rows from freeTop to freeBottom: moved up; when
// taller than those rows, first shrunk as far as its layout lets it; when still taller, placed with
// its bottom, where the button row is, on the last free row and its top out of view, though never
// so far that the focused field leaves the view. A field focused above the view brings the window
// down to it, one below brings it up again, as a scrolled page would. A window moved up is not
// moved back when the keyboard hides: a press on one of its buttons hides the keyboard, and the
// button must stay under the pointer.
void keepAbovePanel(QWidget *window, const QWidget *field, int freeTop, int freeBottom)
{
    QRect frame = window->frameGeometry();
    const bool fieldAboveView = frame.top() < freeTop && field->mapToGlobal(QPoint(0, 0)).y() < freeTop;
    if (frame.bottom() <= freeBottom && !fieldAboveView)
        return;
    const int freeHeight = freeBottom - freeTop + 1;
    if (frame.height() > freeHeight) {
        const int decoration = frame.height() - window->height();
        window->resize(window->width(), qMax(freeHeight - decoration, 1));
        frame = window->frameGeometry();
    }
    int frameTop = freeBottom + 1 - frame.height();
    if (frameTop < freeTop) {
        const int fieldOffset = field->mapTo(window, QPoint(0, 0)).y() + window->geometry().top() - frame.top();
        frameTop = qMax(frameTop, freeTop - fieldOffset);
    }
    window->move(frame.left(), frameTop);
}

// The least height of a window with its frame that its layout lets it shrink to.
int leastFrameHeight(const QWidget *window)
{
    const int decoration = window->frameGeometry().height() - window->height();
    return qMax(window->minimumHeight(), window->minimumSizeHint().height()) + decoration;
}

bool isSingleCharacter(const QString &text)
{
    return text.size() == 1 || (text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate());
}

} // namespace

struct GLYPHON_NO_EXPORT KeyboardManager::Private
{
    QApplication *application = nullptr;
    QPointer<KeyboardPanel> panel;
    QPointer<QWidget> target;
    KeyboardLayout layout;
    QString packDirectory;
    QString language = kEnglish;
    bool enabled = true;
    bool ownStyleSheet = true;
    QMetaObject::Connection focusConnection;
    QString pendingDeadKey; // one combining mark, or empty
    QPointer<QWidget> pendingDeadKeyWidget;

    // Applies the current layout's physical keymaps to a key press on an editable field. True
    // when the key was consumed: its text was committed, or it is now the pending dead key.
    bool remapPhysicalKey(QWidget *widget, QKeyEvent *event);
};

bool KeyboardManager::Private::remapPhysicalKey(QWidget *widget, QKeyEvent *event)
{
    if (layout.physicalKeys.isEmpty() && layout.altGrKeys.isEmpty())
        return false;
    if (isPlainMode(inputModeFor(widget)))
        return false;
    if (!pendingDeadKey.isEmpty() && pendingDeadKeyWidget != widget)
        pendingDeadKey.clear();
    if (isModifierKey(event->key()))
        return false;

    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & (Qt::MetaModifier | Qt::KeypadModifier)) {
        pendingDeadKey.clear();
        return false;
    }

    QString mapped;
    if (modifiers & (Qt::AltModifier | Qt::GroupSwitchModifier)) {
        // AltGr: looked up by the key, so that Shift does not change what it gives.
        const int key = event->key();
        if (key < 0x20 || key > 0x7e)
            return false;
        mapped = layout.altGrKeys.value(QString(QChar(key).toLower()));
        if (mapped.isEmpty())
            return false;
    } else {
        if (modifiers & Qt::ControlModifier)
            return false;
        const QString text = event->text();
        if (text.size() != 1 || !text.at(0).isPrint()) {
            pendingDeadKey.clear();
            return false;
        }
        mapped = layout.physicalKeys.value(text, text);
        if (mapped == text && pendingDeadKey.isEmpty())
            return false;
    }

    const bool isDeadKey = mapped.size() == 1 && mapped.at(0).category() == QChar::Mark_NonSpacing;
    const QString dead = pendingDeadKey;
    if (dead.isEmpty() && isDeadKey) {
        pendingDeadKey = mapped;
        pendingDeadKeyWidget = widget;
        return true;
    }
    pendingDeadKey.clear();

    QString commit;
    if (dead.isEmpty()) {
        commit = mapped;
    } else if (isDeadKey) {
        commit = spacingAccent(dead) + spacingAccent(mapped);
    } else if (mapped == QLatin1String(" ")) {
        commit = spacingAccent(dead);
    } else {
        const QString composed = (mapped + dead).normalized(QString::NormalizationForm_C);
        commit = isSingleCharacter(composed) ? composed : spacingAccent(dead) + mapped;
    }
    sendCommit(widget, commit);
    return true;
}

KeyboardManager::KeyboardManager(QObject *parent) : QObject(parent), d(new Private)
{
    // Loading the built-in layout registers the library's compiled-in resources. A failure shows
    // as an invalid layout, which install() refuses.
    d->layout = LanguagePackLoader::loadBuiltInEnglish(nullptr);
}

KeyboardManager::~KeyboardManager()
{
    uninstall();
    delete d->panel;
    delete d;
}

bool KeyboardManager::install(QApplication *application)
{
    if (!application || !d->layout.isValid())
        return false;
    if (d->application == application && d->panel)
        return true;

    uninstall();
    d->application = application;
    application->installEventFilter(this);

    auto *panel = new KeyboardPanel(nullptr, d->ownStyleSheet);
    d->panel = panel;
    panel->setDirectFallbackLayout(d->layout);
    // The choices go first: the panel without a layout keeps them without laying out any keys, so
    // the keys are laid out once, by the layout.
    panel->setLanguageChoices(languageChoices(d->packDirectory), d->language);
    if (!panel->setKeyboardLayout(d->layout, nullptr)) {
        // The filter goes first: it must not see the events of a panel half destroyed.
        application->removeEventFilter(this);
        d->application = nullptr;
        delete panel;
        return false;
    }

    d->focusConnection = connect(application, &QApplication::focusChanged, this,
                                 [this](QWidget *, QWidget *now) { followFocus(now); });
    connect(panel, &KeyboardPanel::commitRequested, this, [this](const QString &text) {
        if (d->target)
            sendCommit(d->target, text);
    });
    connect(panel, &KeyboardPanel::keyRequested, this, [this](int key) {
        if (d->target)
            sendKey(d->target, key);
    });
    connect(panel, &KeyboardPanel::doneRequested, this, [this] {
        if (!d->target)
            return;
        // In a multi-line field the key starts a new line and the keyboard stays for the next one.
        const bool lines = isEditableTextArea(d->target);
        sendKey(d->target, Qt::Key_Return);
        if (!lines)
            hideKeyboard();
    });
    connect(panel, &KeyboardPanel::hideRequested, this, &KeyboardManager::hideKeyboard);
    // A language chosen on the keyboard itself keeps it for the field, whatever the language.
    connect(panel, &KeyboardPanel::languageRequested, this,
            [this](const QString &locale) { switchLanguage(locale, true); });
    return true;
}

void KeyboardManager::uninstall()
{
    if (d->application)
        d->application->removeEventFilter(this);
    disconnect(d->focusConnection);
    hideKeyboard();
    delete d->panel;
    d->application = nullptr;
}

void KeyboardManager::setOwnStyleSheet(bool own)
{
    d->ownStyleSheet = own;
    if (d->panel)
        d->panel->setOwnStyleSheet(own);
}

bool KeyboardManager::hasOwnStyleSheet() const
{
    return d->ownStyleSheet;
}

void KeyboardManager::setEnabled(bool enabled)
{
    d->enabled = enabled;
    if (!enabled)
        hideKeyboard();
}

bool KeyboardManager::isEnabled() const
{
    return d->enabled;
}

void KeyboardManager::setPackDirectory(const QString &directory)
{
    d->packDirectory = QDir::cleanPath(directory);
    if (d->panel)
        d->panel->setLanguageChoices(languageChoices(d->packDirectory), d->language);
}

QString KeyboardManager::packDirectory() const
{
    return d->packDirectory;
}

QStringList KeyboardManager::availableLanguages() const
{
    return LanguagePackLoader::discoverLanguages(d->packDirectory);
}

QString KeyboardManager::currentLanguage() const
{
    return d->language;
}

bool KeyboardManager::setLanguage(const QString &locale)
{
    return switchLanguage(locale, false);
}

bool KeyboardManager::switchLanguage(const QString &locale, bool stayShown)
{
    QString error;
    const KeyboardLayout layout = loadLanguage(d->packDirectory, locale, &error);
    // What was typed in the old language goes into its field before the keys change.
    if (layout.isValid())
        commitComposition();
    if (!layout.isValid() || (d->panel && !d->panel->setKeyboardLayout(layout, &error))) {
        Q_EMIT errorOccurred(error.isEmpty() ? QStringLiteral("Invalid keyboard language: %1").arg(locale) : error);
        return false;
    }

    d->layout = layout;
    d->language = layout.locale;
    if (d->panel)
        d->panel->setLanguageChoices(languageChoices(d->packDirectory), d->language);
    d->pendingDeadKey.clear();

    if (layout.engine == QLatin1String("direct") && !stayShown)
        hideKeyboard();
    else if (isEditableField(d->target))
        showFor(d->target, Automatic);

    Q_EMIT languageChanged(d->language);
    return true;
}

void KeyboardManager::cycleLanguage()
{
    const QStringList languages = availableLanguages();
    if (languages.size() < 2)
        return;
    const int index = qMax(0, static_cast<int>(languages.indexOf(d->language)));
    setLanguage(languages.at((index + 1) % languages.size()));
    Q_EMIT languageCycled(d->language);
}

void KeyboardManager::resetToEnglish()
{
    // Dropped first: hiding and switching would commit it.
    if (d->panel)
        d->panel->resetComposition();
    d->pendingDeadKey.clear();
    hideKeyboard();
    if (d->language != kEnglish)
        setLanguage(kEnglish);
}

void KeyboardManager::showFor(QWidget *widget, InputMode mode)
{
    if (!d->enabled || !d->panel || !isEditableField(widget))
        return;
    KeyboardPanel *panel = d->panel;

    if (widget != d->target) {
        // The focus moved on: the text typed so far goes into the field it was typed for.
        commitComposition();
        panel->resetComposition();
        d->target = widget;
    }
    panel->setInputMode(mode == Automatic ? inputModeFor(widget) : mode);

    // The panel stays above the field's window on window systems that honour transient parents.
    QWidget *window = widget->window();
    window->winId();
    panel->winId();
    if (window->windowHandle() && panel->windowHandle())
        panel->windowHandle()->setTransientParent(window->windowHandle());

    QWidget *root = window;
    while (root->parentWidget())
        root = root->parentWidget()->window();
    // A dialog without a parent window floats over the screen like one over the main window: the
    // panel docks across the screen beneath it and keeps it, with its buttons, above the keys.
    const bool standaloneDialog = root == window && window->windowType() == Qt::Dialog;

    const QRect rootRect(root->mapToGlobal(QPoint(0, 0)), root->size());
    QScreen *screen = QGuiApplication::screenAt(rootRect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;

    // Across the bottom of the root window while it is shown and large enough on screen,
    // across the bottom of the screen otherwise.
    const QRect available = screen->availableGeometry();
    const QRect onScreen = rootRect & available;
    const bool dockToRoot = !standaloneDialog && root->isVisible() && !root->isMinimized() && onScreen.width() >= 400
                            && onScreen.height() >= 300;
    const QRect dock = dockToRoot ? onScreen : available;
    const bool keepsAbove = (window != root || standaloneDialog) && window->isVisible();
    int height = qBound(kLeastPanelHeight, dock.height() * 40 / 100, 300);
    // The keys give up height, down to their least, for a dialog that cannot shrink into the rows
    // above them: all of it, its buttons with its fields, is then in reach.
    if (keepsAbove)
        height = qBound(kLeastPanelHeight, dock.height() - kDialogGap - leastFrameHeight(window), height);
    const int top = dock.top() + dock.height() - height;

    if (keepsAbove)
        keepAbovePanel(window, widget, dock.top(), top - kDialogGap);

    const bool wasHidden = !panel->isVisible();
    panel->setFixedSize(dock.width(), height);
    panel->move(dock.left(), top);
    panel->show();
    panel->raise();

    if (!widget->hasFocus())
        widget->setFocus(Qt::OtherFocusReason);
    if (wasHidden)
        Q_EMIT keyboardVisibilityChanged(true);
}

void KeyboardManager::hideKeyboard()
{
    commitComposition();
    if (d->panel)
        d->panel->resetComposition();
    d->target.clear();
    if (d->panel && d->panel->isVisible()) {
        d->panel->hide();
        Q_EMIT keyboardVisibilityChanged(false);
    }
}

bool KeyboardManager::isKeyboardVisible() const
{
    return d->panel && d->panel->isVisible();
}

void KeyboardManager::commitComposition()
{
    // A field half destroyed is no longer editable; what was typed for it has nowhere to go.
    if (d->panel && isEditableField(d->target))
        d->panel->commitComposition();
}

void KeyboardManager::followFocus(QWidget *now)
{
    KeyboardPanel *panel = d->panel;
    if (!panel || !panel->isVisible() || !now || now == panel || panel->isAncestorOf(now) || now == d->target)
        return;
    // The panel's own language menu takes the focus while it is open.
    if (now->window()->property("glyphonOwned").toBool())
        return;
    if (isEditableField(now))
        showFor(now, Automatic);
    else
        hideKeyboard();
}

bool KeyboardManager::eventFilter(QObject *watched, QEvent *event)
{
    if (!d->enabled || !d->panel || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);

    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The field handles its press first; the keyboard follows on the next pass of the loop.
        if (QWidget *pressed = pressedField(widget); pressed && !d->panel->isAncestorOf(pressed)) {
            QPointer<QWidget> field(pressed);
            QTimer::singleShot(0, this, [this, field] {
                if (field && field->isVisible())
                    showFor(field, Automatic);
            });
        }
        break;

    case QEvent::KeyPress: {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        const int key = keyEvent->key();
        // Ctrl+Shift cycles the language, whichever of the two comes second. The pressed key
        // counts as held, as not every platform reports it among the modifiers yet. Holding the
        // chord cycles once.
        if (key == Qt::Key_Shift || key == Qt::Key_Control) {
            const Qt::KeyboardModifiers chord = Qt::ShiftModifier | Qt::ControlModifier;
            const Qt::KeyboardModifiers held
                = keyEvent->modifiers() | (key == Qt::Key_Shift ? Qt::ShiftModifier : Qt::ControlModifier);
            if ((held & chord) == chord) {
                if (!keyEvent->isAutoRepeat())
                    cycleLanguage();
                return true;
            }
        }
        if (!isEditableField(widget))
            break;
        if (d->layout.engine == QLatin1String("direct"))
            return d->remapPhysicalKey(widget, keyEvent);
        if (!d->panel->isVisible())
            showFor(widget, Automatic);
        if (d->panel && d->panel->isVisible() && d->target)
            return d->panel->handlePhysicalKey(keyEvent);
        break;
    }

    case QEvent::Hide:
        if (d->target && (widget == d->target || widget == d->target->window()))
            hideKeyboard();
        break;

    case QEvent::Destroy:
        if (d->target && widget == d->target) {
            d->panel->resetComposition();
            hideKeyboard();
        }
        break;

    case QEvent::InputMethodQuery: {
        // Answering "not enabled" keeps the platform input method out of every widget: the
        // on-screen keyboard is the program's only input method.
        auto *query = static_cast<QInputMethodQueryEvent *>(event);
        if (!(query->queries() & Qt::ImEnabled))
            break;
        for (int bit = 0; bit < 32; ++bit) {
            const auto property = static_cast<Qt::InputMethodQuery>(1u << bit);
            if (!(query->queries() & property))
                continue;
            query->setValue(property, property == Qt::ImEnabled ? QVariant(false) : widget->inputMethodQuery(property));
        }
        query->accept();
        return true;
    }

    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace glyphon
