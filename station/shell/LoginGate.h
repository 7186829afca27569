// The main window's login gate: where the station stands between signing in, working and ending,
// one state at a time, and the events that move it. It shows nothing; the window tells it what
// happened and asks it what may happen next.
#ifndef SORVANE_LOGINGATE_H
#define SORVANE_LOGINGATE_H

#include <QObject>

namespace sorvane {

class LoginGate
{
    Q_GADGET

public:
    enum class State {
        SignedOut,     // nobody works and no prompt is open
        Prompting,     // a login prompt, or the notice leading to it, is open
        Working,       // a user with the use permission works
        Ending,        // the program is about to end: no prompt opens again
        Closing,       // as Ending, and the answer to the sign-out ends the program
        ClosingAtWork, // as Closing, while the user works on until the sign-out is written
    };
    Q_ENUM(State)

    enum class Event {
        Prompt,   // a prompt is asked for: at start, after a sign-out, after a lost session
        Cancel,   // the prompt was cancelled
        Defer,    // the password change due at sign-in was cancelled, which signs the user out
        Admit,    // a user with the use permission got through the prompt
        Refuse,   // a user without the use permission is signed in
        Withdraw, // the working user lost the use permission; the refusal follows
        Close,    // the window was closed while a user is signed in
        Expire,   // the refused user's time is up: the sign-out ends the program
    };
    Q_ENUM(Event)

    struct Transition
    {
        State from;
        Event event;
        State to;
    };
    // Every move of the gate, one a line; an event in a state not listed with it leaves the state
    // as it is.
    // clang-format off
    static constexpr Transition kTransitions[] = {
        {State::SignedOut,     Event::Prompt,   State::Prompting},
        {State::Working,       Event::Prompt,   State::Prompting},
        {State::Prompting,     Event::Cancel,   State::Ending},
        {State::Prompting,     Event::Defer,    State::SignedOut},
        {State::Prompting,     Event::Admit,    State::Working},
        {State::Closing,       Event::Admit,    State::ClosingAtWork},
        {State::SignedOut,     Event::Refuse,   State::Ending},
        {State::Prompting,     Event::Refuse,   State::Ending},
        {State::Working,       Event::Refuse,   State::Ending},
        {State::ClosingAtWork, Event::Refuse,   State::Closing},
        {State::Working,       Event::Withdraw, State::SignedOut},
        {State::SignedOut,     Event::Close,    State::Closing},
        {State::Prompting,     Event::Close,    State::Closing},
        {State::Working,       Event::Close,    State::ClosingAtWork},
        {State::Ending,        Event::Close,    State::Closing},
        {State::Ending,        Event::Expire,   State::Closing},
    };
    // clang-format on

    // Where event leads from state, by the table above.
    static State next(State state, Event event);

    explicit LoginGate(State start = State::SignedOut) : current(start) {}

    State state() const { return current; }
    // Moves the gate by event; answers whether its state changed.
    bool handle(Event event);

    // A user with the use permission works, also while the window closes over them.
    bool isWorking() const;
    // Neither a prompt is open nor the program ending: a prompt may open.
    bool isSettled() const;
    // The answer to the sign-out ends the program.
    bool endsWithSignOut() const;

private:
    State current;
};

} // namespace sorvane

#endif // SORVANE_LOGINGATE_H
