// Start-up waits for each answer of the session manager in a local event loop: every other event is
// still dispatched meanwhile (a keyboard error box can appear), and the connections end with the loop.
#ifndef SORVANE_ANSWERWAIT_H
#define SORVANE_ANSWERWAIT_H

#include "SessionManager.h"

#include <QEventLoop>
#include <QObject>

namespace sorvane {

// Connects onAnswer to the manager's signal, runs request and waits, without a time limit, until the
// answer has been handled. request may go on with work of its own after sending, even work that runs
// an event loop (a message box) in which the answer arrives: the wait then ends at once.
template <typename Signal, typename Handler, typename Request>
void waitForAnswer(SessionManager *manager, Signal signal, Handler onAnswer, Request request)
{
    QEventLoop loop;
    bool answered = false;
    QObject::connect(manager, signal, &loop, onAnswer);
    QObject::connect(manager, signal, &loop, [&loop, &answered] {
        answered = true;
        loop.quit();
    });
    request();
    if (!answered)
        loop.exec();
}

} // namespace sorvane

#endif // SORVANE_ANSWERWAIT_H
