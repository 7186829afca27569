// The audit trail: its opening, events, queries, verification and export.
#include "TrailWork.h"

#include "AuthWorker.h"
#include "ExportFile.h"
#include "StoreAccess.h"
#include "Verification.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace sorvane {

namespace {

constexpr int kAuditQueryLimit = 1000;

// The audit record sealed at sequence in the audit chain, as a reader of the trail knows it:
// an event by its time and action, a signature by its own and its event's record id.
QString describeAuditRecord(qlonglong sequence)
{
    if (sequence <= 0)
        return QStringLiteral("存储的记录没有对应的链记录");
    QString text = QStringLiteral("链序号 %1").arg(sequence);
    char *payload = nullptr;
    size_t length = 0;
    if (orvik_audit_chain_payload(sequence, &payload, &length) == 0) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray(payload, qsizetype(length))).object();
        const QString kind = o.value(QLatin1String("kind")).toString();
        if (kind == QLatin1String("audit_event"))
            text
                = QStringLiteral("%1 的 %2 事件（%3）")
                      .arg(QDateTime::fromSecsSinceEpoch(o.value(QLatin1String("timestamp")).toInteger())
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           o.value(QLatin1String("action")).toString(), o.value(QLatin1String("record_id")).toString());
        else if (kind == QLatin1String("electronic_signature"))
            text = QStringLiteral("电子签名 %1（事件 %2）")
                       .arg(o.value(QLatin1String("record_id")).toString(),
                            o.value(QLatin1String("event_record_id")).toString());
    }
    orvik_audit_free_buffer(payload);
    return text;
}

// A heap text of a library record: empty when the column was NULL.
QString heapText(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

AuditEvent toAuditEvent(const orvik_audit_event &row)
{
    AuditEvent event;
    event.id = row.id;
    event.timestamp = QDateTime::fromSecsSinceEpoch(row.timestamp);
    event.username = readFieldText(row.username);
    event.action = readFieldText(row.action);
    event.target = readFieldText(row.target);
    event.oldValue = heapText(row.old_value);
    event.newValue = heapText(row.new_value);
    event.reason = heapText(row.reason);
    // Kept as stored, known or not: the page names an unknown value as such.
    event.eventType = AuditEventType(row.event_type);
    event.outcome = AuditOutcome(row.outcome);
    return event;
}

int exportCode(ExportOutcome outcome)
{
    switch (outcome) {
    case ExportOutcome::Written: return 0;
    case ExportOutcome::StationFile: return kExportStationFile;
    case ExportOutcome::ProgramFolder: return kExportProgramFolder;
    case ExportOutcome::StationFolder: return kExportStationFolder;
    case ExportOutcome::NotCsv: return kExportNotCsv;
    case ExportOutcome::NotAFile: return kExportNotAFile;
    case ExportOutcome::Failed: break;
    }
    return kFailed;
}

} // namespace

Outcome TrailWork::initAudit(const QString &auditDbPath, const QString &chainDbPath, const QString &chainKeyPath)
{
    return auditOutcome(openAudit(auditDbPath, chainDbPath, chainKeyPath));
}

int TrailWork::openAudit(const QString &auditDbPath, const QString &chainDbPath, const QString &chainKeyPath)
{
    auditChainPath = chainDbPath;
    this->auditDbPath = auditDbPath;
    owned.addDatabase(auditDbPath);
    owned.addDatabase(chainDbPath);
    owned.addFile(chainDbPath + QStringLiteral("-head"));
    owned.addFile(chainDbPath + QStringLiteral("-head.lock"));
    owned.addFile(chainKeyPath);
    int code = orvik_audit_init(auditDbPath.toUtf8().constData(), chainDbPath.toUtf8().constData(),
                                chainKeyPath.toUtf8().constData());
    // A trail that opens but cannot be written records nothing: refused as one that cannot be opened,
    // with the code of the file that failed. (A library that was open already kept its own files,
    // and these may not exist.)
    auto unwritable = [](const QString &path) { return QFileInfo::exists(path) && storeWriteCode(path) != 0; };
    const int opened = code;
    if (code == 0 && unwritable(auditDbPath))
        code = ORVIK_AUDIT_ERR_DATABASE;
    else if (code == 0 && unwritable(chainDbPath))
        code = ORVIK_AUDIT_ERR_INTEGRITY;
    if (opened == 0 && code != 0)
        orvik_audit_cleanup();
    return code;
}

AuditLogAnswer TrailWork::logAuditEvent(const QString &action, const QString &target, const QString &oldValue,
                                        const QString &newValue, const QString &reason, AuditEventType eventType,
                                        AuditOutcome outcome)
{
    // An event is written under the user of a session that still validates: a revoked or expired
    // session, or one whose user was deleted elsewhere, writes nothing.
    AuditLogAnswer result;
    result.outcome = authOutcome(core.requireSession());
    if (!result.outcome.ok())
        return result;
    int64_t eventId = 0;
    result.outcome = auditOutcome(
        core.logInternal(action, target, oldValue, newValue, reason, int(eventType), int(outcome), &eventId));
    if (result.outcome.ok())
        result.eventId = eventId;
    return result;
}

AuditQueryAnswer TrailWork::queryAudit(const QString &user, const QString &action, qlonglong fromTime, qlonglong toTime)
{
    AuditQueryAnswer result;
    result.outcome = authOutcome(core.requireSession());
    if (result.outcome.ok()) {
        const QByteArray userText = user.toUtf8();
        const QByteArray actionText = action.toUtf8();
        orvik_audit_filter filter{};
        filter.username = optionalText(userText);
        filter.action = optionalText(actionText);
        filter.event_type = -1;
        filter.outcome = -1;
        filter.from_ts = fromTime;
        filter.to_ts = toTime;
        filter.limit = kAuditQueryLimit;
        filter.offset = 0;

        orvik_audit_event *rows = nullptr;
        int count = 0;
        result.outcome = auditOutcome(orvik_audit_query(&filter, &rows, &count));
        if (result.outcome.ok())
            result.events = convertAll<AuditEvent>(rows, count, toAuditEvent);
        orvik_audit_free_events(rows, rows ? count : 0);
    }
    return result;
}

int TrailWork::verifyAuditTrail(qlonglong *total, qlonglong *failedAt, VerifyDetail *detail,
                                const ProgressReport &report)
{
    int64_t checked = 0;
    int64_t firstBad = 0;
    VerifyProgress progress{&report, VerifyDetail::AuditTrail};
    const int code = orvik_audit_verify_progress(reportVerifyProgress, &progress, &checked, &firstBad);
    *total = checked;
    *failedAt = firstBad;
    detail->auditRecords = code == 0 ? checked : 0;
    if (code != 0) {
        detail->trail = VerifyDetail::AuditTrail;
        if (code == kTampered)
            detail->record = describeAuditRecord(firstBad);
        // The library checks both of its files; the one to name is the one that fails on its own.
        if (code == kCorrupt)
            detail->damagedFile
                = QFileInfo(orvik_audit_check_file(ORVIK_AUDIT_FILE_TRAIL, 1) == kCorrupt ? auditDbPath
                                                                                          : auditChainPath)
                      .fileName();
        return code;
    }
    int64_t sequence = 0;
    uint8_t hash[32];
    uint8_t *der = nullptr;
    size_t derLength = 0;
    int noted = orvik_audit_chain_head(&sequence, hash);
    if (noted == 0)
        noted = orvik_audit_export_pubkey(&der, &derLength);
    if (noted == 0)
        detail->auditNote = chainNote(sequence, hash, der, derLength);
    orvik_audit_free_buffer(der);
    if (noted != 0)
        detail->trail = VerifyDetail::AuditTrail;
    return noted;
}

AuditVerifyAnswer TrailWork::verifyAudit(const std::function<void(const AuditVerifyProgress &)> &progress)
{
    AuditVerifyAnswer result;
    result.outcome = authOutcome(core.requireSession());
    // Every file of the four stores is read whole first, indexes too: a damaged one is neither
    // intact nor tampered with, and nothing is restored from it.
    if (result.outcome.ok()) {
        QString damaged;
        result.outcome = core.startup().checkStoreFiles(true, StartupWork::AccountsFile, StartupWork::MeasurementFile,
                                                        &result.detail.trail, &damaged);
        if (!damaged.isEmpty())
            result.detail.damagedFile = QFileInfo(damaged).fileName();
    }
    if (result.outcome.ok())
        result.outcome = auditOutcome(verifyAuditTrail(&result.count, &result.failedAt, &result.detail, progress));
    // The measurement records are sealed in a chain of their own and held against the stored rows;
    // while it is open, an intact trail is only half the answer.
    if (result.outcome.ok() && core.chains().context())
        result.outcome = core.chains().verifyMeasurements(&result.count, &result.failedAt, &result.detail, progress);
    if (!result.outcome.ok())
        result.count = 0;
    return result;
}

Outcome TrailWork::exportWholeTrail(const QString &filePath)
{
    // The library's default would stop at the newest 1000 events; an export is the whole trail.
    int64_t count = 0;
    const int counted = orvik_audit_count(nullptr, &count);
    if (counted != 0)
        return auditOutcome(counted);
    orvik_audit_filter filter{};
    filter.event_type = -1;
    filter.outcome = -1;
    filter.limit = static_cast<int32_t>(std::clamp<int64_t>(count, 1, std::numeric_limits<int32_t>::max()));

    char *text = nullptr;
    size_t length = 0;
    Outcome result = auditOutcome(orvik_audit_export_csv(&filter, &text, &length));
    // Replacing one of the station's own files would destroy what it holds.
    if (result.ok())
        result = stationOutcome(
            text ? exportCode(writeExportFile(OwnedFiles::nativePath(filePath), text, length, owned.exportGuard()))
                 : kFailed);
    orvik_audit_free_buffer(text);
    return result;
}

AuditExportAnswer TrailWork::exportAuditCsv(const QString &filePath)
{
    AuditExportAnswer result;
    result.filePath = filePath;
    result.outcome = authOutcome(core.requireSession());
    if (result.outcome.ok())
        result.outcome = exportWholeTrail(filePath);
    return result;
}

void TrailWork::keepExportsOutOf(const QString &folder)
{
    owned.addFolder(folder);
}

} // namespace sorvane
