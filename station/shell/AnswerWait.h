// Start-up waits for each answer of the session manager in a local event loop: every other event is
// still dispatched meanwhile (an error box can appear).
#ifndef SORVANE_ANSWERWAIT_H
#define SORVANE_ANSWERWAIT_H

#include "SessionManager.h"

#include <QEventLoop>
#include <QObject>

#include <optional>

namespace sorvane {

// Runs a typed request, request(asker, done), and waits, without a time limit, for its answer.
template<typename Answer, typename Request>
Answer awaitAnswer(Request request)
{
    QEventLoop loop;
    std::optional<Answer> got;
    request(&loop, [&](const Answer &answer) {
        got = answer;
        loop.quit();
    });
    if (!got)
        loop.exec();
    return *got;
}

// The steps of SessionManager::openStartupStores, kept from the moment they arrive, so that
// start-up looks at each in its own order while it goes on with other work: wait() returns a step
// that came already at once, and until it has come every other event is dispatched meanwhile. The
// steps reach the collector only while it exists.
class StartupSteps : public QObject
{
public:
    // Asks the manager to open stores, with the steps reported here.
    void open(SessionManager *manager, const StartupStores &stores)
    {
        manager->openStartupStores(this, stores, [this](const StartupStep &step) {
            steps[step.kind] = step;
            if (loop && steps[waitingFor])
                loop->quit();
        });
    }

    // The step of kind; call it only for a step that comes, that is none after a failed one.
    StartupStep wait(StartupStep::Kind kind)
    {
        if (!steps[kind]) {
            QEventLoop local;
            loop = &local;
            waitingFor = kind;
            local.exec();
            loop = nullptr;
        }
        return *steps[kind];
    }

private:
    std::optional<StartupStep> steps[StartupStep::PermissionsImported + 1];
    QEventLoop *loop = nullptr;
    StartupStep::Kind waitingFor = StartupStep::AuthOpened;
};

} // namespace sorvane

#endif // SORVANE_ANSWERWAIT_H
