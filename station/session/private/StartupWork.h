// Start-up's stores: the authentication database's opening, the start-up that opens all of them
// in turn and reports each step, whether they belong to one installation, and SQLite's own check
// of their files, at start-up and for a verification. Runs on the worker thread.
#ifndef SORVANE_STARTUPWORK_H
#define SORVANE_STARTUPWORK_H

#include "Installation.h"
#include "SessionAnswers.h"
#include "SessionTypes.h"

#include <QString>

#include <functional>

namespace sorvane {

class AuthWorker;

class StartupWork
{
public:
    explicit StartupWork(AuthWorker &worker) : core(worker) {}
    StartupWork(const StartupWork &) = delete;
    StartupWork &operator=(const StartupWork &) = delete;

    InitResult init(const QString &dbPath);
    // Each step is reported as it ends, on the worker thread.
    void openStartupStores(const StartupStores &stores, const std::function<void(const StartupStep &)> &report);

    // SQLite's own check of the files from to to of the station's stores, those open, each on the
    // connection of whoever keeps it, whole (verification) or quick (start-up); the first that fails is named
    // in *trail and *damagedFile (its path, when damaged) and its outcome answered.
    enum StoreFile { AccountsFile, TrailFile, TrailChainFile, MeasurementChainFile, MeasurementFile };
    Outcome checkStoreFiles(bool whole, StoreFile from, StoreFile to, VerifyDetail::Trail *trail,
                            QString *damagedFile) const;

private:
    // The opening of the authentication database; the code is the answer's. One without accounts
    // carries recordsOfUse in its answer.
    InitResult openAuth(const QString &dbPath, StationRecords recordsOfUse);
    // Whether the opened stores belong to one installation (the measurement database read only);
    // keeps the chains' identity in the authentication database where it keeps none yet (a first
    // start, or a station made by an earlier version), and notes it for the measurement database.
    StartupStep matchStores(const StartupStores &stores, const StationSurvey &survey, bool accounts);
    // The start-up's quick check of the files of the store that step opened, or failed to open; a
    // damaged one fails the step and is named in it.
    void checkStartupFiles(StartupStep *step, const StartupStores &stores) const;

    AuthWorker &core;
    QString authDbPath; // the accounts, for naming a damaged file
};

} // namespace sorvane

#endif // SORVANE_STARTUPWORK_H
