// The station's one main window: the side bar, the page stack (measure, results, audit, system with
// its user and role tabs), the status bar with the instrument, user and clock cells, and the two
// overlays. It is also the gate of the station: its pages stay disabled until a user signs in who
// holds the station's use permission, and the login gate says where that flow stands.
#ifndef SORVANE_MAINWINDOW_H
#define SORVANE_MAINWINDOW_H

#include "LoginGate.h"
#include "SessionCard.h"
#include "StationSettings.h"

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>

class QDialog;
class QLabel;
class QStackedWidget;
class QTabBar;
class QTimer;

namespace glyphon {
class KeyboardManager;
}

namespace sorvane {

class AuditModel;
class AuditPage;
class LockOverlay;
class MeasurePage;
class MeasurementModel;
class MeasurementStore;
class RoleMgmtPage;
class SessionManager;
class SideBar;
class StationClock;
class TolvarEngine;
class UserMgmtPage;
class UserSessionOverlay;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Index of each page in the page stack and of each tab of the system page.
    enum Page { MeasurePageIndex, ResultsPageIndex, AuditPageIndex, SystemPageIndex };
    enum SystemTab { UserTab, RoleTab };
    // The smallest the window can be made: every page is drawn whole at this size, its table
    // columns all in view.
    static constexpr int kMinimumWidth = 1024;
    static constexpr int kMinimumHeight = 700;

    // None of the five is owned; all outlive the window.
    MainWindow(SessionManager *session, TolvarEngine *engine, MeasurementModel *model, MeasurementStore *store,
               AuditModel *auditModel, QWidget *parent = nullptr);

    // Opens the login gate on the next turn of the event loop.
    void startLoginFlow();
    // Builds now what the window does not show at first (the results page, the session card with
    // its overlay, the lock screen, the empty menu bar); each but the menu bar is otherwise built
    // when it is first needed.
    void buildHiddenParts();
    // Makes page current, unless the signed-in user may not see it.
    void showPage(QWidget *page);

    // Seams for tests: the time source (not owned), the action that ends the program, and the
    // directory whose halvo_station.conf the login dialog reads (empty: beside the program).
    void setClock(StationClock *clock);
    void setQuitAction(std::function<void()> action);
    void setSettingsDirectory(const QString &directory);
    // The on-screen keyboard (not owned), set back to English at every sign-in prompt and lock, so
    // that the next person starts from the same state.
    void setKeyboard(glyphon::KeyboardManager *manager);

Q_SIGNALS:
    // After the login gate has settled: true once a user with the use permission works.
    void gateSettled(bool working);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Signed in: signs out first and ends the program once the sign-out is written; ignored while
    // the lock screen shows, so nobody passing a locked station ends the user's work.
    void closeEvent(QCloseEvent *event) override;

private Q_SLOTS:
    void onLogout();
    void onLoggedOut();
    void onSessionLost();
    void onTrailFailed(int code);
    void onRightsChanged();

private:
    void buildUi();
    void buildResultsPage();
    void buildSessionCard();
    void buildLockOverlay();
    void buildSideBar();
    QWidget *buildSystemPage();
    void buildUserPages();
    void updateClock();
    void setMainEnabled(bool on);
    void setCoveredByLock(bool covered);
    bool systemAllowed() const;
    void applyNavPermissions();
    void afterPageSwitch();
    void showPageAt(int index);

    void promptLogin();
    // Ends the session's window, shows one box with text and opens the login prompt after it.
    void endSessionWithBox(const QString &title, const QString &text, const char *boxName);
    // Shuts the ended session's window and closes every dialog its pages opened; next runs once
    // the last of them has returned from its exec() and is gone, so no page is rebuilt under one.
    void unwindSession(std::function<void()> next);
    void closeSessionDialogs();
    // Closes the dialogs opened over the window; next runs once they have all returned.
    void closeDialogsThen(std::function<void()> next);
    void runLoginGate();
    StationSettings stationSettings() const;
    bool passwordSettled(const StationSettings &settings);
    void changePassword();
    void enterSignedOut();
    void enterWorking();
    void refuse();
    void onUnlocked();
    void hideOverlays();
    void lockSession();
    void updateUserProfile();
    void updateLoginDuration();
    void updateUserCell();
    void quit();

    SessionManager *session;
    TolvarEngine *engine;
    MeasurementModel *measurementModel;
    MeasurementStore *measurementStore;
    AuditModel *auditModel;
    QStackedWidget *pageStack = nullptr;
    QStackedWidget *systemStack = nullptr;
    QTabBar *systemTabBar = nullptr;
    MeasurePage *measurePage = nullptr;
    QWidget *resultsPage = nullptr;
    AuditPage *auditPage = nullptr;
    QWidget *systemPage = nullptr;
    UserMgmtPage *userMgmtPage = nullptr;
    RoleMgmtPage *roleMgmtPage = nullptr;
    SideBar *sideBar = nullptr;
    QLabel *userCell = nullptr;
    QLabel *clockCell = nullptr;
    UserSessionOverlay *sessionOverlay = nullptr;
    SessionCard *sessionCard = nullptr;
    LockOverlay *lockOverlay = nullptr;
    QTimer *clockTimer = nullptr;
    QDateTime loginTime;

    StationClock *clock;
    std::function<void()> quitAction;
    QString settingsDirectory;
    glyphon::KeyboardManager *keyboard = nullptr;
    LoginGate gate;
    // Dialogs of the ended session still inside their exec(); held as objects, since they are
    // looked at while their destructors run.
    QList<QPointer<QObject>> unwinding;
    std::function<void()> afterUnwind; // what runs once they are all gone
};

} // namespace sorvane

#endif // SORVANE_MAINWINDOW_H
