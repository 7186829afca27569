// User management page benchmark: the time from a user list answer of 10 000 users and 500
// container rows to the painted table, beside a bare QTableWidget filled with the same texts and
// painted in the same run. The page's goal is 200 ms for such an answer.
//
// usage: QT_QPA_PLATFORM=offscreen usermgmt_page_bench [repeats]   (default 7)
#include "SessionManager.h"
#include "UserMgmtPage.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace sorvane;

namespace {

// The answer holds 500 container rows followed by 10 000 user rows, so each timed fill handles 10
// 500 rows.
constexpr int kUsers = 10000;
constexpr int kContainers = 500;
constexpr double kGoalMs = 200.0;

// Container rows come first. Each carries a 1-based mapping id, and every odd one has
// includeSubtree set. The user rows follow them. The list is built once, before any timing starts.
QList<UserInfo> answer()
{
    QList<UserInfo> rows;
    const QDateTime last(QDate(2026, 3, 2), QTime(8, 15));
    for (int i = 0; i < kContainers; ++i) {
        UserInfo g;
        g.isGroup = g.domainUser = true;
        g.permissionSource = PermissionSource::ContainerGrant;
        g.username = g.groupName = QStringLiteral("Lab%1").arg(i);
        g.fullName = QStringLiteral("ou=Lab%1,ou=Sites,dc=lab,dc=example").arg(i);
        g.roleNames = {QStringLiteral("测量员")};
        g.mappingIds = {i + 1};
        g.includeSubtree = i % 2;
        rows << g;
    }
    for (int i = 0; i < kUsers; ++i) {
        UserInfo u;
        u.userId = QStringLiteral("U-%1").arg(i);
        u.username = QStringLiteral("operator%1").arg(i, 5, 10, QLatin1Char('0'));
        u.fullName = QStringLiteral("操作员 %1").arg(i);
        u.email = u.username + QStringLiteral("@lab.example");
        // The fields cycle through a spread of values. For i = 5: domainUser is true, status is
        // UserStatus(1), loginCount is 5, lastLoginAt is 5 s after last, and permissionSource is
        // PermissionSource(2). Every third user (i % 3 == 0) has a null lastLoginAt.
        u.domainUser = i % 2;
        u.status = UserStatus(i % 4);
        u.loginCount = i % 97;
        u.lastLoginAt = i % 3 ? last.addSecs(i) : QDateTime();
        u.permissionSource = PermissionSource(i % 3);
        // Only domain users with a container grant get a group name, and that name is one of the
        // container rows built above, Lab(i % 500).
        if (u.domainUser && u.permissionSource == PermissionSource::ContainerGrant)
            u.groupName = QStringLiteral("Lab%1").arg(i % kContainers);
        if (u.permissionSource == PermissionSource::OwnRoles)
            u.roleNames = {QStringLiteral("复核员"), QStringLiteral("测量员")};
        rows << u;
    }
    return rows;
}

// The raw baseline: the same ten texts per row in a plain table, no cell widgets or tooltips.
void fillBare(QTableWidget &table, const QList<UserInfo> &rows)
{
    // clearContents deletes the previous run's items but keeps the row count, and setRowCount then
    // sizes the table to the new list.
    table.clearContents();
    table.setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const UserInfo &u = rows.at(r);
        // Columns 3 and 9 stay empty, and status is shown as its number.
        const QString cells[10] = {u.username,
                                   u.fullName,
                                   u.email,
                                   QString(),
                                   u.groupName,
                                   u.roleNames.join(QLatin1String(", ")),
                                   QString::number(int(u.status)),
                                   QString::number(u.loginCount),
                                   u.lastLoginAt.toString(),
                                   QString()};
        for (int c = 0; c < 10; ++c)
            table.setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    // Column sizing measures every cell and falls inside the timed span.
    table.resizeColumnsToContents();
}

// Runs a typed request, request(asker, done), and waits for its answer; false after a time-out.
template<typename Answer, typename Request>
bool answered(Request request)
{
    // The done callback writes got by reference, so it must fire before answered returns. After
    // the 60 s wait, the function answers false.
    QObject asker;
    bool got = false;
    request(&asker, [&got](const Answer &) { got = true; });
    return QTest::qWaitFor([&got] { return got; }, 60000);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // repeats is at least 1, so v is never empty. With 7 values, this picks index 3, the fourth
    // smallest.
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A non-numeric argument gives atoi 0, which is raised to 1.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QList<UserInfo> rows = answer();

    // A signed-in administrator on fresh files, so that the page's own requests are answered.
    QTemporaryDir dir;
    SessionManager manager;
    // The && chain runs init, admin creation and sign-in in order, and it stops at the first step
    // that times out.
    const bool ok = answered<InitResult>(
                        [&](const QObject *asker, auto done) { manager.init(asker, dir.filePath("auth.db"), done); })
                    && answered<Outcome>([&](const QObject *asker, auto done) {
                           manager.createInitialAdmin(asker, "admin", "Adm1n#station", done);
                       })
                    && answered<LoginResult>([&](const QObject *asker, auto done) {
                           manager.authenticate(asker, "admin", "Adm1n#station", done);
                       });
    if (!ok || !manager.isLoggedIn()) {
        std::fprintf(stderr, "could not start the station on %s\n", qPrintable(dir.path()));
        return 1;
    }
    UserMgmtPage page(&manager);
    page.resize(1400, 900);
    page.show();
    QTableWidget bare(0, 10);
    bare.resize(1360, 760);
    bare.verticalHeader()->hide();
    bare.show();
    if (!QTest::qWaitForWindowExposed(&page) || !QTest::qWaitForWindowExposed(&bare)) {
        std::fprintf(stderr, "the windows were not shown\n");
        return 1;
    }
    {
        // This waits for the page's own requests made on showing, so their answers do not land
        // inside a timed span. The wait result is not checked.
        QSignalSpy roles(&page, &UserMgmtPage::rolesLoaded); // the page's own requests on showing
        roles.wait(60000);
    }

    std::vector<double> pageMs;
    std::vector<double> bareMs;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer t;
        t.start();
        // The page's time covers handling the answer plus one synchronous repaint.
        page.onUsersListed({sorvane::authOutcome(0), rows});
        page.repaint();
        pageMs.push_back(t.nsecsElapsed() / 1e6);
        // The deferred deletions run outside both timers, so neither measurement pays for the
        // other's cleanup.
        QCoreApplication::processEvents(); // deferred deletion of the replaced cell buttons

        t.restart();
        fillBare(bare, rows);
        bare.repaint();
        bareMs.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    const double p = median(pageMs);
    const double b = median(bareMs);
    std::printf("user page: %d users + %d container rows, median of %d\n", kUsers, kContainers, repeats);
    std::printf("  answer to painted page   %8.1f ms (goal %.0f ms)\n", p, kGoalMs);
    std::printf("  bare table, same texts   %8.1f ms\n", b);
    std::printf("  ratio page / bare        %8.2f\n", p / b);
    page.close();
    manager.logout();
    QSignalSpy(&manager, &SessionManager::loggedOut).wait(10000);
    // The exit code is 0 when the median meets the goal, 2 when it misses, and 1 when startup
    // fails.
    return p <= kGoalMs ? 0 : 2;
}
