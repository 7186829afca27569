// The audit trail: its opening, the page's own events, queries, the verification of both chains
// and the CSV export, with the files no export may replace. Each runs on the worker thread and
// answers its request; every event goes through the core's one writer.
#ifndef SORVANE_TRAILWORK_H
#define SORVANE_TRAILWORK_H

#include "OwnedFiles.h"
#include "SessionAnswers.h"
#include "SessionTypes.h"

#include <QString>

#include <functional>

namespace sorvane {

class AuthWorker;

class TrailWork
{
public:
    explicit TrailWork(AuthWorker &worker) : core(worker) {}
    TrailWork(const TrailWork &) = delete;
    TrailWork &operator=(const TrailWork &) = delete;

    Outcome initAudit(const QString &auditDbPath, const QString &chainDbPath, const QString &chainKeyPath);
    AuditLogAnswer logAuditEvent(const QString &action, const QString &target, const QString &oldValue,
                                 const QString &newValue, const QString &reason, AuditEventType eventType,
                                 AuditOutcome outcome);
    AuditQueryAnswer queryAudit(const QString &username, const QString &action, qlonglong fromTime, qlonglong toTime);
    // progress is called on the worker thread while the chains are checked.
    AuditVerifyAnswer verifyAudit(const std::function<void(const AuditVerifyProgress &)> &progress);
    AuditExportAnswer exportAuditCsv(const QString &filePath);
    void keepExportsOutOf(const QString &folder);

    // Opens the trail and its chain, refused when they open but cannot be written; the trail's code.
    int openAudit(const QString &auditDbPath, const QString &chainDbPath, const QString &chainKeyPath);
    // The files of the trail and its chain, once opened, for naming a damaged one.
    const QString &dbPath() const { return auditDbPath; }
    const QString &chainPath() const { return auditChainPath; }
    // The files an export must leave alone; every store adds its own as it opens.
    OwnedFiles &ownedFiles() { return owned; }

private:
    using ProgressReport = std::function<void(const AuditVerifyProgress &)>;
    // Verifies the audit trail; 0, or its code with detail naming the failing record.
    int verifyAuditTrail(qlonglong *total, qlonglong *failedAt, VerifyDetail *detail, const ProgressReport &progress);
    Outcome exportWholeTrail(const QString &filePath);

    AuthWorker &core;
    QString auditChainPath; // the audit trail's chain, for naming a damaged file
    QString auditDbPath;    // the audit trail, for naming a damaged file
    OwnedFiles owned;       // the files an export must leave alone
};

} // namespace sorvane

#endif // SORVANE_TRAILWORK_H
