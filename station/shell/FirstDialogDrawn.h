// Runs an action once the program's first dialog is on screen: work that the first window does not
// show (the keyboard's panel, the hidden parts of the main window) waits until the window has been
// drawn, and then runs at the next turn of the event loop, before any input that came after.
#ifndef SORVANE_FIRSTDIALOGDRAWN_H
#define SORVANE_FIRSTDIALOGDRAWN_H

#include <QObject>

#include <functional>

class QApplication;

namespace sorvane {

class FirstDialogDrawn : public QObject
{
public:
    // Watches application until a dialog has been painted, then runs action once. Destroyed
    // before that, it runs nothing.
    FirstDialogDrawn(QApplication *application, std::function<void()> action);
    ~FirstDialogDrawn() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QApplication *application;
    std::function<void()> action;
};

} // namespace sorvane

#endif // SORVANE_FIRSTDIALOGDRAWN_H
