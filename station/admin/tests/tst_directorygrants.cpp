// A directory person who signs in through a grant on her container or on a group she belongs to
// (nested, in any letter case), as the user page and its permission view show her, against the
// private slapd and the real libraries: the page decides as her sign-in decided, both ways.
#include "AdminSession.h"
#include "BridgeTestSupport.h"
#include "DirectorySource.h"
#include "ModalAnswerer.h"
#include "SlapdFixture.h"
#include "UserMgmtPage.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace sorvane;
using halvo::testing::SlapdFixture;
using sorvane::testing::AdminSession;
using sorvane::testing::ModalAnswerer;

namespace {

// Checks, against a private slapd and the real session manager, that a grant on a group or
// container gives alice the same answer at sign-in and on the user page. Each data row creates an
// Operator role, stores a directory source that binds users under this UV-Vis container, and
// imports the row's DN as a grant. Alice then signs in herself, the admin signs back in, and the
// page's table cells, summary label and permission view are compared with the row. One server
// serves every row; each row gets its own admin session and modal answerer.
const QString kUvVis = QStringLiteral("ou=UV-Vis,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test");

// What the permission view showed: the dialog's header, or the box's text.
struct SeenView
{
    // Set only when the modal was not a QMessageBox; the test expects the dialog exactly when her
    // sign-in succeeded.
    bool dialog = false;
    QString text;
};

// The answerer calls the returned handler for the next modal. A message box has its text kept and
// is closed with Ok. Any other widget counts as the dialog: its first QLabel's text is kept as the
// header, a screenshot is saved when the variable is set, and each button labelled 关闭 is clicked.
ModalAnswerer::Handler readView(SeenView *seen)
{
    return [seen](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            seen->text = box->text();
            box->done(QMessageBox::Ok);
            return;
        }
        seen->dialog = true;
        // The dialog must hold at least one QLabel, since value(0) gives nullptr when there is
        // none.
        seen->text = w->findChildren<QLabel *>().value(0)->text();
        const QString shots = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            w->grab().save(shots + QStringLiteral("/permissionview-group.png"));
        for (QPushButton *b : w->findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("关闭"))
                b->click();
        }
    };
}

} // namespace

class TestDirectoryGrants : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void pageShowsTheGrantTheSignInApplies_data();
    void pageShowsTheGrantTheSignInApplies();

private:
    SessionManager *manager() const { return session->manager.get(); }
    // Takes the first QTableView under the page, so page must be set before this is called.
    QTableView *table() const { return page->findChild<QTableView *>(); }
    int rowOf(const QString &username) const;

    // Shared by all rows: created in initTestCase and deleted in cleanupTestCase.
    static SlapdFixture *server;
    std::unique_ptr<AdminSession> session;
    std::unique_ptr<ModalAnswerer> boxes;
    std::unique_ptr<UserMgmtPage> page;
};

SlapdFixture *TestDirectoryGrants::server = nullptr;

void TestDirectoryGrants::initTestCase()
{
    server = new SlapdFixture;
    QVERIFY2(server->start(), server->error().c_str());
}

void TestDirectoryGrants::cleanupTestCase()
{
    delete server;
    server = nullptr;
}

void TestDirectoryGrants::init()
{
    session = std::make_unique<AdminSession>();
    QVERIFY(session->start());
    boxes = std::make_unique<ModalAnswerer>();
}

void TestDirectoryGrants::cleanup()
{
    // Fails the row, listing them, if a modal came that no handler expected. The page goes first
    // because it holds the manager that the session owns.
    QVERIFY2(boxes->unexpected.isEmpty(), qPrintable(boxes->unexpected.join(QLatin1Char('\n'))));
    page.reset();
    boxes.reset();
    session.reset();
}

// Scans column 0 for an exact username match and gives -1 when none matches.
int TestDirectoryGrants::rowOf(const QString &username) const
{
    for (int row = 0; row < table()->model()->rowCount(); ++row) {
        if (table()->model()->index(row, 0).data().toString() == username)
            return row;
    }
    return -1;
}

void TestDirectoryGrants::pageShowsTheGrantTheSignInApplies_data()
{
    QTest::addColumn<QString>("grantDn");
    QTest::addColumn<int>("signIn");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("roles");
    QTest::addColumn<QString>("view");

    // signIn is the expected auth outcome code: 0 for the three rows whose grant covers her,
    // PERMISSION_DENIED for the loop group.
    const QString chemists = QString::fromLatin1(SlapdFixture::kChemistsDn);
    // clang-format off
    // alice is in Chemists through Spectroscopists, which names her by uniqueMember.
    QTest::newRow("nested group") << chemists << 0 << "组 · Chemists" << "Operator" << "用户：<b>alice</b><br>角色：Operator<br>权限来源：组 <b>Chemists</b>（以上角色来自该组的授权）";
    // The source cell keeps the grant DN's own letter case, not the directory's.
    QTest::newRow("group in other letter case") << QStringLiteral("CN=CHEMISTS,OU=teams,DC=halvo,DC=test") << 0 << "组 · CHEMISTS" << "Operator" << "用户：<b>alice</b><br>角色：Operator<br>权限来源：组 <b>CHEMISTS</b>（以上角色来自该组的授权）";
    QTest::newRow("container") << kUvVis << 0 << "组 · UV-Vis" << "Operator" << "用户：<b>alice</b><br>角色：Operator<br>权限来源：组 <b>UV-Vis</b>（以上角色来自该组的授权）";
    // A refused person gets a plain-text message box with line breaks, while the granted rows
    // expect the dialog's HTML header.
    QTest::newRow("group she is not in") << QString::fromLatin1(SlapdFixture::kLoopDn) << int(ORVIK_AUTH_ERR_PERMISSION_DENIED) << "无授权" << "无" << "用户：alice\n权限来源：无\n\n他既不在任何已授权的组下，也没单独配过角色，即使域密码正确也会被本系统拒登。";
    // clang-format on
}

void TestDirectoryGrants::pageShowsTheGrantTheSignInApplies()
{
    QFETCH(QString, grantDn);
    QFETCH(int, signIn);
    QFETCH(QString, source);
    QFETCH(QString, roles);
    QFETCH(QString, view);
    SessionManager *m = manager();
    // answerOf waits for the asynchronous answer; outcome 0 means the role was made.
    const auto created = sorvane::testing::answerOf<RoleOpAnswer>([&](const QObject *asker, auto done) {
        m->createRole(asker, QStringLiteral("Operator"), QString(), 0x3, done);
    });
    QVERIFY(created);
    QCOMPARE(created->outcome, authOutcome(0));
    LdapSource s = sorvane::testing::readerSource(*server, QStringLiteral("corp"));
    // Alice therefore binds as uid=alice under UV-Vis, which is what lets the container row grant
    // her.
    s.bindDnTemplate = QStringLiteral("uid=%s,") + kUvVis;
    const int sourceId = sorvane::testing::storeSource(m, s);
    QVERIFY(sourceId > 0);
    const auto granted = sorvane::testing::answerOf<LdapGroupImportAnswer>([&](const QObject *asker, auto done) {
        m->importLdapGroup(asker, sourceId, grantDn, {QStringLiteral("Operator")}, true, done);
    });
    QVERIFY(granted);
    QCOMPARE(granted->outcome, authOutcome(0));

    // Her sign-in decides first.
    session->signOut();
    const LoginResult login
        = sorvane::testing::signInAs(m, QStringLiteral("alice"), QString::fromLatin1(SlapdFixture::kPersonPassword));
    QCOMPARE(login.outcome, authOutcome(signIn));
    session->settle();
    // On success she is signed out before the admin signs back in; a refused sign-in leaves no
    // session to end.
    if (signIn == 0)
        session->signOut();
    QVERIFY(session->signIn());

    // The page says the same of her.
    page = std::make_unique<UserMgmtPage>(m);
    page->resize(1300, 600);
    // The spy is made before show() so that the first reset of the list is not missed.
    QSignalSpy listed(table()->model(), &QAbstractItemModel::modelReset);
    page->show();
    QVERIFY(listed.wait(sorvane::testing::kAnswerWaitMs));
    session->settle();
    const int row = rowOf(QStringLiteral("alice"));
    QVERIFY(row >= 0);
    // Column 4 holds the grant source and column 5 the roles.
    QCOMPARE(table()->model()->index(row, 4).data().toString(), source);
    QCOMPARE(table()->model()->index(row, 5).data().toString(), roles);
    const QString summary = page->findChild<QLabel *>(QStringLiteral("summary"))->text();
    // The summary warns 不能登录 exactly on the refused row.
    QCOMPARE(summary.contains(QStringLiteral("不能登录")), signIn != 0);
    const QString shots = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
    if (!shots.isEmpty() && signIn == 0 && grantDn == QLatin1String(SlapdFixture::kChemistsDn)) {
        table()->selectRow(row);
        QCoreApplication::processEvents();
        QVERIFY(page->grab().save(shots + QStringLiteral("/userpage-group.png")));
    }

    // And so does her permission view.
    SeenView seen;
    boxes->expect(readView(&seen));
    // Column 9 holds the view button as an index widget, so it is read with indexWidget, not
    // through the model.
    auto *viewButton = qobject_cast<QPushButton *>(table()->indexWidget(table()->model()->index(row, 9)));
    QVERIFY(viewButton);
    viewButton->click();
    // The answerer is idle once the expected handler has taken the modal.
    QTRY_VERIFY_WITH_TIMEOUT(boxes->idle(), sorvane::testing::kAnswerWaitMs);
    QCOMPARE(seen.dialog, signIn == 0);
    QCOMPARE(seen.text, view);
}

QTEST_MAIN(TestDirectoryGrants)
#include "tst_directorygrants.moc"
