/*
 * Keeps an outcome on the status line for kHoldMs: outcome shows at once and starts the clock, and
 * a note arriving inside the hold waits on the single-shot timer for the time left.
 */
#include "StatusHold.h"

namespace sorvane {

StatusHold::StatusHold(QObject *parent) : QObject(parent)
{
    pending.setSingleShot(true);
    connect(&pending, &QTimer::timeout, this, [this] {
        shownAt.invalidate();
        Q_EMIT show(waiting);
        waiting.clear();
    });
}

void StatusHold::outcome(const QString &text)
{
    pending.stop();
    waiting.clear();
    shownAt.start();
    Q_EMIT show(text);
}

void StatusHold::note(const QString &text)
{
    // An outcome shown 1000 ms ago leaves 2000 ms to wait.
    const qint64 left = shownAt.isValid() ? kHoldMs - shownAt.elapsed() : 0;
    if (left <= 0) {
        shownAt.invalidate();
        Q_EMIT show(text);
        return;
    }
    waiting = text;
    pending.start(int(left));
}

} // namespace sorvane
