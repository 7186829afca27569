// The worker's sign-in, session, audit trail and measurement chain requests.
#include "AuthWorker.h"

#include "ExportFile.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace sorvane {

namespace {

constexpr int kAuditQueryLimit = 1000;
const char *const kStationApp = "halvo_station";
const char *const kStationCmd = "1"; // the right to operate the station at all

// The account type the library files this name under; local when it cannot tell.
int authTypeOf(const QByteArray &name)
{
    int type = ORVIK_AUTH_TYPE_LOCAL;
    if (orvik_auth_resolve_auth_type(name.constData(), &type) != 0)
        type = ORVIK_AUTH_TYPE_LOCAL;
    return type;
}

// Signs the named account in; 0 only together with a record. *accountState (optional) gets the
// directory account state of a refusal that proved the password.
int signIn(const QString &name, const SecretText &password, orvik_auth_session **out,
           int *accountState = nullptr)
{
    const QByteArray nameText = name.toUtf8();
    *out = nullptr;
    int code = orvik_auth_authenticate_state(nameText.constData(), password.constData(),
                                             authTypeOf(nameText), nullptr, nullptr, out, accountState);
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

// The signed-in state a session record gives, the use command left to the caller.
void describeRights(orvik_auth_session *session, LoginResult &result)
{
    result.username = readFieldText(session->username);
    result.permissions = orvik_auth_get_permissions(session);
    result.domainUser = session->auth_type == ORVIK_AUTH_TYPE_LDAP;
}

// The target of a refused sign-in whose name belongs to no account, empty for an account's name.
// Such a name is often a password typed into the wrong field: the trail keeps only its fingerprint,
// which still tells repeated attempts with one name apart from others.
QString signInSubject(const QString &name)
{
    int known = 1;
    char fingerprint[17] = {};
    const int code = orvik_auth_sign_in_subject(name.toUtf8().constData(), &known, fingerprint,
                                                sizeof fingerprint);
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
    event.eventType = row.event_type;
    event.outcome = row.outcome;
    return event;
}

int exportCode(ExportOutcome outcome)
{
    switch (outcome) {
    case ExportOutcome::Written:
        return 0;
    case ExportOutcome::StationFile:
        return kExportStationFile;
    case ExportOutcome::NotCsv:
        return kExportNotCsv;
    case ExportOutcome::NotAFile:
        return kExportNotAFile;
    case ExportOutcome::Failed:
        break;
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

int AuthWorker::checkCommand(const QString &appName, const QString &cmdId)
{
    const QByteArray app = appName.toUtf8();
    const QByteArray cmd = cmdId.toUtf8();
    const int code = session ? orvik_auth_check_cmd_permission(session, app.constData(), cmd.constData())
                             : kNoSession;
    // A command the application never declared was refused by no rule: nothing to record.
    if (orvik_auth_lookup_permission(app.constData(), cmd.constData()) >= 0)
        logIfDenied(code, QStringLiteral("CMD_CHECK"), QStringLiteral("cmd:%1:%2").arg(appName, cmdId),
                    kSessionEvent);
    return code;
}

void AuthWorker::logSessionEvent(const QString &action, int code)
{
    logInternal(action, sessionTarget(username), QString(), QString(),
                code == 0 ? QString() : refusalReason(code), kSessionEvent,
                code == 0 ? kOutcomeSuccess : kOutcomeFailure);
}

// Sign-in, lock and session.

void AuthWorker::doInit(const QString &dbPath)
{
    ownedFiles.addAuthDatabase(dbPath);
    InitResult result;
    result.code = orvik_auth_init(dbPath.toUtf8().constData());
    if (result.code == 0) {
        // A count that fails is a failed start, not an empty user table.
        const int setup = orvik_auth_needs_setup();
        if (setup < 0)
            result.code = setup;
        else
            result.needsSetup = setup != 0;
    }
    answer("emitInitialized", Q_ARG(sorvane::InitResult, result));
}

void AuthWorker::doCreateAdmin(const QString &name, const SecretText &password)
{
    const SecretUse use(password);
    const int code = orvik_auth_create_initial_admin(name.toUtf8().constData(), password.constData());
    answer("emitAdminCreated", Q_ARG(int, code));
}

// The session events are written here, in the request that changes the session, and not by the
// manager once the answer has come round: a request posted right after this one must already run
// under the new user, or without a session.

void AuthWorker::doAuthenticate(const QString &name, const SecretText &password)
{
    const SecretUse use(password);
    signInTried = true;
    LoginResult result;
    result.username = name;
    orvik_auth_session *fresh = nullptr;
    result.code = signIn(name, password, &fresh, &result.accountState);
    if (result.code != 0) {
        // A refused sign-in signs the station out: the session held before is ended with it.
        replaceSession(nullptr);
        // Written under the name as entered when it names an account; an empty name has no actor
        // the trail accepts.
        if (!name.isEmpty()) {
            const QString subject = signInSubject(name);
            logInternal(QStringLiteral("LOGIN"), subject.isEmpty() ? sessionTarget(name) : subject,
                        QString(), QString(), refusalReason(result.code, result.accountState), kSessionEvent,
                        kOutcomeFailure, nullptr, subject.isEmpty() ? name : QStringLiteral("unknown"));
        }
    } else {
        describeRights(fresh, result);
        replaceSession(fresh);
        logSessionEvent(QStringLiteral("LOGIN"), 0);
        // Also validates and refreshes the new record.
        result.cmdPermitted = checkCommand(QString::fromLatin1(kStationApp), QString::fromLatin1(kStationCmd)) == 0;
    }
    answer("emitAuthenticated", Q_ARG(sorvane::LoginResult, result));
}

void AuthWorker::doValidate()
{
    // Without a held session there is nothing to extend: that ends the signed-in state. A valid
    // session is refreshed in place and its expiry moves on by the session timeout.
    const int code = session ? orvik_auth_session_validate(session) : kNoSession;
    LoginResult state;
    int reason = -1;
    if (code == 0) {
        describeRights(session, state);
        state.cmdPermitted = orvik_auth_check_cmd_permission(session, kStationApp, kStationCmd) == 0;
    } else if (session) {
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
    state.code = code;
    answer("emitSessionValidated", Q_ARG(int, code), Q_ARG(sorvane::LoginResult, state), Q_ARG(int, reason));
}

void AuthWorker::doVerifyUnlock(const SecretText &password)
{
    const SecretUse use(password);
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
        logSessionEvent(QStringLiteral("UNLOCK"), code);
        if (code == 0)
            result.cmdPermitted =
                checkCommand(QString::fromLatin1(kStationApp), QString::fromLatin1(kStationCmd)) == 0;
    }
    result.code = code;
    answer("emitUnlockVerified", Q_ARG(int, code), Q_ARG(sorvane::LoginResult, result));
}

void AuthWorker::doLogout()
{
    // Written after the session ended, still under its user; after a session loss there is no
    // session and nothing to write.
    const bool held = session != nullptr;
    endSession(session);
    session = nullptr;
    if (held)
        logSessionEvent(QStringLiteral("LOGOUT"), 0);
    username.clear();
    answer("emitLoggedOut");
}

// Audit trail and the measurement integrity chain.

int AuthWorker::logInternal(const QString &action, const QString &target, const QString &oldValue,
                            const QString &newValue, const QString &reason, int eventType,
                            int outcome, int64_t *eventId, const QString &actorOverride)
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

void AuthWorker::doInitAudit(const QString &auditDbPath, const QString &chainDbPath,
                             const QString &chainKeyPath)
{
    ownedFiles.addDatabase(auditDbPath);
    ownedFiles.addDatabase(chainDbPath);
    ownedFiles.addFile(chainKeyPath);
    const int code = orvik_audit_init(auditDbPath.toUtf8().constData(),
                                      chainDbPath.toUtf8().constData(),
                                      chainKeyPath.toUtf8().constData());
    answer("emitAuditInitialized", Q_ARG(int, code));
}

void AuthWorker::doLogAuditEvent(const QString &action, const QString &target,
                                 const QString &oldValue, const QString &newValue,
                                 const QString &reason, int eventType, int outcome)
{
    // An event is written under the user of a session that still validates: a revoked or expired
    // session, or one whose user was deleted elsewhere, writes nothing.
    int64_t eventId = 0;
    int code = requireSession();
    if (code == 0)
        code = logInternal(action, target, oldValue, newValue, reason, eventType, outcome, &eventId);
    answer("emitAuditLogged", Q_ARG(int, code), Q_ARG(int64_t, code == 0 ? eventId : 0));
}

void AuthWorker::doQueryAudit(const QString &user, const QString &action, qlonglong fromTime,
                              qlonglong toTime)
{
    QList<AuditEvent> events;
    if (requireSession() == 0) {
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
        if (orvik_audit_query(&filter, &rows, &count) == 0)
            events = convertAll<AuditEvent>(rows, count, toAuditEvent);
        orvik_audit_free_events(rows, rows ? count : 0);
    }
    answer("emitAuditQueried", Q_ARG(QList<sorvane::AuditEvent>, events));
}

void AuthWorker::doVerifyAudit()
{
    int64_t total = 0;
    int64_t firstBad = 0;
    int code = requireSession();
    if (code == 0)
        code = orvik_audit_verify(&total, &firstBad);
    // The measurement records are sealed in a chain of their own; while it is open, an intact
    // trail is only half the answer.
    if (code == 0 && integrityCtx) {
        int64_t chainTotal = 0;
        code = orvik_integrity_verify_chain(integrityCtx, &chainTotal, &firstBad);
        total = code == 0 ? total + chainTotal : chainTotal;
    }
    answer("emitAuditVerified", Q_ARG(int, code), Q_ARG(qlonglong, total), Q_ARG(qlonglong, firstBad));
}

int AuthWorker::exportWholeTrail(const QString &filePath)
{
    // The library's default would stop at the newest 1000 events; an export is the whole trail.
    int64_t count = 0;
    int code = orvik_audit_count(nullptr, &count);
    if (code != 0)
        return code;
    orvik_audit_filter filter{};
    filter.event_type = -1;
    filter.outcome = -1;
    filter.limit = static_cast<int32_t>(
        std::clamp<int64_t>(count, 1, std::numeric_limits<int32_t>::max()));

    char *text = nullptr;
    size_t length = 0;
    code = orvik_audit_export_csv(&filter, &text, &length);
    // Replacing one of the station's own files would destroy what it holds.
    if (code == 0)
        code = text ? exportCode(writeExportFile(OwnedFiles::nativePath(filePath), text, length,
                                                 ownedFiles.exportGuard()))
                    : kFailed;
    orvik_audit_free_buffer(text);
    return code;
}

void AuthWorker::doExportAuditCsv(const QString &filePath)
{
    int code = requireSession();
    if (code == 0)
        code = exportWholeTrail(filePath);
    answer("emitAuditExported", Q_ARG(int, code), Q_ARG(QString, filePath));
}

void AuthWorker::doKeepExportsOutOf(const QString &folder)
{
    ownedFiles.addFolder(folder);
}

void AuthWorker::doInitIntegrity(const QString &dbPath, const QString &keyPath)
{
    ownedFiles.addDatabase(dbPath);
    ownedFiles.addFile(keyPath);
    orvik_integrity_ctx *opened = nullptr;
    int code = orvik_integrity_open(dbPath.toUtf8().constData(), keyPath.toUtf8().constData(),
                                    &opened);
    if (code == 0 && !opened)
        code = kFailed;
    // A chain that fails to open must not cost the one that works.
    if (code == 0) {
        orvik_integrity_close(integrityCtx);
        integrityCtx = opened;
    }
    answer("emitIntegrityInitialized", Q_ARG(int, code));
}

void AuthWorker::doWriteIntegrityRecord(const QString &recordId, const QByteArray &payload)
{
    int code = requireSession();
    if (code == 0 && !integrityCtx)
        code = kFailed;
    if (code == 0) {
        const QByteArray id = recordId.toUtf8();
        orvik_integrity_record_input input{};
        input.record_id = id.constData();
        input.payload = reinterpret_cast<const uint8_t *>(payload.constData());
        input.payload_len = static_cast<size_t>(payload.size());
        code = orvik_integrity_write(integrityCtx, &input);
    }
    answer("emitIntegrityWritten", Q_ARG(int, code));
}

} // namespace sorvane
