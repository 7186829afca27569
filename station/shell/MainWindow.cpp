// The main window's frame, navigation and status bar, the profile display and the login gate. It
// reads the signed-in state from the session manager and changes only on the manager's signals.
#include "MainWindow.h"

#include "AuditModel.h"
#include "AuditPage.h"
#include "ChangePasswordDialog.h"
#include "LockOverlay.h"
#include "LoginDialog.h"
#include "MeasurePage.h"
#include "MeasurementModel.h"
#include "ProductName.h"
#include "ResultsPage.h"
#include "RoleMgmtPage.h"
#include "SessionManager.h"
#include "StationClock.h"
#include "StationSettings.h"
#include "UserMgmtPage.h"
#include "UserSessionOverlay.h"

#include <KeyboardManager.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvane {

namespace {

const char kWindowSheet[] =
    "QMainWindow { background: #C3CFDC; }"
    "QWidget#systemHeader { background: #FFFFFF; border-bottom: 1px solid #B2BFCE; }"
    "QTabBar#systemTabBar::tab { background: transparent; color: #454F5C; padding: 10px 18px; border: none;"
    " border-bottom: 2px solid transparent; }"
    "QTabBar#systemTabBar::tab:selected { color: #1E5AA8; font-weight: 600; border-bottom: 2px solid #1E5AA8; }"
    "QTabBar#systemTabBar::tab:hover:!selected { color: #111C28; }"
    "QMenuBar { background: #EDF1F6; border-bottom: 1px solid #B2BFCE; }"
    "QMenuBar::item { padding: 6px 12px; color: #111C28; }"
    "QMenuBar::item:selected { background: #E8F0FA; }"
    "QStatusBar { background: #EDF1F6; border-top: 1px solid #B2BFCE; color: #454F5C; }"
    "QStatusBar::item { border: none; }"
    "QLabel#statusCell { color: #454F5C; padding: 0 10px; border-left: 1px solid #B2BFCE; }";

const char kSideBarSheet[] =
    "QFrame#sideBar { background: #16437E; border: none; }"
    "QPushButton[nav=\"true\"] { background: transparent; color: #C8D6EA; border: none;"
    " border-left: 3px solid transparent; border-right: 3px solid transparent; border-radius: 0; padding: 0;"
    " min-height: 52px; font-size: 15px; font-weight: 600; }"
    "QPushButton[nav=\"true\"]:hover:enabled:!checked { background: #1D5191; color: #F7FAFD; }"
    "QPushButton[nav=\"true\"]:pressed:enabled { background: #2A65B0; color: #F7FAFD; }"
    "QPushButton[nav=\"true\"]:checked { background: #2A65B0; color: #F7FAFD; border-left: 3px solid #F7FAFD; }"
    "QPushButton[nav=\"true\"]:disabled { background: transparent; color: #7A93B8; }"
    "QPushButton[nav=\"true\"]:checked:disabled { background: #1D5191; border-left: 3px solid #7A93B8; }"
    "QPushButton#sideProfileBtn { background: transparent; border: none; border-top: 1px solid #24558F;"
    " border-radius: 0; padding: 0; min-height: 75px; max-height: 75px; }"
    "QPushButton#sideProfileBtn:hover:enabled { background: #1D5191; }"
    "QPushButton#sideProfileBtn:pressed:enabled { background: #2A65B0; }"
    "QPushButton#sideProfileBtn:disabled { background: transparent; }"
    "QLabel#profileAvatar { background: #FFFFFF; color: #174A8C; border-radius: 17px; font-size: 14px;"
    " font-weight: bold; }"
    "QLabel#profileAvatar:disabled { background: #7A93B8; color: #16437E; }"
    "QLabel#profileName { background: transparent; color: #C8D6EA; font-size: 12px; }"
    "QLabel#profileName:disabled { color: #7A93B8; }"
    "QPushButton#sideLogoutBtn { background: transparent; color: #C8D6EA; border: none;"
    " border-top: 1px solid #24558F; border-radius: 0; padding: 0; min-height: 44px; font-size: 13px;"
    " font-weight: 600; }"
    "QPushButton#sideLogoutBtn:hover:enabled { background: #1D5191; color: #F7FAFD; }"
    "QPushButton#sideLogoutBtn:pressed:enabled { background: #2A65B0; color: #F7FAFD; }"
    "QPushButton#sideLogoutBtn:disabled { background: transparent; color: #7A93B8; }";

constexpr int kNameWidth = 76;

// Whether widget was opened over window, directly or over one of its pages and dialogs.
bool openedOver(const QWidget *widget, const QWidget *window)
{
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget())
        if (w == window)
            return true;
    return false;
}

} // namespace

MainWindow::MainWindow(SessionManager *session, TolvarEngine *engine, MeasurementModel *model,
                       MeasurementStore *store, AuditModel *auditModel, QWidget *parent)
    : QMainWindow(parent), session(session), engine(engine), measurementModel(model),
      measurementStore(store), auditModel(auditModel), clock(StationClock::system()),
      quitAction([] { QCoreApplication::quit(); })
{
    setWindowTitle(productName());
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(1200, 800);
    buildUi();
    if (session) {
        connect(session, &SessionManager::loggedOut, this, &MainWindow::onLoggedOut);
        connect(session, &SessionManager::sessionLost, this, &MainWindow::onSessionLost);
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
    setStyleSheet(QString::fromUtf8(kWindowSheet));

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
    layout->addWidget(buildSideBar(), 0);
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

QWidget *MainWindow::buildSideBar()
{
    auto *bar = new QFrame(centralWidget());
    bar->setObjectName("sideBar");
    bar->setFixedWidth(84);
    bar->setStyleSheet(QString::fromUtf8(kSideBarSheet));
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(2);

    navGroup = new QButtonGroup(this);
    navGroup->setExclusive(true);
    const struct {
        const char *text;
        const char *name;
    } nav[] = {{"检测", "navMeasureBtn"}, {"结果", "navResultsBtn"}, {"审计", "navAuditBtn"}, {"系统", "navSystemBtn"}};
    for (int i = 0; i < 4; ++i) {
        auto *button = new QPushButton(tr(nav[i].text), bar);
        button->setObjectName(QString::fromLatin1(nav[i].name));
        button->setProperty("nav", true);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        navGroup->addButton(button);
        layout->addWidget(button);
        navButtons << button;
        connect(button, &QPushButton::clicked, this, [this, i] { showPageAt(i); });
    }
    navButtons[MeasurePageIndex]->setChecked(true);
    layout->addStretch();

    profileButton = new QPushButton(bar);
    profileButton->setObjectName("sideProfileBtn");
    profileButton->setFocusPolicy(Qt::NoFocus);
    profileButton->setCursor(Qt::PointingHandCursor);
    auto *profile = new QVBoxLayout(profileButton);
    profile->setContentsMargins(4, 6, 4, 4);
    profile->setSpacing(3);
    profileAvatar = new QLabel("U", profileButton);
    profileAvatar->setObjectName("profileAvatar");
    profileAvatar->setFixedSize(34, 34);
    profileAvatar->setAlignment(Qt::AlignCenter);
    profileName = new QLabel(tr("未登录"), profileButton);
    profileName->setObjectName("profileName");
    profileName->setAlignment(Qt::AlignCenter);
    for (QLabel *label : {profileAvatar, profileName})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    profile->addWidget(profileAvatar, 0, Qt::AlignHCenter);
    profile->addWidget(profileName);
    layout->addWidget(profileButton);
    connect(profileButton, &QPushButton::clicked, this, [this] {
        buildSessionCard();
        updateUserProfile();
        sessionOverlay->showBlurredOver(this);
    });

    auto *logout = new QPushButton(tr("登出"), bar);
    logout->setObjectName("sideLogoutBtn");
    logout->setFocusPolicy(Qt::NoFocus);
    logout->setCursor(Qt::PointingHandCursor);
    layout->addWidget(logout);
    connect(logout, &QPushButton::clicked, this, &MainWindow::onLogout);
    return bar;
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

    if (auditPage) {
        QObject::disconnect(session, nullptr, auditPage, nullptr);
        pageStack->removeWidget(auditPage);
        auditPage->deleteLater();
    }
    if (auditModel)
        auditModel->clear();
    auditPage = new AuditPage(session, auditModel, this);
    auditPage->setObjectName("auditPage");
    pageStack->insertWidget(AuditPageIndex, auditPage);
    if (pageStack->indexOf(systemPage) < 0)
        pageStack->insertWidget(SystemPageIndex, systemPage);
    connect(auditPage, &AuditPage::statusMessage, this, toStatusBar);

    for (QWidget *old : {static_cast<QWidget *>(userMgmtPage), static_cast<QWidget *>(roleMgmtPage)}) {
        if (old) {
            QObject::disconnect(session, nullptr, old, nullptr);
            systemStack->removeWidget(old);
            old->deleteLater();
        }
    }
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
    return working && session && session->isLoggedIn() && (session->permissions() & SessionCard::kAdminBit);
}

void MainWindow::applyNavPermissions()
{
    const bool allowed = systemAllowed();
    QPushButton *system = navButtons[SystemPageIndex];
    system->setVisible(allowed);
    system->setEnabled(allowed);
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
        navButtons[pageStack->currentIndex()]->setChecked(true);
        return;
    }
    if (index == pageStack->currentIndex()) {
        navButtons[index]->setChecked(true);
        return;
    }
    if (index == ResultsPageIndex)
        buildResultsPage();
    pageStack->setCurrentIndex(index);
    navButtons[index]->setChecked(true);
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
    if (closing) {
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
        if (!closing) {
            closing = true;
            ending = true;
            session->logout();
        }
        return;
    }
    QMainWindow::closeEvent(event);
}

// The box names why the session ended.
static QString sessionEndText(int reason)
{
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
    if (!working || gateBusy || ending || !session || !session->isLoggedIn())
        return;
    if (!session->cmdPermitted()) {
        // As at a sign-in without the use permission: the window shuts and the program ends.
        working = false;
        setMainEnabled(false);
        closeDialogsThen([this] { refuse(); });
        return;
    }
    const bool systemWasShown = !navButtons[SystemPageIndex]->isHidden();
    applyNavPermissions();
    updateUserCell();
    updateUserProfile();
    // What the system page showed is no longer the user's to see.
    if (systemWasShown && !systemAllowed())
        closeDialogsThen([this] { buildUserPages(); });
}

void MainWindow::onSessionLost()
{
    if (gateBusy || ending)
        return; // the prompt that follows is open already, or the program is ending
    gateBusy = true;
    unwindSession([this] {
        enterSignedOut();
        QMessageBox box(QMessageBox::Warning, tr("会话失效"), sessionEndText(session->sessionEndReason()),
                        QMessageBox::Ok, this);
        box.setObjectName("sessionLostBox");
        box.exec();
        runLoginGate();
    });
}

void MainWindow::promptLogin()
{
    if (gateBusy || ending)
        return; // one login prompt at a time
    gateBusy = true;
    unwindSession([this] { runLoginGate(); });
}

// A dialog's exec() returns only when control gets back to its own event loop: the handler that
// learns of the session's end may run deep inside such loops, so the rest waits for them to return.
void MainWindow::unwindSession(std::function<void()> next)
{
    hideOverlays();
    setMainEnabled(false);
    // Late answers to the old pages would open boxes of their own under the next sign-in.
    for (QWidget *page : {static_cast<QWidget *>(auditPage), static_cast<QWidget *>(userMgmtPage),
                          static_cast<QWidget *>(roleMgmtPage)})
        if (page && session)
            QObject::disconnect(session, nullptr, page, nullptr);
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
        connect(dialog, &QObject::destroyed, this, [this](QObject *gone) {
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
        }, Qt::DirectConnection);
        dialog->reject();
    }
}

// Runs with gateBusy set and clears it once the gate has settled.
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
        ending = true;
        gateBusy = false;
        quit();
        return;
    }
    if (session && session->cmdPermitted()) {
        if (!passwordSettled(settings)) {
            gateBusy = false; // signed out: the answer opens the gate again
            return;
        }
        enterWorking();
        gateBusy = false;
        Q_EMIT gateSettled(true);
        return;
    }
    refuse();
    gateBusy = false;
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
    working = false;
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
    working = true;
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
    working = false;
    setCoveredByLock(false);
    setMainEnabled(false);
    userCell->clear();
    userCell->hide();
    applyNavPermissions();
    loginTime = QDateTime();
    ending = true;
    QMessageBox box(QMessageBox::Warning, tr("权限不足"),
                    tr("您没有使用本仪器的权限。") + "\n\n" + tr("请联系管理员分配角色。") + "\n\n" +
                        tr("应用程序将在 5 秒后自动关闭。"),
                    QMessageBox::Ok, this);
    box.setObjectName("refusedBox");
    box.exec();
    Q_EMIT gateSettled(false);
    clock->singleShot(5000, this, [this] {
        if (!session || !session->isLoggedIn()) {
            quit();
            return;
        }
        closing = true; // the sign-out's answer ends the program
        session->logout();
    });
}

// The unlock may have renewed the rights: the navigation and the use permission are checked again.
void MainWindow::onUnlocked()
{
    if (gateBusy || ending || !session || !session->isLoggedIn())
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
    session->logAuditEvent("LOCK", QStringLiteral("session:%1").arg(session->username()), QString(), QString(),
                           QString(), 1, 0);
    if (keyboard)
        keyboard->resetToEnglish();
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
    if (working && session && session->isLoggedIn()) {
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
    const QString initial = profile.signedIn ? SessionCard::initialOf(profile.username) : QStringLiteral("U");
    profileAvatar->setText(initial);
    const QString name = profile.signedIn ? profile.username : tr("未登录");
    profileName->ensurePolished();
    profileName->setText(QFontMetrics(profileName->font()).elidedText(name, Qt::ElideRight, kNameWidth));
    profileButton->setToolTip(profile.signedIn ? profile.username : QString());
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
