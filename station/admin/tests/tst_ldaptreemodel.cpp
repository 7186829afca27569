// The directory tree model against the real session manager and the project's private slapd:
// lazy expansion, placeholders, failures and retries, answers for a reset tree or removed rows,
// and locate walks. The DN chain is a pure function and has its own table.
#include "AdminSession.h"
#include "BridgeTestSupport.h"
#include "DirectorySource.h"
#include "LdapTreeModel.h"
#include "SlapdFixture.h"

#include <QAbstractItemModelTester>
#include <QIdentityProxyModel>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace sorvane;
using halvo::testing::SlapdFixture;
using sorvane::testing::AdminSession;
using sorvane::testing::kAnswerWaitMs;

namespace {

// Drives the lazily loaded directory tree model against a directory server that is started once
// for the whole run, with a fresh session, stored source and model for each test. Each test sets a
// root node and then expands containers in one of three ways: through a QTreeView, by calling
// fetchMore or reload directly, or through expand(), which waits until the loading placeholder is
// gone. Three spies record every answer, failure report and locate result: childrenArrived,
// statusMessage and located. Tests that cause structural changes wrap the model in an
// ObservedTree, so the model tester checks those changes without starting fetches of its own. The
// DN constants name a path three levels below the suffix, which the locate tests walk.
const QString kSuffix = QString::fromLatin1(SlapdFixture::kSuffix);
const QString kLabs = QStringLiteral("ou=Labs,dc=halvo,dc=test");
const QString kChemistry = QStringLiteral("ou=Chemistry,ou=Labs,dc=halvo,dc=test");
const QString kSpectroscopy = QStringLiteral("ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test");
// The locate target. Each ancestor from kLabs down is a container whose children must be fetched
// before the walk can step into the next one.
const QString kDora = QStringLiteral("uid=dora,ou=Spectroscopy,ou=Chemistry,ou=Labs,dc=halvo,dc=test");
const QString kUsers = QStringLiteral("cn=Users,dc=halvo,dc=test");

// Returns the DnRole of each row under parent, in row order. A placeholder row contributes an
// empty string, which is why a check looks for QString() in the result.
QStringList childDns(const QAbstractItemModel &m, const QModelIndex &parent)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(parent); ++r)
        out << m.index(r, 0, parent).data(LdapTreeModel::DnRole).toString();
    return out;
}

// Compares ignoring case, so a DN that comes back in other letters still matches. Returns an
// invalid index when no row matches.
QModelIndex childByDn(const QAbstractItemModel &m, const QModelIndex &parent, const QString &dn)
{
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        if (i.data(LdapTreeModel::DnRole).toString().compare(dn, Qt::CaseInsensitive) == 0)
            return i;
    }
    return QModelIndex();
}

// The model tester fetches every container it can while it walks the tree, also from inside the
// model's own insert signals, where a fetch that announces its placeholder row nests one insert in
// another. It therefore looks at the tree through an identity proxy that offers it nothing to
// fetch, and checks every structural change the tests themselves cause.
class NoFetchProxy : public QIdentityProxyModel
{
public:
    // Because the proxy reports nothing to fetch, the tester's tree walk never posts a request.
    // The tests' own fetches go straight to the model, and the proxy forwards the resulting
    // signals to the tester.
    bool canFetchMore(const QModelIndex &) const override { return false; }
    void fetchMore(const QModelIndex &) override {}
};

// Lives for one test. proxy is declared before tester, so it exists when the tester takes its
// address. The source model is attached in the constructor body after both members exist, so the
// tester also sees that attachment. Declared after the model, it is destroyed first.
struct ObservedTree
{
    explicit ObservedTree(QAbstractItemModel *model) { proxy.setSourceModel(model); }
    NoFetchProxy proxy;
    // QtTest reporting turns any broken model rule into a failure of the current test function.
    QAbstractItemModelTester tester{&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

} // namespace

// The server is shared by all tests. init rebuilds the session, the source, the model and the
// spies for every test, so no tree state or spy count carries over between tests.
class TestLdapTreeModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void ancestorDnChain_data();
    void ancestorDnChain();
    void rootAndOneBrowsePerContainer();
    void itemData();
    void emptyAndPersonRows();
    void placeholderIsNeverFetched();
    void answerAfterResetChangesNothing();
    void reloadWhileRunningAppliesBothAnswers();
    void removedRowsTakeTheirRequests();
    void failureAndRetry();
    void locateThreeLevelsDeep();
    void locateEndsAtOnce_data();
    void locateEndsAtOnce();
    void locateMissingAtLoadedLevel();
    void locateWaitsAtFailedLevel();
    void clearEndsEverything();

private:
    // The default root is the fixture's suffix, shown under the name the tests compare against.
    void setRoot(const QString &dn = kSuffix, const QString &name = QStringLiteral("corp"));
    // Fetches the children of index and waits for its answer.
    bool expand(const QModelIndex &index);
    // Waits until every request posted so far has been answered.
    void settle() { session->settle(); }
    // setRoot always produces exactly one top-level row, and that row is the root node.
    QModelIndex domain() const { return model->index(0, 0); }

    // Started in initTestCase and deleted in cleanupTestCase. A failed start ends the run before
    // any test function.
    static SlapdFixture *server;
    std::unique_ptr<AdminSession> session;
    // The id the stored reader source received. Tests add 100 to it to point the model at a source
    // that does not exist.
    int sourceId = 0;
    std::unique_ptr<LdapTreeModel> model;
    // childrenArrived carries three arguments, which the tests read by position: the parent DN,
    // the Outcome, and whether the answer was applied to the tree.
    std::unique_ptr<QSignalSpy> answers;
    std::unique_ptr<QSignalSpy> status;
    std::unique_ptr<QSignalSpy> located;
};

SlapdFixture *TestLdapTreeModel::server = nullptr;

void TestLdapTreeModel::initTestCase()
{
    server = new SlapdFixture;
    QVERIFY2(server->start(), server->error().c_str());
}

void TestLdapTreeModel::cleanupTestCase()
{
    delete server;
    server = nullptr;
}

void TestLdapTreeModel::init()
{
    session = std::make_unique<AdminSession>();
    QVERIFY(session->start());
    SessionManager *m = session->manager.get();
    sourceId = sorvane::testing::storeSource(m, sorvane::testing::readerSource(*server, QStringLiteral("corp")));
    QVERIFY(sourceId > 0);

    // sourceId is read when a request is posted, so a test can switch it between fetches and the
    // next request uses the new value.
    model = std::make_unique<LdapTreeModel>(m);
    model->sourceId = sourceId;
    // The spies are created after the model, which they connect to. cleanup destroys them before
    // the model.
    answers = std::make_unique<QSignalSpy>(model.get(), &LdapTreeModel::childrenArrived);
    status = std::make_unique<QSignalSpy>(model.get(), &LdapTreeModel::statusMessage);
    located = std::make_unique<QSignalSpy>(model.get(), &LdapTreeModel::located);
}

void TestLdapTreeModel::cleanup()
{
    // The spies go first because they are attached to the model. The model goes before the
    // session, which owns the manager the model was given.
    located.reset();
    status.reset();
    answers.reset();
    model.reset();
    session.reset();
}

// The root is handed over as a person with no children, yet the tests expect it to report children
// and to be fetchable. setRoot therefore has to treat the root as a container whatever kind and
// flag it receives.
void TestLdapTreeModel::setRoot(const QString &dn, const QString &name)
{
    LdapTreeNode root;
    root.dn = dn;
    root.name = name;
    root.kind = DirectoryNodeKind::Person; // forced to a container with children
    root.hasChildren = false;
    model->setRoot(root);
}

bool TestLdapTreeModel::expand(const QModelIndex &index)
{
    // A fetch already running (a locate walk, a view) is only awaited.
    const bool running = model->rowCount(index) == 1
                         && model->index(0, 0, index).data(LdapTreeModel::PlaceholderRole).toBool()
                         && model->index(0, 0, index).data().toString() == QStringLiteral("加载中…");
    // When nothing is running and the model offers no fetch, expand returns false without waiting.
    // That covers a loaded level, a person row, and a level that failed.
    if (!running) {
        if (!model->canFetchMore(index))
            return false;
        model->fetchMore(index);
    }
    // The persistent index keeps following the node while answers replace its rows. The wait ends
    // once the lone loading row is gone, which includes an empty answer and the failure row.
    // expand returns false if kAnswerWaitMs runs out first.
    const QPersistentModelIndex watched(index);
    return QTest::qWaitFor(
        [&] {
            return !(model->rowCount(watched) == 1
                     && model->index(0, 0, watched).data().toString() == QStringLiteral("加载中…"));
        },
        kAnswerWaitMs);
}

// Each chain runs from the topmost component down to the DN itself. Every entry is a tail of the
// split components, trimmed and rejoined with bare commas.
void TestLdapTreeModel::ancestorDnChain_data()
{
    // clang-format off
    QTest::addColumn<QString>("dn");
    QTest::addColumn<QStringList>("chain");
    // Empty and all-blank input produce no components, hence an empty chain rather than a chain
    // holding one empty entry.
    QTest::newRow("empty DN") << "" << QStringList{};
    QTest::newRow("blanks only") << "   " << QStringList{};
    QTest::newRow("one component") << "DC=x" << QStringList{"DC=x"};
    // Blanks around each component are dropped. Five components therefore give five entries, for
    // example "OU=QC,OU=Labs,DC=corp,DC=local" for the fourth.
    QTest::newRow("blanks around commas") << "CN=Ann Lee, OU=QC ,OU=Labs,DC=corp,DC=local" << QStringList{"DC=local", "DC=corp,DC=local", "OU=Labs,DC=corp,DC=local", "OU=QC,OU=Labs,DC=corp,DC=local", "CN=Ann Lee,OU=QC,OU=Labs,DC=corp,DC=local"};
    // A backslash-escaped comma stays inside its component and does not start a new level.
    QTest::newRow("escaped comma") << "CN=Lee\\, Ann,OU=QC,DC=local" << QStringList{"DC=local", "OU=QC,DC=local", "CN=Lee\\, Ann,OU=QC,DC=local"};
    // The doubled backslash is an escaped backslash, so the comma after it does split.
    QTest::newRow("escaped backslash before a comma") << "CN=a\\\\,DC=x" << QStringList{"DC=x", "CN=a\\\\,DC=x"};
    QTest::newRow("trailing backslash") << "CN=a,DC=x\\" << QStringList{"DC=x\\", "CN=a,DC=x\\"};
    // An empty component in the middle or at the front is kept as a level, giving ",DC=x". A
    // trailing comma adds no level.
    QTest::newRow("double comma") << "OU=A,,DC=x" << QStringList{"DC=x", ",DC=x", "OU=A,,DC=x"};
    QTest::newRow("trailing comma") << "OU=A,DC=x," << QStringList{"DC=x", "OU=A,DC=x"};
    QTest::newRow("leading comma") << ",DC=x" << QStringList{"DC=x", ",DC=x"};
    QTest::newRow("blank component") << "OU=A, ,DC=x" << QStringList{"DC=x", ",DC=x", "OU=A,,DC=x"};
    // clang-format on
}

// A static function of the DN alone: no server or model state is involved.
void TestLdapTreeModel::ancestorDnChain()
{
    QFETCH(QString, dn);
    QFETCH(QStringList, chain);
    QCOMPARE(LdapTreeModel::ancestorDnChain(dn), chain);
}

void TestLdapTreeModel::rootAndOneBrowsePerContainer()
{
    QTreeView view;
    view.setModel(model.get());
    setRoot();
    view.doItemsLayout(); // expand() only records the wish while a layout is pending
    // Before any expansion, the root reports children and is fetchable but holds no rows, and
    // settling shows that nothing was asked.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(domain().data().toString(), QStringLiteral("corp"));
    QVERIFY(model->hasChildren(domain()));
    QVERIFY(model->canFetchMore(domain()));
    QCOMPARE(model->rowCount(domain()), 0);
    settle();
    QCOMPARE(answers->size(), 0); // nothing is fetched before an expansion

    // Expanding in the view fetches the children. The loading placeholder appears at once, before
    // the answer.
    view.expand(domain());
    QCOMPARE(model->rowCount(domain()), 1);
    const QModelIndex loading = model->index(0, 0, domain());
    QCOMPARE(loading.data().toString(), QStringLiteral("加载中…"));
    QVERIFY(loading.data(LdapTreeModel::PlaceholderRole).toBool());
    QVERIFY(answers->wait(kAnswerWaitMs));
    QCOMPARE(answers->size(), 1);
    // The answer names the container it belongs to by its DN, here the suffix.
    QCOMPARE(answers->at(0).value(0).toString(), kSuffix);
    QVERIFY(childDns(*model, domain()).contains(kLabs));
    QVERIFY(!childDns(*model, domain()).contains(QString()));

    // Collapsing and expanding again asks nothing more; another container asks once.
    view.collapse(domain());
    // The root is loaded now, so expanding it again asks nothing. Labs is expanded twice but asked
    // once, for two answers in all.
    view.expand(domain());
    const QModelIndex labs = childByDn(*model, domain(), kLabs);
    QVERIFY(labs.isValid());
    // A fresh layout is needed before expanding Labs; otherwise the view only records the
    // expansion and no fetch happens.
    view.doItemsLayout();
    view.expand(labs);
    view.expand(labs);
    settle();
    QCOMPARE(answers->size(), 2);
    QCOMPARE(childDns(*model, labs).contains(kChemistry), true);
    QVERIFY(status->isEmpty());
}

void TestLdapTreeModel::itemData()
{
    setRoot();
    const ObservedTree observed(model.get());
    QVERIFY(expand(domain()));
    const QModelIndex users = childByDn(*model, domain(), kUsers);
    QVERIFY(expand(users));
    // The Users container's first child in the fixture data is the person eve.
    const QModelIndex eve = model->index(0, 0, users);
    QCOMPARE(eve.data().toString(), QStringLiteral("Eve Example"));
    QCOMPARE(eve.data(LdapTreeModel::DnRole).toString(), QStringLiteral("uid=eve,cn=Users,dc=halvo,dc=test"));
    QCOMPARE(eve.data(LdapTreeModel::IsPersonRole), QVariant(true));
    QCOMPARE(eve.data(LdapTreeModel::AccountRole).toString(), QStringLiteral("eve"));
    QCOMPARE(eve.data(LdapTreeModel::PlaceholderRole), QVariant(false));
    // Person rows carry an icon, an account and the person flag, but no tooltip. The Users
    // container carries an icon and no person flag.
    QVERIFY(eve.data(Qt::DecorationRole).canConvert<QIcon>());
    QVERIFY(!eve.data(Qt::ToolTipRole).isValid());
    QCOMPARE(users.data(LdapTreeModel::IsPersonRole), QVariant(false));
    QVERIFY(users.data(Qt::DecorationRole).canConvert<QIcon>());
    QCOMPARE(model->columnCount(), 1);
    QVERIFY(!model->data(QModelIndex()).isValid());
    QCOMPARE(model->parent(eve), users);
    QCOMPARE(model->parent(domain()), QModelIndex());
    // There is one root row and one column, so any other row or column at the top gives an invalid
    // index.
    QVERIFY(!model->index(1, 0).isValid());
    QVERIFY(!model->index(0, 1).isValid());
    QCOMPARE(model->rowCount(model->index(0, 0).siblingAtColumn(0)), model->rowCount(domain()));
}

void TestLdapTreeModel::emptyAndPersonRows()
{
    setRoot();
    const ObservedTree observed(model.get());
    QVERIFY(expand(domain()));
    const QModelIndex users = childByDn(*model, domain(), kUsers);
    QVERIFY(expand(users));
    const QModelIndex eve = model->index(0, 0, users);
    // A person row never offers children or a fetch.
    QVERIFY(!model->hasChildren(eve));
    QVERIFY(!model->canFetchMore(eve));

    // A group entry is a container to the directory but holds no entries below it.
    const QModelIndex groups = childByDn(*model, domain(), QStringLiteral("ou=Groups,dc=halvo,dc=test"));
    QVERIFY(expand(groups));
    const QModelIndex analysts = childByDn(*model, groups, QStringLiteral("cn=Analysts,ou=Groups,dc=halvo,dc=test"));
    QVERIFY(analysts.isValid());
    QVERIFY(model->hasChildren(analysts));
    QVERIFY(expand(analysts));
    // An empty answer counts as a success. Only after it does the group stop reporting children,
    // and it is not fetched again.
    QCOMPARE(answers->last().value(1).value<Outcome>(), authOutcome(0));
    QCOMPARE(model->rowCount(analysts), 0);
    QVERIFY(!model->hasChildren(analysts));
    QVERIFY(!model->canFetchMore(analysts));
}

void TestLdapTreeModel::placeholderIsNeverFetched()
{
    setRoot();
    // fetchMore is called without a view. The placeholder row is inserted at once.
    model->fetchMore(domain());
    const QModelIndex placeholder = model->index(0, 0, domain());
    QVERIFY(placeholder.data(LdapTreeModel::PlaceholderRole).toBool());
    QVERIFY(!model->hasChildren(placeholder));
    QVERIFY(!model->canFetchMore(placeholder));
    model->fetchMore(placeholder); // a view or a caller may still ask
    model->reload(placeholder);
    // Neither call creates rows or a request under the placeholder. The only answer is the root's.
    QCOMPARE(model->rowCount(placeholder), 0);
    settle();
    QCOMPARE(answers->size(), 1);
    QVERIFY(!childDns(*model, domain()).isEmpty());
    // Once the answer is applied, the first row under the root is a real entry, no longer the
    // placeholder.
    QVERIFY(!model->index(0, 0, domain()).data(LdapTreeModel::PlaceholderRole).toBool());
}

void TestLdapTreeModel::answerAfterResetChangesNothing()
{
    setRoot();
    model->fetchMore(domain());
    // Setting a new root while the first fetch is still running starts a new tree. The
    // rowsInserted spy is made after this so that only inserts caused by the stale answer would
    // count.
    setRoot(kSuffix, QStringLiteral("other"));
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    settle();
    QVERIFY(answers->size() >= 1);
    // The stale answer still arrives, but its applied flag is false. The new root stays unloaded
    // and can still be fetched.
    QCOMPARE(answers->last().value(2).toBool(), false); // heard, and dropped
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(domain().data().toString(), QStringLiteral("other"));
    QCOMPARE(model->rowCount(domain()), 0);
    QVERIFY(model->canFetchMore(domain()));
}

void TestLdapTreeModel::reloadWhileRunningAppliesBothAnswers()
{
    setRoot();
    const ObservedTree observed(model.get());
    QVERIFY(expand(domain()));
    const QStringList first = childDns(*model, domain());
    answers->clear();
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    // Two reloads in a row post two requests. Both answers are applied, each one replacing the
    // rows.
    model->reload(domain());
    model->reload(domain());
    settle();
    QCOMPARE(answers->size(), 2);
    // Each answer replaced the rows: a placeholder per reload, then the rows of both answers.
    int rowInserts = 0;
    // The third argument of rowsInserted is the last inserted row. A full answer of n rows ends at
    // n - 1, while the one-row placeholder ends at 0. With three root children, counting inserts
    // that end at 2 counts the applied answers. This only separates the two kinds of insert
    // because the root has more than one child.
    for (const QVariantList &a : inserted) {
        if (a.value(2).toInt() == first.size() - 1)
            ++rowInserts;
    }
    QCOMPARE(rowInserts, 2);
    QCOMPARE(childDns(*model, domain()), first);
}

void TestLdapTreeModel::removedRowsTakeTheirRequests()
{
    setRoot();
    const ObservedTree observed(model.get());
    QVERIFY(expand(domain()));
    const QModelIndex labs = childByDn(*model, domain(), kLabs);
    const QModelIndex users = childByDn(*model, domain(), kUsers);
    model->fetchMore(labs);
    model->fetchMore(users);
    // Reloading the root removes Labs and Users while their answers are still on the way.
    model->reload(domain());
    // The spy is made after reload, which inserts its placeholder synchronously. It therefore
    // counts only applied answers, and the Labs and Users answers are expected to be dropped.
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    settle();
    QCOMPARE(inserted.size(), 1); // only the root's new rows
    const QModelIndex newLabs = childByDn(*model, domain(), kLabs);
    QVERIFY(newLabs.isValid());
    // The Labs row that replaced the old one starts unloaded and fetchable.
    QCOMPARE(model->rowCount(newLabs), 0);
    QVERIFY(model->canFetchMore(newLabs));
    QCOMPARE(model->rowCount(childByDn(*model, domain(), kUsers)), 0);

    // The same when the removal is the answer replacing the rows of an earlier one.
    QVERIFY(expand(newLabs));
    const QModelIndex chemistry = childByDn(*model, newLabs, kChemistry);
    model->fetchMore(chemistry);
    model->reload(newLabs);
    // Cleared after reload for the same reason: only the Labs answer should insert rows, not the
    // Chemistry answer that was still on its way.
    inserted.clear();
    settle();
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(model->rowCount(childByDn(*model, newLabs, kChemistry)), 0);
}

void TestLdapTreeModel::failureAndRetry()
{
    model->sourceId = sourceId + 100; // no such source
    setRoot();
    const ObservedTree observed(model.get());
    // The failure row ends the wait, so expand still returns true.
    QVERIFY(expand(domain()));
    const Outcome failure = answers->last().value(1).value<Outcome>();
    QVERIFY(!failure.ok());
    // A failure leaves a single placeholder row with the failure text, no icon and an empty DN. It
    // also reports the error text of the outcome once through statusMessage.
    QCOMPARE(model->rowCount(domain()), 1);
    const QModelIndex failed = model->index(0, 0, domain());
    QCOMPARE(failed.data().toString(), QStringLiteral("展开失败，双击重试"));
    QVERIFY(failed.data(LdapTreeModel::PlaceholderRole).toBool());
    QVERIFY(!failed.data(Qt::DecorationRole).isValid());
    QCOMPARE(failed.data(LdapTreeModel::DnRole).toString(), QString());
    QCOMPARE(status->size(), 1);
    QCOMPARE(status->at(0).value(0).toString(), errorText(failure));
    // A failed level offers no fetch, so only reload retries it.
    QVERIFY(!model->canFetchMore(domain()));

    model->sourceId = sourceId;
    // The failed row's parent is the root. Reload puts the loading placeholder back at once.
    model->reload(model->parent(failed));
    QCOMPARE(model->index(0, 0, domain()).data().toString(), QStringLiteral("加载中…"));
    settle();
    QVERIFY(childDns(*model, domain()).contains(kLabs));
    // A successful retry adds no status message.
    QCOMPARE(status->size(), 1);
}

void TestLdapTreeModel::locateThreeLevelsDeep()
{
    setRoot();
    const ObservedTree observed(model.get());
    answers->clear();
    // The target is given in upper case, so the walk has to match DNs ignoring case.
    model->locate(kDora.toUpper());
    QTRY_COMPARE_WITH_TIMEOUT(located->size(), 1, kAnswerWaitMs);
    // One level after the other: the root, Labs, Chemistry, Spectroscopy.
    QCOMPARE(answers->size(), 4);
    QStringList asked;
    for (const QVariantList &a : *answers)
        asked << a.value(0).toString();
    // Each request waits for the one before it, so the asked DNs come in tree order from the
    // suffix down.
    QCOMPARE(asked, (QStringList{kSuffix, kLabs, kChemistry, kSpectroscopy}));
    const QModelIndex target = located->at(0).value(0).value<QModelIndex>();
    QCOMPARE(target.data(LdapTreeModel::DnRole).toString(), kDora);
    QCOMPARE(target.data(LdapTreeModel::AccountRole).toString(), QStringLiteral("dora"));
    // Settling proves the walk reports its target once and then stops.
    settle();
    QCOMPARE(located->size(), 1);
    QVERIFY(status->isEmpty());

    // The path is loaded now: a second walk ends inside the call.
    model->locate(kDora);
    // The walk finishes synchronously, before locate returns, and points at the same row.
    QCOMPARE(located->size(), 2);
    QCOMPARE(located->at(1).value(0).value<QModelIndex>(), target);
}

void TestLdapTreeModel::locateEndsAtOnce_data()
{
    // clang-format off
    QTest::addColumn<QString>("rootDn");
    QTest::addColumn<QString>("dn");
    QTest::addColumn<bool>("found");
    // Each row ends inside locate: either the root itself is located, or a status message reports
    // a DN outside the root.
    QTest::newRow("the root itself") << kSuffix << kSuffix << true;
    QTest::newRow("the root in other letters") << kSuffix << QStringLiteral("DC=Halvo,DC=Test") << true;
    QTest::newRow("outside the root") << kSuffix << QStringLiteral("uid=x,dc=other,dc=test") << false;
    // The root's DN is compared as stored, so a blank after its comma no longer prefixes the
    // target and the walk is refused.
    QTest::newRow("root stored with blanks") << QStringLiteral("dc=halvo, dc=test") << kDora << false;
    // An empty DN is refused the same way, and its message carries an empty DN.
    QTest::newRow("empty DN") << kSuffix << QString() << false;
    // clang-format on
}

// No row ever asks the server, which shows that these cases never start a fetch.
void TestLdapTreeModel::locateEndsAtOnce()
{
    QFETCH(QString, rootDn);
    QFETCH(QString, dn);
    QFETCH(bool, found);
    setRoot(rootDn);
    model->locate(dn);
    if (found) {
        QCOMPARE(located->size(), 1);
        QCOMPARE(located->at(0).value(0).value<QModelIndex>(), domain());
        QVERIFY(status->isEmpty());
    } else {
        QCOMPARE(located->size(), 0);
        QCOMPARE(status->size(), 1);
        QCOMPARE(status->at(0).value(0).toString(), QStringLiteral("目标不在当前域根下：%1").arg(dn));
    }
    settle();
    QCOMPARE(answers->size(), 0);
}

void TestLdapTreeModel::locateMissingAtLoadedLevel()
{
    setRoot();
    const QString missing = QStringLiteral("ou=Nowhere,ou=Labs,dc=halvo,dc=test");
    // The walk fetches the root and Labs, which makes two answers. It then finds no Nowhere row
    // under the loaded Labs level and reports that missing ancestor, not the full target DN.
    model->locate(QStringLiteral("uid=x,") + missing);
    QTRY_COMPARE_WITH_TIMEOUT(status->size(), 1, kAnswerWaitMs);
    QCOMPARE(status->at(0).value(0).toString(), QStringLiteral("在树中未找到：%1").arg(missing));
    settle();
    QCOMPARE(answers->size(), 2);
    QCOMPARE(located->size(), 0);
}

void TestLdapTreeModel::locateWaitsAtFailedLevel()
{
    model->sourceId = sourceId + 100;
    setRoot();
    // The root fetch fails. The walk neither reports the failure again nor gives up.
    model->locate(kDora);
    QVERIFY(answers->wait(kAnswerWaitMs));
    settle();
    QCOMPARE(status->size(), 1); // the failure, and nothing from the waiting walk
    QCOMPARE(located->size(), 0);
    model->sourceId = sourceId;
    // Once the level loads, the waiting walk continues on its own and reaches its target without a
    // further locate call.
    model->reload(domain());
    QTRY_COMPARE_WITH_TIMEOUT(located->size(), 1, kAnswerWaitMs);
    QCOMPARE(located->at(0).value(0).value<QModelIndex>().data(LdapTreeModel::DnRole).toString(), kDora);
    QCOMPARE(status->size(), 1);
}

void TestLdapTreeModel::clearEndsEverything()
{
    setRoot();
    const ObservedTree observed(model.get());
    model->locate(kDora);
    // clear removes the tree and ends the running walk, so its answers later locate nothing.
    model->clear();
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(!model->hasChildren());
    settle();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(located->size(), 0);
    // With no root, locate neither walks nor reports anything.
    model->locate(kDora); // no root: nothing at all
    QVERIFY(status->isEmpty());
}

QTEST_MAIN(TestLdapTreeModel)
#include "tst_ldaptreemodel.moc"
