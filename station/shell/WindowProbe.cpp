/*
 * Watches every Show event in the application when either environment variable is set, logs
 * top-level windows, and for dialogs either saves one screenshot or rejects them. Both actions run
 * from timers after the Show event, and QPointer guards skip any dialog destroyed in between. When
 * both are set, the first dialog is rejected inside saveScreenshot after its picture. That call
 * clears the path, so later dialogs take the immediate-reject branch.
 */
#include "WindowProbe.h"

#include "StartupLog.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace sorvane {

namespace {

// Long enough for the window manager-less X server to map and paint the dialog.
constexpr int kPaintDelayMs = 500;

} // namespace

WindowProbe::WindowProbe(QApplication *application)
    : screenshotPath(qEnvironmentVariable(kScreenshotVariable)),
      closeDialogs(qEnvironmentVariableIntValue(kCloseVariable) != 0)
{
    // The destructor removes the filter only when it was installed here.
    active = !screenshotPath.isEmpty() || closeDialogs;
    if (active)
        application->installEventFilter(this);
}

WindowProbe::~WindowProbe()
{
    if (active)
        qApp->removeEventFilter(this);
}

bool WindowProbe::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    // Only top-level windows count; tooltips and popups are ignored.
    if (!widget->isWindow() || widget->windowType() == Qt::ToolTip || widget->windowType() == Qt::Popup)
        return false;
    if (closeDialogs) {
        QByteArray name = widget->metaObject()->className();
        // Drops any namespace: "sorvane::SetupDialog" becomes "SetupDialog"; with no colon,
        // lastIndexOf gives -1 and the whole name stays.
        name = name.mid(name.lastIndexOf(':') + 1);
        QByteArray line = "window shown: " + name + " \"" + widget->windowTitle().toUtf8() + "\"";
        // A message box is told apart by what it says as well.
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            line += " \"" + box->text().toUtf8() + "\"";
        startupLog(line);
    }
    auto *dialog = qobject_cast<QDialog *>(widget);
    if (dialog == nullptr)
        return false;
    if (!screenshotPath.isEmpty()) {
        QPointer<QDialog> guard(dialog);
        QTimer::singleShot(kPaintDelayMs, this, [this, guard] {
            if (guard)
                saveScreenshot(guard);
        });
    } else if (closeDialogs) {
        QPointer<QDialog> guard(dialog);
        // A zero delay rejects the dialog only after its Show event has been handled.
        QTimer::singleShot(0, this, [guard] {
            if (guard)
                guard->reject();
        });
    }
    // Never consumes the event, so every window shows as usual.
    return false;
}

void WindowProbe::saveScreenshot(QDialog *dialog)
{
    const QString path = screenshotPath;
    // Clearing the path sends later dialogs to the reject branch in eventFilter.
    screenshotPath.clear(); // the first dialog only
    QPixmap picture;
    if (QScreen *screen = dialog->screen())
        picture = screen->grabWindow(0);
    // The dialog alone is grabbed when there is no screen or the screen grab is null.
    if (picture.isNull())
        picture = dialog->grab();
    if (picture.save(path, "PNG"))
        startupLog("screenshot of the first window saved to " + path.toLocal8Bit());
    else
        startupLog("screenshot could not be saved to " + path.toLocal8Bit());
    if (closeDialogs)
        dialog->reject();
}

} // namespace sorvane
