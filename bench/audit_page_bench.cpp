// Audit trail page benchmark: the time from a full query answer (1000 events) to the painted table,
// beside the bare query through the session manager (request to answer) of the same run, on a real
// trail in a temporary directory. The page's goal is 50 ms for the full answer.
//
// usage: QT_QPA_PLATFORM=offscreen audit_page_bench [repeats]   (default 31)
#include "AuditModel.h"
#include "AuditPage.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace sorvane;

namespace {

constexpr int kEvents = AuditPage::kQueryLimit;
constexpr double kGoalMs = 50.0;

// Runs op and waits for one emission of signal; false after a time-out.
template<typename Signal>
bool ask(SessionManager &manager, Signal signal, const std::function<void()> &op)
{
    QSignalSpy spy(&manager, signal);
    op();
    return spy.wait(60000);
}

// Runs a typed request, request(asker, done), and waits for its answer; nullopt after a time-out.
template<typename Answer, typename Request>
std::optional<Answer> await(Request request)
{
    QObject asker;
    std::optional<Answer> got;
    request(&asker, [&got](const Answer &answer) { got = answer; });
    if (!QTest::qWaitFor([&got] { return got.has_value(); }, 60000))
        return std::nullopt;
    return got;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;

    QTemporaryDir dir;
    SessionManager manager;
    bool ok = await<InitResult>([&](const QObject *asker, auto done) {
                  manager.init(asker, dir.filePath("auth.db"), done);
              }).has_value()
              && await<Outcome>([&](const QObject *asker, auto done) {
                     manager.createInitialAdmin(asker, "admin", "Adm1n#station", done);
                 }) == authOutcome(0)
              && await<Outcome>([&](const QObject *asker, auto done) {
                     manager.initAudit(asker, dir.filePath("audit.db"), dir.filePath("chain.db"),
                                       dir.filePath("chain.key"), done);
                 }) == auditOutcome(0)
              && await<LoginResult>([&](const QObject *asker, auto done) {
                     manager.authenticate(asker, "admin", "Adm1n#station", done);
                 }).has_value();
    if (!ok || !manager.isLoggedIn()) {
        std::fprintf(stderr, "could not start the station on %s\n", qPrintable(dir.path()));
        return 1;
    }
    for (int i = 0; i < kEvents + 10; ++i)
        manager.logAuditEvent(&manager, QStringLiteral("USER_UPDATE"), QStringLiteral("user:operator%1").arg(i % 37),
                              QStringLiteral("正常"), QStringLiteral("禁用"), QStringLiteral("变更用户状态"),
                              AuditEventType::Admin, AuditOutcome(i % 3), [](const AuditLogAnswer &) {});

    AuditModel model;
    AuditPage page(&manager, &model);
    page.resize(1200, 800);
    page.show(); // its own query goes first
    QTableView *table = page.findChild<QTableView *>();

    std::vector<double> queryMs;
    std::vector<double> pageMs;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer t;
        t.start();
        const auto answer = await<AuditQueryAnswer>(
            [&](const QObject *asker, auto done) { manager.queryAudit(asker, {}, {}, 0, 0, done); });
        if (!answer) {
            std::fprintf(stderr, "query unanswered\n");
            return 1;
        }
        queryMs.push_back(t.nsecsElapsed() / 1e6);
        if (answer->events.size() != kEvents) {
            std::fprintf(stderr, "query answered %lld events, not %d\n", static_cast<long long>(answer->events.size()),
                         kEvents);
            return 1;
        }

        // The page's own answer handler, then a synchronous paint of the whole page.
        t.start();
        page.showQueryAnswer(*answer);
        page.repaint();
        pageMs.push_back(t.nsecsElapsed() / 1e6);
    }
    if (model.rowCount() != kEvents || !table->isVisible()) {
        std::fprintf(stderr, "the table does not show the answer\n");
        return 1;
    }

    const double query = median(queryMs);
    const double shown = median(pageMs);
    std::printf("audit page, %d events, median of %d runs\n", kEvents, repeats);
    std::printf("  bare query (request to answer)   %8.2f ms\n", query);
    std::printf("  answer to painted table          %8.2f ms   (goal <= %.0f ms: %s)\n", shown, kGoalMs,
                shown <= kGoalMs ? "met" : "MISSED");
    std::printf("  ratio page / query               %8.2f\n", shown / query);

    ask(manager, &SessionManager::loggedOut, [&] { manager.logout(); });
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    return 0;
}
