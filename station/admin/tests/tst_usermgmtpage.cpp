// The user page against the real session manager and libraries on fresh files: the table and its
// permission-source cells, the summary, button states, the coalesced refresh, the user operations
// with their dialogs and boxes, and the permission view on a small database of its own.
#include "AdminSession.h"
#include "BridgeTestSupport.h"
#include "ErrorText.h"
#include "ImportDomainUserDialog.h"
#include "LdapSourceDialog.h"
#include "ModalAnswerer.h"
#include "UserMgmtPage.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <memory>

#include <orvik_auth.h>

using namespace sorvane;
using sorvane::testing::AdminSession;
using sorvane::testing::ModalAnswerer;
using sorvane::testing::SeenBox;

namespace {

// The password a result box shows after "初始密码：", empty when it shows none.
QString passwordIn(const QString &boxText)
{
    // The mark is five UTF-16 units long, so its size is added to its index to get where the
    // password starts. For example, with the mark found at index 10, reading starts at 15 and
    // stops at the next newline after that point. The callers check for an empty result to learn
    // that a box held no password.
    const QString mark = QStringLiteral("初始密码：");
    const qsizetype at = boxText.indexOf(mark);
    if (at < 0)
        return QString();
    const qsizetype from = at + mark.size();
    return boxText.mid(from, boxText.indexOf(QLatin1Char('\n'), from) - from);
}

// Two sign-in times on the same day, the second one later. Listing them in either order shows
// whether the summary and the row cells pick the later time rather than the first one seen.
const QDateTime kMorning(QDate(2026, 3, 2), QTime(8, 15));
const QDateTime kEvening(QDate(2026, 3, 2), QTime(18, 40));

// Searches every descendant, not only direct children, and returns the first button whose text
// matches exactly. A null result is meaningful: the toggle helper relies on it to tell which of
// its two labels is currently shown.
QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The role list of the role dialog: a row by its text, and its tick.
QModelIndex roleRow(const QListView *list, const QString &text)
{
    // Searches column 0 from the first row for one exact display-text hit. When nothing matches,
    // value(0) on the empty result gives an invalid index.
    const QAbstractItemModel *m = list->model();
    return m->match(m->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly).value(0);
}

bool ticked(const QModelIndex &row)
{
    // Only a full Qt::Checked counts as ticked, so a partially checked item reads as unticked.
    return row.data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

void setTicked(QListView *list, const QModelIndex &row, bool on)
{
    // Writes the state through the list's model, the same path a click on the checkbox takes, so
    // the dialog sees the change exactly as if a user had made it.
    list->model()->setData(row, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

// The full name is the upper-cased username, so the name and full-name cells can be told apart.
// The permission source follows from the roles: with no roles it is None, otherwise OwnRoles.
UserInfo localUser(const QString &id, const QString &name, QStringList roles = {},
                   UserStatus status = UserStatus::Active)
{
    UserInfo u;
    u.userId = id;
    u.username = name;
    u.fullName = name.toUpper();
    u.status = status;
    u.roleNames = roles;
    u.permissionSource = roles.isEmpty() ? PermissionSource::None : PermissionSource::OwnRoles;
    return u;
}

// The id gets an "ldap:" prefix and the row is marked as a directory user. No roles are set, so
// the permission source alone decides the source cell.
UserInfo directoryUser(const QString &name, PermissionSource source, const QString &group = QString(), int logins = 0,
                       const QDateTime &last = QDateTime())
{
    UserInfo u;
    u.userId = QStringLiteral("ldap:") + name;
    u.username = name;
    u.domainUser = true;
    u.permissionSource = source;
    u.groupName = group;
    u.loginCount = logins;
    u.lastLoginAt = last;
    return u;
}

// Builds a container row from a distinguished name. The shown name is the value of the first
// component: "ou=Lab,dc=x" becomes "ou=Lab" after the first section call and "Lab" after the
// second. The full DN is kept in fullName.
UserInfo groupRow(const QString &dn, QStringList roles, QList<int> ids, bool subtree)
{
    UserInfo g;
    g.isGroup = true;
    g.domainUser = true;
    g.permissionSource = PermissionSource::ContainerGrant;
    g.fullName = dn;
    g.username = dn.section(QLatin1Char(','), 0, 0).section(QLatin1Char('='), 1);
    g.groupName = g.username;
    g.roleNames = roles;
    g.mappingIds = ids;
    g.includeSubtree = subtree;
    return g;
}

// Runs one script of statements on a database file, creating it; the error text, empty on success.
QString exec(const QString &path, const QString &script)
{
    // The handle is closed on both paths, because a failed sqlite3_open can still hand back a
    // handle that must be released. The 10-second busy timeout lets this call wait out a lock held
    // by the library's worker on the same file.
    sqlite3 *db = nullptr;
    QString error;
    if (sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        char *message = nullptr;
        // sqlite3_exec runs every statement in the script in order and stops at the first one that
        // fails. The text it allocates for that failure is copied into a QString before
        // sqlite3_free releases it.
        if (sqlite3_exec(db, script.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
            error = QString::fromUtf8(message);
        sqlite3_free(message);
    } else {
        error = QStringLiteral("cannot open");
    }
    sqlite3_close(db);
    return error;
}

// A permission set with the given bits, as an SQL blob literal of the given length.
QString setLiteral(std::initializer_list<int> bits, int bytes = 64)
{
    // Each bit goes into byte bit/8 at position bit%8, counting from the least significant bit.
    // For example, bit 33 sets byte 4 to 0x02. The bytes are then written as lowercase hex inside
    // X'…', which gives an SQL blob literal.
    QByteArray set(bytes, '\0');
    for (int bit : bits)
        set[bit / 8] = char(uchar(set[bit / 8]) | (1u << (bit % 8)));
    return QStringLiteral("X'%1'").arg(QString::fromLatin1(set.toHex()));
}

// Rows of the authentication database that the permission view reads: two roles granting bits 32
// and 33, a role whose set is 32 bytes long, a role assignment whose role is gone, and the active
// commands 32 to 34 beside an inactive 35.
QString permissionFixture(const QString &path)
{
    // Writes the fixture rows into an existing database. The ClearData command has an empty name,
    // so the view is expected to show its command id in the name column. The R-SHORT role has bits
    // 32 to 34 set, but in a 32-byte set. Returns exec's error text, which is empty on success.
    return exec(
        path, QStringLiteral(
                  "INSERT INTO roles (role_id, role_name, description, permissions, created_at, created_by) VALUES"
                  " ('R-A', '测量员', '', %1, 1, 't'), ('R-B', '复核员', '', %2, 1, 't'),"
                  " ('R-SHORT', '残缺', '', %3, 1, 't');"
                  "INSERT INTO user_roles (user_id, role_id, assigned_at, assigned_by, expires_at) VALUES"
                  " ('u-two', 'R-A', 1, 't', NULL), ('u-two', 'R-B', 1, 't', NULL),"
                  " ('u-short', 'R-SHORT', 1, 't', NULL), ('u-ghost', 'R-GONE', 1, 't', NULL);"
                  "INSERT INTO app_permissions (permission_id, app_name, cmd_id, cmd_name, category, is_active) VALUES"
                  " (32, 'halvo_station', 'Measure', '测量', NULL, 1),"
                  " (33, 'halvo_station', 'ClearData', '', NULL, 1), (34, 'halvo_station', 'Export', '导出', NULL, 1),"
                  " (35, 'halvo_station', 'Old', '旧指令', NULL, 0);")
                  .arg(setLiteral({32}), setLiteral({33}), setLiteral({32, 33, 34}, 32)));
}

// What the permission dialog showed.
struct SeenView
{
    // Set only when the permission dialog itself appeared. A plain message box leaves it false and
    // puts its text in header.
    bool dialog = false;
    QString title;
    QString header;
    // Each row is built as "cmdId|name|app" from the first three columns of the dialog's table.
    QStringList rows; // "cmdId|name|app"
    QString footer;
};

// When the window is a message box, its text becomes the header and it is closed with Ok.
// Otherwise the first label gives the header and the label named "summary" gives the footer. Every
// table row is joined with '|', and the dialog is then closed with its 关闭 button. The title is
// recorded in both cases.
ModalAnswerer::Handler readView(SeenView *seen)
{
    return [seen](QWidget *w) {
        seen->title = w->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            seen->header = box->text();
            box->done(QMessageBox::Ok);
            return;
        }
        seen->dialog = true;
        QList<QLabel *> labels = w->findChildren<QLabel *>();
        seen->header = labels.value(0)->text();
        seen->footer = w->findChild<QLabel *>(QStringLiteral("summary"))->text();
        auto *t = w->findChild<QTableWidget *>();
        for (int r = 0; r < t->rowCount(); ++r)
            seen->rows << t->item(r, 0)->text() + QLatin1Char('|') + t->item(r, 1)->text() + QLatin1Char('|')
                              + t->item(r, 2)->text();
        buttonNamed(w, QStringLiteral("关闭"))->click();
    };
}

} // namespace

// init builds a fresh session, box answerer and page for each test function and each data row.
// cleanup then fails the test if a box appeared that nobody expected, or if an expected answer was
// never used.
class TestUserMgmtPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void emptyAnswer();
    void refusedListKeepsTheRows();
    void permissionSourceCells_data();
    void permissionSourceCells();
    void rowCells();
    void summaryGrouping_data();
    void summaryGrouping();
    void buttonStates_data();
    void buttonStates();
    void actionColumnMarginSelectsTheRow();
    void selectionFollowsTheUserId();
    void longListGivesEveryRowInViewItsButton();
    void refreshBurstSendsOnePair();
    void showingTwiceSendsTwoPairs();
    void createUserShowsThePasswordOnlyInTheResultBox();
    void createUserWithRole();
    void returnAcceptsTheUserDialogs_data();
    void returnAcceptsTheUserDialogs();
    void createUserRefusesBeforeSending_data();
    void createUserRefusesBeforeSending();
    void createReportsTheRoleFailure();
    void roleDialogSendsTheDifference();
    void roleDialogWithoutChangeSendsNothing();
    void roleDialogKeepsTicksAcrossARefill();
    void roleListsAskedByOthersChangeNothing();
    void toggleStatus_data();
    void toggleStatus();
    void deleteAndResetAskFirst_data();
    void deleteAndResetAskFirst();
    void runningLockoutShowsUntilWhen();
    void revokeGroup();
    void revokeGroupAnswers_data();
    void revokeGroupAnswers();
    void directoryDialogs();
    void permissionView_data();
    void permissionView();
    void permissionViewWithoutOwnRoles_data();
    void permissionViewWithoutOwnRoles();
    void permissionViewNeverCreatesTheDatabase();
    void permissionViewReportsAFailedQuery();
    void permissionViewOnlyForAnAdministrator_data();
    void permissionViewOnlyForAnAdministrator();
    void screenshot();

private:
    // Shows the page and waits until both the user list and the role list it asks for have
    // arrived.
    void showPage();
    void feed(const QList<UserInfo> &users);
    // Selects the whole row through the view, which fires the selection handling that enables or
    // disables the page's buttons.
    void select(int row) { table()->selectRow(row); }
    int rowOf(const QString &username) const;
    QString createRealUser(const QString &name);
    void assignRole(const QString &userId, const QString &roleId);
    QString insertRole(const QString &id, const QString &name);
    // The first table view found anywhere under the page. The page is assumed to have just one.
    QTableView *table() const { return page->findChild<QTableView *>(); }
    // The display text of the cell, read straight from the model, so no paint or layout is needed.
    QString cell(int row, int column) const { return table()->model()->index(row, column).data().toString(); }
    QPushButton *actionButton(int row) const
    {
        // Column 9 is the action column. The result is null when the view has not yet placed a
        // widget there, for example for a row that has not come into view.
        return qobject_cast<QPushButton *>(table()->indexWidget(table()->model()->index(row, 9)));
    }
    QLabel *summary() const { return page->findChild<QLabel *>(QStringLiteral("summary")); }
    QPushButton *button(const char *text) const { return buttonNamed(page.get(), QString::fromUtf8(text)); }
    // The enable/disable button changes its label with the selected user's status, so it is found
    // under whichever label it currently has.
    QPushButton *toggle() const { return button("禁用") ? button("禁用") : button("启用"); }
    void reloadAfter(const std::function<void()> &op);
    // Points the page at a fresh permission fixture; its path, empty when it could not be written.
    QString usePermissionFixture();

    // cleanup destroys these in the reverse order of creation. The spy goes before the page it
    // watches, and the page goes before the session whose manager it was given.
    std::unique_ptr<AdminSession> session;
    std::unique_ptr<ModalAnswerer> boxes;
    std::unique_ptr<UserMgmtPage> page;
    std::unique_ptr<QSignalSpy> status;
};

void TestUserMgmtPage::init()
{
    session = std::make_unique<AdminSession>();
    // Every test needs a running session; the page is built on its manager.
    QVERIFY(session->start());
    boxes = std::make_unique<ModalAnswerer>();
    // The page gets the manager as a raw pointer, so the session must outlive the page, which the
    // order of resets in cleanup ensures.
    page = std::make_unique<UserMgmtPage>(session->manager.get());
    page->resize(1300, 700);
    // Records every status line the page emits. The tests read its last entry, a given entry, or
    // whether it contains a line at all.
    status = std::make_unique<QSignalSpy>(page.get(), &UserMgmtPage::statusMessage);
    // Parented to the page, so it is destroyed with the page in cleanup. Until then it checks
    // every change the tests make to the table's model and reports any inconsistency as a test
    // failure.
    new QAbstractItemModelTester(table()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, page.get());
}

void TestUserMgmtPage::cleanup()
{
    // Lists every box the answerer had to close without an expected handler, so the failure
    // message names what appeared.
    QVERIFY2(boxes->unexpected.isEmpty(), qPrintable(boxes->unexpected.join(QLatin1Char('\n'))));
    // Fails if a test set up an answer that no box ever used.
    QVERIFY(boxes->idle());
    status.reset();
    page.reset();
    boxes.reset();
    session.reset();
}

// Both spies are created before op runs, so answers that arrive while op is still running are
// counted. The role list may already have arrived during the first wait, which is why that wait is
// skipped when the spy already holds a signal.
void TestUserMgmtPage::reloadAfter(const std::function<void()> &op)
{
    QSignalSpy listed(table()->model(), &QAbstractItemModel::modelReset);
    QSignalSpy roles(page.get(), &UserMgmtPage::rolesLoaded);
    op();
    QVERIFY(listed.wait(sorvane::testing::kAnswerWaitMs));
    if (roles.isEmpty())
        QVERIFY(roles.wait(sorvane::testing::kAnswerWaitMs));
    // An earlier refresh (the page's own after a creation, say) may have answered the waits while
    // the pair op() sent is still on its way: drain it, so nothing lands after the test moves on.
    session->settle();
}

// Writes the fixture into the session's own auth.db and returns its path. Returns an empty string
// when the rows could not be inserted.
QString TestUserMgmtPage::usePermissionFixture()
{
    // The view reads the library's own database, behind the idle worker.
    session->settle();
    const QString db = session->path("auth.db");
    // The fixture's SQL error, if any, is thrown away. The caller only sees the empty path.
    if (!permissionFixture(db).isEmpty())
        return QString();
    return db;
}

void TestUserMgmtPage::showPage()
{
    // Showing the page is what sends its pair of requests, the user list and the role list, so the
    // wait sits around show().
    reloadAfter([this] { page->show(); });
}

// A list as if the page's own request had brought it.
void TestUserMgmtPage::feed(const QList<UserInfo> &users)
{
    // Calls the page's slot directly with outcome code 0 and the given users. No request reaches
    // the session, so the table shows exactly these rows until the next real reload.
    page->onUsersListed({authOutcome(0), users});
}

// A linear scan of column 0, which holds the username, or the group name on a container row.
// Returns -1 when no row matches.
int TestUserMgmtPage::rowOf(const QString &username) const
{
    for (int row = 0; row < table()->model()->rowCount(); ++row) {
        if (cell(row, 0) == username)
            return row;
    }
    return -1;
}

// The answer is tied to an asker other than the page, so the page's own creation handling, with
// its result box, does not run. Returns the new id, or an empty string when there was no answer or
// the library refused.
QString TestUserMgmtPage::createRealUser(const QString &name)
{
    // Created by another asker: the page shows no box for it.
    const auto a = sorvane::testing::answerOf<UserCreatedAnswer>([&](const QObject *asker, auto done) {
        session->manager->createUser(asker, name, QString(), QString(), QString(), done);
    });
    // Lets the worker finish the creation before the page is shown or reloaded, so the new user is
    // in the list that follows.
    session->settle();
    return a && a->outcome.ok() ? a->userId : QString();
}

void TestUserMgmtPage::assignRole(const QString &userId, const QString &roleId)
{
    // A failed QVERIFY returns from this helper only. The calling test carries on, but it is
    // already marked failed.
    const auto a = sorvane::testing::answerOf<UserRoleOpAnswer>(
        [&](const QObject *asker, auto done) { session->manager->assignUserRole(asker, userId, roleId, done); });
    QVERIFY(a && a->outcome.ok());
}

QString TestUserMgmtPage::insertRole(const QString &id, const QString &name)
{
    // The new role has an all-zero 64-byte permission set and a fixed creation time. Returns the
    // SQL error text, which the callers compare with an empty string.
    return session->sql(
        QStringLiteral("INSERT INTO roles (role_id, role_name, description, permissions, created_at, created_by) "
                       "VALUES ('%1', '%2', '', zeroblob(64), 1700000000, 'test')")
            .arg(id, name));
}

void TestUserMgmtPage::emptyAnswer()
{
    // Before any list has arrived, the summary shows its "not loaded yet" text rather than a
    // count.
    QCOMPARE(summary()->text(), QStringLiteral("尚未加载用户"));
    QCOMPARE(table()->model()->columnCount(), 10);
    QCOMPARE(table()->model()->headerData(9, Qt::Horizontal).toString(), QStringLiteral("操作"));
    // An empty but successful list still replaces the placeholder with a count of 0 and reports
    // the refresh in the status line.
    feed({});
    QCOMPARE(table()->model()->rowCount(), 0);
    QCOMPARE(summary()->text(), QStringLiteral("共 0 个用户"));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("用户列表已刷新，共 0 个"));
    for (const char *name : {"分配角色", "重置密码", "删除"})
        QVERIFY(!button(name)->isEnabled());
    // With no row selected, the toggle shows its enable label and is disabled like the other user
    // buttons.
    QVERIFY(button("启用") && !button("启用")->isEnabled());
}

// A list the library refused says nothing about the users: the rows shown stay and the page says why.
void TestUserMgmtPage::refusedListKeepsTheRows()
{
    // The list holds at least the signed-in administrator and the new user, hence the two-row
    // check below.
    QVERIFY(!createRealUser(QStringLiteral("bob")).isEmpty());
    showPage();
    const int shown = table()->model()->rowCount();
    QVERIFY(shown >= 2);
    const QString summaryBefore = summary()->text();
    // Marks every stored session with status 1 so that the next list request is refused. The
    // expected status text says the session is no longer valid.
    QCOMPARE(session->sql(QStringLiteral("UPDATE sessions SET status = 1;")), QString());
    boxes->answerBox(QMessageBox::Ok); // the role list is refused too, with a box of its own
    button("刷新")->click();
    session->settle();
    // Row count and summary are compared with their values before the refusal: a refused list must
    // leave both untouched.
    QCOMPARE(table()->model()->rowCount(), shown);
    QCOMPARE(summary()->text(), summaryBefore);
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("加载用户列表失败：会话已失效，请重新登录"));
}

// Each row gives the text, tooltip and red flag expected in the permission-source column, column
// 4. The undetermined directory user gets only a tooltip, and the undetermined local user gets
// neither text nor tooltip.
void TestUserMgmtPage::permissionSourceCells_data()
{
    // clang-format off
    QTest::addColumn<UserInfo>("user");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("red");

    QTest::newRow("own roles") << localUser("u1", "alice", {"操作员"}) << "个人配置" << "该用户配了个人角色，组映射对他不生效" << false;
    QTest::newRow("group with subtree") << groupRow("ou=Lab,dc=x", {"操作员"}, {1}, true) << "组授权" << "该容器及其全部子容器里命中的人共用这套角色" << false;
    QTest::newRow("group without subtree") << groupRow("ou=Lab,dc=x", {"操作员"}, {1}, false) << "组授权" << "仅直接挂在该容器下的人使用这套角色（子容器不继承）" << false;
    // A member inheriting from a container shows the group's name after a middle dot, and its
    // tooltip names the group.
    QTest::newRow("inherits") << directoryUser("bob", PermissionSource::ContainerGrant, "Lab") << QString::fromUtf8("组 \u00b7 Lab") << "继承自组 Lab（已忽略更上层容器的配置）" << false;
    QTest::newRow("directory, none") << directoryUser("carl", PermissionSource::None) << "无授权" << "不在任何已授权的组下，也没单独配过角色：域密码正确也会被拒绝登录" << true;
    QTest::newRow("local, none") << localUser("u2", "dora") << "无授权" << "没有分配任何角色：能登录，但没有任何可用功能" << true;
    QTest::newRow("directory, undetermined") << directoryUser("emil", PermissionSource::Undetermined) << QString() << "未能取得权限来源" << false;
    UserInfo local = localUser("u3", "fritz");
    local.permissionSource = PermissionSource::Undetermined;
    // The local user is built with no roles and then forced to Undetermined, so this row checks
    // the case the helper would never produce on its own.
    QTest::newRow("local, undetermined") << local << QString() << QString() << false;
    // clang-format on
}

void TestUserMgmtPage::permissionSourceCells()
{
    QFETCH(UserInfo, user);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    QFETCH(bool, red);
    feed({user});
    // Column 4 holds the permission source.
    const QModelIndex source = table()->model()->index(0, 4);
    QCOMPARE(source.data().toString(), text);
    QCOMPARE(source.data(Qt::ToolTipRole).toString(), tooltip);
    const QBrush brush = source.data(Qt::ForegroundRole).value<QBrush>();
    // Red means a solid brush in one fixed colour. For the other rows, reading an absent
    // foreground role gives a default QBrush, whose style is NoBrush, so a cell that sets no
    // colour at all passes.
    if (red) {
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color(), QColor(QStringLiteral("#b3261e")));
    } else {
        QCOMPARE(brush.style(), Qt::NoBrush);
    }
}

void TestUserMgmtPage::rowCells()
{
    // Status 7 is none of the named statuses, and its cell shows "未知". The user has two roles,
    // which the roles cell joins with ", ".
    UserInfo odd = localUser("u1", "alice", {"操作员", "复核员"}, UserStatus(7));
    odd.email = QStringLiteral("a@lab");
    odd.loginCount = 12;
    odd.lastLoginAt = kEvening;
    // A container row with a mapping id but no roles, followed by two users. The status line later
    // counts 2, so the container row is not counted as a user.
    feed({groupRow("ou=Lab,dc=x", {}, {4}, true), odd, directoryUser("bob", PermissionSource::None)});
    const auto rowText = [this](int row) {
        QStringList cells;
        // Columns 0 to 8 only. Column 9 holds a button widget rather than text.
        for (int c = 0; c < 9; ++c)
            cells << cell(row, c);
        return cells;
    };
    const QString dash = QString::fromUtf8("\u2014");
    // A container row shows its name, then its full DN, then no email, then 组, and "无" for roles.
    // Status, login count and last sign-in are all dashes.
    QCOMPARE(rowText(0), (QStringList{"Lab", "ou=Lab,dc=x", "", "组", "组授权", "无", dash, dash, dash}));
    QCOMPARE(rowText(1), (QStringList{"alice", "ALICE", "a@lab", "本地", "个人配置", "操作员, 复核员", "未知", "12",
                                      "2026-03-02 18:40"}));
    // mid(3) skips the name, full-name and email cells. A directory user that has never signed in
    // shows 0 logins and "从未登录".
    QCOMPARE(rowText(2).mid(3), (QStringList{"域用户", "无授权", "无", "正常", "0", "从未登录"}));
    auto *revoke = actionButton(0);
    QVERIFY(revoke);
    QCOMPARE(revoke->text(), QStringLiteral("撤销授权"));
    // A container row's action button revokes its grant and carries the object name "danger",
    // while a user row's button opens the permission view.
    QCOMPARE(revoke->objectName(), QStringLiteral("danger"));
    QCOMPARE(actionButton(1)->text(), QStringLiteral("查看权限"));
    QCOMPARE(table()->rowHeight(1), 40);
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("用户列表已刷新，共 2 个"));
}

// In the first row, users are counted without the two container rows, and only ContainerGrant
// members are grouped, so the local user appears in no group line. The last row checks ordering by
// code point: "Lab" (L is 0x4C) comes before "QC" (Q is 0x51), which comes before "lab" (l is
// 0x6C), so names that differ only in case stay apart.
void TestUserMgmtPage::summaryGrouping_data()
{
    // clang-format off
    QTest::addColumn<QList<UserInfo>>("users");
    QTest::addColumn<QString>("summary");

    QTest::newRow("groups and an unauthorized user") << QList<UserInfo>{groupRow("ou=Lab,dc=x", {"A"}, {1}, true), groupRow("ou=QC,dc=x", {"A"}, {2}, true), localUser("u1", "alice", {"A"}), directoryUser("bob", PermissionSource::None), directoryUser("carl", PermissionSource::ContainerGrant, "QC", 5)} << QString::fromUtf8("共 3 个用户，已授权 2 个组，其中 1 个域用户尚无授权（不能登录）\n" "QC：1 人 · 累计登录 5 次 · 最近登录 从未登录");
    // Login counts add up, 3 + 4 = 7, and the later of the two sign-ins is shown even though its
    // member is listed first.
    QTest::newRow("two members, the later sign-in") << QList<UserInfo>{directoryUser("bob", PermissionSource::ContainerGrant, "Lab", 3, kEvening), directoryUser("carl", PermissionSource::ContainerGrant, "Lab", 4, kMorning)} << QString::fromUtf8("共 2 个用户\nLab：2 人 · 累计登录 7 次 · 最近登录 2026-03-02 18:40");
    QTest::newRow("never signed in") << QList<UserInfo>{directoryUser("bob", PermissionSource::ContainerGrant, "Lab"), directoryUser("carl", PermissionSource::ContainerGrant, "Lab")} << QString::fromUtf8("共 2 个用户\nLab：2 人 · 累计登录 0 次 · 最近登录 从未登录");
    QTest::newRow("names in order, case apart") << QList<UserInfo>{directoryUser("a", PermissionSource::ContainerGrant, "lab", 1), directoryUser("b", PermissionSource::ContainerGrant, "Lab", 2), directoryUser("c", PermissionSource::ContainerGrant, "QC")} << QString::fromUtf8("共 3 个用户\nLab：1 人 · 累计登录 2 次 · 最近登录 从未登录\n" "QC：1 人 · 累计登录 0 次 · 最近登录 从未登录\n" "lab：1 人 · 累计登录 1 次 · 最近登录 从未登录");
    // clang-format on
}

void TestUserMgmtPage::summaryGrouping()
{
    QFETCH(QList<UserInfo>, users);
    QFETCH(QString, summary);
    feed(users);
    // this-> is needed because the QFETCH local called summary hides the member function of the
    // same name.
    QCOMPARE(this->summary()->text(), summary);
}

// Each row is an index into the five rows buttonStates feeds: a container, the signed-in
// administrator, an active user, a locked user, and a name differing from the administrator's only
// in case.
void TestUserMgmtPage::buttonStates_data()
{
    // clang-format off
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("toggleText");

    QTest::newRow("group row") << 0 << false << "启用";
    QTest::newRow("own row") << 1 << false << "禁用";
    QTest::newRow("other active user") << 2 << true << "禁用";
    QTest::newRow("locked user") << 3 << true << "启用";
    // Expected to be treated as a different account, so the self-protection that disables the
    // buttons on the own row does not apply to it.
    QTest::newRow("name differs in case only") << 4 << true << "禁用";
    // clang-format on
}

void TestUserMgmtPage::buttonStates()
{
    QFETCH(int, row);
    QFETCH(bool, enabled);
    QFETCH(QString, toggleText);
    feed({groupRow("ou=Lab,dc=x", {"A"}, {1}, true), localUser("u0", sorvane::testing::kAdmin, {"A"}),
          localUser("u1", "alice", {"A"}), localUser("u2", "bob", {}, UserStatus::Locked),
          localUser("u3", "ADMIN", {"A"})});
    select(row);
    for (const char *name : {"分配角色", "重置密码", "删除"})
        QCOMPARE(button(name)->isEnabled(), enabled);
    // Checks that the toggle shows the expected label. A null result from the lookup fails here.
    QVERIFY(button(toggleText.toUtf8().constData()));
    QCOMPARE(toggle()->isEnabled(), enabled);
}

// The list is fed again once the window is exposed, so the table shows these two rows with their
// laid-out cells when the cell rectangle is measured.
void TestUserMgmtPage::actionColumnMarginSelectsTheRow()
{
    feed({localUser("u1", "alice", {"A"}), localUser("u2", "bob", {"A"})});
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    feed({localUser("u1", "alice", {"A"}), localUser("u2", "bob", {"A"})});
    const QRect cell = table()->visualRect(table()->model()->index(1, 9));
    // Clicks one pixel inside the right edge of the action cell, at its vertical centre. This
    // point is expected to select the row rather than be lost.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 1, cell.center().y()));
    QCOMPARE(table()->selectionModel()->selectedRows(0).value(0).row(), 1);
    QVERIFY(button("删除")->isEnabled());
}

// The selection is kept by user id across reloads, not by row number.
void TestUserMgmtPage::selectionFollowsTheUserId()
{
    feed({localUser("u1", "alice", {"A"}), localUser("u2", "bob", {"A"}, UserStatus::Disabled),
          localUser("u3", "carl", {"A"})});
    select(1);
    QVERIFY(button("启用")->isEnabled());
    // bob moves to the last row: the selection goes with him.
    feed({localUser("u9", "zed", {"A"}), localUser("u1", "alice", {"A"}), localUser("u3", "carl", {"A"}),
          localUser("u2", "bob", {"A"}, UserStatus::Disabled)});
    QCOMPARE(table()->selectionModel()->selectedRows(0).size(), 1);
    QCOMPARE(table()->selectionModel()->selectedRows(0).first().row(), 3);
    QVERIFY(button("启用")->isEnabled());
    // bob is gone and another user sits on his old row: nothing stays selected.
    feed({localUser("u1", "alice", {"A"}), localUser("u7", "bobby", {"A"}), localUser("u3", "carl", {"A"})});
    QVERIFY(table()->selectionModel()->selectedRows(0).isEmpty());
    QVERIFY(!button("删除")->isEnabled());
    QVERIFY(button("启用"));
    // A container row is followed by its distinguished name.
    feed({groupRow("ou=Lab,dc=x", {"A"}, {1}, true), localUser("u1", "alice", {"A"})});
    select(0);
    // The container moves to row 1 and its DN differs only in case. The selection still follows
    // it, so DNs are compared without regard to case.
    feed({localUser("u0", "aaron", {"A"}), groupRow("OU=Lab,DC=x", {"A"}, {1}, true)});
    QCOMPARE(table()->selectionModel()->selectedRows(0).value(0).row(), 1);
}

void TestUserMgmtPage::longListGivesEveryRowInViewItsButton()
{
    // The permission view clicked below reads the library's database, so the fixture has to be in
    // place first.
    const QString db = usePermissionFixture();
    QVERIFY(!db.isEmpty());
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    session->settle();
    QList<UserInfo> many;
    for (int i = 0; i < 400; ++i)
        many << localUser(QStringLiteral("u-%1").arg(i), QStringLiteral("user%1").arg(i));
    feed(many);
    table()->scrollToBottom();
    // Index widgets for rows scrolled into view may be placed only after the scroll is processed,
    // so the lookup is retried until the last row's button exists.
    QTRY_VERIFY(actionButton(399));
    SeenView seen;
    boxes->expect(readView(&seen));
    actionButton(399)->click();
    QTRY_VERIFY(boxes->idle()); // the view is read on the worker
    QCOMPARE(seen.title, QStringLiteral("用户权限 - user399"));
    // A shorter list leaves no button of the longer one behind.
    feed(many.mid(0, 3));
    // The page's own direct-child buttons appear on both sides, so the comparison holds only when
    // the table holds exactly 3 buttons. QTRY allows buttons of the removed rows to be deleted
    // later rather than at once.
    QTRY_COMPARE(page->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly).size()
                     + table()->findChildren<QPushButton *>().size(),
                 page->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly).size() + 3);
}

void TestUserMgmtPage::refreshBurstSendsOnePair()
{
    showPage();
    // Drains the requests from showing the page, so the spies below see only what the three
    // results cause.
    session->settle();
    QSignalSpy users(table()->model(), &QAbstractItemModel::modelReset);
    QSignalSpy roles(page.get(), &UserMgmtPage::rolesLoaded);
    status->clear();
    // Three successful role results in a row. Each reports its own status line, but together they
    // must trigger just one reload.
    for (int i = 0; i < 3; ++i)
        page->onUserRoleOpResult({UserRoleOp::Assign, authOutcome(0), QStringLiteral("成功")});
    QCOMPARE(status->size(), 3);
    QCOMPARE(status->at(2).value(0).toString(), QStringLiteral("分配角色成功"));
    QVERIFY(users.wait(sorvane::testing::kAnswerWaitMs));
    // Waits until the worker is idle, so a second reload that was still in flight would show up in
    // the counts below.
    session->settle();
    QCOMPARE(users.size(), 1);
    QCOMPARE(roles.size(), 1);
}

void TestUserMgmtPage::showingTwiceSendsTwoPairs()
{
    QSignalSpy users(table()->model(), &QAbstractItemModel::modelReset);
    QSignalSpy roles(page.get(), &UserMgmtPage::rolesLoaded);
    // Showing, hiding and showing again before any answer has arrived must send two pairs of
    // requests, not merge them into one.
    page->show();
    page->hide();
    page->show();
    QTRY_COMPARE_WITH_TIMEOUT(users.size(), 2, sorvane::testing::kAnswerWaitMs);
    session->settle();
    QCOMPARE(users.size(), 2);
    QCOMPARE(roles.size(), 2);
}

void TestUserMgmtPage::createUserShowsThePasswordOnlyInTheResultBox()
{
    showPage();

    QString hint;
    QStringList entries;
    // Gathers the dialog's label text and role choices, then fills in the required name field. The
    // name is padded with spaces to check that it is trimmed, as the expected "qc01" in the result
    // shows.
    boxes->expect([&](QWidget *w) {
        for (QLabel *l : w->findChildren<QLabel *>())
            hint += l->text();
        auto *combo = w->findChild<QComboBox *>();
        for (int i = 0; i < combo->count(); ++i)
            entries << combo->itemText(i);
        for (QLineEdit *e : w->findChildren<QLineEdit *>()) {
            if (e->placeholderText() == QStringLiteral("必填，唯一"))
                e->setText(QStringLiteral("  qc01 "));
        }
        w->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    SeenBox result;
    boxes->answerBox(QMessageBox::Ok, &result);
    reloadAfter([this] { button("新建用户")->click(); });

    const QString password = passwordIn(result.text);
    // The generated password has at least 12 characters. It must not appear in the dialog's hint,
    // the status lines, any label of the page or the audit trail.
    QVERIFY(password.size() >= 12);
    QVERIFY(!hint.contains(password));
    QVERIFY(hint.contains(QStringLiteral("只属于自己的初始密码")));
    QVERIFY(hint.contains(QStringLiteral("只显示这一次")));
    QVERIFY(hint.contains(QStringLiteral("首次登录必须修改")));
    // The first role choice is the "no role" entry.
    QCOMPARE(entries.value(0), QStringLiteral("（不分配角色）"));
    QCOMPARE(result.title, QStringLiteral("创建成功"));
    QCOMPARE(result.text, QStringLiteral("用户 qc01 已创建。\n初始密码：%1\n此密码只属于该用户，只显示这一次，72 "
                                         "小时内有效，只能登录一次。\n请告知用户首次登录后立即修改密码。")
                              .arg(password));
    QVERIFY(rowOf(QStringLiteral("qc01")) >= 0);
    QStringList lines;
    for (const QVariantList &args : *status)
        lines << args.value(0).toString();
    QVERIFY(lines.contains(QStringLiteral("正在创建用户 qc01…")));
    QVERIFY(lines.contains(QStringLiteral("用户 qc01 已创建")));
    QVERIFY(!lines.join(QLatin1Char('\n')).contains(password));
    for (QLabel *l : page->findChildren<QLabel *>())
        QVERIFY(!l->text().contains(password));

    // Asks the library for its audit events. None of their text fields may contain the password;
    // the action name is printed when one does.
    const auto audit = sorvane::testing::answerOf<AuditQueryAnswer>(
        [&](const QObject *asker, auto done) { session->manager->queryAudit(asker, {}, {}, 0, 0, done); });
    QVERIFY(audit);
    const QList<AuditEvent> events = audit->events;
    QVERIFY(!events.isEmpty());
    for (const AuditEvent &e : events) {
        for (const QString &field : {e.target, e.oldValue, e.newValue, e.reason})
            QVERIFY2(!field.contains(password), qPrintable(e.action));
    }
}

void TestUserMgmtPage::createUserWithRole()
{
    QCOMPARE(insertRole(QStringLiteral("R-QC"), QStringLiteral("质检员")), QString());
    showPage();
    // Picks the inserted role by its text in the combo box, so creating the user also assigns that
    // role in the same operation.
    boxes->expect([](QWidget *w) {
        auto *combo = w->findChild<QComboBox *>();
        combo->setCurrentIndex(combo->findText(QStringLiteral("质检员")));
        for (QLineEdit *e : w->findChildren<QLineEdit *>()) {
            if (e->placeholderText() == QStringLiteral("必填，唯一"))
                e->setText(QStringLiteral("qc02"));
        }
        w->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    SeenBox result;
    boxes->answerBox(QMessageBox::Ok, &result);
    reloadAfter([this] { button("新建用户")->click(); });
    QCOMPARE(result.title, QStringLiteral("创建成功"));
    QVERIFY(result.text.endsWith(QStringLiteral("\n角色已一并分配。")));
    QVERIFY(status->contains(QVariantList{QStringLiteral("用户 qc02 已创建并分配角色")}));
    const int row = rowOf(QStringLiteral("qc02"));
    QVERIFY(row >= 0);
    // Column 5 holds the roles, and the reloaded list shows the one assigned at creation.
    QCOMPARE(cell(row, 5), QStringLiteral("质检员"));
}

void TestUserMgmtPage::returnAcceptsTheUserDialogs_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("widget"); // which of the dialog's fields has the focus
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The create dialog has four fields, its three line edits and the role combo box. The role
    // dialog has one, its list. Each field is tried with Return and with keypad Enter, which gives
    // 10 rows in all.
    const struct
    {
        const char *dialog;
        int widgets;
    } dialogs[] = {{"create", 4}, {"assign", 1}};
    for (const auto &d : dialogs) {
        for (int w = 0; w < d.widgets; ++w) {
            QTest::addRow("%s: Return in field %d", d.dialog, w)
                << d.dialog << w << int(Qt::Key_Return) << int(Qt::NoModifier);
            QTest::addRow("%s: keypad Enter in field %d", d.dialog, w)
                << d.dialog << w << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        }
    }
    // clang-format on
}

// Whatever was clicked before, Return presses OK: the line edits and the role choice of the create
// dialog, the list of the role dialog.
void TestUserMgmtPage::returnAcceptsTheUserDialogs()
{
    QFETCH(QString, dialog);
    QFETCH(int, widget);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QCOMPARE(insertRole(QStringLiteral("R-QC"), QStringLiteral("质检员")), QString());
    // The role dialog needs an existing user to select, so one is created only for the "assign"
    // rows.
    const bool create = dialog == QLatin1String("create");
    if (!create)
        createRealUser(QStringLiteral("olga"));
    showPage();
    boxes->expect([=](QWidget *w) {
        QList<QWidget *> fields;
        for (QLineEdit *e : w->findChildren<QLineEdit *>())
            fields << e;
        if (create) {
            // Gives the create dialog a name, so accepting it actually creates a user whose result
            // box can be checked.
            fields.first()->setProperty("text", QStringLiteral("keyed"));
            fields << w->findChild<QComboBox *>();
        } else {
            auto *list = w->findChild<QListView *>();
            // Ticks the last role in the list, so accepting the dialog has a change to send.
            setTicked(list, list->model()->index(list->model()->rowCount() - 1, 0), true);
            fields << list;
        }
        // The first field is clicked before the target gets focus, so that a button made default
        // by an earlier click cannot be what Return presses.
        QTest::mouseClick(fields.first(), Qt::LeftButton);
        QWidget *target = fields.value(widget);
        target->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // A dialog still open after the key press would block the test, so it is rejected here
        // with a warning. The checks that follow then fail.
        if (w->isVisible()) {
            QWARN("the dialog stayed open");
            qobject_cast<QDialog *>(w)->reject();
        }
    });
    if (create) {
        SeenBox created;
        boxes->answerBox(QMessageBox::Ok, &created);
        button("新建用户")->click();
        QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), sorvane::testing::kAnswerWaitMs);
        // For the create dialog, only a created user proves that the key press accepted it.
        QVERIFY(created.text.startsWith(QStringLiteral("用户 keyed 已创建。")));
    } else {
        select(rowOf(QStringLiteral("olga")));
        button("分配角色")->click();
        QTRY_VERIFY_WITH_TIMEOUT(status->contains(QVariantList{QStringLiteral("分配角色成功")}),
                                 sorvane::testing::kAnswerWaitMs);
    }
    // Drains the creation or assignment, and the reload it causes, before cleanup.
    session->settle();
}

void TestUserMgmtPage::createUserRefusesBeforeSending_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("message");
    // A blank name is refused, so the name is trimmed before it is checked.
    QTest::newRow("blank name") << "   " << "" << "" << "用户名不能为空。";
    // What the library would refuse whole is named with its limit before anything is sent.
    QTest::newRow("name of 64 bytes") << QString(64, 'n') << "" << "" << "用户名过长：最多 63 字节（现为 64 字节）";
    // Each of the 43 characters takes 3 bytes in UTF-8, giving 129 bytes against a limit of 127.
    // The e-mail is 118 letters plus 10 for "@lab.local", which is 128 bytes.
    QTest::newRow("full name of 43 Han characters") << "qc09" << QString::fromUtf8("名").repeated(43) << "" << "姓名过长：最多 127 字节（现为 129 字节）";
    QTest::newRow("e-mail of 128 bytes") << "qc09" << "" << QString(118, 'e') + QStringLiteral("@lab.local") << "邮箱过长：最多 127 字节（现为 128 字节）";
    // clang-format on
}

void TestUserMgmtPage::createUserRefusesBeforeSending()
{
    QFETCH(QString, name);
    QFETCH(QString, fullName);
    QFETCH(QString, email);
    QFETCH(QString, message);
    boxes->expect([&](QWidget *w) {
        // The dialog's line edits in order: username, full name, e-mail.
        const QList<QLineEdit *> edits = w->findChildren<QLineEdit *>();
        edits.value(0)->setText(name);
        edits.value(1)->setText(fullName);
        edits.value(2)->setText(email);
        w->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    SeenBox refusal;
    boxes->answerBox(QMessageBox::Ok, &refusal);
    button("新建用户")->click();
    QTRY_VERIFY(boxes->idle());
    QCOMPARE(refusal.title, QStringLiteral("新建用户"));
    QCOMPARE(refusal.text, message);
    session->settle();
    // No "creating user" status line appeared, which shows that the refusal came from the page
    // before any request was sent.
    for (const QVariantList &args : *status)
        QVERIFY(!args.value(0).toString().startsWith(QStringLiteral("正在创建用户")));
}

void TestUserMgmtPage::createReportsTheRoleFailure()
{
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    reloadAfter([this] {
        // The fields are: a successful creation, its name, id and one-time password, a role that
        // was requested, and that role's assignment failing with NOT_FOUND. The box shows this
        // failure as error code -7.
        page->onUserCreated({authOutcome(0), QStringLiteral("qc03"), QStringLiteral("U-1"), QStringLiteral("Tmp#1x"),
                             true, authOutcome(ORVIK_AUTH_ERR_NOT_FOUND)});
    });
    QCOMPARE(box.title, QStringLiteral("用户已创建，但角色分配失败"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.text.contains(QStringLiteral("\n角色分配失败（错误码 -7）。\n")));
    QVERIFY(status->contains(QVariantList{QStringLiteral("用户 qc03 已创建，但角色分配失败（错误码 -7）")}));
    // The count of the refreshed list follows once the outcome has stood.
    QTRY_VERIFY(status->last().value(0).toString().startsWith(QStringLiteral("用户列表已刷新")));

    // A refused creation reloads nothing.
    SeenBox failed;
    boxes->answerBox(QMessageBox::Ok, &failed);
    QSignalSpy users(table()->model(), &QAbstractItemModel::modelReset);
    // A creation refused with EXISTS. It shows its own box and the code -6, and the spy below
    // checks that no reload follows.
    page->onUserCreated(
        {authOutcome(ORVIK_AUTH_ERR_EXISTS), QStringLiteral("qc03"), QString(), QString(), false, authOutcome(0)});
    QCOMPARE(failed.text, QStringLiteral("创建用户失败：记录已存在"));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("创建用户失败（错误码 -6）"));
    session->settle();
    QCOMPARE(users.size(), 0);
}

namespace {

// Ticks and unticks role items by text, then accepts (or rejects) the role dialog.
ModalAnswerer::Handler answerRoleDialog(const QStringList &flip, bool accept, QString *title = nullptr,
                                        const std::function<void(QListView *)> &more = {})
{
    // Each named role's tick is flipped, then more runs on the list, and done() closes the dialog
    // directly with the chosen result. Only the final ticks matter, not the steps taken to reach
    // them.
    return [=](QWidget *w) {
        if (title)
            *title = w->windowTitle();
        auto *list = w->findChild<QListView *>();
        for (const QString &text : flip) {
            const QModelIndex row = roleRow(list, text);
            setTicked(list, row, !ticked(row));
        }
        if (more)
            more(list);
        qobject_cast<QDialog *>(w)->done(accept ? QDialog::Accepted : QDialog::Rejected);
    };
}

} // namespace

void TestUserMgmtPage::roleDialogSendsTheDifference()
{
    for (const char *r : {"A", "B", "C"})
        QCOMPARE(insertRole(QStringLiteral("R-") + QLatin1String(r), QStringLiteral("Role") + QLatin1String(r)),
                 QString());
    const QString id = createRealUser(QStringLiteral("olga"));
    QVERIFY(!id.isEmpty());
    // The user starts with RoleA and RoleB. Flipping RoleB and RoleC below leaves RoleA and RoleC:
    // one assignment and one revocation.
    for (const char *r : {"R-A", "R-B"})
        assignRole(id, QLatin1String(r));
    showPage();
    select(rowOf(QStringLiteral("olga")));
    QCOMPARE(cell(rowOf(QStringLiteral("olga")), 5), QStringLiteral("RoleA, RoleB"));

    status->clear();
    QString title;
    boxes->expect(answerRoleDialog({QStringLiteral("RoleB"), QStringLiteral("RoleC")}, true, &title));
    button("分配角色")->click();
    QCOMPARE(title, QStringLiteral("分配角色 - olga"));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("正在更新用户 olga 的角色…"));
    // Both answers reached the page, the assignment first.
    QTRY_COMPARE_WITH_TIMEOUT(status->size(), 3, sorvane::testing::kAnswerWaitMs);
    QCOMPARE(status->at(1).value(0).toString(), QStringLiteral("分配角色成功"));
    QCOMPARE(status->at(2).value(0).toString(), QStringLiteral("撤销角色成功"));
    QTRY_COMPARE_WITH_TIMEOUT(cell(rowOf(QStringLiteral("olga")), 5), QStringLiteral("RoleA, RoleC"),
                              sorvane::testing::kAnswerWaitMs);
    session->settle();
    // The reload kept olga selected.
    QCOMPARE(table()->selectionModel()->selectedRows(0).value(0).row(), rowOf(QStringLiteral("olga")));
}

void TestUserMgmtPage::roleDialogWithoutChangeSendsNothing()
{
    QCOMPARE(insertRole(QStringLiteral("R-A"), QStringLiteral("RoleA")), QString());
    const QString id = createRealUser(QStringLiteral("olga"));
    assignRole(id, QStringLiteral("R-A"));
    showPage();
    select(rowOf(QStringLiteral("olga")));
    status->clear();
    // Unticking and ticking again is no change either.
    boxes->expect(answerRoleDialog({}, true, nullptr, [](QListView *list) {
        const QModelIndex row = roleRow(list, QStringLiteral("RoleA"));
        setTicked(list, row, false);
        setTicked(list, row, true);
    }));
    button("分配角色")->click();
    // Flipping RoleA and then cancelling must also send nothing.
    boxes->expect(answerRoleDialog({QStringLiteral("RoleA")}, false));
    button("分配角色")->click();
    session->settle();
    // No answer reported, none sent.
    QCOMPARE(status->size(), 0);
}

void TestUserMgmtPage::roleDialogKeepsTicksAcrossARefill()
{
    QCOMPARE(insertRole(QStringLiteral("R-A"), QStringLiteral("RoleA")), QString());
    QCOMPARE(insertRole(QStringLiteral("R-B"), QStringLiteral("RoleB")), QString());
    createRealUser(QStringLiteral("olga"));
    showPage();
    select(rowOf(QStringLiteral("olga")));
    QStringList after;
    boxes->expect(answerRoleDialog({QStringLiteral("RoleB")}, false, nullptr, [&](QListView *list) {
        // Lets the dialog's own role request finish first, so the refresh below is what refills
        // the list.
        session->settle(); // the dialog's own role request
        QCOMPARE(insertRole(QStringLiteral("R-C"), QStringLiteral("RoleC")), QString());
        QSignalSpy refilled(page.get(), &UserMgmtPage::rolesLoaded);
        page->refresh();
        QVERIFY(refilled.wait(sorvane::testing::kAnswerWaitMs));
        for (int i = 0; i < list->model()->rowCount(); ++i) {
            const QModelIndex row = list->model()->index(i, 0);
            // Only roles named with the "Role" prefix are collected, which leaves out any other
            // role in the database, such as the administrator's. Each is marked + if ticked and -
            // if not.
            if (row.data().toString().startsWith(QLatin1String("Role")))
                after << row.data().toString() + (ticked(row) ? "+" : "-");
        }
    }));
    button("分配角色")->click();
    // The tick on RoleB survives the refill, and the newly added RoleC arrives unticked.
    QCOMPARE(after, (QStringList{"RoleA-", "RoleB+", "RoleC-"}));
}

// Another page's list, or one refused to it, is not this page's business: no box, no cache.
void TestUserMgmtPage::roleListsAskedByOthersChangeNothing()
{
    createRealUser(QStringLiteral("olga"));
    showPage();
    QCOMPARE(insertRole(QStringLiteral("R-LATE"), QStringLiteral("RoleLate")), QString());
    // Asked with an asker other than the page. The page must not keep this answer as its own role
    // list.
    QVERIFY(sorvane::testing::answerOf<RolesAnswer>(
        [this](const QObject *asker, auto done) { session->manager->listRoles(asker, done); }));
    // Gone again before the dialog asks: whenever its own answer beats the look below, it holds
    // no RoleLate either, so only a list cached from the foreign answer can show it.
    QCOMPARE(session->sql(QStringLiteral("DELETE FROM roles WHERE role_id = 'R-LATE'")), QString());
    select(rowOf(QStringLiteral("olga")));
    QStringList offered;
    boxes->expect([&](QWidget *w) {
        // Before the dialog's own request is answered it offers the roles the page holds.
        auto *list = w->findChild<QListView *>();
        for (int i = 0; i < list->model()->rowCount(); ++i)
            offered << list->model()->index(i, 0).data().toString();
        qobject_cast<QDialog *>(w)->done(QDialog::Rejected);
    });
    button("分配角色")->click();
    QVERIFY(!offered.isEmpty());
    QVERIFY2(!offered.contains(QStringLiteral("RoleLate")), qPrintable(offered.join(' ')));
    session->settle();

    // After sign-out the foreign request is refused. The page must show no box for it, and cleanup
    // would report one if it did.
    session->signOut();
    QVERIFY(sorvane::testing::answerOf<RolesAnswer>(
        [this](const QObject *asker, auto done) { session->manager->listRoles(asker, done); }));
    session->settle();
    // A refusal box would be recorded as unexpected.
}

// from is the raw status value written to the database. Status 0 is an active user, offered
// disable; every other value is offered enable and then shows as normal.
void TestUserMgmtPage::toggleStatus_data()
{
    // clang-format off
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("shown");

    QTest::newRow("active is disabled") << 0 << "禁用" << "禁用";
    QTest::newRow("locked is made active") << 1 << "启用" << "正常";
    QTest::newRow("disabled is made active") << 2 << "启用" << "正常";
    QTest::newRow("expired is made active") << 3 << "启用" << "正常";
    // clang-format on
}

void TestUserMgmtPage::toggleStatus()
{
    QFETCH(int, from);
    QFETCH(QString, buttonText);
    QFETCH(QString, shown);
    const QString id = createRealUser(QStringLiteral("olga"));
    // The status is set directly in the users table, bypassing the library, before the page loads
    // its list.
    QCOMPARE(session->sql(QStringLiteral("UPDATE users SET status = %1 WHERE user_id = '%2'").arg(from).arg(id)),
             QString());
    showPage();
    select(rowOf(QStringLiteral("olga")));
    reloadAfter([&] { buttonNamed(page.get(), buttonText)->click(); });
    QVERIFY(status->contains(QVariantList{QStringLiteral("变更状态成功")}));
    QCOMPARE(cell(rowOf(QStringLiteral("olga")), 6), shown);
}

void TestUserMgmtPage::deleteAndResetAskFirst_data()
{
    // clang-format off
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("done");

    const QString del = QStringLiteral("确定要删除用户 olga 吗？\n这是软删除：账户将无法登录，但审计记录会保留。");
    const QString reset
        = QStringLiteral("确定要重置用户 olga 的密码吗？\n系统将为该用户生成一个新的初始密码，只显示一次；"
                         "重置后该用户需在下次登录时修改密码。");
    QTest::newRow("delete, yes") << "删除" << true << "删除用户" << del << "删除用户成功";
    QTest::newRow("delete, no") << "删除" << false << "删除用户" << del << QString();
    QTest::newRow("reset, yes") << "重置密码" << true << "重置密码" << reset << "重置密码成功";
    QTest::newRow("reset, no") << "重置密码" << false << "重置密码" << reset << QString();
    // clang-format on
}

void TestUserMgmtPage::deleteAndResetAskFirst()
{
    QFETCH(QString, buttonText);
    QFETCH(bool, yes);
    QFETCH(QString, title);
    QFETCH(QString, question);
    QFETCH(QString, done);
    createRealUser(QStringLiteral("olga"));
    showPage();
    select(rowOf(QStringLiteral("olga")));
    SeenBox box;
    // The first box is the confirmation, answered Yes or No. A confirmed reset brings a second
    // box, which shows the new password.
    boxes->answerBox(yes ? QMessageBox::Yes : QMessageBox::No, &box);
    // A reset account's new password is shown once, in a box of its own.
    const bool resetDone = yes && buttonText == QStringLiteral("重置密码");
    SeenBox passwordBox;
    if (resetDone)
        boxes->answerBox(QMessageBox::Ok, &passwordBox);
    // Only a confirmed operation reloads the list. Waiting for a reload after No would time out.
    if (yes)
        reloadAfter([&] { buttonNamed(page.get(), buttonText)->click(); });
    else
        buttonNamed(page.get(), buttonText)->click();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, question);
    // A deletion's confirmation has No as its default button.
    if (buttonText == QStringLiteral("删除"))
        QCOMPARE(box.defaultButton, QMessageBox::No);
    session->settle();
    // Answered only when confirmed; a box of a password after a deletion would be unexpected.
    QCOMPARE(status->contains(QVariantList{done}), yes);
    if (!yes)
        return;
    const QString password = passwordIn(passwordBox.text);
    QCOMPARE(password.isEmpty(), !resetDone);
    if (resetDone) {
        QVERIFY(password.size() >= 12);
        QCOMPARE(passwordBox.title, QStringLiteral("重置成功"));
        QCOMPARE(passwordBox.text,
                 QStringLiteral("用户 olga 的密码已重置。\n新的初始密码：%1\n此密码只属于该用户，只显示这一"
                                "次，72 小时内有效，只能登录一次。\n请告知用户登录后立即修改密码。")
                     .arg(password));
        for (const QVariantList &args : *status)
            QVERIFY(!args.value(0).toString().contains(password));
        orvik_auth_session *olga = nullptr;
        // The new password must open a session for the user through the library, with 0 meaning
        // success. The session is then closed with logout.
        QCOMPARE(orvik_auth_authenticate("olga", password.toUtf8().constData(), ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr,
                                         &olga),
                 0);
        orvik_auth_logout(olga);
    }
    // The list came back, yet the outcome stands until it has been readable.
    QCOMPARE(status->last().value(0).toString(), done);
    QTRY_VERIFY(status->last().value(0).toString().startsWith(QStringLiteral("用户列表已刷新")));
    // A deletion removes the user from the list, while a reset keeps the user there.
    QCOMPARE(rowOf(QStringLiteral("olga")) >= 0, buttonText != QStringLiteral("删除"));
}

// Failed sign-ins lock an active account for a while: its status says until when, and resetting
// its password ends the lockout.
void TestUserMgmtPage::runningLockoutShowsUntilWhen()
{
    QVERIFY(!createRealUser(QStringLiteral("olga")).isEmpty());
    // Four wrong passwords are refused as bad credentials, and the fifth attempt already finds the
    // account locked.
    for (int attempt = 0; attempt < 5; ++attempt) {
        orvik_auth_session *none = nullptr;
        QCOMPARE(orvik_auth_authenticate("olga", "Wrong#Pass1", ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &none),
                 attempt < 4 ? int(ORVIK_AUTH_ERR_BAD_CREDENTIALS) : int(ORVIK_AUTH_ERR_LOCKED));
    }
    // The lock end, read straight from the users table as seconds since the epoch. It must lie in
    // the future.
    const qint64 until
        = sorvane::testing::userColumn(session->path("auth.db"), "olga", "account_locked_until").toLongLong();
    QVERIFY(until > QDateTime::currentSecsSinceEpoch());
    showPage();
    const int row = rowOf(QStringLiteral("olga"));
    // The status cell shows the lock end as hours and minutes in local time.
    QCOMPARE(cell(row, 6),
             QStringLiteral("锁定至 %1").arg(QDateTime::fromSecsSinceEpoch(until).toString(QStringLiteral("HH:mm"))));
    // The account itself is still active: the toggle offers to disable it.
    select(row);
    QCOMPARE(toggle()->text(), QStringLiteral("禁用"));

    boxes->answerBox(QMessageBox::Yes);
    boxes->answerBox(QMessageBox::Ok); // the new password's box
    // The confirmation is answered Yes and the new password box Ok. After the reload, the
    // account's status is normal again.
    reloadAfter([&] { button("重置密码")->click(); });
    QCOMPARE(cell(rowOf(QStringLiteral("olga")), 6), QStringLiteral("正常"));
}

void TestUserMgmtPage::revokeGroup()
{
    // The container grants through mappings 7, 8 and 9, without its subtree, so the box describes
    // the scope as this container only.
    feed({groupRow("ou=Lab,dc=x", {"RoleA", "RoleB"}, {7, 8, 9}, false), localUser("u1", "alice", {"A"})});
    SeenBox box;
    // Answering No must send nothing; the settle and the answerer's checks below confirm it.
    boxes->answerBox(QMessageBox::No, &box);
    actionButton(0)->click();
    QCOMPARE(box.title, QStringLiteral("撤销组授权"));
    QCOMPARE(box.defaultButton, QMessageBox::No);
    QCOMPARE(
        box.text,
        QStringLiteral("确定要撤销对下列容器的组授权吗？\n\n容器：ou=Lab,dc=x\n角色：RoleA, RoleB\n范围：仅本容器\n\n"
                       "撤销后，挂在这个容器（Lab）下的人不再从组映射拿到权限；\n"
                       "已经登进来过的仍在用户表里，下次登录若没有任何授权就会被拒。"));
    // No sends nothing: an answer would show a box that nobody expects.
    session->settle();
    QVERIFY(boxes->idle());
    QVERIFY(boxes->unexpected.isEmpty());

    // Yes sends the three grants in one request: none of them exists, so all three fail.
    boxes->answerBox(QMessageBox::Yes);
    SeenBox partial;
    boxes->answerBox(QMessageBox::Ok, &partial);
    actionButton(0)->click();
    QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), sorvane::testing::kAnswerWaitMs);
    QVERIFY(partial.text.startsWith(QStringLiteral("撤销未完成：3 条映射没能删掉")));
}

void TestUserMgmtPage::revokeGroupAnswers_data()
{
    // clang-format off
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("boxText");

    // A full success shows no box, only a status line. Every row reloads the list, including the
    // refused one.
    QTest::newRow("all deleted") << 0 << 0 << QString();
    // With nothing counted as failed, the refusal code is shown in the box's generic failure text.
    QTest::newRow("refused") << ORVIK_AUTH_ERR_NOT_INITIALIZED << 0 << "撤销失败：未知错误 (code=-5)";
    // One mapping left undeleted gives the partial-failure box with the count and the error code.
    QTest::newRow("one left") << ORVIK_AUTH_ERR_DATABASE << 1 << "撤销未完成：1 条映射没能删掉（错误码 -12）。\n" "只要还剩一条，这个组就仍在向下放权——刷新后若那一行还在，请重试。";
    // clang-format on
}

void TestUserMgmtPage::revokeGroupAnswers()
{
    QFETCH(int, code);
    QFETCH(int, failed);
    QFETCH(QString, boxText);
    SeenBox box;
    if (!boxText.isEmpty())
        boxes->answerBox(QMessageBox::Ok, &box);
    reloadAfter([&] { page->onGroupMappingsDeleted(MappingsDeleteAnswer{authOutcome(code), failed}); });
    QCOMPARE(box.text, boxText);
    if (boxText.isEmpty())
        QVERIFY(status->contains(QVariantList{QStringLiteral("组授权已撤销")}));
}

void TestUserMgmtPage::directoryDialogs()
{
    showPage();
    session->settle();
    QSignalSpy users(table()->model(), &QAbstractItemModel::modelReset);
    status->clear();
    bool importOpened = false;
    boxes->expect([&](QWidget *w) {
        auto *dialog = qobject_cast<ImportDomainUserDialog *>(w);
        // True only when the window that opened was the import dialog.
        importOpened = dialog;
        if (dialog)
            Q_EMIT dialog->statusMessage(QStringLiteral("导入对话框的消息"));
        w->close();
    });
    button("从域导入用户…")->click();
    QVERIFY(importOpened);
    bool sourcesOpened = false;
    boxes->expect([&](QWidget *w) {
        auto *dialog = qobject_cast<LdapSourceDialog *>(w);
        sourcesOpened = dialog;
        if (dialog)
            Q_EMIT dialog->statusMessage(QStringLiteral("域源对话框的消息"));
        w->close();
    });
    button("域源管理")->click();
    QVERIFY(sourcesOpened);
    // Both forward their lines while open; nothing imported or changed reloads or reports nothing.
    session->settle();
    QTRY_VERIFY(boxes->idle());
    QVERIFY(status->contains(QVariantList{QStringLiteral("导入对话框的消息")}));
    QVERIFY(status->contains(QVariantList{QStringLiteral("域源对话框的消息")}));
    QVERIFY(!status->contains(QVariantList{QStringLiteral("域源配置已更新")}));
    QCOMPARE(users.size(), 0);
}

void TestUserMgmtPage::permissionView_data()
{
    // clang-format off
    QTest::addColumn<UserInfo>("user");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("footer");

    // Bits 32 and 33 give Measure and ClearData. ClearData has no name, so its id fills the name
    // column. Command 34 is granted to no role and 35 is inactive. The total of 3 counts the
    // active commands 32 to 34.
    QTest::newRow("two roles, bits 32 and 33") << localUser("u-two", "bob", {"测量员", "复核员"}) << "用户：<b>bob</b><br>角色：测量员, 复核员" << QStringList{"Measure|测量|halvo_station", "ClearData|ClearData|halvo_station"} << "共 2 个 CMD 权限（总计 3 个）";
    // The 32-byte set has bits 32 to 34 set, yet it is expected to grant nothing.
    QTest::newRow("a 32-byte set grants nothing") << localUser("u-short", "carl", {"残缺"}) << "用户：<b>carl</b><br>角色：残缺" << QStringList{} << "共 0 个 CMD 权限（总计 3 个）";
    // The role assignment points to a role row that does not exist, so the roles line is empty and
    // no command is granted.
    QTest::newRow("role without its row") << localUser("u-ghost", "gus", {"x"}) << "用户：<b>gus</b><br>角色：" << QStringList{} << "共 0 个 CMD 权限（总计 3 个）";
    QTest::newRow("directory user with own roles") << directoryUser("u-two", PermissionSource::OwnRoles, QString()) << "用户：<b>u-two</b><br>角色：测量员, 复核员<br>权限来源：个人配置（他所属容器的组映射对他不生效）" << QStringList{"Measure|测量|halvo_station", "ClearData|ClearData|halvo_station"} << "共 2 个 CMD 权限（总计 3 个）";
    UserInfo inherits = directoryUser("u-two", PermissionSource::ContainerGrant, "Lab");
    // A member of a container who also has own roles gets the own roles' commands, and a note that
    // the inherited roles are not in the table.
    QTest::newRow("roles beside a container") << inherits << "用户：<b>u-two</b><br>角色：测量员, 复核员<br>权限来源：组 <b>Lab</b>（继承的角色不在下表里）" << QStringList{"Measure|测量|halvo_station", "ClearData|ClearData|halvo_station"} << "共 2 个 CMD 权限（总计 3 个）";
    // clang-format on
}

void TestUserMgmtPage::permissionView()
{
    QFETCH(UserInfo, user);
    QFETCH(QString, header);
    QFETCH(QStringList, rows);
    QFETCH(QString, footer);
    // directoryUser would give the id "ldap:u-two". Using the bare username matches the user_roles
    // rows in the fixture.
    if (user.domainUser)
        user.userId = user.username;
    const QString db = usePermissionFixture();
    QVERIFY(!db.isEmpty());
    feed({user});
    SeenView seen;
    boxes->expect(readView(&seen));
    actionButton(0)->click();
    QTRY_VERIFY(boxes->idle()); // the view is read on the worker
    QVERIFY(seen.dialog);
    QCOMPARE(seen.title, QStringLiteral("用户权限 - %1").arg(user.username));
    QCOMPARE(seen.header, header);
    QCOMPARE(seen.rows, rows);
    QCOMPARE(seen.footer, footer);
}

// Users with no user_roles rows. The view shows a message box with this text instead of the
// command dialog.
void TestUserMgmtPage::permissionViewWithoutOwnRoles_data()
{
    // clang-format off
    QTest::addColumn<UserInfo>("user");
    QTest::addColumn<QString>("text");

    QTest::newRow("inherits from Lab") << directoryUser("dan", PermissionSource::ContainerGrant, "Lab") << "用户：dan\n个人角色：无\n权限来源：组 Lab（生效的那一层）\n\n" "该用户能执行哪些指令，取决于配置在组 Lab 上的角色；本面板只统计个人角色，不含继承部分。";
    QTest::newRow("directory, undetermined") << directoryUser("dan", PermissionSource::Undetermined) << "用户：dan\n权限来源：未能取得\n\n个人角色表里没有任何记录，权限来源也没查出来，无法判断他能不能登录，请重新刷新列表后再看。";
    QTest::newRow("directory, none") << directoryUser("dan", PermissionSource::None) << "用户：dan\n权限来源：无\n\n他既不在任何已授权的组下，也没单独配过角色，即使域密码正确也会被本系统拒登。";
    QTest::newRow("local") << localUser("u-none", "dan") << "用户：dan\n角色：无\n\n该用户没有分配任何角色，因此没有任何权限。";
    // clang-format on
}

void TestUserMgmtPage::permissionViewWithoutOwnRoles()
{
    QFETCH(UserInfo, user);
    QFETCH(QString, text);
    const QString db = usePermissionFixture();
    QVERIFY(!db.isEmpty());
    feed({user});
    SeenView seen;
    boxes->expect(readView(&seen));
    actionButton(0)->click();
    QTRY_VERIFY(boxes->idle()); // the view is read on the worker
    // A message box rather than the dialog, which readView records with dialog still false.
    QVERIFY(!seen.dialog);
    QCOMPARE(seen.title, QStringLiteral("用户权限 - dan"));
    QCOMPARE(seen.header, text);
}

void TestUserMgmtPage::permissionViewNeverCreatesTheDatabase()
{
    // The library answers the view from its own database: the page opens none of its own, so no
    // database is made beside the program.
    const QString besideProgram
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("halvo_auth.db"));
    const bool thereBefore = QFile::exists(besideProgram);
    QVERIFY(!usePermissionFixture().isEmpty());
    feed({localUser("u-two", "bob", {"A"})});
    SeenView seen;
    boxes->expect(readView(&seen));
    actionButton(0)->click();
    QTRY_VERIFY(boxes->idle()); // the view is read on the worker
    QVERIFY(seen.dialog);
    QCOMPARE(seen.header, QStringLiteral("用户：<b>bob</b><br>角色：测量员, 复核员"));
    QCOMPARE(QFile::exists(besideProgram), thereBefore);
}

void TestUserMgmtPage::permissionViewReportsAFailedQuery()
{
    const QString db = usePermissionFixture();
    QVERIFY(!db.isEmpty());
    const QString failed = QStringLiteral("读取认证数据库失败：") + authErrorText(ORVIK_AUTH_ERR_DATABASE);
    // A failed command query is an error, not "zero commands".
    QCOMPARE(exec(db, QStringLiteral("DROP TABLE app_permissions;")), QString());
    feed({localUser("u-two", "bob", {"A"})});
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    actionButton(0)->click();
    QTRY_VERIFY(boxes->idle()); // the view is read on the worker
    QCOMPARE(box.title, QStringLiteral("数据库错误"));
    QCOMPARE(box.text, failed);
    // A failed role query is an error, not "no roles": the session's own check reads the roles first.
    QCOMPARE(exec(db, QStringLiteral("DROP TABLE user_roles;")), QString());
    feed({localUser("u-none", "dan")});
    // The same SeenBox is used again; the second box overwrites what the first one recorded.
    boxes->answerBox(QMessageBox::Ok, &box);
    actionButton(0)->click();
    QTRY_VERIFY(boxes->idle()); // the view is read on the worker
    QCOMPARE(box.title, QStringLiteral("用户权限 - dan"));
    QCOMPARE(box.text, QStringLiteral("查看权限失败：") + authErrorText(ORVIK_AUTH_ERR_DATABASE));
    QCOMPARE(box.icon, QMessageBox::Warning);
}

void TestUserMgmtPage::permissionViewOnlyForAnAdministrator_data()
{
    // clang-format off
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("text");
    QTest::newRow("signed out") << "signed out" << "查看权限失败：" + authErrorText(ORVIK_AUTH_ERR_NOT_INITIALIZED);
    // Narrowed on another station since the sign-in: the right held now decides.
    QTest::newRow("narrowed administrator") << "narrowed" << "查看权限失败：权限不足";
    // clang-format on
}

void TestUserMgmtPage::permissionViewOnlyForAnAdministrator()
{
    QFETCH(QString, how);
    QFETCH(QString, text);
    const QString db = usePermissionFixture();
    QVERIFY(!db.isEmpty());
    feed({localUser("u-two", "bob", {"A"})});
    // The session is either signed out, or left signed in while the Administrator role's rights
    // are set to zero in the database. In the second case the view is refused with "权限不足", so the
    // right is checked when the view is asked for.
    if (how == "signed out")
        session->signOut();
    else
        QCOMPARE(session->sql(
                     QStringLiteral("UPDATE roles SET permissions = zeroblob(64) WHERE role_name = 'Administrator';")),
                 QString());
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    actionButton(0)->click();
    QTRY_VERIFY(boxes->idle()); // the view is read on the worker
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Warning);
}

void TestUserMgmtPage::screenshot()
{
    // Runs only when the environment variable names an output directory; otherwise the test is
    // skipped.
    const QString out = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
    if (out.isEmpty())
        QSKIP("HALVO_SCREENSHOT_DIR not set");
    const QString db = usePermissionFixture();
    QVERIFY(!db.isEmpty());
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    session->settle();
    UserInfo alice = localUser("u-two", "alice", {"测量员", "复核员"});
    alice.fullName = QStringLiteral("王小明");
    alice.email = QStringLiteral("alice@lab.example");
    alice.loginCount = 42;
    alice.lastLoginAt = kEvening;
    UserInfo locked = localUser("u-none", "operator2", {}, UserStatus::Locked);
    locked.fullName = QStringLiteral("李四");
    // Two containers, then alice at row 2, who matches the fixture's user with two roles, then a
    // locked local user and directory members with each kind of permission source.
    feed({groupRow("ou=Chemistry,dc=lab,dc=example", {"测量员"}, {1, 2}, true),
          groupRow("ou=QC,dc=lab,dc=example", {"复核员"}, {3}, false), alice, locked,
          directoryUser("chen.wei", PermissionSource::ContainerGrant, "Chemistry", 17, kMorning),
          directoryUser("liu.yang", PermissionSource::ContainerGrant, "Chemistry", 3, kEvening),
          directoryUser("zhao.min", PermissionSource::None), directoryUser("sun.li", PermissionSource::Undetermined)});
    // Selecting alice enables the user buttons used below.
    select(2);
    QCoreApplication::processEvents(); // the summary's second line reaches the layout
    QVERIFY(page->grab().save(out + QStringLiteral("/userpage.png")));
    boxes->expect([out](QWidget *w) {
        w->findChildren<QLineEdit *>().first()->setText(QStringLiteral("质检员01"));
        w->grab().save(out + QStringLiteral("/createuser.png"));
        qobject_cast<QDialog *>(w)->reject();
    });
    button("新建用户")->click();
    boxes->expect([out](QWidget *w) {
        w->grab().save(out + QStringLiteral("/assignrole.png"));
        qobject_cast<QDialog *>(w)->reject();
    });
    button("分配角色")->click();
    boxes->expect([out](QWidget *w) {
        w->grab().save(out + QStringLiteral("/permissions.png"));
        qobject_cast<QDialog *>(w)->reject();
    });
    // Row 2's action button opens alice's permission view, which is read on the worker, hence the
    // wait.
    actionButton(2)->click();
    QTRY_VERIFY(boxes->idle()); // the view is read on the worker
    boxes->expect([out](QWidget *w) {
        w->grab().save(out + QStringLiteral("/revokegroup.png"));
        qobject_cast<QMessageBox *>(w)->done(QMessageBox::No);
    });
    // Row 0 is a container, so its action opens the revoke confirmation, which is grabbed and
    // answered No so that nothing is sent.
    actionButton(0)->click();
}

// Generates main(): it creates the application object and runs every private slot of the test
// class in turn.
QTEST_MAIN(TestUserMgmtPage)
#include "tst_usermgmtpage.moc"
