// Expanding a directory container of 5 000 children in the import dialog's tree: the time from the
// browse answer reaching the tree model to the rows laid out and painted in a tree view, beside the
// same rows appended to a QStandardItemModel behind an identical view in the same run. The answers
// come from the real session manager over the private test directory.
#include "LdapTreeModel.h"
#include "SessionManager.h"
#include "SlapdFixture.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using halvo::testing::SlapdFixture;
using namespace sorvane;

namespace {

constexpr int kChildren = 5000;
constexpr int kRounds = 7;
constexpr double kBudgetMs = 100.0;
const QString kBulk = QStringLiteral("ou=Bulk,dc=halvo,dc=test");

// Runs op and waits (at most 30 s) for the next emission of sender's signal; false on a time-out.
template<typename Sender, typename Signal>
bool await(Sender *sender, Signal signal, const std::function<void()> &op)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool seen = false;
    const auto c = QObject::connect(sender, signal, &loop, [&] {
        seen = true;
        loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    op();
    limit.start(30000);
    if (!seen)
        loop.exec();
    QObject::disconnect(c);
    return seen;
}

void paint(QTreeView &view)
{
    view.doItemsLayout();
    view.viewport()->repaint();
}

// Runs a typed request, request(asker, done), and waits (at most 30 s) for its answer; nullopt on a
// time-out.
template<typename Answer, typename Request>
std::optional<Answer> answerOf(Request request)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    std::optional<Answer> got;
    request(&loop, [&](const Answer &answer) {
        got = answer;
        loop.quit();
    });
    limit.start(30000);
    if (!got)
        loop.exec();
    return got;
}

// Opens the audit trail and waits for its answer; false when it failed or did not come in time.
bool trailOpened(SessionManager *m, const QString &db, const QString &chain, const QString &key)
{
    const auto opened
        = answerOf<Outcome>([&](const QObject *asker, auto done) { m->initAudit(asker, db, chain, key, done); });
    return opened && opened->ok();
}

// Opens the authentication database and waits for its answer; false when it did not come in time.
bool authOpened(SessionManager *m, const QString &db)
{
    return answerOf<InitResult>([&](const QObject *asker, auto done) { m->init(asker, db, done); }).has_value();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SlapdFixture::Options options;
    options.bulkPersons = kChildren;
    options.sizeLimit = 2 * kChildren;
    SlapdFixture server(options);
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the test directory: %s\n", server.error().c_str());
        return 1;
    }
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(QLatin1String(name)); };
    int failures = 0;
    {
        SessionManager manager;
        SessionManager *m = &manager;
        const QString adminPw = QStringLiteral("Adm1n#station");
        bool ok = authOpened(m, path("auth.db"))
                  && answerOf<Outcome>([&](const QObject *asker, auto done) {
                         m->createInitialAdmin(asker, QStringLiteral("admin"), adminPw, done);
                     }) == authOutcome(0)
                  && trailOpened(m, path("audit.db"), path("chain.db"), path("chain.key"))
                  && answerOf<LoginResult>([&](const QObject *asker, auto done) {
                         m->authenticate(asker, QStringLiteral("admin"), adminPw, done);
                     }).has_value();
        LdapSource source;
        source.name = QStringLiteral("bench");
        source.serverUri = QString::fromStdString(server.ldapUri());
        source.baseDn = QString::fromLatin1(SlapdFixture::kSuffix);
        source.adminBindDn = QString::fromLatin1(SlapdFixture::kReaderDn);
        source.adminPassword = QString::fromLatin1(SlapdFixture::kReaderPassword);
        source.timeoutSeconds = 10;
        const auto saved = ok ? answerOf<LdapSourceOpAnswer>(
                               [&](const QObject *asker, auto done) { m->addLdapSource(asker, source, done); })
                              : std::nullopt;
        const auto listed = saved && saved->outcome.ok() ? answerOf<LdapSourcesAnswer>(
                                [&](const QObject *asker, auto done) { m->loadSources(asker, true, done); })
                                                         : std::nullopt;
        const int sourceId = listed && !listed->sources.isEmpty() ? listed->sources.first().id : 0;
        ok = ok && sourceId > 0;
        if (!ok) {
            std::fprintf(stderr, "cannot prepare the station\n");
            return 1;
        }

        QElapsedTimer clock;
        qint64 answerAt = 0;
        LdapTreeModel model(m);
        model.sourceId = sourceId;
        // A browse answer first removes the container's loading row: the last removal under Bulk
        // before the answer is reported is where the model took the answer in.
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, [&](const QModelIndex &parent) {
            if (parent.data(LdapTreeModel::DnRole).toString() == kBulk)
                answerAt = clock.nsecsElapsed();
        });
        QTreeView view;
        view.setHeaderHidden(true);
        view.setUniformRowHeights(true);
        view.setModel(&model);
        view.resize(400, 600);
        view.show();
        std::vector<double> ours;
        QObject::connect(&model, &LdapTreeModel::childrenArrived, [&](const QString &parentDn, const Outcome &, bool) {
            if (parentDn != kBulk)
                return;
            paint(view);
            ours.push_back(double(clock.nsecsElapsed() - answerAt) / 1e6);
        });
        clock.start();

        LdapTreeNode rootNode;
        rootNode.dn = source.baseDn;
        rootNode.name = source.name;
        model.setRoot(rootNode);
        const QModelIndex domain = model.index(0, 0);
        await(&model, &LdapTreeModel::childrenArrived, [&] { view.expand(domain); });
        QModelIndex bulk;
        for (int r = 0; r < model.rowCount(domain); ++r) {
            if (model.index(r, 0, domain).data(LdapTreeModel::DnRole).toString() == kBulk)
                bulk = model.index(r, 0, domain);
        }
        if (!bulk.isValid()) {
            std::fprintf(stderr, "the test directory has no %s\n", qPrintable(kBulk));
            return 1;
        }
        await(&model, &LdapTreeModel::childrenArrived, [&] { view.expand(bulk); });
        for (int round = 1; round < kRounds; ++round)
            await(&model, &LdapTreeModel::childrenArrived, [&] { model.reload(bulk); });
        const int rows = model.rowCount(bulk);
        // The rows of the last answer, for the baseline to append.
        QList<LdapTreeNode> lastNodes;
        for (int r = 0; r < rows; ++r) {
            LdapTreeNode n;
            n.dn = model.index(r, 0, bulk).data(LdapTreeModel::DnRole).toString();
            n.name = model.index(r, 0, bulk).data().toString();
            lastNodes << n;
        }

        // The raw baseline: the same rows appended in one call to a standard item model.
        QStandardItemModel raw;
        QTreeView rawView;
        rawView.setHeaderHidden(true);
        rawView.setUniformRowHeights(true);
        rawView.setModel(&raw);
        rawView.resize(400, 600);
        rawView.show();
        const QIcon fileIcon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        std::vector<double> baseline;
        for (int round = 0; round < kRounds; ++round) {
            raw.clear();
            auto *parent = new QStandardItem(QStringLiteral("Bulk"));
            raw.appendRow(parent);
            rawView.expand(parent->index());
            paint(rawView);
            const qint64 start = clock.nsecsElapsed();
            QList<QStandardItem *> items;
            items.reserve(lastNodes.size());
            for (const LdapTreeNode &n : lastNodes) {
                auto *item = new QStandardItem(fileIcon, n.name);
                item->setData(n.dn, LdapTreeModel::DnRole);
                items << item;
            }
            parent->appendRows(items);
            paint(rawView);
            baseline.push_back(double(clock.nsecsElapsed() - start) / 1e6);
        }

        const double oursMs = median(ours);
        const double rawMs = median(baseline);
        std::printf("expand of %d children, answer to painted rows (median of %d)\n", rows, kRounds);
        std::printf("%-40s %10.2f ms   %-34s %10.2f ms   ratio %.3f\n", "LdapTreeModel + QTreeView", oursMs,
                    "QStandardItemModel + QTreeView", rawMs, oursMs / rawMs);
        std::printf("budget %.0f ms: %s\n", kBudgetMs, oursMs <= kBudgetMs ? "met" : "MISSED");
        if (rows != kChildren || ours.size() != size_t(kRounds))
            failures = 1;
        await(m, &SessionManager::loggedOut, [&] { m->logout(); });
    }
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    return failures;
}
