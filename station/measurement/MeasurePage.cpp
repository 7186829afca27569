#include "MeasurePage.h"

#include "ErrorText.h"
#include "IntegrityRecord.h"
#include "MeasurementModel.h"
#include "MeasurementStore.h"
#include "ProductName.h"
#include "ResourcePanel.h"
#include "SessionManager.h"
#include "SpectrumChart.h"
#include "TolvarEngine.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

namespace sorvane {

namespace {

const QString kMeasureCmd = QStringLiteral("Measure");
const QString kClearCmd = QStringLiteral("ClearData");

// Each widget is made under the parent it stays with: moving a built tree under the page would
// style it a second time (and make the sample list build its popup ahead).
QFrame *card(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("card"));
    return frame;
}

QLabel *namedLabel(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton *namedButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

MeasurePage::MeasurePage(TolvarEngine *engine, MeasurementModel *model, MeasurementStore *store,
                         SessionManager *session, QWidget *parent)
    : QWidget(parent), engine(engine), results(model), store(store), session(session)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    QFrame *controls = card(this);
    auto *controlRow = new QHBoxLayout(controls);
    controlRow->addWidget(namedLabel(tr("样品类型："), "sectionTitle", controls));
    sampleType = new QComboBox(controls);
    sampleType->addItems({tr("dsDNA"), tr("ssDNA"), tr("RNA"), tr("Protein"), tr("Protein-BCA"), tr("Custom")});
    controlRow->addWidget(sampleType);
    controlRow->addStretch(1);
    clearButton = namedButton(tr("清除曲线"), "secondary", controls);
    blankButton = namedButton(tr("空白校准"), "secondary", controls);
    measureButton = namedButton(tr("测量"), "primary", controls);
    controlRow->addWidget(clearButton);
    controlRow->addWidget(blankButton);
    controlRow->addWidget(measureButton);
    layout->addWidget(controls);

    storeNotice = namedLabel(QString(), "hint", this);
    storeNotice->setWordWrap(true);
    storeNotice->hide();
    layout->addWidget(storeNotice);

    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    QFrame *spectrumCard = card(this);
    auto *spectrumLayout = new QVBoxLayout(spectrumCard);
    spectrumLayout->setSpacing(10);
    spectrumLayout->addWidget(namedLabel(tr("吸光度光谱 (220–350 nm)"), "sectionTitle", spectrumCard));
    chart = new SpectrumChart(spectrumCard);
    spectrumLayout->addWidget(chart, 1);
    row->addWidget(spectrumCard, 1);

    QFrame *figures = card(this);
    figures->setFixedWidth(200);
    auto *figureLayout = new QVBoxLayout(figures);
    figureLayout->setSpacing(10);
    const auto addFigure = [figures, figureLayout](const QString &caption) {
        QLabel *captionLabel = namedLabel(caption, "metricLabel", figures);
        auto *value = namedLabel(QStringLiteral("—"), "metric", figures);
        figureLayout->addWidget(captionLabel);
        figureLayout->addWidget(value);
        return std::pair{captionLabel, value};
    };
    std::tie(unitCaption, concentrationValue) = addFigure(tr("浓度 (ng/μL)"));
    a260Value = addFigure(tr("A260 (核酸)")).second;
    a280Value = addFigure(tr("A280 (蛋白)")).second;
    ratio260280Value = addFigure(tr("A260/A280 (纯度)")).second;
    ratio260230Value = addFigure(tr("A260/A230 (纯度)")).second;
    figureLayout->addStretch(1);
    row->addWidget(figures);
    layout->addLayout(row, 1);

    layout->addWidget(new ResourcePanel(this));

    connect(measureButton, &QPushButton::clicked, this, &MeasurePage::onMeasure);
    connect(clearButton, &QPushButton::clicked, this, &MeasurePage::onClear);
    connect(sampleType, &QComboBox::currentIndexChanged, this, &MeasurePage::onSampleTypeChanged);

    connect(engine, &TolvarEngine::measurementCompleted, this, &MeasurePage::onMeasurementCompleted);
    connect(engine, &TolvarEngine::spectrumReady, this, &MeasurePage::onSpectrumReady);
    // An answer belongs to the session that asked: once that session has ended or another has begun,
    // whatever answer is still on its way is stale.
    connect(session, &SessionManager::loggedOut, this, &MeasurePage::dropPending);
    connect(session, &SessionManager::sessionLost, this, &MeasurePage::dropPending);
    connect(session, &SessionManager::authenticated, this, &MeasurePage::dropPending);
}

void MeasurePage::resetForNewSession()
{
    for (QLabel *figure : {concentrationValue, a260Value, a280Value, ratio260280Value, ratio260230Value})
        figure->setText(QStringLiteral("—"));
    chart->clearCurves();
    keptSpectrum.clear();
    dropPending();
}

void MeasurePage::dropPending()
{
    pendingCommand.clear();
    awaitingPermission = false;
}

void MeasurePage::onMeasure()
{
    // A later result is never stored before an earlier sealed one, so that a sealed result without
    // its row is always among the newest: the next start stores those from their records.
    if (!storeSealed()) {
        if (!unstored.isEmpty())
            Q_EMIT statusMessage(
                tr("测量结果 %1 仍未能保存到测量数据库，未进行新的测量").arg(unstored.first().result.sampleId));
        return;
    }
    request(kMeasureCmd);
}

void MeasurePage::onClear()
{
    request(kClearCmd);
}

void MeasurePage::request(const QString &command)
{
    pendingCommand = command;
    awaitingPermission = true;
    session->checkCmdPermission(this, QString::fromLatin1(kProgramName), command,
                                [this](const CmdPermAnswer &answer) { onCmdPermChecked(answer); });
}

void MeasurePage::onSampleTypeChanged(int index)
{
    engine->setSampleType(static_cast<SampleType>(index));
    const bool protein = index == SampleProtein || index == SampleProteinBca;
    unitCaption->setText(protein ? tr("浓度 (mg/mL)") : tr("浓度 (ng/μL)"));
    Q_EMIT statusMessage(tr("样品类型已切换：%1").arg(sampleType->currentText()));
}

void MeasurePage::onCmdPermChecked(const CmdPermAnswer &answer)
{
    Q_EMIT commandChecked(answer);
    if (!awaitingPermission || answer.cmdId != pendingCommand)
        return;
    const QString command = pendingCommand;
    dropPending();

    // A database that could not be read says nothing of the user's rights.
    if (isStorageFailure(answer.outcome.code)) {
        QMessageBox::warning(this, tr("存储故障"), storageFailureText(answer.outcome.code));
        Q_EMIT statusMessage(tr("权限检查失败：存储故障"));
        return;
    }
    if (!answer.outcome.ok() || !answer.granted) {
        QMessageBox::warning(this, tr("权限不足"), tr("您没有执行此操作的权限（%1）。").arg(command));
        Q_EMIT statusMessage(tr("权限检查失败"));
        return;
    }
    if (command == kMeasureCmd) {
        if (!claimSampleId())
            return;
        Q_EMIT statusMessage(tr("正在测量…"));
        engine->measure(1.0);
    } else {
        chart->clearCurves();
        Q_EMIT statusMessage(tr("已清除光谱曲线"));
    }
}

void MeasurePage::onSpectrumReady(const SpectralData &spectrum)
{
    keptSpectrum = spectrum;
}

bool MeasurePage::claimSampleId()
{
    if (!store->isOpen())
        return true;
    int code = 0;
    const qint64 number = store->claimSampleNumber(&code);
    if (code != 0) {
        QMessageBox::warning(this, tr("测量未进行"),
                             tr("无法从测量数据库分配样品编号（错误码 %1），未进行测量。").arg(code));
        Q_EMIT statusMessage(tr("测量未进行：无法读取测量数据库"));
        return false;
    }
    // Every number before it is handed out already, this run's own included: the engine's next
    // automatic id is this one.
    engine->continueSampleIdsAfter(number - 1);
    return true;
}

void MeasurePage::onMeasurementCompleted(const MeasurementResult &measured)
{
    // The engine knows nobody; the stored and sealed result names who measured. The figures are
    // kept as the record seals them, so that the row holds exactly what was sealed.
    MeasurementResult result = measured;
    result.userName = session->username();
    result = sealedForm(result);
    concentrationValue->setText(QString::number(result.concentration, 'f', 2));
    a260Value->setText(QString::number(result.a260, 'f', 3));
    a280Value->setText(QString::number(result.a280, 'f', 3));
    ratio260280Value->setText(QString::number(result.ratio260_280, 'f', 2));
    ratio260230Value->setText(QString::number(result.ratio260_230, 'f', 2));
    chart->addCurve(result.sampleId, keptSpectrum);

    // Sealed first, stored second: a station that stops between the two leaves a record whose row
    // the next start restores, never a row that no record vouches for. The results table lists
    // the result once it is stored.
    const QString recordId = store->drawRecordId();
    if (recordId.isEmpty()) {
        reportUnsaved(result, tr("测量结果 %1 未能保存到测量数据库，也未写入完整性记录。").arg(result.sampleId));
        return;
    }
    // A session change does not drop the answer: the measurement was made.
    session->writeIntegrityRecord(this, recordId, integrityRecord(recordId, result),
                                  [this, result](const IntegrityWriteAnswer &answer) { onSealed(answer, result); });
}

void MeasurePage::onSealed(const IntegrityWriteAnswer &answer, const MeasurementResult &result)
{
    const QString &recordId = answer.recordId;
    const int code = answer.outcome.code;
    if (!answer.outcome.ok()) {
        reportUnsaved(
            result,
            tr("测量结果 %1 未能写入完整性记录（错误码 %2），结果未保存到测量数据库。").arg(result.sampleId).arg(code));
        return;
    }
    unstored.append({recordId, result});
    storeSealed();
}

bool MeasurePage::storeSealed()
{
    while (!unstored.isEmpty()) {
        Unstored &next = unstored.first();
        // A row already there is the one restored from this very record meanwhile; it is listed at
        // the next load of the history.
        int code = 0;
        const bool restored = store->contains(next.recordId, &code);
        if (code == 0 && !restored)
            store->insertAs(next.recordId, next.result, true, &code);
        if (code != 0) {
            showStoreNotice(code);
            if (next.failed)
                return false;
            next.failed = true;
            // The box waits in an event loop of its own, where answers may change the list.
            const QString sampleId = next.result.sampleId;
            Q_EMIT statusMessage(tr("测量完成：%1（结果尚未保存）").arg(sampleId));
            QMessageBox::warning(this, tr("保存失败"),
                                 tr("测量结果 %1 已写入完整性记录，但未能保存到测量数据库（错误码 %2）。"
                                    "按「测量」时先重试保存，保存成功之前不进行新的测量。")
                                     .arg(sampleId)
                                     .arg(code));
            return false;
        }
        const Unstored stored = unstored.takeFirst();
        // Nobody's table is shown between sessions; the next sign-in loads the history.
        if (!restored && session->isLoggedIn())
            results->addMeasurement(stored.result);
        Q_EMIT statusMessage(stored.failed ? tr("测量结果 %1 已保存到测量数据库").arg(stored.result.sampleId)
                                           : tr("测量完成：%1").arg(stored.result.sampleId));
    }
    storeNotice->hide();
    return true;
}

void MeasurePage::showStoreNotice(int code)
{
    QStringList samples;
    for (const Unstored &u : unstored)
        samples << u.result.sampleId;
    storeNotice->setText(tr("测量结果 %1 已写入完整性记录，尚未保存到测量数据库（错误码 %2）。"
                            "按「测量」重试保存；保存成功之前不进行新的测量。")
                             .arg(samples.join(tr("、")))
                             .arg(code));
    storeNotice->show();
}

void MeasurePage::reportUnsaved(const MeasurementResult &result, const QString &why)
{
    QMessageBox::warning(this, tr("保存失败"), why);
    Q_EMIT statusMessage(tr("测量完成：%1（结果未保存）").arg(result.sampleId));
}

} // namespace sorvane
