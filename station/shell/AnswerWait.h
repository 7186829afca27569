// Start-up waits for each answer of the session manager in a local event loop: every other event is
// still dispatched meanwhile (an error box can appear), and the connections end with the wait.
#ifndef SORVANE_ANSWERWAIT_H
#define SORVANE_ANSWERWAIT_H

#include "SessionManager.h"

#include <QEventLoop>
#include <QObject>

#include <optional>
#include <tuple>

namespace sorvane {

// Connects onAnswer to the manager's signal, runs request and waits, without a time limit, until the
// answer has been handled. request may go on with work of its own after sending, even work that runs
// an event loop (a message box) in which the answer arrives: the wait then ends at once.
template<typename Signal, typename Handler, typename Request>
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

// An answer asked for before the caller goes on with other work: it is kept from the moment the
// object is made, so that it may come, among others, while the caller works or waits for another
// one, and wait() then returns it without waiting. An answer of one value is that value, one of
// more a tuple of them.
template<typename... Values>
class PendingAnswer
{
public:
    template<typename Signal>
    PendingAnswer(SessionManager *manager, Signal signal)
        : connection(QObject::connect(manager, signal, manager, [this](const Values &...answer) {
              value.emplace(answer...);
              if (loop)
                  loop->quit();
          }))
    {}
    ~PendingAnswer() { QObject::disconnect(connection); }
    PendingAnswer(const PendingAnswer &) = delete;
    PendingAnswer &operator=(const PendingAnswer &) = delete;

    // The answer; until it has come, every other event is dispatched meanwhile.
    auto wait()
    {
        if (!value) {
            QEventLoop local;
            loop = &local;
            local.exec();
            loop = nullptr;
        }
        if constexpr (sizeof...(Values) == 1)
            return std::get<0>(*value);
        else
            return *value;
    }

private:
    std::optional<std::tuple<Values...>> value;
    QEventLoop *loop = nullptr;
    QMetaObject::Connection connection;
};

} // namespace sorvane

#endif // SORVANE_ANSWERWAIT_H
