// The measure page against the real session manager on temporary files, with the station's own
// permission declaration imported and the first administrator signed in; writes to the measurement
// database fail on demand through a file layer under SQLite. With HALVO_SCREENSHOT_DIR set, the
// page before and after two measurements, and then while a third, sealed, waits for its row, is
// also written there as measure-page-empty.png, measure-page.png and measure-page-unstored.png to
// be looked at.
#include "MeasurePage.h"

#include "AdminSession.h"
#include "BridgeTestSupport.h"
#include "IntegrityRecord.h"
#include "Look.h"
#include "MeasurementModel.h"
#include "MeasurementStore.h"
#include "MeasurementTestSupport.h"
#include "ModalAnswerer.h"
#include "ResourcePanel.h"
#include "SpectrumChart.h"
#include "StderrCapture.h"
#include "TolvarEngine.h"
#include "WriteFaults.h"

#include <orvik_integrity.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

const QString kMeasure = QStringLiteral("Measure");
const QString kClear = QStringLiteral("ClearData");

} // namespace

class TstMeasurePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void buildsCardsAndFigures();
    void sampleTypeSetsEngineAndCaption();
    void grantedMeasureShowsChartsListsStoresAndSeals();
    void grantedClearEmptiesChartOnly();
    void laterPressReplacesPendingCommand();
    void denied_data();
    void denied();
    void unreadableRightsAreAStorageFailure();
    void staleAnswerOfEndedSessionIsIgnored_data();
    void staleAnswerOfEndedSessionIsIgnored();
    void answersNotAskedForChangeNothing();
    void resetForNewSessionClearsFigures();
    void failedStoreSaysSoAndWritesNoRecord();
    void failedSealStoresNothing();
    void unclaimableSampleIdMeasuresNothing();
    void failedStoreWriteBetweenTwoGoodOnes();
    void stationStoppedBetweenSealAndStoreIsRestored();
    void unstoredResultIsRestoredOnceAtNextStart();
    void sampleIdsGoOnAcrossStarts();
    void editedRowFailsVerification_data();
    void editedRowFailsVerification();
    void blankCalibrationDoesNothing();
    void rendersMeasuredPage();

private:
    MeasurePage *makePage();
    // Presses a button and waits for the page's status text that ends the command.
    bool pressAndWait(QPushButton *button, const QString &finalStatus);
    // Number of records in the measurement chain, its first record included.
    qint64 chainRecords() const;
    // The answers of a verification and of attaching the store at path; a failure after a time-out.
    AuditVerifyAnswer verify() const;
    StoreAttachAnswer attach(const QString &path) const;
    QLabel *figure(int i) const { return page->findChildren<QLabel *>(QStringLiteral("metric")).value(i); }
    QPushButton *button(const QString &text) const;
    // The sample ids of the results table and of the stored rows in the order they were stored.
    QStringList listed() const;
    QStringList storedInOrder() const;
    // The statuses emitted so far.
    QStringList statuses() const;
    // A new run of the station on the same files: new engine, new store connection, new page.
    void restart();
    QString storePath() const { return session->path("halvo_measurement.db"); }
    // Fails the store's writes from the moment the next measurement has claimed its sample id, so
    // that the write of its row is the first to fail.
    void armStoreFaultAfterClaim();

    std::unique_ptr<AdminSession> session;
    std::unique_ptr<TolvarEngine> engine;
    std::unique_ptr<MeasurementModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<MeasurementStore> store;
    std::unique_ptr<ModalAnswerer> boxes;
    std::unique_ptr<QSignalSpy> status;
    MeasurePage *page = nullptr;
    WriteFaults *faults = nullptr;
};

void TstMeasurePage::initTestCase()
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringList{QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"),
                                            QStringLiteral("Sans Serif")},
                                10));
    faults = &WriteFaults::install();
}

void TstMeasurePage::init()
{
    session = std::make_unique<AdminSession>();
    QVERIFY(session->start());
    SessionManager *m = session->manager.get();
    const auto imported = answerOf<AppPermImportAnswer>([m](const QObject *asker, auto done) {
        m->importAppPermissions(asker, QStringLiteral("halvo_station"), QStringLiteral(HALVO_STATION_DECLARATION),
                                done);
    });
    QVERIFY(imported);
    QCOMPARE(imported->outcome, authOutcome(0));
    QCOMPARE(answerOf<Outcome>([this, m](const QObject *asker, auto done) {
                 m->initIntegrity(asker, session->path("measure-chain.db"), session->path("measure-chain.key"), done);
             }),
             integrityOutcome(0));
    engine = std::make_unique<TolvarEngine>();
    model = std::make_unique<MeasurementModel>();
    tester = std::make_unique<QAbstractItemModelTester>(model.get());
    store = std::make_unique<MeasurementStore>();
    QCOMPARE(store->open(session->path("halvo_measurement.db")), 0);
    QCOMPARE(attach(session->path("halvo_measurement.db")).outcome.code, 0);
    boxes = std::make_unique<ModalAnswerer>();
    page = makePage();
}

void TstMeasurePage::cleanup()
{
    faults->disarm();
    if (boxes)
        QVERIFY2(boxes->unexpected.isEmpty(), qPrintable(boxes->unexpected.join(QLatin1Char('\n'))));
    status.reset();
    delete page;
    page = nullptr;
    boxes.reset();
    store.reset();
    tester.reset();
    model.reset();
    engine.reset();
    session.reset();
}

MeasurePage *TstMeasurePage::makePage()
{
    auto *p = new MeasurePage(engine.get(), model.get(), store.get(), session->manager.get());
    status = std::make_unique<QSignalSpy>(p, &MeasurePage::statusMessage);
    return p;
}

QPushButton *TstMeasurePage::button(const QString &text) const
{
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

bool TstMeasurePage::pressAndWait(QPushButton *pressed, const QString &finalStatus)
{
    if (!pressed)
        return false;
    QTest::mouseClick(pressed, Qt::LeftButton);
    for (int i = 0; i < 50; ++i) {
        for (const QVariantList &args : *status)
            if (args.value(0).toString() == finalStatus)
                return true;
        if (!status->wait(kAnswerWaitMs))
            return false;
    }
    return false;
}

QStringList TstMeasurePage::listed() const
{
    QStringList ids;
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->index(row, 0).data().toString();
    return ids;
}

QStringList TstMeasurePage::storedInOrder() const
{
    QStringList ids;
    for (const QVariantList &row : querySql(storePath(), "SELECT sample_id FROM measurements ORDER BY rowid;"))
        ids << row.value(0).toString();
    return ids;
}

QStringList TstMeasurePage::statuses() const
{
    QStringList texts;
    for (const QVariantList &args : *status)
        texts << args.value(0).toString();
    return texts;
}

void TstMeasurePage::restart()
{
    delete page;
    page = nullptr;
    engine = std::make_unique<TolvarEngine>();
    store = std::make_unique<MeasurementStore>();
    QCOMPARE(store->open(storePath()), 0);
    page = makePage();
}

AuditVerifyAnswer TstMeasurePage::verify() const
{
    SessionManager *m = session->manager.get();
    return answerOf<AuditVerifyAnswer>([m](const QObject *asker, auto done) { m->verifyAudit(asker, {}, done); })
        .value_or(AuditVerifyAnswer{kNoAnswer, 0, 0, {}});
}

StoreAttachAnswer TstMeasurePage::attach(const QString &path) const
{
    SessionManager *m = session->manager.get();
    return answerOf<StoreAttachAnswer>(
               [m, path](const QObject *asker, auto done) { m->attachMeasurementStore(asker, path, done); })
        .value_or(StoreAttachAnswer{kNoAnswer, 0, 0, {}});
}

qint64 TstMeasurePage::chainRecords() const
{
    session->settle(); // every write posted so far has been answered
    orvik_integrity_ctx *ctx = nullptr;
    if (orvik_integrity_open(session->path("measure-chain.db").toUtf8().constData(),
                             session->path("measure-chain.key").toUtf8().constData(), &ctx)
        != 0)
        return -1;
    int64_t total = 0, firstBad = 0;
    const int code = orvik_integrity_verify_chain(ctx, &total, &firstBad);
    orvik_integrity_close(ctx);
    return code == 0 ? total : -1;
}

void TstMeasurePage::buildsCardsAndFigures()
{
    // The page carries no sheet of its own: the station's look gives its cards 16 pixels of padding
    // inside their border, its buttons and sample list 36 pixels of height inside theirs.
    QCOMPARE(page->styleSheet(), QString());
    qApp->setStyleSheet(globalStyleSheet());
    page->ensurePolished();
    for (QFrame *card : page->findChildren<QFrame *>(QStringLiteral("card")))
        QCOMPARE(card->contentsRect().topLeft(), QPoint(17, 17));
    QPushButton *measure = button("测量");
    QCOMPARE(measure->sizeHint(), QSize(measure->fontMetrics().horizontalAdvance(measure->text()) + 42, 38));
    auto *sampleList = page->findChild<QComboBox *>();
    QCOMPARE(sampleList->sizeHint().height(), 38);
    qApp->setStyleSheet(QString());
    auto *layout = qobject_cast<QVBoxLayout *>(page->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(20, 20, 20, 20));
    QCOMPARE(layout->spacing(), 16);
    QCOMPARE(layout->count(), 4);

    // Control card: title, sample types, stretch, then clear, blank and measure.
    auto *controls = qobject_cast<QFrame *>(layout->itemAt(0)->widget());
    QVERIFY(controls);
    QCOMPARE(controls->objectName(), QStringLiteral("card"));
    QLayout *controlRow = controls->layout();
    QCOMPARE(controlRow->count(), 6);
    auto *title = qobject_cast<QLabel *>(controlRow->itemAt(0)->widget());
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("样品类型："));
    QCOMPARE(title->objectName(), QStringLiteral("sectionTitle"));
    auto *combo = qobject_cast<QComboBox *>(controlRow->itemAt(1)->widget());
    QVERIFY(combo);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, (QStringList{"dsDNA", "ssDNA", "RNA", "Protein", "Protein-BCA", "Custom"}));
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(controlRow->itemAt(2)->spacerItem());
    const QList<std::pair<QString, QString>> buttons{
        {"清除曲线", "secondary"}, {"空白校准", "secondary"}, {"测量", "primary"}};
    for (int i = 0; i < 3; ++i) {
        auto *b = qobject_cast<QPushButton *>(controlRow->itemAt(3 + i)->widget());
        QVERIFY(b);
        QCOMPARE(b->text(), buttons[i].first);
        QCOMPARE(b->objectName(), buttons[i].second);
    }

    // Under it the notice of a sealed result still without its row, hidden while there is none.
    auto *notice = qobject_cast<QLabel *>(layout->itemAt(1)->widget());
    QVERIFY(notice);
    QCOMPARE(notice->objectName(), QStringLiteral("hint"));
    QVERIFY(notice->isHidden());
    QVERIFY(notice->wordWrap());

    // Spectrum card beside the fixed-width figures card.
    auto *row = qobject_cast<QHBoxLayout *>(layout->itemAt(2)->layout());
    QVERIFY(row);
    QCOMPARE(layout->stretch(2), 1);
    QCOMPARE(row->spacing(), 16);
    auto *spectrum = qobject_cast<QFrame *>(row->itemAt(0)->widget());
    QVERIFY(spectrum);
    QCOMPARE(row->stretch(0), 1);
    auto *spectrumTitle = qobject_cast<QLabel *>(spectrum->layout()->itemAt(0)->widget());
    QVERIFY(spectrumTitle);
    QCOMPARE(spectrumTitle->text(), QStringLiteral("吸光度光谱 (220–350 nm)"));
    QVERIFY(qobject_cast<SpectrumChart *>(spectrum->layout()->itemAt(1)->widget()));
    auto *figures = qobject_cast<QFrame *>(row->itemAt(1)->widget());
    QVERIFY(figures);
    QCOMPARE(figures->objectName(), QStringLiteral("card"));
    QCOMPARE(figures->minimumWidth(), 200);
    QCOMPARE(figures->maximumWidth(), 200);
    QCOMPARE(row->stretch(1), 0);
    const QStringList captions{"浓度 (ng/μL)", "A260 (核酸)", "A280 (蛋白)", "A260/A280 (纯度)", "A260/A230 (纯度)"};
    QLayout *figureLayout = figures->layout();
    QCOMPARE(figureLayout->count(), 11);
    for (int i = 0; i < 5; ++i) {
        auto *caption = qobject_cast<QLabel *>(figureLayout->itemAt(2 * i)->widget());
        auto *value = qobject_cast<QLabel *>(figureLayout->itemAt(2 * i + 1)->widget());
        QVERIFY(caption && value);
        QCOMPARE(caption->text(), captions[i]);
        QCOMPARE(caption->objectName(), QStringLiteral("metricLabel"));
        QCOMPARE(value->text(), QStringLiteral("—"));
        QCOMPARE(value->objectName(), QStringLiteral("metric"));
    }
    QVERIFY(figureLayout->itemAt(10)->spacerItem());

    // The resource panel at the bottom.
    auto *bottom = qobject_cast<ResourcePanel *>(layout->itemAt(3)->widget());
    QVERIFY(bottom);
    QCOMPARE(bottom->parentWidget(), page);
}

void TstMeasurePage::sampleTypeSetsEngineAndCaption()
{
    auto *combo = page->findChild<QComboBox *>();
    auto *caption = page->findChildren<QLabel *>(QStringLiteral("metricLabel")).value(0);
    const QList<std::pair<int, QString>> steps{{SampleProtein, "浓度 (mg/mL)"},
                                               {SampleCustom, "浓度 (ng/μL)"},
                                               {SampleProteinBca, "浓度 (mg/mL)"},
                                               {SampleRna, "浓度 (ng/μL)"},
                                               {SampleDsDna, "浓度 (ng/μL)"}};
    for (const auto &[index, text] : steps) {
        status->clear();
        combo->setCurrentIndex(index);
        QCOMPARE(engine->sampleType(), SampleType(index));
        QCOMPARE(caption->text(), text);
        QCOMPARE(status->size(), 1);
        QCOMPARE(status->at(0).value(0).toString(), QStringLiteral("样品类型已切换：%1").arg(combo->itemText(index)));
    }
}

void TstMeasurePage::grantedMeasureShowsChartsListsStoresAndSeals()
{
    QSignalSpy spectra(engine.get(), &TolvarEngine::spectrumReady);
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    const qint64 before = chainRecords();
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    QCOMPARE(status->at(0).value(0).toString(), QStringLiteral("正在测量…"));
    QCOMPARE(measured.size(), 1);
    auto result = measured.at(0).value(0).value<MeasurementResult>();
    const auto spectrum = spectra.at(0).value(0).value<SpectralData>();
    // The engine leaves the user empty; the page stores and seals the signed-in user's name.
    QVERIFY(result.userName.isEmpty());
    result.userName = session->manager->username();
    QVERIFY(!result.userName.isEmpty());

    // The figures shown are the stored ones: rounded from the sealed four decimals, which can differ
    // in the last digit from the engine's unrounded value (2.53249 is sealed 2.5325, shown 2.533).
    const MeasurementResult shown = sealedForm(result);
    QCOMPARE(figure(0)->text(), QString::number(shown.concentration, 'f', 2));
    QCOMPARE(figure(1)->text(), QString::number(shown.a260, 'f', 3));
    QCOMPARE(figure(2)->text(), QString::number(shown.a280, 'f', 3));
    QCOMPARE(figure(3)->text(), QString::number(shown.ratio260_280, 'f', 2));
    QCOMPARE(figure(4)->text(), QString::number(shown.ratio260_230, 'f', 2));

    auto *chart = page->findChild<SpectrumChart *>();
    QCOMPARE(chart->series().size(), 1);
    QCOMPARE(chart->series().at(0).name, QStringLiteral("S-1"));
    QCOMPARE(chart->series().at(0).points, spectrum);
    QCOMPARE(model->rowCount(), 1);

    const QList<MeasurementResult> stored = store->loadAll();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).sampleId, QStringLiteral("S-1"));
    QCOMPARE(stored.at(0).userName, result.userName);
    // The row holds the figures exactly as the record seals them.
    for (double MeasurementResult::*figure :
         {&MeasurementResult::concentration, &MeasurementResult::a260, &MeasurementResult::a280,
          &MeasurementResult::a230, &MeasurementResult::ratio260_280, &MeasurementResult::ratio260_230})
        QVERIFY(stored.at(0).*figure == shown.*figure); // exactly, not within a tolerance

    // One record in the chain, under the store's record id, holding exactly the record's bytes.
    QCOMPARE(chainRecords(), before + 1);
    const QList<QVariantList> ids
        = querySql(session->path("halvo_measurement.db"), "SELECT record_id FROM measurements");
    QCOMPARE(ids.size(), 1);
    const QString recordId = ids.at(0).value(0).toString();
    orvik_integrity_ctx *ctx = nullptr;
    QCOMPARE(orvik_integrity_open(session->path("measure-chain.db").toUtf8().constData(),
                                  session->path("measure-chain.key").toUtf8().constData(), &ctx),
             0);
    orvik_integrity_record rec{};
    QCOMPARE(orvik_integrity_read(ctx, recordId.toUtf8().constData(), 0, &rec), 0);
    const QByteArray payload(reinterpret_cast<const char *>(rec.payload), qsizetype(rec.payload_len));
    orvik_integrity_record_free(&rec);
    orvik_integrity_close(ctx);
    QCOMPARE(payload, integrityRecord(recordId, result));
}

void TstMeasurePage::grantedClearEmptiesChartOnly()
{
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    const QString shown = figure(0)->text();
    status->clear();
    QVERIFY(pressAndWait(button("清除曲线"), QStringLiteral("已清除光谱曲线")));
    QCOMPARE(status->size(), 1);
    QVERIFY(page->findChild<SpectrumChart *>()->series().isEmpty());
    QCOMPARE(figure(0)->text(), shown);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(store->loadAll().size(), 1);
}

void TstMeasurePage::laterPressReplacesPendingCommand()
{
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    status->clear();
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    QSignalSpy answers(page, &MeasurePage::commandChecked);
    // Measure, then clear before the first answer: the granted answer for Measure comes first and
    // is ignored; only the clear runs.
    QTest::mouseClick(button("测量"), Qt::LeftButton);
    QVERIFY(pressAndWait(button("清除曲线"), QStringLiteral("已清除光谱曲线")));
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers.at(0).value(0).value<CmdPermAnswer>().cmdId, kMeasure);
    QCOMPARE(answers.at(0).value(0).value<CmdPermAnswer>().granted, true);
    session->settle();
    QCOMPARE(measured.size(), 0);
    QCOMPARE(status->size(), 1);
    QVERIFY(page->findChild<SpectrumChart *>()->series().isEmpty());
    QCOMPARE(model->rowCount(), 1);
}

void TstMeasurePage::denied_data()
{
    // clang-format off
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<bool>("signedOut");
    QTest::newRow("measure not held") << kMeasure << QStringLiteral("测量") << false;
    QTest::newRow("clear not held") << kClear << QStringLiteral("清除曲线") << false;
    QTest::newRow("measure signed out") << kMeasure << QStringLiteral("测量") << true;
    QTest::newRow("clear signed out") << kClear << QStringLiteral("清除曲线") << true;
    // clang-format on
}

void TstMeasurePage::denied()
{
    QFETCH(QString, command);
    QFETCH(QString, buttonText);
    QFETCH(bool, signedOut);
    if (signedOut) {
        session->signOut();
    } else {
        // Take the command away from the administrator's role.
        QCOMPARE(session->sql(
                     QStringLiteral("UPDATE roles SET permissions = zeroblob(64) WHERE role_name = 'Administrator'")),
                 QString());
    }
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    QVERIFY(pressAndWait(button(buttonText), QStringLiteral("权限检查失败")));
    QCOMPARE(box.title, QStringLiteral("权限不足"));
    QCOMPARE(box.text, QStringLiteral("您没有执行此操作的权限（%1）。").arg(command));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(status->size(), 1);
    QCOMPARE(measured.size(), 0);
}

// A check that cannot write the session's refresh (as on a full disk) names storage, not the right.
void TstMeasurePage::unreadableRightsAreAStorageFailure()
{
    QCOMPARE(session->sql(QStringLiteral("CREATE TRIGGER injected_fault BEFORE UPDATE ON sessions BEGIN "
                                         "SELECT RAISE(ABORT, 'injected write failure'); END")),
             QString());
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    QVERIFY(pressAndWait(button(QStringLiteral("测量")), QStringLiteral("权限检查失败：存储故障")));
    QCOMPARE(box.title, QStringLiteral("存储故障"));
    QCOMPARE(box.text, QStringLiteral("存储故障：认证数据库无法读写（错误码 -12）"));
    QCOMPARE(measured.size(), 0);
}

void TstMeasurePage::staleAnswerOfEndedSessionIsIgnored_data()
{
    // clang-format off
    QTest::addColumn<bool>("newSignIn");
    QTest::newRow("after sign-out") << false;
    QTest::newRow("after a new sign-in") << true;
    // clang-format on
}

void TstMeasurePage::staleAnswerOfEndedSessionIsIgnored()
{
    QFETCH(bool, newSignIn);
    SessionManager *m = session->manager.get();
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    QSignalSpy answers(page, &MeasurePage::commandChecked);
    // The sign-out (and the next sign-in) are already on their way when the operator presses
    // measure, so its answer arrives after the session that asked has ended.
    m->logout();
    if (newSignIn)
        m->authenticate(m, kAdmin, kAdminPw, [](const LoginResult &) {});
    QTest::mouseClick(button("测量"), Qt::LeftButton);
    QVERIFY(answers.wait(kAnswerWaitMs));
    // the new session does hold the command
    QCOMPARE(answers.at(0).value(0).value<CmdPermAnswer>().granted, newSignIn);
    session->settle();
    QCOMPARE(measured.size(), 0);
    QCOMPARE(status->size(), 0); // no box either: the answerer records any as unexpected
    QCOMPARE(model->rowCount(), 0);

    // The next press in the new session is answered normally.
    if (newSignIn)
        QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
}

void TstMeasurePage::answersNotAskedForChangeNothing()
{
    SessionManager *m = session->manager.get();
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    auto *chart = page->findChild<SpectrumChart *>();
    chart->addCurve(QStringLiteral("kept"), SpectralData{{260.0, 1.0}});
    // Not awaiting: a granted answer for either command, asked for by someone else, does nothing.
    for (const char *command : {"Measure", "ClearData"}) {
        const auto granted = answerOf<CmdPermAnswer>([m, command](const QObject *asker, auto done) {
            m->checkCmdPermission(asker, "halvo_station", command, done);
        });
        QVERIFY(granted);
    }
    QCOMPARE(measured.size(), 0);
    QCOMPARE(status->size(), 0);
    QCOMPARE(chart->series().size(), 1);

    // Awaiting Measure: a granted ClearData that someone else asked for arrives first and is
    // ignored; the page still acts on its own answer.
    m->checkCmdPermission(m, "halvo_station", "ClearData", [](const CmdPermAnswer &) {});
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    QCOMPARE(measured.size(), 1);
    QCOMPARE(chart->series().size(), 2);
}

void TstMeasurePage::resetForNewSessionClearsFigures()
{
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    for (int i = 0; i < 5; ++i)
        QVERIFY(figure(i)->text() != QStringLiteral("—"));
    auto *combo = page->findChild<QComboBox *>();
    combo->setCurrentIndex(SampleRna);
    status->clear();

    // A press whose answer is still on its way when the page is reset.
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    QTest::mouseClick(button("测量"), Qt::LeftButton);
    page->resetForNewSession();
    session->settle();
    QCOMPARE(measured.size(), 0);
    QCOMPARE(status->size(), 0);
    QVERIFY(page->findChild<SpectrumChart *>()->series().isEmpty());
    // The next user sees none of the previous user's figures.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(figure(i)->text(), QStringLiteral("—"));
    QCOMPARE(combo->currentIndex(), int(SampleRna));
    QCOMPARE(engine->sampleType(), SampleRna);
}

void TstMeasurePage::failedStoreSaysSoAndWritesNoRecord()
{
    delete page;
    store = std::make_unique<MeasurementStore>(); // never opened: every insert fails
    page = makePage();
    const qint64 before = chainRecords();

    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    StderrCapture err;
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1（结果未保存）")));
    QCOMPARE(box.title, QStringLiteral("保存失败"));
    QCOMPARE(box.text, QStringLiteral("测量结果 S-1 未能保存到测量数据库，也未写入完整性记录。"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    for (const QVariantList &args : *status)
        QVERIFY(args.value(0).toString() != QStringLiteral("测量完成：S-1"));

    // The result is still shown and charted; the results table lists only what is stored.
    QVERIFY(figure(0)->text() != QStringLiteral("—"));
    QCOMPARE(page->findChild<SpectrumChart *>()->series().size(), 1);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(chainRecords(), before); // no seal was asked for
}

void TstMeasurePage::armStoreFaultAfterClaim()
{
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(engine.get(), &TolvarEngine::spectrumReady, this, [this, once] {
        faults->arm(storePath());
        disconnect(*once);
    });
}

// A store that cannot hand out the next sample id measures nothing: the id would be anybody's.
void TstMeasurePage::unclaimableSampleIdMeasuresNothing()
{
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    const qint64 before = chainRecords();
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    faults->arm(storePath());
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    StderrCapture err;
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量未进行：无法读取测量数据库")));
    faults->disarm();
    QCOMPARE(box.title, QStringLiteral("测量未进行"));
    QCOMPARE(box.text, QStringLiteral("无法从测量数据库分配样品编号（错误码 %1），未进行测量。").arg(SQLITE_IOERR));
    QCOMPARE(measured.size(), 0);
    QCOMPARE(chainRecords(), before);
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-2")));
    QCOMPARE(storedInOrder(), (QStringList{"S-1", "S-2"}));
}

void TstMeasurePage::failedSealStoresNothing()
{
    // The chain refuses every new record (a constraint, which the chain answers as -33).
    QVERIFY(
        execSql(session->path("measure-chain.db"),
                "CREATE TRIGGER refuse BEFORE INSERT ON integrity_records BEGIN SELECT RAISE(ABORT, 'full'); END;"));
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1（结果未保存）")));
    QCOMPARE(box.title, QStringLiteral("保存失败"));
    QCOMPARE(box.text, QStringLiteral("测量结果 S-1 未能写入完整性记录（错误码 -33），结果未保存到测量数据库。"));
    QVERIFY(store->loadAll().isEmpty());
    QCOMPARE(model->rowCount(), 0); // nothing kept, nothing listed
    // The next result is sealed, stored and listed as usual.
    QVERIFY(execSql(session->path("measure-chain.db"), "DROP TRIGGER refuse;"));
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-2")));
    QCOMPARE(listed(), QStringList{"S-2"});
}

// One store write fails between two good ones: the sealed result waits on the page, which measures
// nothing new until it is stored, so the rows follow the seals without a hole.
void TstMeasurePage::failedStoreWriteBetweenTwoGoodOnes()
{
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    auto *notice = page->findChild<QLabel *>(QStringLiteral("hint"));
    QVERIFY(notice && notice->isHidden());

    armStoreFaultAfterClaim();
    SeenBox box;
    boxes->answerBox(QMessageBox::Ok, &box);
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-2（结果尚未保存）")));
    QCOMPARE(box.title, QStringLiteral("保存失败"));
    QCOMPARE(box.text, QStringLiteral("测量结果 S-2 已写入完整性记录，但未能保存到测量数据库（错误码 %1）。"
                                      "按「测量」时先重试保存，保存成功之前不进行新的测量。")
                           .arg(SQLITE_IOERR));
    QVERIFY(!notice->isHidden());
    QCOMPARE(notice->text(), QStringLiteral("测量结果 S-2 已写入完整性记录，尚未保存到测量数据库（错误码 %1）。"
                                            "按「测量」重试保存；保存成功之前不进行新的测量。")
                                 .arg(SQLITE_IOERR));
    QCOMPARE(listed(), QStringList{"S-1"});
    QCOMPARE(storedInOrder(), QStringList{"S-1"});

    // While the write keeps failing, a press retries it and measures nothing; no second box.
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    QSignalSpy asked(page, &MeasurePage::commandChecked);
    status->clear();
    const int refused = faults->refused();
    QTest::mouseClick(button("测量"), Qt::LeftButton);
    session->settle();
    QVERIFY(faults->refused() > refused);
    QCOMPARE(statuses(), QStringList{"测量结果 S-2 仍未能保存到测量数据库，未进行新的测量"});
    QCOMPARE(measured.size(), 0);
    QCOMPARE(asked.size(), 0);
    QVERIFY(!notice->isHidden());

    // Once the database takes writes again, the next press stores S-2 first, then measures S-3.
    faults->disarm();
    status->clear();
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-3")));
    QCOMPARE(statuses().mid(0, 2), (QStringList{"测量结果 S-2 已保存到测量数据库", "正在测量…"}));
    QVERIFY(notice->isHidden());
    QCOMPARE(storedInOrder(), (QStringList{"S-1", "S-2", "S-3"}));
    QCOMPARE(listed(), (QStringList{"S-1", "S-2", "S-3"}));
    const AuditVerifyAnswer verified = verify();
    QCOMPARE(verified.outcome.code, 0);
    QCOMPARE(verified.detail.measurementsCompared, 3LL);
}

// The station stops after the seal was written and before the row is stored (the page is gone
// before the seal's answer): the next start stores the row from its record, and all verifies.
void TstMeasurePage::stationStoppedBetweenSealAndStoreIsRestored()
{
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    const qint64 sealedBefore = chainRecords();
    QSignalSpy measured(engine.get(), &TolvarEngine::measurementCompleted);
    QTest::mouseClick(button("测量"), Qt::LeftButton);
    QVERIFY(measured.wait(kAnswerWaitMs));
    delete page; // the seal of S-2 is on its way; nobody will store its row
    page = nullptr;
    QCOMPARE(chainRecords(), sealedBefore + 1); // the seal was written
    QCOMPARE(store->loadAll().size(), 1);

    SessionManager *m = session->manager.get();
    const StoreAttachAnswer attached = attach(session->path("halvo_measurement.db"));
    QCOMPARE(attached.outcome.code, 0);
    QCOMPARE(attached.restored, 1LL);
    const QList<MeasurementResult> rows = store->loadAll();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).sampleId, QStringLiteral("S-2"));
    QCOMPARE(rows.at(1).userName, m->username());
    const AuditVerifyAnswer verified = verify();
    QCOMPARE(verified.outcome.code, 0);
    QCOMPARE(verified.detail.measurementsCompared, 2LL);
    page = makePage();
}

// The station stops while a sealed result waits for its row: being the newest record, it is stored
// from its record at the next start, once, and that run's ids go on after it.
void TstMeasurePage::unstoredResultIsRestoredOnceAtNextStart()
{
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    armStoreFaultAfterClaim();
    boxes->answerBox(QMessageBox::Ok);
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-2（结果尚未保存）")));
    faults->disarm();
    QCOMPARE(storedInOrder(), QStringList{"S-1"});

    restart();
    const StoreAttachAnswer first = attach(storePath());
    QCOMPARE(first.outcome.code, 0);
    QCOMPARE(first.restored, 1LL);
    const StoreAttachAnswer second = attach(storePath());
    QCOMPARE(second.outcome.code, 0);
    QCOMPARE(second.restored, 0LL);
    QCOMPARE(storedInOrder(), (QStringList{"S-1", "S-2"}));
    const AuditVerifyAnswer verified = verify();
    QCOMPARE(verified.outcome.code, 0);
    QCOMPARE(verified.detail.measurementsCompared, 2LL);
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-3")));
}

void TstMeasurePage::sampleIdsGoOnAcrossStarts()
{
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-2")));
    restart();
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-3")));
    restart();
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-4")));
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-5")));
    QCOMPARE(storedInOrder(), (QStringList{"S-1", "S-2", "S-3", "S-4", "S-5"}));
}

void TstMeasurePage::editedRowFailsVerification_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("edit");
    QTest::newRow("user") << QByteArray("UPDATE measurements SET user_name = 'someone else';");
    QTest::newRow("a260 up by 0.00001") << QByteArray("UPDATE measurements SET a260 = a260 + 0.00001;");
    QTest::newRow("concentration down by 0.00001") << QByteArray("UPDATE measurements SET concentration = concentration - 0.00001;");
    // clang-format on
}

void TstMeasurePage::editedRowFailsVerification()
{
    QFETCH(QByteArray, edit);
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    QCOMPARE(verify().outcome.code, 0);
    QVERIFY(execSql(storePath(), edit.constData()));
    const AuditVerifyAnswer verified = verify();
    QCOMPARE(verified.outcome, auditOutcome(ORVIK_AUDIT_ERR_TAMPERED));
    const auto &detail = verified.detail;
    QCOMPARE(detail.trail, VerifyDetail::MeasurementData);
    const QString recordId = querySql(session->path("halvo_measurement.db"), "SELECT record_id FROM measurements")
                                 .value(0)
                                 .value(0)
                                 .toString();
    QCOMPARE(detail.record, QStringLiteral("样品 S-1（记录 %1）").arg(recordId));
}

void TstMeasurePage::blankCalibrationDoesNothing()
{
    QSignalSpy answers(page, &MeasurePage::commandChecked);
    QTest::mouseClick(button("空白校准"), Qt::LeftButton);
    session->settle();
    QCOMPARE(answers.size(), 0);
    QCOMPARE(status->size(), 0);
}

void TstMeasurePage::rendersMeasuredPage()
{
    const QString dir = qEnvironmentVariable("HALVO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("HALVO_SCREENSHOT_DIR is not set");
    qApp->setStyleSheet(globalStyleSheet());
    page->resize(1200, 760);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    QVERIFY(page->grab().save(QDir(dir).filePath(QStringLiteral("measure-page-empty.png"))));
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-1")));
    page->findChild<QComboBox *>()->setCurrentIndex(SampleRna);
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-2")));
    QVERIFY(page->grab().save(QDir(dir).filePath(QStringLiteral("measure-page.png"))));
    armStoreFaultAfterClaim();
    boxes->answerBox(QMessageBox::Ok);
    QVERIFY(pressAndWait(button("测量"), QStringLiteral("测量完成：S-3（结果尚未保存）")));
    QVERIFY(page->grab().save(QDir(dir).filePath(QStringLiteral("measure-page-unstored.png"))));
    qApp->setStyleSheet(QString());
}

QTEST_MAIN(TstMeasurePage)
#include "tst_measurepage.moc"
