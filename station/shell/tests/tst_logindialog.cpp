// The login dialog against the real session manager and libraries on temporary files: name
// normalisation, the result texts, the busy state, one request at a time, and the demo row.
#include "DemoCredentials.h"
#include "LoginDialog.h"
#include "Look.h"
#include "ShellTestSupport.h"
#include "UserDataProtection.h"
#include <orvik_auth.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// Compares the label exactly and returns the first match, or nullptr when none matches. The
// demo-row tests compare the result against nullptr to prove a button is absent; the other tests
// use the result directly.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The hint's colour and size as the look draws them, e.g. "#c0392b 12px".
QString hintLook(const QLabel *hint)
{
    // Reads the text colour that polishing with the look's sheet left in the label's palette. It
    // also reads the pixel size, which Qt reports as -1 for a font sized in points. The result can
    // then be compared as one string.
    const QString colour = hint->palette().color(hint->foregroundRole()).name();
    return QStringLiteral("%1 %2px").arg(colour).arg(hint->font().pixelSize());
}

} // namespace

// Each test function gets a new station from init and opens its own dialog. cleanup drops both, so
// no sign-in, settings or widgets carry over from one test to the next.
class TestLoginDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The look is applied once for the whole run, so every hint colour compared below is the one
    // the look's sheet gives.
    void initTestCase() { applyLook(qApp); }
    void init();
    void cleanup()
    {
        // The dialog was built from the station's manager and settings, so it is released first,
        // in the reverse of creation order.
        dialog.reset();
        station.reset();
    }

    void sentName_data();
    void sentName();
    void incompleteInputSendsNothing_data();
    void incompleteInputSendsNothing();
    void busyWhileTheWorkerAnswers();
    void refusalLeavesFormUsable();
    void codeToHint_data();
    void codeToHint();
    void sharedSignInAnswerIsNotTheDialogs();
    void secondSubmitWhilePendingSendsNothing();
    void returnSubmitsAfterAClickedRefusal_data();
    void returnSubmitsAfterAClickedRefusal();
    void demoRow_data();
    void demoRow();
    void fillReplacesTypedValues();

private:
    // A dialog of the station, shown; the fields and buttons found by what they are.
    void open()
    {
        // The dialog is built from the settings as they stand. Tests that write the conf or the
        // demo file therefore do so before calling open.
        dialog = std::make_unique<LoginDialog>(station->manager.get(), station->settings());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        auto edits = dialog->findChildren<QLineEdit *>();
        QCOMPARE(edits.size(), 2);
        // The fields are told apart by echo mode, not by child order. The edit with Normal echo is
        // the name and the other one is the password. This relies on the count of exactly two
        // checked above.
        user = edits[0]->echoMode() == QLineEdit::Normal ? edits[0] : edits[1];
        password = user == edits[0] ? edits[1] : edits[0];
        // The hint is found by object name and the login button by its exact label, so renaming
        // either one breaks every test here.
        hint = dialog->findChild<QLabel *>("hint");
        login = button(dialog.get(), "登录");
        QVERIFY(hint && login);
    }
    // The texts are set and then the button is clicked with the mouse, so the request takes the
    // same path a user's would. The answer arrives later through the manager's authenticated
    // signal.
    void submit(const QString &name, const QString &pw)
    {
        user->setText(name);
        password->setText(pw);
        QTest::mouseClick(login, Qt::LeftButton);
    }
    void writeDemo(const QString &name, const QString &pw)
    {
        // The pair is written to the path that the settings give, with a default
        // UserDataProtection. The foreign case switches user after writing, so the stored
        // protection no longer belongs to the current user.
        QVERIFY(DemoCredentials::write(station->settings().demoCredentialsPath(), name, pw, UserDataProtection()));
    }

    std::unique_ptr<Station> station;
    std::unique_ptr<LoginDialog> dialog;
    // These four point into the dialog's children. open sets them, and they are valid only until
    // cleanup releases the dialog.
    QLineEdit *user = nullptr;
    QLineEdit *password = nullptr;
    QLabel *hint = nullptr;
    QPushButton *login = nullptr;
};

void TestLoginDialog::init()
{
    // Every test starts from a station opened anew, so demo files and conf written by one test
    // never reach another.
    station = std::make_unique<Station>();
    QVERIFY(station->open(true));
}

void TestLoginDialog::sentName_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("accepted");
    // The typed name is trimmed, so the tab and blanks go and "admin" is sent and accepted.
    QTest::newRow("blanks around") << "  admin\t " << "admin" << true;
    // When the @ is not the first character, everything from the first @ onward is dropped before
    // sending.
    QTest::newRow("@ after the first character") << "admin@lab.example" << "admin" << true;
    QTest::newRow("cut at the first @") << "admin@a@b" << "admin" << true;
    // An @ at position 0 does not cut the name, so "@admin" is sent as typed and refused as an
    // unknown name.
    QTest::newRow("@ first is sent whole") << "@admin" << "@admin" << false;
    // Trimming comes before the cut: " admin @lab" becomes "admin @lab" and then "admin ". The
    // blank before the @ survives, and the name is refused.
    QTest::newRow("blank before @ stays") << " admin @lab" << "admin " << false;
    // clang-format on
}

void TestLoginDialog::sentName()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(bool, accepted);
    open();
    // The spy listens on the manager's shared signal. The first argument of the first emission is
    // the LoginResult, which carries the name that was actually sent.
    QSignalSpy answers(station->manager.get(), &SessionManager::authenticated);
    submit(typed, kAdminPw);
    QVERIFY(answers.wait(kAnswerWaitMs));
    const LoginResult result = answers.at(0).at(0).value<LoginResult>();
    QCOMPARE(result.username, sent);
    QCOMPARE(result.outcome.ok(), accepted);
    // The dialog accepts only on success. A refused request leaves the result at its default,
    // Rejected.
    QCOMPARE(dialog->result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    // The successful session is ended so the manager is signed out before cleanup.
    if (accepted)
        station->manager->logout();
}

void TestLoginDialog::incompleteInputSendsNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pw");
    QTest::addColumn<bool>("sent");
    // A name made only of blanks is empty after trimming, so nothing is sent and the local hint
    // asks for both fields.
    QTest::newRow("name of blanks") << "   " << "x" << false;
    QTest::newRow("empty password") << "admin" << "" << false;
    // A password of blanks is not empty and goes as typed.
    QTest::newRow("password of blanks") << "admin" << "   " << true;
    // clang-format on
}

void TestLoginDialog::incompleteInputSendsNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, pw);
    QFETCH(bool, sent);
    open();
    QSignalSpy answers(station->manager.get(), &SessionManager::authenticated);
    submit(name, pw);
    // The count is taken only after settle returns true for the manager, so a request that had
    // been sent has had its chance to answer.
    QVERIFY(settle(station->manager.get()));
    QCOMPARE(answers.size(), sent ? 1 : 0);
    // An incomplete form gets the local request for both fields. A password of blanks reaches the
    // manager and comes back with the ordinary refusal text.
    QCOMPARE(hint->text(), sent ? QStringLiteral("登录失败：用户名或密码错误") : QStringLiteral("请输入用户名和密码"));
    QVERIFY(dialog->isVisible());
}

void TestLoginDialog::busyWhileTheWorkerAnswers()
{
    open();
    // Focus lands on the name field once the dialog is shown, and the test waits for it before
    // submitting.
    QTRY_COMPARE(QApplication::focusWidget(), user);
    QSignalSpy answers(station->manager.get(), &SessionManager::authenticated);
    submit("admin", "wrong");
    // While the request runs, both fields and the login button are disabled, but cancel stays
    // enabled.
    QVERIFY(!user->isEnabled() && !password->isEnabled() && !login->isEnabled());
    QVERIFY(button(dialog.get(), "取消")->isEnabled());
    QCOMPARE(hint->text(), QStringLiteral("登录中…"));
    // This is the same colour that tst_look expects for the hint's busy state.
    QCOMPARE(hintLook(hint), QStringLiteral("#174a8c 12px"));
    // The test waits for the answer so that it does not end with a request still in flight.
    QVERIFY(answers.wait(kAnswerWaitMs));
}

void TestLoginDialog::refusalLeavesFormUsable()
{
    open();
    QSignalSpy answers(station->manager.get(), &SessionManager::authenticated);
    submit("admin", "wrong pw");
    QVERIFY(answers.wait(kAnswerWaitMs));
    // After a refusal the form is usable again, the password keeps what was typed, the hint shows
    // the refusal colour and focus moves to the password field.
    QVERIFY(user->isEnabled() && password->isEnabled() && login->isEnabled());
    QCOMPARE(password->text(), QStringLiteral("wrong pw"));
    QCOMPARE(hint->text(), QStringLiteral("登录失败：用户名或密码错误"));
    QCOMPARE(hintLook(hint), QStringLiteral("#c0392b 12px"));
    QTRY_COMPARE(QApplication::focusWidget(), password);
    QVERIFY(dialog->isVisible());
}

void TestLoginDialog::codeToHint_data()
{
    // clang-format off
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("accountState");
    QTest::addColumn<QString>("text");
    const QString wrong = QStringLiteral("登录失败：用户名或密码错误");
    const QString unavailable = QStringLiteral("认证服务暂不可用，请稍后重试");
    const QString changeInDomain = QStringLiteral("域账号密码已过期或须修改，请先在域中修改密码");
    const QString askAdministrator = QStringLiteral("域账号已停用或已过期，请联系管理员");
    const int refused = ORVIK_AUTH_ERR_BAD_CREDENTIALS;
    QTest::newRow("locked") << ORVIK_AUTH_ERR_LOCKED << 0 << "连续失败次数过多，账户已锁定，请稍后再试";
    QTest::newRow("not authorised") << ORVIK_AUTH_ERR_PERMISSION_DENIED << 0 << "域账号验证通过，但尚未获得本系统授权，请联系管理员";
    // LDAP_NOT_CONFIGURED is the highest of the directory codes and LDAP_SEARCH the lowest. Every
    // code between them, counted downward, must give the unavailable text.
    for (int code = ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED; code >= ORVIK_AUTH_ERR_LDAP_SEARCH; --code)
        QTest::addRow("directory %d", code) << code << 0 << unavailable;
    // One past the top of that range falls back to the generic refusal text.
    QTest::newRow("just above the directory codes") << ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED + 1 << 0 << wrong;
    QTest::newRow("size limit, just below them") << ORVIK_AUTH_ERR_LDAP_SIZE_LIMIT << 0 << wrong;
    QTest::newRow("not initialised") << ORVIK_AUTH_ERR_NOT_INITIALIZED << 0 << wrong;
    // In these rows an account state other than 0 appears only with the bad-credentials code,
    // where it replaces the generic text.
    QTest::newRow("bad credentials") << refused << 0 << wrong;
    // The storage text quotes the library's error code inside it.
    QTest::newRow("storage") << ORVIK_AUTH_ERR_DATABASE << 0 << "存储故障：认证数据库无法读写（错误码 -12）";
    QTest::newRow("password expired") << refused << ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED << changeInDomain;
    QTest::newRow("must change") << refused << ORVIK_AUTH_DIR_STATE_MUST_CHANGE << changeInDomain;
    QTest::newRow("account disabled") << refused << ORVIK_AUTH_DIR_STATE_DISABLED << askAdministrator;
    QTest::newRow("account expired") << refused << ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED << askAdministrator;
    // clang-format on
}

void TestLoginDialog::codeToHint()
{
    QFETCH(int, code);
    QFETCH(int, accountState);
    QFETCH(QString, text);
    open();
    user->setText("admin");
    password->setText("wrong");
    // The directory codes cannot be had from the fixture: the dialog is handed the answer.
    LoginResult answer;
    // authOutcome turns a library code into an outcome, and code 0 is success, as the Return test
    // below relies on.
    answer.outcome = authOutcome(code);
    answer.accountState = accountState;
    // The slot is called by name, so it must be invocable. LoginResult must also be registered
    // under the qualified name given here, or invokeMethod returns false.
    QVERIFY(QMetaObject::invokeMethod(dialog.get(), "onAuthenticated", Q_ARG(sorvane::LoginResult, answer)));
    QCOMPARE(hint->text(), text);
    // For every failure code the form comes back usable and the dialog stays open.
    QVERIFY(login->isEnabled());
    QVERIFY(dialog->isVisible());
}

// The shared signal tells everyone of every sign-in; the dialog goes by the answer to its own
// request only.
void TestLoginDialog::sharedSignInAnswerIsNotTheDialogs()
{
    open();
    submit("admin", "wrong");
    LoginResult other;
    other.username = kAdmin;
    // An answer is emitted that the dialog did not ask for, while its own request is still
    // pending.
    Q_EMIT station->manager->authenticated(other);
    QVERIFY(!login->isEnabled());
    QCOMPARE(hint->text(), QStringLiteral("登录中…"));
    // Only the dialog's real answer, a refusal, ends the busy state, and it does so within the
    // answer timeout.
    QTRY_VERIFY_WITH_TIMEOUT(login->isEnabled(), kAnswerWaitMs);
    QCOMPARE(hint->text(), QStringLiteral("登录失败：用户名或密码错误"));
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(dialog->isVisible());
}

void TestLoginDialog::secondSubmitWhilePendingSendsNothing()
{
    open();
    QSignalSpy answers(station->manager.get(), &SessionManager::authenticated);
    submit("admin", "wrong");
    // Four more submits are tried while the request is pending: Return in the password field,
    // Return on the dialog, a click on the disabled button and a direct call to onSubmit.
    QTest::keyClick(password, Qt::Key_Return);
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QTest::mouseClick(login, Qt::LeftButton);
    QVERIFY(QMetaObject::invokeMethod(dialog.get(), "onSubmit"));
    QVERIFY(answers.wait(kAnswerWaitMs));
    // The test settles after the first answer, so any second request would also have been answered
    // before the count.
    QVERIFY(settle(station->manager.get()));
    QCOMPARE(answers.size(), 1);
}

void TestLoginDialog::returnSubmitsAfterAClickedRefusal_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // This gives four rows. Keypad Enter carries KeypadModifier, the way a real keypad press does.
    for (const char *field : {"user", "password"}) {
        QTest::addRow("Return in %s", field) << field << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::addRow("keypad Enter in %s", field) << field << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    // clang-format on
}

// The click gave the button the focus and the busy state disabled it while it had it.
void TestLoginDialog::returnSubmitsAfterAClickedRefusal()
{
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    open();
    QSignalSpy answers(station->manager.get(), &SessionManager::authenticated);
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    user->setText("admin");
    password->setText("wrong");
    // The login button is focused with a mouse reason, as the click itself would do. The busy
    // state then disables the button while it holds the focus.
    login->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), login);
    QTest::mouseClick(login, Qt::LeftButton);
    QVERIFY(answers.wait(kAnswerWaitMs));
    QCOMPARE(hint->text(), QStringLiteral("登录失败：用户名或密码错误"));

    password->setText(kAdminPw);
    // The password is now correct. The key has to submit from either field, even though focus had
    // last rested on the disabled button.
    QLineEdit *target = field == QLatin1String("user") ? user : password;
    target->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The answer may already have arrived while the key was processed, so the test waits only when
    // the count is not yet 2.
    QVERIFY(answers.size() == 2 || answers.wait(kAnswerWaitMs));
    QCOMPARE(answers.at(1).at(0).value<LoginResult>().outcome, authOutcome(0));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    station->manager->logout();
}

void TestLoginDialog::demoRow_data()
{
    // clang-format off
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<bool>("row");
    const QByteArray on("demo_credentials=on\n");
    // With no demo file there is nothing to fill, so no row is shown.
    QTest::newRow("no file") << "none" << on << false;
    QTest::newRow("complete") << "complete" << on << true;
    QTest::newRow("only the name") << "name only" << on << false;
    QTest::newRow("another user's key") << "foreign" << on << false;
    // A password stored in clear under admin/password is still read and gives the row.
    QTest::newRow("legacy clear password") << "legacy" << on << true;
    QTest::newRow("turned off") << "complete" << QByteArray("demo_credentials=off\n") << false;
    // A new installation's settings offer no one-click administrator sign-in.
    QTest::newRow("not turned on") << "complete" << QByteArray() << false;
    // clang-format on
}

void TestLoginDialog::demoRow()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, conf);
    QFETCH(bool, row);
    // An empty conf leaves the station's settings as first written, which have the demo switch
    // unset.
    if (!conf.isEmpty())
        station->writeConf(conf);
    const QString path = station->settings().demoCredentialsPath();
    if (file == QLatin1String("complete") || file == QLatin1String("foreign")) {
        writeDemo(kAdmin, kAdminPw);
        if (file == QLatin1String("foreign"))
            station->switchUser();
    } else if (file == QLatin1String("name only")) {
        // The temporary is destroyed at the end of the statement, which writes the file with a
        // name but no password.
        QSettings(path, QSettings::IniFormat).setValue("admin/user", kAdmin);
    } else if (file == QLatin1String("legacy")) {
        // ini is destroyed at the end of this block, which writes its values before open reads the
        // file.
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue("admin/user", kAdmin);
        ini.setValue("admin/password", kAdminPw);
    }
    open();
    // The width is fixed at 420. The demo row adds 36 pixels of height, from 380 to 416.
    QCOMPARE(dialog->size(), QSize(420, row ? 416 : 380));
    // Equal minimum and maximum sizes mean the dialog cannot be resized in either layout.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    // The fill button and the demoHint label exist only when the row is shown, not just hidden.
    QCOMPARE(button(dialog.get(), "一键填入") != nullptr, row);
    QCOMPARE(dialog->findChild<QLabel *>("demoHint") != nullptr, row);
}

void TestLoginDialog::fillReplacesTypedValues()
{
    station->writeConf("demo_credentials=on\n");
    writeDemo(kAdmin, kAdminPw);
    open();
    user->setText("someone");
    password->setText("typed");
    QTest::mouseClick(button(dialog.get(), "一键填入"), Qt::LeftButton);
    // The fill overwrites whatever was typed in both fields.
    QCOMPARE(user->text(), kAdmin);
    QCOMPARE(password->text(), kAdminPw);
    QCOMPARE(hint->text(), QStringLiteral("已填入首次创建的管理员凭据，点击「登录」继续"));
    // This is the same colour that tst_look expects for the hint's filled state.
    QCOMPARE(hintLook(hint), QStringLiteral("#1f6e43 12px"));
    // After filling, focus moves to the login button, so the Return below goes to it.
    QTRY_COMPARE(QApplication::focusWidget(), login);
    // And the filled values sign in.
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    QTest::keyClick(login, Qt::Key_Return);
    QVERIFY(accepted.wait(kAnswerWaitMs));
    station->manager->logout();
}

// QTEST_MAIN creates a QApplication, which these widget tests need.
QTEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
