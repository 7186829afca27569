// The main window against the real session manager and libraries on temporary files: the navigation
// rule and the role tab refresh, the login gate with its refusal and 5-second exit on a fake clock,
// one prompt per sign-out or session loss, the rights checked again after an unlock, and nothing of
// one user's data left for the next. HALVO_SHOT_DIR set: the signed-in window is saved there.
#include "AuditModel.h"
#include "ErrorText.h"
#include "LockOverlay.h"
#include "LoginDialog.h"
#include "Look.h"
#include "MainWindow.h"
#include "MeasurementModel.h"
#include "MeasurementStore.h"
#include "ResultsPage.h"
#include "RoleMgmtPage.h"
#include "SessionCard.h"
#include "ShellTestSupport.h"
#include "StationClock.h"
#include "TolvarEngine.h"
#include "UserMgmtPage.h"
#include "UserSessionOverlay.h"

#include <sqlite3.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <KeyboardManager.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// A clock the test sets and timers the test fires.
class FakeClock : public StationClock
{
public:
    struct Shot
    {
        int ms;
        qint64 due; // on the fake clock's elapsed time
        QPointer<QObject> context;
        std::function<void()> action;
    };

    QDateTime now() const override { return current; }
    void singleShot(int ms, QObject *context, std::function<void()> action) override
    {
        shots.push_back({ms, elapsed + ms, QPointer<QObject>(context), std::move(action)});
    }
    // Moves the clock on by ms and runs every timer that has come due.
    void advance(int ms)
    {
        current = current.addMSecs(ms);
        elapsed += ms;
        for (Shot &shot : shots) {
            if (shot.action && shot.context && shot.due <= elapsed) {
                auto action = std::move(shot.action);
                shot.action = nullptr;
                action();
            }
        }
    }

    QDateTime current = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53));
    qint64 elapsed = 0;
    std::vector<Shot> shots;
};

QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The page of that name the window shows now; the pages of an earlier session may linger until
// their deferred deletion.
QWidget *livePage(QWidget *window, const char *name)
{
    for (QWidget *page : window->findChildren<QWidget *>(name)) {
        auto *stack = qobject_cast<QStackedWidget *>(page->parentWidget());
        if (stack && stack->indexOf(page) >= 0)
            return page;
    }
    return nullptr;
}

// Acts on the modal dialogs that the window opens in nested event loops, from inside those loops:
// each step waits for a modal widget of its name and for its condition, then runs once; the steps
// for one name run in the order given.
class ModalDriver : public QObject
{
public:
    struct Step
    {
        QString name;
        std::function<void(QWidget *)> action;
        std::function<bool()> ready;
    };
    ModalDriver()
    {
        connect(&poll, &QTimer::timeout, this, [this] { tick(); });
        poll.start(5);
    }
    void then(const QString &name, std::function<void(QWidget *)> action, std::function<bool()> ready = {})
    {
        steps.push_back({name, std::move(action), std::move(ready)});
    }
    int opened(const QString &name) const { return seen.value(name); }
    int mostAtOnce = 0; // the most login dialogs alive at one time

private:
    void tick()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (modal != last) {
            last = modal;
            ++seen[modal->objectName()];
        }
        mostAtOnce = qMax(mostAtOnce, countLoginDialogs());
        // The first step for this dialog, in the order they were given; Qt's own boxes and file
        // dialogs go by their title.
        const auto it = std::find_if(steps.begin(), steps.end(), [&](const Step &s) {
            return s.name == modal->objectName() || s.name == modal->windowTitle();
        });
        if (it == steps.end() || (it->ready && !it->ready()))
            return;
        Step step = *it;
        steps.erase(it);
        step.action(modal);
    }
    static int countLoginDialogs()
    {
        int n = 0;
        for (QWidget *w : QApplication::allWidgets())
            n += qobject_cast<LoginDialog *>(w) != nullptr;
        return n;
    }

    QTimer poll;
    std::vector<Step> steps;
    QPointer<QWidget> last;
    QHash<QString, int> seen;
};

void signInWith(QWidget *dialog, const QString &name, const QString &password)
{
    const auto edits = dialog->findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits)
        edit->setText(edit->echoMode() == QLineEdit::Normal ? name : password);
    QTest::mouseClick(buttonWithText(dialog, "登录"), Qt::LeftButton);
    // A refused sign-in would hold the test inside the dialog's loop: give up on it in time.
    QTimer::singleShot(kAnswerWaitMs, dialog, [dialog] {
        qWarning() << "sign-in not accepted:" << dialog->findChild<QLabel *>("hint")->text();
        static_cast<QDialog *>(dialog)->reject();
    });
}

void closeBox(QWidget *box)
{
    static_cast<QMessageBox *>(box)->accept();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyLook(qApp); }
    void init();
    void cleanup();

    void beforeLoginOnlyTheMeasurePageShows();
    void systemPageFollowsTheAdministratorBit_data();
    void systemPageFollowsTheAdministratorBit();
    void roleTabRefreshesOnlyWhenItBecomesVisible();
    void refusedUserEndsFiveSecondsAfterTheBox();
    void cancelledLoginEndsTheProgram();
    void eachEndOfSessionPromptsOnce_data();
    void eachEndOfSessionPromptsOnce();
    void nextUserSeesNothingOfThePrevious();
    void answersToTheOldPagesGoWithThem();
    void sessionEndClosesTheOpenDialogsFirst_data();
    void sessionEndClosesTheOpenDialogsFirst();
    void closingSignsOutFirstAndNeverWhileLocked_data();
    void closingSignsOutFirstAndNeverWhileLocked();
    void validationEndNamesItsReason_data();
    void validationEndNamesItsReason();
    void rightsFollowTheDatabaseAtEachValidation();
    void rightsFollowTheDatabaseWhileNobodyWorks();
    void onlyWorkExtendsTheSession_data();
    void onlyWorkExtendsTheSession();
    void trailFailureStopsTheStationWithOneBox();
    void lockWritesOneEventAndUnlockChecksTheRightsAgain();
    void lockDisablesWhatItCovers();
    void hiddenPartsAheadOrWhenNeeded_data();
    void hiddenPartsAheadOrWhenNeeded();
    void keyboardIsEnglishAtEveryPromptAndLock();
    void signOutDropsTheComposition();
    void duePasswordIsChangedBeforeTheWindowWorks_data();
    void duePasswordIsChangedBeforeTheWindowWorks();
    void cancellingTheDueChangeSignsOut();
    void passwordDueByTheUnlockIsChangedFirst();
    void sessionCardChangesTheOwnPassword();
    void dialogsStayAboveTheKeyboard_data();
    void dialogsStayAboveTheKeyboard();
    void signedInWindowPicture();
    void drawnWholeWithLongNames_data();
    void drawnWholeWithLongNames();

private:
    // Signs the user in through the window's login dialog and waits until the gate settled.
    bool signIn(const QString &name, const QString &password, bool expectWorking = true);
    QString passwordOf(const QString &name) const { return passwords.value(name); }
    QPushButton *nav(const char *name) const { return window->findChild<QPushButton *>(name); }
    QStackedWidget *pages() const { return window->centralWidget()->findChild<QStackedWidget *>(); }
    QLabel *userCell() const;
    // Ends the signed-in session behind the station's back and lets the validation find out.
    void loseSession();
    // Disables the user as another station would and lets the validation find out.
    void disableElsewhere(const QString &name)
    {
        changeElsewhere("UPDATE users SET status = 2 WHERE username = '" + name + "';");
    }
    // Runs a statement on the authentication database as another station would, then validates,
    // after input at the station or, without input, as while nobody works.
    void changeElsewhere(const QString &sql, bool input = true);
    // Acts in the library as the administrator of another station while the worker is idle, then
    // lets the validation find out.
    void asAdminElsewhere(const std::function<void(orvik_auth_session *)> &act);
    QString roleIdOf(const QString &name);

    std::unique_ptr<Station> station;
    std::unique_ptr<TolvarEngine> engine;
    std::unique_ptr<MeasurementModel> model;
    std::unique_ptr<MeasurementStore> store;
    std::unique_ptr<AuditModel> auditModel;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ModalDriver> driver;
    FakeClock clock;
    QHash<QString, QString> passwords;
    // Looked up while the administrator is signed in: a listing asked for later is refused, and the
    // window's pages answer a refusal with a box of their own.
    QHash<QString, QString> roleIds;
    int quits = 0;
};

void TestMainWindow::init()
{
    station = std::make_unique<Station>();
    QVERIFY(station->open(true));
    SessionManager *m = station->manager.get();
    QCOMPARE(answerOf<Outcome>([&](const QObject *asker, auto done) {
                 m->initAudit(asker, station->path("audit.db"), station->path("chain.db"), station->path("chain.key"),
                              done);
             }),
             auditOutcome(0));
    QCOMPARE(signInAs(m, kAdmin, kAdminPw).outcome, authOutcome(0));
    // Operators may use the station; guests may not.
    for (const auto &role : {std::pair<const char *, quint32>{"Operator", 3u}, {"Guest", 1u}}) {
        const auto created = answerOf<RoleOpAnswer>(
            [&](const QObject *asker, auto done) { m->createRole(asker, role.first, QString(), role.second, done); });
        QVERIFY(created && created->outcome.ok());
    }
    QFile xml(station->path("perms.xml"));
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write("<APPLICATION NAME=\"halvo_station\"><CMDACCESS><CMD ID=\"1\" NAME=\"Operate\">"
              "<GRANT>Administrator</GRANT><GRANT>Operator</GRANT></CMD></CMDACCESS></APPLICATION>");
    xml.close();
    const auto imported = answerOf<AppPermImportAnswer>([&](const QObject *asker, auto done) {
        m->importAppPermissions(asker, "halvo_station", xml.fileName(), done);
    });
    QVERIFY(imported);
    QCOMPARE(imported->outcome, authOutcome(0));
    passwords.insert(kAdmin, kAdminPw);
    for (const auto &user : {std::pair<QString, QString>{"bob", "Operator"}, {"carl", "Guest"}}) {
        const QString roleId = roleIdOf(user.second);
        roleIds.insert(user.second, roleId);
        const auto made = answerOf<UserCreatedAnswer>(
            [&](const QObject *asker, auto done) { m->createUser(asker, user.first, "", "", roleId, done); });
        QVERIFY(made && made->outcome.ok());
        QVERIFY(made->roleOutcome.ok());
        passwords.insert(user.first, made->tempPassword);
    }
    QSignalSpy out(m, &SessionManager::loggedOut);
    m->logout();
    QVERIFY(out.wait(kAnswerWaitMs));
    // As if they had chosen their passwords already: the tests of the change sign in afresh.
    QVERIFY(execSql(station->path("auth.db"), "UPDATE users SET must_change_password = 0;"));

    engine = std::make_unique<TolvarEngine>();
    model = std::make_unique<MeasurementModel>();
    store = std::make_unique<MeasurementStore>();
    QCOMPARE(store->open(station->path("measurements.db")), 0);
    auditModel = std::make_unique<AuditModel>();
    window = std::make_unique<MainWindow>(m, engine.get(), model.get(), store.get(), auditModel.get());
    clock = FakeClock();
    window->setClock(&clock);
    window->setQuitAction([this] { ++quits; });
    window->setSettingsDirectory(station->dir.path());
    quits = 0;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    driver = std::make_unique<ModalDriver>();
}

void TestMainWindow::cleanup()
{
    driver.reset();
    window.reset();
    auditModel.reset();
    store.reset();
    model.reset();
    engine.reset();
    station.reset();
}

QString TestMainWindow::roleIdOf(const QString &name)
{
    SessionManager *m = station->manager.get();
    const auto listed = answerOf<RolesAnswer>([m](const QObject *asker, auto done) { m->listRoles(asker, done); });
    for (const RoleInfo &role : listed ? listed->roles : QList<RoleInfo>())
        if (role.roleName == name)
            return role.roleId;
    return QString();
}

bool TestMainWindow::signIn(const QString &name, const QString &password, bool expectWorking)
{
    QSignalSpy settled(window.get(), &MainWindow::gateSettled);
    driver->then("loginDialog", [=](QWidget *dialog) { signInWith(dialog, name, password); });
    if (!settled.wait(kAnswerWaitMs))
        return false;
    return settled.first().value(0).toBool() == expectWorking;
}

QLabel *TestMainWindow::userCell() const
{
    for (QLabel *cell : window->statusBar()->findChildren<QLabel *>("statusCell"))
        if (cell->text().isEmpty() || cell->text().startsWith("当前用户"))
            return cell;
    return nullptr;
}

void TestMainWindow::loseSession()
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(station->path("auth.db").toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET status = status + 1;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    station->manager->noteInput(); // the validation extends
    station->manager->validateNow();
}

void TestMainWindow::changeElsewhere(const QString &sql, bool input)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(station->path("auth.db").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000); // the worker may be writing just now
    QCOMPARE(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    if (input)
        station->manager->noteInput(); // the validation extends
    station->manager->validateNow();
}

void TestMainWindow::asAdminElsewhere(const std::function<void(orvik_auth_session *)> &act)
{
    QVERIFY(settle(station->manager.get()));
    orvik_auth_session *admin = nullptr;
    QCOMPARE(orvik_auth_authenticate(kAdmin.toUtf8().constData(), kAdminPw.toUtf8().constData(), 0, nullptr, nullptr,
                                     &admin),
             0);
    act(admin);
    orvik_auth_logout(admin);
    station->manager->noteInput(); // the validation extends
    station->manager->validateNow();
}

void TestMainWindow::beforeLoginOnlyTheMeasurePageShows()
{
    QCOMPARE(pages()->currentIndex(), int(MainWindow::MeasurePageIndex));
    QVERIFY(nav("navMeasureBtn")->isChecked());
    QVERIFY(nav("navSystemBtn")->isHidden());
    QVERIFY(!window->centralWidget()->isEnabled());
    QVERIFY(userCell() && userCell()->isHidden());
    const auto cells = window->statusBar()->findChildren<QLabel *>("statusCell");
    QVERIFY(std::any_of(cells.begin(), cells.end(), [](QLabel *c) { return c->text() == "2026-03-14 09:26"; }));
    QCOMPARE(window->findChild<QLabel *>("profileName")->text(), QStringLiteral("未登录"));
}

void TestMainWindow::systemPageFollowsTheAdministratorBit_data()
{
    // clang-format off
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("admin");
    QTest::newRow("administrator") << kAdmin << true;
    QTest::newRow("operator") << "bob" << false;
    // clang-format on
}

void TestMainWindow::systemPageFollowsTheAdministratorBit()
{
    QFETCH(QString, user);
    QFETCH(bool, admin);
    window->startLoginFlow();
    QVERIFY(signIn(user, passwordOf(user)));
    QVERIFY(window->centralWidget()->isEnabled());
    QCOMPARE(nav("navSystemBtn")->isVisible(), admin);
    QCOMPARE(userCell()->text(), QStringLiteral("当前用户：%1%2").arg(user, admin ? "（管理员）" : ""));
    QVERIFY(userCell()->isVisible());
    QCOMPARE(window->findChild<QLabel *>("roleLabel")->text(),
             admin ? QStringLiteral("Administrator 管理员") : QStringLiteral("普通用户"));
    QCOMPARE(window->findChild<QLabel *>("profileAvatar")->text(), user.left(1).toUpper());

    // No other route reaches the system page either.
    QWidget *system = window->findChild<QWidget *>("systemPage");
    window->showPage(system);
    QCOMPARE(pages()->currentWidget() == system, admin);
    QCOMPARE(nav("navSystemBtn")->isChecked(), admin);
    if (!admin)
        QVERIFY(nav("navMeasureBtn")->isChecked());

    // Signing out while the system page is current gives way to the measure page.
    driver->then("loginDialog", [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    QTest::mouseClick(window->findChild<QPushButton *>("sideLogoutBtn"), Qt::LeftButton);
    QTRY_COMPARE(quits, 1);
    QCOMPARE(pages()->currentIndex(), int(MainWindow::MeasurePageIndex));
    QVERIFY(nav("navMeasureBtn")->isChecked());
    QVERIFY(nav("navSystemBtn")->isHidden());
}

void TestMainWindow::roleTabRefreshesOnlyWhenItBecomesVisible()
{
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    SessionManager *m = station->manager.get();
    // The role tab's own lists: the user tab lists the roles for its own choices.
    auto *rolePage = window->findChild<RoleMgmtPage *>();
    QVERIFY(rolePage);
    QSignalSpy listed(rolePage->findChild<QTableView *>()->model(), &QAbstractItemModel::modelReset);
    QTabBar *tabs = window->findChild<QTabBar *>("systemTabBar");
    const auto answersTo = [&](const std::function<void()> &act) {
        QVERIFY(settle(m));
        listed.clear();
        act();
        QVERIFY(settle(m));
    };

    answersTo([&] { QTest::mouseClick(nav("navSystemBtn"), Qt::LeftButton); });
    QCOMPARE(tabs->currentIndex(), int(MainWindow::UserTab));
    answersTo([&] { tabs->setCurrentIndex(MainWindow::RoleTab); });
    QVERIFY(listed.size() > 0);
    answersTo([&] { QTest::mouseClick(nav("navSystemBtn"), Qt::LeftButton); });
    QCOMPARE(listed.size(), 0); // the page is current already
    answersTo([&] { QTest::mouseClick(nav("navResultsBtn"), Qt::LeftButton); });
    QCOMPARE(listed.size(), 0);
    answersTo([&] { QTest::mouseClick(nav("navSystemBtn"), Qt::LeftButton); });
    QVERIFY(listed.size() > 0);
}

// A sign-in without the use command is refused before it opens a session: the box says why, and
// the program ends 5 seconds after it is closed, with nothing to sign out.
void TestMainWindow::refusedUserEndsFiveSecondsAfterTheBox()
{
    bool shotBeforeClose = true;
    driver->then("refusedBox", [&](QWidget *box) {
        auto *message = static_cast<QMessageBox *>(box);
        QCOMPARE(message->windowTitle(), QStringLiteral("权限不足"));
        QCOMPARE(message->text(), QStringLiteral("您没有使用本仪器的权限。\n\n请联系管理员分配角色。\n\n"
                                                 "应用程序将在 5 秒后自动关闭。"));
        shotBeforeClose = !clock.shots.empty();
        clock.advance(60000); // however long the box stays open, nothing ends before it is closed
        shotBeforeClose = shotBeforeClose || quits != 0;
        closeBox(box);
    });
    const int before = storedEvents().size();
    window->startLoginFlow();
    QVERIFY(signIn("carl", passwordOf("carl"), false));
    QVERIFY(!shotBeforeClose);
    QCOMPARE(int(clock.shots.size()), 1);
    QCOMPARE(clock.shots[0].ms, 5000);
    QVERIFY(!window->centralWidget()->isEnabled());
    QVERIFY(userCell()->isHidden());
    QVERIFY(nav("navSystemBtn")->isHidden());
    QVERIFY(!station->manager->isLoggedIn()); // the refused sign-in opened no session
    // The trail holds the refused sign-in, and why.
    const QList<StoredEvent> refused = storedEvents().mid(before);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0].action, QStringLiteral("LOGIN"));
    QCOMPARE(refused[0].username, QStringLiteral("carl"));
    QCOMPARE(refused[0].outcome, 1);
    QCOMPARE(refused[0].reason, QStringLiteral("code=%1").arg(ORVIK_AUTH_ERR_PERMISSION_DENIED));

    clock.advance(4999);
    QCOMPARE(quits, 0);
    clock.advance(1);
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, kAnswerWaitMs);
    QCOMPARE(driver->opened("loginDialog"), 1);
    QVERIFY(!station->manager->isLoggedIn());
    QCOMPARE(storedEvents().size(), before + 1); // nothing was signed in, so nothing is signed out
}

void TestMainWindow::cancelledLoginEndsTheProgram()
{
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    driver->then("sessionLostBox", [](QWidget *box) {
        QCOMPARE(static_cast<QMessageBox *>(box)->text(), QStringLiteral("会话已在别处被终止，请重新登录。"));
        closeBox(box);
    });
    driver->then("loginDialog", [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    loseSession();
    QTRY_COMPARE(quits, 1);
    QVERIFY(!window->centralWidget()->isEnabled());
}

void TestMainWindow::eachEndOfSessionPromptsOnce_data()
{
    // clang-format off
    QTest::addColumn<QString>("end");
    QTest::newRow("double sign-out") << "double sign-out";
    QTest::newRow("session lost") << "lost";
    QTest::newRow("late loss during the prompt") << "late loss";
    QTest::newRow("switch user from the lock screen") << "lock";
    // clang-format on
}

void TestMainWindow::eachEndOfSessionPromptsOnce()
{
    QFETCH(QString, end);
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    SessionManager *m = station->manager.get();
    // Answered after everything posted before it: the sign-in waits for the second sign-out's answer.
    int answered = 0;
    std::function<bool()> ready;
    if (end == "double sign-out") {
        ready = [&] { return answered == 1; };
        // Two requests in flight, as from the side bar and the card before the first answer.
        QTest::mouseClick(window->findChild<QPushButton *>("sideLogoutBtn"), Qt::LeftButton);
        m->logout();
        m->writeIntegrityRecord(window.get(), QString(), "x", [&](const IntegrityWriteAnswer &) { ++answered; });
    } else if (end == "lost" || end == "late loss") {
        driver->then("sessionLostBox", closeBox);
        if (end == "late loss")
            driver->then("loginDialog", [m](QWidget *) { Q_EMIT m->sessionLost(); });
        loseSession();
    } else {
        window->findChild<QPushButton *>("sideProfileBtn")->click();
        QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
        auto *lock = window->findChild<LockOverlay *>("lockOverlay");
        QVERIFY(lock->isVisible());
        QTest::mouseClick(buttonWithText(lock, "换人登录"), Qt::LeftButton);
    }
    QSignalSpy settled(window.get(), &MainWindow::gateSettled);
    driver->then(
        "loginDialog", [this](QWidget *dialog) { signInWith(dialog, "bob", passwordOf("bob")); }, ready);
    QVERIFY(settled.wait(kAnswerWaitMs));
    QCOMPARE(driver->opened("loginDialog"), 2); // the first sign-in's and one more
    QCOMPARE(driver->mostAtOnce, 1);
    QCOMPARE(driver->opened("sessionLostBox"), end == "lost" || end == "late loss" ? 1 : 0);
    QVERIFY(window->centralWidget()->isEnabled());
    QCOMPARE(m->username(), QStringLiteral("bob"));
}

void TestMainWindow::nextUserSeesNothingOfThePrevious()
{
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    SessionManager *m = station->manager.get();
    // The administrator's answers fill the audit and role pages; an unsaved result sits in the model.
    QTest::mouseClick(nav("navAuditBtn"), Qt::LeftButton);
    QTest::mouseClick(nav("navSystemBtn"), Qt::LeftButton);
    window->findChild<QTabBar *>("systemTabBar")->setCurrentIndex(MainWindow::RoleTab);
    QVERIFY(settle(m));
    QTRY_VERIFY(auditModel->rowCount() > 0);
    QTRY_VERIFY(window->findChild<QWidget *>("roleMgmtPage")->findChild<QTableView *>()->model()->rowCount() > 0);
    MeasurementResult unsaved;
    unsaved.sampleId = "S-1";
    model->addMeasurement(unsaved);
    QTest::mouseClick(nav("navAuditBtn"), Qt::LeftButton);

    QSignalSpy settled(window.get(), &MainWindow::gateSettled);
    QSignalSpy status(window->statusBar(), &QStatusBar::messageChanged);
    int rowsWhileSignedOut = -1;
    driver->then("loginDialog", [&](QWidget *dialog) {
        rowsWhileSignedOut = auditModel->rowCount();
        signInWith(dialog, "bob", passwordOf("bob"));
    });
    QTest::mouseClick(window->findChild<QPushButton *>("sideLogoutBtn"), Qt::LeftButton);
    QVERIFY(settled.size() == 1 || settled.wait(kAnswerWaitMs));
    QVERIFY(settle(m));
    QCOMPARE(model->rowCount(), 0); // the store holds nothing
    for (QTableView *table : window->findChild<QStackedWidget *>()->findChildren<QTableView *>()) {
        if (table->model() != auditModel.get())
            QCOMPARE(table->model()->rowCount(), 0);
    }
    // The audit page, shown again while nobody was signed in, asked nothing then; at the sign-in it
    // asked afresh for the new user: the trail with bob's sign-in newest.
    QCOMPARE(rowsWhileSignedOut, 0);
    // The administrator's last showing of the page, and bob's sign-in: every query answered its rows.
    QVERIFY(std::any_of(status.begin(), status.end(), [](const QVariantList &message) {
        return message.value(0).toString().startsWith(QStringLiteral("审计追踪已刷新"));
    }));
    QVERIFY(auditModel->rowCount() > 0);
    QCOMPARE(auditModel->data(auditModel->index(0, 1)).toString(), QStringLiteral("bob"));
    for (const QVariantList &message : status)
        QVERIFY2(!message.value(0).toString().contains(QStringLiteral("失败")),
                 qPrintable(message.value(0).toString()));
    QCOMPARE(window->findChild<QLabel *>("userNameLabel")->text(), QStringLiteral("bob"));
    QCOMPARE(window->findChild<QLabel *>("loginTimeValue")->text(), QStringLiteral("2026-03-14 09:26:53"));
}

// A page asks, the session ends before the answer: the pages of the session that ended go with
// it, so its answer lands nowhere, and nothing of it shows under the next login prompt.
void TestMainWindow::answersToTheOldPagesGoWithThem()
{
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    SessionManager *m = station->manager.get();
    QTest::mouseClick(nav("navSystemBtn"), Qt::LeftButton);
    QVERIFY(settle(m));
    QPointer<UserMgmtPage> oldPage = window->findChild<UserMgmtPage *>("userMgmtPage");
    QVERIFY(oldPage);

    // Held on the worker, so the sign-out and the page's listing after it are answered together.
    auto *worker = m->findChild<QThread *>(QStringLiteral("sessionWorker"));
    QVERIFY(worker);
    QObject onWorker;
    onWorker.moveToThread(worker);
    QSemaphore hold;
    QMetaObject::invokeMethod(
        &onWorker, [&hold] { hold.acquire(); }, Qt::QueuedConnection);
    auto release = qScopeGuard([&hold] { hold.release(); });
    QSignalSpy status(window->statusBar(), &QStatusBar::messageChanged);
    QSignalSpy settled(window.get(), &MainWindow::gateSettled);
    // A box an old page opened under the prompt would wait for a click: noted and closed.
    QStringList boxes;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&boxes] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (box && box->isVisible()) {
                boxes << box->text();
                box->reject();
            }
        }
    });
    closer.start(20);
    bool listed = false;
    QString shownAtThePrompt;
    bool oldPageAtThePrompt = true;
    driver->then(
        "loginDialog",
        [&](QWidget *dialog) {
            shownAtThePrompt = window->statusBar()->currentMessage();
            oldPageAtThePrompt = !oldPage.isNull();
            signInWith(dialog, "bob", passwordOf("bob"));
        },
        [&] { return listed; });
    m->logout();
    oldPage->refresh(); // answered after the sign-out
    // Answered after the listing: once it is in, the listing's answer has been delivered.
    m->countAppCommands(window.get(), QStringLiteral("halvo_station"),
                        [&](const AppCommandsAnswer &) { listed = true; });
    release.dismiss();
    hold.release();
    QVERIFY(settled.wait(kAnswerWaitMs));
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
    QVERIFY(!oldPageAtThePrompt);
    QCOMPARE(shownAtThePrompt, QStringLiteral("请登录"));
    for (const QVariantList &message : status)
        QVERIFY2(!message.value(0).toString().contains(QStringLiteral("加载用户列表失败")),
                 qPrintable(message.value(0).toString()));
    QCOMPARE(m->username(), QStringLiteral("bob"));
}

void TestMainWindow::sessionEndClosesTheOpenDialogsFirst_data()
{
    // clang-format off
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("page");   // navigation button of the page the dialog opens from
    QTest::addColumn<QString>("button"); // text of the button that opens it
    QTest::addColumn<QString>("dialog"); // its title
    QTest::addColumn<QString>("next");   // who signs in afterwards
    QTest::newRow("create user dialog") << kAdmin << "navSystemBtn" << "新建用户" << "新建用户" << "bob";
    QTest::newRow("confirmation box") << kAdmin << "navSystemBtn" << "重置密码" << "重置密码" << "bob";
    QTest::newRow("audit save dialog") << "bob" << "navAuditBtn" << "导出 CSV" << "导出审计追踪为 CSV" << kAdmin;
    // clang-format on
}

// A session that ends while one of its pages runs a dialog: the dialog goes first, its loop returns,
// and only then come the notice, the prompt and the new pages.
void TestMainWindow::sessionEndClosesTheOpenDialogsFirst()
{
    QFETCH(QString, user);
    QFETCH(QString, page);
    QFETCH(QString, button);
    QFETCH(QString, dialog);
    QFETCH(QString, next);
    window->startLoginFlow();
    QVERIFY(signIn(user, passwordOf(user)));
    QTest::mouseClick(nav(page.toLatin1().constData()), Qt::LeftButton);
    QWidget *opener = livePage(window.get(), page == "navAuditBtn" ? "auditPage" : "userMgmtPage");
    QVERIFY(opener);
    if (button == "重置密码") {
        auto *table = opener->findChild<QTableView *>();
        QTRY_VERIFY(table->model()->rowCount() > 0);
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, 0).data().toString() == "bob")
                table->selectRow(row);
    }

    QPointer<QWidget> opened;
    bool goneBeforeNotice = false;
    int dialogsUnderNotice = -1;
    driver->then(dialog, [&](QWidget *d) {
        opened = d;
        disableElsewhere(user);
    });
    driver->then("sessionLostBox", [&](QWidget *box) {
        goneBeforeNotice = opened.isNull();
        dialogsUnderNotice = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            dialogsUnderNotice += w != box && w->isVisible() && qobject_cast<QDialog *>(w);
        closeBox(box);
    });
    QSignalSpy settled(window.get(), &MainWindow::gateSettled);
    driver->then("loginDialog", [&](QWidget *d) { signInWith(d, next, passwordOf(next)); });
    QTest::mouseClick(buttonWithText(opener, button), Qt::LeftButton);
    QVERIFY(settled.size() == 1 || settled.wait(kAnswerWaitMs));
    QCOMPARE(settled.first().value(0).toBool(), true);
    QVERIFY(goneBeforeNotice);
    QCOMPARE(dialogsUnderNotice, 0);
    QCOMPARE(station->manager->username(), next);
    // The pages of the old session go once the prompt's loop has returned; the new ones work.
    QVERIFY(settle(station->manager.get()));
    QTest::mouseClick(nav("navMeasureBtn"), Qt::LeftButton);
    QTest::mouseClick(nav("navAuditBtn"), Qt::LeftButton);
    QTRY_VERIFY(auditModel->rowCount() > 0);
}

void TestMainWindow::closingSignsOutFirstAndNeverWhileLocked_data()
{
    // clang-format off
    QTest::addColumn<bool>("locked");
    QTest::newRow("signed in") << false;
    QTest::newRow("lock screen up") << true;
    // clang-format on
}

void TestMainWindow::closingSignsOutFirstAndNeverWhileLocked()
{
    QFETCH(bool, locked);
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    SessionManager *m = station->manager.get();
    if (locked) {
        window->findChild<QPushButton *>("sideProfileBtn")->click();
        QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
        QVERIFY(window->findChild<LockOverlay *>("lockOverlay")->isVisible());
    }
    QVERIFY(settle(m));
    const int before = storedEvents().size();
    QVERIFY(!window->close()); // the window stays until the sign-out is through, or for good
    QVERIFY(settle(m));
    if (locked) {
        QCOMPARE(quits, 0);
        QVERIFY(m->isLoggedIn());
        QVERIFY(window->findChild<LockOverlay *>("lockOverlay")->isVisible());
        QCOMPARE(storedEvents().size(), before);
        return;
    }
    QTRY_COMPARE(quits, 1);
    const QList<StoredEvent> written = storedEvents().mid(before);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].action, QStringLiteral("LOGOUT"));
    QCOMPARE(written[0].username, QStringLiteral("bob"));
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(station->path("auth.db").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt *active = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db,
                                "SELECT COUNT(*) FROM sessions s JOIN users u USING (user_id) "
                                "WHERE u.username = 'bob' AND s.status = 0;",
                                -1, &active, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_step(active), SQLITE_ROW);
    const int stillActive = sqlite3_column_int(active, 0);
    sqlite3_finalize(active);
    sqlite3_close(db);
    QCOMPARE(stillActive, 0);
}

void TestMainWindow::validationEndNamesItsReason_data()
{
    // clang-format off
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    const QString bobs = "(SELECT user_id FROM users WHERE username = 'bob')";
    QTest::newRow("expired") << "UPDATE sessions SET expires_at = 1 WHERE user_id = " + bobs << "expired" << "会话已过期，请重新登录。";
    QTest::newRow("disabled") << "UPDATE users SET status = 2 WHERE username = 'bob'" << "user disabled" << "您的账户已被停用，会话已结束。";
    QTest::newRow("deleted") << "UPDATE users SET is_deleted = 1, status = 2 WHERE username = 'bob'; " "UPDATE sessions SET status = 1 WHERE user_id = " + bobs << "user deleted" << "您的账户已被删除，会话已结束。";
    QTest::newRow("password reset") << "UPDATE users SET must_change_password = 1, modified_at = 4102444800 " "WHERE username = 'bob'; UPDATE sessions SET status = 1 WHERE user_id = " + bobs << "password reset" << "您的密码已被管理员重置，会话已结束，请使用初始密码重新登录。";
    QTest::newRow("revoked") << "UPDATE sessions SET status = 1 WHERE user_id = " + bobs << "session revoked" << "会话已在别处被终止，请重新登录。";
    // Every refresh of the row fails as on a full disk: storage is named, not the account.
    QTest::newRow("storage") << "CREATE TRIGGER injected_fault BEFORE UPDATE ON sessions BEGIN " "SELECT RAISE(ABORT, 'injected write failure'); END;" << "code=-12" << storageFailureText(ORVIK_AUTH_ERR_DATABASE);
    // clang-format on
}

// A session that a validation finds ended writes one event with the reason, and the box names it.
void TestMainWindow::validationEndNamesItsReason()
{
    QFETCH(QString, sql);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    SessionManager *m = station->manager.get();
    QVERIFY(settle(m));
    const int before = storedEvents().size();
    QString shown;
    driver->then("sessionLostBox", [&](QWidget *box) {
        shown = static_cast<QMessageBox *>(box)->text();
        closeBox(box);
    });
    driver->then("loginDialog", [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    changeElsewhere(sql);
    QTRY_COMPARE(quits, 1);
    QCOMPARE(shown, text);
    const QList<StoredEvent> written = storedEvents().mid(before);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].action, QStringLiteral("SESSION_END"));
    QCOMPARE(written[0].username, QStringLiteral("bob"));
    QCOMPARE(written[0].target, QStringLiteral("session:bob"));
    QCOMPARE(written[0].reason, "session ended: " + reason);
}

// Rights given or taken on another station reach the window with the next validation.
void TestMainWindow::rightsFollowTheDatabaseAtEachValidation()
{
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    QVERIFY(nav("navSystemBtn")->isHidden());
    QString bobId;
    QString adminRole;
    const auto lookUp = [&](orvik_auth_session *admin) {
        orvik_auth_role *roles = nullptr;
        int count = 0;
        QCOMPARE(orvik_auth_role_list(admin, &roles, &count), 0);
        for (int i = 0; i < count; ++i)
            if (QString::fromUtf8(roles[i].role_name) == "Administrator")
                adminRole = QString::fromUtf8(roles[i].role_id);
        orvik_auth_role_list_free(roles, count);
        orvik_auth_user *users = nullptr;
        QCOMPARE(orvik_auth_user_list(admin, -1, &users, &count), 0);
        for (int i = 0; i < count; ++i)
            if (QString::fromUtf8(users[i].username) == "bob")
                bobId = QString::fromUtf8(users[i].user_id);
        orvik_auth_user_list_free(users, count);
    };

    // Widened: the system page and the administrator mark come with the next validation.
    asAdminElsewhere([&](orvik_auth_session *admin) {
        lookUp(admin);
        QCOMPARE(orvik_auth_user_assign_role(admin, bobId.toUtf8().constData(), adminRole.toUtf8().constData()), 0);
    });
    QTRY_VERIFY(!nav("navSystemBtn")->isHidden());
    QCOMPARE(userCell()->text(), QStringLiteral("当前用户：bob（管理员）"));
    QCOMPARE(window->findChild<QLabel *>("roleLabel")->text(), QStringLiteral("Administrator 管理员"));
    QTest::mouseClick(nav("navSystemBtn"), Qt::LeftButton);
    auto *users = livePage(window.get(), "userMgmtPage")->findChild<QTableView *>();
    QTRY_VERIFY(users->model()->rowCount() > 0);

    // Narrowed: the page he may no longer see gives way to the measure page, and what it held goes.
    asAdminElsewhere([&](orvik_auth_session *admin) {
        QCOMPARE(orvik_auth_user_revoke_role(admin, bobId.toUtf8().constData(), adminRole.toUtf8().constData()), 0);
    });
    QTRY_VERIFY(nav("navSystemBtn")->isHidden());
    QCOMPARE(pages()->currentIndex(), int(MainWindow::MeasurePageIndex));
    QCOMPARE(userCell()->text(), QStringLiteral("当前用户：bob"));
    QTRY_COMPARE(livePage(window.get(), "userMgmtPage")->findChild<QTableView *>()->model()->rowCount(), 0);

    // The use command taken: the window shuts as at a sign-in without it.
    QSignalSpy settled(window.get(), &MainWindow::gateSettled);
    driver->then("refusedBox", closeBox);
    asAdminElsewhere([&](orvik_auth_session *admin) {
        QCOMPARE(orvik_auth_role_revoke_cmd_permission(admin, roleIds.value("Operator").toUtf8().constData(),
                                                       "halvo_station", "1"),
                 0);
    });
    QVERIFY(settled.wait(kAnswerWaitMs));
    QCOMPARE(settled.first().value(0).toBool(), false);
    QVERIFY(!window->centralWidget()->isEnabled());
}

// An administrator reduced to an operator elsewhere while nobody works here: the validation that
// extends nothing still takes the system page away.
void TestMainWindow::rightsFollowTheDatabaseWhileNobodyWorks()
{
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    SessionManager *m = station->manager.get();
    QVERIFY(nav("navSystemBtn")->isVisible());
    QTest::mouseClick(nav("navSystemBtn"), Qt::LeftButton);
    QCOMPARE(pages()->currentWidget(), window->findChild<QWidget *>("systemPage"));
    m->validateNow(); // the clicks so far are spent here
    QVERIFY(settle(m));
    const QString admins = "(SELECT user_id FROM users WHERE username = 'admin')";
    changeElsewhere("INSERT INTO user_roles (user_id, role_id, assigned_at, assigned_by) SELECT " + admins
                        + ", role_id, 1, 'elsewhere' FROM roles WHERE role_name = 'Operator';"
                          "DELETE FROM user_roles WHERE user_id = "
                        + admins + " AND role_id = (SELECT role_id FROM roles WHERE role_name = 'Administrator');",
                    false);
    QTRY_VERIFY(nav("navSystemBtn")->isHidden());
    QCOMPARE(pages()->currentIndex(), int(MainWindow::MeasurePageIndex));
    QCOMPARE(userCell()->text(), QStringLiteral("当前用户：admin"));
    QVERIFY(m->isLoggedIn());
    QVERIFY(window->centralWidget()->isEnabled());
}

void TestMainWindow::onlyWorkExtendsTheSession_data()
{
    // clang-format off
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("extended");

    QTest::newRow("keys and clicks in the window") << "work" << true;
    QTest::newRow("nobody at the station") << "idle" << false;
    QTest::newRow("typing under the lock screen") << "locked" << false;
    // clang-format on
}

// The session's end moves on only while somebody works; otherwise it comes, and the station signs
// out as for any ended session.
void TestMainWindow::onlyWorkExtendsTheSession()
{
    QFETCH(QString, how);
    QFETCH(bool, extended);
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    SessionManager *m = station->manager.get();
    // The sign-in's own clicks are spent on a validation of their own.
    m->validateNow();
    QVERIFY(settle(m));
    const QString bobs = "user_id = (SELECT user_id FROM users WHERE username = 'bob') AND status = 0";
    const auto setExpiry = [&](qint64 at) {
        QVERIFY(execSql(station->path("auth.db"),
                        qPrintable(QStringLiteral("UPDATE sessions SET expires_at = %1 WHERE %2;").arg(at).arg(bobs))));
    };
    // Waits for the worker with a request that, unlike settle's, does not touch the session.
    const auto idleSettle = [m] {
        return answerOf<AppCommandsAnswer>(
                   [m](const QObject *asker, auto done) { m->countAppCommands(asker, "halvo_station", done); })
            .has_value();
    };
    auto *lock = window->findChild<LockOverlay *>("lockOverlay");
    if (how == "locked") {
        // The lock is the last act of the user: its event moves the end on once.
        window->findChild<QPushButton *>("sideProfileBtn")->click();
        QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
        lock = window->findChild<LockOverlay *>("lockOverlay");
        QVERIFY(lock && lock->isVisible());
        QVERIFY(idleSettle());
    }
    const qint64 soon = QDateTime::currentSecsSinceEpoch() + 30;
    setExpiry(soon);
    if (how == "work") {
        QTest::keyClick(window.get(), Qt::Key_Tab);
        QTest::mouseClick(nav("navMeasureBtn"), Qt::LeftButton);
    } else if (how == "locked") {
        QTest::keyClicks(lock->findChildren<QLineEdit *>().last(), "not yet");
    }
    m->validateNow();
    QVERIFY(idleSettle());
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(station->path("auth.db").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, qPrintable("SELECT expires_at FROM sessions WHERE " + bobs), -1, &st, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    const qint64 end = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    QVERIFY(m->isLoggedIn());
    if (extended) {
        QVERIFY(end > soon + 60);
        return;
    }
    QCOMPARE(end, soon);

    // The end comes while nobody works.
    QString shown;
    driver->then("sessionLostBox", [&](QWidget *box) {
        shown = static_cast<QMessageBox *>(box)->text();
        closeBox(box);
    });
    driver->then("loginDialog", [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    setExpiry(QDateTime::currentSecsSinceEpoch() - 1);
    const int before = storedEvents().size();
    m->validateNow();
    QTRY_COMPARE(quits, 1);
    QCOMPARE(shown, QStringLiteral("会话已过期，请重新登录。"));
    const QList<StoredEvent> written = storedEvents().mid(before);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].action, QStringLiteral("SESSION_END"));
    QCOMPARE(written[0].reason, QStringLiteral("session ended: expired"));
}

// A station event that cannot be written ends the session with one box, and the sign-in that
// follows is refused with the same words until the trail records again.
void TestMainWindow::trailFailureStopsTheStationWithOneBox()
{
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    SessionManager *m = station->manager.get();
    QVERIFY(settle(m));
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(station->path("audit.db").toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        char *error = nullptr;
        const int rc = sqlite3_exec(db,
                                    "CREATE TRIGGER injected_fault BEFORE INSERT ON audit_events BEGIN "
                                    "SELECT RAISE(ABORT, 'injected write failure'); END;",
                                    nullptr, nullptr, &error);
        const QString why = QString::fromUtf8(error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
        QVERIFY2(rc == SQLITE_OK, qPrintable(why));
    }
    const QString text = QStringLiteral("审计追踪无法写入（错误码 -12），工作站已停止工作");
    QString shown;
    driver->then("trailFailedBox", [&](QWidget *box) {
        shown = static_cast<QMessageBox *>(box)->text();
        const QString dir = qEnvironmentVariable("HALVO_SHOT_DIR");
        if (!dir.isEmpty())
            box->grab().save(dir + "/trail_failed_box.png");
        closeBox(box);
    });
    QLabel *hint = nullptr;
    driver->then("loginDialog", [&](QWidget *dialog) {
        hint = dialog->findChild<QLabel *>("hint");
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
            edit->setText(edit->echoMode() == QLineEdit::Normal ? QStringLiteral("bob") : passwordOf("bob"));
        QTest::mouseClick(buttonWithText(dialog, "登录"), Qt::LeftButton);
    });
    driver->then(
        "loginDialog",
        [&](QWidget *dialog) {
            const QString dir = qEnvironmentVariable("HALVO_SHOT_DIR");
            if (!dir.isEmpty())
                dialog->grab().save(dir + "/trail_failed_login.png");
            static_cast<QDialog *>(dialog)->reject();
        },
        [&] { return hint && hint->text() == text; });

    window->findChild<QPushButton *>("sideProfileBtn")->click();
    QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
    QTRY_COMPARE(quits, 1);
    QCOMPARE(shown, text);
    QCOMPARE(driver->opened("trailFailedBox"), 1);
    QCOMPARE(driver->opened("sessionLostBox"), 0);
    QVERIFY(!m->isLoggedIn());
}

void TestMainWindow::lockWritesOneEventAndUnlockChecksTheRightsAgain()
{
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    SessionManager *m = station->manager.get();
    const int before = storedEvents().size();
    window->findChild<QPushButton *>("sideProfileBtn")->click();
    QVERIFY(window->findChild<UserSessionOverlay *>("sessionOverlay")->isVisible());
    QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
    QVERIFY(settle(m));
    const QList<StoredEvent> written = storedEvents().mid(before);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].action, QStringLiteral("LOCK"));
    QCOMPARE(written[0].target, QStringLiteral("session:bob"));
    QCOMPARE(written[0].eventType, 1);
    QCOMPARE(written[0].outcome, 0);
    auto *lock = window->findChild<LockOverlay *>("lockOverlay");
    QVERIFY(lock->isVisible());

    // While bob is locked out, his role loses the use permission.
    orvik_auth_session *admin = nullptr;
    QCOMPARE(orvik_auth_authenticate(kAdmin.toUtf8().constData(), kAdminPw.toUtf8().constData(), 0, nullptr, nullptr,
                                     &admin),
             0);
    const QByteArray operatorId = roleIds.value("Operator").toUtf8();
    QCOMPARE(orvik_auth_role_revoke_cmd_permission(admin, operatorId.constData(), "halvo_station", "1"), 0);
    orvik_auth_logout(admin);

    QSignalSpy settled(window.get(), &MainWindow::gateSettled);
    driver->then("refusedBox", closeBox);
    QLineEdit *password = nullptr;
    for (QLineEdit *edit : lock->findChildren<QLineEdit *>())
        password = edit;
    password->setText(passwordOf("bob"));
    QTest::keyClick(password, Qt::Key_Return);
    QVERIFY(settled.wait(kAnswerWaitMs));
    QCOMPARE(settled.first().value(0).toBool(), false);
    QVERIFY(!window->centralWidget()->isEnabled());
    QCOMPARE(int(clock.shots.size()), 1);
    QCOMPARE(clock.shots[0].ms, 5000);
}

void TestMainWindow::lockDisablesWhatItCovers()
{
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    window->findChild<QPushButton *>("sideProfileBtn")->click();
    QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
    auto *lock = window->findChild<LockOverlay *>("lockOverlay");
    QVERIFY(lock->isVisible());

    QWidget *sideBar = nav("navAuditBtn")->parentWidget();
    const QList<QWidget *> covered{pages(), sideBar, window->statusBar()};
    for (QWidget *widget : covered)
        QVERIFY2(!widget->isEnabled(), qPrintable(widget->objectName()));
    // The covered buttons take no press by any other way either: not through accessibility.
    for (const char *name : {"navAuditBtn", "sideProfileBtn"}) {
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(window->findChild<QPushButton *>(name));
        QVERIFY(button && button->actionInterface());
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    QCOMPARE(pages()->currentIndex(), int(MainWindow::MeasurePageIndex));
    QVERIFY(!window->findChild<UserSessionOverlay *>("sessionOverlay")->isVisible());
    QVERIFY(lock->isEnabled());

    QSignalSpy unlocked(lock, &LockOverlay::unlocked);
    QLineEdit *password = nullptr;
    for (QLineEdit *edit : lock->findChildren<QLineEdit *>())
        password = edit;
    password->setText(kAdminPw);
    QTest::keyClick(password, Qt::Key_Return);
    QVERIFY(unlocked.wait(kAnswerWaitMs));
    for (QWidget *widget : covered)
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
}

void TestMainWindow::hiddenPartsAheadOrWhenNeeded_data()
{
    // clang-format off
    QTest::addColumn<bool>("ahead");
    QTest::newRow("when needed") << false;
    QTest::newRow("built ahead, as once the first window is drawn") << true;
    // clang-format on
}

// The parts the first window does not show work the same whether they were built ahead or when
// first asked for, and each is there once.
void TestMainWindow::hiddenPartsAheadOrWhenNeeded()
{
    QFETCH(bool, ahead);
    if (ahead) {
        window->buildHiddenParts();
        window->buildHiddenParts();
        // The empty menu bar, disabled with the pages until somebody works.
        QVERIFY(window->menuWidget() && !window->menuWidget()->isEnabled());
        // It takes no room: the pages stay where they were.
        QTRY_COMPARE(window->menuWidget()->height(), 0);
        QCOMPARE(window->centralWidget()->y(), 0);
    }
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    if (ahead)
        QVERIFY(window->menuWidget()->isEnabled());
    QCOMPARE(window->findChild<QLabel *>("roleLabel")->text(), QStringLiteral("Administrator 管理员"));
    QCOMPARE(window->findChild<QLabel *>("userNameLabel")->text(), kAdmin);

    QCOMPARE(qobject_cast<ResultsPage *>(pages()->widget(MainWindow::ResultsPageIndex)) != nullptr, true);
    QCOMPARE(pages()->widget(MainWindow::AuditPageIndex)->objectName(), QStringLiteral("auditPage"));
    QCOMPARE(pages()->widget(MainWindow::SystemPageIndex)->objectName(), QStringLiteral("systemPage"));
    QTest::mouseClick(nav("navResultsBtn"), Qt::LeftButton);
    QCOMPARE(pages()->currentIndex(), int(MainWindow::ResultsPageIndex));

    window->findChild<QPushButton *>("sideProfileBtn")->click();
    QVERIFY(window->findChild<UserSessionOverlay *>("sessionOverlay")->isVisible());
    QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
    QVERIFY(window->findChild<LockOverlay *>("lockOverlay")->isVisible());
    QCOMPARE(window->findChildren<ResultsPage *>().size(), 1);
    QCOMPARE(window->findChildren<SessionCard *>().size(), 1);
    QCOMPARE(window->findChildren<UserSessionOverlay *>().size(), 1);
    QCOMPARE(window->findChildren<LockOverlay *>().size(), 1);
}

// One person switched the keyboard to another layout; the next one finds it in English.
void TestMainWindow::keyboardIsEnglishAtEveryPromptAndLock()
{
    QTemporaryDir packs;
    glyphon::KeyboardManager keyboard;
    QFile english(QStringLiteral(":/glyphon/packs/en-US/layout.json"));
    QVERIFY(english.open(QIODevice::ReadOnly));
    QByteArray layout = english.readAll();
    layout.replace("\"locale\": \"en-US\"", "\"locale\": \"de-DE\"");
    QVERIFY(QDir(packs.path()).mkpath(QStringLiteral("de-DE")));
    QFile german(QDir(packs.path()).filePath(QStringLiteral("de-DE/layout.json")));
    QVERIFY(german.open(QIODevice::WriteOnly));
    german.write(layout);
    german.close();
    keyboard.setPackDirectory(packs.path());
    window->setKeyboard(&keyboard);

    QVERIFY(keyboard.setLanguage(QStringLiteral("de-DE")));
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    QCOMPARE(keyboard.currentLanguage(), QStringLiteral("en-US"));

    QVERIFY(keyboard.setLanguage(QStringLiteral("de-DE")));
    window->findChild<QPushButton *>("sideProfileBtn")->click();
    QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
    QVERIFY(window->findChild<LockOverlay *>("lockOverlay")->isVisible());
    QCOMPARE(keyboard.currentLanguage(), QStringLiteral("en-US"));

    QVERIFY(keyboard.setLanguage(QStringLiteral("de-DE")));
    QSignalSpy settled(window.get(), &MainWindow::gateSettled);
    driver->then("loginDialog", [this](QWidget *dialog) { signInWith(dialog, "bob", passwordOf("bob")); });
    QTest::mouseClick(buttonWithText(window->findChild<LockOverlay *>("lockOverlay"), "换人登录"), Qt::LeftButton);
    QVERIFY(settled.wait(kAnswerWaitMs));
    QCOMPARE(keyboard.currentLanguage(), QStringLiteral("en-US"));
    window->setKeyboard(nullptr);
}

// The administrator signs out with a Korean word still being composed in the audit page's filter:
// it is dropped, never committed, and the next one finds the keyboard idle in English.
void TestMainWindow::signOutDropsTheComposition()
{
    QTemporaryDir packs;
    QFile english(QStringLiteral(":/glyphon/packs/en-US/layout.json"));
    QVERIFY(english.open(QIODevice::ReadOnly));
    QByteArray layout = english.readAll();
    layout.replace("\"locale\": \"en-US\"", "\"locale\": \"ko-KR\"");
    // The engine composes without hanja when its dictionary does not load.
    layout.replace("\"engine\": \"direct\"", "\"engine\": \"hangul\", \"dictionary\": \"ko.dict\"");
    QVERIFY(QDir(packs.path()).mkpath(QStringLiteral("ko-KR")));
    for (const auto &file : {std::pair<const char *, QByteArray>{"ko-KR/layout.json", layout}, {"ko-KR/ko.dict", {}}}) {
        QFile out(QDir(packs.path()).filePath(QLatin1String(file.first)));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file.second), file.second.size());
    }
    glyphon::KeyboardManager keyboard;
    keyboard.setPackDirectory(packs.path());
    QVERIFY(keyboard.install(qApp));
    window->setKeyboard(&keyboard);
    const auto detach = qScopeGuard([this] { window->setKeyboard(nullptr); });

    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    QVERIFY(keyboard.setLanguage(QStringLiteral("ko-KR")));
    QTest::mouseClick(nav("navAuditBtn"), Qt::LeftButton);
    auto *filter = window->findChild<QWidget *>("auditPage")->findChild<QLineEdit *>();
    QStringList filterTexts;
    connect(filter, &QLineEdit::textChanged, this, [&filterTexts](const QString &text) { filterTexts << text; });
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
    filter->setFocus();
    QTRY_VERIFY(filter->hasFocus());
    for (const char key : {'g', 'k', 's'})
        QTest::keyClick(filter, key);
    QVERIFY(keyboard.isKeyboardVisible());
    QCOMPARE(filter->text(), QString()); // 한 waits in the keyboard

    QSignalSpy settled(window.get(), &MainWindow::gateSettled);
    QString typedName;
    driver->then("loginDialog", [this, &typedName](QWidget *dialog) {
        typedName = dialog->findChildren<QLineEdit *>().value(0)->text();
        signInWith(dialog, "bob", passwordOf("bob"));
    });
    QTest::mouseClick(window->findChild<QPushButton *>("sideLogoutBtn"), Qt::LeftButton);
    QVERIFY(settled.size() == 1 || settled.wait(kAnswerWaitMs));
    QCOMPARE(filterTexts, QStringList());
    QVERIFY2(!typedName.contains(QStringLiteral("한")), qPrintable(typedName));
    QCOMPARE(keyboard.currentLanguage(), QStringLiteral("en-US"));
    QVERIFY(!keyboard.isKeyboardVisible());
    QCOMPARE(window->findChild<QWidget *>("auditPage")->findChild<QLineEdit *>()->text(), QString());
}

void TestMainWindow::duePasswordIsChangedBeforeTheWindowWorks_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("sql");
    QTest::newRow("handed out by an administrator") << QByteArray("UPDATE users SET must_change_password = 1 WHERE username = 'bob';");
    QTest::newRow("expired") << QByteArray("UPDATE users SET password_expires_at = 1000 WHERE username = 'bob';");
    // clang-format on
}

void TestMainWindow::duePasswordIsChangedBeforeTheWindowWorks()
{
    QFETCH(QByteArray, sql);
    QVERIFY(execSql(station->path("auth.db"), sql.constData()));
    const QString fresh = QStringLiteral("Bobs#Own22");
    bool shutWhileAsked = false;
    driver->then("changePasswordDialog", [&](QWidget *dialog) {
        shutWhileAsked = !window->centralWidget()->isEnabled() && userCell()->isHidden();
        const auto edits = dialog->findChildren<QLineEdit *>();
        edits[0]->setText(passwordOf("bob"));
        edits[1]->setText(fresh);
        edits[2]->setText(fresh);
        QTest::mouseClick(dialog->findChild<QPushButton *>("primary"), Qt::LeftButton);
    });
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    QVERIFY(shutWhileAsked);
    QCOMPARE(driver->opened("changePasswordDialog"), 1);
    QVERIFY(window->centralWidget()->isEnabled());
    QVERIFY(!station->manager->passwordChangeDue());

    // Only the new password signs in from now on, and it is not due again.
    SessionManager *m = station->manager.get();
    driver->then("loginDialog", [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    ask(m, &SessionManager::loggedOut, [&] { m->logout(); });
    QTRY_COMPARE(quits, 1);
    QCOMPARE(signInAs(m, "bob", passwordOf("bob")).outcome, authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    const LoginResult again = signInAs(m, "bob", fresh);
    QCOMPARE(again.outcome, authOutcome(0));
    QVERIFY(!again.passwordChangeDue);
    const QList<StoredEvent> rows = storedEvents();
    QVERIFY(std::any_of(rows.begin(), rows.end(), [](const StoredEvent &e) {
        return e.action == QLatin1String("PASSWORD_CHANGE") && e.username == QLatin1String("bob") && e.outcome == 0;
    }));
}

void TestMainWindow::cancellingTheDueChangeSignsOut()
{
    QVERIFY(execSql(station->path("auth.db"), "UPDATE users SET must_change_password = 1 WHERE username = 'bob';"));
    driver->then("changePasswordDialog",
                 [](QWidget *dialog) { QTest::mouseClick(buttonWithText(dialog, "取消并登出"), Qt::LeftButton); });
    QSignalSpy out(station->manager.get(), &SessionManager::loggedOut);
    driver->then("loginDialog", [this](QWidget *dialog) { signInWith(dialog, "bob", passwordOf("bob")); });
    // The sign-out brings the prompt back, where the test gives up.
    driver->then(
        "loginDialog", [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); },
        [this] { return driver->opened("changePasswordDialog") == 1; });
    window->startLoginFlow();
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, kAnswerWaitMs);
    QCOMPARE(out.size(), 1);
    QVERIFY(!station->manager->isLoggedIn());
    QCOMPARE(driver->opened("loginDialog"), 2);
    QVERIFY(!window->centralWidget()->isEnabled());
}

// A password that came due while the station stood locked is replaced before the window works again.
void TestMainWindow::passwordDueByTheUnlockIsChangedFirst()
{
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    window->findChild<QPushButton *>("sideProfileBtn")->click();
    QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
    auto *lock = window->findChild<LockOverlay *>("lockOverlay");
    QVERIFY(lock->isVisible());
    QVERIFY(execSql(station->path("auth.db"), "UPDATE users SET password_expires_at = 1000 WHERE username = 'bob';"));

    const QString fresh = QStringLiteral("Bobs#Own22");
    bool coveredWhileAsked = false;
    driver->then("changePasswordDialog", [&](QWidget *dialog) {
        coveredWhileAsked = lock->isVisible() || !pages()->isEnabled();
        const auto edits = dialog->findChildren<QLineEdit *>();
        edits[0]->setText(passwordOf("bob"));
        edits[1]->setText(fresh);
        edits[2]->setText(fresh);
        QTest::mouseClick(dialog->findChild<QPushButton *>("primary"), Qt::LeftButton);
    });
    QSignalSpy unlocked(lock, &LockOverlay::unlocked);
    QLineEdit *password = nullptr;
    for (QLineEdit *edit : lock->findChildren<QLineEdit *>())
        password = edit;
    password->setText(passwordOf("bob"));
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(driver->opened("changePasswordDialog"), 1, kAnswerWaitMs);
    QVERIFY(coveredWhileAsked);
    QTRY_VERIFY_WITH_TIMEOUT(pages()->isEnabled(), kAnswerWaitMs);
    QVERIFY(!station->manager->passwordChangeDue());
    QVERIFY(station->manager->isLoggedIn());
}

void TestMainWindow::sessionCardChangesTheOwnPassword()
{
    window->startLoginFlow();
    QVERIFY(signIn("bob", passwordOf("bob")));
    const QString fresh = QStringLiteral("Bobs#Own22");
    bool voluntary = false;
    driver->then("changePasswordDialog", [&](QWidget *dialog) {
        voluntary = buttonWithText(dialog, "取消") != nullptr;
        const auto edits = dialog->findChildren<QLineEdit *>();
        edits[0]->setText(passwordOf("bob"));
        edits[1]->setText(fresh);
        edits[2]->setText(fresh);
        QTest::mouseClick(dialog->findChild<QPushButton *>("primary"), Qt::LeftButton);
    });
    window->findChild<QPushButton *>("sideProfileBtn")->click();
    auto *change = window->findChild<QPushButton *>("changePasswordButton");
    QVERIFY(change && change->isVisible());
    QSignalSpy changed(station->manager.get(), &SessionManager::passwordChanged);
    QTest::mouseClick(change, Qt::LeftButton);
    // Told only of a change that took.
    QVERIFY(changed.size() == 1 || changed.wait(kAnswerWaitMs));
    QVERIFY(voluntary);
    QTRY_COMPARE(window->statusBar()->currentMessage(), QStringLiteral("密码已修改"));
    QVERIFY(window->centralWidget()->isEnabled());
    QVERIFY(station->manager->isLoggedIn());
}

void TestMainWindow::dialogsStayAboveTheKeyboard_data()
{
    // clang-format off
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("shot");

    // The first two are taller than the space the keyboard leaves in a 1200 x 800 window.
    QTest::newRow("directory sources") << int(MainWindow::UserTab) << "域源管理" << "keyboard_sources";
    QTest::newRow("import from the directory") << int(MainWindow::UserTab) << "从域导入用户…" << "keyboard_import";
    QTest::newRow("new user") << int(MainWindow::UserTab) << "新建用户" << "keyboard_newuser";
    QTest::newRow("new role") << int(MainWindow::RoleTab) << "新建角色" << "keyboard_newrole";
    // clang-format on
}

// Every field of the admin page's dialogs, pressed with the keyboard installed: the field and the
// dialog's lowest row of buttons stay above the panel and on the screen.
void TestMainWindow::dialogsStayAboveTheKeyboard()
{
    QFETCH(int, tab);
    QFETCH(QString, opener);
    QFETCH(QString, shot);

    glyphon::KeyboardManager keyboard;
    QVERIFY(keyboard.install(qApp));
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    QCOMPARE(window->size(), QSize(1200, 800));
    nav("navSystemBtn")->click();
    window->findChild<QTabBar *>("systemTabBar")->setCurrentIndex(tab);
    const char *page = tab == MainWindow::UserTab ? "userMgmtPage" : "roleMgmtPage";
    QPushButton *open = nullptr;
    QTRY_VERIFY((open = buttonWithText(window->findChild<QWidget *>(page), opener)) && open->isVisible());

    const QString shots = qEnvironmentVariable("HALVO_SHOT_DIR");
    const int windowTop = window->frameGeometry().top();
    QStringList faults;
    int fields = 0;
    bool done = false;
    driver->then(QString(), [&](QWidget *dialog) {
        const auto inView = [&](const QWidget *w, int bottom) {
            const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
            return r.top() >= windowTop && r.bottom() <= bottom;
        };
        QList<QPushButton *> buttons;
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->isVisible())
                buttons << b;
        QList<QWidget *> editable;
        for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
            if (!field->isReadOnly() && !qobject_cast<QAbstractSpinBox *>(field->parentWidget()))
                editable << field;
        for (QPlainTextEdit *field : dialog->findChildren<QPlainTextEdit *>())
            editable << field;
        for (QWidget *field : editable) {
            if (!field->isVisible() || !field->isEnabled())
                continue;
            ++fields;
            auto *area = qobject_cast<QAbstractScrollArea *>(field);
            QTest::mouseClick(area ? area->viewport() : field, Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return keyboard.isKeyboardVisible(); })) {
                faults << "no keyboard for " + field->objectName();
                continue;
            }
            const QWidget *panel = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("glyphonPanel"))
                    panel = w;
            const int freeBottom = panel->geometry().top() - 8;
            // The button row: the lowest buttons of the dialog.
            int lowest = 0;
            for (QPushButton *b : buttons)
                lowest = qMax(lowest, b->mapTo(dialog, QPoint(0, b->height())).y());
            const auto placed = [&] {
                if (!inView(field, freeBottom))
                    return false;
                for (QPushButton *b : buttons)
                    if (b->mapTo(dialog, QPoint(0, b->height())).y() == lowest && !inView(b, freeBottom))
                        return false;
                return true;
            };
            if (!QTest::qWaitFor(placed))
                faults << QStringLiteral("%1 or the buttons under the keyboard: dialog %2, keyboard top %3")
                              .arg(field->objectName().isEmpty() ? field->property("placeholderText").toString()
                                                                 : field->objectName())
                              .arg(QDebug::toString(dialog->frameGeometry()))
                              .arg(panel->geometry().top());
            if (fields == 1 && !shots.isEmpty())
                QGuiApplication::primaryScreen()->grabWindow(0).save(shots + '/' + shot + ".png");
        }
        done = true;
        static_cast<QDialog *>(dialog)->reject();
    });
    QTest::mouseClick(open, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done, kAnswerWaitMs);
    QVERIFY(fields > 0);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

void TestMainWindow::signedInWindowPicture()
{
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    QCOMPARE(window->size(), QSize(1200, 800));
    const QString dir = qEnvironmentVariable("HALVO_SHOT_DIR");
    if (dir.isEmpty())
        return;
    QVERIFY(window->grab().save(dir + "/mainwindow.png"));
    window->findChild<QPushButton *>("sideProfileBtn")->click();
    QVERIFY(window->grab().save(dir + "/mainwindow_card.png"));
    QTest::mouseClick(buttonWithText(window->findChild<QWidget *>("sessionCard"), "锁定"), Qt::LeftButton);
    QVERIFY(window->findChild<LockOverlay *>("lockOverlay")->isVisible());
    QVERIFY(window->grab().save(dir + "/mainwindow_locked.png"));
}

void TestMainWindow::drawnWholeWithLongNames_data()
{
    // clang-format off
    QTest::addColumn<QSize>("size"); // empty: the window's minimum
    QTest::newRow("minimum size") << QSize();
    QTest::newRow("1200 x 800") << QSize(1200, 800);
    // clang-format on
}

// A user with a long name, full name and address, and the audit events about him: at the
// window's minimum size and at 1200 x 800 every page shows its texts and buttons whole, inside the
// window, and every column of its table in view.
void TestMainWindow::drawnWholeWithLongNames()
{
    QFETCH(QSize, size);

    SessionManager *m = station->manager.get();
    window->startLoginFlow();
    QVERIFY(signIn(kAdmin, kAdminPw));
    const QString longName = QStringLiteral("w").repeated(24) + QStringLiteral("_长名字的实验室操作员账户");
    const auto made = answerOf<UserCreatedAnswer>([&](const QObject *asker, auto done) {
        m->createUser(asker, longName, QStringLiteral("非常非常长的全名用来看表格里省略号的样子"),
                      QStringLiteral("a.very.long.address.of.a.laboratory.operator@laboratory.example.com"),
                      roleIds.value("Operator"), done);
    });
    QVERIFY(made && made->outcome.ok());

    const QSize target = size.isEmpty() ? QSize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight) : size;
    QCOMPARE(window->minimumSize(), QSize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight));
    window->resize(target);
    QTRY_COMPARE(window->size(), target);

    const QString shots = qEnvironmentVariable("HALVO_SHOT_DIR");
    const QString sizeName = QStringLiteral("%1x%2").arg(target.width()).arg(target.height());
    struct Page
    {
        const char *button;
        int tab;
        const char *name;
        bool rows; // the page's table has rows to show
    };
    const Page visits[] = {{"navMeasureBtn", -1, "measure", false},
                           {"navResultsBtn", -1, "results", false},
                           {"navAuditBtn", -1, "audit", true},
                           {"navSystemBtn", MainWindow::UserTab, "users", true},
                           {"navSystemBtn", MainWindow::RoleTab, "roles", true}};
    for (const Page &visit : visits) {
        nav(visit.button)->click();
        if (visit.tab >= 0)
            window->findChild<QTabBar *>("systemTabBar")->setCurrentIndex(visit.tab);
        QWidget *page = pages()->currentWidget();
        if (visit.tab >= 0) {
            const char *tabPage = visit.tab == MainWindow::UserTab ? "userMgmtPage" : "roleMgmtPage";
            for (QWidget *shown : window->findChildren<QWidget *>(tabPage))
                if (shown->isVisible())
                    page = shown;
        }
        const QList<QTableView *> tables = page->findChildren<QTableView *>();
        // Each table holds its rows and has fitted its columns to them.
        const auto tableFitted = [&] {
            for (QTableView *table : tables) {
                if (!table->isVisible())
                    continue;
                if (visit.rows && table->model()->rowCount() == 0)
                    return false;
                const QHeaderView *header = table->horizontalHeader();
                for (int column = 0; column < header->count(); ++column) {
                    const int left = header->sectionViewportPosition(column);
                    if (!header->isSectionHidden(column)
                        && (left < 0 || left + header->sectionSize(column) > table->viewport()->width()))
                        return false;
                }
            }
            return true;
        };
        QTRY_VERIFY2(tableFitted(), visit.name);

        const QRect inside = window->rect();
        // Waiting for a button lets events run: a late listing replaces the table's row buttons, so
        // every widget is held by a guard and one that went is skipped.
        QList<QPointer<QWidget>> widgets;
        for (QWidget *w : page->findChildren<QWidget *>())
            widgets << w;
        for (const QPointer<QWidget> &w : widgets) {
            if (!w || !w->isVisible() || w->window() != window.get())
                continue;
            const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            QVERIFY2(
                inside.contains(r),
                qPrintable(QStringLiteral("%1: %2 %3").arg(visit.name, w->metaObject()->className(), w->objectName())));
            if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty() && !label->wordWrap())
                QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
            if (QPointer<QPushButton> button = qobject_cast<QPushButton *>(w.data()))
                QTRY_VERIFY2(!button || button->sizeHint().width() <= button->width(),
                             qPrintable(button ? button->text() : QString())); // a late row is fitted on its arrival
        }
        if (!shots.isEmpty())
            QVERIFY(window->grab().save(QStringLiteral("%1/window_%2_%3.png").arg(shots, sizeName, visit.name)));
        // The long name is shown shortened, not pushing the columns after it out.
        if (QTableView *users = tables.value(0); users && visit.tab == MainWindow::UserTab) {
            const QModelIndexList found
                = users->model()->match(users->model()->index(0, 0), Qt::DisplayRole, longName, -1, Qt::MatchExactly);
            QCOMPARE(found.size(), 1);
            QVERIFY(users->columnWidth(found.first().column()) < users->fontMetrics().horizontalAdvance(longName));
        }
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
