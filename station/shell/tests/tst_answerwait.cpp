// Start-up's waits for answers of the real session manager: a wait ends with the answer, also when
// the request goes on with work of its own and the answer arrives inside that work's event loop, and
// an answer asked for ahead is kept however the answers come in, whichever is waited for first.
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
    int code = -1;
    waitForAnswer(
        station.manager.get(), &SessionManager::initialized,
        [&](const InitResult &result) {
            ++handled;
            code = result.code;
        },
        [&] {
            QSignalSpy answered(station.manager.get(), &SessionManager::initialized);
            station.manager->init(station.path(QStringLiteral("auth.db")));
            if (answerInsideRequest)
                QVERIFY(answered.wait(kAnswerWaitMs));
        });
    QVERIFY(!rescue.rescued);
    QCOMPARE(handled, 1);
    QCOMPARE(code, 0);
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

    SessionManager *m = station.manager.get();
    PendingAnswer<InitResult> init(m, &SessionManager::initialized);
    PendingAnswer<int> audit(m, &SessionManager::auditInitialized);
    PendingAnswer<int> chain(m, &SessionManager::integrityInitialized);
    m->openStartupStores({station.path(QStringLiteral("auth.db")), station.path(QStringLiteral("audit.db")),
                          station.path(QStringLiteral("chain.db")), station.path(QStringLiteral("chain.key")),
                          station.path(QStringLiteral("m.db")), station.path(QStringLiteral("m.key")), QString(),
                          QString(), false});
    QList<int> codes{-100, -100, -100};
    bool needsSetup = false;
    for (int which : order) {
        if (which == 0) {
            const InitResult result = init.wait();
            codes[0] = result.code;
            needsSetup = result.needsSetup;
        } else {
            codes[which] = (which == 1 ? audit : chain).wait();
        }
        QVERIFY(!rescue.rescued);
    }
    QCOMPARE(codes, (QList<int>{0, 0, 0}));
    QVERIFY(needsSetup);
}

QTEST_MAIN(TestAnswerWait)
#include "tst_answerwait.moc"
