// The rows a finger ticks or taps in the administration dialogs, under the look on the smallest screen
// the station runs on (1024 x 700): each is at least 40 px high, and a tick row ticks wherever it is
// tapped. The dialogs show what the real session manager answers on fresh files. With HALVO_SHOT_DIR
// set (run under Xvfb with QT_QPA_PLATFORM=xcb) the screen is saved there for each dialog.
#include "AdminSession.h"
#include "AssignRolesDialog.h"
#include "BridgeTestSupport.h"
#include "CreateRoleDialog.h"
#include "CreateUserDialog.h"
#include "DirectorySource.h"
#include "ImportDomainUserDialog.h"
#include "LdapSourceDialog.h"
#include "Look.h"
#include "PermissionViewDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QListView>
#include <QListWidget>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// Least height in pixels that every measured row of a view and every visible, enabled check box
// must reach; a row of 39 px fails.
constexpr int kTouchHeight = 40;

// The height of each row a view shows.
QList<int> rowHeights(const QAbstractItemView *view)
{
    // Measures only top-level rows, since each index is taken with no parent, so child rows of a
    // tree are never counted; three model rows give three heights.
    QList<int> heights;
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // A table answers through rowHeight; any other view, such as a list or a tree, answers
        // through the height of the visual rectangle of the row's first cell.
        if (const auto *table = qobject_cast<const QTableView *>(view))
            heights.append(table->rowHeight(row));
        else
            heights.append(view->visualRect(index).height());
    }
    return heights;
}

// Three rows of text, standing in for directory entries that need a directory to be listed.
QStandardItemModel *threeRows(QObject *owner)
{
    // The model's parent is the given owner, which is the view it is set on, so it is destroyed
    // with that view.
    auto *model = new QStandardItemModel(owner);
    // Three non-empty rows are enough to give each view in the import case rows to measure.
    for (const char *text : {"CN=Li Si,OU=Lab", "CN=Zhang San,OU=Lab", "CN=Wang Wu,OU=QA"})
        model->appendRow(new QStandardItem(QString::fromLatin1(text)));
    return model;
}

} // namespace

// Opens one real session for every data row, seeds it with roles, imported command permissions and
// two directory sources in initTestCase, and builds one administration dialog per row from what
// the session answered.
class TestAdminTouchRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void rowsFitAFinger_data();
    void rowsFitAFinger();

private:
    // Held for the whole run and released in cleanupTestCase; the directory sources dialog reads
    // from its manager.
    std::unique_ptr<AdminSession> session;
    // Every role the session lists after seeding; at least four are required.
    QList<RoleInfo> roles;
    // The first user the session lists; its id is used to ask for its effective permissions.
    UserInfo admin;
    // That user's permissions, which must hold exactly three grants after the import.
    EffectivePermissions adminPermissions;
};

void TestAdminTouchRows::initTestCase()
{
    // Applied before any dialog is built, so the heights measured later are those of the station's
    // look.
    applyLook(qApp);
    session = std::make_unique<AdminSession>();
    QVERIFY(session->start());
    SessionManager *m = session->manager.get();
    // Creates three roles from a name and a number each, and each answer must be ok; the check for
    // at least four roles below therefore needs at least one role beyond these three.
    for (const auto &role : {std::pair<const char *, quint32>{"Operator", 3u}, {"Guest", 1u}, {"QA", 7u}}) {
        const auto created = answerOf<RoleOpAnswer>(
            [&](const QObject *asker, auto done) { m->createRole(asker, role.first, QString(), role.second, done); });
        QVERIFY(created && created->outcome.ok());
    }
    // The permissions file lists three commands, each granted to Administrator, so the first
    // listed user is expected to hold three grants.
    QFile xml(session->path("perms.xml"));
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write("<APPLICATION NAME=\"halvo_station\"><CMDACCESS>"
              "<CMD ID=\"1\" NAME=\"Operate\"><GRANT>Administrator</GRANT></CMD>"
              "<CMD ID=\"2\" NAME=\"Review\"><GRANT>Administrator</GRANT></CMD>"
              "<CMD ID=\"3\" NAME=\"Approve\"><GRANT>Administrator</GRANT></CMD></CMDACCESS></APPLICATION>");
    // Closed before the import, so the written bytes are in the file when the manager opens it by
    // name.
    xml.close();
    const auto imported = answerOf<AppPermImportAnswer>([&](const QObject *asker, auto done) {
        m->importAppPermissions(asker, "halvo_station", xml.fileName(), done);
    });
    QVERIFY(imported && imported->outcome.ok());

    const auto listedRoles = answerOf<RolesAnswer>([&](const QObject *asker, auto done) { m->listRoles(asker, done); });
    QVERIFY(listedRoles && listedRoles->outcome.ok());
    roles = listedRoles->roles;
    QVERIFY(roles.size() >= 4);
    const auto users = answerOf<UsersAnswer>([&](const QObject *asker, auto done) { m->listUsers(asker, done); });
    QVERIFY(users && users->outcome.ok() && !users->users.isEmpty());
    // The first listed user is the one whose roles and permissions the dialogs show.
    admin = users->users.first();
    const auto permissions = answerOf<PermissionsAnswer>(
        [&](const QObject *asker, auto done) { m->viewPermissions(asker, admin.userId, done); });
    QVERIFY(permissions && permissions->outcome.ok());
    adminPermissions = permissions->perms;
    QCOMPARE(adminPermissions.granted.size(), 3);

    // Two sources, which is the count of rows the 'ldap sources' case waits for.
    for (const char *name : {"corp", "lab"}) {
        LdapSource source;
        source.name = QString::fromLatin1(name);
        source.serverUri = QStringLiteral("ldap://127.0.0.1:1");
        source.baseDn = QStringLiteral("dc=example,dc=org");
        source.bindDnTemplate = QStringLiteral("uid=%1,dc=example,dc=org");
        source.searchFilter = QStringLiteral("(uid=%1)");
        source.adminBindDn = QStringLiteral("cn=reader,dc=example,dc=org");
        source.adminPassword = QStringLiteral("secret");
        // storeSource must return a positive value for each source.
        QVERIFY(storeSource(m, source) > 0);
    }
}

void TestAdminTouchRows::cleanupTestCase()
{
    // Releases the session inside the test run rather than when the test object is destroyed at
    // the end of main.
    session.reset();
}

void TestAdminTouchRows::rowsFitAFinger_data()
{
    // clang-format off
    QTest::addColumn<QString>("which");
    // The row's value, not its name, selects the dialog; any value not matched in rowsFitAFinger
    // builds the domain import dialog.
    QTest::newRow("assign roles") << "assign roles";
    QTest::newRow("new user, role list") << "new user";
    QTest::newRow("permission view") << "permissions";
    QTest::newRow("new role, base rights") << "new role";
    QTest::newRow("directory sources") << "ldap sources";
    QTest::newRow("domain user import") << "import";
    // clang-format on
}

void TestAdminTouchRows::rowsFitAFinger()
{
    QFETCH(QString, which);

    // The available area must be exactly 1024 x 700; main sets up such a screen on the offscreen
    // platform, and any other platform has to provide it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(area.size(), QSize(1024, 700));
    std::unique_ptr<QDialog> dialog;
    // The final else takes 'import' and any other value, and builds that dialog with a null
    // argument.
    if (which == QLatin1String("assign roles"))
        dialog = std::make_unique<AssignRolesDialog>(admin, roles);
    else if (which == QLatin1String("new user"))
        dialog = std::make_unique<CreateUserDialog>(roles);
    else if (which == QLatin1String("permissions"))
        dialog = std::make_unique<PermissionViewDialog>(admin, adminPermissions);
    else if (which == QLatin1String("new role"))
        dialog = std::make_unique<CreateRoleDialog>();
    else if (which == QLatin1String("ldap sources"))
        dialog = std::make_unique<LdapSourceDialog>(session->manager.get());
    else
        dialog = std::make_unique<ImportDomainUserDialog>(nullptr);
    dialog->show();
    // Shown and exposed first, so the views have their geometry before they are measured.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Moves the dialog so that its centre point lands on the centre of the available area.
    dialog->move(area.center() - dialog->rect().center());

    // The views whose rows are tapped, and the check boxes.
    QList<QAbstractItemView *> views;
    // The roles of a new user are picked from a combo box; its popup is opened so that the list
    // view inside it is visible and its rows are laid out. The first combo box found is the one
    // used.
    if (which == QLatin1String("new user")) {
        auto *combo = dialog->findChild<QComboBox *>();
        combo->showPopup();
        QTRY_VERIFY(combo->view()->isVisible());
        views.append(combo->view());
    } else if (which == QLatin1String("import")) {
        // Directory entries need a directory; rows of text stand in for them, and for its sources.
        auto *sources = dialog->findChild<QComboBox *>();
        // Two entries are added by hand so that the popup of the sources box has rows to measure.
        sources->addItems({QStringLiteral("corp [ldap://127.0.0.1:1]"), QStringLiteral("lab [ldap://127.0.0.1:1]")});
        sources->showPopup();
        QTRY_VERIFY(sources->view()->isVisible());
        views.append(sources->view());
        // Both views must exist under these object names; each one gets three rows owned by the
        // view itself.
        for (const char *name : {"directoryTree", "searchResults"}) {
            auto *view = dialog->findChild<QAbstractItemView *>(QLatin1String(name));
            QVERIFY2(view, name);
            view->setModel(threeRows(view));
            views.append(view);
        }
    } else {
        // Takes every visible item view, leaving out header views, which tables and trees contain
        // as item views of their own.
        for (QAbstractItemView *view : dialog->findChildren<QAbstractItemView *>()) {
            if (view->isVisible() && !qobject_cast<QHeaderView *>(view))
                views.append(view);
        }
    }
    // Waits until the first view holds the two sources stored in initTestCase, since the rows may
    // arrive after the dialog is shown.
    if (which == QLatin1String("ldap sources"))
        QTRY_COMPARE(views.value(0)->model()->rowCount(), 2);
    const QList<QCheckBox *> boxes = dialog->findChildren<QCheckBox *>();
    // A dialog with neither views nor check boxes would pass the loops below without checking
    // anything, so that case fails here.
    QVERIFY(!views.isEmpty() || !boxes.isEmpty());

    for (QAbstractItemView *view : views) {
        // An empty view would also pass without checking anything.
        QVERIFY(view->model()->rowCount() > 0);
        const QList<int> heights = rowHeights(view);
        for (int height : heights)
            QVERIFY2(height >= kTouchHeight,
                     qPrintable(QStringLiteral("%1: rows of %2 px").arg(view->metaObject()->className()).arg(height)));
    }
    for (QCheckBox *box : boxes) {
        // Hidden or disabled boxes cannot be tapped, so they are skipped.
        if (!box->isVisible() || !box->isEnabled())
            continue;
        QVERIFY2(box->height() >= kTouchHeight, qPrintable(box->text()));
        // A tap near its top or bottom edge ticks it.
        for (int y : {2, box->height() - 3}) {
            const bool before = box->isChecked();
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, y));
            QVERIFY2(box->isChecked() != before, qPrintable(box->text()));
        }
    }

    // The roles of a user tick wherever their row is tapped, as the row is the target.
    if (which == QLatin1String("assign roles")) {
        // The first view collected is taken as the role list and must be a QListView.
        auto *list = qobject_cast<QListView *>(views.first());
        QVERIFY(list);
        auto *assign = static_cast<AssignRolesDialog *>(dialog.get());
        // toAssign is read before and after the taps to count what they tick.
        const QStringList before = assign->toAssign();
        // The last row is tapped 10 px in from its right end, first 2 px below its top edge and
        // then 2 px above its bottom edge.
        const QRect row = list->visualRect(list->model()->index(list->model()->rowCount() - 1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.right() - 10, row.top() + 2));
        // The first tap adds one role to assign; the second tap on the same row takes it off
        // again, so the list matches the one read before.
        QCOMPARE(assign->toAssign().size(), before.size() + 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.right() - 10, row.bottom() - 2));
        QCOMPARE(assign->toAssign(), before);
    }

    const QByteArray shots = qgetenv("HALVO_SHOT_DIR");
    if (!shots.isEmpty()) {
        // A short wait lets the popups and the move be painted before the grab.
        QTest::qWait(100);
        // Spaces become underscores, so 'assign roles' is saved as touch_rows_assign_roles.png;
        // the copy leaves which unchanged.
        const QString file = QStringLiteral("touch_rows_%1.png").arg(QString(which).replace(QLatin1Char(' '), '_'));
        // grabWindow(0) takes the whole screen, so an open popup outside the dialog is in the shot
        // as well.
        QVERIFY(
            QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(QString::fromLocal8Bit(shots)).filePath(file)));
    }
}

int main(int argc, char **argv)
{
    // On the offscreen platform: the smallest screen the station runs on.
    QTemporaryDir configDir;
    // The screen is set only when the platform is unset or plain offscreen: a temporary
    // configuration describing one 1024 x 700 screen at 96 dpi with a device pixel ratio of 1 is
    // handed to the offscreen plugin.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        const QString path = configDir.filePath(QStringLiteral("screens.json"));
        QFile config(path);
        // Ends the whole run if the file cannot be written, as the screen size check in every row
        // would fail without it.
        if (!config.open(QIODevice::WriteOnly)
            || config.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1024, "height": 700,
                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   < 0)
            qFatal("cannot write the screen configuration");
        config.close();
        // Set before QApplication is built, because the platform is chosen when it is built;
        // configDir is declared first, so it outlives the application and the file stays in place
        // while it is read.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    }
    QApplication application(argc, argv);
    TestAdminTouchRows test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_admintouchrows.moc"
