// The audit trail page against the real libraries through a real session manager, on files in a
// fresh temporary directory: queries with their filters, verification of an intact and of a
// tampered trail with how far it is meanwhile, the CSV export through its save dialog, and the page
// across a sign-out and the next sign-in.
#include "AuditModel.h"
#include "AuditPage.h"
#include "BridgeTestSupport.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <functional>
#include <memory>

using namespace sorvane;

namespace {

using sorvane::testing::kAdmin;
using sorvane::testing::kAdminPw;

// What a modal box showed before it was closed.
struct Box
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    bool operator==(const Box &o) const { return icon == o.icon && title == o.title && text == o.text; }
};

char *toString(const Box &box)
{
    return QTest::toString(QStringLiteral("icon %1, \"%2\": \"%3\"").arg(int(box.icon)).arg(box.title, box.text));
}

// What the save dialog proposed.
struct SaveDialog
{
    QString title;
    QString proposedName;
    QStringList filters;
    bool qtOwn = false;          // Qt's dialog, not the platform's
    bool changesNothing = false; // no delete or rename on its files, no new folder
};

// Closes every modal window as soon as it shows: message boxes with their default button, the save
// dialog with the path it is given (empty: cancelled). Records what each one showed.
class ModalDriver : public QObject
{
public:
    explicit ModalDriver(QObject *parent = nullptr) : QObject(parent)
    {
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, [this] { handle(); });
        poll.start();
    }

    QString savePath; // the answer of the next save dialog
    // When set, runs on the save dialog before it is answered (it may wait for the dialog's work).
    std::function<void(QFileDialog *)> onSaveDialog;
    QList<Box> boxes;
    QList<SaveDialog> dialogs;

private:
    void handle()
    {
        if (handling)
            return; // a wait inside onSaveDialog runs this timer too
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && qobject_cast<QFileDialog *>(box->parentWidget())) {
            // The dialog's own question whether to replace a file: its answer is the button pressed.
            if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->reject();
        } else if (box) {
            boxes << Box{box->icon(), box->windowTitle(), box->text()};
            box->done(QMessageBox::Ok);
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            auto *files = dialog->findChild<QFileSystemModel *>();
            auto *newFolder = dialog->findChild<QWidget *>(QStringLiteral("newFolderButton"));
            dialogs << SaveDialog{dialog->windowTitle(), QFileInfo(dialog->selectedFiles().value(0)).fileName(),
                                  dialog->nameFilters(), dialog->testOption(QFileDialog::DontUseNativeDialog),
                                  files && files->isReadOnly() && newFolder && !newFolder->isEnabled()};
            if (onSaveDialog) {
                const QScopedValueRollback<bool> busy(handling, true);
                onSaveDialog(dialog);
            }
            if (savePath.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(savePath);
                static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides it, QDialog does not
            }
        }
    }

    QTimer poll;
    bool handling = false;
};

// This process's POSIX locks, each as "POSIX ADVISORY READ <pid> <device:inode> <first> <last>".
// They are read descriptor by descriptor from /proc/self/fdinfo, each descriptor's list in one
// consistent read. /proc/locks lists every process's locks and is read a page at a time: when other
// processes take or drop a lock between two pages, one of ours can be skipped and seem released.
QStringList heldLocks()
{
    const QDir fds(QStringLiteral("/proc/self/fdinfo"));
    const QStringList entries = fds.entryList(QDir::Files);
    if (entries.isEmpty())
        return {QStringLiteral("/proc/self/fdinfo cannot be read")};
    QStringList out;
    for (const QString &fd : entries) {
        QFile info(fds.filePath(fd));
        // Closed since the listing: that dropped all our locks on its file.
        if (!info.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            continue;
        for (const QString &line : QString::fromLatin1(info.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!line.startsWith(QLatin1String("lock:\t")))
                continue;
            // A lock is listed under the descriptor it was taken through; the running number goes.
            QStringList fields = line.mid(6).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.size() > 4 && fields.value(1) == QLatin1String("POSIX")) {
                fields.removeFirst();
                out << fields.join(QLatin1Char(' '));
            }
        }
    }
    out.removeDuplicates();
    out.sort();
    return out;
}

// The names the dialog's file view lists in the folder it shows.
QStringList listedNames(QFileDialog *dialog)
{
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    if (!view || !view->model())
        return {QStringLiteral("no list view")};
    QStringList out;
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < view->model()->rowCount(root); ++r)
        out << view->model()->index(r, 0, root).data().toString();
    out.sort();
    return out;
}

} // namespace

class TestAuditPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void showingThePageQueries();
    void filtersAreTrimmed_data();
    void filtersAreTrimmed();
    void enterAndButtonQuery();
    void refusedQueryKeepsTheRows();
    void fullAnswerSaysOnlyTheNewestAreShown();
    void intactTrailVerifies();
    void tamperedTrailFails();
    void failureTexts_data();
    void failureTexts();
    void exportWritesWholeTrailAndCounts();
    void exportFailure();
    void exportOntoStationFileSaysWhy_data();
    void exportOntoStationFileSaysWhy();
    void cancelledExportSendsNothing();
    void saveDialogStartsInDocuments_data();
    void saveDialogStartsInDocuments();
    void saveDialogLeavesTheLocksAlone();
    void signOutAndInWithThePageShown();
    void verificationShowsHowFarItIs();
    void screenshot();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    template<typename Signal>
    QVariantList ask(Signal signal, const std::function<void()> &op)
    {
        return sorvane::testing::ask(manager.get(), signal, op);
    }
    // Waits until every request posted so far has been answered.
    void settle() { sorvane::testing::settle(manager.get()); }
    // Writes count events and waits for the last one, however long the signing takes.
    void logMany(int count, const QString &action)
    {
        for (int i = 0; i < count; ++i)
            log(action);
        // Answered after every event before it.
        QVERIFY(sorvane::testing::answerOf<IntegrityWriteAnswer>(
            [this](const QObject *asker, auto done) { manager->writeIntegrityRecord(asker, QString(), "x", done); },
            300000));
    }
    void log(const QString &action, const QString &reason = QString())
    {
        manager->logAuditEvent(this, action, QStringLiteral("session:admin"), {}, {}, reason, AuditEventType::Session,
                               AuditOutcome::Success, [](const AuditLogAnswer &) {});
    }
    void showPage();
    // The query answers the page has shown: its rows refreshed, or the refusal.
    qsizetype queryAnswers() const
    {
        return statusCount({QStringLiteral("审计追踪已刷新"), QStringLiteral("查询审计追踪失败")});
    }
    // The verification answers the page has shown.
    qsizetype verifications() const
    {
        return statusCount({QStringLiteral("完整性校验通过"), QStringLiteral("完整性校验失败")});
    }
    qsizetype statusCount(const QStringList &starts) const
    {
        qsizetype n = 0;
        for (const QVariantList &message : *status)
            n += std::any_of(starts.begin(), starts.end(),
                             [&](const QString &start) { return message.value(0).toString().startsWith(start); });
        return n;
    }
    // The fixture's station on a fresh temporary folder under the folder given.
    void openStation(const QString &under);
    void signIn();
    // The first box the page showed, once there is one; an empty box after a time-out.
    Box firstBox() const
    {
        if (!QTest::qWaitFor([this] { return !modals->boxes.isEmpty(); }, sorvane::testing::kAnswerWaitMs))
            return Box{};
        return modals->boxes.first();
    }
    QLineEdit *field(int i) const { return page->findChildren<QLineEdit *>().value(i); }
    QPushButton *button(const QString &text) const;
    QString summary() const { return page->findChild<QLabel *>(QStringLiteral("summary"))->text(); }
    // Shows the page and waits for its query to fill the table.
    void waitForQuery(const std::function<void()> &op);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SessionManager> manager;
    std::unique_ptr<AuditModel> model;
    std::unique_ptr<AuditPage> page;
    std::unique_ptr<ModalDriver> modals;
    std::unique_ptr<QSignalSpy> status;
};

void TestAuditPage::init()
{
    openStation(QDir::tempPath());
}

void TestAuditPage::openStation(const QString &under)
{
    dir = std::make_unique<QTemporaryDir>(QDir(under).filePath(QStringLiteral("auditpage-XXXXXX")));
    QVERIFY(dir->isValid());
    manager = std::make_unique<SessionManager>();
    const auto init = sorvane::testing::answerOf<InitResult>(
        [this](const QObject *asker, auto done) { manager->init(asker, path("auth.db"), done); });
    QVERIFY(init);
    QCOMPARE(init->outcome, authOutcome(0));
    QCOMPARE(sorvane::testing::answerOf<Outcome>([this](const QObject *asker, auto done) {
                 manager->initAudit(asker, path("audit.db"), path("chain.db"), path("chain.key"), done);
             }),
             auditOutcome(0));
    QCOMPARE(sorvane::testing::createFirstAdmin(manager.get()), authOutcome(0));
    // A refused sign-in of a name of no account leaves a failed LOGIN of "unknown" in the trail, the
    // accepted one a LOGIN of admin.
    sorvane::testing::signInAs(manager.get(), "ghost", "Whatever#1");
    QCOMPARE(sorvane::testing::signInAs(manager.get(), kAdmin, kAdminPw).outcome, authOutcome(0));
    settle();

    model = std::make_unique<AuditModel>();
    page = std::make_unique<AuditPage>(manager.get(), model.get());
    page->resize(1100, 700);
    status = std::make_unique<QSignalSpy>(page.get(), &AuditPage::statusMessage);
    modals = std::make_unique<ModalDriver>();
}

void TestAuditPage::signIn()
{
    QCOMPARE(sorvane::testing::signInAs(manager.get(), kAdmin, kAdminPw).outcome, authOutcome(0));
}

void TestAuditPage::cleanup()
{
    modals.reset();
    status.reset();
    page.reset();
    model.reset();
    if (manager)
        ask(&SessionManager::loggedOut, [this] { manager->logout(); });
    manager.reset();
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    dir.reset();
}

QPushButton *TestAuditPage::button(const QString &text) const
{
    for (QPushButton *b : page->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

void TestAuditPage::waitForQuery(const std::function<void()> &op)
{
    const qsizetype before = queryAnswers();
    op();
    QTRY_VERIFY_WITH_TIMEOUT(queryAnswers() > before, sorvane::testing::kAnswerWaitMs);
}

void TestAuditPage::showPage()
{
    waitForQuery([this] { page->show(); });
}

void TestAuditPage::showingThePageQueries()
{
    QCOMPARE(summary(), QStringLiteral("尚未加载审计记录"));
    log(QStringLiteral("LOCK"));
    showPage();
    QCOMPARE(model->rowCount(), 4); // with the first administrator's creation, the oldest
    QCOMPARE(model->data(model->index(0, 2)).toString(), QStringLiteral("LOCK")); // newest first
    QCOMPARE(model->data(model->index(2, 1)).toString(), QStringLiteral("unknown"));
    QCOMPARE(model->data(model->index(2, 4)).toString(), QStringLiteral("失败"));
    QVERIFY(QRegularExpression(QStringLiteral("^共 4 条审计记录 · 最近刷新 \\d\\d:\\d\\d:\\d\\d$"))
                .match(summary())
                .hasMatch());
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("审计追踪已刷新，共 4 条"));

    auto *table = page->findChild<QTableView *>();
    QCOMPARE(table->model(), model.get());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(page->findChild<QFrame *>(QStringLiteral("card"))->isAncestorOf(table));
    QCOMPARE(button(QStringLiteral("查询 / 刷新"))->objectName(), QStringLiteral("primary"));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(field(i)->property("keyboardMode").toString(), QStringLiteral("search"));
        // The placeholder is the field's only label: it must not be cut.
        QVERIFY2(field(i)->fontMetrics().horizontalAdvance(field(i)->placeholderText()) + 8 <= field(i)->width(),
                 qPrintable(field(i)->placeholderText()));
    }

    // Showing it again asks again, with the filter as it stands now.
    page->hide();
    field(0)->setText(QStringLiteral("unknown"));
    showPage();
    QCOMPARE(model->rowCount(), 1);
}

void TestAuditPage::filtersAreTrimmed_data()
{
    // clang-format off
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("want"); // user names, newest first
    const QStringList all = {"admin", "admin", "admin", "unknown", "system"};
    QTest::newRow("empty") << QString() << QString() << all;
    QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral(" \t ") << all;
    QTest::newRow("user with blanks") << QStringLiteral("  unknown ") << QString() << QStringList{"unknown"};
    QTest::newRow("action with blanks") << QString() << QStringLiteral(" LOCK  ") << QStringList{"admin"};
    QTest::newRow("both") << QStringLiteral(" admin") << QStringLiteral("LOGIN ") << QStringList{"admin"};
    QTest::newRow("no match") << QStringLiteral("nobody") << QString() << QStringList{};
    // clang-format on
}

void TestAuditPage::filtersAreTrimmed()
{
    QFETCH(QString, user);
    QFETCH(QString, action);
    QFETCH(QStringList, want);
    log(QStringLiteral("LOCK"));
    log(QStringLiteral("UNLOCK"));
    field(0)->setText(user);
    field(1)->setText(action);
    showPage();
    QStringList got;
    for (int r = 0; r < model->rowCount(); ++r)
        got << model->data(model->index(r, 1)).toString();
    QCOMPARE(got, want);
}

void TestAuditPage::enterAndButtonQuery()
{
    showPage();
    QCOMPARE(model->rowCount(), 3);
    log(QStringLiteral("LOCK"));
    field(1)->setText(QStringLiteral("LOCK"));
    waitForQuery([this] { QTest::keyClick(field(1), Qt::Key_Return); });
    QCOMPARE(model->rowCount(), 1);
    field(1)->clear();
    field(0)->setText(QStringLiteral("unknown"));
    waitForQuery([this] { QTest::keyClick(field(0), Qt::Key_Enter); });
    QCOMPARE(model->rowCount(), 1);
    field(0)->clear();
    waitForQuery([this] { QTest::mouseClick(button(QStringLiteral("查询 / 刷新")), Qt::LeftButton); });
    QCOMPARE(model->rowCount(), 4);
}

// A query refused (here the session was revoked elsewhere) says so and leaves the rows shown.
void TestAuditPage::refusedQueryKeepsTheRows()
{
    showPage();
    QCOMPARE(model->rowCount(), 3);
    const QString before = summary();
    QVERIFY(sorvane::testing::execSql(path("auth.db"), "UPDATE sessions SET status = 1;"));
    status->clear();
    waitForQuery([this] { QTest::mouseClick(button(QStringLiteral("查询 / 刷新")), Qt::LeftButton); });
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(summary(), before);
    QCOMPARE(status->size(), 1);
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("查询审计追踪失败：会话已失效，请重新登录"));
}

void TestAuditPage::fullAnswerSaysOnlyTheNewestAreShown()
{
    logMany(AuditPage::kQueryLimit, QStringLiteral("LOCK"));
    showPage();
    QCOMPARE(model->rowCount(), 1000);
    QVERIFY2(summary().startsWith(QStringLiteral("仅显示最新的 1000 条审计记录")), qPrintable(summary()));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("审计追踪已刷新，共 1000 条"));

    // A shorter answer is the whole match.
    field(0)->setText(QStringLiteral("unknown"));
    waitForQuery([this] { page->refresh(); });
    QVERIFY2(summary().startsWith(QStringLiteral("共 1 条审计记录 · ")), qPrintable(summary()));
}

void TestAuditPage::intactTrailVerifies()
{
    // The chain's opening record, the first administrator's creation, the two sign-ins and 22 events.
    logMany(22, QStringLiteral("LOCK"));
    QTest::mouseClick(button(QStringLiteral("完整性校验")), Qt::LeftButton);
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("正在校验完整性哈希链（审计事件 + 实验数据）…"));
    // With what an auditor notes outside the station: the newest record, its hash, the key.
    const Box box = firstBox();
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.title, QStringLiteral("完整性校验"));
    static const QRegularExpression text(
        QStringLiteral("^校验通过：已逐条验证审计追踪 26 条链记录的哈希链与数字签名，\n"
                       "并将存储的审计事件逐条与其封存记录比对，未检测到篡改。\n\n"
                       "请将以下数值记录在工作站之外，供日后校验时比对：\n"
                       "审计追踪：最新序号 26，哈希 [0-9a-f]{16}，公钥指纹 [0-9a-f]{64}$"));
    QVERIFY2(text.match(box.text).hasMatch(), qPrintable(box.text));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("完整性校验通过（26 条）"));
}

void TestAuditPage::tamperedTrailFails()
{
    logMany(5, QStringLiteral("LOCK")); // the worker is idle: the database can be changed behind its back
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path("audit.db").toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db,
                          "DROP TRIGGER trg_events_no_update;"
                          "UPDATE audit_events SET action = 'UNLOCK' WHERE id = 4;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);

    QTest::mouseClick(button(QStringLiteral("完整性校验")), Qt::LeftButton);
    // The text names the trail and the event as it was sealed: its time and its action. Event 4
    // is sealed in chain record 5, behind the chain's opening record.
    const Box box = firstBox();
    QCOMPARE(box.icon, QMessageBox::Critical);
    static const QRegularExpression text(QStringLiteral(
        "^检测到异常（错误码 -14）：审计追踪中的记录未通过校验：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 的 LOCK 事件（EVT-4）。\n"
        "审计追踪可能已被篡改。\n链序号 5。$"));
    QVERIFY2(text.match(box.text).hasMatch(), qPrintable(box.text));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("完整性校验失败（错误码 -14）"));
}

void TestAuditPage::failureTexts_data()
{
    // clang-format off
    QTest::addColumn<int>("code");
    QTest::addColumn<qlonglong>("failedAt");
    QTest::addColumn<int>("trail");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::newRow("audit event") << -14 << 13LL << int(VerifyDetail::AuditTrail) << QStringLiteral("2026-12-16 20:00:00 的 LOGIN 事件（EVT-12）") << QString() << QStringLiteral( "检测到异常（错误码 -14）：审计追踪中的记录未通过校验：2026-12-16 20:00:00 的 " "LOGIN 事件（EVT-12）。\n审计追踪可能已被篡改。\n链序号 13。");
    QTest::newRow("stored measurement") << -14 << 0LL << int(VerifyDetail::MeasurementData) << QStringLiteral("样品 S-9（记录 MEAS-1-001）：存储的结果没有对应的链记录") << QString() << QStringLiteral( "检测到异常（错误码 -14）：测量数据中的记录未通过校验：样品 S-9（记录 " "MEAS-1-001）：存储的结果没有对应的链记录。\n测量数据可能已被篡改。");
    QTest::newRow("unreadable trail") << -12 << 0LL << int(VerifyDetail::AuditTrail) << QString() << QString() << QStringLiteral("检测到异常（错误码 -12）：审计追踪无法完成校验。");
    QTest::newRow("not signed in") << -5 << 0LL << int(VerifyDetail::NoTrail) << QString() << QString() << QStringLiteral("检测到异常（错误码 -5），校验未能完成。");
    QTest::newRow("damaged file") << -16 << 0LL << int(VerifyDetail::MeasurementData) << QString() << QStringLiteral("halvo_measurement.db") << QStringLiteral("测量数据的文件已损坏（错误码 -16）：halvo_measurement.db。\n" "文件不能完整读出，校验未能完成：其中的记录既不能判定为完好，" "也不能判定为已被篡改。");
    // clang-format on
}

void TestAuditPage::failureTexts()
{
    QFETCH(int, code);
    QFETCH(qlonglong, failedAt);
    QFETCH(int, trail);
    QFETCH(QString, record);
    QFETCH(QString, file);
    QFETCH(QString, text);
    VerifyDetail detail;
    detail.trail = VerifyDetail::Trail(trail);
    detail.record = record;
    detail.damagedFile = file;
    AuditVerifyAnswer answer;
    answer.outcome = auditOutcome(code);
    answer.failedAt = failedAt;
    answer.detail = detail;
    page->showVerification(answer);
    QCOMPARE(modals->boxes.size(), 1);
    QCOMPARE(firstBox(), (Box{QMessageBox::Critical, QStringLiteral("完整性校验"), text}));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("完整性校验失败（错误码 %1）").arg(code));
}

void TestAuditPage::exportWritesWholeTrailAndCounts()
{
    // A reason with a comma, quotes and a line break is one event, however many lines it takes.
    log(QStringLiteral("LOCK"), QStringLiteral("a, \"b\"\nc"));
    logMany(AuditPage::kQueryLimit + 2, QStringLiteral("UNLOCK"));
    const qlonglong total = 1 + 2 + 1 + AuditPage::kQueryLimit + 2; // the first administrator first
    // The page's filter does not narrow the export.
    field(1)->setText(QStringLiteral("LOGIN"));
    showPage();
    QCOMPARE(model->rowCount(), 2);

    const QString file = path("trail.csv");
    modals->savePath = file;
    QTest::mouseClick(button(QStringLiteral("导出 CSV")), Qt::LeftButton);
    QCOMPARE(modals->dialogs.size(), 1);
    const SaveDialog dialog = modals->dialogs.first();
    QCOMPARE(dialog.title, QStringLiteral("导出审计追踪为 CSV"));
    QCOMPARE(dialog.filters, QStringList{QStringLiteral("CSV 文件 (*.csv)")});
    QVERIFY(dialog.qtOwn);
    QVERIFY(dialog.changesNothing);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^halvo_audit_\\d{8}_\\d{6}\\.csv$")).match(dialog.proposedName).hasMatch(),
        qPrintable(dialog.proposedName));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("正在导出审计追踪…"));

    QCOMPARE(firstBox(), (Box{QMessageBox::Information, QStringLiteral("导出完成"),
                              QStringLiteral("审计追踪已导出到：\n%1\n共 %2 条审计记录。").arg(file).arg(total)}));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("审计追踪已导出（%1 条）").arg(total));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll().count('\n'), 1 + total + 1); // header, the events, the broken reason
}

void TestAuditPage::exportFailure()
{
    const QString file = path("no/such/dir/trail.csv");
    modals->savePath = file;
    QTest::mouseClick(button(QStringLiteral("导出 CSV")), Qt::LeftButton);
    QCOMPARE(modals->dialogs.size(), 1);
    QCOMPARE(firstBox(),
             (Box{QMessageBox::Warning, QStringLiteral("导出失败"), QStringLiteral("导出失败（错误码 -1）。")}));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("审计导出失败（错误码 -1）"));
    QVERIFY(!QFile::exists(file));
}

void TestAuditPage::exportOntoStationFileSaysWhy_data()
{
    QTest::addColumn<QString>("file"); // in the program's folder
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // %1: the file
    // clang-format off
    QTest::newRow("new file in the program's folder") << QStringLiteral("trail.csv") << kExportProgramFolder << QStringLiteral("不能导出到工作站的程序文件夹");
    QTest::newRow("new name in a folder below it") << QStringLiteral("sub/trail.csv") << kExportProgramFolder << QStringLiteral("不能导出到工作站的程序文件夹");
    // clang-format on
}

void TestAuditPage::exportOntoStationFileSaysWhy()
{
    QFETCH(QString, file);
    QFETCH(int, code);
    QFETCH(QString, text);
    const QString program = QCoreApplication::applicationDirPath();
    std::unique_ptr<QTemporaryDir> below;
    if (file.startsWith(QLatin1String("sub/"))) {
        below = std::make_unique<QTemporaryDir>(QDir(program).filePath(QStringLiteral("sub-XXXXXX")));
        QVERIFY(below->isValid());
        file = below->filePath(file.mid(4));
    } else {
        file = QDir(program).filePath(file);
    }
    const bool existed = QFile::exists(file);
    modals->savePath = file;
    QTest::mouseClick(button(QStringLiteral("导出 CSV")), Qt::LeftButton);
    QCOMPARE(firstBox(), (Box{QMessageBox::Warning, QStringLiteral("导出失败"),
                              text.contains(QLatin1String("%1")) ? text.arg(file) : text}));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("审计导出失败（错误码 %1）").arg(code));
    QCOMPARE(QFile::exists(file), existed);
}

void TestAuditPage::cancelledExportSendsNothing()
{
    modals->savePath.clear();
    QTest::mouseClick(button(QStringLiteral("导出 CSV")), Qt::LeftButton);
    QCOMPARE(modals->dialogs.size(), 1);
    QCOMPARE(status->size(), 0);
    // Answers come in the order of the requests: once a later request is answered, an export
    // request sent by the cancelled dialog would have been answered too.
    settle();
    QCOMPARE(modals->boxes.size(), 0);
    QCOMPARE(status->size(), 0);
    QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("*.csv")}), QStringList());
}

void TestAuditPage::saveDialogStartsInDocuments_data()
{
    // clang-format off
    QTest::addColumn<bool>("documents"); // whether the home folder has its documents folder
    QTest::newRow("documents folder") << true;
    QTest::newRow("no documents folder") << false;
    // clang-format on
}

// The dialog opens on the user's own folder, never on the working folder (the program's, where the
// databases are), and proposes its name there.
void TestAuditPage::saveDialogStartsInDocuments()
{
    QFETCH(bool, documents);
    const QString home = path(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    if (documents)
        QVERIFY(QDir(home).mkdir(QStringLiteral("Documents")));
    const QByteArray homeBefore = qgetenv("HOME");
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    const QString workingBefore = QDir::currentPath();
    const auto restore = qScopeGuard([&] {
        QDir::setCurrent(workingBefore);
        qputenv("HOME", homeBefore);
        if (configBefore.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configBefore);
    });
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(home).filePath(QStringLiteral(".config"))));
    QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));

    const QString want = documents ? QDir(home).filePath(QStringLiteral("Documents")) : home;
    QString shown;
    QString proposed;
    modals->onSaveDialog = [&](QFileDialog *dialog) {
        shown = dialog->directory().absolutePath();
        proposed = dialog->selectedFiles().value(0);
    };
    QTest::mouseClick(button(QStringLiteral("导出 CSV")), Qt::LeftButton);
    QCOMPARE(modals->dialogs.size(), 1);
    QCOMPARE(shown, want);
    QCOMPARE(QFileInfo(proposed).absolutePath(), want);
    QCOMPARE(QFileInfo(proposed).fileName(), modals->dialogs.first().proposedName);
}

// Drawing the dialog opens no file of the folders it shows: closing a descriptor of a database
// would drop the station's SQLite locks on it, and another connection could then delete the live
// write-ahead log. The databases are open in a folder of the program's here, and the dialog is
// taken there, shown in both views and cancelled.
void TestAuditPage::saveDialogLeavesTheLocksAlone()
{
    cleanup();
    openStation(QCoreApplication::applicationDirPath());
    QCOMPARE(sorvane::testing::answerOf<Outcome>([this](const QObject *asker, auto done) {
                 manager->initIntegrity(asker, path("m.db"), path("m.key"), done);
             }),
             integrityOutcome(0));
    QCOMPARE(sorvane::testing::answerOf<IntegrityWriteAnswer>([this](const QObject *asker, auto done) {
                 manager->writeIntegrityRecord(asker, "m-1", "{}", done);
             })->outcome,
             integrityOutcome(0));
    QFile kept(path("kept.csv"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    showPage();
    // The page's first query done: a lock of a transaction still running would count as one the
    // station always holds.
    settle();

    const QStringList before = heldLocks();
    // Every lock held before is held still; the worker may hold more for a moment, mid-transaction.
    const auto keepsAll = [](const QStringList &now, const QStringList &held) {
        for (const QString &lock : held)
            if (!now.contains(lock)) {
                qWarning("lock no longer held: %s (held now: %s)", qPrintable(lock), qPrintable(now.join(u'|')));
                return false;
            }
        return true;
    };
    QVERIFY2(!before.isEmpty(), "the open databases hold no lock: the test would show nothing");
    QStringList listed;
    modals->onSaveDialog = [&](QFileDialog *dialog) {
        auto *files = dialog->findChild<QFileSystemModel *>();
        QVERIFY(files);
        for (QFileDialog::ViewMode mode : {QFileDialog::List, QFileDialog::Detail}) {
            dialog->setViewMode(mode);
            QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);
            dialog->setDirectory(dir->path());
            if (mode == QFileDialog::List
                && !QTest::qWaitFor([&] { return loaded.contains(QVariantList{dir->path()}); },
                                    sorvane::testing::kAnswerWaitMs))
                QFAIL("the dialog did not load the folder");
            if (!QTest::qWaitFor([&] { return listedNames(dialog).contains(QStringLiteral("kept.csv")); },
                                 sorvane::testing::kAnswerWaitMs))
                QFAIL("the dialog did not list the folder");
            // Every entry listed with its icon and its type, as drawing them asks.
            const QModelIndex folder = files->index(dir->path());
            for (int r = 0; r < files->rowCount(folder); ++r) {
                files->index(r, 0, folder).data(Qt::DecorationRole);
                files->index(r, 2, folder).data(Qt::DisplayRole);
            }
            dialog->repaint();
            QVERIFY(keepsAll(heldLocks(), before));
        }
        listed = listedNames(dialog);
        const QString shot = qEnvironmentVariable("HALVO_SCREENSHOT_DIALOG");
        if (!shot.isEmpty())
            QVERIFY(dialog->grab().save(shot));
    };
    modals->savePath.clear();
    QTest::mouseClick(button(QStringLiteral("导出 CSV")), Qt::LeftButton);
    QCOMPARE(modals->dialogs.size(), 1);
    QVERIFY(keepsAll(heldLocks(), before));
    // Of the folder's databases, keys and settings only the one file of the export's type shows.
    QCOMPARE(listed, QStringList{QStringLiteral("kept.csv")});
    // The locks still guard the live log: the trail verifies after a write.
    log(QStringLiteral("LOCK"));
    QTest::mouseClick(button(QStringLiteral("完整性校验")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(verifications(), 1, sorvane::testing::kAnswerWaitMs);
    QVERIFY(status->last().value(0).toString().startsWith(QStringLiteral("完整性校验通过")));
    QVERIFY(modals->boxes.size() >= 1);
}

// Signing out with the page shown sends no query and empties it; the next sign-in asks again.
void TestAuditPage::signOutAndInWithThePageShown()
{
    // Only a user who may use the station is shown the trail at the sign-in.
    QFile xml(path("perms.xml"));
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write("<APPLICATION NAME=\"halvo_station\"><CMDACCESS><CMD ID=\"1\" NAME=\"Operate\">"
              "<GRANT>Administrator</GRANT></CMD></CMDACCESS></APPLICATION>");
    xml.close();
    const auto imported = sorvane::testing::answerOf<AppPermImportAnswer>([&](const QObject *asker, auto done) {
        manager->importAppPermissions(asker, QStringLiteral("halvo_station"), xml.fileName(), done);
    });
    QVERIFY(imported);
    QCOMPARE(imported->outcome, authOutcome(0));
    field(0)->setText(QStringLiteral("admin"));
    showPage();
    QCOMPARE(model->rowCount(), 2); // the sign-in and the import
    status->clear();

    ask(&SessionManager::loggedOut, [this] { manager->logout(); });
    // Shown again while nobody is signed in, as the window does when it rebuilds its pages.
    page->hide();
    page->show();
    page->refresh();
    settle();
    QCOMPARE(queryAnswers(), 0);
    QCOMPARE(status->size(), 0);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(field(0)->text(), QString());
    QCOMPARE(summary(), QStringLiteral("尚未加载审计记录"));

    signIn();
    QTRY_COMPARE_WITH_TIMEOUT(queryAnswers(), 1, sorvane::testing::kAnswerWaitMs);
    QVERIFY(status->first().value(0).toString().startsWith(QStringLiteral("审计追踪已刷新")));
    // Unfiltered now: the first administrator, the refused sign-in, the sign-in, the import, the
    // sign-out and the new sign-in.
    QCOMPARE(model->rowCount(), 6);
    QCOMPARE(model->data(model->index(0, 2)).toString(), QStringLiteral("LOGIN"));
    QCOMPARE(model->data(model->index(1, 2)).toString(), QStringLiteral("LOGOUT"));
    QVERIFY2(summary().startsWith(QStringLiteral("共 6 条审计记录")), qPrintable(summary()));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("审计追踪已刷新，共 6 条"));

    // A page that is not shown waits for its showing.
    page->hide();
    ask(&SessionManager::loggedOut, [this] { manager->logout(); });
    status->clear();
    signIn();
    settle();
    QCOMPARE(queryAnswers(), 0);
}

// While a verification runs its buttons are off and the page says how far it is; a second press
// sends nothing.
void TestAuditPage::verificationShowsHowFarItIs()
{
    logMany(3000, QStringLiteral("LOCK"));
    showPage();
    QPushButton *verify = button(QStringLiteral("完整性校验"));
    QPushButton *exportCsv = button(QStringLiteral("导出 CSV"));
    auto *busy = page->findChild<QWidget *>(QStringLiteral("verifyBusy"));
    auto *text = page->findChild<QLabel *>(QStringLiteral("verifyText"));
    auto *bar = page->findChild<QProgressBar *>(QStringLiteral("verifyProgress"));
    QVERIFY(busy && text && bar);
    QVERIFY(!busy->isVisible());

    struct Seen
    {
        qlonglong checked, total;
        bool verifyOn, exportOn, busyShown;
        QString text;
        int bar;
    };
    QList<Seen> seen;
    // Runs once the page has taken the step in.
    connect(page.get(), &AuditPage::verifyProgressShown, page.get(), [&](qlonglong checked, qlonglong total) {
        seen << Seen{checked,           total,        verify->isEnabled(), exportCsv->isEnabled(),
                     busy->isVisible(), text->text(), bar->value()};
        // A press meanwhile, by mouse and by the keyboard.
        QTest::mouseClick(verify, Qt::LeftButton);
        QTest::mouseClick(exportCsv, Qt::LeftButton);
        const QString shot = qEnvironmentVariable("HALVO_SCREENSHOT_VERIFYING");
        if (!shot.isEmpty() && checked > 0 && checked < total)
            page->grab().save(shot);
    });

    QTest::mouseClick(verify, Qt::LeftButton);
    QVERIFY(!verify->isEnabled());
    QVERIFY(!exportCsv->isEnabled());
    QVERIFY(busy->isVisible());
    QTest::mouseClick(verify, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(verifications() == 1, 300000);
    settle();
    QCOMPARE(verifications(), 1);
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("完整性校验通过（%1 条）").arg(3004));
    QCOMPARE(modals->dialogs.size(), 0);

    // The chain's opening record, the first administrator, the two sign-ins and the 3000 events, in
    // steps.
    const qlonglong total = 3004;
    QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
    QCOMPARE(seen.first().checked, qlonglong(0));
    QCOMPARE(seen.last().checked, total);
    for (const Seen &s : seen) {
        QCOMPARE(s.total, total);
        QVERIFY(!s.verifyOn);
        QVERIFY(!s.exportOn);
        QVERIFY(s.busyShown);
        QCOMPARE(s.text, QStringLiteral("正在校验审计追踪：已校验 %1 / %2 条链记录").arg(s.checked).arg(total));
        QCOMPARE(s.bar, int(s.checked * 1000 / total));
    }

    // Its answer ends it: the buttons work again and the result is shown as before.
    QVERIFY(verify->isEnabled());
    QVERIFY(exportCsv->isEnabled());
    QVERIFY(!busy->isVisible());
    QCOMPARE(firstBox().icon, QMessageBox::Information);
    QCOMPARE(modals->boxes.size(), 1);
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("完整性校验通过（%1 条）").arg(total));
}

// Under HALVO_SCREENSHOT=<file.png> (and a real display) grabs the page with a few events.
void TestAuditPage::screenshot()
{
    const QString out = qEnvironmentVariable("HALVO_SCREENSHOT");
    if (out.isEmpty())
        QSKIP("set HALVO_SCREENSHOT to a PNG path to grab the page");
    manager->logAuditEvent(this, QStringLiteral("USER_CREATE"), QStringLiteral("user:李雷"), {}, QStringLiteral("u-2"),
                           QStringLiteral("从域导入用户"), AuditEventType::Admin, AuditOutcome::Success,
                           [](const AuditLogAnswer &) {});
    manager->logAuditEvent(this, QStringLiteral("USER_UPDATE"), QStringLiteral("user:김민준"), QStringLiteral("正常"),
                           QStringLiteral("禁用"), QStringLiteral("变更用户状态"), AuditEventType::Admin,
                           AuditOutcome::Success, [](const AuditLogAnswer &) {});
    log(QStringLiteral("LOCK"));
    log(QStringLiteral("UNLOCK"), QStringLiteral("屏幕解锁失败"));
    manager->logAuditEvent(this, QStringLiteral("USER_DELETE"), QStringLiteral("user:やまだ"), {}, {},
                           QStringLiteral("删除用户"), AuditEventType::Admin, AuditOutcome::Denied,
                           [](const AuditLogAnswer &) {});
    page->resize(1100, 640);
    showPage();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QVERIFY(page->grab().save(out));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringList{"Microsoft YaHei UI", "Noto Sans CJK SC", "Sans Serif"}, 10));
    TestAuditPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_auditpage.moc"
