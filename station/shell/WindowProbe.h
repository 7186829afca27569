// What a script or a test that starts the real program needs to see of it, switched on by the
// environment only: HALVO_STATION_SCREENSHOT=<file> saves a picture of the screen (the window alone
// where the platform has no screen to grab) once the first dialog is up, and
// HALVO_STATION_CLOSE_DIALOGS=1 names every top-level window on standard error as it is shown and
// rejects each dialog right after (after the screenshot, when both are set). Off, it does nothing.
#ifndef SORVANE_WINDOWPROBE_H
#define SORVANE_WINDOWPROBE_H

#include <QObject>
#include <QPointer>
#include <QString>

class QApplication;
class QDialog;

namespace sorvane {

class WindowProbe : public QObject
{
public:
    static constexpr char kScreenshotVariable[] = "HALVO_STATION_SCREENSHOT";
    static constexpr char kCloseVariable[] = "HALVO_STATION_CLOSE_DIALOGS";

    // Installs itself on application when the environment asks for it.
    explicit WindowProbe(QApplication *application);
    ~WindowProbe() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void saveScreenshot(QDialog *dialog);

    QString screenshotPath;
    bool closeDialogs = false;
    bool active = false;
};

} // namespace sorvane

#endif // SORVANE_WINDOWPROBE_H
