// The session manager and its worker. The worker is the only object that calls the compliance
// libraries, which take no locks; it lives on the manager's worker thread and runs one request at a
// time. Requests and answers travel as queued invocations by name, so every type named in a
// signature must be registered under that exact name before the first request is posted.
#include "SessionManager.h"

#include "FieldText.h"

#include <orvik_audit.h>
#include <orvik_auth.h>
#include <orvik_integrity.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QMetaType>
#include <QSaveFile>

#include <algorithm>
#include <limits>
#include <utility>

namespace sorvane {

namespace {

constexpr int kValidateIntervalMs = 30000;
constexpr int kNotAvailable = -1;    // answer of an operation that has no library call yet
constexpr int kNoSession = ORVIK_AUTH_ERR_NOT_INITIALIZED;
constexpr int kFailed = -1;          // the bridge's own failure: no chain open, file not written
constexpr int kAuditQueryLimit = 1000;
constexpr int kSessionEvent = 1;
constexpr int kAdminEvent = 2;
constexpr int kOutcomeSuccess = 0;
constexpr int kOutcomeFailure = 1;
const char *const kStationApp = "halvo_station";
const char *const kStationCmd = "1"; // the right to operate the station at all

QString sessionTarget(const QString &user)
{
    return QStringLiteral("session:%1").arg(user);
}

// The status as the audit trail names it.
QString statusLabel(int status)
{
    switch (status) {
    case 0: return QStringLiteral("正常");
    case 1: return QStringLiteral("锁定");
    case 2: return QStringLiteral("禁用");
    case 3: return QStringLiteral("过期");
    default: return QStringLiteral("未知");
    }
}

// Detail of the role and role-assignment answers.
QString opDetail(int code)
{
    return code == 0 ? QStringLiteral("成功") : QStringLiteral("失败");
}

QString refusalReason(int code)
{
    return QStringLiteral("code=%1").arg(code);
}

// The account type the library files this name under; local when it cannot tell.
int authTypeOf(const QByteArray &name)
{
    int type = ORVIK_AUTH_TYPE_LOCAL;
    if (orvik_auth_resolve_auth_type(name.constData(), &type) != 0)
        type = ORVIK_AUTH_TYPE_LOCAL;
    return type;
}

// Signs the named account in; 0 only together with a record.
int signIn(const QString &name, const QString &password, orvik_auth_session **out)
{
    const QByteArray nameText = name.toUtf8();
    *out = nullptr;
    int code = orvik_auth_authenticate(nameText.constData(), password.toUtf8().constData(),
                                       authTypeOf(nameText), nullptr, nullptr, out);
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

// The signed-in state a new session record gives; the command check also validates the record.
void describeSession(orvik_auth_session *session, LoginResult &result)
{
    result.username = readFieldText(session->username);
    result.permissions = orvik_auth_get_permissions(session);
    result.domainUser = session->auth_type == ORVIK_AUTH_TYPE_LDAP;
    result.cmdPermitted = orvik_auth_check_cmd_permission(session, kStationApp, kStationCmd) == 0;
}

// A text field of a library input record: NULL (stored as SQL NULL) when the text is empty.
const char *optionalText(const QByteArray &utf8)
{
    return utf8.isEmpty() ? nullptr : utf8.constData();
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

RoleInfo toRoleInfo(const orvik_auth_role &row)
{
    RoleInfo role;
    role.roleId = readFieldText(row.role_id);
    role.roleName = readFieldText(row.role_name);
    role.description = readFieldText(row.description);
    role.permissions = row.permissions;
    role.createdAt = QDateTime::fromSecsSinceEpoch(row.created_at);
    role.createdBy = readFieldText(row.created_by);
    return role;
}

// Replaces the file at path with the bytes, or leaves whatever was there when any step fails.
int saveWholeFile(const QString &path, const char *data, size_t size)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return kFailed;
    if (file.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
        file.cancelWriting();
        return kFailed;
    }
    return file.commit() ? 0 : kFailed;
}

// Posts a queued invocation of method on target; the arguments are copied, so the caller's values
// may go right after. A failure here means a name or type mismatch: the request would go unanswered.
template <typename... Args>
void postQueued(QObject *target, const char *method, Args &&...args)
{
    [[maybe_unused]] const bool posted = QMetaObject::invokeMethod(
        target, method, Qt::QueuedConnection, std::forward<Args>(args)...);
    Q_ASSERT_X(posted, "SessionManager", method);
}

void registerSessionTypes()
{
    qRegisterMetaType<InitResult>("sorvane::InitResult");
    qRegisterMetaType<LoginResult>("sorvane::LoginResult");
    qRegisterMetaType<QList<AuditEvent>>("QVector<sorvane::AuditEvent>");
    qRegisterMetaType<QList<UserInfo>>("QVector<sorvane::UserInfo>");
    qRegisterMetaType<LdapSource>("sorvane::LdapSource");
    qRegisterMetaType<LdapEntry>("sorvane::LdapEntry");
    qRegisterMetaType<LdapTreeNode>("sorvane::LdapTreeNode");
    qRegisterMetaType<LdapDetails>("sorvane::LdapDetails");
    qRegisterMetaType<QList<LdapSource>>("QVector<sorvane::LdapSource>");
    qRegisterMetaType<QList<LdapEntry>>("QVector<sorvane::LdapEntry>");
    qRegisterMetaType<QList<LdapTreeNode>>("QVector<sorvane::LdapTreeNode>");
    qRegisterMetaType<RoleInfo>("sorvane::RoleInfo");
    qRegisterMetaType<QList<RoleInfo>>("QVector<sorvane::RoleInfo>");
    qRegisterMetaType<AppPermission>("sorvane::AppPermission");
    qRegisterMetaType<QList<AppPermission>>("QVector<sorvane::AppPermission>");
    qRegisterMetaType<LdapGroupDetails>("sorvane::LdapGroupDetails");
    // The fixed-width integers of the signatures have no name of their own in Qt's registry.
    qRegisterMetaType<int64_t>("int64_t");
    qRegisterMetaType<uint32_t>("uint32_t");
}

class AuthWorker : public QObject
{
    Q_OBJECT

public:
    AuthWorker() = default;

    // Writes text into a fixed-size field of a library record as UTF-8, cut at a character boundary
    // to at most size-1 bytes and NUL-terminated.
    static void copyField(char *dst, size_t size, const QString &text)
    {
        writeFieldText(dst, size, text);
    }

public Q_SLOTS:
    void doInit(const QString &dbPath);
    void doCreateAdmin(const QString &username, const QString &password);
    void doAuthenticate(const QString &username, const QString &password);
    void doValidate();
    void doVerifyUnlock(const QString &password);
    void doLogout();
    void doInitAudit(const QString &auditDbPath, const QString &chainDbPath,
                     const QString &chainKeyPath);
    void doLogAuditEvent(const QString &action, const QString &target, const QString &oldValue,
                         const QString &newValue, const QString &reason, int eventType, int outcome);
    void doQueryAudit(const QString &username, const QString &action, qlonglong fromTime,
                      qlonglong toTime);
    void doVerifyAudit();
    void doExportAuditCsv(const QString &filePath);
    void doListUsers();
    void doCreateUser(const QString &username, const QString &fullName, const QString &email,
                      const QString &roleId);
    void doResetUserPassword(const QString &userId);
    void doSetUserStatus(const QString &userId, int status);
    void doDeleteUser(const QString &userId);
    void doAssignUserRole(const QString &userId, const QString &roleId);
    void doRevokeUserRole(const QString &userId, const QString &roleId);
    void doListRoles();
    void doCreateRole(const QString &roleName, const QString &description, uint32_t permMask);
    void doDeleteRole(const QString &roleId);
    void doGrantCmdPermission(const QString &roleId, const QString &appName, const QString &cmdId);
    void doRevokeCmdPermission(const QString &roleId, const QString &appName, const QString &cmdId);
    void doImportAppPermissions(const QString &appName, const QString &xmlPath);
    void doListAppPermissions(const QString &appName);
    void doCheckCmdPermission(const QString &appName, const QString &cmdId);
    void doLoadSources(bool onlyActive);
    void doAddLdapSource(const sorvane::LdapSource &s);
    void doUpdateLdapSource(const sorvane::LdapSource &s);
    void doDeleteLdapSource(int sourceId);
    void doTestLdapConnection(const QString &serverUri, const QString &adminBindDn,
                              const QString &adminPassword, int timeoutSeconds);
    void doTestSource(int sourceId);
    void doBrowseChildren(qulonglong requestId, int sourceId, const QString &parentDn);
    void doSearchUsers(int sourceId, const QString &keyword, int maxResults);
    void doLoadDetails(qulonglong requestId, int sourceId, const QString &dn,
                       const QString &username, bool isUser);
    void doImportLdapUser(int sourceId, const sorvane::LdapEntry &entry, const QString &roleName);
    void doImportLdapGroup(int sourceId, const QString &ouDn, const QStringList &roleNames,
                           bool recursive);
    void doLdapGroupDetails(qulonglong requestId, int sourceId, const QString &ouDn);
    void doDeleteGroupMappings(const QString &idsCsv);
    void doInitIntegrity(const QString &dbPath, const QString &keyPath);
    void doWriteIntegrityRecord(const QString &recordId, const QByteArray &payload);
    void setUsername(const QString &name) { username = name; }

Q_SIGNALS:
    void emitInitialized(const sorvane::InitResult &result);
    void emitAdminCreated(int code);
    void emitAuthenticated(const sorvane::LoginResult &result);
    void emitUnlockVerified(int code, const sorvane::LoginResult &result);
    void emitLoggedOut();
    void emitSessionValidated(int code);
    void emitAuditInitialized(int code);
    void emitAuditLogged(int code, int64_t eventId);
    void emitAuditQueried(const QList<sorvane::AuditEvent> &events);
    void emitAuditVerified(int code, qlonglong count, qlonglong failedAt);
    void emitAuditExported(int code, const QString &filePath);
    void emitIntegrityInitialized(int code);
    void emitIntegrityWritten(int code);
    void emitUsersListed(const QList<sorvane::UserInfo> &users);
    void emitUserCreated(int code, const QString &username, const QString &userId,
                         const QString &tempPassword, bool roleRequested, int roleCode);
    void emitUserOpResult(const QString &op, const QString &userId, int code);
    void emitUserRoleOpResult(const QString &op, int code, const QString &detail);
    void emitRolesListed(int code, const QList<sorvane::RoleInfo> &roles);
    void emitRoleOpResult(const QString &op, int code, const QString &detail);
    void emitAppPermImported(int code, int count);
    void emitAppPermListed(int code, const QList<sorvane::AppPermission> &perms);
    void emitCmdPermChecked(int code, const QString &appName, const QString &cmdId, bool granted);
    void emitSourcesLoaded(int code, const QList<sorvane::LdapSource> &sources);
    void emitLdapSourceSaved(const QString &op, int code);
    void emitLdapConnTested(int code, const QString &detail);
    void emitSourceTested(int code, const QString &detail);
    void emitChildrenReady(qulonglong requestId, const QString &parentDn, int code,
                           const QList<sorvane::LdapTreeNode> &nodes);
    void emitSearchReady(int code, const QList<sorvane::LdapEntry> &entries);
    void emitDetailsReady(const sorvane::LdapDetails &result);
    void emitLdapUserImported(int code, const QString &username, const QString &userId);
    void emitLdapGroupImported(int code, const QString &ouDn, int mappingOk, int mappingFailed,
                               const QString &detail);
    void emitLdapGroupDetails(const sorvane::LdapGroupDetails &result);
    void emitGroupMappingsDeleted(int code, int failed);

private:
    // Answers a request: the signal is emitted from the worker's own queue, after every request
    // that was already waiting, and its connection carries it on to the main thread.
    template <typename... Args>
    void answer(const char *signal, Args &&...args)
    {
        postQueued(this, signal, std::forward<Args>(args)...);
    }

    // The user name of a user id, for naming the target of an audit event; empty without a session
    // or when the lookup fails (the library shows other users' records to administrators only).
    QString lookupUsername(const QString &userId) const
    {
        if (!session)
            return QString();
        orvik_auth_user *user = nullptr;
        QString name;
        if (orvik_auth_user_get(session, userId.toUtf8().constData(), &user) == 0 && user)
            name = readFieldText(user->username);
        orvik_auth_user_destroy(user);
        return name;
    }

    // The one write path of the station's audit events. The actor is actorOverride when given, else
    // the last signed-in user; empty target, old value, new value and reason are stored as NULL.
    int logInternal(const QString &action, const QString &target, const QString &oldValue,
                    const QString &newValue, const QString &reason, int eventType, int outcome,
                    int64_t *eventId = nullptr, const QString &actorOverride = QString());

    // 0 while the worker holds a session that still validates; -5 without one, else the refusal.
    int requireSession()
    {
        return session ? orvik_auth_session_validate(session) : kNoSession;
    }

    int exportWholeTrail(const QString &filePath);

    // 0 while the held session carries the administrator right; -5 without a session, else -11.
    int requireAdmin() const;

    // Resets, deletes, or assigns or revokes a role of, one user, and writes its event on success.
    void changeUser(const QString &op, const QString &userId, const QString &roleId,
                    const QString &action, const QString &reason);

    // Keeps the new record; the one it replaces is ended, so no row stays active without an owner.
    void replaceSession(orvik_auth_session *fresh)
    {
        endSession(session);
        session = fresh;
    }

    QString username; // actor of the audit events the worker writes; kept across sign-out
    orvik_integrity_ctx *integrityCtx = nullptr; // the measurement chain, when opened
    orvik_auth_session *session = nullptr;      // the one open session record, owned here
};

// Sign-in, lock and session.

void AuthWorker::doInit(const QString &dbPath)
{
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

void AuthWorker::doCreateAdmin(const QString &name, const QString &password)
{
    const int code = orvik_auth_create_initial_admin(name.toUtf8().constData(),
                                                     password.toUtf8().constData());
    answer("emitAdminCreated", Q_ARG(int, code));
}

void AuthWorker::doAuthenticate(const QString &name, const QString &password)
{
    LoginResult result;
    result.username = name;
    orvik_auth_session *fresh = nullptr;
    result.code = signIn(name, password, &fresh);
    if (result.code != 0) {
        // Written under the name as entered, never under whoever signed in before; an empty name
        // has no actor the trail accepts. The held session stays as it was.
        if (!name.isEmpty())
            logInternal(QStringLiteral("LOGIN"), sessionTarget(name), QString(), QString(),
                        refusalReason(result.code), kSessionEvent, kOutcomeFailure, nullptr, name);
    } else {
        describeSession(fresh, result);
        replaceSession(fresh);
    }
    answer("emitAuthenticated", Q_ARG(sorvane::LoginResult, result));
}

void AuthWorker::doValidate()
{
    // Without a held session there is nothing to extend: that ends the signed-in state. A valid
    // session is refreshed in place and its expiry moves on by the session timeout.
    const int code = session ? orvik_auth_session_validate(session) : kNoSession;
    answer("emitSessionValidated", Q_ARG(int, code));
}

void AuthWorker::doVerifyUnlock(const QString &password)
{
    LoginResult result;
    // An unlock continues a session; one that is gone or no longer validates is not revived.
    int code = requireSession();
    if (code == 0) {
        orvik_auth_session *fresh = nullptr;
        code = signIn(username, password, &fresh);
        if (code == 0) {
            describeSession(fresh, result);
            replaceSession(fresh);
        }
    }
    result.code = code;
    answer("emitUnlockVerified", Q_ARG(int, code), Q_ARG(sorvane::LoginResult, result));
}

void AuthWorker::doLogout()
{
    endSession(session);
    session = nullptr;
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
    const int code = orvik_audit_init(auditDbPath.toUtf8().constData(),
                                      chainDbPath.toUtf8().constData(),
                                      chainKeyPath.toUtf8().constData());
    answer("emitAuditInitialized", Q_ARG(int, code));
}

void AuthWorker::doLogAuditEvent(const QString &action, const QString &target,
                                 const QString &oldValue, const QString &newValue,
                                 const QString &reason, int eventType, int outcome)
{
    int64_t eventId = 0;
    const int code = logInternal(action, target, oldValue, newValue, reason, eventType, outcome,
                                 &eventId);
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
        if (orvik_audit_query(&filter, &rows, &count) == 0 && rows) {
            events.reserve(count);
            for (int i = 0; i < count; ++i)
                events << toAuditEvent(rows[i]);
        }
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
    if (code == 0)
        code = text ? saveWholeFile(filePath, text, length) : kFailed;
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

void AuthWorker::doInitIntegrity(const QString &dbPath, const QString &keyPath)
{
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
    int code = kFailed;
    if (integrityCtx) {
        const QByteArray id = recordId.toUtf8();
        orvik_integrity_record_input input{};
        input.record_id = id.constData();
        input.payload = reinterpret_cast<const uint8_t *>(payload.constData());
        input.payload_len = static_cast<size_t>(payload.size());
        code = orvik_integrity_write(integrityCtx, &input);
    }
    answer("emitIntegrityWritten", Q_ARG(int, code));
}

// Users and roles.

void AuthWorker::doListUsers()
{
    answer("emitUsersListed", Q_ARG(QList<sorvane::UserInfo>, QList<UserInfo>()));
}

void AuthWorker::doCreateUser(const QString &name, const QString &, const QString &,
                              const QString &roleId)
{
    answer("emitUserCreated", Q_ARG(int, kNotAvailable), Q_ARG(QString, name), Q_ARG(QString, QString()),
           Q_ARG(QString, QString()), Q_ARG(bool, !roleId.isEmpty()), Q_ARG(int, 0));
}

void AuthWorker::doResetUserPassword(const QString &userId)
{
    changeUser(QStringLiteral("reset"), userId, QString(), QStringLiteral("USER_RESET_PWD"),
               QStringLiteral("管理员重置密码"));
}

void AuthWorker::doSetUserStatus(const QString &userId, int status)
{
    int code = requireAdmin();
    // A status the library has no meaning for is refused here, and so is one's own account: an
    // administrator who locks or disables himself leaves the station without one.
    if (code == 0 && (status < ORVIK_AUTH_USER_ACTIVE || status > ORVIK_AUTH_USER_EXPIRED
                      || userId == readFieldText(session->user_id)))
        code = ORVIK_AUTH_ERR_INVALID_ARG;
    if (code == 0) {
        orvik_auth_user *user = nullptr;
        code = orvik_auth_user_get(session, userId.toUtf8().constData(), &user);
        if (code == 0 && !user)
            code = kFailed;
        if (code == 0) {
            const QString name = readFieldText(user->username);
            const int oldStatus = user->status;
            user->status = status;
            code = orvik_auth_user_update(session, user);
            if (code == 0)
                logInternal(QStringLiteral("USER_UPDATE"), QStringLiteral("user:%1").arg(name),
                            statusLabel(oldStatus), statusLabel(status),
                            QStringLiteral("变更用户状态"), kAdminEvent, kOutcomeSuccess);
        }
        orvik_auth_user_destroy(user);
    }
    answer("emitUserOpResult", Q_ARG(QString, QStringLiteral("status")), Q_ARG(QString, userId),
           Q_ARG(int, code));
}

void AuthWorker::doDeleteUser(const QString &userId)
{
    changeUser(QStringLiteral("delete"), userId, QString(), QStringLiteral("USER_DELETE"),
               QStringLiteral("删除用户"));
}

void AuthWorker::doAssignUserRole(const QString &userId, const QString &roleId)
{
    changeUser(QStringLiteral("assign"), userId, roleId, QStringLiteral("USER_ROLE_ASSIGN"),
               QStringLiteral("分配角色"));
}

void AuthWorker::doRevokeUserRole(const QString &userId, const QString &roleId)
{
    changeUser(QStringLiteral("revoke"), userId, roleId, QStringLiteral("USER_ROLE_REVOKE"),
               QStringLiteral("撤销角色"));
}

int AuthWorker::requireAdmin() const
{
    if (!session)
        return kNoSession;
    return (orvik_auth_get_permissions(session) & ORVIK_AUTH_PERM_ADMIN) ? 0
                                                                        : ORVIK_AUTH_ERR_PERMISSION_DENIED;
}

void AuthWorker::changeUser(const QString &op, const QString &userId, const QString &roleId,
                            const QString &action, const QString &reason)
{
    // The name is read before the change: a deleted user can no longer be looked up.
    const QString name = lookupUsername(userId);
    int code = requireAdmin();
    if (code == 0) {
        const QByteArray user = userId.toUtf8();
        const QByteArray role = roleId.toUtf8();
        if (op == QLatin1String("reset"))
            code = orvik_auth_user_reset_password(session, user.constData());
        else if (op == QLatin1String("delete"))
            code = orvik_auth_user_delete(session, user.constData());
        else if (op == QLatin1String("assign"))
            code = orvik_auth_user_assign_role(session, user.constData(), role.constData());
        else
            code = orvik_auth_user_revoke_role(session, user.constData(), role.constData());
    }
    const bool assigned = op == QLatin1String("assign");
    const bool revoked = op == QLatin1String("revoke");
    const bool withRole = assigned || revoked;
    if (code == 0)
        logInternal(action, QStringLiteral("user:%1").arg(name), revoked ? roleId : QString(),
                    assigned ? roleId : QString(), reason, kAdminEvent, kOutcomeSuccess);
    if (withRole)
        answer("emitUserRoleOpResult", Q_ARG(QString, op), Q_ARG(int, code),
               Q_ARG(QString, opDetail(code)));
    else
        answer("emitUserOpResult", Q_ARG(QString, op), Q_ARG(QString, userId), Q_ARG(int, code));
}

void AuthWorker::doListRoles()
{
    QList<RoleInfo> list;
    int code = kNoSession;
    if (session) {
        orvik_auth_role *roles = nullptr;
        int count = 0;
        code = orvik_auth_role_list(session, &roles, &count);
        if (code == 0 && roles) {
            list.reserve(count);
            for (int i = 0; i < count; ++i)
                list << toRoleInfo(roles[i]);
        }
        orvik_auth_role_list_free(roles, roles ? count : 0);
    }
    answer("emitRolesListed", Q_ARG(int, code), Q_ARG(QList<sorvane::RoleInfo>, list));
}

void AuthWorker::doCreateRole(const QString &roleName, const QString &description,
                              uint32_t permMask)
{
    int code = kNoSession;
    if (session) {
        orvik_auth_role *role = nullptr;
        code = orvik_auth_role_create(session, roleName.toUtf8().constData(),
                                      description.toUtf8().constData(), permMask, &role);
        if (code == 0 && role) {
            const QString roleId = readFieldText(role->role_id);
            logInternal(QStringLiteral("ROLE_CREATE"), QStringLiteral("role:%1").arg(roleName),
                        QString(), roleId, QStringLiteral("创建角色"), kAdminEvent,
                        kOutcomeSuccess);
        }
        orvik_auth_role_destroy(role);
    }
    answer("emitRoleOpResult", Q_ARG(QString, QStringLiteral("create")), Q_ARG(int, code),
           Q_ARG(QString, opDetail(code)));
}

void AuthWorker::doDeleteRole(const QString &roleId)
{
    const int code = session ? orvik_auth_role_delete(session, roleId.toUtf8().constData())
                             : kNoSession;
    if (code == 0)
        logInternal(QStringLiteral("ROLE_DELETE"), QStringLiteral("role:%1").arg(roleId), QString(),
                    QString(), QStringLiteral("删除角色"), kAdminEvent, kOutcomeSuccess);
    answer("emitRoleOpResult", Q_ARG(QString, QStringLiteral("delete")), Q_ARG(int, code),
           Q_ARG(QString, opDetail(code)));
}

// Application command permissions.

void AuthWorker::doGrantCmdPermission(const QString &roleId, const QString &appName,
                                      const QString &cmdId)
{
    const int code = session ? orvik_auth_role_grant_cmd_permission(session,
                                                                    roleId.toUtf8().constData(),
                                                                    appName.toUtf8().constData(),
                                                                    cmdId.toUtf8().constData())
                             : kNoSession;
    answer("emitRoleOpResult", Q_ARG(QString, QStringLiteral("grant")), Q_ARG(int, code),
           Q_ARG(QString, opDetail(code)));
}

void AuthWorker::doRevokeCmdPermission(const QString &roleId, const QString &appName,
                                       const QString &cmdId)
{
    const int code = session ? orvik_auth_role_revoke_cmd_permission(session,
                                                                     roleId.toUtf8().constData(),
                                                                     appName.toUtf8().constData(),
                                                                     cmdId.toUtf8().constData())
                             : kNoSession;
    answer("emitRoleOpResult", Q_ARG(QString, QStringLiteral("revoke")), Q_ARG(int, code),
           Q_ARG(QString, opDetail(code)));
}

void AuthWorker::doImportAppPermissions(const QString &appName, const QString &xmlPath)
{
    // Needs no session: the station imports its own declaration before anybody signs in.
    int count = 0;
    const int code = orvik_auth_import_app_permissions(appName.toUtf8().constData(),
                                                       xmlPath.toUtf8().constData(), &count);
    if (code == 0) {
        // Before the first sign-in the import is the system's own act; the actor name stays empty
        // afterwards, so an event logged before sign-in is still refused.
        const QString actor = username.isEmpty() ? QStringLiteral("system") : QString();
        logInternal(QStringLiteral("APP_PERM_IMPORT"), QStringLiteral("app:%1").arg(appName),
                    QString(), xmlPath, QStringLiteral("导入应用权限"), kAdminEvent,
                    kOutcomeSuccess, nullptr, actor);
    }
    answer("emitAppPermImported", Q_ARG(int, code), Q_ARG(int, count));
}

void AuthWorker::doListAppPermissions(const QString &)
{
    answer("emitAppPermListed", Q_ARG(int, 0),
           Q_ARG(QList<sorvane::AppPermission>, QList<AppPermission>()));
}

void AuthWorker::doCheckCmdPermission(const QString &appName, const QString &cmdId)
{
    const int code = session ? orvik_auth_check_cmd_permission(session,
                                                               appName.toUtf8().constData(),
                                                               cmdId.toUtf8().constData())
                             : kNoSession;
    answer("emitCmdPermChecked", Q_ARG(int, code), Q_ARG(QString, appName),
           Q_ARG(QString, cmdId), Q_ARG(bool, code == 0));
}

// Directory sources, browsing, import and container grants.

void AuthWorker::doLoadSources(bool)
{
    answer("emitSourcesLoaded", Q_ARG(int, kNotAvailable),
           Q_ARG(QList<sorvane::LdapSource>, QList<LdapSource>()));
}

void AuthWorker::doAddLdapSource(const LdapSource &)
{
    answer("emitLdapSourceSaved", Q_ARG(QString, QStringLiteral("add")), Q_ARG(int, kNotAvailable));
}

void AuthWorker::doUpdateLdapSource(const LdapSource &)
{
    answer("emitLdapSourceSaved", Q_ARG(QString, QStringLiteral("update")), Q_ARG(int, kNotAvailable));
}

void AuthWorker::doDeleteLdapSource(int)
{
    answer("emitLdapSourceSaved", Q_ARG(QString, QStringLiteral("delete")), Q_ARG(int, kNotAvailable));
}

void AuthWorker::doTestLdapConnection(const QString &, const QString &, const QString &, int)
{
    answer("emitLdapConnTested", Q_ARG(int, kNotAvailable), Q_ARG(QString, QString()));
}

void AuthWorker::doTestSource(int)
{
    answer("emitSourceTested", Q_ARG(int, kNotAvailable), Q_ARG(QString, QString()));
}

void AuthWorker::doBrowseChildren(qulonglong requestId, int, const QString &parentDn)
{
    answer("emitChildrenReady", Q_ARG(qulonglong, requestId), Q_ARG(QString, parentDn),
           Q_ARG(int, kNotAvailable), Q_ARG(QList<sorvane::LdapTreeNode>, QList<LdapTreeNode>()));
}

void AuthWorker::doSearchUsers(int, const QString &, int)
{
    answer("emitSearchReady", Q_ARG(int, kNotAvailable), Q_ARG(QList<sorvane::LdapEntry>, QList<LdapEntry>()));
}

void AuthWorker::doLoadDetails(qulonglong requestId, int, const QString &dn, const QString &, bool)
{
    LdapDetails result;
    result.requestId = requestId;
    result.code = kNotAvailable;
    result.entry.dn = dn;
    answer("emitDetailsReady", Q_ARG(sorvane::LdapDetails, result));
}

void AuthWorker::doImportLdapUser(int, const LdapEntry &entry, const QString &)
{
    answer("emitLdapUserImported", Q_ARG(int, kNotAvailable), Q_ARG(QString, entry.username),
           Q_ARG(QString, QString()));
}

void AuthWorker::doImportLdapGroup(int, const QString &ouDn, const QStringList &, bool)
{
    answer("emitLdapGroupImported", Q_ARG(int, kNotAvailable), Q_ARG(QString, ouDn), Q_ARG(int, 0),
           Q_ARG(int, 0), Q_ARG(QString, QString()));
}

void AuthWorker::doLdapGroupDetails(qulonglong requestId, int, const QString &ouDn)
{
    LdapGroupDetails result;
    result.requestId = requestId;
    result.code = kNotAvailable;
    result.ouDn = ouDn;
    answer("emitLdapGroupDetails", Q_ARG(sorvane::LdapGroupDetails, result));
}

void AuthWorker::doDeleteGroupMappings(const QString &)
{
    answer("emitGroupMappingsDeleted", Q_ARG(int, kNotAvailable), Q_ARG(int, 0));
}

} // namespace

SessionManager::SessionManager(QObject *parent)
    : QObject(parent), workerThread(this), worker(nullptr), validateTimer(this)
{
    workerThread.setObjectName(QStringLiteral("sessionWorker"));
    validateTimer.setObjectName(QStringLiteral("sessionValidateTimer"));

    // Before anything can be posted: queued calls copy their arguments through these names.
    registerSessionTypes();

    auto *w = new AuthWorker;
    w->moveToThread(&workerThread);
    worker = w;

    connect(this, &SessionManager::reqInit, w, &AuthWorker::doInit);
    connect(this, &SessionManager::reqCreateAdmin, w, &AuthWorker::doCreateAdmin);
    connect(this, &SessionManager::reqAuthenticate, w, &AuthWorker::doAuthenticate);
    connect(this, &SessionManager::reqValidate, w, &AuthWorker::doValidate);
    connect(this, &SessionManager::reqLogout, w, &AuthWorker::doLogout);
    connect(this, &SessionManager::reqVerifyUnlock, w, &AuthWorker::doVerifyUnlock);
    connect(this, &SessionManager::reqInitAudit, w, &AuthWorker::doInitAudit);
    connect(this, &SessionManager::reqLogAuditEvent, w, &AuthWorker::doLogAuditEvent);
    connect(this, &SessionManager::reqInitIntegrity, w, &AuthWorker::doInitIntegrity);
    connect(this, &SessionManager::reqWriteIntegrityRecord, w, &AuthWorker::doWriteIntegrityRecord);
    connect(this, &SessionManager::reqLdapGroupDetails, w, &AuthWorker::doLdapGroupDetails);

    connect(w, &AuthWorker::emitInitialized, this, &SessionManager::initialized);
    connect(w, &AuthWorker::emitAdminCreated, this, &SessionManager::adminCreated);
    connect(w, &AuthWorker::emitAuthenticated, this, &SessionManager::onAuthenticated);
    connect(w, &AuthWorker::emitUnlockVerified, this, &SessionManager::onUnlockVerified);
    connect(w, &AuthWorker::emitLoggedOut, this, &SessionManager::onLoggedOut);
    connect(w, &AuthWorker::emitSessionValidated, this, &SessionManager::onSessionValidated);
    connect(w, &AuthWorker::emitAuditInitialized, this, &SessionManager::auditInitialized);
    connect(w, &AuthWorker::emitAuditLogged, this, &SessionManager::auditLogged);
    connect(w, &AuthWorker::emitAuditQueried, this, &SessionManager::auditQueried);
    connect(w, &AuthWorker::emitAuditVerified, this, &SessionManager::auditVerified);
    connect(w, &AuthWorker::emitAuditExported, this, &SessionManager::auditExported);
    connect(w, &AuthWorker::emitIntegrityInitialized, this, &SessionManager::integrityInitialized);
    connect(w, &AuthWorker::emitIntegrityWritten, this, &SessionManager::integrityWritten);
    connect(w, &AuthWorker::emitUsersListed, this, &SessionManager::usersListed);
    connect(w, &AuthWorker::emitUserCreated, this, &SessionManager::userCreated);
    connect(w, &AuthWorker::emitUserOpResult, this, &SessionManager::userOpResult);
    connect(w, &AuthWorker::emitUserRoleOpResult, this, &SessionManager::userRoleOpResult);
    connect(w, &AuthWorker::emitRolesListed, this, &SessionManager::rolesListed);
    connect(w, &AuthWorker::emitRoleOpResult, this, &SessionManager::roleOpResult);
    connect(w, &AuthWorker::emitAppPermImported, this, &SessionManager::appPermImported);
    connect(w, &AuthWorker::emitAppPermListed, this, &SessionManager::appPermListed);
    connect(w, &AuthWorker::emitCmdPermChecked, this, &SessionManager::cmdPermChecked);
    connect(w, &AuthWorker::emitSourcesLoaded, this, &SessionManager::sourcesLoaded);
    connect(w, &AuthWorker::emitLdapSourceSaved, this, &SessionManager::ldapSourceSaved);
    connect(w, &AuthWorker::emitLdapConnTested, this, &SessionManager::ldapConnTested);
    connect(w, &AuthWorker::emitSourceTested, this, &SessionManager::sourceTested);
    connect(w, &AuthWorker::emitChildrenReady, this, &SessionManager::childrenReady);
    connect(w, &AuthWorker::emitSearchReady, this, &SessionManager::searchReady);
    connect(w, &AuthWorker::emitDetailsReady, this, &SessionManager::detailsReady);
    connect(w, &AuthWorker::emitLdapUserImported, this, &SessionManager::ldapUserImported);
    connect(w, &AuthWorker::emitLdapGroupImported, this, &SessionManager::ldapGroupImported);
    connect(w, &AuthWorker::emitLdapGroupDetails, this, &SessionManager::groupDetailsReady);
    connect(w, &AuthWorker::emitGroupMappingsDeleted, this, &SessionManager::groupMappingsDeleted);

    validateTimer.setInterval(kValidateIntervalMs);
    connect(&validateTimer, &QTimer::timeout, this, &SessionManager::reqValidate);

    workerThread.start();
}

SessionManager::~SessionManager()
{
    validateTimer.stop();
    // Requests that have not started are dropped unanswered, so shutdown waits only for the one
    // that is running, however many slow directory requests were queued behind it.
    QCoreApplication::removePostedEvents(worker);
    workerThread.quit();
    workerThread.wait();
    delete worker;
}

// Sign-in, lock and session.

void SessionManager::init(const QString &dbPath)
{
    postQueued(worker, "doInit", Q_ARG(QString, dbPath));
}

void SessionManager::createInitialAdmin(const QString &username, const QString &password)
{
    postQueued(worker, "doCreateAdmin", Q_ARG(QString, username), Q_ARG(QString, password));
}

void SessionManager::authenticate(const QString &username, const QString &password)
{
    postQueued(worker, "doAuthenticate", Q_ARG(QString, username), Q_ARG(QString, password));
}

void SessionManager::verifyUnlock(const QString &password)
{
    postQueued(worker, "doVerifyUnlock", Q_ARG(QString, password));
}

void SessionManager::logout()
{
    postQueued(worker, "doLogout");
}

// Audit trail and the measurement integrity chain.

void SessionManager::initAudit(const QString &auditDbPath, const QString &chainDbPath,
                               const QString &chainKeyPath)
{
    postQueued(worker, "doInitAudit", Q_ARG(QString, auditDbPath), Q_ARG(QString, chainDbPath),
               Q_ARG(QString, chainKeyPath));
}

void SessionManager::logAuditEvent(const QString &action, const QString &target,
                                   const QString &oldValue, const QString &newValue,
                                   const QString &reason, int eventType, int outcome)
{
    postQueued(worker, "doLogAuditEvent", Q_ARG(QString, action), Q_ARG(QString, target),
               Q_ARG(QString, oldValue), Q_ARG(QString, newValue), Q_ARG(QString, reason),
               Q_ARG(int, eventType), Q_ARG(int, outcome));
}

void SessionManager::queryAudit(const QString &username, const QString &action, qint64 fromTime,
                                qint64 toTime)
{
    postQueued(worker, "doQueryAudit", Q_ARG(QString, username), Q_ARG(QString, action),
               Q_ARG(qint64, fromTime), Q_ARG(qint64, toTime));
}

void SessionManager::verifyAudit()
{
    postQueued(worker, "doVerifyAudit");
}

void SessionManager::exportAuditCsv(const QString &filePath)
{
    postQueued(worker, "doExportAuditCsv", Q_ARG(QString, filePath));
}

void SessionManager::initIntegrity(const QString &dbPath, const QString &keyPath)
{
    postQueued(worker, "doInitIntegrity", Q_ARG(QString, dbPath), Q_ARG(QString, keyPath));
}

void SessionManager::writeIntegrityRecord(const QString &recordId, const QByteArray &payload)
{
    postQueued(worker, "doWriteIntegrityRecord", Q_ARG(QString, recordId), Q_ARG(QByteArray, payload));
}

// Users and roles.

void SessionManager::listUsers()
{
    postQueued(worker, "doListUsers");
}

void SessionManager::createUser(const QString &username, const QString &fullName,
                                const QString &email, const QString &roleId)
{
    postQueued(worker, "doCreateUser", Q_ARG(QString, username), Q_ARG(QString, fullName),
               Q_ARG(QString, email), Q_ARG(QString, roleId));
}

void SessionManager::resetUserPassword(const QString &userId)
{
    postQueued(worker, "doResetUserPassword", Q_ARG(QString, userId));
}

void SessionManager::setUserStatus(const QString &userId, int status)
{
    postQueued(worker, "doSetUserStatus", Q_ARG(QString, userId), Q_ARG(int, status));
}

void SessionManager::deleteUser(const QString &userId)
{
    postQueued(worker, "doDeleteUser", Q_ARG(QString, userId));
}

void SessionManager::assignUserRole(const QString &userId, const QString &roleId)
{
    postQueued(worker, "doAssignUserRole", Q_ARG(QString, userId), Q_ARG(QString, roleId));
}

void SessionManager::revokeUserRole(const QString &userId, const QString &roleId)
{
    postQueued(worker, "doRevokeUserRole", Q_ARG(QString, userId), Q_ARG(QString, roleId));
}

void SessionManager::listRoles()
{
    postQueued(worker, "doListRoles");
}

void SessionManager::createRole(const QString &roleName, const QString &description,
                                quint32 permMask)
{
    postQueued(worker, "doCreateRole", Q_ARG(QString, roleName), Q_ARG(QString, description),
               Q_ARG(uint32_t, permMask));
}

void SessionManager::deleteRole(const QString &roleId)
{
    postQueued(worker, "doDeleteRole", Q_ARG(QString, roleId));
}

// Application command permissions.

void SessionManager::grantCmdPermission(const QString &roleId, const QString &appName,
                                        const QString &cmdId)
{
    postQueued(worker, "doGrantCmdPermission", Q_ARG(QString, roleId), Q_ARG(QString, appName),
               Q_ARG(QString, cmdId));
}

void SessionManager::revokeCmdPermission(const QString &roleId, const QString &appName,
                                         const QString &cmdId)
{
    postQueued(worker, "doRevokeCmdPermission", Q_ARG(QString, roleId), Q_ARG(QString, appName),
               Q_ARG(QString, cmdId));
}

void SessionManager::importAppPermissions(const QString &appName, const QString &xmlPath)
{
    postQueued(worker, "doImportAppPermissions", Q_ARG(QString, appName), Q_ARG(QString, xmlPath));
}

void SessionManager::listAppPermissions(const QString &appName)
{
    postQueued(worker, "doListAppPermissions", Q_ARG(QString, appName));
}

void SessionManager::checkCmdPermission(const QString &appName, const QString &cmdId)
{
    postQueued(worker, "doCheckCmdPermission", Q_ARG(QString, appName), Q_ARG(QString, cmdId));
}

// Directory sources, browsing, import and container grants.

void SessionManager::loadSources(bool onlyActive)
{
    postQueued(worker, "doLoadSources", Q_ARG(bool, onlyActive));
}

void SessionManager::addLdapSource(const LdapSource &source)
{
    postQueued(worker, "doAddLdapSource", Q_ARG(sorvane::LdapSource, source));
}

void SessionManager::updateLdapSource(const LdapSource &source)
{
    postQueued(worker, "doUpdateLdapSource", Q_ARG(sorvane::LdapSource, source));
}

void SessionManager::deleteLdapSource(int sourceId)
{
    postQueued(worker, "doDeleteLdapSource", Q_ARG(int, sourceId));
}

void SessionManager::testLdapConnection(const QString &serverUri, const QString &adminBindDn,
                                        const QString &adminPassword, int timeoutSeconds)
{
    postQueued(worker, "doTestLdapConnection", Q_ARG(QString, serverUri), Q_ARG(QString, adminBindDn),
               Q_ARG(QString, adminPassword), Q_ARG(int, timeoutSeconds));
}

void SessionManager::testSource(int sourceId)
{
    postQueued(worker, "doTestSource", Q_ARG(int, sourceId));
}

void SessionManager::browseChildren(quint64 requestId, int sourceId, const QString &parentDn)
{
    postQueued(worker, "doBrowseChildren", Q_ARG(quint64, requestId), Q_ARG(int, sourceId),
               Q_ARG(QString, parentDn));
}

void SessionManager::searchUsers(int sourceId, const QString &keyword, int maxResults)
{
    postQueued(worker, "doSearchUsers", Q_ARG(int, sourceId), Q_ARG(QString, keyword),
               Q_ARG(int, maxResults));
}

void SessionManager::loadDetails(quint64 requestId, int sourceId, const QString &dn,
                                 const QString &username, bool isUser)
{
    postQueued(worker, "doLoadDetails", Q_ARG(quint64, requestId), Q_ARG(int, sourceId),
               Q_ARG(QString, dn), Q_ARG(QString, username), Q_ARG(bool, isUser));
}

void SessionManager::ldapGroupDetails(quint64 requestId, int sourceId, const QString &ouDn)
{
    postQueued(worker, "doLdapGroupDetails", Q_ARG(quint64, requestId), Q_ARG(int, sourceId),
               Q_ARG(QString, ouDn));
}

void SessionManager::importLdapUser(int sourceId, const LdapEntry &entry, const QString &roleName)
{
    postQueued(worker, "doImportLdapUser", Q_ARG(int, sourceId), Q_ARG(sorvane::LdapEntry, entry),
               Q_ARG(QString, roleName));
}

void SessionManager::importLdapGroup(int sourceId, const QString &ouDn,
                                     const QStringList &roleNames, bool recursive)
{
    postQueued(worker, "doImportLdapGroup", Q_ARG(int, sourceId), Q_ARG(QString, ouDn),
               Q_ARG(QStringList, roleNames), Q_ARG(bool, recursive));
}

void SessionManager::deleteGroupMappings(const QList<int> &mappingIds)
{
    QStringList ids;
    ids.reserve(mappingIds.size());
    for (int id : mappingIds)
        ids << QString::number(id);
    postQueued(worker, "doDeleteGroupMappings", Q_ARG(QString, ids.join(QLatin1Char(','))));
}

// Signed-in state, kept on the main thread.

void SessionManager::onAuthenticated(const LoginResult &result)
{
    if (result.code != 0) {
        loggedIn = false;
        permMask = 0;
        currentUser.clear();
        stationCmdHeld = true;
        directoryUser = false;
    } else {
        loggedIn = true;
        permMask = result.permissions;
        currentUser = result.username;
        stationCmdHeld = result.cmdPermitted;
        directoryUser = result.domainUser;
        // Queued ahead of every later request, so the audit events that follow carry the new actor.
        postQueued(worker, "setUsername", Q_ARG(QString, currentUser));
        validateTimer.start();
        logAuditEvent(QStringLiteral("LOGIN"), sessionTarget(currentUser), QString(), QString(),
                      QString(), kSessionEvent, kOutcomeSuccess);
    }
    Q_EMIT authenticated(result);
}

void SessionManager::onUnlockVerified(int code, const LoginResult &result)
{
    if (code != 0) {
        logAuditEvent(QStringLiteral("UNLOCK"), sessionTarget(currentUser), QString(), QString(),
                      refusalReason(code), kSessionEvent, kOutcomeFailure);
    } else if (!loggedIn) {
        // The sign-out or session loss answered first: there is nothing left to unlock into.
        code = kNoSession;
    } else {
        permMask = result.permissions;
        currentUser = result.username;
        stationCmdHeld = result.cmdPermitted;
        directoryUser = result.domainUser;
        postQueued(worker, "setUsername", Q_ARG(QString, currentUser));
        logAuditEvent(QStringLiteral("UNLOCK"), sessionTarget(currentUser), QString(), QString(),
                      QString(), kSessionEvent, kOutcomeSuccess);
    }
    Q_EMIT unlockVerified(code);
}

void SessionManager::onSessionValidated(int code)
{
    // A validation that the timer queued just before a sign-out answers after it: the session it
    // would report lost is already gone.
    if (code == 0 || !loggedIn)
        return;
    validateTimer.stop();
    loggedIn = false;
    permMask = 0;
    currentUser.clear();
    directoryUser = false;
    Q_EMIT sessionLost();
}

void SessionManager::onLoggedOut()
{
    // The worker keeps the signed-out user as actor until the next sign-in.
    if (!currentUser.isEmpty())
        logAuditEvent(QStringLiteral("LOGOUT"), sessionTarget(currentUser), QString(), QString(),
                      QString(), kSessionEvent, kOutcomeSuccess);
    validateTimer.stop();
    loggedIn = false;
    permMask = 0;
    currentUser.clear();
    directoryUser = false;
    Q_EMIT loggedOut();
}

} // namespace sorvane

#include "SessionManager.moc"
