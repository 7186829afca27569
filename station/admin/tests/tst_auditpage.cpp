// The audit trail page against the real libraries through a real session manager, on files in a
// fresh temporary directory: queries with their filters, verification of an intact and of a
// tampered trail, and the CSV export through its save dialog.
#include "AuditModel.h"
#include "AuditPage.h"
#include "BridgeTestSupport.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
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
    QList<Box> boxes;
    QList<SaveDialog> dialogs;

private:
    void handle()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes << Box{box->icon(), box->windowTitle(), box->text()};
            box->done(QMessageBox::Ok);
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            auto *files = dialog->findChild<QFileSystemModel *>();
            auto *newFolder = dialog->findChild<QWidget *>(QStringLiteral("newFolderButton"));
            dialogs << SaveDialog{dialog->windowTitle(), QFileInfo(dialog->selectedFiles().value(0)).fileName(),
                                  dialog->nameFilters(), dialog->testOption(QFileDialog::DontUseNativeDialog),
                                  files && files->isReadOnly() && newFolder && !newFolder->isEnabled()};
            if (savePath.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(savePath);
                static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides it, QDialog does not
            }
        }
    }

    QTimer poll;
};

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
    void exportOntoStationFileSaysWhy();
    void cancelledExportSendsNothing();
    void screenshot();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    template<typename Signal>
    QVariantList ask(Signal signal, const std::function<void()> &op)
    {
        return sorvane::testing::ask(manager.get(), signal, op);
    }
    // Waits until every request posted so far has been answered.
    void settle()
    {
        ask(&SessionManager::integrityWritten, [this] { manager->writeIntegrityRecord("", "x"); });
    }
    // Writes count events and waits for the last one, however long the signing takes.
    void logMany(int count, const QString &action)
    {
        for (int i = 0; i < count; ++i)
            log(action);
        QSignalSpy written(manager.get(), &SessionManager::integrityWritten);
        manager->writeIntegrityRecord("", "x"); // answered after every event before it
        QVERIFY(written.wait(300000));
    }
    void log(const QString &action, const QString &reason = QString())
    {
        manager->logAuditEvent(action, QStringLiteral("session:admin"), {}, {}, reason, 1, 0);
    }
    void showPage();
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
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    manager = std::make_unique<SessionManager>();
    QCOMPARE(
        ask(&SessionManager::initialized, [this] { manager->init(path("auth.db")); }).value(0).value<InitResult>().code,
        0);
    QCOMPARE(ask(&SessionManager::adminCreated, [this] { manager->createInitialAdmin(kAdmin, kAdminPw); }).value(0),
             QVariant(0));
    QCOMPARE(ask(&SessionManager::auditInitialized,
                 [this] { manager->initAudit(path("audit.db"), path("chain.db"), path("chain.key")); })
                 .value(0),
             QVariant(0));
    // A refused sign-in of a name of no account leaves a failed LOGIN of "unknown" in the trail, the
    // accepted one a LOGIN of admin.
    ask(&SessionManager::authenticated, [this] { manager->authenticate("ghost", "Whatever#1"); });
    QCOMPARE(ask(&SessionManager::authenticated, [this] { manager->authenticate(kAdmin, kAdminPw); })
                 .value(0)
                 .value<LoginResult>()
                 .code,
             0);
    settle();

    model = std::make_unique<AuditModel>();
    page = std::make_unique<AuditPage>(manager.get(), model.get());
    page->resize(1100, 700);
    status = std::make_unique<QSignalSpy>(page.get(), &AuditPage::statusMessage);
    modals = std::make_unique<ModalDriver>();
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
    QSignalSpy answered(manager.get(), &SessionManager::auditQueried);
    op();
    QVERIFY(answered.wait(sorvane::testing::kAnswerWaitMs));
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
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->data(model->index(0, 2)).toString(), QStringLiteral("LOCK")); // newest first
    QCOMPARE(model->data(model->index(2, 1)).toString(), QStringLiteral("unknown"));
    QCOMPARE(model->data(model->index(2, 4)).toString(), QStringLiteral("失败"));
    QVERIFY(QRegularExpression(QStringLiteral("^共 3 条审计记录 · 最近刷新 \\d\\d:\\d\\d:\\d\\d$"))
                .match(summary())
                .hasMatch());
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("审计追踪已刷新，共 3 条"));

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
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("want"); // user names, newest first
    const QStringList all = {"admin", "admin", "admin", "unknown"};
    QTest::newRow("empty") << QString() << QString() << all;
    QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral(" \t ") << all;
    QTest::newRow("user with blanks") << QStringLiteral("  unknown ") << QString() << QStringList{"unknown"};
    QTest::newRow("action with blanks") << QString() << QStringLiteral(" LOCK  ") << QStringList{"admin"};
    QTest::newRow("both") << QStringLiteral(" admin") << QStringLiteral("LOGIN ") << QStringList{"admin"};
    QTest::newRow("no match") << QStringLiteral("nobody") << QString() << QStringList{};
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
    QCOMPARE(model->rowCount(), 2);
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
    QCOMPARE(model->rowCount(), 3);
}

// A query refused (here the session was revoked elsewhere) says so and leaves the rows shown.
void TestAuditPage::refusedQueryKeepsTheRows()
{
    showPage();
    QCOMPARE(model->rowCount(), 2);
    const QString before = summary();
    QVERIFY(sorvane::testing::execSql(path("auth.db"), "UPDATE sessions SET status = 1;"));
    status->clear();
    waitForQuery([this] { QTest::mouseClick(button(QStringLiteral("查询 / 刷新")), Qt::LeftButton); });
    QCOMPARE(model->rowCount(), 2);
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
    // The chain's opening record, the two sign-ins and 22 events.
    logMany(22, QStringLiteral("LOCK"));
    QTest::mouseClick(button(QStringLiteral("完整性校验")), Qt::LeftButton);
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("正在校验完整性哈希链（审计事件 + 实验数据）…"));
    // With what an auditor notes outside the station: the newest record, its hash, the key.
    const Box box = firstBox();
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.title, QStringLiteral("完整性校验"));
    static const QRegularExpression text(
        QStringLiteral("^校验通过：已逐条验证审计追踪 25 条链记录的哈希链与数字签名，\n"
                       "并将存储的审计事件逐条与其封存记录比对，未检测到篡改。\n\n"
                       "请将以下数值记录在工作站之外，供日后校验时比对：\n"
                       "审计追踪：最新序号 25，哈希 [0-9a-f]{16}，公钥指纹 [0-9a-f]{64}$"));
    QVERIFY2(text.match(box.text).hasMatch(), qPrintable(box.text));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("完整性校验通过（25 条）"));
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
    QTest::addColumn<int>("code");
    QTest::addColumn<qlonglong>("failedAt");
    QTest::addColumn<int>("trail");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::newRow("audit event") << -14 << 13LL << int(VerifyDetail::AuditTrail)
                                 << QStringLiteral("2026-12-16 20:00:00 的 LOGIN 事件（EVT-12）") << QString()
                                 << QStringLiteral(
                                        "检测到异常（错误码 -14）：审计追踪中的记录未通过校验：2026-12-16 20:00:00 的 "
                                        "LOGIN 事件（EVT-12）。\n审计追踪可能已被篡改。\n链序号 13。");
    QTest::newRow("stored measurement") << -14 << 0LL << int(VerifyDetail::MeasurementData)
                                        << QStringLiteral("样品 S-9（记录 MEAS-1-001）：存储的结果没有对应的链记录")
                                        << QString()
                                        << QStringLiteral(
                                               "检测到异常（错误码 -14）：测量数据中的记录未通过校验：样品 S-9（记录 "
                                               "MEAS-1-001）：存储的结果没有对应的链记录。\n测量数据可能已被篡改。");
    QTest::newRow("unreadable trail") << -12 << 0LL << int(VerifyDetail::AuditTrail) << QString() << QString()
                                      << QStringLiteral("检测到异常（错误码 -12）：审计追踪无法完成校验。");
    QTest::newRow("not signed in") << -5 << 0LL << int(VerifyDetail::NoTrail) << QString() << QString()
                                   << QStringLiteral("检测到异常（错误码 -5），校验未能完成。");
    QTest::newRow("damaged file") << -16 << 0LL << int(VerifyDetail::MeasurementData) << QString()
                                  << QStringLiteral("halvo_measurement.db")
                                  << QStringLiteral("测量数据的文件已损坏（错误码 -16）：halvo_measurement.db。\n"
                                                    "文件不能完整读出，校验未能完成：其中的记录既不能判定为完好，"
                                                    "也不能判定为已被篡改。");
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
    Q_EMIT manager->auditVerified(code, 0, failedAt, detail);
    QCOMPARE(modals->boxes.size(), 1);
    QCOMPARE(firstBox(), (Box{QMessageBox::Critical, QStringLiteral("完整性校验"), text}));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("完整性校验失败（错误码 %1）").arg(code));
}

void TestAuditPage::exportWritesWholeTrailAndCounts()
{
    // A reason with a comma, quotes and a line break is one event, however many lines it takes.
    log(QStringLiteral("LOCK"), QStringLiteral("a, \"b\"\nc"));
    logMany(AuditPage::kQueryLimit + 2, QStringLiteral("UNLOCK"));
    const qlonglong total = 2 + 1 + AuditPage::kQueryLimit + 2;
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

void TestAuditPage::exportOntoStationFileSaysWhy()
{
    // Anything in the program's folder is the station's own, a new file too.
    const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("trail.csv"));
    QVERIFY(!QFile::exists(file));
    modals->savePath = file;
    QTest::mouseClick(button(QStringLiteral("导出 CSV")), Qt::LeftButton);
    QCOMPARE(firstBox(), (Box{QMessageBox::Warning, QStringLiteral("导出失败"),
                              QStringLiteral("不能导出到工作站自身的文件：%1").arg(file)}));
    QCOMPARE(status->last().value(0).toString(), QStringLiteral("审计导出失败（错误码 %1）").arg(kExportStationFile));
    QVERIFY(!QFile::exists(file));
}

void TestAuditPage::cancelledExportSendsNothing()
{
    QSignalSpy exported(manager.get(), &SessionManager::auditExported);
    modals->savePath.clear();
    QTest::mouseClick(button(QStringLiteral("导出 CSV")), Qt::LeftButton);
    QCOMPARE(modals->dialogs.size(), 1);
    QCOMPARE(status->size(), 0);
    // Answers come in the order of the requests: once a later request is answered, an export
    // request sent by the cancelled dialog would have been answered too.
    settle();
    QCOMPARE(exported.size(), 0);
    QCOMPARE(modals->boxes.size(), 0);
    QCOMPARE(status->size(), 0);
    QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("*.csv")}), QStringList());
}

// Under HALVO_SCREENSHOT=<file.png> (and a real display) grabs the page with a few events.
void TestAuditPage::screenshot()
{
    const QString out = qEnvironmentVariable("HALVO_SCREENSHOT");
    if (out.isEmpty())
        QSKIP("set HALVO_SCREENSHOT to a PNG path to grab the page");
    manager->logAuditEvent(QStringLiteral("USER_CREATE"), QStringLiteral("user:李雷"), {}, QStringLiteral("u-2"),
                           QStringLiteral("从域导入用户"), 2, 0);
    manager->logAuditEvent(QStringLiteral("USER_UPDATE"), QStringLiteral("user:김민준"), QStringLiteral("正常"),
                           QStringLiteral("禁用"), QStringLiteral("变更用户状态"), 2, 0);
    log(QStringLiteral("LOCK"));
    log(QStringLiteral("UNLOCK"), QStringLiteral("屏幕解锁失败"));
    manager->logAuditEvent(QStringLiteral("USER_DELETE"), QStringLiteral("user:やまだ"), {}, {},
                           QStringLiteral("删除用户"), 2, 2);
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
