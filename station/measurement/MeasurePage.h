// The operator's working screen: pick a sample type, measure, see the figures and the spectrum, and
// clear the chart. Measuring and clearing each wait for the session manager to confirm the signed-in
// user's command permission; a finished measurement is charted, sealed into the measurement
// integrity chain and, once the seal is written, stored and listed. A sealed result is stored
// before any later one: while one cannot be stored, the page says so and measures nothing new.
#ifndef SORVANE_MEASUREPAGE_H
#define SORVANE_MEASUREPAGE_H

#include "MeasurementResult.h"
#include "SessionAnswers.h"
#include "SpectralData.h"
#include "UserAnswers.h"

#include <QList>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace sorvane {

class MeasurementModel;
class MeasurementStore;
class SessionManager;
class SpectrumChart;
class TolvarEngine;

class MeasurePage : public QWidget
{
    Q_OBJECT

public:
    // None of the four is owned; all live on the main thread for as long as the page.
    MeasurePage(TolvarEngine *engine, MeasurementModel *model, MeasurementStore *store, SessionManager *session,
                QWidget *parent = nullptr);

    // Empties the chart and the figures and forgets a request still waiting for its answer; the
    // sample type and the engine stay as they are. Called at every sign-in prompt.
    void resetForNewSession();

Q_SIGNALS:
    void statusMessage(const QString &text);
    // The answer of one of the page's command checks, as it arrives, also one the page then ignores
    // because its session has ended or a later press replaced it.
    void commandChecked(const sorvane::CmdPermAnswer &answer);

private Q_SLOTS:
    void onMeasure();
    void onClear();
    void onMeasurementCompleted(const sorvane::MeasurementResult &result);
    void onSpectrumReady(const sorvane::SpectralData &spectrum);
    void onSampleTypeChanged(int index);

private:
    void onCmdPermChecked(const sorvane::CmdPermAnswer &answer);
    void request(const QString &command);
    void dropPending();
    // Stores a result once its seal is written, or tells it was not.
    void onSealed(const sorvane::IntegrityWriteAnswer &answer, const MeasurementResult &result);
    void reportUnsaved(const MeasurementResult &result, const QString &why);
    // The next measurement's sample id is claimed from the store, which hands each number out once
    // to whichever station on the file asks; false (and said so) when none can be claimed.
    bool claimSampleId();
    // Stores the sealed results still without their row, oldest first, up to the first that fails;
    // true when none is left.
    bool storeSealed();
    void showStoreNotice(int code);

    TolvarEngine *engine;
    MeasurementModel *results;
    MeasurementStore *store;
    SessionManager *session;
    QComboBox *sampleType = nullptr;
    QPushButton *measureButton = nullptr;
    QPushButton *blankButton = nullptr;
    QPushButton *clearButton = nullptr;
    QLabel *unitCaption = nullptr;
    QLabel *concentrationValue = nullptr;
    QLabel *a260Value = nullptr;
    QLabel *a280Value = nullptr;
    QLabel *ratio260280Value = nullptr;
    QLabel *ratio260230Value = nullptr;
    QLabel *storeNotice = nullptr; // shown while a sealed result waits for its row
    SpectrumChart *chart = nullptr;
    SpectralData keptSpectrum;
    QString pendingCommand;
    bool awaitingPermission = false;
    // Sealed results whose row is not yet stored, oldest first.
    struct Unstored
    {
        QString recordId;
        MeasurementResult result;
        bool failed = false; // a store write of it has failed already
    };
    QList<Unstored> unstored;
};

} // namespace sorvane

#endif // SORVANE_MEASUREPAGE_H
