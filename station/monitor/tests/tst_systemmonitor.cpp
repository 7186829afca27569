// The system monitor over counters the test hands in, and over this machine's own figures.
#include "FakeCounters.h"
#include "SystemMonitor.h"

#include <QSysInfo>
#include <QTest>
#include <QThread>

#include <ctime>

#ifdef __linux__
#  include <sys/prctl.h>
#endif

using namespace sorvane;
using sorvane::testing::FakeCounters;

namespace {

struct Reading
{
    std::uint64_t idle, busy, own;
};

} // namespace

Q_DECLARE_METATYPE(Reading)

class TestSystemMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void processorShares_data();
    void processorShares();
    void failedReadingSkipsTheNextShareToo();
    void clearedMonitorStartsAfresh();
    void memoryFigures();
    void cpuSpecCleansNames_data();
    void cpuSpecCleansNames();
    void thisMachine();
    void ownTimesBehindAnOddProcessName();
};

void TestSystemMonitor::processorShares_data()
{
    // clang-format off
    QTest::addColumn<Reading>("first");
    QTest::addColumn<Reading>("second");
    QTest::addColumn<double>("system");
    QTest::addColumn<double>("process");

    // 8 logical processors over one second: 80 000 000 units in all.
    QTest::newRow("one busy core of eight") << Reading{1000, 500, 100} << Reading{1000 + 70000000, 500 + 10000000, 100 + 10000000} << 12.5 << 12.5;
    QTest::newRow("all busy, process idle") << Reading{0, 0, 0} << Reading{0, 8000, 0} << 100.0 << 0.0;
    QTest::newRow("total did not grow") << Reading{5000, 3000, 700} << Reading{5000, 3000, 700} << 0.0 << 0.0;
    // A busy or own counter that went back while the total grew would wrap to a huge difference.
    QTest::newRow("busy went back") << Reading{1000, 5000, 100} << Reading{4000, 4000, 200} << 0.0 << 5.0;
    QTest::newRow("process went back") << Reading{1000, 1000, 900} << Reading{1500, 1500, 100} << 50.0 << 0.0;
    // The total itself went back: no load, never a negative share.
    QTest::newRow("total went back") << Reading{9000, 9000, 900} << Reading{1000, 1000, 1000} << 0.0 << 0.0;
    // More own time than the machine's whole time is limited to all of it.
    QTest::newRow("own beyond total") << Reading{0, 0, 0} << Reading{600, 400, 5000} << 40.0 << 100.0;
    // clang-format on
}

void TestSystemMonitor::processorShares()
{
    QFETCH(Reading, first);
    QFETCH(Reading, second);
    QFETCH(double, system);
    QFETCH(double, process);

    FakeCounters fake;
    SystemMonitor monitor(fake.readers());
    fake.set(first.idle, first.busy, first.own);
    const SystemSample a = monitor.sample();
    // The first sample has no earlier counters: it reads as no load.
    QVERIFY(a.cpuValid);
    QCOMPARE(a.systemCpuPercent, 0.0);
    QCOMPARE(a.processCpuPercent, 0.0);

    fake.set(second.idle, second.busy, second.own);
    const SystemSample b = monitor.sample();
    QVERIFY(b.cpuValid);
    QCOMPARE(b.systemCpuPercent, system);
    QCOMPARE(b.processCpuPercent, process);
}

void TestSystemMonitor::failedReadingSkipsTheNextShareToo()
{
    FakeCounters fake;
    SystemMonitor monitor(fake.readers());
    fake.set(0, 0, 0);
    monitor.sample();

    fake.timesOk = false;
    const SystemSample failed = monitor.sample();
    QVERIFY(!failed.cpuValid);
    QCOMPARE(failed.systemCpuPercent, 0.0);
    QVERIFY(failed.memValid); // memory is read all the same

    // The next good reading has nothing to compare with.
    fake.timesOk = true;
    fake.set(100, 100, 100);
    const SystemSample after = monitor.sample();
    QVERIFY(after.cpuValid);
    QCOMPARE(after.systemCpuPercent, 0.0);
    fake.set(200, 200, 100);
    QCOMPARE(monitor.sample().systemCpuPercent, 50.0);
}

void TestSystemMonitor::clearedMonitorStartsAfresh()
{
    FakeCounters fake;
    SystemMonitor monitor(fake.readers());
    fake.set(0, 0, 0);
    monitor.sample();
    monitor.clearCounters();
    fake.set(100, 300, 200);
    const SystemSample s = monitor.sample();
    QVERIFY(s.cpuValid);
    QCOMPARE(s.systemCpuPercent, 0.0);
    QCOMPARE(s.processCpuPercent, 0.0);
}

void TestSystemMonitor::memoryFigures()
{
    FakeCounters fake;
    fake.memory = MemoryFigures{16LL << 30, 6LL << 30, 300LL << 20};
    SystemMonitor monitor(fake.readers());
    SystemSample s = monitor.sample();
    QVERIFY(s.memValid);
    QCOMPARE(s.totalPhys, 16LL << 30);
    QCOMPARE(s.usedPhys, 10LL << 30);
    QCOMPARE(s.processWorkingSet, 300LL << 20);
    QVERIFY(!s.temperatureValid);
    QCOMPARE(s.temperatureCelsius, 0.0);

    fake.memoryOk = false;
    s = monitor.sample();
    QVERIFY(!s.memValid);
    QCOMPARE(s.totalPhys, 0);
    QCOMPARE(s.usedPhys, 0);
    QCOMPARE(s.processWorkingSet, 0);
    QVERIFY(s.cpuValid); // processor times are read all the same
}

void TestSystemMonitor::cpuSpecCleansNames_data()
{
    // clang-format off
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("os");

    const QString debian = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    QTest::newRow("marks, CPU and clock") << "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" << debian << "Intel Core i7-8700" << debian;
    QTest::newRow("core count phrase") << "AMD Ryzen 7 5800X 8-Core Processor            " << debian << "AMD Ryzen 7 5800X" << debian;
    QTest::newRow("lower-case tm") << "Pentium(tm)  Gold   G5400" << debian << "Pentium Gold G5400" << debian;
    // Case matters: a (Tm) mark and the word cpu inside another word stay.
    QTest::newRow("case-sensitive") << "Acme(Tm) XCPU 9" << debian << "Acme(Tm) XCPU 9" << debian;
    QTest::newRow("from the first at sign") << "Vendor Brand Model CPU @ 2.0GHz @ turbo" << debian << "Vendor Brand Model" << debian;
    QTest::newRow("version tail") << "Intel(R) Xeon(R) CPU E5-2690 v4" << "Windows 10   Version 2009 (10.0.19045)" << "Intel Xeon E5-2690 v4" << "Windows 10";
    QTest::newRow("no name") << "" << debian << "x86_64" << debian;
    QTest::newRow("nothing left of the name") << "(R) CPU @ 1GHz" << debian << "x86_64" << debian;
    // clang-format on
}

void TestSystemMonitor::cpuSpecCleansNames()
{
    QFETCH(QString, raw);
    QFETCH(QString, product);
    QFETCH(QString, name);
    QFETCH(QString, os);

    const CpuSpec spec = SystemMonitor::makeCpuSpec(raw, 3200, 12, QStringLiteral("x86_64"), product);
    QCOMPARE(spec.name, name);
    QCOMPARE(spec.osName, os);
    QCOMPARE(spec.mhz, 3200);
    QCOMPARE(spec.logicalProcessors, 12);
    QCOMPARE(spec.architecture, QStringLiteral("x86_64"));
    QCOMPARE(SystemMonitor::makeCpuSpec(raw, 0, 12, QStringLiteral("x86_64"), product).mhz, 0);
}

void TestSystemMonitor::thisMachine()
{
    const CpuSpec spec = SystemMonitor::cpuSpec();
    QVERIFY(!spec.name.isEmpty());
    QCOMPARE(spec.logicalProcessors, QThread::idealThreadCount());
    QCOMPARE(spec.architecture, QSysInfo::currentCpuArchitecture());
    QVERIFY(spec.mhz >= 0);

    SystemMonitor monitor;
    const SystemSample first = monitor.sample();
    QVERIFY(first.cpuValid);
    QVERIFY(first.memValid);
    QVERIFY(first.totalPhys > 0);
    QVERIFY(first.usedPhys > 0 && first.usedPhys <= first.totalPhys);
    QVERIFY(first.processWorkingSet > 0 && first.processWorkingSet < first.totalPhys);

    // Keep this thread busy for 200 ms of its own processor time.
    const std::clock_t start = std::clock();
    volatile double sink = 0;
    while (std::clock() - start < CLOCKS_PER_SEC / 5)
        sink = sink + 1.0;
    const SystemSample busy = monitor.sample();
    QVERIFY(busy.cpuValid);
    QVERIFY2(busy.processCpuPercent > 0, qPrintable(QString::number(busy.processCpuPercent)));
    QVERIFY(busy.processCpuPercent <= 100);
    QVERIFY(busy.systemCpuPercent > 0 && busy.systemCpuPercent <= 100);
}

void TestSystemMonitor::ownTimesBehindAnOddProcessName()
{
#ifdef __linux__
    // The process name stands in parentheses among the numbers and may hold blanks and ')'.
    char before[17] = {};
    QCOMPARE(prctl(PR_GET_NAME, before), 0);
    QCOMPARE(prctl(PR_SET_NAME, "x) 1 2 (y) 3"), 0);
    const std::clock_t start = std::clock();
    volatile double sink = 0;
    while (std::clock() - start < CLOCKS_PER_SEC / 20)
        sink = sink + 1.0;
    ProcessorTimes t;
    const bool read = readProcessorTimes(t);
    prctl(PR_SET_NAME, before);
    QVERIFY(read);
    // At least the 50 ms just spent, and not more than the machine has run.
    QVERIFY(t.processUser + t.processKernel >= 300000);
    QVERIFY(t.processUser + t.processKernel < t.kernel + t.user);
    QVERIFY(t.idle <= t.kernel);
#else
    QSKIP("Linux process names only");
#endif
}

QTEST_GUILESS_MAIN(TestSystemMonitor)
#include "tst_systemmonitor.moc"
