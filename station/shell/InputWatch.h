// Tells the session manager of every keyboard, mouse or touch input the program receives, so that a
// validation extends the session only while somebody works. The on-screen keyboard's keys are
// pressed in this program too and count the same. Input is not counted while paused (the lock
// screen shows): time under the lock is idle time.
#ifndef SORVANE_INPUTWATCH_H
#define SORVANE_INPUTWATCH_H

#include <QObject>

#include <functional>

namespace sorvane {

class SessionManager;

class InputWatch : public QObject
{
    Q_OBJECT

public:
    // Watches the whole application; session is not owned and may be null.
    InputWatch(SessionManager *session, QObject *parent = nullptr);
    ~InputWatch() override;

    // While paused() answers true, input is ignored.
    void setPaused(std::function<bool()> paused);

    // Whether event is input of a person at the station.
    static bool isInput(const QEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SessionManager *session;
    std::function<bool()> pausedNow;
};

} // namespace sorvane

#endif // SORVANE_INPUTWATCH_H
