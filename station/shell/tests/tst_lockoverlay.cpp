// The lock screen over a small window, against the real session manager and libraries on files in
// a fresh temporary directory.
#include "BridgeTestSupport.h"
#include "ErrorText.h"
#include "LockOverlay.h"
#include "Look.h"
#include "OverlayCard.h"
#include "ShellTestSupport.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace sorvane;
using sorvane::testing::ask;
using sorvane::testing::SizedCard;

namespace {

using sorvane::testing::kAdmin;
using sorvane::testing::kAdminPw;
// Any password other than kAdminPw gets a bad-credentials refusal, and the tests use that refusal
// to drive the error line and its count.
const QString kWrongPw = QStringLiteral("Wrong#pass1");

// Finds a button on the overlay by its exact text and returns the first match, or nullptr when no
// button has that text.
QPushButton *button(QWidget *overlay, const QString &text)
{
    for (QPushButton *b : overlay->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

// Runs the lock overlay as a child of a 900 x 640 window. QtTest calls init before each test and
// cleanup after it, so every test starts with a new temporary directory, session manager and
// window, and with nobody signed in.
class TestLockOverlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void nobodySignedInShowsNothing();
    void coversWindowWithUserLine();
    void refusalsCountFromEachLock();
    void emptyPasswordSendsNothing();
    void pendingUnlockIsNotSentAgain();
    void acceptedPasswordHidesBeforeUnlocked();
    void returnUnlocksAfterAClickedRefusal_data();
    void returnUnlocksAfterAClickedRefusal();
    void switchUserHoldsWindowUntilSignedOut();
    void answerAfterSwitchUserIsDropped();
    void tabStaysOnCard();
    void keysAndShortcutsStayOnCard();
    void clicksBesideCardReachNothing();
    void passwordFieldHints();
    void cardPlacement_data();
    void cardPlacement();
    void lockColourAndShadow();
    void cardKeepsItsHeightsUnderTheLook();

private:
    // Signs the administrator in through the manager, with the trail open.
    void signIn();
    // Waits until every request posted so far has been answered.
    void settle() { sorvane::testing::settle(manager.get()); }
    // Return in the field starts an unlock attempt, so this one call types the password and sends
    // it.
    void typeAndReturn(const QString &text)
    {
        QTest::keyClicks(field(), text);
        QTest::keyClick(field(), Qt::Key_Return);
    }
    // Takes the first line edit under the overlay, which is the card's password field.
    QLineEdit *field() const { return overlay->findChild<QLineEdit *>(); }
    QLabel *labelWith(const QString &prefix) const;
    QLabel *errorLabel() const;

    // Holds auth.db, audit.db, chain.db and chain.key for the libraries. Its reset in cleanup
    // deletes them, after the libraries have been cleaned up.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SessionManager> manager;
    // Parent of beneath, shortcut and overlay, so resetting it destroys all three. The raw
    // pointers below are valid only while it lives.
    std::unique_ptr<QWidget> window;
    QPushButton *beneath = nullptr; // a control of the window under the lock screen
    QAction *shortcut = nullptr;
    LockOverlay *overlay = nullptr;
};

// The window needs a live manager before the overlay is built from it. The overlay is made a child
// before show, so it exists when the window is exposed. The window is not yet signed in, so
// nothing is locked until a test calls lockNow.
void TestLockOverlay::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    manager = std::make_unique<SessionManager>();
    window = std::make_unique<QWidget>();
    window->resize(900, 640);
    auto *layout = new QVBoxLayout(window.get());
    // The 800 x 560 minimum makes beneath fill most of the window, so clicks and keys that get
    // past the lock land on a control that counts them.
    beneath = new QPushButton(QStringLiteral("beneath"), window.get());
    beneath->setMinimumSize(800, 560);
    layout->addWidget(beneath);
    // Ctrl+L on the window, used to check that the lock swallows the window's shortcuts while it
    // is shown and lets them through after unlocking.
    shortcut = new QAction(window.get());
    shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    window->addAction(shortcut);
    overlay = new LockOverlay(manager.get(), window.get());
    overlay->setObjectName(QStringLiteral("lockOverlay"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// Tear-down order: the window first, so the overlay goes before the manager it points to. Then a
// sign-out that waits for loggedOut. Then the manager, the audit and auth libraries, and last the
// directory with their files.
void TestLockOverlay::cleanup()
{
    window.reset();
    if (manager && manager->isLoggedIn())
        ask(manager.get(), &SessionManager::loggedOut, [this] { manager->logout(); });
    manager.reset();
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    dir.reset();
}

// Opens the auth database, then the audit trail on its three files, creates the first
// administrator and signs in as kAdmin. Each step is checked for a zero outcome, and settle drains
// the replies so no answer is still pending when the test locks.
void TestLockOverlay::signIn()
{
    const auto init = sorvane::testing::answerOf<InitResult>([this](const QObject *asker, auto done) {
        manager->init(asker, dir->filePath(QStringLiteral("auth.db")), done);
    });
    QVERIFY(init);
    QCOMPARE(init->outcome, authOutcome(0));
    QCOMPARE(sorvane::testing::answerOf<Outcome>([this](const QObject *asker, auto done) {
                 manager->initAudit(asker, dir->filePath(QStringLiteral("audit.db")),
                                    dir->filePath(QStringLiteral("chain.db")),
                                    dir->filePath(QStringLiteral("chain.key")), done);
             }),
             auditOutcome(0));
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get()), authOutcome(0));
    QCOMPARE(testing::signInAs(manager.get(), kAdmin, kAdminPw).outcome, authOutcome(0));
    settle();
}

// Returns the first overlay label whose text starts with prefix, or nullptr. A prefix is enough
// for lines that carry a user name or a count.
QLabel *TestLockOverlay::labelWith(const QString &prefix) const
{
    for (QLabel *l : overlay->findChildren<QLabel *>()) {
        if (l->text().startsWith(prefix))
            return l;
    }
    return nullptr;
}

QLabel *TestLockOverlay::errorLabel() const
{
    // The one word-wrapped line of the card.
    for (QLabel *l : overlay->findChildren<QLabel *>()) {
        // Returns nullptr if no label wraps.
        if (l->wordWrap())
            return l;
    }
    return nullptr;
}

// lockNow has two cases that must leave the overlay hidden: a manager with nobody signed in, and
// an overlay built with no manager at all.
void TestLockOverlay::nobodySignedInShowsNothing()
{
    overlay->lockNow();
    QVERIFY(overlay->isHidden());

    LockOverlay orphan(nullptr, window.get());
    orphan.lockNow();
    QVERIFY(orphan.isHidden());
}

void TestLockOverlay::coversWindowWithUserLine()
{
    signIn();
    overlay->lockNow();
    QVERIFY(overlay->isVisible());
    // The overlay takes the window's whole rectangle from the origin. The second lockNow after the
    // resize checks that it picks up the new size.
    QCOMPARE(overlay->geometry(), QRect(0, 0, 900, 640));
    QVERIFY(labelWith(QStringLiteral("会话已锁定")));
    QVERIFY(labelWith(QStringLiteral("会话保持中，解锁后继续当前工作")));
    QVERIFY(labelWith(QStringLiteral("当前用户：admin（本地账户）")));
    QCOMPARE(field()->placeholderText(), QStringLiteral("请输入密码"));
    QCOMPARE(field()->echoMode(), QLineEdit::Password);
    QVERIFY(button(overlay, QStringLiteral("解锁"))->isEnabled());
    QVERIFY(button(overlay, QStringLiteral("换人登录")));
    QVERIFY(overlay->findChild<QWidget *>(QStringLiteral("lockCard")));
    // Focus goes to the field asynchronously, so QTRY polls.
    QTRY_COMPARE(QApplication::focusWidget(), field());

    // The lock follows the window's size.
    window->resize(1000, 700);
    overlay->lockNow();
    QCOMPARE(overlay->geometry(), QRect(0, 0, 1000, 700));
}

// Each refusal shows its number, 1 then 2, with the library's refusal text, empties the field and
// re-enables the unlock button. Calling lockNow again resets the count and blanks the error line
// while the session stays signed in.
void TestLockOverlay::refusalsCountFromEachLock()
{
    signIn();
    overlay->lockNow();
    QSignalSpy answers(overlay, &LockOverlay::unlockAnswered);
    const QString refused = errorText(authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    for (int n = 1; n <= 2; ++n) {
        typeAndReturn(kWrongPw);
        QVERIFY(answers.wait());
        QCOMPARE(errorLabel()->text(), QStringLiteral("解锁失败（第 %1 次）：%2").arg(n).arg(refused));
        QVERIFY(field()->text().isEmpty());
        QVERIFY(overlay->isVisible());
        QCOMPARE(button(overlay, QStringLiteral("解锁"))->isEnabled(), true);
    }

    // A new lock starts the count again, with a clean card.
    overlay->lockNow();
    QVERIFY(errorLabel()->text().isEmpty());
    typeAndReturn(kWrongPw);
    QVERIFY(answers.wait());
    QCOMPARE(errorLabel()->text(), QStringLiteral("解锁失败（第 1 次）：%1").arg(refused));
    QVERIFY(manager->isLoggedIn());
}

// With nothing typed, both Return and the button show the prompt text. settle then confirms that
// no request went out, because unlockAnswered never fires. Focus stays on the field.
void TestLockOverlay::emptyPasswordSendsNothing()
{
    signIn();
    overlay->lockNow();
    QSignalSpy answers(overlay, &LockOverlay::unlockAnswered);
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(errorLabel()->text(), QStringLiteral("请输入密码"));
    QTest::mouseClick(button(overlay, QStringLiteral("解锁")), Qt::LeftButton);
    QCOMPARE(errorLabel()->text(), QStringLiteral("请输入密码"));
    settle();
    QCOMPARE(answers.count(), 0);
    QCOMPARE(QApplication::focusWidget(), field());
}

void TestLockOverlay::pendingUnlockIsNotSentAgain()
{
    signIn();
    overlay->lockNow();
    QSignalSpy answers(overlay, &LockOverlay::unlockAnswered);
    QPushButton *unlock = button(overlay, QStringLiteral("解锁"));
    typeAndReturn(kWrongPw);
    // While an attempt is out, the button reads 验证中… and is disabled.
    QCOMPARE(unlock->text(), QStringLiteral("验证中…"));
    QVERIFY(!unlock->isEnabled());

    // Return again, and a click, while the answer is still out: neither is sent.
    QTest::keyClick(field(), Qt::Key_Return);
    // Calls the slot directly, past the disabled button, so the overlay's own guard against a
    // second request is what gets tested. Only one answer arrives.
    QMetaObject::invokeMethod(overlay, "tryUnlock");
    QVERIFY(answers.wait());
    settle();
    QCOMPARE(answers.count(), 1);
    QCOMPARE(errorLabel()->text(),
             QStringLiteral("解锁失败（第 1 次）：%1").arg(errorText(authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS))));
    QCOMPARE(unlock->text(), QStringLiteral("解锁"));
    QVERIFY(field()->text().isEmpty());
}

void TestLockOverlay::acceptedPasswordHidesBeforeUnlocked()
{
    signIn();
    overlay->lockNow();
    bool hiddenFirst = false;
    // Connected before the spy so it runs in the same emission. It records whether the overlay was
    // already hidden when unlocked fired.
    connect(overlay, &LockOverlay::unlocked, this, [&] { hiddenFirst = overlay->isHidden(); });
    QSignalSpy unlocked(overlay, &LockOverlay::unlocked);
    typeAndReturn(kAdminPw);
    QVERIFY(unlocked.wait());
    QVERIFY(hiddenFirst);
    QVERIFY(field()->text().isEmpty());
    QVERIFY(manager->isLoggedIn());

    // The window beneath takes input again.
    QSignalSpy clicked(beneath, &QPushButton::clicked);
    QTest::mouseClick(beneath, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

void TestLockOverlay::returnUnlocksAfterAClickedRefusal_data()
{
    // clang-format off
    QTest::addColumn<int>("key");
    // Keypad Enter arrives as Key_Enter with KeypadModifier, and both keys must submit.
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    // clang-format on
}

// The click gave the button the focus, and the busy state disabled it while it had it.
void TestLockOverlay::returnUnlocksAfterAClickedRefusal()
{
    // After a clicked refusal, the test moves focus back to the field the way a tap would. A count
    // of two answers shows that the key press sent a second attempt.
    QFETCH(int, key);
    QFETCH(int, modifiers);
    signIn();
    overlay->lockNow();
    QSignalSpy answers(overlay, &LockOverlay::unlockAnswered);
    QTest::keyClicks(field(), kWrongPw);
    QTest::mouseClick(button(overlay, QStringLiteral("解锁")), Qt::LeftButton);
    QVERIFY(answers.wait());
    QVERIFY(!errorLabel()->text().isEmpty());
    QSignalSpy unlocked(overlay, &LockOverlay::unlocked);
    field()->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(field(), kAdminPw);
    QTest::keyClick(field(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(unlocked.wait());
    QCOMPARE(answers.count(), 2);
}

void TestLockOverlay::switchUserHoldsWindowUntilSignedOut()
{
    signIn();
    overlay->lockNow();
    bool hiddenFirst = false;
    bool blockedAtRequest = false;
    QSignalSpy clicked(beneath, &QPushButton::clicked);
    // Runs inside logoutRequested: the overlay must already be hidden, yet a click on beneath must
    // still be swallowed. The test then signs out itself.
    connect(overlay, &LockOverlay::logoutRequested, this, [&] {
        hiddenFirst = overlay->isHidden();
        QTest::mouseClick(beneath, Qt::LeftButton);
        blockedAtRequest = clicked.isEmpty();
        manager->logout();
    });
    QSignalSpy out(manager.get(), &SessionManager::loggedOut);
    QTest::mouseClick(button(overlay, QStringLiteral("换人登录")), Qt::LeftButton);
    QVERIFY(hiddenFirst);
    QVERIFY(blockedAtRequest);

    // Until the sign-out is answered the window beneath still takes nothing.
    QTest::mouseClick(beneath, Qt::LeftButton);
    QTest::keyClick(beneath, Qt::Key_Space);
    QCOMPARE(clicked.count(), 0);
    QVERIFY(out.wait());
    QTest::mouseClick(beneath, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

// Switching user while a correct password is being checked: once settle lets that answer come in,
// neither unlockAnswered nor unlocked fires and the overlay stays hidden. A new lock then handles
// a new attempt, and its count starts at 1.
void TestLockOverlay::answerAfterSwitchUserIsDropped()
{
    signIn();
    overlay->lockNow();
    QSignalSpy unlocked(overlay, &LockOverlay::unlocked);
    QSignalSpy answers(overlay, &LockOverlay::unlockAnswered);
    typeAndReturn(kAdminPw);
    QTest::mouseClick(button(overlay, QStringLiteral("换人登录")), Qt::LeftButton);
    settle(); // the unlock's answer has come
    QCOMPARE(answers.count(), 0);
    QCOMPARE(unlocked.count(), 0);
    QVERIFY(overlay->isHidden());

    // A fresh lock is not held up by the dropped answer.
    overlay->lockNow();
    typeAndReturn(kWrongPw);
    QVERIFY(answers.wait());
    QCOMPARE(errorLabel()->text(),
             QStringLiteral("解锁失败（第 1 次）：%1").arg(errorText(authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS))));
}

void TestLockOverlay::tabStaysOnCard()
{
    signIn();
    // Keyboard focus follows only in the active window, so the window is activated before the
    // lock.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    overlay->lockNow();
    QTRY_COMPARE(QApplication::focusWidget(), field());
    QPushButton *switchUser = button(overlay, QStringLiteral("换人登录"));
    QPushButton *unlock = button(overlay, QStringLiteral("解锁"));

    // From the field, Tab cycles switch-user, unlock, field, and Shift+Tab runs the same ring
    // backwards. Focus never leaves the card's three controls.
    const QList<QWidget *> forward{switchUser, unlock, field(), switchUser};
    for (QWidget *want : forward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), want);
    }
    const QList<QWidget *> backward{field(), unlock, switchUser, field()};
    for (QWidget *want : backward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), want);
    }

    // While the answer is out the disabled unlock button is passed over.
    QSignalSpy answers(overlay, &LockOverlay::unlockAnswered);
    typeAndReturn(kWrongPw);
    QTest::keyClick(field(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), switchUser);
    QTest::keyClick(switchUser, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), field());

    // Focus handed to the window beneath comes back to the card.
    beneath->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field());
    // The answer may already have come while QTRY polled, so the count is checked before waiting.
    QVERIFY(answers.count() == 1 || answers.wait());
}

void TestLockOverlay::keysAndShortcutsStayOnCard()
{
    signIn();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    overlay->lockNow();
    QTRY_COMPARE(QApplication::focusWidget(), field());
    QSignalSpy fired(shortcut, &QAction::triggered);
    QSignalSpy clicked(beneath, &QPushButton::clicked);

    // Escape on the field and on the overlay, Ctrl+L on the field and on a button, and Space must
    // leave the lock up. They must not fire the window's action or click beneath.
    QTest::keyClick(field(), Qt::Key_Escape);
    QTest::keyClick(overlay, Qt::Key_Escape);
    QTest::keyClick(field(), Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(button(overlay, QStringLiteral("换人登录")), Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(field(), Qt::Key_Space);
    QVERIFY(overlay->isVisible());
    QCOMPARE(fired.count(), 0);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(field()->text(), QStringLiteral(" ")); // the field still takes its own keys

    // Once unlocked, the window's shortcut works again.
    field()->clear();
    QSignalSpy unlocked(overlay, &LockOverlay::unlocked);
    typeAndReturn(kAdminPw);
    QVERIFY(unlocked.wait());
    window->activateWindow();
    beneath->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), beneath);
    QTest::keyClick(beneath, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(fired.count(), 1);
}

void TestLockOverlay::clicksBesideCardReachNothing()
{
    signIn();
    overlay->lockNow();
    QSignalSpy clicked(beneath, &QPushButton::clicked);
    const QWidget *card = overlay->findChild<QWidget *>(QStringLiteral("lockCard"));
    // A point 20 px left of and 20 px below the card's lower-left corner, which is on the overlay
    // but outside the card.
    const QPoint beside(card->geometry().left() - 20, card->geometry().bottom() + 20);
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, beside);
    // Even an event aimed straight at the control beneath is dropped.
    QTest::mouseClick(beneath, Qt::LeftButton);
    QCOMPARE(clicked.count(), 0);
    QVERIFY(overlay->isVisible());
}

void TestLockOverlay::passwordFieldHints()
{
    // Checked with nobody signed in, so the hints are set on the field whatever the lock state.
    const Qt::InputMethodHints hints = field()->inputMethodHints();
    QVERIFY(hints & Qt::ImhSensitiveData);
    QVERIFY(hints & Qt::ImhNoAutoUppercase);
    QVERIFY(hints & Qt::ImhNoPredictiveText);
}

void TestLockOverlay::cardPlacement_data()
{
    // clang-format off
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<int>("minWidth");
    QTest::addColumn<int>("maxWidth");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<QRect>("placed");

    // The lock card sits a quarter of the free height down, the session card in the middle.
    QTest::newRow("lock 1200x800") << QSize(1200, 800) << QSize(360, 300) << 260 << 400 << 4 << QRect(420, 125, 360, 300);
    QTest::newRow("lock narrower than its minimum") << QSize(250, 800) << QSize(360, 300) << 260 << 400 << 4 << QRect(-5, 125, 260, 300);
    QTest::newRow("lock wide card capped") << QSize(1200, 800) << QSize(700, 300) << 260 << 400 << 4 << QRect(400, 125, 400, 300);
    QTest::newRow("lock low window") << QSize(800, 150) << QSize(360, 300) << 260 << 400 << 4 << QRect(220, 16, 360, 160);
    QTest::newRow("session 1200x800") << QSize(1200, 800) << QSize(420, 520) << 240 << 460 << 2 << QRect(390, 140, 420, 520);
    QTest::newRow("session 240 wide") << QSize(240, 800) << QSize(420, 520) << 240 << 460 << 2 << QRect(0, 140, 240, 520);
    QTest::newRow("session short window") << QSize(1200, 400) << QSize(420, 520) << 240 << 460 << 2 << QRect(390, 16, 420, 368);
    // clang-format on
}

void TestLockOverlay::cardPlacement()
{
    QFETCH(QSize, area);
    QFETCH(QSize, natural);
    QFETCH(int, minWidth);
    QFETCH(int, maxWidth);
    QFETCH(int, divisor);
    QFETCH(QRect, placed);

    QWidget host;
    // SizedCard reports the natural size as its hint. placeCard alone decides the geometry that is
    // compared.
    auto *card = new SizedCard(natural);
    card->setParent(&host);
    placeCard(card, area, minWidth, maxWidth, divisor);
    QCOMPARE(card->geometry(), placed);
}

void TestLockOverlay::lockColourAndShadow()
{
    // The card is drawn by the station's look.
    qApp->setStyleSheet(globalStyleSheet());
    // qApp is shared by every test, so its style sheet is cleared again when this test ends.
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    signIn();
    window->resize(1200, 800);
    overlay->lockNow();
    const QWidget *card = overlay->findChild<QWidget *>(QStringLiteral("lockCard"));
    const QRect c = card->geometry();
    // A quarter of the free height down, centred.
    QCOMPARE(c.x(), (1200 - c.width()) / 2);
    // Same rule as the lock rows of cardPlacement: centred across, a quarter of the free height
    // down, never closer than 16 px to the top.
    QCOMPARE(c.y(), std::max(16, (800 - c.height()) / 4));

    const QImage shot = overlay->grab().toImage();
    const QColor lock(0x16, 0x43, 0x7E);
    // The corners and a point 8 px left of the card show the plain lock blue, so the shadow
    // reaches fewer than 8 px out.
    QCOMPARE(shot.pixelColor(2, 2), lock);
    QCOMPARE(shot.pixelColor(1197, 797), lock);
    QCOMPARE(shot.pixelColor(c.left() - 8, c.center().y()), lock);
    // Next to the card all five shadow layers overlap and darken the blue; further out fewer.
    const QColor near = shot.pixelColor(c.left() - 1, c.center().y());
    const QColor far = shot.pixelColor(c.left() - 5, c.center().y());
    QVERIFY2(near.blue() < far.blue() && far.blue() < lock.blue(),
             qPrintable(QStringLiteral("%1 %2").arg(near.name(), far.name())));
    // The card itself is white.
    QCOMPARE(shot.pixelColor(c.center().x(), c.top() + 6), QColor(Qt::white));
}

// The password field and both buttons keep their height of 40 px against the look's general rules
// for fields and buttons. With HALVO_SHOT_DIR set the lock screen is saved there.
void TestLockOverlay::cardKeepsItsHeightsUnderTheLook()
{
    applyLook(qApp);
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    signIn();
    window->resize(1200, 800);
    overlay->lockNow();
    QVERIFY(overlay->isVisible());
    const QWidget *card = overlay->findChild<QWidget *>(QStringLiteral("lockCard"));
    QList<QWidget *> parts{field()};
    for (QPushButton *button : card->findChildren<QPushButton *>())
        parts.append(button);
    // Three parts in all: the password field plus exactly two buttons on the card, unlock and
    // switch-user.
    QCOMPARE(parts.size(), 3);
    for (QWidget *part : parts) {
        QCOMPARE(part->minimumHeight(), 40);
        QCOMPARE(part->height(), 40);
    }
    const QByteArray shots = qgetenv("HALVO_SHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(window->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("lock_screen.png"))));
}

// Builds the application and runs every slot, each wrapped in init and cleanup.
QTEST_MAIN(TestLockOverlay)
#include "tst_lockoverlay.moc"
