// The lock screen: an opaque cover over the whole main window with a card in which the signed-in
// user types the password to unlock, or hands the station to somebody else. While it is up, no
// input reaches the window beneath and the focus stays on the card.
#ifndef SORVANE_LOCKOVERLAY_H
#define SORVANE_LOCKOVERLAY_H

#include "Outcome.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace sorvane {

class SessionManager;

class LockOverlay : public QWidget
{
    Q_OBJECT

public:
    // manager is not owned; without one the lock screen never shows.
    explicit LockOverlay(SessionManager *manager, QWidget *parent = nullptr);
    ~LockOverlay() override;

    // Covers the window for the signed-in user; nothing happens while nobody is signed in.
    void lockNow();
    void repositionCard();

Q_SIGNALS:
    // The answer to an unlock this lock asked for, before the overlay acts on it.
    void unlockAnswered(const sorvane::Outcome &outcome);
    void unlocked();        // the password was accepted; the overlay is hidden already
    void logoutRequested(); // the user chose to switch user; the overlay is hidden already

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private Q_SLOTS:
    void tryUnlock();

private:
    void buildCard();
    void switchUser();
    // The answer to an unlock asked for under lock number lock.
    void onUnlockVerified(quint64 lock, const Outcome &outcome);
    // Input to the window beneath is dropped from lockNow() until unlocking, or after a switch of
    // user until the session manager has signed out.
    void blockWindow(bool on);
    bool pending() const { return waiting; }
    bool insideOverlay(const QObject *object) const;

    SessionManager *manager;
    QWidget *card = nullptr;
    QLabel *userLine = nullptr;
    QLineEdit *password = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *switchButton = nullptr;
    QPushButton *unlockButton = nullptr;
    int failCount = 0;
    // Counts the locks, and the lifts of one: an answer to a request of an earlier count is dropped.
    quint64 lockCount = 0;
    bool waiting = false; // an unlock answer of this lock is still to come
    bool holdAfterHide = false;
    QPointer<QWidget> blockedWindow;
};

} // namespace sorvane

#endif // SORVANE_LOCKOVERLAY_H
