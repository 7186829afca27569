// The session worker: the only object that calls the compliance libraries, which take no locks. Its
// functions run on the session manager's worker thread, one request at a time, and return their
// answers, which the manager carries to the main thread. Private to the session bridge.
#ifndef SORVANE_AUTHWORKER_H
#define SORVANE_AUTHWORKER_H

#include "DirectoryAnswers.h"
#include "EffectivePermissions.h"
#include "FieldText.h"
#include "Installation.h"
#include "MeasurementLedger.h"
#include "OwnedFiles.h"
#include "SecretText.h"
#include "SessionAnswers.h"
#include "SessionTypes.h"
#include "UserAnswers.h"

#include <orvik_audit.h>
#include <orvik_auth.h>
#include <orvik_integrity.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace sorvane {

inline constexpr int kNoSession = ORVIK_AUTH_ERR_NOT_INITIALIZED;
inline constexpr int kFailed = -1; // the bridge's own failure: no chain open, file not written
inline constexpr int kSessionEvent = int(AuditEventType::Session);
inline constexpr int kAdminEvent = int(AuditEventType::Admin);
inline constexpr int kOutcomeSuccess = int(AuditOutcome::Success);
inline constexpr int kOutcomeFailure = int(AuditOutcome::Failure);

inline QString sessionTarget(const QString &user)
{
    return QStringLiteral("session:%1").arg(user);
}

// The reason a refused request is written with; a directory refusal that proved the password
// names the account's state.
inline QString refusalReason(int code, int accountState = ORVIK_AUTH_DIR_STATE_NONE)
{
    switch (accountState) {
    case ORVIK_AUTH_DIR_STATE_PASSWORD_EXPIRED: return QStringLiteral("directory: password expired");
    case ORVIK_AUTH_DIR_STATE_DISABLED: return QStringLiteral("directory: account disabled");
    case ORVIK_AUTH_DIR_STATE_ACCOUNT_EXPIRED: return QStringLiteral("directory: account expired");
    case ORVIK_AUTH_DIR_STATE_MUST_CHANGE: return QStringLiteral("directory: password must be changed");
    default: return QStringLiteral("code=%1").arg(code);
    }
}

// Detail of the role and role-assignment answers.
inline QString opDetail(int code)
{
    return code == 0 ? QStringLiteral("成功") : QStringLiteral("失败");
}

// A text argument or field of a library input record: NULL when the text is empty.
inline const char *optionalText(const QByteArray &utf8)
{
    return utf8.isEmpty() ? nullptr : utf8.constData();
}

// Converts a library array the caller then releases; an array without a count is empty.
template<typename Value, typename Record, typename Convert>
QList<Value> convertAll(const Record *rows, int count, Convert convert)
{
    QList<Value> out;
    if (!rows)
        return out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out << convert(rows[i]);
    return out;
}

// The outcome of a sign-in, unlock, password change or administrative change code: the bridge's
// kTrailDown, else the authentication library's.
inline Outcome sessionOutcome(int code)
{
    return code == kTrailDown ? stationOutcome(code) : authOutcome(code);
}

class AuthWorker
{
public:
    // trailStopped hears, on the worker thread, the trail's code of a station event that could not
    // be written, once the held session has been ended for it.
    explicit AuthWorker(std::function<void(int)> trailStopped) : trailStopped(std::move(trailStopped)) {}
    // Closes the measurement chain and frees the held session record; the session's row stays as
    // it is. Runs after the worker thread has ended, so nothing else touches the handles.
    ~AuthWorker();
    AuthWorker(const AuthWorker &) = delete;
    AuthWorker &operator=(const AuthWorker &) = delete;

    // Writes text into a fixed-size field of a library record as UTF-8, cut at a character boundary
    // to at most size-1 bytes and NUL-terminated.
    static void copyField(char *dst, size_t size, const QString &text) { writeFieldText(dst, size, text); }

    // The value type of a directory person record.
    static LdapEntry toLdapEntry(const orvik_auth_ldap_entry &rec);

    // Sign-in and session; each runs on the worker thread and answers its request. The first
    // administrator, made by the station itself.
    Outcome createAdmin(const QString &username, const SecretText &password);
    // The signed-in user's password. An empty current password is passed as absent: the library
    // allows that only while a change is required.
    Outcome changePassword(const SecretText &current, const SecretText &fresh, const SecretText &confirm);
    // The held session continued under the same user; with code 0 its rights.
    LoginResult verifyUnlock(const SecretText &password);
    // A sign-in: the session it opened is held from now on, the one held before is ended.
    LoginResult authenticate(const QString &username, const SecretText &password);
    // extend: someone worked since the validation before, so the session moves on by its timeout;
    // otherwise it is only looked at and runs out at its expiry.
    SessionCheck validate(bool extend);
    // Ends the held session, if any, LOGOUT written.
    void logout();

    // Audit trail and the measurement integrity chain; each runs on the worker thread and answers
    // its request.
    Outcome initAudit(const QString &auditDbPath, const QString &chainDbPath, const QString &chainKeyPath);
    AuditLogAnswer logAuditEvent(const QString &action, const QString &target, const QString &oldValue,
                                 const QString &newValue, const QString &reason, AuditEventType eventType,
                                 AuditOutcome outcome);
    AuditQueryAnswer queryAudit(const QString &username, const QString &action, qlonglong fromTime, qlonglong toTime);
    // progress is called on the worker thread while the chains are checked.
    AuditVerifyAnswer verifyAudit(const std::function<void(const AuditVerifyProgress &)> &progress);
    AuditExportAnswer exportAuditCsv(const QString &filePath);
    void keepExportsOutOf(const QString &folder);
    Outcome initIntegrity(const QString &dbPath, const QString &keyPath);
    IntegrityWriteAnswer writeIntegrityRecord(const QString &recordId, const QByteArray &payload);
    StoreAttachAnswer attachMeasurementStore(const QString &storePath);
    // Directory requests that return their answer; each runs on the worker thread.
    LdapSourcesAnswer loadSources(bool onlyActive);
    // Adds (Add) or rewrites (Update) a source and writes its event on success. The bind password
    // travels beside the source; the source's own field is ignored.
    LdapSourceOpAnswer saveSource(LdapSourceOp op, const LdapSource &s, const SecretText &adminPassword);
    LdapSourceOpAnswer deleteLdapSource(int sourceId);
    LdapTestAnswer testLdapConnection(const QString &serverUri, bool useTls, const QString &adminBindDn,
                                      const SecretText &adminPassword, int timeoutSeconds);
    LdapTestAnswer testSource(int sourceId);
    LdapDetails loadDetails(int sourceId, const QString &dn, const QString &username, bool isUser);
    LdapGroupDetails ldapGroupDetails(int sourceId, const QString &ouDn);
    LdapChildrenAnswer browseChildren(int sourceId, const QString &parentDn);
    LdapSearchAnswer searchUsers(int sourceId, const QString &keyword, int maxResults);
    LdapUserImportAnswer importLdapUser(int sourceId, const LdapEntry &entry, const QString &roleName);
    // Grants the roles one by one; a refused role does not stop the ones after it.
    LdapGroupImportAnswer importLdapGroup(int sourceId, const QString &ouDn, const QStringList &roleNames,
                                          bool recursive);
    // Deletes the grants one by one; a refused id does not stop the ones after it.
    MappingsDeleteAnswer deleteGroupMappings(const QList<int> &mappingIds);
    // Users and their roles; each answers the request it runs.
    UsersAnswer listUsers();
    UserCreatedAnswer createUser(const QString &username, const QString &fullName, const QString &email,
                                 const QString &roleId);
    UserOpAnswer resetUserPassword(const QString &userId);
    UserOpAnswer setUserStatus(const QString &userId, UserStatus status);
    UserOpAnswer deleteUser(const QString &userId);
    UserRoleOpAnswer assignUserRole(const QString &userId, const QString &roleId);
    UserRoleOpAnswer revokeUserRole(const QString &userId, const QString &roleId);
    PermissionsAnswer viewPermissions(const QString &userId);
    RolesAnswer listRoles();
    RoleOpAnswer createRole(const QString &roleName, const QString &description, uint32_t permMask);
    RoleOpAnswer deleteRole(const QString &roleId);
    RoleOpAnswer grantCmdPermission(const QString &roleId, const QString &appName, const QString &cmdId);
    RoleOpAnswer revokeCmdPermission(const QString &roleId, const QString &appName, const QString &cmdId);
    AppPermImportAnswer importAppPermissions(const QString &appName, const QString &xmlPath);
    AppPermImportAnswer importStartupPermissions(const QString &appName, const QString &xmlPath);
    AppPermListAnswer listAppPermissions(const QString &appName);
    AppCommandsAnswer countAppCommands(const QString &appName);
    CmdPermAnswer checkCmdPermission(const QString &appName, const QString &cmdId);
    // Start-up's stores; each step is reported as it ends, on the worker thread.
    InitResult init(const QString &dbPath);
    void openStartupStores(const StartupStores &stores, const std::function<void(const StartupStep &)> &report);

private:
    // The opening of start-up's three stores; the code is the answer's. An authentication database
    // without accounts carries recordsOfUse in its answer.
    InitResult openAuth(const QString &dbPath, StationRecords recordsOfUse);
    int openAudit(const QString &auditDbPath, const QString &chainDbPath, const QString &chainKeyPath);
    int openIntegrity(const QString &dbPath, const QString &keyPath);
    // Whether the opened stores belong to one installation (the measurement database read only);
    // keeps the chains' identity in the authentication database where it keeps none yet (a first
    // start, or a station made by an earlier version), and notes it for the measurement database.
    StartupStep matchStores(const StartupStores &stores, const StationSurvey &survey, bool accounts);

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
    int logInternal(const QString &action, const QString &target, const QString &oldValue, const QString &newValue,
                    const QString &reason, int eventType, int outcome, int64_t *eventId = nullptr,
                    const QString &actorOverride = QString());

    // logInternal without stopping the station: the trail's code.
    int writeEvent(const QString &action, const QString &target, const QString &oldValue, const QString &newValue,
                   const QString &reason, int eventType, int outcome, int64_t *eventId = nullptr,
                   const QString &actorOverride = QString());
    // An event refused for its own content (a text the trail cannot take, a signature its action
    // needs) leaves the trail working; any other failure means the trail cannot record.
    static bool stopsTheTrail(int code)
    {
        return code != 0 && code != ORVIK_AUDIT_ERR_INVALID_ARG && code != ORVIK_AUDIT_ERR_SIGNATURE_REQUIRED;
    }

    // The success event of an administrative change (type administrative, outcome success).
    struct AdminEvent
    {
        QString action;
        QString target;
        QString oldValue;
        QString newValue;
        QString reason;
    };
    // Makes an administrative change that stands only together with its event: change runs in a
    // held change of the authentication database, which is kept once event (built after change
    // succeeded) has been written, and undone when change fails or the event cannot be written.
    // change's refusal, kTrailDown for an event the trail could not hold (the station stopped),
    // kFailed for one it refused, or the commit's failure (written to the trail as such).
    int changeWithEvent(const std::function<int()> &change, const std::function<AdminEvent()> &event,
                        const QString &actorOverride = QString());

    // A trail that cannot record stops the station: the held session is ended (its sign-out tried
    // on the trail once more) and trailStopped told. The caller reports its own operation failed.
    void stopForTrail(int code);
    std::function<void(int)> trailStopped;
    // The code of the last station event that could not be written, 0 when it was written.
    int trailDown = 0;
    bool stoppingForTrail = false;

    // 0 while the worker holds a session that still validates; kNoSession without one, else the
    // validation's refusal.
    int requireSession() { return session ? orvik_auth_session_validate(session) : kNoSession; }

    Outcome exportWholeTrail(const QString &filePath);

    // 0 while the held session validates and carries the administrator right; kNoSession without a
    // session, the validation's refusal, else ORVIK_AUTH_ERR_PERMISSION_DENIED.
    int requireAdmin();

    // Imports a declaration once the caller has been cleared (allowed 0), and writes its event.
    AppPermImportAnswer importDeclaration(const QString &appName, const QString &xmlPath, int allowed);

    using CmdPermissionChange = int (*)(orvik_auth_session *, const char *, const char *, const char *);
    // Grants or revokes one command of a role, with its event.
    RoleOpAnswer changeCmdPermission(RoleOp op, CmdPermissionChange change, const QString &roleId,
                                     const QString &appName, const QString &cmdId);

    enum class UserChange { Reset, Delete, Assign, Revoke };
    // Resets, deletes, or assigns or revokes a role of, one user, and writes its event on success;
    // the code, and after a reset of a local account the password drawn for it in tempPassword.
    int changeUser(UserChange change, const QString &userId, const QString &roleId, const QString &action,
                   const QString &reason, QString *tempPassword = nullptr);

    // Keeps the new record, null for none, and its user as the actor of every later event; the
    // record it replaces is ended, so no row stays active without an owner.
    void replaceSession(orvik_auth_session *fresh);

    // Writes a session event ("LOGIN", "UNLOCK", "LOGOUT") under the actor; the write's code.
    int logSessionEvent(const QString &action, int code);
    // Ends the held session, if any, and writes its LOGOUT.
    void signOutHeld();

    // A refusal for want of rights is as much part of the trail as the act it refused: for
    // ORVIK_AUTH_ERR_PERMISSION_DENIED the operation's event is written with outcome failure and the
    // code as its reason.
    void logIfDenied(int code, const QString &action, const QString &target, int eventType = kAdminEvent)
    {
        if (code == ORVIK_AUTH_ERR_PERMISSION_DENIED)
            logInternal(action, target, QString(), QString(), refusalReason(code), eventType, kOutcomeFailure);
    }

    // The command check of the station's application, written to the trail when it is refused.
    int checkCommand(const QString &appName, const QString &cmdId);
    // The station's use command checked at a sign-in, unlock or validation, a refusal written to the
    // trail: 0 when held, ORVIK_AUTH_ERR_PERMISSION_DENIED when not, else the check's failure (a
    // database that cannot be read).
    int stationCommand();
    bool cmdHeld = false; // the last answer of the use command's check

    // The actor of the audit events the worker writes: the user of the held session, empty
    // without one. It changes in the request that changes the session, so every later request
    // sees it.
    QString username;
    using ProgressReport = std::function<void(const AuditVerifyProgress &)>;
    // Verifies the audit trail; 0, or its code with detail naming the failing record.
    int verifyAuditTrail(qlonglong *total, qlonglong *failedAt, VerifyDetail *detail, const ProgressReport &progress);
    // Restores, verifies and compares the measurement chain and its store, as above; the outcome
    // names the library of the code.
    Outcome verifyMeasurements(qlonglong *total, qlonglong *failedAt, VerifyDetail *detail,
                               const ProgressReport &progress);
    // SQLite's own check of the files from to to of the station's stores, those open, each on the
    // connection of whoever keeps it, whole (verification) or quick (start-up); the first that fails is named
    // in *trail and *damagedFile (its path, when damaged) and its outcome answered.
    enum StoreFile { AccountsFile, TrailFile, TrailChainFile, MeasurementChainFile, MeasurementFile };
    Outcome checkStoreFiles(bool whole, StoreFile from, StoreFile to, VerifyDetail::Trail *trail,
                            QString *damagedFile) const;
    // The start-up's quick check of the files of the store that step opened, or failed to open; a
    // damaged one fails the step and is named in it.
    void checkStartupFiles(StartupStep *step, const StartupStores &stores) const;

    orvik_integrity_ctx *integrityCtx = nullptr; // the measurement chain, when opened
    bool signInTried = false;                    // ends the start-up's own permission import
    QString authDbPath;                          // the accounts, for naming a damaged file
    QString integrityDbPath;                     // its database, for the ledger
    QString auditChainPath;                      // the audit trail's chain, for naming a damaged file
    QString auditDbPath;                         // the audit trail, for naming a damaged file
    QString measurementStorePath;                // the stored measurements, once attached
    std::unique_ptr<MeasurementLedger> ledger;   // the stored measurements, once attached
    QString measurementIdentity;                 // to keep in the measurement database at its attach
    QString measurementIdentityPath;             // that database
    orvik_auth_session *session = nullptr;       // the one open session record, owned here
    OwnedFiles ownedFiles;                       // the files an export must leave alone
};

} // namespace sorvane

#endif // SORVANE_AUTHWORKER_H
