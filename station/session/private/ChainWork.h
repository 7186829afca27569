// The measurement integrity chain and the measurement store whose rows it vouches for: opening the
// chain, sealing a record, attaching the store (restoring what a cut-short write left) and
// verifying both against each other. Each runs on the worker thread and answers its request.
#ifndef SORVANE_CHAINWORK_H
#define SORVANE_CHAINWORK_H

#include "MeasurementLedger.h"
#include "SessionAnswers.h"
#include "SessionTypes.h"

#include <orvik_integrity.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace sorvane {

class AuthWorker;

class ChainWork
{
public:
    explicit ChainWork(AuthWorker &worker) : core(worker) {}
    // Closes the measurement chain. Runs after the worker thread has ended.
    ~ChainWork();
    ChainWork(const ChainWork &) = delete;
    ChainWork &operator=(const ChainWork &) = delete;

    Outcome initIntegrity(const QString &dbPath, const QString &keyPath);
    IntegrityWriteAnswer writeIntegrityRecord(const QString &recordId, const QByteArray &payload);
    StoreAttachAnswer attachMeasurementStore(const QString &storePath);

    // Opens the chain in place of the one open, which a failure leaves open; the chain's code.
    int openIntegrity(const QString &dbPath, const QString &keyPath);
    using ProgressReport = std::function<void(const AuditVerifyProgress &)>;
    // Restores, verifies and compares the measurement chain and its store; 0, or the code with
    // detail naming the failing record. The outcome names the library of the code.
    Outcome verifyMeasurements(qlonglong *total, qlonglong *failedAt, VerifyDetail *detail,
                               const ProgressReport &progress);
    // The identity the start-up's match leaves for the measurement database at path (empty: none),
    // kept in it at its attach.
    void keepIdentityAtAttach(const QString &path, const QString &identity)
    {
        measurementIdentityPath = path;
        measurementIdentity = identity;
    }

    // The chain, when opened, and its files, for the store checks.
    orvik_integrity_ctx *context() const { return integrityCtx; }
    const QString &dbPath() const { return integrityDbPath; }
    const QString &storePath() const { return measurementStorePath; }

private:
    AuthWorker &core;
    orvik_integrity_ctx *integrityCtx = nullptr; // the measurement chain, when opened
    QString integrityDbPath;                     // its database, for the ledger
    QString measurementStorePath;                // the stored measurements, once attached
    std::unique_ptr<MeasurementLedger> ledger;   // the stored measurements, once attached
    QString measurementIdentity;                 // to keep in the measurement database at its attach
    QString measurementIdentityPath;             // that database
};

} // namespace sorvane

#endif // SORVANE_CHAINWORK_H
