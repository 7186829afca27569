/*
 * Moves the login gate by looking each event up in kTransitions. The three queries only read the
 * current state and never change it.
 */
#include "LoginGate.h"

namespace sorvane {

// The first row matching both state and event gives the answer. With no matching row, as for
// Cancel while Working, the state comes back unchanged, and handle then reports that nothing
// moved.
LoginGate::State LoginGate::next(State state, Event event)
{
    for (const Transition &t : kTransitions)
        if (t.from == state && t.event == event)
            return t.to;
    return state;
}

bool LoginGate::handle(Event event)
{
    const State to = next(current, event);
    const bool moved = to != current;
    current = to;
    return moved;
}

bool LoginGate::isWorking() const
{
    return current == State::Working || current == State::ClosingAtWork;
}

bool LoginGate::isSettled() const
{
    return current == State::SignedOut || current == State::Working;
}

bool LoginGate::endsWithSignOut() const
{
    return current == State::Closing || current == State::ClosingAtWork;
}

} // namespace sorvane
