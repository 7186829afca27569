// The directory import dialog against the real session manager, the real libraries on fresh files
// and the project's private slapd: sources, search and locate, only the newest details, the role prompt,
// a user import and a container grant, and the sign-in they make possible.
#include "AdminSession.h"
#include "BridgeTestSupport.h"
#include "DetailsModel.h"
#include "DirectorySource.h"
#include "ErrorText.h"
#include "ImportDomainUserDialog.h"
#include "LdapTreeModel.h"
#include "ModalAnswerer.h"
#include "SearchResultModel.h"
#include "SlapdFixture.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace sorvane;
using halvo::testing::SlapdFixture;
using sorvane::testing::AdminSession;
using sorvane::testing::kAnswerWaitMs;
using sorvane::testing::ModalAnswerer;
using sorvane::testing::SeenBox;

namespace {

// The directory root of the fixture; loadedIndex starts its walk one level below it, because the
// tree's single top row already stands for the root.
const QString kSuffix = QString::fromLatin1(SlapdFixture::kSuffix);
// A container entry of the fixture; the two person entries below are its direct children, and the
// sources of this test bind their users under it.
const QString kUvVis = QStringLiteral("ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test");
const QString kAlice = QStringLiteral("uid=alice,") + kUvVis;
const QString kBob = QStringLiteral("uid=bob,") + kUvVis;
// The password the fixture gives its person entries; alice and bob sign in with it at the end of
// importUserGrantContainerAndSignIn.
const QString kPersonPw = QString::fromLatin1(SlapdFixture::kPersonPassword);

// The rows of a details model as "field|value", headings as "#field".
QStringList rowsOf(const QAbstractItemModel *m)
{
    // Each model row becomes one string, so a test can compare whole slices of the details view
    // with a QStringList literal.
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex i = m->index(r, 0);
        // A row counts as a heading when the model leaves ItemIsSelectable off; its second column
        // is ignored. A heading named 容器 gives "#容器", and a DN row gives "DN|ou=UV-Vis,...".
        const bool heading = !(m->flags(i) & Qt::ItemIsSelectable);
        out << (heading ? QLatin1Char('#') + i.data().toString()
                        : i.data().toString() + QLatin1Char('|') + m->index(r, 1).data().toString());
    }
    return out;
}

} // namespace

// Each slot gets a fresh admin session and modal answerer from init, and a fresh dialog once it
// calls openDialog; only the slapd server lives across all slots.
class TestImportDomainUserDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase and cleanupTestCase once around the whole run, and init and
    // cleanup around every slot below.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // The slots run in declaration order, each on a fresh session, so none depends on what an
    // earlier one stored.
    void layout();
    void withoutActiveSource();
    void searchLocatesAndShowsDetails();
    void locateOutsideTheRoot();
    void containerSelection();
    void onlyTheNewestDetailsCount();
    void sourceSwitchDropsOutstandingDetails();
    void importButtonNeedsATarget();
    void alreadyImportedUser();
    void failedDetailsDisableImport();
    void rolePromptNeedsARole();
    void rolePromptRowsFitAFinger();
    void roleListsAskedByOthersChangeNothing();
    void importUserGrantContainerAndSignIn();
    void importActsOnWhatTheQuestionNamed();
    void failedImportEnablesAgain();
    void repeatedGrantCountsAsRegistered();
    void retryAFailedLevel();
    // Skipped unless HALVO_SCREENSHOT_DIR is set; it only saves pictures of the dialog in its main
    // states.
    void screenshot();

private:
    // Sources are built inactive when active is false; withoutActiveSource shows that the dialog
    // then lists none.
    LdapSource source(const QString &name, bool active = true) const;
    // Callers treat a positive id as a stored source.
    int addSource(const LdapSource &s);
    // Fails the calling test unless the manager answers with outcome code 0.
    void addRole(const QString &name, quint32 rights = 0x3);
    // The dialog fetches the source list and its own role list while it is built, so sources and
    // roles must be stored before this call to appear in it.
    void openDialog();
    // Walks the tree to dn and waits for the details of the selection that follows.
    void selectInTree(const QString &dn);
    // The row of dn in the levels loaded so far; invalid when it is not loaded.
    QModelIndex loadedIndex(const QString &dn) const;
    // Matches the exact visible text and returns the first hit in findChildren order; callers
    // dereference the result directly, so a renamed button crashes the slot instead of failing a
    // check.
    QPushButton *button(const char *text) const
    {
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == QString::fromUtf8(text))
                return b;
        }
        return nullptr;
    }
    // Two buttons carry the object name "primary": the first is Search (checked in layout) and the
    // second is the import button. value(1) yields nullptr if fewer than two exist.
    QPushButton *importButton() const
    {
        const QList<QPushButton *> primary = dialog->findChildren<QPushButton *>(QStringLiteral("primary"));
        return primary.value(1);
    }
    // These helpers rely on findChild returning the first child of that type.
    QComboBox *combo() const { return dialog->findChild<QComboBox *>(); }
    QTreeView *tree() const { return dialog->findChild<QTreeView *>(); }
    LdapTreeModel *treeModel() const { return dialog->findChild<LdapTreeModel *>(); }
    // The search results and the details are both QTableViews, so they are told apart by the class
    // of their model.
    template<typename Model>
    QTableView *viewOf() const
    {
        for (QTableView *v : dialog->findChildren<QTableView *>()) {
            if (qobject_cast<Model *>(v->model()))
                return v;
        }
        return nullptr;
    }
    QTableView *searchView() const { return viewOf<SearchResultModel>(); }
    QTableView *detailsView() const { return viewOf<DetailsModel>(); }
    QLineEdit *searchEdit() const { return dialog->findChild<QLineEdit *>(); }
    // statusText is only the label's current text; statusTexts below collects every statusMessage
    // emission since the spy was made or cleared, so messages that a later one overwrote can still
    // be checked.
    QString statusText() const { return dialog->findChild<QLabel *>(QStringLiteral("status"))->text(); }
    QStringList statusTexts() const
    {
        QStringList out;
        for (const QVariantList &a : *status)
            out << a.value(0).toString();
        return out;
    }
    // Answers the role prompt by choosing role (an empty name: Cancel).
    void answerRolePrompt(const QString &role, QString *title = nullptr);
    // The session owns the manager; the pointer stops being usable once session is reset in
    // cleanup.
    SessionManager *manager() const { return session->manager.get(); }

    // Static so that one slapd process, started in initTestCase, serves every slot.
    static SlapdFixture *server;
    std::unique_ptr<AdminSession> session;
    std::unique_ptr<ModalAnswerer> boxes;
    std::unique_ptr<ImportDomainUserDialog> dialog;
    // Created in openDialog and connected to the dialog, so it is empty in slots that never open
    // one.
    std::unique_ptr<QSignalSpy> status;
    QString initialStatus; // what the status line said right after construction
};

SlapdFixture *TestImportDomainUserDialog::server = nullptr;

void TestImportDomainUserDialog::initTestCase()
{
    server = new SlapdFixture;
    // A failed start here aborts the whole run, since no slot can work without the server.
    QVERIFY2(server->start(), server->error().c_str());
}

void TestImportDomainUserDialog::cleanupTestCase()
{
    delete server;
    server = nullptr;
}

void TestImportDomainUserDialog::init()
{
    session = std::make_unique<AdminSession>();
    QVERIFY(session->start());
    boxes = std::make_unique<ModalAnswerer>();
}

void TestImportDomainUserDialog::cleanup()
{
    // Any modal window that no expectation handled is listed in unexpected; a slot that queued
    // more answers than windows appeared also fails here through idle().
    QVERIFY2(boxes->unexpected.isEmpty(), qPrintable(boxes->unexpected.join(QLatin1Char('\n'))));
    QVERIFY(boxes->idle());
    // The spy goes before the dialog it watches, and the dialog before the session whose manager
    // it was built on.
    status.reset();
    dialog.reset();
    boxes.reset();
    session.reset();
}

LdapSource TestImportDomainUserDialog::source(const QString &name, bool active) const
{
    // The template puts the sign-in name in front of the UV-Vis container, where alice and bob
    // live.
    LdapSource s = sorvane::testing::readerSource(*server, name);
    s.bindDnTemplate = QStringLiteral("uid=%s,") + kUvVis; // the people that sign in here
    s.isActive = active;
    return s;
}

int TestImportDomainUserDialog::addSource(const LdapSource &s)
{
    return sorvane::testing::storeSource(manager(), s);
}

void TestImportDomainUserDialog::addRole(const QString &name, quint32 rights)
{
    SessionManager *m = manager();
    // answerOf hands the lambda an asker and a completion, and yields the answer so it can be
    // checked for presence and for a zero outcome.
    const auto a = sorvane::testing::answerOf<RoleOpAnswer>(
        [&](const QObject *asker, auto done) { m->createRole(asker, name, QString(), rights, done); });
    QVERIFY(a);
    QCOMPARE(a->outcome, authOutcome(0));
}

void TestImportDomainUserDialog::openDialog()
{
    dialog = std::make_unique<ImportDomainUserDialog>(manager());
    // Messages emitted inside the constructor come before the spy exists; initialStatus keeps what
    // the label showed at that point, which layout expects to be the loading text.
    status = std::make_unique<QSignalSpy>(dialog.get(), &ImportDomainUserDialog::statusMessage);
    initialStatus = statusText();
    session->settle(); // the source list and the role list
}

void TestImportDomainUserDialog::selectInTree(const QString &dn)
{
    // The spy is made before locate so that an emission during the call is counted as well as a
    // later one.
    QSignalSpy located(treeModel(), &LdapTreeModel::located);
    treeModel()->locate(dn);
    QTRY_COMPARE_WITH_TIMEOUT(located.size(), 1, kAnswerWaitMs);
    // The located signal carries the found index as its first argument; making it current is what
    // sends the details request that settle then waits for.
    tree()->setCurrentIndex(located.at(0).value(0).value<QModelIndex>());
    session->settle(); // the details asked for the selection are here once every request is answered
}

QModelIndex TestImportDomainUserDialog::loadedIndex(const QString &dn) const
{
    // Row 0 of the model is the source's root, so the walk begins there and descends one DN per
    // level.
    const QAbstractItemModel *m = tree()->model();
    QModelIndex at = m->index(0, 0);
    const QStringList chain = LdapTreeModel::ancestorDnChain(dn);
    // ancestorDnChain lists the DNs from the outermost down to dn itself; starting after the
    // suffix skips the levels that the root row already covers. For kAlice the walk goes ou=Labs,
    // then ou=Chemistry, ou=Spectroscopy, ou=UV-Vis and finally uid=alice.
    for (int level = int(chain.indexOf(kSuffix)) + 1; at.isValid() && level < chain.size(); ++level) {
        QModelIndex next;
        for (int r = 0; r < m->rowCount(at); ++r) {
            const QModelIndex i = m->index(r, 0, at);
            // DNs are compared without case; if two rows matched, the last one would be used.
            if (i.data(LdapTreeModel::DnRole).toString().compare(chain[level], Qt::CaseInsensitive) == 0)
                next = i;
        }
        // An unloaded level leaves next invalid, which ends the loop and makes the result invalid.
        at = next;
    }
    return at;
}

void TestImportDomainUserDialog::answerRolePrompt(const QString &role, QString *title)
{
    // The handler answers the next modal window. A role name that matches no row, such as "none",
    // still presses OK with nothing chosen; an empty name closes the prompt, which acts as Cancel.
    boxes->expect([role, title](QWidget *w) {
        if (title)
            *title = w->windowTitle();
        auto *list = w->findChild<QListView *>();
        auto *buttons = w->findChild<QDialogButtonBox *>();
        if (!list || !buttons || role.isEmpty()) {
            w->close();
            return;
        }
        const QModelIndexList found
            = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, role, 1, Qt::MatchExactly);
        if (!found.isEmpty())
            list->setCurrentIndex(found.first());
        buttons->button(QDialogButtonBox::Ok)->click();
    });
}

void TestImportDomainUserDialog::layout()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    openDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("从域导入用户"));
    QCOMPARE(dialog->size(), QSize(920, 620));
    // Right after construction the sources are still loading; after settle the only active source
    // has been switched to.
    QCOMPARE(initialStatus, QStringLiteral("正在加载域源…"));
    QCOMPARE(statusText(), QStringLiteral("已切换到域源：corp"));
    QCOMPARE(combo()->count(), 1);
    // Each combo entry shows the source name followed by its server URI in brackets.
    QCOMPARE(combo()->itemText(0), QStringLiteral("corp [%1]").arg(QString::fromStdString(server->ldapUri())));
    QCOMPARE(searchEdit()->property("keyboardMode").toString(), QStringLiteral("search"));
    QCOMPARE(searchEdit()->placeholderText(), QStringLiteral("按用户名 / 显示名关键字搜索"));
    QPushButton *import = importButton();
    QCOMPARE(import->text(), QStringLiteral("导入用户"));
    // Nothing is selected yet, so the tooltip asks for a user to be picked first.
    QVERIFY(!import->isEnabled());
    QCOMPARE(import->toolTip(), QStringLiteral("请先在树或搜索结果中选中一个域用户"));
    QCOMPARE(dialog->findChildren<QPushButton *>(QStringLiteral("primary")).value(0)->text(), QStringLiteral("搜索"));
    QVERIFY(tree()->isHeaderHidden());
    // A single top row named after the source stands for its root.
    QCOMPARE(tree()->model()->rowCount(), 1);
    QCOMPARE(tree()->model()->index(0, 0).data().toString(), QStringLiteral("corp"));
    QCOMPARE(searchView()->model()->columnCount(), 6);
    QCOMPARE(detailsView()->model()->columnCount(), 2);
    QVERIFY(!dialog->importedAny);
    // Close accepts the dialog instead of rejecting it, so a caller can read importedAny after a
    // normal exec.
    button("关闭")->click();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
}

void TestImportDomainUserDialog::withoutActiveSource()
{
    // Only an inactive source is stored, so the dialog reports that no source is configured.
    QVERIFY(addSource(source(QStringLiteral("off"), false)) > 0);
    openDialog();
    QCOMPARE(combo()->count(), 0);
    QCOMPARE(tree()->model()->rowCount(), 0);
    QCOMPARE(statusText(), QStringLiteral("尚未配置任何 LDAP 域源，请先在「域源管理」中新增"));
    // Testing the connection and searching, by Return in the edit, both stop at a status message
    // when no source is selected.
    button("测试连接")->click();
    QCOMPARE(statusText(), QStringLiteral("请先选择域源"));
    QTest::keyClicks(searchEdit(), QStringLiteral("alice"));
    QTest::keyClick(searchEdit(), Qt::Key_Return);
    QCOMPARE(statusText(), QStringLiteral("请先选择域源"));
    QVERIFY(!importButton()->isEnabled());
}

void TestImportDomainUserDialog::searchLocatesAndShowsDetails()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    openDialog();
    QSignalSpy found(dialog.get(), &ImportDomainUserDialog::searchAnswered);
    // An empty keyword is refused before any request is sent.
    button("搜索")->click();
    QCOMPARE(statusText(), QStringLiteral("请输入搜索关键字"));
    // Surrounding blanks are trimmed: "  alice " is searched as 「alice」.
    QTest::keyClicks(searchEdit(), QStringLiteral("  alice "));
    button("搜索")->click();
    QCOMPARE(statusText(), QStringLiteral("正在搜索「alice」…"));
    // Search stays disabled until the answer arrives, so a second search cannot overlap the first.
    QVERIFY(!button("搜索")->isEnabled());
    QVERIFY(found.wait(kAnswerWaitMs));
    QVERIFY(button("搜索")->isEnabled());
    QCOMPARE(statusText(), QStringLiteral("搜索完成，命中 1 条"));
    QAbstractItemModel *results = searchView()->model();
    QCOMPARE(results->rowCount(), 1);
    QCOMPARE(results->index(0, 0).data().toString(), QStringLiteral("alice"));

    // Cleared so that entry 0 is the first message caused by the click below.
    status->clear();
    const QRect cell = searchView()->visualRect(results->index(0, 0));
    // Clicking a result locates that entry in the tree; the first message names the DN, and a
    // later one reports the entry as found.
    QTest::mouseClick(searchView()->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(status->value(0).value(0).toString(), QStringLiteral("正在树中定位：%1").arg(kAlice));
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("已在树中定位"), kAnswerWaitMs);
    QCOMPARE(tree()->currentIndex().data(LdapTreeModel::DnRole).toString(), kAlice);
    session->settle();
    const QStringList rows = rowsOf(detailsView()->model());
    // Heading first, then DN, user name and display name, in that order.
    QCOMPARE(rows.mid(0, 4), (QStringList{"#目录条目", "DN|" + kAlice, "用户名|alice", "显示名|Alice Analyst"}));
    QVERIFY(rows.contains(QStringLiteral("是否已导入|未导入（尚未在本系统建立账户）")));
    QVERIFY(importButton()->isEnabled());
    QCOMPARE(importButton()->toolTip(), QString());
    // The arriving details leave the status line as the locate put it.
    QCOMPARE(statusText(), QStringLiteral("已在树中定位"));
}

void TestImportDomainUserDialog::locateOutsideTheRoot()
{
    LdapSource s = source(QStringLiteral("users"));
    // The source's root is cn=Users, which kAlice does not lie under.
    s.baseDn = QStringLiteral("cn=Users,dc=halvo,dc=test");
    QVERIFY(addSource(s) > 0);
    openDialog();
    // The tree's report of a DN outside the source's root reaches the status line.
    treeModel()->locate(kAlice);
    // Checked without waiting: the report is on the status line before locate returns.
    QCOMPARE(statusText(), QStringLiteral("目标不在当前域根下：%1").arg(kAlice));
}

void TestImportDomainUserDialog::containerSelection()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    openDialog();
    selectInTree(kUvVis);
    // Selecting a container turns the import button into a group grant.
    QCOMPARE(importButton()->text(), QStringLiteral("授权该组（含子部门）"));
    QCOMPARE(importButton()->toolTip(),
             QStringLiteral("把所选角色配置到该容器上，其成员（含子容器）首次登录时自动入册并继承"));
    QVERIFY(importButton()->isEnabled());
    // Searched in the history, since a later message may already have replaced it on the label.
    QVERIFY(statusTexts().contains(QStringLiteral("容器：%1").arg(kUvVis)));
    const QStringList rows = rowsOf(detailsView()->model());
    QCOMPARE(rows.mid(0, 3), (QStringList{"#容器", "DN|" + kUvVis, "容器名|UV-Vis"}));
    QVERIFY(rows.contains(QStringLiteral("授权|未授权（本容器没有直接配置角色）")));

    // The root's own row is a container too.
    tree()->setCurrentIndex(tree()->model()->index(0, 0));
    QVERIFY(importButton()->isEnabled());
    session->settle();
    // Row 0 is the heading, so value(1) is the DN row.
    QCOMPARE(rowsOf(detailsView()->model()).value(1), "DN|" + kSuffix);
}

void TestImportDomainUserDialog::onlyTheNewestDetailsCount()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    openDialog();
    // These two locates load every level down to UV-Vis, so both alice and bob can then be found
    // with loadedIndex without another locate.
    selectInTree(kAlice);
    selectInTree(kUvVis);
    const QModelIndex alice = loadedIndex(kAlice);
    const QModelIndex bob = loadedIndex(kBob);
    QVERIFY(alice.isValid() && bob.isValid());
    // Two selections back to back leave two details requests open; whichever answer comes last,
    // only bob's details are shown.
    tree()->setCurrentIndex(alice);
    tree()->setCurrentIndex(bob);
    session->settle();
    QCOMPARE(rowsOf(detailsView()->model()).value(1), "DN|" + kBob);
    QVERIFY(importButton()->isEnabled());
}

void TestImportDomainUserDialog::sourceSwitchDropsOutstandingDetails()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    QVERIFY(addSource(source(QStringLiteral("second"))) > 0);
    openDialog();
    QCOMPARE(combo()->count(), 2);
    // bob's details arrive, then alice is selected and her request is still open when the source
    // changes.
    selectInTree(kBob);
    QVERIFY(importButton()->isEnabled());
    tree()->setCurrentIndex(loadedIndex(kAlice));
    combo()->setCurrentIndex(1);
    QCOMPARE(statusText(), QStringLiteral("已切换到域源：second"));
    session->settle();
    // The answer for alice arrives after the switch and is dropped, so the details stay empty and
    // nothing is importable.
    QCOMPARE(detailsView()->model()->rowCount(), 0);
    QVERIFY(!importButton()->isEnabled());
    QCOMPARE(importButton()->text(), QStringLiteral("导入用户"));
    // The tree is rebuilt with the second source's root.
    QCOMPARE(tree()->model()->index(0, 0).data().toString(), QStringLiteral("second"));
}

void TestImportDomainUserDialog::importButtonNeedsATarget()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    openDialog();
    selectInTree(kAlice);
    selectInTree(kUvVis);
    QVERIFY(importButton()->isEnabled());
    // From a container to a person: nothing is importable until that person's details arrive.
    tree()->setCurrentIndex(loadedIndex(kBob));
    QCOMPARE(importButton()->text(), QStringLiteral("导入用户"));
    QVERIFY(!importButton()->isEnabled());
    session->settle();
    QVERIFY(importButton()->isEnabled());
}

void TestImportDomainUserDialog::alreadyImportedUser()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    addRole(QStringLiteral("Analyst"));
    LdapEntry alice;
    alice.dn = kAlice;
    alice.username = QStringLiteral("alice");
    SessionManager *m = manager();
    // alice is imported through the manager before the dialog opens, so the dialog meets her as an
    // existing account.
    const auto imported = sorvane::testing::answerOf<LdapUserImportAnswer>(
        [&](const QObject *asker, auto done) { m->importLdapUser(asker, 0, alice, QStringLiteral("Analyst"), done); });
    QVERIFY(imported);
    QCOMPARE(imported->outcome, authOutcome(0));
    openDialog();
    selectInTree(kAlice);
    QVERIFY(!importButton()->isEnabled());
    QCOMPARE(importButton()->toolTip(), QStringLiteral("该用户已导入本系统"));
    const QStringList rows = rowsOf(detailsView()->model());
    QVERIFY(rows.contains(QStringLiteral("是否已导入|已导入")));
    QVERIFY(rows.contains(QStringLiteral("影子用户 ID|ldap:alice")));
    QVERIFY(rows.contains(QStringLiteral("权限|创建、读取")));
}

void TestImportDomainUserDialog::failedDetailsDisableImport()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    openDialog();
    selectInTree(kAlice);
    QVERIFY(importButton()->isEnabled());
    const QModelIndex second = loadedIndex(kBob);

    // The server is stopped only after the tree levels are loaded, so just the details lookup for
    // bob fails.
    server->stop();
    tree()->setCurrentIndex(second);
    // The failed lookup clears the details (those of the user before stay until an answer).
    QTRY_COMPARE_WITH_TIMEOUT(detailsView()->model()->rowCount(), 0, 20000);
    // Restarted before the remaining checks: a failing QVERIFY returns at once, and the shared
    // server must be running for the later slots.
    QVERIFY(server->restart());
    QVERIFY(!importButton()->isEnabled());
    QStringList failures;
    // The check accepts the text of any code from ORVIK_AUTH_ERR_LDAP_TLS through
    // ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED, counting up through the integers between them, without
    // fixing which of them the stopped server produces.
    for (int code = ORVIK_AUTH_ERR_LDAP_TLS; code <= ORVIK_AUTH_ERR_LDAP_NOT_CONFIGURED; ++code)
        failures << authErrorText(code);
    QVERIFY2(failures.contains(statusText()), qPrintable(statusText()));
}

// The role rows of the prompt are tapped on the touch screen: each as tall as a finger needs.
void TestImportDomainUserDialog::rolePromptRowsFitAFinger()
{
    // Two roles are added so the prompt has at least two rows to measure.
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    addRole(QStringLiteral("Analyst"));
    addRole(QStringLiteral("质量审核员"), 0x22);
    openDialog();
    selectInTree(kAlice);
    QList<int> heights;
    // The handler measures every role row and then closes the prompt, so no import follows.
    boxes->expect([&heights](QWidget *w) {
        const QListView *list = w->findChild<QListView *>();
        for (int row = 0; list && row < list->model()->rowCount(); ++row)
            heights.append(list->visualRect(list->model()->index(row, 0)).height());
        w->close();
    });
    importButton()->click();
    QVERIFY(heights.size() >= 2);
    for (int height : heights)
        QVERIFY2(height >= 40, qPrintable(QString::number(height)));
}

void TestImportDomainUserDialog::rolePromptNeedsARole()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    openDialog();
    selectInTree(kAlice);
    QVERIFY(importButton()->isEnabled());
    QString title;
    SeenBox first, second;
    // OK without a role, twice; then a role list arrives as the dialog's own (late) and fills the
    // open prompt; then Cancel. The list has focus and so a current row, but
    // nothing was chosen.
    answerRolePrompt(QStringLiteral("none"), &title);
    boxes->answerBox(QMessageBox::Ok, &first);
    answerRolePrompt(QStringLiteral("none"));
    boxes->answerBox(QMessageBox::Ok, &second);
    bool filled = false;
    // The third prompt stores a new role and hands a fresh list straight to the dialog's
    // onRolesListed while the prompt is still open; the open list must grow by that row.
    boxes->expect([this, &filled](QWidget *w) {
        const QAbstractItemModel *roles = w->findChild<QListView *>()->model();
        const int before = roles->rowCount();
        SessionManager *m = manager();
        addRole(QStringLiteral("Late"), 0x1);
        const auto listed = sorvane::testing::answerOf<RolesAnswer>(
            [&](const QObject *asker, auto done) { m->listRoles(asker, done); });
        QVERIFY(listed);
        auto *dialog = qobject_cast<ImportDomainUserDialog *>(w->parentWidget());
        QVERIFY(dialog);
        dialog->onRolesListed(*listed);
        QCOMPARE(roles->rowCount(), before + 1);
        const QModelIndexList late
            = roles->match(roles->index(0, 0), Qt::DisplayRole, QStringLiteral("Late"), -1, Qt::MatchExactly);
        QCOMPARE(late.size(), 1);
        // UserRole + 1 holds the role name and UserRole a non-empty id, besides the shown text.
        QCOMPARE(late[0].data(Qt::UserRole + 1).toString(), QStringLiteral("Late"));
        QVERIFY(!late[0].data(Qt::UserRole).toString().isEmpty());
        filled = true;
        w->close();
    });
    // The final prompt is closed, so no import may start.
    QSignalSpy imports(dialog.get(), &ImportDomainUserDialog::userImported);
    importButton()->click();
    // Only the first prompt was given the title pointer.
    QCOMPARE(title, QStringLiteral("为 Alice Analyst 选择角色"));
    QCOMPARE(first.title, QStringLiteral("未选择角色"));
    QCOMPARE(first.text, QStringLiteral("请选择一个角色。"));
    QCOMPARE(second.text, QStringLiteral("请选择一个角色。"));
    QVERIFY(filled);
    session->settle();
    QCOMPARE(imports.size(), 0);
    // After the cancelled prompt the import button is usable again.
    QVERIFY(importButton()->isEnabled());
}

// Another window's role list, or a refusal of one, is none of the dialog's business: the prompt
// offers the roles of the dialog's own list, and its status line reports no other's failure.
void TestImportDomainUserDialog::roleListsAskedByOthersChangeNothing()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    openDialog();
    // Added after the dialog has fetched its own list, so only another asker's list can carry
    // Late.
    addRole(QStringLiteral("Late"));
    SessionManager *m = manager();
    const auto otherList = [m] {
        return sorvane::testing::answerOf<RolesAnswer>(
            [m](const QObject *asker, auto done) { m->listRoles(asker, done); });
    };
    QVERIFY(otherList());
    selectInTree(kAlice);
    QStringList offered;
    boxes->expect([&](QWidget *w) {
        const QAbstractItemModel *roles = w->findChild<QAbstractItemView *>()->model();
        for (int row = 0; row < roles->rowCount(); ++row)
            offered << roles->index(row, 0).data().toString();
        w->close();
    });
    importButton()->click();
    // A fresh session holds only the Administrator role; Late, listed for another asker, stays out
    // of the prompt.
    QCOMPARE(offered, QStringList{"Administrator"});

    status->clear();
    // After signing out, another asker's list request is answered with a refusal, which must not
    // appear on the dialog's status line.
    session->signOut();
    QVERIFY(otherList());
    session->settle();
    QVERIFY2(status->isEmpty(), qPrintable(statusTexts().join(QLatin1Char('\n'))));
}

void TestImportDomainUserDialog::importUserGrantContainerAndSignIn()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    // Analyst goes to the imported user and Reviewer to the container grant, so the two sign-ins
    // below can tell the roles apart by their bits.
    addRole(QStringLiteral("Analyst"), 0x3);
    addRole(QStringLiteral("Reviewer"), 0x22);
    openDialog();
    // A search made before the import is repeated by the dialog once the import succeeds.
    QTest::keyClicks(searchEdit(), QStringLiteral("alice"));
    QSignalSpy found(dialog.get(), &ImportDomainUserDialog::searchAnswered);
    QTest::keyClick(searchEdit(), Qt::Key_Return);
    QVERIFY(found.wait(kAnswerWaitMs));
    selectInTree(kAlice);
    QVERIFY(importButton()->isEnabled());

    // The user, with a role.
    SeenBox question, done;
    answerRolePrompt(QStringLiteral("Analyst"));
    boxes->answerBox(QMessageBox::Yes, &question);
    boxes->answerBox(QMessageBox::Ok, &done);
    QSignalSpy imported(dialog.get(), &ImportDomainUserDialog::userImported);
    // Cleared so that the search repeated after the import is counted from one.
    found.clear();
    importButton()->click();
    QCOMPARE(question.title, QStringLiteral("导入用户"));
    QCOMPARE(question.text,
             QStringLiteral("确定将域用户 Alice Analyst（alice）导入本系统吗？\n导入后可用其域账号登录本系统。"));
    // The button stays disabled while the import is under way.
    QVERIFY(!importButton()->isEnabled());
    QVERIFY(statusTexts().contains(QStringLiteral("正在导入 alice…")));
    QVERIFY(imported.wait(kAnswerWaitMs));
    QCOMPARE(imported.at(0).value(0).value<LdapUserImportAnswer>().outcome, authOutcome(0));
    // Waits until the success box has been shown and answered.
    QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), kAnswerWaitMs);
    QCOMPARE(done.title, QStringLiteral("导入成功"));
    QCOMPARE(done.text, QStringLiteral("域用户 alice 已导入本系统，可用其域账号登录。"));
    QVERIFY(dialog->importedAny);
    // The details and the repeated search show the user as imported.
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, kAnswerWaitMs);
    session->settle();
    // Column 4 of the results is the imported mark.
    QCOMPARE(searchView()->model()->index(0, 4).data().toString(), QStringLiteral("已导入"));
    QVERIFY(rowsOf(detailsView()->model()).contains(QStringLiteral("是否已导入|已导入")));
    QVERIFY(!importButton()->isEnabled());
    QCOMPARE(importButton()->toolTip(), QStringLiteral("该用户已导入本系统"));
    // The repeated search reports its own result; it announces no search of its own.
    const QStringList texts = statusTexts();
    QCOMPARE(texts.mid(texts.indexOf(QStringLiteral("已导入域用户 alice"))),
             (QStringList{"已导入域用户 alice", "搜索完成，命中 1 条"}));

    // The container, with another role.
    selectInTree(kUvVis);
    QString title;
    SeenBox grantQuestion, granted;
    answerRolePrompt(QStringLiteral("Reviewer"), &title);
    boxes->answerBox(QMessageBox::Yes, &grantQuestion);
    boxes->answerBox(QMessageBox::Ok, &granted);
    QSignalSpy grants(dialog.get(), &ImportDomainUserDialog::groupImported);
    importButton()->click();
    QCOMPARE(title, QStringLiteral("为该组选择角色"));
    QCOMPARE(grantQuestion.title, QStringLiteral("授权该组的全部用户"));
    QVERIFY(grantQuestion.text.startsWith(QStringLiteral("将把角色“Reviewer”配置到该容器上。\n\n")));
    QCOMPARE(statusText(), QStringLiteral("正在登记组授权…"));
    QVERIFY(grants.wait(kAnswerWaitMs));
    const auto grant = grants.at(0).value(0).value<LdapGroupImportAnswer>();
    QCOMPARE(grant.outcome, authOutcome(0));
    QCOMPARE(grant.ouDn, kUvVis);
    // One role was mapped to the container, none failed, and no detail text came back.
    QCOMPARE(grant.mappingOk, 1);
    QCOMPARE(grant.mappingFailed, 0);
    QCOMPARE(grant.detail, QString());
    QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), kAnswerWaitMs);
    QCOMPARE(granted.title, QStringLiteral("组授权已登记"));
    QVERIFY(granted.text.startsWith(QStringLiteral("已将所选角色登记到该容器。\n组里的人用自己的域账号登录")));
    QCOMPARE(statusText(), QStringLiteral("组授权已登记：%1").arg(kUvVis));
    QVERIFY(importButton()->isEnabled());
    session->settle(); // the container's details asked for again after the grant
    const QStringList rows = rowsOf(detailsView()->model());
    // Exactly one row for Reviewer, marked as covering sub-containers.
    QVERIFY2(rows.filter(QStringLiteral("Reviewer|含子容器 · ")).size() == 1, qPrintable(rows.join(QLatin1Char('\n'))));
    // The one enrolled account is alice, the only user under this container imported so far.
    QVERIFY(rows.contains(QStringLiteral("已入册人数|1 人（其中最近 30 天登录过 0 人）")));

    // The imported user signs in with the directory password.
    dialog.reset();
    session->signOut();
    SessionManager *m = manager();
    const LoginResult login = sorvane::testing::signInAs(m, QStringLiteral("alice"), kPersonPw);
    QCOMPARE(login.outcome, authOutcome(0));
    QVERIFY(login.domainUser);
    QCOMPARE(login.username, QStringLiteral("alice"));
    // Analyst was created with 0x3, and 0x3 & 0x1 is non-zero.
    QVERIFY(login.permissions & 0x1); // the role of the import
    session->settle();

    // A person of the container who was never imported signs in through the grant.
    session->signOut();
    // bob was never imported; his sign-in succeeds only through the container grant.
    const LoginResult bob = sorvane::testing::signInAs(m, QStringLiteral("bob"), kPersonPw);
    QCOMPARE(bob.outcome, authOutcome(0));
    QVERIFY(bob.domainUser);
    // Both bits of Reviewer's 0x22 must be set in his rights.
    QCOMPARE(bob.permissions & 0x22u, 0x22u); // the role of the grant
    session->settle();
}

void TestImportDomainUserDialog::importActsOnWhatTheQuestionNamed()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    addRole(QStringLiteral("Analyst"));
    openDialog();
    selectInTree(kAlice);
    // alice's locate loaded the UV-Vis level, so bob's row already exists.
    const QModelIndex bob = loadedIndex(kBob);
    QCOMPARE(bob.data(LdapTreeModel::DnRole).toString(), kBob);
    answerRolePrompt(QStringLiteral("Analyst"));
    SeenBox question;
    // While the question is open, another user is selected and his details arrive.
    boxes->expect([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        question.text = box->text();
        tree()->setCurrentIndex(bob);
        session->settle();
        box->button(QMessageBox::Yes)->click();
    });
    boxes->answerBox(QMessageBox::Ok);
    QSignalSpy imported(dialog.get(), &ImportDomainUserDialog::userImported);
    importButton()->click();
    QVERIFY(question.text.contains(QStringLiteral("（alice）")));
    QVERIFY(imported.wait(kAnswerWaitMs));
    // The import still concerns alice, whom the question named, not bob, the selection at the time
    // of Yes.
    QCOMPARE(imported.at(0).value(0).value<LdapUserImportAnswer>().username, QStringLiteral("alice"));
    QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), kAnswerWaitMs);
}

void TestImportDomainUserDialog::failedImportEnablesAgain()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    addRole(QStringLiteral("Analyst"));
    openDialog();
    selectInTree(kAlice);
    // The role disappears between the list and the import.
    SessionManager *m = manager();
    // The role's id is read through another asker, since deleteRole takes an id and not a name.
    const auto listed
        = sorvane::testing::answerOf<RolesAnswer>([m](const QObject *asker, auto done) { m->listRoles(asker, done); });
    QVERIFY(listed);
    const QList<RoleInfo> roles = listed->roles;
    QString analystId;
    for (const RoleInfo &r : roles) {
        if (r.roleName == QLatin1String("Analyst"))
            analystId = r.roleId;
    }
    QVERIFY(!analystId.isEmpty());
    answerRolePrompt(QStringLiteral("Analyst"));
    // Deleting Analyst while the confirmation is open means the import asks for a role that no
    // longer exists.
    boxes->expect([m, analystId](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        const auto deleted = sorvane::testing::answerOf<RoleOpAnswer>(
            [&](const QObject *asker, auto done) { m->deleteRole(asker, analystId, done); });
        QVERIFY(deleted && deleted->outcome.ok());
        box->button(QMessageBox::Yes)->click();
    });
    SeenBox failed;
    boxes->answerBox(QMessageBox::Ok, &failed);
    QSignalSpy imported(dialog.get(), &ImportDomainUserDialog::userImported);
    importButton()->click();
    QVERIFY(imported.wait(kAnswerWaitMs));
    const Outcome refused = imported.at(0).value(0).value<LdapUserImportAnswer>().outcome;
    // The manager refuses with ORVIK_AUTH_ERR_NOT_FOUND, and the box shows that outcome's error
    // text.
    QCOMPARE(refused, authOutcome(ORVIK_AUTH_ERR_NOT_FOUND));
    QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), kAnswerWaitMs);
    QCOMPARE(failed.title, QStringLiteral("导入失败"));
    QCOMPARE(failed.text, QStringLiteral("导入域用户失败：%1").arg(errorText(refused)));
    QCOMPARE(failed.icon, QMessageBox::Warning);
    // After the refusal the button is enabled again and importedAny stays false.
    QVERIFY(importButton()->isEnabled());
    QVERIFY(!dialog->importedAny);
}

void TestImportDomainUserDialog::repeatedGrantCountsAsRegistered()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    addRole(QStringLiteral("Reviewer"));
    openDialog();
    selectInTree(kUvVis);
    // Granting the same role twice still reports one mapping and the registered title on the
    // second round.
    for (int round = 0; round < 2; ++round) {
        SeenBox granted;
        answerRolePrompt(QStringLiteral("Reviewer"));
        boxes->answerBox(QMessageBox::Yes);
        boxes->answerBox(QMessageBox::Ok, &granted);
        QSignalSpy grants(dialog.get(), &ImportDomainUserDialog::groupImported);
        importButton()->click();
        QVERIFY(grants.wait(kAnswerWaitMs));
        QCOMPARE(grants.at(0).value(0).value<LdapGroupImportAnswer>().mappingOk, 1);
        QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), kAnswerWaitMs);
        QCOMPARE(granted.title, QStringLiteral("组授权已登记"));
    }
    // Grants alone never set importedAny.
    QVERIFY(!dialog->importedAny);
    QCOMPARE(session->sql(QStringLiteral("SELECT 1 FROM ldap_ou_roles;")), QString());
}

void TestImportDomainUserDialog::retryAFailedLevel()
{
    QVERIFY(addSource(source(QStringLiteral("corp"))) > 0);
    openDialog();
    // The dialog is shown and exposed so that expanding, visualRect and the mouse clicks below act
    // on a laid-out view.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Stopped before the expand, so loading the root's first level fails.
    server->stop();
    tree()->doItemsLayout(); // expand() only records the wish while a layout is pending
    tree()->expand(tree()->model()->index(0, 0));
    const QModelIndex rootIndex = tree()->model()->index(0, 0);
    // The failed level shows a single placeholder row that invites a double click to retry.
    QTRY_COMPARE_WITH_TIMEOUT(tree()->model()->index(0, 0, rootIndex).data().toString(),
                              QStringLiteral("展开失败，双击重试"), 20000);
    // Restarted before the retry so the second attempt can succeed.
    QVERIFY(server->restart());
    const QModelIndex failed = tree()->model()->index(0, 0, rootIndex);
    const QRect cell = tree()->visualRect(failed);
    QVERIFY(cell.isValid());
    // The view takes a double click only on the row that its previous click pressed.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, cell.center());
    // The placeholder turns into a loading row at once, before any answer.
    QCOMPARE(tree()->model()->index(0, 0, rootIndex).data().toString(), QStringLiteral("加载中…"));
    // More than one child row means the level loaded; the status text is printed if it never does.
    QTRY_VERIFY2_WITH_TIMEOUT(tree()->model()->rowCount(rootIndex) > 1, qPrintable(statusText()), 20000);
}

void TestImportDomainUserDialog::screenshot()
{
    const QString out = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
    if (out.isEmpty())
        QSKIP("HALVO_SCREENSHOT_DIR not set");
    QVERIFY(addSource(source(QStringLiteral("实验室目录"))) > 0);
    addRole(QStringLiteral("Analyst"));
    addRole(QStringLiteral("质量审核员"), 0x22);
    openDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    selectInTree(kAlice);
    selectInTree(kUvVis);
    QVERIFY(dialog->grab().save(out + QStringLiteral("/importdialog-container.png")));

    QSignalSpy found(dialog.get(), &ImportDomainUserDialog::searchAnswered);
    // A one-letter search fills the results table for the picture.
    QTest::keyClicks(searchEdit(), QStringLiteral("a"));
    QTest::keyClick(searchEdit(), Qt::Key_Return);
    QVERIFY(found.wait(kAnswerWaitMs));
    selectInTree(kAlice);
    QVERIFY(dialog->grab().save(out + QStringLiteral("/importdialog-user.png")));

    QWidget *picker = nullptr;
    // The role prompt is captured and then closed, which cancels it.
    boxes->expect([&](QWidget *w) {
        picker = w;
        QVERIFY(w->grab().save(out + QStringLiteral("/importdialog-roles.png")));
        w->close();
    });
    importButton()->click();
    QVERIFY(picker != nullptr);

    // Imported: the result table marks the user, the details show the local account and rights.
    answerRolePrompt(QStringLiteral("Analyst"));
    boxes->answerBox(QMessageBox::Yes);
    boxes->answerBox(QMessageBox::Ok);
    found.clear();
    importButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, kAnswerWaitMs);
    session->settle();
    QVERIFY(dialog->grab().save(out + QStringLiteral("/importdialog-imported.png")));
}

QTEST_MAIN(TestImportDomainUserDialog)
#include "tst_importdomainuserdialog.moc"
