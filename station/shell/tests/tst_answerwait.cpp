// Start-up's waits for answers of the real session manager: a wait ends with the answer, also when
// the request goes on with work of its own and the answer arrives inside that work's event loop, and
// a step of the stores' opening is kept however the steps come in, whichever is waited for first.
#include "AnswerWait.h"
#include "ShellTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// A wait that missed its answer would never end: this ends it after the answers' time, and the test
// fails on it.
struct Rescue
{
    Rescue()
    {
        QTimer::singleShot(kAnswerWaitMs, &guard, [this] {
            rescued = true;
            QCoreApplication::exit(1);
        });
    }
    QObject guard;
    bool rescued = false;
};

} // namespace

class TestAnswerWait : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsWithTheAnswer_data();
    void endsWithTheAnswer();
    void pendingAnswersAreKept_data();
    void pendingAnswersAreKept();
};

void TestAnswerWait::endsWithTheAnswer_data()
{
    // clang-format off
    QTest::addColumn<bool>("answerInsideRequest");
    QTest::newRow("answer after the request") << false;
    QTest::newRow("answer inside the request's own event loop") << true;
    // clang-format on
}

void TestAnswerWait::endsWithTheAnswer()
{
    QFETCH(bool, answerInsideRequest);
    Station station;
    Rescue rescue;

    int handled = 0;
    const InitResult result = awaitAnswer<InitResult>([&](const QObject *asker, auto done) {
        station.manager->init(asker, station.path(QStringLiteral("auth.db")), [&handled, done](const InitResult &r) {
            ++handled;
            done(r);
        });
        if (answerInsideRequest)
            QVERIFY(QTest::qWaitFor([&handled] { return handled > 0; }, kAnswerWaitMs));
    });
    QVERIFY(!rescue.rescued);
    QCOMPARE(handled, 1);
    QCOMPARE(result.outcome, authOutcome(0));
}

void TestAnswerWait::pendingAnswersAreKept_data()
{
    // clang-format off
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("in the order of the stores") << QList<int>{0, 1, 2};
    // The last answer's wait takes in the earlier ones with it.
    QTest::newRow("the last one first") << QList<int>{2, 0, 1};
    QTest::newRow("the trail first") << QList<int>{1, 2, 0};
    // clang-format on
}

void TestAnswerWait::pendingAnswersAreKept()
{
    QFETCH(QList<int>, order);
    Station station;
    Rescue rescue;

    StartupSteps steps;
    steps.open(station.manager.get(),
               {station.path(QStringLiteral("auth.db")), station.path(QStringLiteral("audit.db")),
                station.path(QStringLiteral("chain.db")), station.path(QStringLiteral("chain.key")),
                station.path(QStringLiteral("m.db")), station.path(QStringLiteral("m.key")), QString(), QString(),
                false, QString(), QString()});
    const QList<StartupStep::Kind> kinds{StartupStep::AuthOpened, StartupStep::AuditOpened, StartupStep::ChainOpened};
    QList<Outcome> outcomes{kNoAnswer, kNoAnswer, kNoAnswer};
    bool needsSetup = false;
    for (int which : order) {
        const StartupStep step = steps.wait(kinds[which]);
        QCOMPARE(step.kind, kinds[which]);
        outcomes[which] = step.outcome;
        if (which == 0)
            needsSetup = step.init.needsSetup;
        QVERIFY(!rescue.rescued);
    }
    QCOMPARE(outcomes, (QList<Outcome>{authOutcome(0), auditOutcome(0), integrityOutcome(0)}));
    QVERIFY(needsSetup);
}

QTEST_MAIN(TestAnswerWait)
#include "tst_answerwait.moc"
