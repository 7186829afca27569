// The change-password dialog against the real session manager and libraries on temporary files: the
// station's rule before anything is sent, the library's answers as hints, Return and the default
// button through the busy state, and a change that takes.
#include "ChangePasswordDialog.h"
#include "Look.h"
#include "ShellTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// The example password written into the station's configuration in init; the dialog refuses it as
// a new password.
const QString kExample = QStringLiteral("Qw3#rtyUi9");
// A new password that passes the station's checks, used for the changes that are meant to succeed.
const QString kFresh = QStringLiteral("Bobs#Own22");

} // namespace

// Each test starts from a fresh station where the administrator has created a user, who is then
// signed in with the handed-out password and has a change due; cleanup drops the dialog before the
// station it was built on.
class TestChangePasswordDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyLook(qApp); }
    void init();
    void cleanup()
    {
        // The dialog goes before the station, whose manager and settings it was built with.
        dialog.reset();
        station.reset();
    }

    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void libraryAnswers_data();
    void libraryAnswers();
    void returnSubmitsAndTheButtonStaysDefault();
    void changeTakes();
    void fieldsAreServedAsPasswords();

private:
    // A dialog for bob, signed in with the password an administrator handed out; shown.
    void open(bool required);
    // Fills the three fields in the dialog's order: current, new, confirmation.
    void fill(const QString &current, const QString &fresh, const QString &confirm)
    {
        currentEdit->setText(current);
        newEdit->setText(fresh);
        confirmEdit->setText(confirm);
    }

    std::unique_ptr<Station> station;
    std::unique_ptr<ChangePasswordDialog> dialog;
    QString initial; // bob's handed-out password
    // Set in open from the order in which findChildren returns the dialog's three line edits.
    QLineEdit *currentEdit = nullptr;
    QLineEdit *newEdit = nullptr;
    QLineEdit *confirmEdit = nullptr;
    // The submit button and the hint are found by the object names primary and hint.
    QPushButton *submit = nullptr;
    QLabel *hint = nullptr;
};

void TestChangePasswordDialog::init()
{
    station = std::make_unique<Station>();
    // A fresh station per test, with the example password in its configuration.
    station->writeConf("setup_example_password=" + kExample.toUtf8() + "\n");
    QVERIFY(station->open(true));
    SessionManager *m = station->manager.get();
    // The administrator signs in first so that the user can be created.
    QCOMPARE(signInAs(m, kAdmin, kAdminPw).outcome, authOutcome(0));
    const auto made = answerOf<UserCreatedAnswer>(
        [&](const QObject *asker, auto done) { m->createUser(asker, "bob", "Bob", "", "", done); });
    QVERIFY(made && made->outcome.ok());
    // The password the creation hands out; signing in with it leaves a password change due, which
    // every test relies on.
    initial = made->tempPassword;
    QVERIFY(!initial.isEmpty());
    const LoginResult bob = signInAs(m, "bob", initial);
    QCOMPARE(bob.outcome, authOutcome(0));
    QVERIFY(m->passwordChangeDue());
}

void TestChangePasswordDialog::open(bool required)
{
    // required is passed on to the dialog; the data rows show that without it the current password
    // has to be given.
    dialog = std::make_unique<ChangePasswordDialog>(station->manager.get(), station->settings(), required);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const auto edits = dialog->findChildren<QLineEdit *>();
    // There must be exactly three line edits, taken in the order findChildren returns them.
    QCOMPARE(edits.size(), 3);
    currentEdit = edits[0];
    newEdit = edits[1];
    confirmEdit = edits[2];
    submit = dialog->findChild<QPushButton *>("primary");
    hint = dialog->findChild<QLabel *>("hint");
    QVERIFY(submit && hint);
}

void TestChangePasswordDialog::refusedBeforeSending_data()
{
    // clang-format off
    QTest::addColumn<bool>("required");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("text");
    // The expected hint for a password that lacks a class of characters quotes the configured
    // example.
    const QString complexity
        = QStringLiteral("密码需含大小写字母、数字和特殊字符（如 ") + kExample + QStringLiteral("）");
    // Each row is a case the dialog refuses by itself: the hint must match, and no answer may
    // come, so nothing reached the manager.
    QTest::newRow("no new password") << true << "" << "" << "" << "请输入新密码";
    QTest::newRow("current missing when not required") << false << "" << kFresh << kFresh << "请输入当前密码";
    QTest::newRow("seven characters") << true << "" << "Abc1!de" << "Abc1!de" << "密码至少 8 位";
    QTest::newRow("no special") << true << "" << "Abcdefg1" << "Abcdefg1" << complexity;
    QTest::newRow("the example itself") << true << "" << kExample << kExample << "示例密码不能用作密码";
    QTest::newRow("confirmation differs") << true << "" << kFresh << "Bobs#Own23" << "两次输入的密码不一致";
    // Only with required false is the current password asked for, so this row can compare the new
    // password against it.
    QTest::newRow("same as current") << false << kFresh << kFresh << kFresh << "新密码不能与当前密码或初始密码相同";
    // clang-format on
}

void TestChangePasswordDialog::refusedBeforeSending()
{
    QFETCH(bool, required);
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, confirm);
    QFETCH(QString, text);
    open(required);
    QSignalSpy answers(dialog.get(), &ChangePasswordDialog::passwordAnswered);
    fill(current, fresh, confirm);
    QTest::mouseClick(submit, Qt::LeftButton);
    QCOMPARE(hint->text(), text);
    // Lets pending work of the manager finish before counting answers, so a late answer would
    // still be counted.
    QVERIFY(settle(station->manager.get()));
    QCOMPARE(answers.size(), 0);
    QVERIFY(dialog->isVisible());
}

void TestChangePasswordDialog::libraryAnswers_data()
{
    // clang-format off
    QTest::addColumn<QString>("current"); // "initial" stands for bob's handed-out password
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("focusOnCurrent");
    QTest::newRow("wrong current") << "Wrong#Pass1" << kFresh << "当前密码不正确" << true;
    // With required, an empty current password is let through; sending the handed-out password as
    // the new one is then refused by the library rather than by the dialog.
    QTest::newRow("the initial password again") << "" << "initial" << "新密码未被接受：须满足密码策略，且不能与当前密码或初始密码相同" << false;
    // clang-format on
}

void TestChangePasswordDialog::libraryAnswers()
{
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, text);
    QFETCH(bool, focusOnCurrent);
    open(true);
    // The word initial is replaced by the handed-out password, which is only known after init.
    const QString sent = fresh == QLatin1String("initial") ? initial : fresh;
    QSignalSpy answers(dialog.get(), &ChangePasswordDialog::passwordAnswered);
    fill(current, sent, sent);
    QTest::mouseClick(submit, Qt::LeftButton);
    // Unlike the refused rows, these wait for a real answer.
    QVERIFY(answers.wait(kAnswerWaitMs));
    QCOMPARE(hint->text(), text);
    QVERIFY(dialog->isVisible());
    QVERIFY(!newEdit->isReadOnly());
    // Focus goes to the field that needs correcting: the current one for a wrong current password,
    // the new one otherwise.
    QTRY_VERIFY((focusOnCurrent ? currentEdit : newEdit)->hasFocus());
    // A refused change leaves the change still due.
    QVERIFY(station->manager->passwordChangeDue());
}

void TestChangePasswordDialog::returnSubmitsAndTheButtonStaysDefault()
{
    open(true);
    QVERIFY(submit->isDefault());
    QSignalSpy answers(dialog.get(), &ChangePasswordDialog::passwordAnswered);
    fill(QString(), kFresh, kFresh);
    confirmEdit->setFocus();
    // Return in the confirmation field submits through the default button.
    QTest::keyClick(confirmEdit, Qt::Key_Return);
    // Busy: the fields hold still, the button stays enabled and default, a second Return sends nothing.
    QCOMPARE(hint->text(), QStringLiteral("正在修改…"));
    QVERIFY(confirmEdit->isReadOnly());
    QVERIFY(submit->isEnabled() && submit->isDefault());
    // A second key press while busy; the count below must still be one answer.
    QTest::keyClick(confirmEdit, Qt::Key_Enter);
    QVERIFY(answers.wait(kAnswerWaitMs));
    QVERIFY(settle(station->manager.get()));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().value(0).value<Outcome>(), authOutcome(0));
    // A successful answer accepts the dialog.
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
}

void TestChangePasswordDialog::changeTakes()
{
    open(true);
    QSignalSpy answers(dialog.get(), &ChangePasswordDialog::passwordAnswered);
    fill(QString(), kFresh, kFresh);
    QTest::mouseClick(submit, Qt::LeftButton);
    QVERIFY(answers.wait(kAnswerWaitMs));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // Nothing of the passwords stays in the fields.
    for (QLineEdit *edit : {currentEdit, newEdit, confirmEdit})
        QVERIFY(edit->text().isEmpty());
    SessionManager *m = station->manager.get();
    // The change clears the due flag both in the manager and in the stored user row, where the
    // column reads 0.
    QVERIFY(!m->passwordChangeDue());
    QCOMPARE(userColumn(station->path("auth.db"), "bob", "must_change_password"), QStringLiteral("0"));
    // Signs out and waits for loggedOut before signing in again to try both passwords.
    ask(m, &SessionManager::loggedOut, [&] { m->logout(); });
    // The handed-out password is refused now, and the new one signs in.
    QCOMPARE(signInAs(m, "bob", initial).outcome, authOutcome(ORVIK_AUTH_ERR_BAD_CREDENTIALS));
    QCOMPARE(signInAs(m, "bob", kFresh).outcome, authOutcome(0));
}

void TestChangePasswordDialog::fieldsAreServedAsPasswords()
{
    open(true);
    for (QLineEdit *edit : {currentEdit, newEdit, confirmEdit}) {
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // Each field hides its text and asks input methods not to keep what is typed.
        QVERIFY(edit->inputMethodHints() & Qt::ImhSensitiveData);
    }
    // Required: the new password is typed first; the current one may stay empty.
    QTRY_VERIFY(newEdit->hasFocus());
    // In required mode the secondary button shows this text, and Escape rejects the dialog.
    QCOMPARE(dialog->findChild<QPushButton *>("secondary")->text(), QStringLiteral("取消并登出"));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
}

QTEST_MAIN(TestChangePasswordDialog)
#include "tst_changepassworddialog.moc"
