// The main window's frame and status bar, and the steps of the login flow. It reads the signed-in
// state from the session manager and changes only on the manager's signals.
#include "MainWindow.h"

#include "AuditModel.h"
#include "AuditPage.h"
#include "ChangePasswordDialog.h"
#include "ErrorText.h"
#include "InputWatch.h"
#include "LockOverlay.h"
#include "LoginDialog.h"
#include "MeasurePage.h"
#include "MeasurementModel.h"
#include "ProductName.h"
#include "ResultsPage.h"
#include "RoleMgmtPage.h"
#include "SessionManager.h"
#include "SideBar.h"
#include "StationClock.h"
#include "StationSettings.h"
#include "UserMgmtPage.h"
#include "UserSessionOverlay.h"

#include <KeyboardManager.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// Whether widget was opened over window, directly or over one of its pages and dialogs.
bool openedOver(const QWidget *widget, const QWidget *window)
{
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget())
        if (w == window)
            return true;
    return false;
}

} // namespace

MainWindow::MainWindow(SessionManager *session, TolvarEngine *engine, MeasurementModel *model, MeasurementStore *store,
                       AuditModel *auditModel, QWidget *parent)
    : QMainWindow(parent), session(session), engine(engine), measurementModel(model), measurementStore(store),
      auditModel(auditModel), clock(StationClock::system()), quitAction([] { QCoreApplication::quit(); })
{
    setWindowTitle(productName());
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(1200, 800);
    buildUi();
    if (session) {
        connect(session, &SessionManager::loggedOut, this, &MainWindow::onLoggedOut);
        connect(session, &SessionManager::sessionLost, this, &MainWindow::onSessionLost);
        connect(session, &SessionManager::trailFailed, this, &MainWindow::onTrailFailed);
        // Work in the window keeps the session alive; the lock screen's own input does not.
        auto *watch = new InputWatch(session, this);
        watch->setPaused([this] { return lockOverlay && lockOverlay->isVisible(); });
        connect(session, &SessionManager::rightsChanged, this, &MainWindow::onRightsChanged);
    }
}

void MainWindow::setClock(StationClock *c)
{
    clock = c ? c : StationClock::system();
    updateClock();
}

void MainWindow::setQuitAction(std::function<void()> action)
{
    quitAction = std::move(action);
}

void MainWindow::setSettingsDirectory(const QString &directory)
{
    settingsDirectory = directory;
}

void MainWindow::setKeyboard(glyphon::KeyboardManager *manager)
{
    keyboard = manager;
}

void MainWindow::buildUi()
{
    clockTimer = new QTimer(this);
    clockTimer->setInterval(1000);
    connect(clockTimer, &QTimer::timeout, this, [this] {
        updateClock();
        if (sessionOverlay && sessionOverlay->isVisible())
            updateLoginDuration();
    });
    clockTimer->start();

    // Each widget is made under the parent it stays with: moving a built tree costs a second styling.
    auto *central = new QWidget(this);
    pageStack = new QStackedWidget(central);
    measurePage = new MeasurePage(engine, measurementModel, measurementStore, session, pageStack);
    measurePage->setObjectName("measurePage");
    connect(measurePage, &MeasurePage::statusMessage, this,
            [this](const QString &text) { statusBar()->showMessage(text); });
    pageStack->addWidget(measurePage);
    // The results page, the session card and the lock screen are built once the first window is on
    // screen, or when first needed; the audit and system pages come with the first sign-in prompt,
    // which builds them afresh anyway. Until then nobody sees them, and the first window shows sooner.

    setCentralWidget(central);
    auto *layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildSideBar();
    layout->addWidget(sideBar, 0);
    layout->addWidget(pageStack, 1);
    // The menu bar (empty, disabled together with the pages) comes with the hidden parts: it takes
    // no room, and its first making loads the style's images.

    auto *instrument = new QLabel(tr("仪器：模拟引擎"), this);
    instrument->setToolTip(tr("演示版使用模拟光谱引擎，未连接真实硬件"));
    userCell = new QLabel(this);
    clockCell = new QLabel(this);
    for (QLabel *cell : {instrument, userCell, clockCell}) {
        cell->setObjectName("statusCell");
        statusBar()->addPermanentWidget(cell);
    }
    userCell->hide();
    updateClock();

    applyNavPermissions();
    setMainEnabled(false);
    updateUserProfile();
}

void MainWindow::buildHiddenParts()
{
    buildResultsPage();
    buildSessionCard();
    buildLockOverlay();
    if (!menuWidget())
        menuBar()->setEnabled(centralWidget()->isEnabled());
}

void MainWindow::buildResultsPage()
{
    if (resultsPage)
        return;
    resultsPage = new ResultsPage(measurementModel, pageStack);
    pageStack->insertWidget(ResultsPageIndex, resultsPage);
}

void MainWindow::buildSessionCard()
{
    if (sessionCard)
        return;
    sessionOverlay = new UserSessionOverlay(this);
    sessionOverlay->setObjectName("sessionOverlay");
    sessionCard = new SessionCard(sessionOverlay);
    sessionOverlay->setCard(sessionCard);
    connect(sessionCard, &SessionCard::lockRequested, this, [this] {
        sessionOverlay->hide();
        lockSession();
    });
    connect(sessionCard, &SessionCard::logoutRequested, this, [this] {
        sessionOverlay->hide();
        onLogout();
    });
    connect(sessionCard, &SessionCard::changePasswordRequested, this, [this] {
        sessionOverlay->hide();
        changePassword();
    });
    connect(sessionCard, &SessionCard::exitRequested, this, [this] {
        sessionOverlay->hide();
        close();
    });
}

void MainWindow::buildLockOverlay()
{
    if (lockOverlay)
        return;
    lockOverlay = new LockOverlay(session, this);
    lockOverlay->setObjectName("lockOverlay");
    connect(lockOverlay, &LockOverlay::unlocked, this, &MainWindow::onUnlocked);
    connect(lockOverlay, &LockOverlay::logoutRequested, this, &MainWindow::onLogout);
}

void MainWindow::buildSideBar()
{
    sideBar = new SideBar(centralWidget());
    connect(sideBar, &SideBar::pageClicked, this, &MainWindow::showPageAt);
    connect(sideBar, &SideBar::profileClicked, this, [this] {
        buildSessionCard();
        updateUserProfile();
        sessionOverlay->showBlurredOver(this);
    });
    connect(sideBar, &SideBar::logoutClicked, this, &MainWindow::onLogout);
}

QWidget *MainWindow::buildSystemPage()
{
    auto *page = new QWidget(this);
    page->setObjectName("systemPage");
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(page);
    header->setObjectName("systemHeader");
    header->setAttribute(Qt::WA_StyledBackground, true);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 0, 12, 0);
    headerLayout->setSpacing(0);
    systemTabBar = new QTabBar(header);
    systemTabBar->setObjectName("systemTabBar");
    systemTabBar->setDrawBase(false);
    systemTabBar->setExpanding(false);
    systemTabBar->setFocusPolicy(Qt::NoFocus);
    systemTabBar->addTab(tr("用户管理"));
    systemTabBar->addTab(tr("角色管理"));
    headerLayout->addWidget(systemTabBar);
    headerLayout->addStretch();
    layout->addWidget(header);

    systemStack = new QStackedWidget(page);
    layout->addWidget(systemStack, 1);
    connect(systemTabBar, &QTabBar::currentChanged, this, [this](int index) {
        systemStack->setCurrentIndex(index);
        afterPageSwitch();
    });
    return page;
}

// The pages that show what the signed-in user asked for are built afresh for every login prompt, so
// nothing of one user's answers is left for the next. The first call builds the system page's frame.
void MainWindow::buildUserPages()
{
    // The pages after it take their places by index.
    buildResultsPage();
    if (!systemPage)
        systemPage = buildSystemPage();
    const auto toStatusBar = [this](const QString &text) { statusBar()->showMessage(text); };
    const int current = pageStack->currentIndex();
    // Taking out the page on show would bring another one up, whose requests would be answered with
    // refusals while nobody is signed in: the measure page, never rebuilt, stands in meanwhile.
    pageStack->setCurrentIndex(MeasurePageIndex);

    // The old pages go at once, and with them every answer still on its way to them: the bridge
    // answers only askers that exist. Every dialog over the window has returned before this runs,
    // so none of them is inside a frame of its own.
    delete auditPage;
    if (auditModel)
        auditModel->clear();
    auditPage = new AuditPage(session, auditModel, this);
    auditPage->setObjectName("auditPage");
    pageStack->insertWidget(AuditPageIndex, auditPage);
    if (pageStack->indexOf(systemPage) < 0)
        pageStack->insertWidget(SystemPageIndex, systemPage);
    connect(auditPage, &AuditPage::statusMessage, this, toStatusBar);

    delete userMgmtPage;
    delete roleMgmtPage;
    userMgmtPage = new UserMgmtPage(session, systemStack);
    userMgmtPage->setObjectName("userMgmtPage");
    connect(userMgmtPage, &UserMgmtPage::statusMessage, this, toStatusBar);
    roleMgmtPage = new RoleMgmtPage(session, systemStack);
    roleMgmtPage->setObjectName("roleMgmtPage");
    connect(roleMgmtPage, &RoleMgmtPage::statusMessage, this, toStatusBar);
    systemStack->insertWidget(UserTab, userMgmtPage);
    systemStack->insertWidget(RoleTab, roleMgmtPage);
    systemStack->setCurrentIndex(systemTabBar->currentIndex());
    if (current >= 0)
        pageStack->setCurrentIndex(current);
}

void MainWindow::updateClock()
{
    if (clockCell)
        clockCell->setText(clock->now().toString("yyyy-MM-dd HH:mm"));
}

void MainWindow::setMainEnabled(bool on)
{
    centralWidget()->setEnabled(on);
    if (QWidget *bar = menuWidget())
        bar->setEnabled(on);
}

// The lock screen only covers the window; the pages, the side bar and the status bar beneath are
// disabled too, so that nothing reaches them by another way (keyboard, accessibility actions).
void MainWindow::setCoveredByLock(bool covered)
{
    setMainEnabled(!covered);
    statusBar()->setEnabled(!covered);
}

bool MainWindow::systemAllowed() const
{
    return gate.isWorking() && session && session->isLoggedIn() && (session->permissions() & SessionCard::kAdminBit);
}

void MainWindow::applyNavPermissions()
{
    const bool allowed = systemAllowed();
    sideBar->setPageAllowed(SystemPageIndex, allowed);
    if (!allowed && pageStack->currentIndex() == SystemPageIndex)
        showPageAt(MeasurePageIndex);
}

void MainWindow::showPage(QWidget *page)
{
    const int index = page ? pageStack->indexOf(page) : -1;
    if (index >= 0)
        showPageAt(index);
}

void MainWindow::showPageAt(int index)
{
    if (index == SystemPageIndex && !systemAllowed()) {
        sideBar->setCurrentPage(pageStack->currentIndex());
        return;
    }
    if (index == pageStack->currentIndex()) {
        sideBar->setCurrentPage(index);
        return;
    }
    if (index == ResultsPageIndex)
        buildResultsPage();
    pageStack->setCurrentIndex(index);
    sideBar->setCurrentPage(index);
    afterPageSwitch();
}

void MainWindow::afterPageSwitch()
{
    QWidget *visible = pageStack->currentWidget();
    if (visible == systemPage)
        visible = systemStack->currentWidget();
    if (visible == roleMgmtPage)
        roleMgmtPage->refresh();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    for (QWidget *overlay : {static_cast<QWidget *>(sessionOverlay), static_cast<QWidget *>(lockOverlay)}) {
        if (overlay && overlay->isVisible())
            overlay->setGeometry(0, 0, width(), height());
    }
}

void MainWindow::startLoginFlow()
{
    QTimer::singleShot(0, this, &MainWindow::promptLogin);
}

void MainWindow::onLogout()
{
    if (session)
        session->logout();
}

void MainWindow::onLoggedOut()
{
    if (gate.endsWithSignOut()) {
        quit();
        return;
    }
    promptLogin();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (lockOverlay && lockOverlay->isVisible()) {
        event->ignore();
        return;
    }
    if (session && session->isLoggedIn()) {
        event->ignore();
        if (gate.handle(LoginGate::Event::Close))
            session->logout();
        return;
    }
    QMainWindow::closeEvent(event);
}

// The box names why the session ended.
static QString sessionEndText(int reason, int code)
{
    if (isStorageFailure(code))
        return storageFailureText(code);
    switch (reason) {
    case ORVIK_AUTH_SESSION_END_EXPIRED: return MainWindow::tr("会话已过期，请重新登录。");
    case ORVIK_AUTH_SESSION_END_USER_DISABLED: return MainWindow::tr("您的账户已被停用，会话已结束。");
    case ORVIK_AUTH_SESSION_END_USER_DELETED: return MainWindow::tr("您的账户已被删除，会话已结束。");
    case ORVIK_AUTH_SESSION_END_PASSWORD_RESET:
        return MainWindow::tr("您的密码已被管理员重置，会话已结束，请使用初始密码重新登录。");
    case ORVIK_AUTH_SESSION_END_REVOKED: return MainWindow::tr("会话已在别处被终止，请重新登录。");
    default: return MainWindow::tr("会话已失效，请重新登录。");
    }
}

// Rights changed in the database while the session runs.
void MainWindow::onRightsChanged()
{
    if (gate.state() != LoginGate::State::Working || !session || !session->isLoggedIn())
        return;
    if (!session->cmdPermitted()) {
        // As at a sign-in without the use permission: the window shuts and the program ends.
        gate.handle(LoginGate::Event::Withdraw);
        setMainEnabled(false);
        closeDialogsThen([this] { refuse(); });
        return;
    }
    const bool systemWasShown = sideBar->isPageShown(SystemPageIndex);
    applyNavPermissions();
    updateUserCell();
    updateUserProfile();
    // What the system page showed is no longer the user's to see.
    if (systemWasShown && !systemAllowed())
        closeDialogsThen([this] { buildUserPages(); });
}

void MainWindow::onSessionLost()
{
    endSessionWithBox(tr("会话失效"), sessionEndText(session->sessionEndReason(), session->sessionEndCode()),
                      "sessionLostBox");
}

// The manager has ended the session already: nothing more is done that the trail cannot hold.
void MainWindow::onTrailFailed(int code)
{
    endSessionWithBox(tr("审计追踪故障"), trailFailureText(code), "trailFailedBox");
}

void MainWindow::endSessionWithBox(const QString &title, const QString &text, const char *boxName)
{
    if (!gate.handle(LoginGate::Event::Prompt))
        return; // the prompt that follows is open already, or the program is ending
    unwindSession([this, title, text, boxName] {
        enterSignedOut();
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
        box.setObjectName(QLatin1String(boxName));
        box.exec();
        runLoginGate();
    });
}

void MainWindow::promptLogin()
{
    if (!gate.handle(LoginGate::Event::Prompt))
        return; // one login prompt at a time
    unwindSession([this] { runLoginGate(); });
}

// A dialog's exec() returns only when control gets back to its own event loop: the handler that
// learns of the session's end may run deep inside such loops, so the rest waits for them to return.
void MainWindow::unwindSession(std::function<void()> next)
{
    // Before anything moves the focus, which would commit the text still being composed.
    if (keyboard)
        keyboard->resetToEnglish();
    hideOverlays();
    setMainEnabled(false);
    closeDialogsThen(std::move(next));
}

void MainWindow::closeDialogsThen(std::function<void()> next)
{
    afterUnwind = std::move(next);
    closeSessionDialogs();
    if (unwinding.isEmpty()) {
        auto run = std::move(afterUnwind);
        afterUnwind = nullptr;
        run();
    }
}

void MainWindow::closeSessionDialogs()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(top);
        if (!dialog || !dialog->isVisible() || !openedOver(dialog, this) || unwinding.contains(dialog))
            continue;
        unwinding << dialog;
        // Queued: destroyed is emitted while the dialog's owner still unwinds its frame.
        connect(
            dialog, &QObject::destroyed, this,
            [this](QObject *gone) {
                unwinding.removeIf([gone](const QPointer<QObject> &d) { return !d || d.data() == gone; });
                if (!unwinding.isEmpty() || !afterUnwind)
                    return;
                QTimer::singleShot(0, this, [this] {
                    // Code after an exec() may have opened another box meanwhile; it goes the same way.
                    closeSessionDialogs();
                    if (!unwinding.isEmpty() || !afterUnwind)
                        return;
                    auto run = std::move(afterUnwind);
                    afterUnwind = nullptr;
                    run();
                });
            },
            Qt::DirectConnection);
        dialog->reject();
    }
}

// Runs while the gate prompts and moves it on by the prompt's outcome.
void MainWindow::runLoginGate()
{
    enterSignedOut();
    if (keyboard)
        keyboard->resetToEnglish();
    statusBar()->showMessage(tr("请登录"));

    const StationSettings settings = stationSettings();
    LoginDialog dialog(session, settings, this);
    dialog.setObjectName("loginDialog");
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (!accepted) {
        gate.handle(LoginGate::Event::Cancel);
        quit();
        return;
    }
    if (session && session->cmdPermitted()) {
        if (!passwordSettled(settings)) {
            gate.handle(LoginGate::Event::Defer); // signed out: the answer opens the gate again
            return;
        }
        enterWorking();
        Q_EMIT gateSettled(true);
        return;
    }
    refuse();
}

StationSettings MainWindow::stationSettings() const
{
    return settingsDirectory.isEmpty() ? StationSettings::forProgram() : StationSettings::load(settingsDirectory);
}

// A password handed out by an administrator, or one that has expired, is replaced before anything
// of the window works; cancelling signs the user out.
bool MainWindow::passwordSettled(const StationSettings &settings)
{
    if (!session->passwordChangeDue())
        return true;
    ChangePasswordDialog dialog(session, settings, true, this);
    dialog.setObjectName("changePasswordDialog");
    if (dialog.exec() == QDialog::Accepted)
        return true;
    session->logout();
    return false;
}

void MainWindow::changePassword()
{
    if (!session || !session->isLoggedIn() || session->isDomainUser())
        return;
    ChangePasswordDialog dialog(session, stationSettings(), false, this);
    dialog.setObjectName("changePasswordDialog");
    if (dialog.exec() == QDialog::Accepted)
        statusBar()->showMessage(tr("密码已修改"), 3000);
}

void MainWindow::enterSignedOut()
{
    hideOverlays();
    setCoveredByLock(false);
    setMainEnabled(false);
    userCell->clear();
    userCell->hide();
    applyNavPermissions();
    if (measurementModel)
        measurementModel->clear();
    measurePage->resetForNewSession();
    buildUserPages();
    loginTime = QDateTime();
    updateUserProfile();
}

void MainWindow::enterWorking()
{
    gate.handle(LoginGate::Event::Admit);
    setMainEnabled(true);
    applyNavPermissions();
    updateUserCell();
    loginTime = clock->now();
    updateUserProfile();
    if (measurementModel)
        measurementModel->loadFromStore(measurementStore);
    const int rows = measurementModel ? measurementModel->rowCount() : 0;
    statusBar()->showMessage(tr("登录成功，%1 已就绪（%2 条历史测量）").arg(productName()).arg(rows));
}

// Signed in without the station's use permission: the window stays shut and the program ends 5
// seconds after the user has read why, signing the session out first so the trail holds its end.
void MainWindow::refuse()
{
    gate.handle(LoginGate::Event::Refuse);
    setCoveredByLock(false);
    setMainEnabled(false);
    userCell->clear();
    userCell->hide();
    applyNavPermissions();
    loginTime = QDateTime();
    QMessageBox box(QMessageBox::Warning, tr("权限不足"),
                    tr("您没有使用本仪器的权限。") + "\n\n" + tr("请联系管理员分配角色。") + "\n\n"
                        + tr("应用程序将在 5 秒后自动关闭。"),
                    QMessageBox::Ok, this);
    box.setObjectName("refusedBox");
    box.exec();
    Q_EMIT gateSettled(false);
    clock->singleShot(5000, this, [this] {
        if (!session || !session->isLoggedIn()) {
            quit();
            return;
        }
        gate.handle(LoginGate::Event::Expire); // the sign-out's answer ends the program
        session->logout();
    });
}

// The unlock may have renewed the rights: the navigation and the use permission are checked again.
void MainWindow::onUnlocked()
{
    if (!gate.isSettled() || !session || !session->isLoggedIn())
        return;
    if (!session->cmdPermitted()) {
        refuse();
        return;
    }
    // A password that came due while the station stood locked is replaced before the window works.
    if (!passwordSettled(stationSettings()))
        return;
    setCoveredByLock(false);
    applyNavPermissions();
    updateUserCell();
    updateUserProfile();
    statusBar()->showMessage(tr("会话已解锁"), 3000);
}

void MainWindow::hideOverlays()
{
    for (QWidget *overlay : {static_cast<QWidget *>(sessionOverlay), static_cast<QWidget *>(lockOverlay)})
        if (overlay)
            overlay->hide();
}

void MainWindow::lockSession()
{
    if (!session || !session->isLoggedIn())
        return;
    // Nobody waits for the event: a trail that cannot write it stops the station by trailFailed.
    session->logAuditEvent(this, "LOCK", QStringLiteral("session:%1").arg(session->username()), QString(), QString(),
                           QString(), AuditEventType::Session, AuditOutcome::Success, [](const AuditLogAnswer &) {});
    if (keyboard)
        keyboard->resetToEnglish();
    // What was done before the lock does not stretch the session over the time under it.
    session->discardInput();
    buildLockOverlay();
    lockOverlay->lockNow();
    if (lockOverlay->isVisible())
        setCoveredByLock(true);
}

void MainWindow::updateUserCell()
{
    const bool admin = session->permissions() & SessionCard::kAdminBit;
    userCell->setText(tr("当前用户：%1%2").arg(session->username(), admin ? tr("（管理员）") : QString()));
    userCell->show();
}

void MainWindow::updateUserProfile()
{
    SessionProfile profile;
    if (gate.isWorking() && session && session->isLoggedIn()) {
        profile.signedIn = true;
        profile.username = session->username();
        profile.domainUser = session->isDomainUser();
        profile.permissions = session->permissions();
        profile.loginTime = loginTime;
    } else {
        loginTime = QDateTime();
    }
    // A card not built yet would show what a fresh one shows.
    if (profile.signedIn)
        buildSessionCard();
    if (sessionCard)
        sessionCard->setProfile(profile);
    sideBar->setProfile(profile);
    updateLoginDuration();
}

void MainWindow::updateLoginDuration()
{
    if (sessionCard)
        sessionCard->setDuration(clock->now());
}

void MainWindow::quit()
{
    if (quitAction)
        quitAction();
}

} // namespace sorvane
