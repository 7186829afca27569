// The answers of the session bridge's sign-in, session, audit trail and measurement chain requests:
// each carries the outcome with its library and the typed values of its operation.
#ifndef SORVANE_SESSIONANSWERS_H
#define SORVANE_SESSIONANSWERS_H

#include "Outcome.h"
#include "SessionTypes.h"

#include <QList>
#include <QString>

namespace sorvane {

// What a validation of the held session found: with outcome 0 the session's current rights and use
// command in state; else why it ended (ORVIK_AUTH_SESSION_END_*, -1 when the library could not tell).
struct SessionCheck
{
    Outcome outcome;
    LoginResult state;
    int endReason = -1;
};

// Answer of SessionManager::logAuditEvent: the stored event's id, 0 when nothing was written.
struct AuditLogAnswer
{
    Outcome outcome;
    qint64 eventId = 0;
};

// Answer of SessionManager::queryAudit: the newest events first; none when refused.
struct AuditQueryAnswer
{
    Outcome outcome;
    QList<AuditEvent> events;
};

// Answer of SessionManager::verifyAudit.
struct AuditVerifyAnswer
{
    Outcome outcome;
    qlonglong count = 0;    // chain records checked
    qlonglong failedAt = 0; // chain sequence of the failing record, 0 when none
    VerifyDetail detail;
};

// Progress of SessionManager::verifyAudit: checked of total chain records of trail; first with
// checked 0, last with checked == total.
struct AuditVerifyProgress
{
    VerifyDetail::Trail trail = VerifyDetail::NoTrail;
    qlonglong checked = 0;
    qlonglong total = 0;
};

// Answer of SessionManager::exportAuditCsv.
struct AuditExportAnswer
{
    Outcome outcome;
    QString filePath;
};

// Answer of SessionManager::writeIntegrityRecord.
struct IntegrityWriteAnswer
{
    Outcome outcome;
    QString recordId;
};

// Answer of SessionManager::attachMeasurementStore: the rows restored from their sealed records.
struct StoreAttachAnswer
{
    Outcome outcome;
    qlonglong restored = 0;
    // The installation identity written into the store where start-up left it one to keep
    // (SQLite's code); 0 when none was to be written.
    int identityCode = 0;
    QString damagedFile; // the store's file when SQLite's own check found it damaged
};

// One step of SessionManager::openStartupStores, reported as it ends, in the order of the steps.
struct StartupStep
{
    enum Kind {
        AuthOpened,          // init carries the answer, as SessionManager::init's
        AuditOpened,         // outcome: the audit trail's
        ChainOpened,         // outcome: the measurement chain's
        StoresMatched,       // outcome and refusal: whether the four stores belong to one installation
        CommandsCounted,     // outcome and count: as SessionManager::countAppCommands answers
        PermissionsImported, // outcome and count: as SessionManager::importStartupPermissions answers
    };
    Kind kind = AuthOpened;
    Outcome outcome;
    InitResult init;
    StoreRefusal refusal; // StoresMatched: the store that is another installation's
    int count = 0;
    QString damagedFile; // a failed step's file that SQLite's own check found damaged
};

} // namespace sorvane

#endif // SORVANE_SESSIONANSWERS_H
