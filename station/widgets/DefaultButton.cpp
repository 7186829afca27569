// Watches the scope for the Return and Enter presses that its children left unused, and the
// button for its enabled state, so the default frame comes back after a busy state.
#include "DefaultButton.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace sorvane {

DefaultButton *DefaultButton::keep(QWidget *scope, QPushButton *button)
{
    return new DefaultButton(scope, button);
}

DefaultButton::DefaultButton(QWidget *scope, QPushButton *button) : QObject(button), scope(scope), button(button)
{
    button->setDefault(true);
    scope->installEventFilter(this);
    button->installEventFilter(this);
}

bool DefaultButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == button) {
        if (event->type() == QEvent::EnabledChange && button->isEnabled())
            button->setDefault(true);
        return false;
    }
    if (watched != scope || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // A push button that the user moved the focus to answers the key as its own.
    auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
    if (focused && focused != button && scope->isAncestorOf(focused))
        return false;
    if (button->isVisible() && button->isEnabled())
        button->click();
    return true;
}

} // namespace sorvane
