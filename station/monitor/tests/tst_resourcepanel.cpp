// The resource panel over counters and a processor description the test hands in.
#include "ResourcePanel.h"
#include "FakeCounters.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using namespace sorvane;
using sorvane::testing::FakeCounters;

namespace {

// The default system name matches the one details_data() builds its expected rows from.
CpuSpec spec(const QString &name, int logical, int mhz, const QString &arch,
             const QString &os = QStringLiteral("Debian GNU/Linux 12 (bookworm)"))
{
    CpuSpec s;
    s.name = name;
    s.logicalProcessors = logical;
    s.mhz = mhz;
    s.architecture = arch;
    s.osName = os;
    return s;
}

// The labels of an object name, in layout order.
QStringList texts(const QWidget *panel, const char *objectName)
{
    // With no matching label the list is empty, so callers' value(n) yields an empty string rather
    // than failing.
    QStringList out;
    for (const QLabel *l : panel->findChildren<QLabel *>(QLatin1String(objectName)))
        out << l->text();
    return out;
}

} // namespace

class TestResourcePanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void details_data();
    void details();
    void workingSetText_data();
    void workingSetText();
    void memoryBar_data();
    void memoryBar();
    void processorFigures();
    void failedReadingsKeepDashes();
    void samplesOnlyWhileVisible();
    void longNameIsElided();
};

void TestResourcePanel::details_data()
{
    // clang-format off
    QTest::addColumn<CpuSpec>("cpu");
    QTest::addColumn<QStringList>("subs");

    const QString os = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    // Each row expects the first detail to give the logical processor count, with " · N MHz" only
    // when the clock is nonzero. The second detail is "architecture · system", or the architecture
    // alone when the system name is empty.
    QTest::newRow("x86 with clock") << spec("Intel Core i7", 12, 3192, "x86_64") << QStringList{"12 线程 · 3192 MHz", "x86_64 · " + os};
    QTest::newRow("arm64 counts cores") << spec("Cortex-A76", 8, 2400, "arm64") << QStringList{"8 核 · 2400 MHz", "arm64 · " + os};
    QTest::newRow("aarch64 counts cores") << spec("", 4, 0, "aarch64") << QStringList{"4 核", "aarch64 · " + os};
    // The word for the count follows the architecture text exactly: arm64 and aarch64 use one
    // word, while ARM in upper case gets the same word as x86_64.
    QTest::newRow("ARM upper case is not arm") << spec("X", 4, 0, "ARM") << QStringList{"4 线程", "ARM · " + os};
    QTest::newRow("no clock") << spec("Intel Core i7", 12, 0, "x86_64") << QStringList{"12 线程", "x86_64 · " + os};
    QTest::newRow("nothing known") << spec("", 0, 0, "", "") << QStringList{"", ""};
    QTest::newRow("no system name") << spec("Intel", 2, 1000, "x86_64", "") << QStringList{"2 线程 · 1000 MHz", "x86_64"};
    // clang-format on
}

void TestResourcePanel::details()
{
    QFETCH(CpuSpec, cpu);
    QFETCH(QStringList, subs);

    FakeCounters fake;
    // The panel is never shown here, so every figure is expected to still be a dash.
    ResourcePanel panel(fake.readers(), cpu);
    // The two details of the header row, then the machine figures "整机 —".
    const QStringList all = texts(&panel, "perfSub");
    // The first two perfSub labels are the header details; the rest are the machine's processor
    // and memory lines.
    QCOMPARE(all.mid(0, 2), subs);
    QCOMPARE(all.mid(2), (QStringList{"整机 —", "整机 —"}));
    QCOMPARE(texts(&panel, "perfTitle"), QStringList{"运行资源"});
    QCOMPARE(texts(&panel, "perfCaption"), (QStringList{"本程序 CPU", "本程序内存", "芯片温度"}));
    QCOMPARE(texts(&panel, "perfValue"), (QStringList{"—", "—", "—"}));
}

void TestResourcePanel::workingSetText_data()
{
    // clang-format off
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    const qint64 mib = 1048576;
    // Below 100 MB one decimal is shown and from 100 MB up none, so 50 MiB reads "50.0 MB".
    QTest::newRow("50 MiB") << 50 * mib << "50.0 MB";
    QTest::newRow("100 MiB") << 100 * mib << "100 MB";
    // 104857600 minus 20000 bytes is 99.98 MiB, still below 100, so it keeps one decimal and
    // rounds to "100.0 MB".
    QTest::newRow("just under 100 MiB") << 100 * mib - 20000 << "100.0 MB";
    QTest::newRow("rounds half up") << qint64(250.5 * mib) << "251 MB";
    QTest::newRow("1 GiB") << 1024 * mib << "1024 MB";
    // Everything under 10240 MiB stays in MB, so one byte short of 10 GiB reads "10240 MB". At
    // 10240 MiB the unit switches to GB with one decimal.
    QTest::newRow("just under 10 GiB") << 10240 * mib - 1 << "10240 MB";
    QTest::newRow("10 GiB") << 10240 * mib << "10.0 GB";
    QTest::newRow("16 GiB") << 16384 * mib << "16.0 GB";
    QTest::newRow("nothing") << qint64(0) << "0.0 MB";
    // clang-format on
}

void TestResourcePanel::workingSetText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);

    FakeCounters fake;
    // 64 GiB total and 32 GiB available give 32 GiB used, hence "32.0 GB / 64.0 GB" on the machine
    // memory line.
    fake.memory = MemoryFigures{64LL << 30, 32LL << 30, bytes};
    ResourcePanel panel(fake.readers(), spec("Intel", 2, 0, "x86_64"));
    panel.show();
    // Value labels run processor, working set, temperature, so index 1 is the working set.
    QCOMPARE(texts(&panel, "perfValue").value(1), text);
    QCOMPARE(texts(&panel, "perfSub").value(3), QStringLiteral("整机 32.0 GB / 64.0 GB"));
}

void TestResourcePanel::memoryBar_data()
{
    // clang-format off
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("workingSet");
    QTest::addColumn<int>("bar");

    // The bar is in tenths of a percent of total memory: 4 of 8 GiB gives 500, and 3 GiB of 1 GiB
    // is capped at 1000.
    QTest::newRow("half") << (8LL << 30) << (4LL << 30) << 500;
    QTest::newRow("larger than memory") << (1LL << 30) << (3LL << 30) << 1000;
    // 50 MiB of 16384 MiB is 0.305 %, i.e. 3.05 tenths, shown as 3.
    QTest::newRow("small share") << (16LL << 30) << (50LL << 20) << 3;
    // clang-format on
}

void TestResourcePanel::memoryBar()
{
    QFETCH(qint64, total);
    QFETCH(qint64, workingSet);
    QFETCH(int, bar);

    FakeCounters fake;
    fake.memory = MemoryFigures{total, total / 2, workingSet};
    ResourcePanel panel(fake.readers(), spec("Intel", 2, 0, "x86_64"));
    panel.show();
    // Bar 0 is the processor and bar 1 the memory.
    QCOMPARE(panel.findChildren<QProgressBar *>(QStringLiteral("perfBar")).value(1)->value(), bar);
}

void TestResourcePanel::processorFigures()
{
    FakeCounters fake;
    ResourcePanel panel(fake.readers(), spec("Intel", 8, 0, "x86_64"));
    panel.show();
    // The first sample after showing reads as no load.
    QCOMPARE(texts(&panel, "perfValue").value(0), QStringLiteral("0.0 %"));
    QCOMPARE(texts(&panel, "perfSub").value(2), QStringLiteral("整机 0.0 %"));

    // Over the fake's 10000 units, idle grows 5996 and the process 1246. That is 40.04 % and 12.46
    // %, shown as "40.0 %" and "12.5 %", with the bar at 125 tenths.
    fake.advance(40.04, 12.46);
    // Calls the refresh slot by name at once instead of waiting for the timer.
    QMetaObject::invokeMethod(&panel, "refresh");
    QCOMPARE(texts(&panel, "perfValue").value(0), QStringLiteral("12.5 %"));
    QCOMPARE(panel.findChildren<QProgressBar *>(QStringLiteral("perfBar")).value(0)->value(), 125);
    QCOMPARE(texts(&panel, "perfSub").value(2), QStringLiteral("整机 40.0 %"));
    // No chip temperature is ever read.
    QVERIFY(!panel.findChildren<QLabel *>(QStringLiteral("perfCaption")).value(2)->isVisible());
}

void TestResourcePanel::failedReadingsKeepDashes()
{
    FakeCounters fake;
    // With both readers failing, the refresh must leave every figure as the dash it started with.
    fake.timesOk = false;
    fake.memoryOk = false;
    ResourcePanel panel(fake.readers(), spec("Intel", 8, 0, "x86_64"));
    panel.show();
    QMetaObject::invokeMethod(&panel, "refresh");
    QCOMPARE(texts(&panel, "perfValue"), (QStringList{"—", "—", "—"}));
    QCOMPARE(texts(&panel, "perfSub").mid(2), (QStringList{"整机 —", "整机 —"}));

    // A zero physical memory counts as a failed reading too; good figures later replace the dashes.
    fake.memoryOk = true;
    fake.memory = MemoryFigures{0, 0, 50LL << 20};
    QMetaObject::invokeMethod(&panel, "refresh");
    QCOMPARE(texts(&panel, "perfValue").value(1), QStringLiteral("—"));
    fake.memory = MemoryFigures{16LL << 30, 8LL << 30, 50LL << 20};
    fake.timesOk = true;
    QMetaObject::invokeMethod(&panel, "refresh");
    // After the failures the processor reading is a first one again, hence "0.0 %", and 50 MiB of
    // working set reads "50.0 MB".
    QCOMPARE(texts(&panel, "perfValue").mid(0, 2), (QStringList{"0.0 %", "50.0 MB"}));

    // And a later failure keeps the last good figures.
    fake.advance(50, 25);
    QMetaObject::invokeMethod(&panel, "refresh");
    fake.timesOk = false;
    fake.memoryOk = false;
    QMetaObject::invokeMethod(&panel, "refresh");
    QCOMPARE(texts(&panel, "perfValue").mid(0, 2), (QStringList{"25.0 %", "50.0 MB"}));
    // 8 GiB used stays below 10 GiB, so it is shown as whole MB, while the 16 GiB total is shown
    // in GB.
    QCOMPARE(texts(&panel, "perfSub").mid(2), (QStringList{"整机 50.0 %", "整机 8192 MB / 16.0 GB"}));
}

void TestResourcePanel::samplesOnlyWhileVisible()
{
    FakeCounters fake;
    QWidget host;
    // The host owns the panel, which is deleted with it.
    auto *panel = new ResourcePanel(fake.readers(), spec("Intel", 8, 0, "x86_64"), &host);
    (new QVBoxLayout(&host))->addWidget(panel);
    auto *timer = panel->findChild<QTimer *>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 1000);
    // Before the panel is shown no timer runs and nothing is sampled.
    QVERIFY(!timer->isActive());

    host.show();
    QVERIFY(timer->isActive());
    fake.advance(30, 20);
    // Waits up to three seconds for a timer tick to pick up the 20 % own share.
    QTRY_COMPARE_WITH_TIMEOUT(texts(panel, "perfValue").value(0), QStringLiteral("20.0 %"), 3000);

    host.hide();
    QVERIFY(!timer->isActive());

    // Shown again, it starts from fresh counters and then follows the machine once a second.
    host.show();
    QVERIFY(timer->isActive());
    // The sample taken on showing again reads "0.0 %"; the following tick compares with it.
    QCOMPARE(texts(panel, "perfValue").value(0), QStringLiteral("0.0 %"));
    fake.advance(70, 60);
    QTRY_COMPARE_WITH_TIMEOUT(texts(panel, "perfValue").value(0), QStringLiteral("60.0 %"), 3000);
}

void TestResourcePanel::longNameIsElided()
{
    const QString name = QStringLiteral("Vendor Brand Model With A Remarkably Long Marketing Name Of Many Words 9000");
    FakeCounters fake;
    QWidget host;
    auto *panel = new ResourcePanel(fake.readers(), spec(name, 8, 2000, "x86_64"), &host);
    (new QVBoxLayout(&host))->addWidget(panel);
    QLabel *board = panel->findChild<QLabel *>(QStringLiteral("perfStrong"));
    // Before it is fitted to a width, the label holds the whole name.
    QCOMPARE(board->text(), name); // in full until first fitted

    // 700 pixels is too narrow for the name, so the label is expected to end in an ellipsis and
    // fit its own width.
    host.resize(700, 80);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY2(board->text().endsWith(QChar(0x2026)), qPrintable(board->text()));
    QVERIFY(board->text().size() < name.size());
    QVERIFY(board->fontMetrics().horizontalAdvance(board->text()) <= board->width());
    // The name never asks for more room than a short one.
    ResourcePanel shortName(fake.readers(), spec(QStringLiteral("X"), 8, 2000, "x86_64"));
    // The panel's preferred width does not depend on the length of the processor name.
    QCOMPARE(panel->sizeHint().width(), shortName.sizeHint().width());

    host.resize(2400, 80);
    // Widened to 2400 pixels, the full name is expected back once the layout settles.
    QTRY_COMPARE(board->text(), name);
}

// QTEST_MAIN with widgets in use creates a QApplication, which the panels need.
QTEST_MAIN(TestResourcePanel)
#include "tst_resourcepanel.moc"
