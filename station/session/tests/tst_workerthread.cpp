// What the session worker leaves behind when the manager is gone. The cryptography library keeps
// state per thread (its random generators) that the thread's exit releases; a QThread reports itself
// finished before it exits, so the program could reach the library's own clean-up at exit while the
// worker still held that state, and the leak checker then ended the program with 1 on slow machines.
// The test counts the library's live allocations and holds the exiting worker up, so the order a
// slow machine may take is the one every run takes.
#include "SessionManager.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QMetaObject>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace sorvane;

namespace {

std::atomic<long> liveBlocks{0};

void *countedMalloc(size_t size, const char *, int)
{
    void *p = std::malloc(size);
    if (p != nullptr)
        ++liveBlocks;
    return p;
}

void *countedRealloc(void *old, size_t size, const char *, int)
{
    void *p = std::realloc(old, size);
    if (old == nullptr && p != nullptr)
        ++liveBlocks;
    return p;
}

void countedFree(void *p, const char *, int)
{
    if (p != nullptr)
        --liveBlocks;
    std::free(p);
}

// Before main: the library takes its allocator only before its first allocation.
const bool counting = CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1;

// Destroyed as its thread exits, before the thread's library state is released: the slow machine's
// gap between "finished" and the real end of the thread, made long enough to look into.
struct ExitDelay
{
    bool armed = false;
    ~ExitDelay()
    {
        if (armed)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
};
thread_local ExitDelay exitDelay;

// Runs a job on the manager's worker thread that draws random bytes, as a library call that
// makes a salt or a password does, and holds the thread's exit up.
bool drawOnWorker(SessionManager &session)
{
    auto *thread = session.findChild<QThread *>(QStringLiteral("sessionWorker"));
    if (thread == nullptr)
        return false;
    QObject onWorker;
    onWorker.moveToThread(thread);
    bool drawn = false;
    QThread *home = QThread::currentThread();
    QMetaObject::invokeMethod(
        &onWorker,
        [&] {
            unsigned char bytes[16];
            drawn = RAND_bytes(bytes, sizeof bytes) == 1;
            exitDelay.armed = true;
            onWorker.moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    return drawn;
}

} // namespace

class TestWorkerThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workerLeavesNoLibraryStateBehind();
};

void TestWorkerThread::workerLeavesNoLibraryStateBehind()
{
    if (!counting)
        QSKIP("the cryptography library allocated before the test could count");
    // The library's shared state (providers, the primary generator) is made once, by this first
    // manager's worker and the main thread; only the second manager's worker is measured.
    unsigned char bytes[16];
    QVERIFY(RAND_bytes(bytes, sizeof bytes) == 1);
    {
        SessionManager warm;
        QVERIFY(drawOnWorker(warm));
    }
    QTest::qWait(700);
    const long before = liveBlocks.load();
    {
        SessionManager session;
        QVERIFY(drawOnWorker(session));
    }
    QCOMPARE(liveBlocks.load(), before);
}

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_workerthread.moc"
