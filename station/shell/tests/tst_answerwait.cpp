// Start-up's wait for an answer of the real session manager: the wait ends with the answer, also when
// the request goes on with work of its own and the answer arrives inside that work's event loop.
#include "AnswerWait.h"
#include "ShellTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

using namespace sorvane;
using namespace sorvane::testing;

class TestAnswerWait : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsWithTheAnswer_data();
    void endsWithTheAnswer();
};

void TestAnswerWait::endsWithTheAnswer_data()
{
    QTest::addColumn<bool>("answerInsideRequest");
    QTest::newRow("answer after the request") << false;
    QTest::newRow("answer inside the request's own event loop") << true;
}

void TestAnswerWait::endsWithTheAnswer()
{
    QFETCH(bool, answerInsideRequest);
    Station station;
    // A wait that missed its answer would never end: this ends it and the test fails on it.
    QObject guard;
    bool rescued = false;
    QTimer::singleShot(kAnswerWaitMs, &guard, [&rescued] {
        rescued = true;
        QCoreApplication::exit(1);
    });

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
    QVERIFY(!rescued);
    QCOMPARE(handled, 1);
    QCOMPARE(code, 0);
}

QTEST_MAIN(TestAnswerWait)
#include "tst_answerwait.moc"
