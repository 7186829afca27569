// The measurement integrity chain and the measurement store.
#include "ChainWork.h"

#include "AuthWorker.h"
#include "Installation.h"
#include "StoreAccess.h"
#include "Verification.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace sorvane {

namespace {

// A measurement record as the ledger names it.
QString describeMeasurement(const MeasurementLedger::Finding &f)
{
    if (f.recordId.isEmpty())
        return QStringLiteral("链序号 %1").arg(f.sequence);
    const QString what = f.sampleId.isEmpty() ? QStringLiteral("记录 %1").arg(f.recordId)
                                              : QStringLiteral("样品 %1（记录 %2）").arg(f.sampleId, f.recordId);
    if (f.sequence == 0)
        return what + QStringLiteral("：存储的结果没有对应的链记录");
    return what;
}

// The library of a code of the measurement check: the audit trail's verdicts (tampered, damaged),
// the chain's own codes, or SQLite's (positive) codes of the store, which the station names as its own.
Outcome measurementOutcome(int code)
{
    if (code == ORVIK_AUDIT_ERR_TAMPERED || code == ORVIK_AUDIT_ERR_CORRUPT)
        return auditOutcome(code);
    return code > 0 ? stationOutcome(code) : integrityOutcome(code);
}

} // namespace

ChainWork::~ChainWork()
{
    orvik_integrity_close(integrityCtx);
}

Outcome ChainWork::initIntegrity(const QString &dbPath, const QString &keyPath)
{
    return integrityOutcome(openIntegrity(dbPath, keyPath));
}

int ChainWork::openIntegrity(const QString &dbPath, const QString &keyPath)
{
    core.trail().ownedFiles().addDatabase(dbPath);
    core.trail().ownedFiles().addFile(dbPath + QStringLiteral("-head"));
    core.trail().ownedFiles().addFile(dbPath + QStringLiteral("-head.lock"));
    core.trail().ownedFiles().addFile(keyPath);
    orvik_integrity_ctx *opened = nullptr;
    int code = orvik_integrity_open(dbPath.toUtf8().constData(), keyPath.toUtf8().constData(), &opened);
    if (code == 0 && !opened)
        code = kFailed;
    // A chain that cannot be written seals nothing.
    if (code == 0 && storeWriteCode(dbPath) != 0) {
        orvik_integrity_close(opened);
        code = ORVIK_INTEGRITY_ERR_DATABASE;
    }
    // A chain that fails to open must not cost the one that works.
    if (code == 0) {
        ledger.reset(); // it reads the chain it was attached with
        orvik_integrity_close(integrityCtx);
        integrityCtx = opened;
        integrityDbPath = dbPath;
    }
    return code;
}

IntegrityWriteAnswer ChainWork::writeIntegrityRecord(const QString &recordId, const QByteArray &payload)
{
    IntegrityWriteAnswer result;
    result.recordId = recordId;
    result.outcome = authOutcome(core.requireSession());
    if (result.outcome.ok() && !integrityCtx)
        result.outcome = stationOutcome(kFailed);
    if (result.outcome.ok()) {
        const QByteArray id = recordId.toUtf8();
        orvik_integrity_record_input input{};
        input.record_id = id.constData();
        input.payload = reinterpret_cast<const uint8_t *>(payload.constData());
        input.payload_len = static_cast<size_t>(payload.size());
        result.outcome = integrityOutcome(orvik_integrity_write(integrityCtx, &input));
    }
    return result;
}

StoreAttachAnswer ChainWork::attachMeasurementStore(const QString &storePath)
{
    StoreAttachAnswer result;
    result.outcome = stationOutcome(kFailed);
    if (integrityCtx) {
        core.trail().ownedFiles().addDatabase(storePath);
        auto opened = std::make_unique<MeasurementLedger>();
        // The store's own codes are SQLite's; the restore's verdict on a record is the trail's.
        result.outcome = measurementOutcome(opened->open(storePath, integrityCtx));
        if (result.outcome.ok()) {
            ledger = std::move(opened);
            measurementStorePath = storePath;
            // Nothing is restored into a damaged file.
            VerifyDetail::Trail trail = VerifyDetail::NoTrail;
            result.outcome = core.startup().checkStoreFiles(false, StartupWork::MeasurementFile,
                                                            StartupWork::MeasurementFile, &trail, &result.damagedFile);
        }
        if (result.outcome.ok()) {
            const MeasurementLedger::Finding f = ledger->restorePending();
            result.outcome = measurementOutcome(f.code);
            result.restored = f.restored;
        }
        // The identity the start-up's match left for it: a new installation's, or one an earlier
        // version made without it.
        if (ledger && !measurementIdentity.isEmpty() && storePath == measurementIdentityPath) {
            result.identityCode = keepMeasurementIdentity(storePath, measurementIdentity);
            if (result.identityCode == 0)
                measurementIdentity.clear();
        }
    }
    return result;
}

Outcome ChainWork::verifyMeasurements(qlonglong *total, qlonglong *failedAt, VerifyDetail *detail,
                                      const ProgressReport &report)
{
    auto fail = [detail](int code, const MeasurementLedger::Finding &f) {
        detail->trail = VerifyDetail::MeasurementData;
        if (code == kTampered || !f.recordId.isEmpty())
            detail->record = describeMeasurement(f);
        return measurementOutcome(code);
    };
    // A write cut short between its seal and its row is completed first: such a record is no sign
    // of tampering, a row that no record vouches for is.
    if (ledger) {
        const MeasurementLedger::Finding restored = ledger->restorePending();
        if (restored.code != 0) {
            *failedAt = restored.sequence;
            return fail(restored.code, restored);
        }
    }
    int64_t checked = 0;
    int64_t firstBad = 0;
    VerifyProgress progress{&report, VerifyDetail::MeasurementData};
    int code
        = orvik_integrity_verify_chain_progress(integrityCtx, reportVerifyProgress, &progress, &checked, &firstBad);
    if (code != 0) {
        *failedAt = firstBad;
        MeasurementLedger::Finding f;
        f.sequence = firstBad;
        orvik_integrity_record rec;
        // The payload is kept even when the record does not verify: it names the sample.
        if (firstBad > 0 && orvik_integrity_read(integrityCtx, nullptr, firstBad, &rec) != ORVIK_INTEGRITY_ERR_NOT_FOUND
            && rec.payload) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(rec.payload),
                                                                     qsizetype(rec.payload_len)))
                                      .object();
            f.recordId = QString::fromUtf8(rec.record_id);
            f.sampleId = o.value(QLatin1String("sid")).toString();
        }
        orvik_integrity_record_free(&rec);
        // Records cut off the chain's end are gone: the stored rows without them name the samples.
        if (code == ORVIK_INTEGRITY_ERR_CHAIN_BROKEN && f.recordId.isEmpty() && ledger) {
            const MeasurementLedger::Finding compared = ledger->compare();
            if (compared.code != 0) {
                *failedAt = compared.sequence;
                return fail(compared.code, compared);
            }
        }
        if (code == ORVIK_INTEGRITY_ERR_CORRUPT) {
            detail->damagedFile = QFileInfo(integrityDbPath).fileName();
            return fail(kCorrupt, MeasurementLedger::Finding());
        }
        // A chain that does not verify is tampering, whatever the chain's own word for it.
        return fail(code == ORVIK_INTEGRITY_ERR_SIGNATURE_INVALID || code == ORVIK_INTEGRITY_ERR_CHAIN_BROKEN
                        ? kTampered
                        : code,
                    f);
    }
    detail->measurementRecords = checked;
    {
        int64_t sequence = 0;
        uint8_t hash[32];
        uint8_t *der = nullptr;
        size_t derLength = 0;
        code = orvik_integrity_head(integrityCtx, &sequence, hash);
        if (code == 0)
            code = orvik_integrity_export_pubkey(integrityCtx, &der, &derLength);
        if (code == 0)
            detail->measurementNote = chainNote(sequence, hash, der, derLength);
        std::free(der);
        if (code != 0)
            return fail(code, MeasurementLedger::Finding());
    }
    *total += checked;
    if (ledger) {
        const MeasurementLedger::Finding compared = ledger->compare();
        if (compared.code != 0) {
            *failedAt = compared.sequence;
            return fail(compared.code, compared);
        }
        detail->measurementsCompared = compared.compared;
    }
    return integrityOutcome(0);
}

} // namespace sorvane
