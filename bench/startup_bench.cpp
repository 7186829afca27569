// Time from starting the station program to its first dialog being shown (the first-run setup in a
// fresh program directory, with every language pack beside it), and its peak resident memory then;
// against the same measured for a bare Qt program that shows one dialog, and for the floor between
// them: a program that loads the station's libraries and shows Chinese text in its fonts. Needs an
// X display: starts a virtual one (Xvfb) when DISPLAY is not set, and stays connected to it while it
// measures.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kWaitMs = 30000;

struct Sample
{
    double ms = -1;
    double peakMb = -1;
};

double peakResidentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Starts program and waits for the line naming its first dialog; the dialog stays up a moment (for
// the screenshot), which is when the peak memory is read.
Sample measure(const QString &program, const QStringList &arguments, const QString &shot)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HALVO_STATION_CLOSE_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("HALVO_STATION_SCREENSHOT"), shot);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The line comes on standard error: waiting on that channel wakes at the line, not at the poll.
    process.setReadChannel(QProcess::StandardError);
    Sample sample;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    QByteArray log;
    while (clock.elapsed() < kWaitMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(50);
        log += process.readAllStandardError();
        if (log.contains("window shown: SetupDialog") || log.contains("window shown: LoginDialog")
            || log.contains("window shown: QDialog")) {
            sample.ms = double(clock.nsecsElapsed()) / 1e6;
            sample.peakMb = peakResidentMb(process.processId());
            break;
        }
    }
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished();
    }
    if (sample.ms < 0)
        std::fprintf(stderr, "no dialog from %s:\n%s\n", qPrintable(program), log.constData());
    return sample;
}

Sample median(std::vector<Sample> samples)
{
    std::sort(samples.begin(), samples.end(), [](const Sample &a, const Sample &b) { return a.ms < b.ms; });
    Sample m = samples[samples.size() / 2];
    for (const Sample &s : samples)
        m.peakMb = std::max(m.peakMb, s.peakMb);
    return m;
}

// The raw baseline: a Qt program that shows one dialog and names it the way the station does.
int baseline(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("baseline"));
    dialog.resize(480, 360);
    dialog.show();
    std::fputs("[halvo] window shown: QDialog \"baseline\"\n", stderr);
    std::fflush(stderr);
    QTimer::singleShot(500, &application, &QApplication::quit);
    return application.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && QByteArray(argv[1]) == "--baseline")
        return baseline(argc, argv);

    QProcess xvfb;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        for (int n = 70; n < 100; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
                || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            xvfb.start(QStringLiteral("Xvfb"),
                       {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            for (int i = 0; i < 100 && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); ++i)
                QThread::msleep(50);
            qputenv("DISPLAY", QByteArray(":") + QByteArray::number(n));
            break;
        }
    }

    // The display is held for the whole run: an X server left without clients resets once a program
    // ends, and the next program would spend the reset waiting in its first request, which is part
    // of neither program's start.
    qputenv("QT_QPA_PLATFORM", "xcb");
    std::optional<QGuiApplication> display;
    display.emplace(argc, argv);

    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    QDir().mkpath(QStringLiteral(HALVO_BENCH_WORK_DIR));
    const QString packs = QStringLiteral(HALVO_STATION_DIR "/keyboard-packs");
    const int packCount = QDir(packs).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    std::vector<Sample> station;
    std::vector<Sample> raw;
    std::vector<Sample> floorRuns;
    for (int i = 0; i < kRuns; ++i) {
        // A fresh program directory each time: the first start, which creates every database.
        QTemporaryDir dir(QStringLiteral(HALVO_BENCH_WORK_DIR "/run-XXXXXX"));
        const QString program = QDir(dir.path()).filePath(QStringLiteral("halvo_station"));
        if (::link(HALVO_STATION_PROGRAM, QFile::encodeName(program).constData()) != 0)
            QFile::copy(QStringLiteral(HALVO_STATION_PROGRAM), program);
        QDir(dir.path()).mkpath(QStringLiteral("data"));
        QFile::copy(QStringLiteral(HALVO_STATION_DIR "/data/Brask.xml"),
                    QDir(dir.path()).filePath(QStringLiteral("data/Brask.xml")));
        QFile::link(packs, QDir(dir.path()).filePath(QStringLiteral("keyboard-packs")));
        station.push_back(measure(program, {}, dir.filePath(QStringLiteral("shot.png"))));
        raw.push_back(measure(self, {QStringLiteral("--baseline")}, dir.filePath(QStringLiteral("raw.png"))));
        floorRuns.push_back(
            measure(QStringLiteral(HALVO_FLOOR_PROGRAM), {}, dir.filePath(QStringLiteral("floor.png"))));
    }
    display.reset();
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished();
    }
    const Sample s = median(station);
    const Sample r = median(raw);
    const Sample f = median(floorRuns);
    if (s.ms < 0 || r.ms < 0 || f.ms < 0)
        return 1;
    std::printf("start to first window, median of %d first starts with %d language packs: %.0f ms (goal <= 1000 ms)\n",
                kRuns, packCount, s.ms);
    std::printf("bare Qt dialog program: %.0f ms; ratio station/bare %.2f (goal <= 1.5)\n", r.ms, s.ms / r.ms);
    std::printf("floor (the station's libraries and Chinese text in its fonts, nothing else): %.0f ms; "
                "ratio floor/bare %.2f, station/floor %.2f\n",
                f.ms, f.ms / r.ms, s.ms / f.ms);
    std::printf("peak resident memory after start-up: %.1f MB (goal <= 150 MB); bare Qt dialog %.1f MB; ratio %.2f; "
                "floor %.1f MB\n",
                s.peakMb, r.peakMb, s.peakMb / r.peakMb, f.peakMb);
    return 0;
}
