// The button that Return and Enter press in a dialog or card. Qt's own default button is lost when
// the button is disabled while it has the focus (a busy state after a click), and it moves to any
// auto-default button that takes the focus; this one stays put.
#ifndef SORVANE_DEFAULTBUTTON_H
#define SORVANE_DEFAULTBUTTON_H

#include <QObject>
#include <QPointer>

class QPushButton;
class QWidget;

namespace sorvane {

class DefaultButton : public QObject
{
    Q_OBJECT

public:
    // From now on Return and keypad Enter pressed anywhere under scope press button, unless a
    // widget under scope used the key itself (a multi-line field) or another push button has the
    // focus. While button is disabled or hidden the key does nothing. Owned by button.
    static DefaultButton *keep(QWidget *scope, QPushButton *button);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DefaultButton(QWidget *scope, QPushButton *button);

    QPointer<QWidget> scope;
    QPushButton *button;
};

} // namespace sorvane

#endif // SORVANE_DEFAULTBUTTON_H
