#include "KeyboardLightStyleFilter.h"

#include <QEvent>
#include <QMenu>
#include <QWidget>

namespace sorvane {

namespace {

const char kPanelSheet[] =
    "QWidget#glyphonPanel { background: #C3CFDC; border-top: 1px solid #8FA1B4; }\n"
    "QLabel { background: transparent; color: #111C28; }\n"
    "QLabel#keyboardModeLabel { color: #454F5C; font-size: 11px; }\n"
    "QWidget#keyboardCandidateBar { background: #FFFFFF; border-radius: 5px; }\n"
    "QLabel#keyboardPreedit { color: #174A8C; font-size: 16px; font-weight: 600; }\n"
    "QPushButton { background: #DDE4EC; color: #111C28; border: 1px solid #8FA1B4; border-radius: 6px; padding: 0; "
    "margin: 0; min-height: 0; min-width: 0; font-size: 18px; font-weight: 600; }\n"
    "QPushButton[candidateKey=\"true\"] { min-width: 56px; font-size: 20px; font-weight: 500; }\n"
    "QPushButton[candidateControl=\"true\"] { background: #B2BFCE; min-width: 72px; max-width: 72px; font-size: 24px; }\n"
    "QPushButton[functionKey=\"true\"] { background: #C5D8EF; color: #174A8C; font-size: 13px; }\n"
    "QPushButton:pressed:enabled,QPushButton[candidateKey=\"true\"]:pressed:enabled,"
    "QPushButton[candidateControl=\"true\"]:pressed:enabled,QPushButton[functionKey=\"true\"]:pressed:enabled "
    "{ background: #1E5AA8; color: #F7FAFD; }\n"
    "QPushButton:disabled,QPushButton[candidateControl=\"true\"]:disabled,QPushButton[functionKey=\"true\"]:disabled "
    "{ background: #F0F2F5; color: #5F6B7B; border-color: #B2BFCE; }\n";

const char kMenuSheet[] =
    "QMenu { background: #FFFFFF; color: #111C28; border: 1px solid #8FA1B4; padding: 4px; }\n"
    "QMenu::item { min-height: 40px; padding: 4px 24px; }\n"
    "QMenu::item:selected { background: #E8F0FA; color: #174A8C; }\n";

} // namespace

bool KeyboardLightStyleFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == nullptr || event == nullptr || event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    QWidget *widget = static_cast<QWidget *>(watched);
    if (widget->objectName() == QLatin1String("glyphonPanel")) {
        widget->setStyleSheet(QLatin1String(kPanelSheet));
        return false;
    }
    if (qobject_cast<QMenu *>(widget) != nullptr && widget->property("glyphonOwned").toBool())
        widget->setStyleSheet(QLatin1String(kMenuSheet));
    return false;
}

} // namespace sorvane
