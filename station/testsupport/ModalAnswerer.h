// An answerer for the modal boxes and dialogs that the code under test opens.
#ifndef SORVANE_MODALANSWERER_H
#define SORVANE_MODALANSWERER_H

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace sorvane::testing {

// What a message box showed when it was answered.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the modal windows that open from now on, one handler each, in order. A window that opens
// with no handler left is recorded in unexpected and rejected, so that no test hangs on it.
class ModalAnswerer : public QObject
{
public:
    using Handler = std::function<void(QWidget *)>;

    ModalAnswerer();
    void expect(Handler handler) { handlers.push_back(std::move(handler)); }
    // Expects a message box, records it into seen and presses button.
    void answerBox(QMessageBox::StandardButton button, SeenBox *seen = nullptr);
    bool idle() const { return handlers.empty(); }

    QStringList unexpected;

private:
    void check();

    QTimer poll;
    QPointer<QWidget> handled;
    std::deque<Handler> handlers;
};

} // namespace sorvane::testing

#endif // SORVANE_MODALANSWERER_H
