// The wall clock and Qt's own timers; nothing here keeps state.
#include "StationClock.h"

#include <QTimer>

namespace sorvane {

QDateTime StationClock::now() const
{
    return QDateTime::currentDateTime();
}

void StationClock::singleShot(int ms, QObject *context, std::function<void()> action)
{
    QTimer::singleShot(ms, Qt::CoarseTimer, context, std::move(action));
}

StationClock *StationClock::system()
{
    static StationClock clock;
    return &clock;
}

} // namespace sorvane
