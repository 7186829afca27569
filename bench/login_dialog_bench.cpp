// Login dialog from construction to its first paint, the settings and demo credentials read and the
// password restored included, against a bare dialog with one label shown the same way. Goal: at most
// 50 ms. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "DemoCredentials.h"
#include "LoginDialog.h"
#include "Look.h"
#include "SessionManager.h"
#include "StationSettings.h"
#include "UserDataProtection.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

class FirstPaint : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Median milliseconds from make() to the first paint of what it made.
double medianMs(int runs, const std::function<std::unique_ptr<QDialog>()> &make)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        FirstPaint probe;
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QDialog> dialog = make();
        dialog->installEventFilter(&probe);
        dialog->show();
        while (!probe.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        dialog->removeEventFilter(&probe);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir station;
    QTemporaryDir userData;
    qputenv("XDG_DATA_HOME", userData.path().toUtf8());
    QApplication app(argc, argv);
    sorvane::applyLook(&app);
    sorvane::SessionManager manager;
    const sorvane::StationSettings settings = sorvane::StationSettings::load(station.path());
    if (!sorvane::DemoCredentials::write(settings.demoCredentialsPath(), QStringLiteral("admin"),
                                         QStringLiteral("Adm1n#station"), sorvane::UserDataProtection())) {
        std::fprintf(stderr, "cannot write the demo credentials\n");
        return 1;
    }
    const int kRuns = 40;
    const QString dir = station.path();
    // Warm-up: fonts, style sheet caches and the platform are set up once per process.
    medianMs(3, [&] { return std::make_unique<sorvane::LoginDialog>(&manager, sorvane::StationSettings::load(dir)); });

    const double raw = medianMs(kRuns, [] {
        auto d = std::make_unique<QDialog>();
        auto *layout = new QVBoxLayout(d.get());
        layout->addWidget(new QLabel(QStringLiteral("UV-Vis 分光光度计")));
        d->setFixedSize(420, 416);
        return d;
    });
    const double login = medianMs(
        kRuns, [&] { return std::make_unique<sorvane::LoginDialog>(&manager, sorvane::StationSettings::load(dir)); });
    std::printf("bare dialog with one label      %8.2f ms  (raw baseline)\n", raw);
    std::printf("login dialog with demo restore  %8.2f ms  ratio %.2f x raw   goal <= 50 ms: %s\n", login, login / raw,
                login <= 50.0 ? "met" : "MISSED");
    return 0;
}
