#include "FirstDialogDrawn.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>

namespace sorvane {

FirstDialogDrawn::FirstDialogDrawn(QApplication *app, std::function<void()> work)
    : application(app), action(std::move(work))
{
    application->installEventFilter(this);
}

FirstDialogDrawn::~FirstDialogDrawn()
{
    if (action)
        application->removeEventFilter(this);
}

bool FirstDialogDrawn::eventFilter(QObject *watched, QEvent *event)
{
    if (!action || event->type() != QEvent::Paint || !watched->isWidgetType() || !qobject_cast<QDialog *>(watched)
        || !static_cast<QWidget *>(watched)->isWindow())
        return false;
    application->removeEventFilter(this);
    // Queued: the dialog's own paint, its children's and the flush to the screen come first.
    QTimer::singleShot(0, this, [work = std::move(action)] { work(); });
    action = nullptr;
    return false;
}

} // namespace sorvane
