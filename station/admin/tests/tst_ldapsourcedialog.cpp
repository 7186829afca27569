// The directory source dialog against the real session manager, the real libraries on fresh files
// and the project's private slapd: adding, loading with the password mask, the stored-password test
// rule, saving, deleting and the failure reports.
#include "AdminSession.h"
#include "BridgeTestSupport.h"
#include "DirectorySource.h"
#include "ErrorText.h"
#include "LdapSourceDialog.h"
#include "ModalAnswerer.h"
#include "SlapdFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>
#include <optional>

using namespace sorvane;
using halvo::testing::SlapdFixture;
using sorvane::testing::AdminSession;
using sorvane::testing::ModalAnswerer;
using sorvane::testing::SeenBox;

namespace {

// Eight asterisks, the text the password field shows for a source that has a stored password,
// standing in for the password itself; tests compare against it after selecting or saving a
// source.
const QString kMask = QStringLiteral("********");
// The fixture's reader account, its password and the directory suffix as QStrings, so form
// contents can be compared with what readerSource builds from the same fixture.
const QString kReaderDn = QString::fromLatin1(SlapdFixture::kReaderDn);
const QString kReaderPw = QString::fromLatin1(SlapdFixture::kReaderPassword);
const QString kSuffix = QString::fromLatin1(SlapdFixture::kSuffix);

// The values the tests compare of the answers the dialog received: a source change's operation and
// outcome, a connection test's outcome and detail.
QVariantList fields(const LdapSourceOpAnswer &a)
{
    // The operation goes in as an int and the outcome wrapped in a QVariant, so a whole answer
    // compares as one QVariantList against what change builds.
    return {int(a.op), QVariant::fromValue(a.outcome)};
}
QVariantList fields(const LdapTestAnswer &a)
{
    // Outcome first and detail second, so value(0) of the result is the outcome and value(1) the
    // library's detail text, which is how unmaskedTestIsAdHoc reads them.
    return {QVariant::fromValue(a.outcome), a.detail};
}
QVariant outcome(int authCode)
{
    // Maps a library auth code through authOutcome, so expectations can be written as a plain code
    // such as 0 or ORVIK_AUTH_ERR_EXISTS.
    return QVariant::fromValue(authOutcome(authCode));
}
QVariantList change(LdapSourceOp op, int authCode)
{
    // The expected fields of a source change answer in the same shape fields gives a recorded one;
    // change(LdapSourceOp::Add, 0) is a successful add.
    return {int(op), outcome(authCode)};
}
// The fields of the answer recorded at index i by a spy on one of the dialog's answer signals.
template<typename Answer>
QVariantList recorded(const QSignalSpy &spy, int i = 0)
{
    // value(0) is the signal's single argument, turned back into the answer type and reduced to
    // its fields; the index must be below the spy's count.
    return fields(spy.at(i).value(0).value<Answer>());
}

} // namespace

// One slapd serves the whole case, while init gives each test function a new AdminSession and
// ModalAnswerer and cleanup drops them with the dialog. A message box the dialog raises is
// answered from what the test queued on boxes, so answers must be queued before the click that
// raises the box, in the order the boxes appear.
class TestLdapSourceDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void layoutAndNewState();
    void addThroughTheForm();
    void requiredFields_data();
    void requiredFields();
    void newSourceWithoutPasswordAsks_data();
    void newSourceWithoutPasswordAsks();
    void loadsStoredSources();
    void maskEditing_data();
    void maskEditing();
    void storedPasswordTestRule_data();
    void storedPasswordTestRule();
    void unmaskedTestIsAdHoc();
    void saveMasksThePasswordAgain_data();
    void saveMasksThePasswordAgain();
    void changedServerAsksForThePassword_data();
    void changedServerAsksForThePassword();
    void deleteNamesTheStoredSource();
    void withoutManagerNothingIsSent();
    void returnSavesAfterAClickedRefusal_data();
    void returnSavesAfterAClickedRefusal();
    void failedLoadKeepsTheList();
    void screenshot();

private:
    // The shared server's LDAP URI as a QString, used both to fill forms and to build the expected
    // list item texts.
    QString uri() const { return QString::fromStdString(server->ldapUri()); }
    LdapSource readerSource(const QString &name = QStringLiteral("corp")) const;
    // Stores a source behind the dialog and refills its list; the new source's id.
    int store(const LdapSource &source);
    // Has the open dialog load its sources again and waits until it has shown them.
    void reload();
    // Builds a dialog on the session's manager, installs the status and answer spies and waits
    // until the dialog reports its first load.
    void openDialog();
    // Watches the answers the dialog receives.
    void spyOnAnswers();
    // Types a source into each line edit, the TLS box and the timeout; the active box is left as
    // the form showed it.
    void fill(const LdapSource &s);
    // Makes the list row of the named source current, which fills the form with that source.
    void select(const QString &name);
    // Clicks a button of the dialog and waits for the first answer the dialog reports by signal;
    // its fields, empty after a time-out.
    template<typename Answer>
    QVariantList clickAndWait(QPushButton *b, void (LdapSourceDialog::*signal)(const Answer &))
    {
        // The spy exists before the click, so an answer emitted during the click itself is
        // recorded.
        QSignalSpy spy(dialog.get(), signal);
        b->click();
        // The spy is checked before waiting because the answer may already have come while click()
        // ran, for instance when a modal box shown during the click ran an event loop; wait alone
        // would then wait for a second emission and time out.
        if (spy.isEmpty() && !spy.wait(sorvane::testing::kAnswerWaitMs))
            return {};
        return recorded<Answer>(spy);
    }
    // The answer of a typed request of the test's own, nullopt after a time-out.
    template<typename Answer, typename Request>
    std::optional<Answer> answerOf(Request request)
    {
        // The request is called with an asker object and a done callback, as the lambdas in
        // addThroughTheForm show, so the answer reaches only the test and none of the dialog's
        // signals.
        return sorvane::testing::answerOf<Answer>(request);
    }
    // Waits for the answers of everything posted so far and says whether the dialog received any
    // save or connection test answer.
    bool anythingSent();
    // The text argument of each statusMessage emission since the dialog was opened, oldest first.
    QStringList statusTexts() const;

    // Looks a line edit up by object name; the tests use the field names sourceName, serverUri,
    // baseDn, bindDnTemplate, searchFilter, adminBindDn and adminPassword.
    QLineEdit *edit(const char *name) const { return dialog->findChild<QLineEdit *>(QLatin1String(name)); }
    QPushButton *button(const char *text) const
    {
        // Matched on the exact visible caption; callers use the result without a check, so the
        // caption must match character for character.
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == QString::fromUtf8(text))
                return b;
        }
        return nullptr;
    }
    // The save button is found by its object name because its caption changes between the
    // new-source and the stored-source form, as layoutAndNewState and loadsStoredSources compare.
    QPushButton *saveButton() const { return dialog->findChild<QPushButton *>(QStringLiteral("primary")); }
    // The first list and spin box findChild returns; the tests rely on the dialog holding one of
    // each.
    QListWidget *list() const { return dialog->findChild<QListWidget *>(); }
    QSpinBox *timeout() const { return dialog->findChild<QSpinBox *>(); }
    QCheckBox *check(const char *text) const
    {
        // Check boxes are found by caption in the same way as buttons, since the dialog has
        // several.
        for (QCheckBox *b : dialog->findChildren<QCheckBox *>()) {
            if (b->text() == QString::fromUtf8(text))
                return b;
        }
        return nullptr;
    }

    // Static so that one server outlives the per-test objects; initTestCase starts it and
    // cleanupTestCase deletes it.
    static SlapdFixture *server;
    // The session owns the manager the dialog is built on; the four spies watch that dialog and
    // are replaced whenever a dialog is opened.
    std::unique_ptr<AdminSession> session;
    std::unique_ptr<ModalAnswerer> boxes;
    std::unique_ptr<LdapSourceDialog> dialog;
    std::unique_ptr<QSignalSpy> status;
    std::unique_ptr<QSignalSpy> saved;
    std::unique_ptr<QSignalSpy> adHocTests;
    std::unique_ptr<QSignalSpy> storedTests;
};

SlapdFixture *TestLdapSourceDialog::server = nullptr;

void TestLdapSourceDialog::initTestCase()
{
    // A failed start stops the whole case, with the fixture's error text as the message.
    server = new SlapdFixture;
    QVERIFY2(server->start(), server->error().c_str());
}

void TestLdapSourceDialog::cleanupTestCase()
{
    delete server;
    server = nullptr;
}

void TestLdapSourceDialog::init()
{
    // A new session for every test function, so each one starts from its own sessions and stores.
    session = std::make_unique<AdminSession>();
    QVERIFY(session->start());
    boxes = std::make_unique<ModalAnswerer>();
}

void TestLdapSourceDialog::cleanup()
{
    // A box the dialog raised without a queued answer is listed in unexpected and fails the test
    // here, before anything is torn down.
    QVERIFY2(boxes->unexpected.isEmpty(), qPrintable(boxes->unexpected.join(QLatin1Char('\n'))));
    QVERIFY(boxes->idle());
    // The spies and the dialog go before the answerer and the session; the dialog was given the
    // session's manager as a raw pointer and must not outlive it.
    status.reset();
    saved.reset();
    adHocTests.reset();
    storedTests.reset();
    dialog.reset();
    boxes.reset();
    session.reset();
}

LdapSource TestLdapSourceDialog::readerSource(const QString &name) const
{
    return sorvane::testing::readerSource(*server, name);
}

int TestLdapSourceDialog::store(const LdapSource &source)
{
    // The new source's id; the tests wrap the call in QVERIFY, so 0 counts as a failed store.
    return sorvane::testing::storeSource(session->manager.get(), source);
}

void TestLdapSourceDialog::reload()
{
    // The spy is set up before reloadSources so that a load answered quickly is not missed.
    QSignalSpy loaded(dialog.get(), &LdapSourceDialog::sourcesLoaded);
    dialog->reloadSources();
    QVERIFY(loaded.wait(sorvane::testing::kAnswerWaitMs));
}

void TestLdapSourceDialog::openDialog()
{
    dialog = std::make_unique<LdapSourceDialog>(session->manager.get());
    // The load spy is made before any event loop runs, so the dialog's first load is caught; the
    // status spy, made afterwards too, then starts with the messages of that load, which
    // layoutAndNewState finds to be the count alone.
    QSignalSpy loaded(dialog.get(), &LdapSourceDialog::sourcesLoaded);
    status = std::make_unique<QSignalSpy>(dialog.get(), &LdapSourceDialog::statusMessage);
    spyOnAnswers();
    QVERIFY(loaded.wait(sorvane::testing::kAnswerWaitMs));
}

void TestLdapSourceDialog::spyOnAnswers()
{
    // One spy for each answer signal, so a test can tell a stored-password test from an ad hoc one
    // and both from a save or delete.
    saved = std::make_unique<QSignalSpy>(dialog.get(), &LdapSourceDialog::sourceSaved);
    adHocTests = std::make_unique<QSignalSpy>(dialog.get(), &LdapSourceDialog::connectionTested);
    storedTests = std::make_unique<QSignalSpy>(dialog.get(), &LdapSourceDialog::storedSourceTested);
}

void TestLdapSourceDialog::fill(const LdapSource &s)
{
    edit("sourceName")->setText(s.name);
    edit("serverUri")->setText(s.serverUri);
    edit("baseDn")->setText(s.baseDn);
    edit("bindDnTemplate")->setText(s.bindDnTemplate);
    edit("searchFilter")->setText(s.searchFilter);
    edit("adminBindDn")->setText(s.adminBindDn);
    edit("adminPassword")->setText(s.adminPassword);
    check("要求 TLS")->setChecked(s.useTls);
    timeout()->setValue(s.timeoutSeconds);
}

void TestLdapSourceDialog::select(const QString &name)
{
    for (int row = 0; row < list()->count(); ++row) {
        // Matched on the name followed by " [" so that "corp" does not pick a row of "corp2"; item
        // texts have the form "name [uri]", with a suffix for an inactive source.
        if (list()->item(row)->text().startsWith(name + QLatin1String(" ["))) {
            list()->setCurrentRow(row);
            // Making the row current must load that source into the form; the name field serves as
            // the proof.
            QCOMPARE(edit("sourceName")->text(), name);
            return;
        }
    }
    // No row with that name fails the current test with the name in the message.
    QFAIL(qPrintable(QStringLiteral("no source ") + name));
}

bool TestLdapSourceDialog::anythingSent()
{
    // Uses all three answer spies, so spyOnAnswers must have run for the current dialog.
    session->settle();
    return !saved->isEmpty() || !adHocTests->isEmpty() || !storedTests->isEmpty();
}

QStringList TestLdapSourceDialog::statusTexts() const
{
    QStringList out;
    for (const QVariantList &args : *status)
        out << args.value(0).toString();
    return out;
}

void TestLdapSourceDialog::layoutAndNewState()
{
    openDialog();
    // Title, fixed size, status, the card frame and the new-form defaults are checked on a dialog
    // opened against an empty store.
    QCOMPARE(dialog->windowTitle(), QStringLiteral("域源管理"));
    QCOMPARE(dialog->size(), QSize(760, 520));
    // The only message since construction is the count after the initial load found no sources.
    QCOMPARE(statusTexts(), QStringList({"共 0 个域源"}));
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("status"));
    QCOMPARE(label->text(), QStringLiteral("共 0 个域源"));
    QVERIFY(dialog->findChild<QFrame *>(QStringLiteral("card")));
    QCOMPARE(saveButton()->text(), QStringLiteral("新增保存"));
    QCOMPARE(button("删除")->objectName(), QStringLiteral("danger"));
    // Delete needs a selected stored source, while the test button is enabled even on an empty
    // form; unmaskedTestIsAdHoc shows what a click on it then does.
    QVERIFY(!button("删除")->isEnabled());
    QVERIFY(button("测试连接")->isEnabled());
    // The password field hides its text and asks input methods to treat it as sensitive; the URI
    // field asks for URL characters.
    QCOMPARE(edit("adminPassword")->echoMode(), QLineEdit::Password);
    QCOMPARE(edit("adminPassword")->placeholderText(), QStringLiteral("新增源必填"));
    QVERIFY(edit("adminPassword")->inputMethodHints() & Qt::ImhSensitiveData);
    QVERIFY(edit("serverUri")->inputMethodHints() & Qt::ImhUrlCharactersOnly);
    // The timeout spin box allows 1 to 120 and starts at 10 on a new form.
    QCOMPARE(timeout()->minimum(), 1);
    QCOMPARE(timeout()->maximum(), 120);
    QCOMPARE(timeout()->value(), 10);
    QCOMPARE(timeout()->suffix(), QStringLiteral(" 秒"));
    QVERIFY(check("要求 TLS")->isChecked());
    QVERIFY(check("启用（参与查询与登录）")->isChecked());
    // sourcesChanged stays false until a save or delete has succeeded, as addThroughTheForm and
    // deleteNamesTheStoredSource show.
    QVERIFY(!dialog->sourcesChanged());
}

void TestLdapSourceDialog::addThroughTheForm()
{
    openDialog();
    LdapSource s = readerSource();
    // Blanks around the name and the URI are stored trimmed, as the stored values below show,
    // while the form keeps the text as typed.
    s.name = QStringLiteral("  corp  ");
    s.serverUri = QStringLiteral(" ") + uri() + QStringLiteral(" ");
    s.searchFilter = QStringLiteral("(objectClass=person)");
    fill(s);
    const QVariantList answer = clickAndWait(saveButton(), &LdapSourceDialog::sourceSaved);
    // A successful add answers with code 0.
    QCOMPARE(answer, change(LdapSourceOp::Add, 0));
    QTRY_COMPARE(list()->count(), 1);
    QCOMPARE(list()->item(0)->text(), QStringLiteral("corp [%1]").arg(uri()));
    // The outcome stands to be read, the refreshed count follows it.
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("status"))->text(), QStringLiteral("新增域源成功"));
    // mid(1) skips the count message from opening; right after the answer the count of the refresh
    // is not there yet.
    QCOMPARE(statusTexts().mid(1), QStringList({"正在保存…", "新增域源成功"}));
    // QTRY because the refreshed count comes only after the reload that follows a successful add.
    QTRY_COMPARE(statusTexts().mid(1), QStringList({"正在保存…", "新增域源成功", "共 1 个域源"}));
    QVERIFY(dialog->sourcesChanged());
    // The typed password went to the library and left the field; the form stays a new one.
    QCOMPARE(edit("adminPassword")->text(), QString());
    QCOMPARE(saveButton()->text(), QStringLiteral("新增保存"));
    QCOMPARE(edit("sourceName")->text(), QStringLiteral("  corp  "));
    QVERIFY(saveButton()->isEnabled());

    SessionManager *m = session->manager.get();
    const auto listed
        = answerOf<LdapSourcesAnswer>([&](const QObject *asker, auto done) { m->loadSources(asker, false, done); });
    QVERIFY(listed);
    const LdapSource stored = listed->sources.value(0);
    QCOMPARE(stored.name, QStringLiteral("corp"));
    QCOMPARE(stored.serverUri, uri());
    QCOMPARE(stored.searchFilter, QStringLiteral("(objectClass=person)"));
    QCOMPARE(stored.timeoutSeconds, 5);
    // The test's own request is answered to the test alone: the dialog shows no box for it.
    const auto tested
        = answerOf<LdapTestAnswer>([&](const QObject *asker, auto done) { m->testSource(asker, stored.id, done); });
    QVERIFY(tested);
    QCOMPARE(tested->outcome, authOutcome(0)); // the password was stored as typed
    // The test's request was answered to the test alone, so the dialog's stored-test spy stayed
    // empty.
    QVERIFY(storedTests->isEmpty());

    // Saving the same form again is a second add: asked for anonymous binding, then refused.
    saved->clear();
    // The two answers are consumed in order: Yes for the anonymous-bind question, raised because
    // the password field was emptied by the first add, then Ok for the failure box.
    boxes->answerBox(QMessageBox::Yes);
    SeenBox failure;
    boxes->answerBox(QMessageBox::Ok, &failure);
    QCOMPARE(clickAndWait(saveButton(), &LdapSourceDialog::sourceSaved),
             change(LdapSourceOp::Add, ORVIK_AUTH_ERR_EXISTS));
    QCOMPARE(failure.title, QStringLiteral("新增域源失败"));
    QCOMPARE(failure.text, QStringLiteral("新增域源失败：记录已存在"));
    // The status line reports the failing operation with the numeric code, while the box gives the
    // library's error text.
    QCOMPARE(statusTexts().last(), QStringLiteral("新增域源失败（错误码 -6）"));
    // A refused save re-enables the save button, so the form can be corrected and saved again.
    QVERIFY(saveButton()->isEnabled());
}

void TestLdapSourceDialog::requiredFields_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    // Each of the three fields the dialog refuses to save without.
    QTest::newRow("name") << "sourceName";
    QTest::newRow("server URI") << "serverUri";
    QTest::newRow("base DN") << "baseDn";
    // clang-format on
}

void TestLdapSourceDialog::requiredFields()
{
    QFETCH(QString, field);
    openDialog();
    fill(readerSource());
    // Three spaces count as empty, so the check works on the trimmed text.
    edit(field.toLatin1().constData())->setText(QStringLiteral("   "));
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    saveButton()->click();
    QCOMPARE(box.title, QStringLiteral("保存域源"));
    QCOMPARE(box.text, QStringLiteral("名称、服务器 URI、Base DN 均不能为空。"));
    // The refusal is decided in the dialog; no request reaches the manager.
    QVERIFY(!anythingSent());
    QVERIFY(saveButton()->isEnabled());
}

void TestLdapSourceDialog::newSourceWithoutPasswordAsks_data()
{
    // clang-format off
    QTest::addColumn<int>("answer");
    // No cancels the save before anything is sent; Yes goes on with an anonymous source.
    QTest::newRow("no") << int(QMessageBox::No);
    QTest::newRow("yes") << int(QMessageBox::Yes);
    // clang-format on
}

void TestLdapSourceDialog::newSourceWithoutPasswordAsks()
{
    QFETCH(int, answer);
    openDialog();
    LdapSource s = readerSource();
    // Both the bind DN and the password are cleared, which is what raises the anonymous-bind
    // question.
    s.adminBindDn.clear();
    s.adminPassword.clear();
    fill(s);
    SeenBox box;
    boxes->answerBox(QMessageBox::StandardButton(answer), &box);
    saveButton()->click();
    QCOMPARE(box.title, QStringLiteral("保存域源"));
    QCOMPARE(box.text, QStringLiteral("未填写管理员密码，将以匿名方式绑定。确定继续吗？"));
    QCOMPARE(box.icon, QMessageBox::Question);
    if (answer == QMessageBox::No) {
        QVERIFY(!anythingSent());
        return;
    }
    // QTRY because the answer arrives only after the modal question was closed and the save
    // request answered.
    QTRY_COMPARE(saved->size(), 1);
    QCOMPARE(recorded<LdapSourceOpAnswer>(*saved), change(LdapSourceOp::Add, 0));
}

void TestLdapSourceDialog::loadsStoredSources()
{
    // A second source with no bind account and switched off, to check the inactive mark and an
    // empty password field.
    LdapSource anonymous = readerSource(QStringLiteral("open"));
    anonymous.adminBindDn.clear();
    anonymous.adminPassword.clear();
    anonymous.isActive = false;
    QVERIFY(store(anonymous));
    const int id = store(readerSource());
    QVERIFY(id);
    // The stored timeout is set to 0 behind the dialog's back; sql returns an empty string when
    // the statement succeeds.
    QCOMPARE(session->sql(QStringLiteral("UPDATE ldap_sources SET timeout_seconds = 0 WHERE id = %1").arg(id)),
             QString());
    openDialog();
    QCOMPARE(list()->count(), 2);
    // Rows come in the order the sources were stored, and an inactive source carries a suffix
    // after its URI.
    QCOMPARE(list()->item(0)->text(), QStringLiteral("open [%1]（停用）").arg(uri()));
    QCOMPARE(list()->item(1)->text(), QStringLiteral("corp [%1]").arg(uri()));
    // After a load no row is current, so the form is not overwritten by the load.
    QCOMPARE(list()->currentRow(), -1);

    select(QStringLiteral("corp"));
    QCOMPARE(edit("serverUri")->text(), uri());
    QCOMPARE(edit("baseDn")->text(), kSuffix);
    QCOMPARE(edit("adminBindDn")->text(), kReaderDn);
    // The mask appears because corp has a stored password; the source without one shows an empty
    // field below.
    QCOMPARE(edit("adminPassword")->text(), kMask);
    QCOMPARE(edit("adminPassword")->placeholderText(), QStringLiteral("留空表示保留原密码"));
    // The stored timeout 0 is shown as 10, the new-form default, since 0 lies below the spin box's
    // minimum of 1.
    QCOMPARE(timeout()->value(), 10);
    QVERIFY(check("启用（参与查询与登录）")->isChecked());
    QCOMPARE(saveButton()->text(), QStringLiteral("保存修改"));
    QVERIFY(button("删除")->isEnabled());

    select(QStringLiteral("open"));
    QCOMPARE(edit("adminPassword")->text(), QString());
    QVERIFY(!check("启用（参与查询与登录）")->isChecked());

    // A reload selects nothing and leaves the form as it was.
    reload();
    QCOMPARE(list()->currentRow(), -1);
    QCOMPARE(edit("sourceName")->text(), QStringLiteral("open"));
    QCOMPARE(saveButton()->text(), QStringLiteral("保存修改"));

    // The new button resets the form to the new-source state and disables delete.
    button("新增")->click();
    QCOMPARE(edit("sourceName")->text(), QString());
    QCOMPARE(edit("serverUri")->text(), QString());
    QCOMPARE(saveButton()->text(), QStringLiteral("新增保存"));
    QVERIFY(!button("删除")->isEnabled());
    QVERIFY(check("启用（参与查询与登录）")->isChecked());
    QCOMPARE(statusTexts().last(), QStringLiteral("请填写新域源信息"));
}

void TestLdapSourceDialog::maskEditing_data()
{
    // clang-format off
    QTest::addColumn<QString>("keys"); // "<" a backspace, "^" select all, "|" cursor to position 3
    QTest::addColumn<QString>("want");
    // With the cursor at the end of the mask, typing replaces the whole mask and one backspace
    // removes it whole; only typing in the middle keeps the asterisks as text: three, then x, then
    // five, nine characters in all.
    QTest::newRow("typed behind the mask") << "x" << "x";
    QTest::newRow("typed on behind the mask") << "xyz" << "xyz";
    QTest::newRow("one asterisk deleted") << "<" << "";
    QTest::newRow("deleted, then typed") << "<ab" << "ab";
    QTest::newRow("replaced whole") << "^new" << "new";
    QTest::newRow("typed into the middle") << "|x" << "***x*****";
    // clang-format on
}

void TestLdapSourceDialog::maskEditing()
{
    QFETCH(QString, keys);
    QFETCH(QString, want);
    QVERIFY(store(readerSource()));
    openDialog();
    select(QStringLiteral("corp"));
    QLineEdit *pw = edit("adminPassword");
    // Shown and exposed so the key clicks reach a focused, visible password field.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    pw->setFocus();
    // The cursor goes to the end without a selection before the keys, so only "|" or "^" moves
    // away from that state.
    pw->end(false);
    for (const QChar c : keys) {
        if (c == QLatin1Char('<'))
            QTest::keyClick(pw, Qt::Key_Backspace);
        else if (c == QLatin1Char('^'))
            pw->selectAll();
        else if (c == QLatin1Char('|'))
            pw->setCursorPosition(3);
        else
            QTest::keyClicks(pw, QString(c));
    }
    QCOMPARE(pw->text(), want);
}

void TestLdapSourceDialog::storedPasswordTestRule_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("storedTimeout");
    QTest::addColumn<bool>("stored"); // testSource with the stored password, else refused

    // Only a change to the URI, bind DN, TLS or timeout makes the dialog refuse a test with the
    // stored password; name, base DN, filter, template and the active box do not. Blanks around
    // the URI or DN are ignored, a change of letter case is not.
    QTest::newRow("unchanged") << "" << "" << 5 << true;
    // With a stored 0 the form shows 10; leaving it counts as unchanged, while 11 against that 0
    // counts as changed.
    QTest::newRow("stored timeout 0 shown as 10") << "" << "" << 0 << true;
    QTest::newRow("blanks around the URI") << "serverUri" << "  %uri  " << 5 << true;
    QTest::newRow("blanks around the bind DN") << "adminBindDn" << " %dn\t" << 5 << true;
    QTest::newRow("base DN") << "baseDn" << "ou=Labs,dc=halvo,dc=test" << 5 << true;
    QTest::newRow("filter") << "searchFilter" << "(uid=*)" << 5 << true;
    QTest::newRow("template") << "bindDnTemplate" << "uid=%s,ou=People" << 5 << true;
    QTest::newRow("name") << "sourceName" << "other" << 5 << true;
    QTest::newRow("TLS") << "tls" << "" << 5 << false;
    QTest::newRow("active") << "active" << "" << 5 << true;
    QTest::newRow("timeout") << "timeout" << "6" << 5 << false;
    QTest::newRow("timeout against a stored 0") << "timeout" << "11" << 0 << false;
    QTest::newRow("URI") << "serverUri"
                         << "ldap://localhost:1" << 5 << false;
    QTest::newRow("bind DN") << "adminBindDn" << "cn=other,dc=halvo,dc=test" << 5 << false;
    QTest::newRow("bind DN letter case") << "adminBindDn" << "CN=reader,ou=Service,dc=halvo,dc=test" << 5 << false;
    // clang-format on
}

void TestLdapSourceDialog::storedPasswordTestRule()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, storedTimeout);
    QFETCH(bool, stored);
    const int id = store(readerSource());
    QVERIFY(id);
    // The stored timeout of each row is written straight into the table before the dialog loads
    // it.
    QCOMPARE(
        session->sql(
            QStringLiteral("UPDATE ldap_sources SET timeout_seconds = %1 WHERE id = %2").arg(storedTimeout).arg(id)),
        QString());
    openDialog();
    select(QStringLiteral("corp"));
    // The data rows use %uri and %dn so they can name the fixture's values.
    value.replace(QStringLiteral("%uri"), uri()).replace(QStringLiteral("%dn"), kReaderDn);
    if (field == QLatin1String("tls"))
        check("要求 TLS")->toggle();
    else if (field == QLatin1String("active"))
        check("启用（参与查询与登录）")->toggle();
    else if (field == QLatin1String("timeout"))
        timeout()->setValue(value.toInt());
    else if (!field.isEmpty())
        edit(field.toLatin1().constData())->setText(value);

    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    button("测试连接")->click();
    // A refused test is decided in the dialog: a box asks for the password again and nothing is
    // sent.
    if (!stored) {
        QCOMPARE(box.title, QStringLiteral("测试连接"));
        QCOMPARE(box.text,
                 QStringLiteral("服务器 URI、管理员绑定 DN、TLS 或超时已修改，请重新输入管理员密码后再测试。"));
        QVERIFY(!anythingSent());
        QVERIFY(button("测试连接")->isEnabled());
        return;
    }
    // The test button stays disabled while the stored test is in flight and is enabled again with
    // the answer.
    QVERIFY(!button("测试连接")->isEnabled());
    QCOMPARE(statusTexts().last(), QStringLiteral("正在测试连接…"));
    // A test with the stored password answers on storedSourceTested, never on connectionTested.
    QVERIFY(storedTests->wait(sorvane::testing::kAnswerWaitMs));
    QCOMPARE(recorded<LdapTestAnswer>(*storedTests).value(0), outcome(0));
    QVERIFY(adHocTests->isEmpty());
    QCOMPARE(box.title, QStringLiteral("测试连接"));
    QCOMPARE(box.text, QStringLiteral("与目录服务器连接正常。"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(statusTexts().last(), QStringLiteral("连接正常"));
    QVERIFY(button("测试连接")->isEnabled());
}

void TestLdapSourceDialog::unmaskedTestIsAdHoc()
{
    openDialog();
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    button("测试连接")->click();
    // Without a URI the test is refused in the dialog with a hint box.
    QCOMPARE(box.text, QStringLiteral("请先填写服务器 URI。"));
    QVERIFY(!anythingSent());

    // Nothing saved: an anonymous test of what the form holds. A new form requires TLS; this
    // installation does not trust the server's certificate, so StartTLS fails before any bind.
    edit("serverUri")->setText(uri());
    QVERIFY(check("要求 TLS")->isChecked());
    boxes->answerBox(QMessageBox::Ok, &box);
    const QVariantList noTls = clickAndWait(button("测试连接"), &LdapSourceDialog::connectionTested);
    // The failure comes from StartTLS, and the detail names that step.
    QCOMPARE(noTls.value(0), outcome(ORVIK_AUTH_ERR_LDAP_TLS));
    QVERIFY2(noTls.value(1).toString().startsWith(QStringLiteral("starttls: ")), qPrintable(noTls.value(1).toString()));
    QCOMPARE(box.title, QStringLiteral("测试连接失败"));
    QVERIFY2(box.text.startsWith(QStringLiteral("无法与目录服务器建立 TLS 连接（StartTLS 失败）")),
             qPrintable(box.text));
    // With TLS off the anonymous bind to the fixture succeeds.
    check("要求 TLS")->setChecked(false);
    boxes->answerBox(QMessageBox::Ok, &box);
    QCOMPARE(clickAndWait(button("测试连接"), &LdapSourceDialog::connectionTested).value(0), outcome(0));
    QCOMPARE(box.text, QStringLiteral("与目录服务器连接正常。"));

    // A wrong password is reported with the library's detail.
    edit("adminBindDn")->setText(kReaderDn);
    edit("adminPassword")->setText(QStringLiteral("wrong"));
    boxes->answerBox(QMessageBox::Ok, &box);
    const QVariantList refused = clickAndWait(button("测试连接"), &LdapSourceDialog::connectionTested);
    QCOMPARE(refused.value(0), outcome(ORVIK_AUTH_ERR_LDAP_BIND));
    const QString text = authErrorText(ORVIK_AUTH_ERR_LDAP_BIND);
    QCOMPARE(box.title, QStringLiteral("测试连接失败"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    const QString detail = refused.value(1).toString();
    // The library's detail is appended only when it is non-empty; the status line gets the error
    // text alone.
    QCOMPARE(box.text, detail.isEmpty() ? text : text + QStringLiteral("\n\n详情：") + detail);
    QCOMPARE(statusTexts().last(), text);
    QVERIFY(button("测试连接")->isEnabled());
    QVERIFY(storedTests->isEmpty());
}

void TestLdapSourceDialog::saveMasksThePasswordAgain_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed"); // a password typed over the mask, or none
    // The mask kept as shown, or the reader password typed over it.
    QTest::newRow("mask kept") << "";
    QTest::newRow("password typed") << kReaderPw;
    // clang-format on
}

void TestLdapSourceDialog::saveMasksThePasswordAgain()
{
    QFETCH(QString, typed);
    QVERIFY(store(readerSource()));
    openDialog();
    select(QStringLiteral("corp"));
    // A base DN change, which needs no new password.
    edit("baseDn")->setText(QStringLiteral("ou=Labs,") + kSuffix);
    if (!typed.isEmpty()) {
        // selectAll then typing replaces the mask with the typed text, as the check below
        // confirms.
        edit("adminPassword")->selectAll();
        QTest::keyClicks(edit("adminPassword"), typed);
        QCOMPARE(edit("adminPassword")->text(), typed);
    }
    saveButton()->click();
    QVERIFY(!saveButton()->isEnabled()); // until the answer
    QCOMPARE(statusTexts().last(), QStringLiteral("正在保存…"));
    QVERIFY(saved->wait(sorvane::testing::kAnswerWaitMs));
    QCOMPARE(recorded<LdapSourceOpAnswer>(*saved), change(LdapSourceOp::Update, 0));
    QVERIFY(saveButton()->isEnabled());
    // The field shows the mask again after the update in both rows, so the stored password stays
    // in place when the mask was sent back unchanged.
    QCOMPARE(edit("adminPassword")->text(), kMask);
    QCOMPARE(saveButton()->text(), QStringLiteral("保存修改"));
    QVERIFY(button("删除")->isEnabled());
    // The count comes after the reload that follows the update; the success message was emitted
    // before it.
    QTRY_COMPARE(statusTexts().last(), QStringLiteral("共 1 个域源"));
    QVERIFY(statusTexts().contains(QStringLiteral("修改域源成功")));

    // The stored password still binds, and an unchanged form tests with it.
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    // The form is unchanged since the save, so the test uses the stored password and answers on
    // storedSourceTested.
    QCOMPARE(clickAndWait(button("测试连接"), &LdapSourceDialog::storedSourceTested).value(0), outcome(0));
    QCOMPARE(box.text, QStringLiteral("与目录服务器连接正常。"));
}

void TestLdapSourceDialog::changedServerAsksForThePassword_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("emptied"); // the mask deleted first instead of kept
    // A server URI typed anew for the fixture's port, which the dialog treats as a server change.
    QTest::newRow("server URI") << "serverUri"
                                << "ldap://127.0.0.1:%port/" << false;
    // Only the letter case differs from the stored bind DN, yet that counts as a change too.
    QTest::newRow("bind DN") << "adminBindDn" << "CN=Reader,OU=Service,DC=halvo,DC=test" << false;
    QTest::newRow("server URI, mask deleted") << "serverUri"
                                              << "ldap://127.0.0.1:%port/" << true;
    // clang-format on
}

void TestLdapSourceDialog::changedServerAsksForThePassword()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, emptied);
    value.replace(QStringLiteral("%port"), QString::number(server->ldapPort()));
    QVERIFY(store(readerSource()));
    openDialog();
    select(QStringLiteral("corp"));
    // One backspace at the end removes the whole mask; the save is still refused until a password
    // is typed.
    if (emptied) {
        edit("adminPassword")->end(false);
        QTest::keyClick(edit("adminPassword"), Qt::Key_Backspace);
        QCOMPARE(edit("adminPassword")->text(), QString());
    }
    QLineEdit *changed = edit(field.toLatin1().constData());
    changed->setText(value);
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    saveButton()->click();
    QCOMPARE(box.title, QStringLiteral("保存域源"));
    QVERIFY2(box.text.contains(QStringLiteral("请重新输入管理员密码")), qPrintable(box.text));
    QVERIFY(!anythingSent());

    // With the password entered again the change is saved, and the stored source tests as stored.
    QLineEdit *pw = edit("adminPassword");
    pw->selectAll();
    // Typing over the selected mask puts the real password in the field.
    QTest::keyClicks(pw, kReaderPw);
    QCOMPARE(clickAndWait(saveButton(), &LdapSourceDialog::sourceSaved), change(LdapSourceOp::Update, 0));
    // After the update the field is masked again, so the typed password does not stay visible in
    // the form.
    QCOMPARE(pw->text(), kMask);
    QTRY_COMPARE(list()->count(), 1);
    boxes->answerBox(QMessageBox::Ok, &box);
    QCOMPARE(clickAndWait(button("测试连接"), &LdapSourceDialog::storedSourceTested).value(0), outcome(0));
    QCOMPARE(box.text, QStringLiteral("与目录服务器连接正常。"));
}

void TestLdapSourceDialog::deleteNamesTheStoredSource()
{
    QVERIFY(store(readerSource()));
    openDialog();
    select(QStringLiteral("corp"));
    // The form's name is changed without saving; the confirmation must still name the stored
    // source.
    edit("sourceName")->setText(QStringLiteral("renamed in the form"));
    SeenBox box;
    // No first: the box must appear and nothing be sent.
    boxes->answerBox(QMessageBox::No, &box);
    button("删除")->click();
    QCOMPARE(box.title, QStringLiteral("删除域源"));
    QCOMPARE(box.text,
             QStringLiteral("确定删除域源「corp」吗？\n已导入的影子用户会保留（审计需要），但将无法再通过该源登录。"));
    // Yes and No only, with No the default, so a stray Return does not delete.
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.defaultButton, QMessageBox::No);
    QVERIFY(!anythingSent());

    boxes->answerBox(QMessageBox::Yes, &box);
    // Spy set before the click to catch the reload that follows the delete.
    QSignalSpy listed(dialog.get(), &LdapSourceDialog::sourcesLoaded);
    button("删除")->click();
    // Delete stays disabled while the request is in flight.
    QVERIFY(!button("删除")->isEnabled()); // until the answer
    QCOMPARE(statusTexts().last(), QStringLiteral("正在删除…"));
    QVERIFY(saved->wait(sorvane::testing::kAnswerWaitMs));
    QCOMPARE(recorded<LdapSourceOpAnswer>(*saved), change(LdapSourceOp::Delete, 0));
    // After the delete the form is a new one again, with delete disabled.
    QCOMPARE(edit("sourceName")->text(), QString());
    QCOMPARE(saveButton()->text(), QStringLiteral("新增保存"));
    QVERIFY(!button("删除")->isEnabled());
    QVERIFY(dialog->sourcesChanged());
    QVERIFY(listed.wait(sorvane::testing::kAnswerWaitMs));
    QCOMPARE(list()->count(), 0);
    // At the moment of the reload's answer the last message is still the success; the count
    // follows it.
    QCOMPARE(statusTexts().last(), QStringLiteral("删除域源成功"));
    QTRY_COMPARE(statusTexts().mid(statusTexts().size() - 2), QStringList({"删除域源成功", "共 0 个域源"}));
}

void TestLdapSourceDialog::returnSavesAfterAClickedRefusal_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Four fields by two keys gives eight rows, each pressing Return or keypad Enter in one line
    // edit.
    for (const char *field : {"sourceName", "serverUri", "baseDn", "adminPassword"}) {
        QTest::addRow("Return in %s", field) << field << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::addRow("keypad Enter in %s", field) << field << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    // clang-format on
}

// The click gave the save button the focus, and the busy state disabled it while it had it.
void TestLdapSourceDialog::returnSavesAfterAClickedRefusal()
{
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    openDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The reader source is stored after the dialog opened, so saving the same source from the form
    // collides and answers ORVIK_AUTH_ERR_EXISTS.
    store(readerSource());
    fill(readerSource());
    SeenBox failure;
    boxes->answerBox(QMessageBox::Ok, &failure);
    // A real mouse click, so the save button takes the focus before the busy state disables it.
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    QTRY_COMPARE(saved->size(), 1);
    QCOMPARE(recorded<LdapSourceOpAnswer>(*saved), change(LdapSourceOp::Add, ORVIK_AUTH_ERR_EXISTS));
    saved->clear();
    // QTRY since the failure box is answered later than the save answer is recorded.
    QTRY_COMPARE(failure.title, QStringLiteral("新增域源失败"));

    // A new name, so the second add succeeds.
    fill(readerSource(QStringLiteral("corp2")));
    QLineEdit *target = edit(field.toLatin1().constData());
    // The window is activated and the field focused so the key event reaches the chosen line edit.
    dialog->activateWindow();
    target->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);
    // Return or keypad Enter in the field must save, even after the save button was disabled while
    // it held the focus.
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(saved->size(), 1);
    QCOMPARE(recorded<LdapSourceOpAnswer>(*saved), change(LdapSourceOp::Add, 0));
}

void TestLdapSourceDialog::withoutManagerNothingIsSent()
{
    // A dialog without a manager; openDialog is not used, since no load will come.
    dialog = std::make_unique<LdapSourceDialog>(nullptr);
    spyOnAnswers();
    // Without a manager the status label keeps a ready text instead of a count.
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("status"))->text(), QStringLiteral("就绪"));
    fill(readerSource());
    // Neither click may send anything or leave a button disabled.
    saveButton()->click();
    button("测试连接")->click();
    QVERIFY(saveButton()->isEnabled());
    QVERIFY(button("测试连接")->isEnabled());
    QVERIFY(!anythingSent());
}

void TestLdapSourceDialog::failedLoadKeepsTheList()
{
    QVERIFY(store(readerSource()));
    openDialog();
    QCOMPARE(list()->count(), 1);
    // Signing out makes the next load fail.
    session->signOut();
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    reload();
    QCOMPARE(box.title, QStringLiteral("加载域源失败"));
    // The failure text shows the numeric code and is used for both the box and the status line.
    QCOMPARE(box.text, QStringLiteral("未知错误 (code=-5)"));
    QCOMPARE(statusTexts().last(), QStringLiteral("未知错误 (code=-5)"));
    // The failed load keeps the rows loaded before.
    QCOMPARE(list()->count(), 1);
}

// With HALVO_SCREENSHOT_DIR set (under Xvfb, platform xcb), writes the dialog with a loaded source
// as a PNG there for a look.
void TestLdapSourceDialog::screenshot()
{
    // Skipped unless the directory is set, so normal runs write nothing.
    const QString out = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
    if (out.isEmpty())
        QSKIP("HALVO_SCREENSHOT_DIR not set");
    // One inactive source and one with a non-Latin name, so both looks appear in the list.
    LdapSource off = readerSource(QStringLiteral("TARVELON-AD"));
    off.isActive = false;
    QVERIFY(store(off));
    QVERIFY(store(readerSource(QStringLiteral("实验室目录"))));
    openDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    select(QStringLiteral("实验室目录"));
    // First the form of a selected stored source, then the empty new-source form.
    QVERIFY(dialog->grab().save(out + QStringLiteral("/sourcedialog.png")));
    button("新增")->click();
    QVERIFY(dialog->grab().save(out + QStringLiteral("/sourcedialog-new.png")));
}

// QTEST_MAIN creates the QApplication the widgets need and runs every private slot in declaration
// order.
QTEST_MAIN(TestLdapSourceDialog)
#include "tst_ldapsourcedialog.moc"
