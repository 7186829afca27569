// The time source of the main window: the wall clock it shows and counts the online time from, and
// the single-shot timers it ends the program with. Tests put a clock of their own in its place, so a
// 5-second exit or a clock set back can be checked without waiting.
#ifndef SORVANE_STATIONCLOCK_H
#define SORVANE_STATIONCLOCK_H

#include <QDateTime>
#include <QObject>

#include <functional>

namespace sorvane {

class StationClock
{
public:
    virtual ~StationClock() = default;

    // The current local time.
    virtual QDateTime now() const;
    // Runs action once after ms milliseconds (coarse precision), unless context is gone by then.
    virtual void singleShot(int ms, QObject *context, std::function<void()> action);

    // The clock every window uses unless it is given another one.
    static StationClock *system();
};

} // namespace sorvane

#endif // SORVANE_STATIONCLOCK_H
