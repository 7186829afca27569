// The first-run setup dialog against the real session manager and libraries on temporary files:
// the hint of each check, the example refused, the library's answers, the demo credentials written
// from what was sent, and one request at a time.
#include "DemoCredentials.h"
#include "Look.h"
#include "SetupDialog.h"
#include "ShellTestSupport.h"
#include "UserDataProtection.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// init writes this into the station's settings as the example password. The dialog must refuse it
// as the admin password and quotes it in its complexity hint.
const QString kExample = QStringLiteral("Qw3#rtyUi9");

} // namespace

// Each test gets a new Station on temporary files from init; cleanup drops it after the dialog.
class TestSetupDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyLook(qApp); }
    void init();
    void cleanup()
    {
        // The dialog was built on the station's manager and settings, so it is destroyed before
        // the station that owns them.
        dialog.reset();
        station.reset();
    }

    void formIsFixedToItsHint();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void createsAdminAndDemoFile();
    void demoFileHoldsWhatWasSent();
    void demoTurnedOffWritesNoFile_data();
    void demoTurnedOffWritesNoFile();
    void libraryAnswers_data();
    void libraryAnswers();
    void secondSubmitWhilePendingSendsNothing();
    void returnSubmitsAfterAClickedRefusal_data();
    void returnSubmitsAfterAClickedRefusal();

private:
    // A dialog of the station, shown; its fields and buttons found by what they are.
    void open()
    {
        // The dialog is shown and the test waits until it is exposed, so focus and key events in
        // the tests reach real widgets.
        dialog = std::make_unique<SetupDialog>(station->manager.get(), station->settings());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const auto edits = dialog->findChildren<QLineEdit *>();
        // The three line edits are taken in child order as name, password and confirmation. Normal
        // echo mode on the first confirms it is the name field and not a password field.
        QCOMPARE(edits.size(), 3);
        user = edits[0];
        password = edits[1];
        confirm = edits[2];
        QCOMPARE(user->echoMode(), QLineEdit::Normal);
        // The hint label and the create button are found by the object names hint and primary.
        hint = dialog->findChild<QLabel *>("hint");
        create = dialog->findChild<QPushButton *>("primary");
        QVERIFY(hint && create);
    }
    void fill(const QString &name, const QString &pw, const QString &again)
    {
        user->setText(name);
        password->setText(pw);
        confirm->setText(again);
    }
    DemoCredentials demo() const
    {
        // The file is read through a default-constructed protection, which uses the user's default
        // key, so the stored values can be compared in the clear.
        return DemoCredentials::read(station->settings().demoCredentialsPath(), UserDataProtection());
    }

    std::unique_ptr<Station> station;
    std::unique_ptr<SetupDialog> dialog;
    QLineEdit *user = nullptr;
    QLineEdit *password = nullptr;
    QLineEdit *confirm = nullptr;
    QLabel *hint = nullptr;
    QPushButton *create = nullptr;
};

void TestSetupDialog::init()
{
    station = std::make_unique<Station>();
    // Every test starts from this installation file, with the example set and the demo switch on;
    // demoTurnedOffWritesNoFile writes its own over it.
    station->writeConf("setup_example_password=" + kExample.toUtf8() + "\ndemo_credentials=on\n");
}

void TestSetupDialog::formIsFixedToItsHint()
{
    open();
    // The size is fixed: width 440 with minimum equal to maximum. The hint keeps room for a line
    // plus 4 pixels, so a message appearing in it does not resize the dialog.
    QCOMPARE(dialog->width(), 440);
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QVERIFY(hint->minimumHeight() >= hint->fontMetrics().lineSpacing() + 4);
    // QTRY_COMPARE retries because focus reaches the name field through the event loop after
    // showing.
    QTRY_COMPARE(QApplication::focusWidget(), user);
}

void TestSetupDialog::refusedBeforeSending_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pw");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("text");
    // The complexity message quotes this installation's example, so it is built from kExample.
    const QString complexity
        = QStringLiteral("密码需含大小写字母、数字和特殊字符（如 ") + kExample + QStringLiteral("）");
    // The rows follow the rule's order: a name that trims to empty, then length, then character
    // classes, then the example, then mismatch. Rows that break several checks expect only the
    // earliest one's message.
    QTest::newRow("blank name") << "  " << "Abcdef1!" << "Abcdef1!" << "请填写用户名和密码";
    QTest::newRow("seven, confirmation differs") << "admin" << "Abc1!de" << "x" << "密码至少 8 位";
    QTest::newRow("no special") << "admin" << "Abcdefg1" << "Abcdefg1" << complexity;
    QTest::newRow("classes before mismatch") << "admin" << "abcdefgh" << "abcdefgi" << complexity;
    QTest::newRow("the example itself") << "admin" << kExample << kExample << "示例密码不能用作管理员密码";
    QTest::newRow("mismatch") << "admin" << "Abcdef1!" << "Abcdef1?" << "两次输入的密码不一致";
    // 22 Han characters are 66 bytes: the library would refuse the name whole.
    QTest::newRow("name over 63 bytes") << QString::fromUtf8("管").repeated(22) << "Abcdef1!" << "Abcdef1!" << "用户名过长：最多 63 字节（现为 66 字节）";
    // clang-format on
}

void TestSetupDialog::refusedBeforeSending()
{
    QFETCH(QString, name);
    QFETCH(QString, pw);
    QFETCH(QString, again);
    QFETCH(QString, text);
    // open(false) gives a station with no admin yet; libraryAnswers uses open(true) for its
    // admin-exists state.
    QVERIFY(station->open(false));
    open();
    QSignalSpy answers(dialog.get(), &SetupDialog::adminCreated);
    fill(name, pw, again);
    QTest::mouseClick(create, Qt::LeftButton);
    QCOMPARE(hint->text(), text);
    QVERIFY(create->isEnabled());
    // settle waits until the manager is idle, so a request sent by mistake would already have
    // answered into the spy.
    QVERIFY(settle(station->manager.get()));
    QCOMPARE(answers.size(), 0);
    // A refusal leaves the fields as typed so the user can correct them.
    QCOMPARE(password->text(), pw);
}

void TestSetupDialog::createsAdminAndDemoFile()
{
    QVERIFY(station->open(false));
    open();
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    // The name is sent with its surrounding blanks trimmed.
    fill("  chief ", kAdminPw, kAdminPw);
    // Return in the confirmation field submits like a click on the create button.
    QTest::keyClick(confirm, Qt::Key_Return);
    // While the request runs, the button is disabled and the hint cleared.
    QVERIFY(!create->isEnabled());
    QVERIFY(hint->text().isEmpty());
    QVERIFY(accepted.wait(kAnswerWaitMs));
    const DemoCredentials stored = demo();
    QCOMPARE(stored.user(), QStringLiteral("chief"));
    QCOMPARE(stored.password(), kAdminPw);
    QFile file(station->settings().demoCredentialsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw file holds neither the password bytes nor an admin/password key, so the password is
    // only readable through the protection, as demo() does.
    QVERIFY(!file.readAll().contains(kAdminPw.toUtf8()));
    QVERIFY(!QSettings(file.fileName(), QSettings::IniFormat).contains("admin/password"));
    // The trimmed name is the account.
    QVERIFY(station->openTrail());
    // After the audit trail is opened, sign-in with the sent password answers code 0. The logout
    // leaves no session behind for cleanup.
    QCOMPARE(signInAs(station->manager.get(), "chief", kAdminPw).outcome, authOutcome(0));
    station->manager->logout();
}

void TestSetupDialog::demoFileHoldsWhatWasSent()
{
    QVERIFY(station->open(false));
    open();
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    fill("admin", kAdminPw, kAdminPw);
    QTest::mouseClick(create, Qt::LeftButton);
    // Edited while the request runs: the fields stay editable, but the file follows the request.
    fill("intruder", "Other#Passw0rd", "Other#Passw0rd");
    QVERIFY(accepted.wait(kAnswerWaitMs));
    const DemoCredentials stored = demo();
    QCOMPARE(stored.user(), kAdmin);
    QCOMPARE(stored.password(), kAdminPw);
}

// Both an explicit off and a missing demo_credentials key must mean no demo file.
void TestSetupDialog::demoTurnedOffWritesNoFile_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("demoLine");
    QTest::newRow("off") << QByteArray("demo_credentials=off\n");
    QTest::newRow("not set") << QByteArray();
    // clang-format on
}

void TestSetupDialog::demoTurnedOffWritesNoFile()
{
    QFETCH(QByteArray, demoLine);
    // The installation file is rewritten with the example but without init's demo line, so only
    // demoLine decides the switch.
    station->writeConf("setup_example_password=" + kExample.toUtf8() + "\n" + demoLine);
    QVERIFY(station->open(false));
    open();
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    fill("admin", kAdminPw, kAdminPw);
    QTest::mouseClick(create, Qt::LeftButton);
    QVERIFY(accepted.wait(kAnswerWaitMs));
    // Even after a successful setup, no demo file appears.
    QVERIFY(!QFile::exists(station->settings().demoCredentialsPath()));
}

void TestSetupDialog::libraryAnswers_data()
{
    // clang-format off
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    // Each tag names a library code; state picks how the station is prepared before the dialog
    // opens.
    QTest::newRow("-6 users exist") << "admin exists" << "该用户名已存在，请更换";
    QTest::newRow("-3 policy refuses") << "strict policy" << "密码不满足安全策略：8 位以上，含大小写/数字/符号";
    QTest::newRow("trail cannot record") << "trail refuses" << "审计追踪无法写入（错误码 -12），工作站已停止工作";
    // The %1 is filled below with the code the library actually returned, since this state fixes
    // no code.
    QTest::newRow("other code") << "no database" << "创建失败（错误码 %1），请重试";
    // clang-format on
}

void TestSetupDialog::libraryAnswers()
{
    QFETCH(QString, state);
    QFETCH(QString, text);
    if (state == QLatin1String("admin exists"))
        QVERIFY(station->open(true));
    else if (state == QLatin1String("strict policy")) {
        QVERIFY(station->open(false));
        // The worker is idle: the library's own policy asks for more than the dialog's rule.
        QCOMPARE(orvik_auth_configure_security(30, 5, 15, 20, 1, 0), 0);
    } else if (state == QLatin1String("trail refuses")) {
        QVERIFY(station->open(false));
        // A trigger on audit_events aborts every insert, so the library cannot record the setup in
        // its trail.
        QVERIFY(execSql(station->path("audit.db"), "CREATE TRIGGER injected_fault BEFORE INSERT ON audit_events "
                                                   "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END;"));
    }
    open();
    QSignalSpy answers(dialog.get(), &SetupDialog::adminCreated);
    // Short#Pw1x passes the dialog's own rule (10 characters, all four classes), so every refusal
    // here comes from the library.
    fill("second", "Short#Pw1x", "Short#Pw1x");
    QTest::mouseClick(create, Qt::LeftButton);
    QVERIFY(answers.wait(kAnswerWaitMs));
    // The first argument of adminCreated carries the Outcome.
    const auto outcome = answers.at(0).at(0).value<Outcome>();
    QCOMPARE(hint->text(), text.contains(QLatin1String("%1")) ? text.arg(outcome.code) : text);
    // The generic message may only come for a failure that has no text of its own, one that is
    // neither invalid argument nor exists.
    if (text.contains(QLatin1String("%1")))
        QVERIFY(!outcome.ok() && outcome != authOutcome(ORVIK_AUTH_ERR_INVALID_ARG)
                && outcome != authOutcome(ORVIK_AUTH_ERR_EXISTS));
    // After any library refusal the dialog stays open and usable, keeps the fields and writes no
    // demo file.
    QVERIFY(create->isEnabled());
    QVERIFY(dialog->isVisible());
    QCOMPARE(user->text(), QStringLiteral("second"));
    QVERIFY(!QFile::exists(station->settings().demoCredentialsPath()));
    if (state == QLatin1String("trail refuses")) {
        // needs_setup still answering 1 shows that no admin was left behind when the trail
        // refused.
        QCOMPARE(orvik_auth_needs_setup(), 1); // the worker is idle
        // A screenshot is saved only when this environment variable names a file.
        const QString shot = qEnvironmentVariable("HALVO_SCREENSHOT_SETUP_TRAIL");
        if (!shot.isEmpty())
            dialog->grab().save(shot);
    }
}

void TestSetupDialog::secondSubmitWhilePendingSendsNothing()
{
    QVERIFY(station->open(false));
    open();
    QSignalSpy answers(dialog.get(), &SetupDialog::adminCreated);
    fill("admin", kAdminPw, kAdminPw);
    // The click starts the request. Return, keypad Enter and a direct call of onSubmit then follow
    // while it is still pending.
    QTest::mouseClick(create, Qt::LeftButton);
    QTest::keyClick(password, Qt::Key_Return);
    QTest::keyClick(confirm, Qt::Key_Enter);
    // Called on an object of this thread, invokeMethod runs onSubmit directly and returns true
    // when the slot exists.
    QVERIFY(QMetaObject::invokeMethod(dialog.get(), "onSubmit"));
    QVERIFY(answers.wait(kAnswerWaitMs));
    QVERIFY(settle(station->manager.get()));
    // After settling, exactly one answer, a success, has arrived, so the later submissions sent
    // nothing.
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(0).value<Outcome>(), authOutcome(0));
}

void TestSetupDialog::returnSubmitsAfterAClickedRefusal_data()
{
    // clang-format off
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    for (int field = 0; field < 3; ++field) {
        // Each of the three fields is tried with Return and with keypad Enter; the latter carries
        // KeypadModifier as a real keypad key does.
        QTest::addRow("Return in field %d", field) << field << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::addRow("keypad Enter in field %d", field) << field << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    // clang-format on
}

// The click gave the button the focus, and the busy state disabled it while it had it.
void TestSetupDialog::returnSubmitsAfterAClickedRefusal()
{
    QFETCH(int, field);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    // An admin already exists, so the first request is refused with the exists message and the
    // dialog becomes usable again.
    QVERIFY(station->open(true));
    open();
    QSignalSpy answers(dialog.get(), &SetupDialog::adminCreated);
    fill("second", "Short#Pw1x", "Short#Pw1x");
    QTest::mouseClick(create, Qt::LeftButton);
    QVERIFY(answers.wait(kAnswerWaitMs));
    QCOMPARE(hint->text(), QStringLiteral("该用户名已存在，请更换"));
    QLineEdit *target = QList<QLineEdit *>{user, password, confirm}.at(field);
    // Focus moves to the field as a click would move it, away from the button that held it.
    target->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The second answer may already have arrived during keyClick; otherwise the test waits for it.
    QVERIFY(answers.size() == 2 || answers.wait(kAnswerWaitMs));
    // The create button is still the dialog's default button after being disabled and enabled
    // again.
    QVERIFY(create->isDefault());
}

QTEST_MAIN(TestSetupDialog)
#include "tst_setupdialog.moc"
