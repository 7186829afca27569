// The login gate on its own: where each event leads from each state, which moves the window may
// act on, and what each state lets the window do.
#include "LoginGate.h"

#include <QMetaEnum>
#include <QTest>

using namespace sorvane;

using State = LoginGate::State;
using Event = LoginGate::Event;

class TestLoginGate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transitions_data();
    void transitions();
    void whatEachStateAllows_data();
    void whatEachStateAllows();
};

namespace {

constexpr State S = State::SignedOut;
constexpr State P = State::Prompting;
constexpr State W = State::Working;
constexpr State E = State::Ending;
constexpr State C = State::Closing;
constexpr State A = State::ClosingAtWork;

constexpr State kStates[] = {S, P, W, E, C, A};
constexpr Event kEvents[] = {Event::Prompt, Event::Cancel,   Event::Defer, Event::Admit,
                             Event::Refuse, Event::Withdraw, Event::Close, Event::Expire};

// Where each event leads: a row per state in the order above, a column per event in that order.
constexpr State kNext[6][8] = {
    //          Prompt Cancel Defer Admit Refuse Withdraw Close Expire
    /* S */ {P, S, S, S, E, S, C, S},
    /* P */ {P, E, S, W, E, P, C, P},
    /* W */ {P, W, W, W, E, S, A, W},
    /* E */ {E, E, E, E, E, E, C, C},
    /* C */ {C, C, C, A, C, C, C, C},
    /* A */ {A, A, A, A, C, A, A, A},
};

template<typename T>
const char *nameOf(T value)
{
    return QMetaEnum::fromType<T>().valueToKey(int(value));
}

} // namespace

void TestLoginGate::transitions_data()
{
    // clang-format off
    QTest::addColumn<State>("from");
    QTest::addColumn<Event>("event");
    QTest::addColumn<State>("to");
    for (int s = 0; s < 6; ++s)
        for (int e = 0; e < 8; ++e)
            QTest::addRow("%s on %s", nameOf(kStates[s]), nameOf(kEvents[e]))
                << kStates[s] << kEvents[e] << kNext[s][e];
    // clang-format on
}

void TestLoginGate::transitions()
{
    QFETCH(State, from);
    QFETCH(Event, event);
    QFETCH(State, to);
    QCOMPARE(LoginGate::next(from, event), to);
    // The window acts only on a move: a second prompt, or a second sign-out at closing, is not sent.
    LoginGate gate(from);
    QCOMPARE(gate.handle(event), to != from);
    QCOMPARE(gate.state(), to);
}

void TestLoginGate::whatEachStateAllows_data()
{
    // clang-format off
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("working");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<bool>("endsWithSignOut");
    QTest::newRow("signed out") << S << false << true << false;
    QTest::newRow("prompting") << P << false << false << false;
    QTest::newRow("working") << W << true << true << false;
    QTest::newRow("ending") << E << false << false << false;
    QTest::newRow("closing") << C << false << false << true;
    QTest::newRow("closing at work") << A << true << false << true;
    // clang-format on
}

void TestLoginGate::whatEachStateAllows()
{
    QFETCH(State, state);
    QFETCH(bool, working);
    QFETCH(bool, settled);
    QFETCH(bool, endsWithSignOut);
    const LoginGate gate(state);
    QCOMPARE(gate.isWorking(), working);
    QCOMPARE(gate.isSettled(), settled);
    QCOMPARE(gate.endsWithSignOut(), endsWithSignOut);
}

QTEST_APPLESS_MAIN(TestLoginGate)
#include "tst_logingate.moc"
