/*
 * Polls every 5 ms for the active modal widget and gives each new one to the next queued handler.
 * The handled pointer keeps a window that is still open from being handled again. With no handler
 * left, the window's title and text go into unexpected and it is rejected.
 */
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace sorvane::testing {

ModalAnswerer::ModalAnswerer()
{
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, this, [this] { check(); });
    poll.start();
}

void ModalAnswerer::answerBox(QMessageBox::StandardButton button, SeenBox *seen)
{
    expect([button, seen](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        // A window that is not a message box is just closed, so the test does not block on it.
        if (!box) {
            w->close();
            return;
        }
        if (seen) {
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->icon = box->icon();
            seen->buttons = box->standardButtons();
            seen->defaultButton = box->standardButton(box->defaultButton());
        }
        // If the box lacks the button, it is closed instead of left open.
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->close();
    });
}

void ModalAnswerer::check()
{
    QWidget *w = QApplication::activeModalWidget();
    // handled is a QPointer, so it clears itself once the handled window is destroyed.
    if (!w || !w->isVisible() || w == handled)
        return;
    handled = w;
    if (handlers.empty()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        unexpected << w->windowTitle() + QLatin1String(": ") + (box ? box->text() : QString());
        if (box)
            box->done(QMessageBox::Cancel);
        else
            w->close();
        return;
    }
    Handler h = std::move(handlers.front());
    handlers.pop_front();
    h(w);
}

} // namespace sorvane::testing
