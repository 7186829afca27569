#include "AuditPage.h"

#include "AuditModel.h"
#include "ColumnFit.h"
#include "ErrorText.h"
#include "ExportSaveDialog.h"
#include "SessionManager.h"

#include <QDateTime>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvane {

namespace {

constexpr int kWidthSampleRows = 250;

// The events in a CSV file with a header line, -1 when it cannot be read. Quoted fields may hold
// line breaks, so only a break outside quotes ends a record. Streams the file: a whole trail can be
// large.
qint64 csvRecordCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 records = 0;
    bool quoted = false;
    bool lineOpen = false;
    char chunk[64 * 1024];
    for (qint64 n; (n = file.read(chunk, sizeof chunk)) > 0;) {
        for (qint64 i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c == '"')
                quoted = !quoted; // a doubled quote flips twice
            if (c == '\n' && !quoted) {
                ++records;
                lineOpen = false;
            } else {
                lineOpen = true;
            }
        }
    }
    if (file.error() != QFileDevice::NoError)
        return -1;
    if (lineOpen)
        ++records; // a last line without its break
    return records > 0 ? records - 1 : 0;
}

} // namespace

AuditPage::AuditPage(SessionManager *sessionManager, AuditModel *auditModel, QWidget *parent)
    : QWidget(parent), session(sessionManager), model(auditModel), table(new QTableView), userFilter(new QLineEdit),
      actionFilter(new QLineEdit), verifyButton(new QPushButton(tr("完整性校验"))),
      exportButton(new QPushButton(tr("导出 CSV"))), verifyBusy(new QWidget), verifyText(new QLabel),
      verifyBar(new QProgressBar), summary(new QLabel)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *filters = new QHBoxLayout;
    filters->setSpacing(8);
    // The row's stretch would leave the fields at their size hint, too narrow for the placeholders:
    // they keep their full width.
    userFilter->setPlaceholderText(tr("按用户名过滤"));
    userFilter->setFixedWidth(180);
    actionFilter->setPlaceholderText(tr("按操作过滤（如 LOGIN）"));
    actionFilter->setFixedWidth(200);
    for (QLineEdit *field : {userFilter, actionFilter})
        field->setProperty("keyboardMode", QStringLiteral("search"));
    auto *queryButton = new QPushButton(tr("查询 / 刷新"));
    queryButton->setObjectName(QStringLiteral("primary"));
    filters->addWidget(userFilter);
    filters->addWidget(actionFilter);
    filters->addWidget(queryButton);
    filters->addStretch(1);
    filters->addWidget(verifyButton);
    filters->addWidget(exportButton);
    layout->addLayout(filters);

    // Beside the result boxes, never in their place: only how far a running verification is.
    verifyBusy->setObjectName(QStringLiteral("verifyBusy"));
    auto *busyLayout = new QHBoxLayout(verifyBusy);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->setSpacing(12);
    verifyText->setObjectName(QStringLiteral("verifyText"));
    verifyBar->setObjectName(QStringLiteral("verifyProgress"));
    verifyBar->setTextVisible(false);
    verifyBar->setFixedWidth(260);
    busyLayout->addWidget(verifyText);
    busyLayout->addWidget(verifyBar);
    busyLayout->addStretch(1);
    verifyBusy->hide();
    layout->addWidget(verifyBusy);

    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    table->setModel(model);
    table->horizontalHeader()->setStretchLastSection(true);
    // Fitting the columns is the costly part of showing a full answer: measure the visible rows and
    // their neighbours up to this many, not all 1000 (a wider cell further down is elided).
    table->horizontalHeader()->setResizeContentsPrecision(kWidthSampleRows);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    ColumnFit::keep(table);
    cardLayout->addWidget(table);
    layout->addWidget(card, 1);

    summary->setObjectName(QStringLiteral("summary"));
    summary->setText(tr("尚未加载审计记录"));
    layout->addWidget(summary);

    connect(queryButton, &QPushButton::clicked, this, &AuditPage::refresh);
    connect(userFilter, &QLineEdit::returnPressed, this, &AuditPage::refresh);
    connect(actionFilter, &QLineEdit::returnPressed, this, &AuditPage::refresh);
    connect(verifyButton, &QPushButton::clicked, this, &AuditPage::onVerify);
    connect(exportButton, &QPushButton::clicked, this, &AuditPage::onExport);

    connect(session, &SessionManager::loggedOut, this, &AuditPage::onSessionEnded);
    connect(session, &SessionManager::sessionLost, this, &AuditPage::onSessionEnded);
    // The page shown at the sign-in asks for the new user.
    connect(session, &SessionManager::authenticated, this, [this](const LoginResult &result) {
        if (result.outcome.ok() && isVisible() && sessionWorks())
            refresh();
    });
    connect(session, &SessionManager::passwordChanged, this, [this] {
        if (isVisible() && sessionWorks())
            refresh();
    });
}

bool AuditPage::sessionWorks() const
{
    return session->isLoggedIn() && session->cmdPermitted() && !session->passwordChangeDue();
}

void AuditPage::refresh()
{
    // Without a session the answer could only be a refusal.
    if (!session->isLoggedIn())
        return;
    session->queryAudit(this, userFilter->text().trimmed(), actionFilter->text().trimmed(), 0, 0,
                        [this](const AuditQueryAnswer &answer) { showQueryAnswer(answer); });
}

void AuditPage::onSessionEnded()
{
    model->clear();
    userFilter->clear();
    actionFilter->clear();
    summary->setText(tr("尚未加载审计记录"));
    setVerifying(false);
}

void AuditPage::setVerifying(bool on)
{
    verifying = on;
    verifyButton->setEnabled(!on);
    exportButton->setEnabled(!on);
    if (on) {
        verifyText->setText(tr("正在准备完整性校验…"));
        verifyBar->setRange(0, 0); // busy until the first count arrives
    }
    verifyBusy->setVisible(on);
}

void AuditPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void AuditPage::showQueryAnswer(const AuditQueryAnswer &answer)
{
    // A refused query says nothing about the trail: the rows shown stay.
    if (!answer.outcome.ok()) {
        Q_EMIT statusMessage(tr("查询审计追踪失败：%1").arg(errorText(answer.outcome)));
        return;
    }
    const QList<AuditEvent> &events = answer.events;
    model->clear();
    for (const AuditEvent &e : events)
        model->addEvent(e);

    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
    if (events.size() >= kQueryLimit)
        summary->setText(
            tr("仅显示最新的 %1 条审计记录（更早的记录未列出） · 最近刷新 %2").arg(events.size()).arg(now));
    else
        summary->setText(tr("共 %1 条审计记录 · 最近刷新 %2").arg(events.size()).arg(now));
    Q_EMIT statusMessage(tr("审计追踪已刷新，共 %1 条").arg(events.size()));
}

void AuditPage::onVerify()
{
    // One verification at a time: a second one would only queue behind it.
    if (verifying || !session->isLoggedIn())
        return;
    setVerifying(true);
    Q_EMIT statusMessage(tr("正在校验完整性哈希链（审计事件 + 实验数据）…"));
    session->verifyAudit(
        this, [this](const AuditVerifyProgress &progress) { onVerifyProgress(progress); },
        [this](const AuditVerifyAnswer &answer) { showVerification(answer); });
}

void AuditPage::onVerifyProgress(const AuditVerifyProgress &progress)
{
    if (!verifying)
        return;
    const qlonglong checked = progress.checked;
    const qlonglong total = progress.total;
    const QString what = progress.trail == VerifyDetail::MeasurementData ? tr("测量数据") : tr("审计追踪");
    verifyText->setText(tr("正在校验%1：已校验 %2 / %3 条链记录").arg(what).arg(checked).arg(total));
    // The bar counts in thousandths: a chain may hold more records than an int.
    constexpr int kSteps = 1000;
    verifyBar->setRange(0, kSteps);
    verifyBar->setValue(total > 0 ? int(std::clamp<qlonglong>(checked * kSteps / total, 0, kSteps)) : kSteps);
    Q_EMIT verifyProgressShown(checked, total);
}

void AuditPage::showVerification(const AuditVerifyAnswer &answer)
{
    setVerifying(false);
    const int code = answer.outcome.code;
    const qlonglong count = answer.count;
    const qlonglong failedAt = answer.failedAt;
    const VerifyDetail &detail = answer.detail;
    const QString title = tr("完整性校验");
    if (answer.outcome.ok()) {
        // Only what was checked: the chains, and the stored rows held against their sealed records.
        QString text = detail.measurementRecords > 0
                           ? tr("校验通过：已逐条验证审计追踪 %1 条与测量数据 %2 条链记录的哈希链与数字签名，")
                                     .arg(detail.auditRecords)
                                     .arg(detail.measurementRecords)
                                 + QLatin1Char('\n')
                                 + tr("并将存储的审计事件与 %1 条测量结果逐条与其封存记录比对，未检测到篡改。")
                                       .arg(detail.measurementsCompared)
                           : tr("校验通过：已逐条验证审计追踪 %1 条链记录的哈希链与数字签名，").arg(count)
                                 + QLatin1Char('\n') + tr("并将存储的审计事件逐条与其封存记录比对，未检测到篡改。");
        // Whoever holds a key file could seal a chain anew: a note kept outside the station shows it.
        auto note = [this](const QString &chain, const ChainNote &n) {
            return QLatin1Char('\n')
                   + tr("%1：最新序号 %2，哈希 %3，公钥指纹 %4")
                         .arg(chain)
                         .arg(n.sequence)
                         .arg(n.hash, n.keyFingerprint);
        };
        text += QLatin1String("\n\n") + tr("请将以下数值记录在工作站之外，供日后校验时比对：");
        text += note(tr("审计追踪"), detail.auditNote);
        if (detail.measurementRecords > 0)
            text += note(tr("测量数据"), detail.measurementNote);
        QMessageBox::information(this, title, text);
        Q_EMIT statusMessage(tr("完整性校验通过（%1 条）").arg(count));
        return;
    }
    const QString trail = detail.trail == VerifyDetail::AuditTrail        ? tr("审计追踪")
                          : detail.trail == VerifyDetail::MeasurementData ? tr("测量数据")
                          : detail.trail == VerifyDetail::Accounts        ? tr("认证数据库")
                                                                          : QString();
    QString text;
    if (!detail.damagedFile.isEmpty())
        text = tr("%1的文件已损坏（错误码 %2）：%3。").arg(trail).arg(code).arg(detail.damagedFile) + QLatin1Char('\n')
               + tr("文件不能完整读出，校验未能完成：其中的记录既不能判定为完好，也不能判定为已被篡改。");
    else if (trail.isEmpty())
        text = tr("检测到异常（错误码 %1），校验未能完成。").arg(code);
    else if (detail.record.isEmpty())
        text = tr("检测到异常（错误码 %1）：%2无法完成校验。").arg(code).arg(trail);
    else
        text = tr("检测到异常（错误码 %1）：%2中的记录未通过校验：%3。").arg(code).arg(trail, detail.record)
               + QLatin1Char('\n') + tr("%1可能已被篡改。").arg(trail);
    if (failedAt > 0)
        text += QLatin1Char('\n') + tr("链序号 %1。").arg(failedAt);
    QMessageBox::critical(this, title, text);
    Q_EMIT statusMessage(tr("完整性校验失败（错误码 %1）").arg(code));
}

void AuditPage::onExport()
{
    const QString proposed = QStringLiteral("halvo_audit_%1.csv")
                                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    ExportSaveDialog dialog(this, tr("导出审计追踪为 CSV"), proposed, QStringLiteral("csv"), tr("CSV 文件 (*.csv)"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty() || verifying)
        return;
    Q_EMIT statusMessage(tr("正在导出审计追踪…"));
    session->exportAuditCsv(this, path, [this](const AuditExportAnswer &answer) { onAuditExported(answer); });
}

void AuditPage::onAuditExported(const AuditExportAnswer &answer)
{
    const int code = answer.outcome.code;
    const QString &filePath = answer.filePath;
    if (!answer.outcome.ok()) {
        const QString refusal = answer.outcome.from == Library::Station ? exportRefusalText(code, filePath) : QString();
        QMessageBox::warning(this, tr("导出失败"),
                             refusal.isEmpty() ? tr("导出失败（错误码 %1）。").arg(code) : refusal);
        Q_EMIT statusMessage(tr("审计导出失败（错误码 %1）").arg(code));
        return;
    }
    // The bridge writes the whole trail; the file itself tells how many events that was.
    const qint64 written = csvRecordCount(filePath);
    QString text = tr("审计追踪已导出到：") + QLatin1Char('\n') + filePath;
    if (written >= 0)
        text += QLatin1Char('\n') + tr("共 %1 条审计记录。").arg(written);
    QMessageBox::information(this, tr("导出完成"), text);
    Q_EMIT statusMessage(written >= 0 ? tr("审计追踪已导出（%1 条）").arg(written) : tr("审计追踪已导出"));
}

} // namespace sorvane
