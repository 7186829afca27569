// The worker's sign-in, session, audit trail and measurement chain requests.
#include "AuthWorker.h"

#include "ExportFile.h"
#include "ProductName.h"
#include "StationHistory.h"
#include "StoreAccess.h"
#include "sqlite_check.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace sorvane {

namespace {

constexpr int kAuditQueryLimit = 1000;
constexpr int kTampered = ORVIK_AUDIT_ERR_TAMPERED;
constexpr int kCorrupt = ORVIK_AUDIT_ERR_CORRUPT;

// SQLite's own check of the database at path on a read-only connection of its own: 0, kCorrupt
// for a damaged file, or the trail's database code when the check cannot run.
int checkFileAt(const QString &path, halvo_db::CheckDepth depth)
{
    sqlite3 *db = nullptr;
    int code = ORVIK_AUDIT_ERR_DATABASE;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30000);
        switch (halvo_db::check_file(db, depth)) {
        case halvo_db::FileCheck::Sound: code = 0; break;
        case halvo_db::FileCheck::Damaged: code = kCorrupt; break;
        case halvo_db::FileCheck::Failed: break;
        }
    }
    sqlite3_close(db);
    return code;
}

// The first of the stores' files that SQLite's own check finds damaged, or an empty text. A refusal
// that rests on what the stores hold reads them first: a damaged file counts nothing, and would
// otherwise be taken for a store lost or emptied.
QString damagedStoreFile(const StartupStores &stores)
{
    for (const QString &file :
         {stores.authDb, stores.auditDb, stores.auditChainDb, stores.measurementChainDb, stores.measurementDb}) {
        if (QFileInfo(file).isFile() && QFileInfo(file).size() > 0
            && checkFileAt(file, halvo_db::CheckDepth::Quick) == kCorrupt)
            return file;
    }
    return {};
}

// Whether an outcome is a library's word for a damaged file.
bool isDamaged(const Outcome &o)
{
    return (o.from == Library::Auth && o.code == ORVIK_AUTH_ERR_CORRUPT)
           || (o.from == Library::Audit && o.code == ORVIK_AUDIT_ERR_CORRUPT)
           || (o.from == Library::Integrity && o.code == ORVIK_INTEGRITY_ERR_CORRUPT);
}

// The note of a chain from its head and its public key (DER).
ChainNote chainNote(int64_t sequence, const uint8_t hash[32], const uint8_t *der, size_t derLength)
{
    ChainNote note;
    note.sequence = sequence;
    note.hash = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), 8).toHex());
    note.keyFingerprint = QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(der, qsizetype(derLength)), QCryptographicHash::Sha256).toHex());
    return note;
}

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
const char *const kStationCmd = "1"; // the right to operate the station at all

// The account type the library files this name under; local when it cannot tell.
int authTypeOf(const QByteArray &name)
{
    int type = ORVIK_AUTH_TYPE_LOCAL;
    if (orvik_auth_resolve_auth_type(name.constData(), &type) != 0)
        type = ORVIK_AUTH_TYPE_LOCAL;
    return type;
}

// What a sign-in asks of the account besides its password.
enum class SignInGate {
    PasswordOnly, // an unlock: the session's rights are checked after it
    UseCommand,   // a sign-in at the station: its use command is held, or nothing is spent or opened
};

// The gate of a sign-in at the station. A program that declares no use command yet cannot be asked
// for it: the check after the sign-in refuses such a session, as it always did.
SignInGate stationGate()
{
    return orvik_auth_lookup_permission(kProgramName, kStationCmd) == -1 ? SignInGate::PasswordOnly
                                                                         : SignInGate::UseCommand;
}

// Signs the named account in; 0 only together with a record. *accountState (optional) gets the
// directory account state of a refusal that proved the password.
int signIn(const QString &name, const SecretText &password, orvik_auth_session **out, int *accountState = nullptr,
           SignInGate gate = SignInGate::PasswordOnly)
{
    const QByteArray nameText = name.toUtf8();
    *out = nullptr;
    int code = gate == SignInGate::UseCommand
                   ? orvik_auth_authenticate_command(nameText.constData(), password.constData(), authTypeOf(nameText),
                                                     kProgramName, kStationCmd, nullptr, nullptr, out, accountState)
                   : orvik_auth_authenticate_state(nameText.constData(), password.constData(), authTypeOf(nameText),
                                                   nullptr, nullptr, out, accountState);
    if (code == 0 && !*out)
        code = kFailed;
    if (code != 0) {
        orvik_auth_session_destroy(*out);
        *out = nullptr;
    }
    return code;
}

// Ends the session's row; the record is released either way.
void endSession(orvik_auth_session *session)
{
    if (session && orvik_auth_logout(session) != 0)
        orvik_auth_session_destroy(session);
}

// The signed-in state a session record gives, the use command left to the caller. Read from the
// record as its sign-in, validation or read just left it: asking the library again would validate
// it once more, and extend it.
void describeRights(const orvik_auth_session *session, LoginResult &result)
{
    result.username = readFieldText(session->username);
    result.permissions = orvik_auth_get_permissions(session);
    result.domainUser = session->auth_type == ORVIK_AUTH_TYPE_LDAP;
    result.passwordChangeDue
        = !result.domainUser && (session->must_change_password != 0 || session->password_expired != 0);
}

// The target of a refused sign-in whose name belongs to no account, empty for an account's name.
// Such a name is often a password typed into the wrong field: the trail keeps only its fingerprint,
// which still tells repeated attempts with one name apart from others.
QString signInSubject(const QString &name)
{
    int known = 1;
    char fingerprint[17] = {};
    const int code = orvik_auth_sign_in_subject(name.toUtf8().constData(), &known, fingerprint, sizeof fingerprint);
    if (code == 0 && known)
        return QString();
    // A name the library cannot place is not written either; without a key it has no fingerprint.
    return QStringLiteral("session:unknown:") + QString::fromLatin1(fingerprint);
}

// How the trail names the end of a session that a validation found refused with code.
QString endReasonText(int reason, int code)
{
    if (code != ORVIK_AUTH_ERR_SESSION_INVALID)
        return refusalReason(code);
    switch (reason) {
    case ORVIK_AUTH_SESSION_END_EXPIRED: return QStringLiteral("expired");
    case ORVIK_AUTH_SESSION_END_USER_DISABLED: return QStringLiteral("user disabled");
    case ORVIK_AUTH_SESSION_END_USER_DELETED: return QStringLiteral("user deleted");
    case ORVIK_AUTH_SESSION_END_PASSWORD_RESET: return QStringLiteral("password reset");
    default: return QStringLiteral("session revoked");
    }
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

// Where a verification's progress goes: the request's report, with the trail being verified.
struct VerifyProgress
{
    const std::function<void(const AuditVerifyProgress &)> *report;
    VerifyDetail::Trail trail;
};

void reportVerifyProgress(void *user, int64_t checked, int64_t total)
{
    const auto *to = static_cast<const VerifyProgress *>(user);
    if (*to->report)
        (*to->report)(AuditVerifyProgress{to->trail, checked, total});
}

// The library of a code of the measurement check: the audit trail's verdicts (tampered, damaged),
// the chain's own codes, or SQLite's (positive) codes of the store, which the station names as its own.
Outcome measurementOutcome(int code)
{
    if (code == ORVIK_AUDIT_ERR_TAMPERED || code == ORVIK_AUDIT_ERR_CORRUPT)
        return auditOutcome(code);
    return code > 0 ? stationOutcome(code) : integrityOutcome(code);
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

AuthWorker::~AuthWorker()
{
    orvik_integrity_close(integrityCtx);
    orvik_auth_session_destroy(session);
}

void AuthWorker::replaceSession(orvik_auth_session *fresh)
{
    endSession(session);
    session = fresh;
    username = fresh ? readFieldText(fresh->username) : QString();
}

int AuthWorker::stationCommand()
{
    const int code = checkCommand(QString::fromLatin1(kProgramName), QString::fromLatin1(kStationCmd));
    cmdHeld = code == 0;
    return code;
}

int AuthWorker::checkCommand(const QString &appName, const QString &cmdId)
{
    const QByteArray app = appName.toUtf8();
    const QByteArray cmd = cmdId.toUtf8();
    const int code = session ? orvik_auth_check_cmd_permission(session, app.constData(), cmd.constData()) : kNoSession;
    // A command the application never declared was refused by no rule: nothing to record.
    if (orvik_auth_lookup_permission(app.constData(), cmd.constData()) >= 0)
        logIfDenied(code, QStringLiteral("CMD_CHECK"), QStringLiteral("cmd:%1:%2").arg(appName, cmdId), kSessionEvent);
    return code;
}

int AuthWorker::logSessionEvent(const QString &action, int code)
{
    return logInternal(action, sessionTarget(username), QString(), QString(),
                       code == 0 ? QString() : refusalReason(code), kSessionEvent,
                       code == 0 ? kOutcomeSuccess : kOutcomeFailure);
}

// Sign-in, lock and session.

InitResult AuthWorker::init(const QString &dbPath)
{
    return openAuth(dbPath, StationRecords::None);
}

InitResult AuthWorker::openAuth(const QString &dbPath, StationRecords recordsOfUse)
{
    ownedFiles.addAuthDatabase(dbPath);
    authDbPath = dbPath;
    InitResult result;
    result.outcome = authOutcome(orvik_auth_init(dbPath.toUtf8().constData()));
    if (result.outcome.ok()) {
        // A count that fails is a failed start, not an empty user table.
        const int setup = orvik_auth_needs_setup();
        if (setup < 0)
            result.outcome = authOutcome(setup);
        else
            result.needsSetup = setup != 0;
    }
    if (result.needsSetup)
        result.recordsOfUse = recordsOfUse;
    return result;
}

Outcome AuthWorker::createAdmin(const QString &name, const SecretText &password)
{
    const SecretUse use(password);
    // Nobody is signed in yet: the station itself made the first administrator.
    const int code = changeWithEvent(
        [&] { return orvik_auth_create_initial_admin(name.toUtf8().constData(), password.constData()); },
        [&] {
            return AdminEvent{QStringLiteral("USER_CREATE"), QStringLiteral("user:%1").arg(name), QString(), QString(),
                              QStringLiteral("首次运行创建初始管理员")};
        },
        QStringLiteral("system"));
    return sessionOutcome(code);
}

// The session events are written here, in the request that changes the session, and not by the
// manager once the answer has come round: a request posted right after this one must already run
// under the new user, or without a session.

LoginResult AuthWorker::authenticate(const QString &name, const SecretText &password)
{
    const SecretUse use(password);
    signInTried = true;
    trailDown = 0;
    LoginResult result;
    result.username = name;
    orvik_auth_session *fresh = nullptr;
    const SignInGate gate = stationGate();
    int code = signIn(name, password, &fresh, &result.accountState, gate);
    if (code != 0) {
        // A refused sign-in signs the station out: the session held before is ended with it.
        replaceSession(nullptr);
        // Written under the name as entered when it names an account; an empty name has no actor
        // the trail accepts.
        if (!name.isEmpty()) {
            const QString subject = signInSubject(name);
            logInternal(QStringLiteral("LOGIN"), subject.isEmpty() ? sessionTarget(name) : subject, QString(),
                        QString(), refusalReason(code, result.accountState), kSessionEvent, kOutcomeFailure, nullptr,
                        subject.isEmpty() ? name : QStringLiteral("unknown"));
        }
        // The trail is tried at every attempt: a refusal it cannot record is reported as the trail's.
        if (trailDown != 0)
            code = kTrailDown;
        // Refused for the use command the account lacks, before anything was spent: its password,
        // even one handed out for a single sign-in, still signs in once the command is granted.
        else if (code == ORVIK_AUTH_ERR_PERMISSION_DENIED && gate == SignInGate::UseCommand)
            result.cmdPermitted = false;
    } else {
        describeRights(fresh, result);
        replaceSession(fresh);
        // No sign-in succeeds that the trail does not hold: a failed LOGIN has ended the session.
        if (logSessionEvent(QStringLiteral("LOGIN"), 0) != 0) {
            signOutHeld();
            code = kTrailDown;
        } else {
            // Also validates and refreshes the new record.
            const int command = stationCommand();
            result.cmdPermitted = command == 0;
            if (command != 0 && command != ORVIK_AUTH_ERR_PERMISSION_DENIED) {
                // A check that could not read the database says nothing of the user's rights: the
                // sign-in has failed, for that reason, and the session it opened is ended.
                signOutHeld();
                code = command;
            }
            // The refusal of the command, or the sign-out, could not be recorded.
            if (trailDown != 0)
                code = kTrailDown;
        }
    }
    result.outcome = sessionOutcome(code);
    return result;
}

SessionCheck AuthWorker::validate(bool extend)
{
    // Without a held session there is nothing to extend: that ends the signed-in state. Every
    // validation reads the session's current rights and whether the use command is still held; only
    // a session that someone worked in has its expiry moved on by the session timeout, one that
    // nobody touched runs out at its expiry. Reading the rights is not work.
    int code = kNoSession;
    LoginResult state;
    int reason = -1;
    if (session) {
        code = extend ? orvik_auth_session_validate(session) : orvik_auth_session_read(session);
        if (code == 0) {
            describeRights(session, state);
            const int command = orvik_auth_session_holds_cmd(session, kProgramName, kStationCmd);
            // Only a refusal tells that the command is gone; a failed read ends the session as such.
            if (command == 0 || command == ORVIK_AUTH_ERR_PERMISSION_DENIED)
                cmdHeld = command == 0;
            else
                code = command;
            state.cmdPermitted = cmdHeld;
        }
    }
    if (code != 0 && session) {
        // Ended elsewhere or by time: the trail says so once, and why, under the user it was.
        if (orvik_auth_session_end_reason(session, &reason) != 0)
            reason = -1;
        logInternal(QStringLiteral("SESSION_END"), sessionTarget(username), QString(), QString(),
                    QStringLiteral("session ended: %1").arg(endReasonText(reason, code)), kSessionEvent,
                    kOutcomeSuccess);
        // A session that no longer validates is lost for the station too: nothing after this
        // request runs under it.
        replaceSession(nullptr);
    }
    state.outcome = authOutcome(code);
    return {authOutcome(code), state, reason};
}

LoginResult AuthWorker::verifyUnlock(const SecretText &password)
{
    const SecretUse use(password);
    trailDown = 0;
    LoginResult result;
    // An unlock continues a session; one that is gone or no longer validates is not revived.
    // Without one there is nobody to write the attempt under.
    int code = requireSession();
    if (session) {
        if (code == 0) {
            orvik_auth_session *fresh = nullptr;
            code = signIn(username, password, &fresh);
            if (code == 0) {
                describeRights(fresh, result);
                replaceSession(fresh);
            }
        }
        // An unlock the trail does not hold has not happened: the failed write ended the session.
        if (logSessionEvent(QStringLiteral("UNLOCK"), code) != 0) {
            code = kTrailDown;
        } else if (code == 0) {
            const int command = stationCommand();
            result.cmdPermitted = command == 0;
            if (command != 0 && command != ORVIK_AUTH_ERR_PERMISSION_DENIED)
                code = command;
            if (trailDown != 0)
                code = kTrailDown;
        }
    }
    result.outcome = sessionOutcome(code);
    return result;
}

void AuthWorker::logout()
{
    signOutHeld();
}

void AuthWorker::signOutHeld()
{
    // Written after the session ended, still under its user; after a session loss there is no
    // session and nothing to write.
    const bool held = session != nullptr;
    endSession(session);
    session = nullptr;
    if (held)
        logSessionEvent(QStringLiteral("LOGOUT"), 0);
    username.clear();
}

void AuthWorker::stopForTrail(int code)
{
    trailDown = code;
    // The sign-out below writes once more, and fails again the same way.
    if (stoppingForTrail)
        return;
    stoppingForTrail = true;
    signOutHeld();
    stoppingForTrail = false;
    trailStopped(code);
}

Outcome AuthWorker::changePassword(const SecretText &current, const SecretText &fresh, const SecretText &confirm)
{
    const SecretUse useCurrent(current);
    const SecretUse useFresh(fresh);
    const SecretUse useConfirm(confirm);
    trailDown = 0;
    // Without a session there is no account to change, and nobody to write the attempt under.
    int code = kNoSession;
    if (session) {
        const QString target = QStringLiteral("user:%1").arg(username);
        code = changeWithEvent(
            [&] {
                return orvik_auth_change_password(session, current.isEmpty() ? nullptr : current.constData(),
                                                  fresh.constData(), confirm.constData());
            },
            [&] {
                return AdminEvent{QStringLiteral("PASSWORD_CHANGE"), target, QString(), QString(),
                                  QStringLiteral("用户修改密码")};
            });
        // A refused change is written too; one the trail could not hold has been undone already.
        if (code != 0 && code != kTrailDown
            && logInternal(QStringLiteral("PASSWORD_CHANGE"), target, QString(), QString(), refusalReason(code),
                           kAdminEvent, kOutcomeFailure)
                   != 0
            && trailDown != 0)
            code = kTrailDown;
    }
    return sessionOutcome(code);
}

// Audit trail and the measurement integrity chain.

int AuthWorker::logInternal(const QString &action, const QString &target, const QString &oldValue,
                            const QString &newValue, const QString &reason, int eventType, int outcome,
                            int64_t *eventId, const QString &actorOverride)
{
    const int code = writeEvent(action, target, oldValue, newValue, reason, eventType, outcome, eventId, actorOverride);
    if (stopsTheTrail(code))
        stopForTrail(code);
    return code;
}

int AuthWorker::changeWithEvent(const std::function<int()> &change, const std::function<AdminEvent()> &event,
                                const QString &actorOverride)
{
    int code = orvik_auth_change_begin();
    if (code != 0)
        return code;
    code = change();
    if (code != 0) {
        orvik_auth_change_rollback();
        return code;
    }
    const AdminEvent e = event();
    const int written = writeEvent(e.action, e.target, e.oldValue, e.newValue, e.reason, kAdminEvent, kOutcomeSuccess,
                                   nullptr, actorOverride);
    if (written != 0) {
        // Undone before anything else is written: the sign-out that a stopping trail brings must
        // not be rolled back with it.
        orvik_auth_change_rollback();
        if (!stopsTheTrail(written))
            return kFailed;
        stopForTrail(written);
        return kTrailDown;
    }
    code = orvik_auth_change_commit();
    // The trail holds the change as made; it is told that the change did not stand after all.
    if (code != 0)
        logInternal(e.action, e.target, e.oldValue, e.newValue, refusalReason(code), kAdminEvent, kOutcomeFailure,
                    nullptr, actorOverride);
    return code;
}

int AuthWorker::writeEvent(const QString &action, const QString &target, const QString &oldValue,
                           const QString &newValue, const QString &reason, int eventType, int outcome, int64_t *eventId,
                           const QString &actorOverride)
{
    const QByteArray actor = (actorOverride.isEmpty() ? username : actorOverride).toUtf8();
    const QByteArray actionText = action.toUtf8();
    const QByteArray targetText = target.toUtf8();
    const QByteArray oldText = oldValue.toUtf8();
    const QByteArray newText = newValue.toUtf8();
    const QByteArray reasonText = reason.toUtf8();

    orvik_audit_event_input input{};
    input.username = actor.constData(); // empty, never NULL: the library refuses it itself
    input.event_type = eventType;
    input.action = actionText.constData();
    input.target = optionalText(targetText);
    input.old_value = optionalText(oldText);
    input.new_value = optionalText(newText);
    input.reason = optionalText(reasonText);
    input.outcome = outcome;
    return orvik_audit_log(&input, eventId);
}

Outcome AuthWorker::initAudit(const QString &auditDbPath, const QString &chainDbPath, const QString &chainKeyPath)
{
    return auditOutcome(openAudit(auditDbPath, chainDbPath, chainKeyPath));
}

int AuthWorker::openAudit(const QString &auditDbPath, const QString &chainDbPath, const QString &chainKeyPath)
{
    auditChainPath = chainDbPath;
    this->auditDbPath = auditDbPath;
    ownedFiles.addDatabase(auditDbPath);
    ownedFiles.addDatabase(chainDbPath);
    ownedFiles.addFile(chainDbPath + QStringLiteral("-head"));
    ownedFiles.addFile(chainDbPath + QStringLiteral("-head.lock"));
    ownedFiles.addFile(chainKeyPath);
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

AuditLogAnswer AuthWorker::logAuditEvent(const QString &action, const QString &target, const QString &oldValue,
                                         const QString &newValue, const QString &reason, AuditEventType eventType,
                                         AuditOutcome outcome)
{
    // An event is written under the user of a session that still validates: a revoked or expired
    // session, or one whose user was deleted elsewhere, writes nothing.
    AuditLogAnswer result;
    result.outcome = authOutcome(requireSession());
    if (!result.outcome.ok())
        return result;
    int64_t eventId = 0;
    result.outcome
        = auditOutcome(logInternal(action, target, oldValue, newValue, reason, int(eventType), int(outcome), &eventId));
    if (result.outcome.ok())
        result.eventId = eventId;
    return result;
}

AuditQueryAnswer AuthWorker::queryAudit(const QString &user, const QString &action, qlonglong fromTime,
                                        qlonglong toTime)
{
    AuditQueryAnswer result;
    result.outcome = authOutcome(requireSession());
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

int AuthWorker::verifyAuditTrail(qlonglong *total, qlonglong *failedAt, VerifyDetail *detail,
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

Outcome AuthWorker::checkStoreFiles(bool whole, StoreFile from, StoreFile to, VerifyDetail::Trail *trail,
                                    QString *damagedFile) const
{
    const halvo_db::CheckDepth depth = whole ? halvo_db::CheckDepth::Whole : halvo_db::CheckDepth::Quick;
    struct Checked
    {
        VerifyDetail::Trail trail;
        QString path;
        std::function<Outcome()> check;
    };
    // In the order of StoreFile; only the stores open now (each path is set when it opened).
    const Checked files[] = {
        {VerifyDetail::Accounts, authDbPath, [whole] { return authOutcome(orvik_auth_check_file(whole)); }},
        {VerifyDetail::AuditTrail, auditDbPath,
         [whole] { return auditOutcome(orvik_audit_check_file(ORVIK_AUDIT_FILE_TRAIL, whole)); }},
        {VerifyDetail::AuditTrail, auditChainPath,
         [whole] { return auditOutcome(orvik_audit_check_file(ORVIK_AUDIT_FILE_CHAIN, whole)); }},
        {VerifyDetail::MeasurementData, integrityCtx ? integrityDbPath : QString(),
         [this, whole] { return integrityOutcome(orvik_integrity_check_file(integrityCtx, whole)); }},
        {VerifyDetail::MeasurementData, measurementStorePath,
         [this, depth] { return auditOutcome(checkFileAt(measurementStorePath, depth)); }},
    };
    for (int i = from; i <= to; ++i) {
        const Checked &file = files[i];
        if (file.path.isEmpty())
            continue;
        const Outcome checked = file.check();
        // A library not open (a test that opened only some) has no file to check.
        if (checked.code == ORVIK_AUTH_ERR_NOT_INITIALIZED && checked.from != Library::Integrity)
            continue;
        if (!checked.ok()) {
            *trail = file.trail;
            if (!isDamaged(checked))
                return checked;
            // Damage is answered in the trail's one word for it, whichever library found it.
            *damagedFile = file.path;
            return auditOutcome(kCorrupt);
        }
    }
    return stationOutcome(0);
}

void AuthWorker::checkStartupFiles(StartupStep *step, const StartupStores &stores) const
{
    StoreFile from = AccountsFile;
    StoreFile to = AccountsFile;
    QStringList files{stores.authDb};
    if (step->kind == StartupStep::AuditOpened) {
        from = TrailFile;
        to = TrailChainFile;
        files = QStringList{stores.auditDb, stores.auditChainDb};
    } else if (step->kind == StartupStep::ChainOpened) {
        from = to = MeasurementChainFile;
        files = QStringList{stores.measurementChainDb};
    }
    Outcome checked = stationOutcome(0);
    if (step->outcome.ok()) {
        VerifyDetail::Trail trail = VerifyDetail::NoTrail;
        checked = checkStoreFiles(false, from, to, &trail, &step->damagedFile);
    } else {
        // A store that did not open has no connection to check on: its files are read on one of
        // their own, so that a damaged one is called damaged and not merely unopenable.
        for (const QString &file : files) {
            if (QFileInfo::exists(file) && checkFileAt(file, halvo_db::CheckDepth::Quick) == kCorrupt) {
                step->damagedFile = file;
                checked = auditOutcome(kCorrupt);
                break;
            }
        }
    }
    if (checked.ok())
        return;
    step->outcome = checked;
    if (step->kind == StartupStep::AuthOpened)
        step->init.outcome = checked;
}

Outcome AuthWorker::verifyMeasurements(qlonglong *total, qlonglong *failedAt, VerifyDetail *detail,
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

AuditVerifyAnswer AuthWorker::verifyAudit(const std::function<void(const AuditVerifyProgress &)> &progress)
{
    AuditVerifyAnswer result;
    result.outcome = authOutcome(requireSession());
    // Every file of the four stores is read whole first, indexes too: a damaged one is neither
    // intact nor tampered with, and nothing is restored from it.
    if (result.outcome.ok()) {
        QString damaged;
        result.outcome = checkStoreFiles(true, AccountsFile, MeasurementFile, &result.detail.trail, &damaged);
        if (!damaged.isEmpty())
            result.detail.damagedFile = QFileInfo(damaged).fileName();
    }
    if (result.outcome.ok())
        result.outcome = auditOutcome(verifyAuditTrail(&result.count, &result.failedAt, &result.detail, progress));
    // The measurement records are sealed in a chain of their own and held against the stored rows;
    // while it is open, an intact trail is only half the answer.
    if (result.outcome.ok() && integrityCtx)
        result.outcome = verifyMeasurements(&result.count, &result.failedAt, &result.detail, progress);
    if (!result.outcome.ok())
        result.count = 0;
    return result;
}

Outcome AuthWorker::exportWholeTrail(const QString &filePath)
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
            text ? exportCode(writeExportFile(OwnedFiles::nativePath(filePath), text, length, ownedFiles.exportGuard()))
                 : kFailed);
    orvik_audit_free_buffer(text);
    return result;
}

AuditExportAnswer AuthWorker::exportAuditCsv(const QString &filePath)
{
    AuditExportAnswer result;
    result.filePath = filePath;
    result.outcome = authOutcome(requireSession());
    if (result.outcome.ok())
        result.outcome = exportWholeTrail(filePath);
    return result;
}

void AuthWorker::keepExportsOutOf(const QString &folder)
{
    ownedFiles.addFolder(folder);
}

Outcome AuthWorker::initIntegrity(const QString &dbPath, const QString &keyPath)
{
    return integrityOutcome(openIntegrity(dbPath, keyPath));
}

int AuthWorker::openIntegrity(const QString &dbPath, const QString &keyPath)
{
    ownedFiles.addDatabase(dbPath);
    ownedFiles.addFile(dbPath + QStringLiteral("-head"));
    ownedFiles.addFile(dbPath + QStringLiteral("-head.lock"));
    ownedFiles.addFile(keyPath);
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

IntegrityWriteAnswer AuthWorker::writeIntegrityRecord(const QString &recordId, const QByteArray &payload)
{
    IntegrityWriteAnswer result;
    result.recordId = recordId;
    result.outcome = authOutcome(requireSession());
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

StoreAttachAnswer AuthWorker::attachMeasurementStore(const QString &storePath)
{
    StoreAttachAnswer result;
    result.outcome = stationOutcome(kFailed);
    if (integrityCtx) {
        ownedFiles.addDatabase(storePath);
        auto opened = std::make_unique<MeasurementLedger>();
        // The store's own codes are SQLite's; the restore's verdict on a record is the trail's.
        result.outcome = measurementOutcome(opened->open(storePath, integrityCtx));
        if (result.outcome.ok()) {
            ledger = std::move(opened);
            measurementStorePath = storePath;
            // Nothing is restored into a damaged file.
            VerifyDetail::Trail trail = VerifyDetail::NoTrail;
            result.outcome = checkStoreFiles(false, MeasurementFile, MeasurementFile, &trail, &result.damagedFile);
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

StartupStep AuthWorker::matchStores(const StartupStores &stores, const StationSurvey &survey, bool accounts)
{
    StartupStep matched;
    matched.kind = StartupStep::StoresMatched;
    measurementIdentity.clear();
    measurementIdentityPath = stores.measurementDb;
    QString chains;
    bool auditFailed = false;
    const int code = chainIdentity(integrityCtx, &chains, &auditFailed);
    if (code != 0) {
        matched.outcome = auditFailed ? auditOutcome(code) : integrityOutcome(code);
        return matched;
    }
    char keptByAuth[80] = {};
    matched.outcome = authOutcome(orvik_auth_get_installation(keptByAuth, sizeof keptByAuth));
    if (!matched.outcome.ok())
        return matched;
    const QString auth = QString::fromUtf8(keptByAuth);
    // A measurement database that cannot be read is left to its own opening to report.
    const bool measurementRead = survey.measurementCode == 0;
    const bool used
        = accounts || survey.records != StationRecords::None || survey.measurementRows > 0 || !survey.markers.isEmpty();
    KeptIdentities kept;
    kept.auth = auth;
    kept.measurement = survey.measurementIdentity;
    matched.outcome = auditOutcome(trailIdentity(&kept.trail));
    if (!matched.outcome.ok())
        return matched;
    // Stores that hold nothing and no marker beside them are a new installation: they all take
    // the chains' identity, whatever an earlier start left in them.
    if (used) {
        matched.refusal = foreignStore(stores, chains, kept, accounts, survey);
        if (matched.refusal.refused())
            return matched;
    }
    if (kept.trail != chains)
        matched.outcome = auditOutcome(keepTrailIdentity(chains));
    if (matched.outcome.ok() && auth != chains)
        matched.outcome = authOutcome(orvik_auth_set_installation(chains.toLatin1().constData()));
    if (matched.outcome.ok() && measurementRead && !stores.measurementDb.isEmpty()
        && survey.measurementIdentity != chains)
        measurementIdentity = chains;
    // The verdict is the station's own.
    if (matched.outcome.ok())
        matched.outcome = stationOutcome(0);
    return matched;
}

void AuthWorker::openStartupStores(const StartupStores &stores, const std::function<void(const StartupStep &)> &report)
{
    // Reports a step; true when it succeeded, so that the next one may follow.
    auto step = [&report](StartupStep::Kind kind, Outcome outcome, int count = 0) {
        StartupStep s;
        s.kind = kind;
        s.outcome = outcome;
        s.count = count;
        report(s);
        return outcome.ok();
    };
    // Read before anything is created: a station that was in use never becomes a new installation,
    // so an authentication database that is missing or empty beside its records is not made anew,
    // and no store is made anew beside the others' records or markers.
    const StationSurvey survey = surveyStation(stores);
    const StationRecords inUse = survey.records;
    // A refusal for what the stores hold is reported as the damage it rests on, where a file is damaged.
    const auto refuse = [&report, &stores](StartupStep lost) {
        lost.damagedFile = damagedStoreFile(stores);
        if (!lost.damagedFile.isEmpty()) {
            lost.init.outcome = auditOutcome(kCorrupt);
            lost.outcome = lost.init.outcome;
        }
        report(lost);
    };
    if (inUse != StationRecords::None && databaseAbsent(stores.authDb)) {
        StartupStep lost;
        lost.kind = StartupStep::AuthOpened;
        lost.init.needsSetup = true;
        lost.init.recordsOfUse = inUse;
        lost.outcome = lost.init.outcome;
        refuse(lost);
        return;
    }
    const StoreRefusal authMissing = missingAuthDatabase(stores, survey);
    if (authMissing.refused()) {
        StartupStep lost;
        lost.kind = StartupStep::AuthOpened;
        lost.init.refusal = authMissing;
        lost.outcome = lost.init.outcome;
        refuse(lost);
        return;
    }
    StartupStep auth;
    auth.init = openAuth(stores.authDb, inUse);
    auth.outcome = auth.init.outcome;
    checkStartupFiles(&auth, stores);
    const bool accounts = auth.outcome.ok() && !auth.init.needsSetup;
    if (auth.outcome.ok() && auth.init.recordsOfUse == StationRecords::None)
        auth.init.refusal = missingStore(stores, survey, accounts);
    // Before either chain's library opens it: it would take a chain stripped of its marker for an
    // earlier version's and accept its end.
    if (auth.outcome.ok() && auth.init.recordsOfUse == StationRecords::None && !auth.init.refusal.refused()) {
        char kept[80] = {};
        auth.outcome = authOutcome(orvik_auth_get_installation(kept, sizeof kept));
        auth.init.outcome = auth.outcome;
        if (auth.outcome.ok())
            auth.init.refusal = chainWithoutMarker(stores, survey, QString::fromUtf8(kept));
    }
    if (auth.outcome.ok() && (auth.init.recordsOfUse != StationRecords::None || auth.init.refusal.refused())) {
        refuse(auth);
        return;
    }
    report(auth);
    if (!auth.outcome.ok())
        return;
    // Each store is read through once it is open: a damaged file that opens would fail every
    // sign-in or write later, with nobody able to sign in and check it.
    StartupStep audit;
    audit.kind = StartupStep::AuditOpened;
    audit.outcome = auditOutcome(openAudit(stores.auditDb, stores.auditChainDb, stores.auditChainKey));
    checkStartupFiles(&audit, stores);
    report(audit);
    if (!audit.outcome.ok())
        return;
    StartupStep chain;
    chain.kind = StartupStep::ChainOpened;
    chain.outcome = integrityOutcome(openIntegrity(stores.measurementChainDb, stores.measurementChainKey));
    checkStartupFiles(&chain, stores);
    report(chain);
    if (!chain.outcome.ok())
        return;
    const StartupStep matched = matchStores(stores, survey, accounts);
    report(matched);
    if (!matched.outcome.ok() || matched.refusal.refused() || stores.declaration.isEmpty())
        return;
    if (stores.declarationOnlyWithoutCommands) {
        const AppCommandsAnswer commands = countAppCommands(stores.appName);
        if (!step(StartupStep::CommandsCounted, commands.outcome, commands.count) || commands.count > 0)
            return;
    }
    const AppPermImportAnswer imported = importStartupPermissions(stores.appName, stores.declaration);
    step(StartupStep::PermissionsImported, imported.outcome, imported.count);
}

} // namespace sorvane
