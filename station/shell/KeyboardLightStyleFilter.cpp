#include "KeyboardLightStyleFilter.h"

#include <QEvent>
#include <QMenu>
#include <QWidget>

namespace sorvane {

namespace {

bool isKeyboardWidget(const QWidget *widget)
{
    if (widget->objectName() == QLatin1String("glyphonPanel"))
        return true;
    return qobject_cast<const QMenu *>(widget) != nullptr && widget->property("glyphonOwned").toBool();
}

} // namespace

bool KeyboardLightStyleFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == nullptr || event == nullptr || event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    QWidget *widget = static_cast<QWidget *>(watched);
    // The library sets its sheet again when it rebuilds the panel or makes a menu.
    if (isKeyboardWidget(widget) && !widget->styleSheet().isEmpty())
        widget->setStyleSheet(QString());
    return false;
}

} // namespace sorvane
