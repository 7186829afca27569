// The order of a status line's messages: the outcome of an operation stands long enough to be read
// before the refresh that the operation set off replaces it with a count.
#ifndef SORVANE_STATUSHOLD_H
#define SORVANE_STATUSHOLD_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace sorvane {

class StatusHold : public QObject
{
    Q_OBJECT

public:
    // How long an outcome stands before a note may replace it.
    static constexpr int kHoldMs = 3000;

    explicit StatusHold(QObject *parent = nullptr);

    // Shows text at once and holds it; a note that waited for an earlier outcome is dropped.
    void outcome(const QString &text);
    // Shows text at once when no outcome is held, else when the hold ends; of several notes in one
    // hold only the last is shown.
    void note(const QString &text);

Q_SIGNALS:
    void show(const QString &text);

private:
    QElapsedTimer shownAt; // valid while an outcome is held
    QTimer pending;
    QString waiting;
};

} // namespace sorvane

#endif // SORVANE_STATUSHOLD_H
