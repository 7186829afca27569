// The role page against the real session manager and libraries on fresh files: listing, the create
// dialog and its base rights, built-in protection, deletion and the failure reports.
#include "AdminSession.h"
#include "BridgeTestSupport.h"
#include "ModalAnswerer.h"
#include "RoleMgmtPage.h"
#include "RoleTableModel.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>

using namespace sorvane;
using sorvane::testing::AdminSession;
using sorvane::testing::ModalAnswerer;
using sorvane::testing::SeenBox;

namespace {

// Exercises the role management page on a fresh session. It covers the table and its buttons,
// listing on show and on refresh, the create dialog and the rights mask it sends, the refusal to
// delete built-in roles, confirmed deletion, and the message boxes for failures. Modal dialogs and
// boxes are answered by a ModalAnswerer; handlers are queued with expect or answerBox before the
// click that opens them, and anything unexpected fails cleanup. reloadAfter waits for the table
// model's reset, which is how a finished list shows. insertRole and session->sql change the
// database behind the page to make roles appear or vanish. buttonNamed returns the first push
// button whose text matches exactly, or null.
QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Fills the create dialog: name, description and the check boxes to toggle by their texts.
ModalAnswerer::Handler fillCreateDialog(const QString &name, const QString &description, const QStringList &toggle,
                                        bool accept = true)
{
    // Any window other than the create dialog is closed, so a stray box cannot hold the modal loop
    // open.
    return [=](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        if (!dialog || dialog->windowTitle() != QStringLiteral("新建角色")) {
            w->close();
            return;
        }
        dialog->findChild<QLineEdit *>()->setText(name);
        dialog->findChild<QPlainTextEdit *>()->setPlainText(description);
        // Toggling flips the default state. The read box starts checked, so naming it clears read.
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
            if (toggle.contains(box->text()))
                box->toggle();
        }
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        // Clicking Ok or Cancel ends the dialog's own event loop, and control returns to the page.
        buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    };
}

} // namespace

// Buttons, the summary label and the table are looked up on the page for every use, rather than
// kept.
class TestRoleMgmtPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void layoutAndFirstState();
    void listsRolesOnShowAndRefresh();
    void createSendsTheCheckedRights_data();
    void createSendsTheCheckedRights();
    void createDialogRefusals_data();
    void createDialogRefusals();
    void duplicateNameIsReportedNotReloaded();
    void returnCreatesWhateverWasClicked_data();
    void returnCreatesWhateverWasClicked();
    void builtInIdsAreCaseSensitive_data();
    void builtInIdsAreCaseSensitive();
    void builtInRoleIsRefusedByTheAction_data();
    void builtInRoleIsRefusedByTheAction();
    void deleteAfterConfirmation_data();
    void deleteAfterConfirmation();
    void deleteKeepsTheRoleChosenBeforeARefill();
    void failedDeleteIsReportedNotReloaded();
    void failedListKeepsTheTable();
    void withoutManagerNothingOpens();
    void unknownCreationTime();
    void roleListsAskedByOthersChangeNothing();
    void screenshot();

private:
    // Shows the page and waits for the list it asks for.
    void showPage();
    // Waits for the next list answer after op.
    void reloadAfter(const std::function<void()> &op);
    int rowOf(const QString &roleName) const;
    void select(const QString &roleName);
    void insertRole(const QString &id, const QString &name);
    QTableView *table() const { return page->findChild<QTableView *>(); }
    QString cell(int row, int column) const { return table()->model()->index(row, column).data().toString(); }
    QLabel *summary() const { return page->findChild<QLabel *>(QStringLiteral("summary")); }
    QPushButton *button(const char *text) const { return buttonNamed(page.get(), QString::fromUtf8(text)); }

    std::unique_ptr<AdminSession> session;
    std::unique_ptr<ModalAnswerer> boxes;
    std::unique_ptr<RoleMgmtPage> page;
    std::unique_ptr<QSignalSpy> status;
};

void TestRoleMgmtPage::init()
{
    session = std::make_unique<AdminSession>();
    QVERIFY(session->start());
    boxes = std::make_unique<ModalAnswerer>();
    page = std::make_unique<RoleMgmtPage>(session->manager.get());
    page->resize(900, 600);
    status = std::make_unique<QSignalSpy>(page.get(), &RoleMgmtPage::statusMessage);
    // The tester is parented to the page, so it is deleted together with the page in cleanup.
    new QAbstractItemModelTester(table()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, page.get());
}

void TestRoleMgmtPage::cleanup()
{
    // Every queued handler must have been used and no box may have opened unasked. Both are
    // checked before the page that might open one is destroyed.
    QVERIFY2(boxes->unexpected.isEmpty(), qPrintable(boxes->unexpected.join(QLatin1Char('\n'))));
    QVERIFY(boxes->idle());
    status.reset();
    page.reset();
    boxes.reset();
    session.reset();
}

void TestRoleMgmtPage::showPage()
{
    reloadAfter([this] { page->show(); });
}

// The spy exists before op runs, so a reset caused by op is counted. The wait fails after
// kAnswerWaitMs.
void TestRoleMgmtPage::reloadAfter(const std::function<void()> &op)
{
    QSignalSpy listed(table()->model(), &QAbstractItemModel::modelReset);
    op();
    QVERIFY(listed.wait(sorvane::testing::kAnswerWaitMs));
}

// Column 1 holds the role name. Returns -1 when no row has that name.
int TestRoleMgmtPage::rowOf(const QString &roleName) const
{
    for (int row = 0; row < table()->model()->rowCount(); ++row) {
        if (cell(row, 1) == roleName)
            return row;
    }
    return -1;
}

void TestRoleMgmtPage::select(const QString &roleName)
{
    const int row = rowOf(roleName);
    QVERIFY2(row >= 0, qPrintable(roleName));
    table()->selectRow(row);
}

// Writes the row straight into the database with a fixed permission blob and creation time. sql
// returns an empty error text on success.
void TestRoleMgmtPage::insertRole(const QString &id, const QString &name)
{
    const QString error = session->sql(
        QStringLiteral("INSERT INTO roles (role_id, role_name, description, permissions, created_at, created_by) "
                       "VALUES ('%1', '%2', '', zeroblob(64), 1700000000, 'test')")
            .arg(id, name));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Before the page is shown, no list has been asked for. The buttons that need a selection start
// disabled, while create and refresh are enabled.
void TestRoleMgmtPage::layoutAndFirstState()
{
    QTableView *t = table();
    QCOMPARE(t->model()->columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c)
        headers << t->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"角色ID", "角色名", "描述", "创建时间"}));
    QVERIFY(t->horizontalHeader()->stretchLastSection());
    QVERIFY(t->verticalHeader()->isHidden());
    QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(t->alternatingRowColors());
    QCOMPARE(t->parentWidget()->objectName(), QStringLiteral("card"));
    QCOMPARE(summary()->text(), QStringLiteral("尚未加载角色"));
    // The object names select the button styles.
    QCOMPARE(button("新建角色")->objectName(), QStringLiteral("primary"));
    QCOMPARE(button("删除")->objectName(), QStringLiteral("danger"));
    QVERIFY(!button("配置权限")->isEnabled());
    QVERIFY(!button("删除")->isEnabled());
    QVERIFY(button("新建角色")->isEnabled());
    QVERIFY(button("刷新")->isEnabled());
}

void TestRoleMgmtPage::listsRolesOnShowAndRefresh()
{
    // A fresh session holds exactly one role, and the creation time is printed as date and
    // minutes.
    showPage();
    QCOMPARE(summary()->text(), QStringLiteral("共 1 个角色"));
    QCOMPARE(table()->model()->rowCount(), 1);
    QCOMPARE(cell(0, 1), QStringLiteral("Administrator"));
    QVERIFY(QDateTime::fromString(cell(0, 3), QStringLiteral("yyyy-MM-dd HH:mm")).isValid());

    insertRole(QStringLiteral("R-EXTRA"), QStringLiteral("Extra"));
    // A role inserted behind the page only appears after a refresh, whether through the button or
    // through refresh().
    reloadAfter([this] { button("刷新")->click(); });
    QCOMPARE(summary()->text(), QStringLiteral("共 2 个角色"));
    QCOMPARE(cell(rowOf(QStringLiteral("Extra")), 0), QStringLiteral("R-EXTRA"));

    insertRole(QStringLiteral("R-MORE"), QStringLiteral("More"));
    reloadAfter([this] { page->refresh(); });
    QCOMPARE(table()->model()->rowCount(), 3);
}

void TestRoleMgmtPage::createSendsTheCheckedRights_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("toggle");
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<QString>("shown");
    // Untouched, only the default read right is sent, which gives mask 2.
    QTest::newRow("untouched") << QStringList() << 2u << "0x2";
    // Toggling the six other boxes makes all seven rights, 127 or 0x7F.
    QTest::newRow("all seven") << QStringList({"创建", "修改", "删除", "签名", "审计", "管理员"}) << 127u << "0x7F";
    // 67 is read's 2 plus 65 from create and admin, shown as "0x43": hexadecimal, upper case, no
    // padding.
    QTest::newRow("create, read, admin") << QStringList({"创建", "管理员"}) << 67u << "0x43";
    QTest::newRow("none") << QStringList({"读取"}) << 0u << "0x0";
    // clang-format on
}

void TestRoleMgmtPage::createSendsTheCheckedRights()
{
    QFETCH(QStringList, toggle);
    QFETCH(quint32, mask);
    QFETCH(QString, shown);
    showPage();
    // The name and description are padded with blanks. The stored role, the table cell and the
    // status text all show them trimmed.
    boxes->expect(fillCreateDialog(QStringLiteral("  Analyst  "), QStringLiteral("  reads spectra \n"), toggle));
    reloadAfter([this] { button("新建角色")->click(); });
    QCOMPARE(status->size(), 2);
    QCOMPARE(status->first().value(0).toString(), QStringLiteral("正在创建角色 Analyst…"));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("创建角色成功"));

    const int row = rowOf(QStringLiteral("Analyst"));
    QVERIFY(row >= 0);
    QCOMPARE(cell(row, 2), QStringLiteral("reads spectra"));
    QCOMPARE(summary()->text(), QStringLiteral("共 2 个角色"));

    // The list is asked for again through the manager, to read the mask the library stored for the
    // new role.
    const auto listed = sorvane::testing::answerOf<RolesAnswer>(
        [this](const QObject *asker, auto done) { session->manager->listRoles(asker, done); });
    QVERIFY(listed);
    for (const RoleInfo &r : listed->roles) {
        if (r.roleName == QStringLiteral("Analyst"))
            QCOMPARE(RoleTableModel::baseMask(r), mask);
    }

    table()->selectRow(rowOf(QStringLiteral("Analyst")));
    QVERIFY(button("配置权限")->isEnabled());
    QVERIFY(button("删除")->isEnabled());
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    button("配置权限")->click();
    // The permissions box names the role and its mask in hex, but not its id.
    QCOMPARE(box.title, QStringLiteral("配置权限"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QStringList paragraphs = box.text.split(QStringLiteral("\n\n"));
    QCOMPARE(paragraphs.value(0), QStringLiteral("角色：Analyst"));
    QCOMPARE(paragraphs.value(1), QStringLiteral("当前基础权限掩码：") + shown);
    QVERIFY(paragraphs.value(2).startsWith(QStringLiteral("CMD 级别权限配置需要先从 application.xml")));
    QVERIFY(!box.text.contains(cell(rowOf(QStringLiteral("Analyst")), 0)));
}

void TestRoleMgmtPage::createDialogRefusals_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accept");
    // A blank or empty name is refused with a box after Ok. A cancelled dialog opens nothing more.
    QTest::newRow("blank name") << "   " << true;
    QTest::newRow("empty name") << "" << true;
    QTest::newRow("cancelled") << "Analyst" << false;
    // clang-format on
}

void TestRoleMgmtPage::createDialogRefusals()
{
    QFETCH(QString, name);
    QFETCH(bool, accept);
    showPage();
    boxes->expect(fillCreateDialog(name, QString(), {}, accept));
    SeenBox box;
    // A box is queued only when the dialog is accepted, because only then does the page complain.
    if (accept)
        boxes->answerBox(QMessageBox::Ok, &box);
    button("新建角色")->click();
    QVERIFY(boxes->idle());
    if (accept) {
        QCOMPARE(box.title, QStringLiteral("新建角色"));
        QCOMPARE(box.text, QStringLiteral("角色名不能为空。"));
    }
    QCOMPARE(status->size(), 0);
    // Nothing was sent: a reload still shows the one role.
    reloadAfter([this] { page->refresh(); });
    QCOMPARE(table()->model()->rowCount(), 1);
}

void TestRoleMgmtPage::returnCreatesWhateverWasClicked_data()
{
    // clang-format off
    QTest::addColumn<QString>("keyIn"); // the widget that has the focus when the key comes
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    for (const char *widget : {"name", "check box"}) {
        QTest::addRow("Return in the %s", widget) << widget << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::addRow("keypad Enter in the %s", widget) << widget << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    // clang-format on
}

void TestRoleMgmtPage::returnCreatesWhateverWasClicked()
{
    QFETCH(QString, keyIn);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    showPage();
    // The second check box is clicked and the focus is then put on the chosen widget. Return or
    // keypad Enter must accept the dialog from there. The dialog is rejected only if the key left
    // it open, and then no success message arrives.
    boxes->expect([=](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>();
        name->setText(QStringLiteral("Keyed"));
        QCheckBox *box = dialog->findChildren<QCheckBox *>().value(1);
        QTest::mouseClick(box, Qt::LeftButton);
        QWidget *target = keyIn == QLatin1String("name") ? static_cast<QWidget *>(name) : box;
        target->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (dialog->isVisible())
            dialog->reject();
    });
    button("新建角色")->click();
    QTRY_VERIFY_WITH_TIMEOUT(status->contains(QVariantList{QStringLiteral("创建角色成功")}),
                             sorvane::testing::kAnswerWaitMs);
    // Settling lets the refill after creation land before the new row is looked up.
    session->settle();
    QVERIFY(rowOf(QStringLiteral("Keyed")) >= 0);
}

void TestRoleMgmtPage::duplicateNameIsReportedNotReloaded()
{
    showPage();
    // Administrator already exists, so creation fails. The failure is shown in a box and a status
    // message, and the page asks for no new list.
    boxes->expect(fillCreateDialog(QStringLiteral("Administrator"), QString(), {}));
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    button("新建角色")->click();
    QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), sorvane::testing::kAnswerWaitMs);
    QCOMPARE(box.title, QStringLiteral("创建角色"));
    QCOMPARE(box.text, QStringLiteral("创建角色失败：失败"));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("创建角色失败"));
    QSignalSpy listed(table()->model(), &QAbstractItemModel::modelReset);
    session->settle();
    QCOMPARE(listed.size(), 0);
}

void TestRoleMgmtPage::builtInIdsAreCaseSensitive_data()
{
    // clang-format off
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("deletable");
    // Only the exact upper-case ids count as built-in. Other spellings and longer ids can be
    // deleted.
    QTest::newRow("R-ADMIN") << "R-ADMIN" << false;
    QTest::newRow("R-USER") << "R-USER" << false;
    QTest::newRow("R-GUEST") << "R-GUEST" << false;
    QTest::newRow("r-admin") << "r-admin" << true;
    QTest::newRow("R-Guest") << "R-Guest" << true;
    QTest::newRow("R-USER2") << "R-USER2" << true;
    // clang-format on
}

void TestRoleMgmtPage::builtInIdsAreCaseSensitive()
{
    QFETCH(QString, id);
    QFETCH(bool, deletable);
    insertRole(id, QStringLiteral("Probe"));
    showPage();
    select(QStringLiteral("Probe"));
    QVERIFY(button("配置权限")->isEnabled());
    QCOMPARE(button("删除")->isEnabled(), deletable);
    // Without a selection, both selection buttons are disabled again.
    table()->clearSelection();
    QVERIFY(!button("配置权限")->isEnabled());
    QVERIFY(!button("删除")->isEnabled());
}

void TestRoleMgmtPage::builtInRoleIsRefusedByTheAction_data()
{
    // clang-format off
    QTest::addColumn<QString>("id"); // empty: the role is there already
    QTest::addColumn<QString>("name");
    QTest::newRow("built-in id") << "R-USER" << "User";
    // The first-run setup's role, under the id it drew: deleting it would lock every user out.
    QTest::newRow("first-run administrator") << QString() << "Administrator";
    // clang-format on
}

void TestRoleMgmtPage::builtInRoleIsRefusedByTheAction()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    if (!id.isEmpty())
        insertRole(id, name);
    showPage();
    select(name);
    QVERIFY(!button("删除")->isEnabled());
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    // The slot is called directly because the button is disabled. The slot refuses the deletion by
    // itself and names the role.
    QMetaObject::invokeMethod(page.get(), "onDeleteRole");
    QCOMPARE(box.title, QStringLiteral("删除角色"));
    QCOMPARE(box.text, QStringLiteral("内置角色 %1 不允许删除。").arg(name));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // A fresh list shows the role is still there.
    reloadAfter([this] { page->refresh(); });
    QVERIFY(rowOf(name) >= 0);
}

void TestRoleMgmtPage::deleteAfterConfirmation_data()
{
    // clang-format off
    QTest::addColumn<int>("answer");
    QTest::newRow("no") << int(QMessageBox::No);
    QTest::newRow("yes") << int(QMessageBox::Yes);
    // clang-format on
}

void TestRoleMgmtPage::deleteAfterConfirmation()
{
    QFETCH(int, answer);
    insertRole(QStringLiteral("R-TEMP"), QStringLiteral("Temp"));
    showPage();
    select(QStringLiteral("Temp"));
    SeenBox box;
    // No is the default button. No status message appears before the answer, and No leaves the
    // role in place.
    boxes->answerBox(QMessageBox::StandardButton(answer), &box);
    button("删除")->click();
    QCOMPARE(box.title, QStringLiteral("删除角色"));
    QCOMPARE(box.text, QStringLiteral("确定要删除角色 Temp 吗？\n该角色绑定的用户将失去相应权限。"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.defaultButton, QMessageBox::No);
    QCOMPARE(status->size(), 0);
    if (answer == QMessageBox::No) {
        reloadAfter([this] { page->refresh(); });
        QVERIFY(rowOf(QStringLiteral("Temp")) >= 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(status->size(), 1, sorvane::testing::kAnswerWaitMs);
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("删除角色成功"));
    QTRY_COMPARE(rowOf(QStringLiteral("Temp")), -1);
    QCOMPARE(summary()->text(), QStringLiteral("共 1 个角色"));
}

void TestRoleMgmtPage::deleteKeepsTheRoleChosenBeforeARefill()
{
    insertRole(QStringLiteral("R-MID"), QStringLiteral("Middle"));
    insertRole(QStringLiteral("R-ZED"), QStringLiteral("Zed"));
    showPage();
    select(QStringLiteral("Middle"));
    // While the confirmation is open, another role sorting first arrives and the table is refilled.
    boxes->expect([this](QWidget *w) {
        insertRole(QStringLiteral("R-AAA"), QStringLiteral("Aaa"));
        reloadAfter([this] { page->refresh(); });
        // The refill changes the rows and a different role is selected while the box is open. The
        // confirmed deletion still removes Middle, the role chosen when the delete button was
        // clicked.
        table()->selectRow(rowOf(QStringLiteral("Zed")));
        qobject_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click();
    });
    button("删除")->click();
    QTRY_VERIFY_WITH_TIMEOUT(status->contains(QVariantList{QStringLiteral("删除角色成功")}),
                             sorvane::testing::kAnswerWaitMs);
    QTRY_COMPARE(rowOf(QStringLiteral("Middle")), -1);
    QVERIFY(rowOf(QStringLiteral("Zed")) >= 0);
    QVERIFY(rowOf(QStringLiteral("Aaa")) >= 0);
}

void TestRoleMgmtPage::failedDeleteIsReportedNotReloaded()
{
    insertRole(QStringLiteral("R-GONE"), QStringLiteral("Gone"));
    showPage();
    select(QStringLiteral("Gone"));
    // The role disappears behind the page's back while the confirmation is open.
    boxes->expect([this](QWidget *w) {
        QCOMPARE(session->sql(QStringLiteral("DELETE FROM roles WHERE role_id = 'R-GONE'")), QString());
        qobject_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click();
    });
    SeenBox failure;
    boxes->answerBox(QMessageBox::Ok, &failure);
    button("删除")->click();
    QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), sorvane::testing::kAnswerWaitMs);
    QCOMPARE(failure.title, QStringLiteral("删除角色"));
    QCOMPARE(failure.text, QStringLiteral("删除角色失败：失败"));
    // The failed deletion is reported, and no list is asked for, so the vanished role's row stays
    // in the table.
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("删除角色失败"));
    QSignalSpy listed(table()->model(), &QAbstractItemModel::modelReset);
    session->settle();
    QCOMPARE(listed.size(), 0);
    QVERIFY(rowOf(QStringLiteral("Gone")) >= 0);
}

void TestRoleMgmtPage::failedListKeepsTheTable()
{
    showPage();
    // After signing out, the list request fails. The page shows the error code in a box and keeps
    // its previous rows and summary.
    session->signOut();
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    page->refresh();
    session->settle();
    QCOMPARE(box.title, QStringLiteral("加载角色"));
    QCOMPARE(box.text, QStringLiteral("加载角色列表失败：未知错误 (code=-5)"));
    QCOMPARE(table()->model()->rowCount(), 1);
    QCOMPARE(cell(0, 1), QStringLiteral("Administrator"));
    QCOMPARE(summary()->text(), QStringLiteral("共 1 个角色"));
}

void TestRoleMgmtPage::withoutManagerNothingOpens()
{
    // With no manager, the buttons and slots open nothing and change nothing, and the summary
    // keeps its first text.
    RoleMgmtPage bare(nullptr);
    bare.show();
    for (const char *text : {"新建角色", "刷新"})
        buttonNamed(&bare, QString::fromUtf8(text))->click();
    for (const char *slot : {"onDeleteRole", "onManagePermissions"})
        QMetaObject::invokeMethod(&bare, slot);
    QCOMPARE(bare.findChild<QLabel *>(QStringLiteral("summary"))->text(), QStringLiteral("尚未加载角色"));
    // Any box or dialog that opened would be recorded as unexpected by the answerer.
}

void TestRoleMgmtPage::unknownCreationTime()
{
    // The library always dates its roles: the list is put in as the page's own answer.
    RoleInfo undated;
    undated.roleId = QStringLiteral("R-X");
    undated.roleName = QStringLiteral("Undated");
    // A role without a creation time shows the unknown text in the time column. Since no list was
    // requested, settling leaves that row in place.
    page->onRolesListed({authOutcome(0), {undated}});
    QCOMPARE(cell(0, 3), QStringLiteral("未知"));
    QCOMPARE(summary()->text(), QStringLiteral("共 1 个角色"));
    session->settle();
    QCOMPARE(cell(0, 1), QStringLiteral("Undated"));
}

// A list that another page asked for, refused or not, neither fills the table nor opens a box.
void TestRoleMgmtPage::roleListsAskedByOthersChangeNothing()
{
    showPage();
    insertRole(QStringLiteral("R-LATE"), QStringLiteral("Late"));
    const auto otherList = [this] {
        return sorvane::testing::answerOf<RolesAnswer>(
            [this](const QObject *asker, auto done) { session->manager->listRoles(asker, done); });
    };
    // The manager answers this asker, not the page, so the page ignores the list even though a new
    // role exists. After sign-out the refused list opens no box either.
    QVERIFY(otherList());
    QCOMPARE(rowOf(QStringLiteral("Late")), -1);
    QCOMPARE(summary()->text(), QStringLiteral("共 1 个角色"));
    session->signOut();
    QVERIFY(otherList());
    session->settle();
    QCOMPARE(rowOf(QStringLiteral("Administrator")), 0);
}

// With HALVO_SCREENSHOT_DIR set (under Xvfb, platform xcb), writes the page and the create dialog
// as PNGs there for a look.
void TestRoleMgmtPage::screenshot()
{
    const QString out = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
    if (out.isEmpty())
        QSKIP("HALVO_SCREENSHOT_DIR not set");
    // The built-in ids are inserted so the picture shows them, with the user role selected and the
    // delete button disabled.
    insertRole(QStringLiteral("R-ADMIN"), QStringLiteral("系统管理员"));
    insertRole(QStringLiteral("R-USER"), QStringLiteral("操作员"));
    insertRole(QStringLiteral("R-GUEST"), QStringLiteral("访客"));
    showPage();
    select(QStringLiteral("操作员"));
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QVERIFY(page->grab().save(out + QStringLiteral("/rolepage.png")));
    // The dialog is filled and captured, then rejected, so nothing is created.
    boxes->expect([out](QWidget *w) {
        w->findChild<QLineEdit *>()->setText(QStringLiteral("质检员"));
        w->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("审核测量结果"));
        w->grab().save(out + QStringLiteral("/createrole.png"));
        qobject_cast<QDialog *>(w)->reject();
    });
    button("新建角色")->click();
}

QTEST_MAIN(TestRoleMgmtPage)
#include "tst_rolemgmtpage.moc"
