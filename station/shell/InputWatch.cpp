#include "InputWatch.h"

#include "SessionManager.h"

#include <QCoreApplication>
#include <QEvent>

namespace sorvane {

InputWatch::InputWatch(SessionManager *session, QObject *parent) : QObject(parent), session(session)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

InputWatch::~InputWatch()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void InputWatch::setPaused(std::function<bool()> paused)
{
    pausedNow = std::move(paused);
}

bool InputWatch::isInput(const QEvent *event)
{
    // A pointer that only moves is no sign of work: a nudged mouse would keep a station signed in.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletPress: return true;
    default: return false;
    }
}

bool InputWatch::eventFilter(QObject *watched, QEvent *event)
{
    // An event passed on from widget to parent is noted again, which changes nothing.
    if (session && isInput(event) && !(pausedNow && pausedNow()))
        session->noteInput();
    return QObject::eventFilter(watched, event);
}

} // namespace sorvane
