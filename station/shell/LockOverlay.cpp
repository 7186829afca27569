/*
 * A cover over the whole window that locks the session. lockNow shows it with a password card;
 * tryUnlock hands the text to SessionManager::verifyUnlock, and onUnlockVerified acts on the
 * answer. switchUser hides it and asks for a sign-out instead. While locked, an application-wide
 * event filter installed through blockWindow drops input meant for the covered window and brings
 * focus back to the card. lockCount numbers each lock and each lift so that late answers are
 * dropped, and holdAfterHide keeps the filter after a switch of user until the manager reports
 * loggedOut or sessionLost.
 */
#include "LockOverlay.h"

#include "DefaultButton.h"
#include "ErrorText.h"
#include "LookColours.h"
#include "OverlayCard.h"
#include "SessionManager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane {
namespace {

// The look styles the card's parts by these object names.
QLabel *centredLabel(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton *cardButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Input that would act on the window beneath; paint, show and other events pass.
bool isInput(QEvent::Type type)
{
    // Wider than InputWatch::isInput: moves, releases, drags and gestures count too, since any of
    // them could act on the window beneath.
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Gesture: return true;
    default: return false;
    }
}

} // namespace

LockOverlay::LockOverlay(SessionManager *m, QWidget *parent) : QWidget(parent), manager(m)
{
    // Starts hidden; only lockNow shows it.
    hide();
    setFocusPolicy(Qt::StrongFocus);
    buildCard();
    if (manager) {
        // After a switch of user the window takes input again once the session is gone.
        const auto release = [this] {
            // Acts only after switchUser set the flag and the cover is still hidden; any other
            // sign-out leaves the block as it is.
            if (holdAfterHide && isHidden()) {
                holdAfterHide = false;
                blockWindow(false);
            }
        };
        connect(manager, &SessionManager::loggedOut, this, release);
        connect(manager, &SessionManager::sessionLost, this, release);
    }
}

LockOverlay::~LockOverlay()
{
    blockWindow(false);
}

void LockOverlay::buildCard()
{
    card = new QWidget(this);
    card->setObjectName(QStringLiteral("lockCard"));
    card->setAttribute(Qt::WA_StyledBackground);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(10);
    layout->addWidget(centredLabel(tr("会话已锁定"), "lockTitle", card));
    userLine = centredLabel(QString(), "lockUser", card);
    layout->addWidget(userLine);
    layout->addSpacing(4);

    password = new QLineEdit(card);
    password->setEchoMode(QLineEdit::Password);
    password->setPlaceholderText(tr("请输入密码"));
    password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    password->setMinimumHeight(40);
    layout->addWidget(password);

    errorLabel = centredLabel(QString(), "lockError", card);
    errorLabel->setWordWrap(true);
    layout->addWidget(errorLabel);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    switchButton = cardButton(tr("换人登录"), "switchUserButton", card);
    unlockButton = cardButton(tr("解锁"), "unlockButton", card);
    connect(switchButton, &QPushButton::clicked, this, &LockOverlay::switchUser);
    connect(unlockButton, &QPushButton::clicked, this, &LockOverlay::tryUnlock);
    DefaultButton::keep(card, unlockButton);
    row->addWidget(switchButton);
    row->addWidget(unlockButton);
    layout->addLayout(row);

    layout->addWidget(centredLabel(tr("会话保持中，解锁后继续当前工作"), "lockFoot", card));
    // Gives the card its size before repositionCard places it.
    card->adjustSize();
}

void LockOverlay::lockNow()
{
    if (!manager || !manager->isLoggedIn())
        return;
    userLine->setText(
        tr("当前用户：%1（%2）").arg(manager->username(), manager->isDomainUser() ? tr("域账户") : tr("本地账户")));
    password->clear();
    errorLabel->clear();
    // Each lock restarts the numbering of failures, so the first wrong password shows 1 again.
    failCount = 0;
    unlockButton->setEnabled(true);
    unlockButton->setText(tr("解锁"));
    // Answers to an earlier lock's requests belong to nobody now.
    ++lockCount;
    waiting = false;
    holdAfterHide = false;

    const QWidget *top = window();
    // In parent coordinates, so the cover spans the whole window when its parent is that window.
    setGeometry(0, 0, top->width(), top->height());
    raise();
    show();
    repositionCard();
    // After show(), so the filter's checks on isHidden already see the overlay up; blockWindow
    // installs nothing a second time on a repeated lock.
    blockWindow(true);
    password->setFocus(Qt::OtherFocusReason);
    update();
}

void LockOverlay::repositionCard()
{
    // Uses the overlay's current size, so it runs again after every resize and every change of the
    // error text.
    placeCard(card, size(), 260, 400, 4);
}

void LockOverlay::tryUnlock()
{
    // A click after the lift, or while an answer is awaited, sends nothing.
    if (!manager || isHidden() || pending())
        return;
    if (password->text().isEmpty()) {
        errorLabel->setText(tr("请输入密码"));
        password->setFocus(Qt::OtherFocusReason);
        return;
    }
    errorLabel->clear();
    unlockButton->setEnabled(false);
    unlockButton->setText(tr("验证中…"));
    waiting = true;
    // The callback keeps the lockCount of this request. If it is 3 and a hide makes it 4 before
    // the answer, the answer is dropped.
    manager->verifyUnlock(this, password->text(),
                          [this, lock = lockCount](const Outcome &outcome) { onUnlockVerified(lock, outcome); });
}

void LockOverlay::onUnlockVerified(quint64 lock, const Outcome &outcome)
{
    if (lock != lockCount)
        return;
    waiting = false;
    // Emitted before the overlay changes anything, so listeners see the outcome while the window
    // is still locked.
    Q_EMIT unlockAnswered(outcome);
    unlockButton->setEnabled(true);
    unlockButton->setText(tr("解锁"));
    password->clear();
    // On failure the cover stays. The count numbers the message: the third wrong password in a
    // lock shows 3.
    if (!outcome.ok()) {
        ++failCount;
        errorLabel->setText(tr("解锁失败（第 %1 次）：%2").arg(QString::number(failCount), errorText(outcome)));
        repositionCard(); // a line that wraps makes the card taller
        password->setFocus(Qt::OtherFocusReason);
        password->selectAll();
        return;
    }
    failCount = 0;
    // hide() runs hideEvent first, which lifts the block, so the window already takes input when
    // unlocked is emitted.
    hide();
    Q_EMIT unlocked();
}

void LockOverlay::switchUser()
{
    // The window stays closed to input until the sign-out has been answered.
    holdAfterHide = true;
    // holdAfterHide is set before hide(), so hideEvent keeps the filter installed.
    hide();
    Q_EMIT logoutRequested();
}

void LockOverlay::blockWindow(bool on)
{
    // Installs only when nothing is blocked yet, so the filter is added once per lock and removed
    // once.
    if (on && !blockedWindow) {
        blockedWindow = window();
        qApp->installEventFilter(this);
    } else if (!on && blockedWindow) {
        blockedWindow = nullptr;
        qApp->removeEventFilter(this);
    }
}

bool LockOverlay::insideOverlay(const QObject *object) const
{
    const auto *widget = qobject_cast<const QWidget *>(object);
    // isAncestorOf is true for any descendant, so the field and both buttons count as inside.
    return widget && (widget == this || isAncestorOf(widget));
}

bool LockOverlay::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    // Events for other top-level windows, such as a separate dialog, pass untouched.
    if (!blockedWindow || !widget || widget->window() != blockedWindow)
        return false;
    const bool onCard = !isHidden() && insideOverlay(widget);
    if (event->type() == QEvent::FocusIn && !onCard && !isHidden()) {
        // Whatever took the focus beneath, it goes back to the card.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Queued, so the focus change that raised the event completes first; checked again
                // because the overlay may be hidden by then.
                if (!isHidden() && !insideOverlay(QApplication::focusWidget()))
                    password->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
        return false;
    }
    // Paint and other non-input events pass, so the window beneath keeps drawing.
    if (!isInput(event->type()))
        return false;
    if (onCard) {
        // The card's keys are all its own: no shortcut of the window fires while it is up.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        return false;
    }
    // Any other input to the blocked window is consumed. This also holds while the overlay is
    // hidden under holdAfterHide, since onCard is then false.
    return true;
}

bool LockOverlay::focusNextPrevChild(bool next)
{
    if (isHidden())
        return QWidget::focusNextPrevChild(next);
    // Tab and Shift+Tab cycle through the card's controls and never leave it.
    QList<QWidget *> chain;
    for (QWidget *w : {static_cast<QWidget *>(password), static_cast<QWidget *>(switchButton),
                       static_cast<QWidget *>(unlockButton)}) {
        if (w->isEnabled() && w->isVisible())
            chain << w;
    }
    // With no enabled control, true still keeps the focus from leaving the card.
    if (chain.isEmpty())
        return true;
    const int at = chain.indexOf(QApplication::focusWidget());
    const int n = int(chain.size());
    // Focus outside the chain (at -1) goes to the first control. With n = 3, forward from 2 gives
    // 0 and backward from 0 gives (0 + 2) % 3 = 2.
    const int to = at < 0 ? 0 : (at + (next ? 1 : n - 1)) % n;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void LockOverlay::keyPressEvent(QKeyEvent *event)
{
    // Every key that gets this far stops here, Escape included: the lock screen stays up.
    event->accept();
}

void LockOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An opaque fill, so nothing of the window shows through.
    painter.fillRect(rect(), look::kSideBar);
    if (card && card->isVisible())
        paintCardShadow(painter, card->geometry());
}

void LockOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    repositionCard();
}

void LockOverlay::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous() || !isHidden())
        return; // the window was minimised, not the lock lifted
    // A lift counts too, so an answer still on its way is dropped.
    ++lockCount;
    waiting = false;
    if (!holdAfterHide)
        blockWindow(false);
}

} // namespace sorvane
