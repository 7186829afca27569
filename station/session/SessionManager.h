// The program's one door to the compliance libraries. Every operation returns at once and posts a request
// to a worker thread, the only thread that calls the libraries on their open stores (the worker's work
// class of the operation runs it); every answer comes back on the main thread, in the order of the
// requests, to its asker's done and only while the asker exists. Start-up's default directory source alone
// is written by the main thread, through the authentication library's export that opens a connection of its
// own to the database file and shares no state with the worker's calls. What several parts of the window
// follow (signed in, signed out, password changed, rights changed, session lost, trail failed) is told by
// the shared signals; sign-in, sign-out and the validation answer by them alone. The manager also keeps the
// state of the signed-in user and validates the session every 30 seconds while someone is signed in; a
// validation extends the session only when the window noted input since the one before, so the session
// timeout counts the time nobody works.
#ifndef SORVANE_SESSIONMANAGER_H
#define SORVANE_SESSIONMANAGER_H

#include "DirectoryAnswers.h"
#include "EffectivePermissions.h"
#include "Outcome.h"
#include "SecretText.h"
#include "SessionAnswers.h"
#include "SessionTypes.h"
#include "UserAnswers.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace sorvane {

class AuthWorker;

class SessionManager : public QObject
{
    Q_OBJECT

public:
    explicit SessionManager(QObject *parent = nullptr);
    // Stops the timer and joins the worker after its running request; queued requests are dropped
    // unanswered and the open session stays open until it expires.
    ~SessionManager() override;

    bool isLoggedIn() const { return loggedIn; }
    quint32 permissions() const { return permMask; }
    QString username() const { return currentUser; }
    bool cmdPermitted() const { return stationCmdHeld; }
    bool isDomainUser() const { return directoryUser; }
    // Why the last session was lost (ORVIK_AUTH_SESSION_END_*), -1 when the library could not tell.
    int sessionEndReason() const { return endReason; }
    // The code of the validation that lost it (ORVIK_AUTH_ERR_SESSION_INVALID, or a failure such
    // as ORVIK_AUTH_ERR_DATABASE of a database that could not be read).
    int sessionEndCode() const { return endCode; }
    // The trail's code of the last station event that could not be written; 0 before any.
    int trailFailure() const { return trailCode; }
    // The signed-in local account must choose a new password before it works; cleared once
    // a password change took.
    bool passwordChangeDue() const { return passwordDue; }

    // Sign-in, lock and session. A password is queued as the one copy that the worker overwrites
    // after use; the caller's own text is its own to clear.
    // Opens the authentication database; answered to done while asker exists.
    void init(const QObject *asker, const QString &dbPath, std::function<void(const sorvane::InitResult &)> done);
    void createInitialAdmin(const QObject *asker, const QString &username, const QString &password,
                            std::function<void(const sorvane::Outcome &)> done);
    // done hears the answer once the signed-in state follows it and authenticated has told
    // everyone.
    void authenticate(const QObject *asker, const QString &username, const QString &password,
                      std::function<void(const sorvane::LoginResult &)> done);
    // done hears the unlock of the held session: ORVIK_AUTH_ERR_NOT_INITIALIZED also when a
    // sign-out or session loss answered first.
    void verifyUnlock(const QObject *asker, const QString &password,
                      std::function<void(const sorvane::Outcome &)> done);
    void logout();
    // Keyboard, mouse or touch input in the window: the next validation extends the session.
    // discardInput forgets input noted so far, as when the station is locked.
    void noteInput() { inputSeen = true; }
    void discardInput() { inputSeen = false; }
    // The validation the timer runs every 30 seconds, at once (tests call it in place of waiting).
    void validateNow();
    // Changes the signed-in user's password; the three texts travel as secrets the worker
    // overwrites. Writes "PASSWORD_CHANGE" either way. done hears ORVIK_AUTH_ERR_NOT_INITIALIZED
    // without a session, the bridge's kTrailDown, or the library's answer (ORVIK_AUTH_ERR_INVALID_ARG
    // for a refused new password, ORVIK_AUTH_ERR_BAD_CREDENTIALS for a wrong current one,
    // ORVIK_AUTH_ERR_NOT_SUPPORTED for a directory account, ORVIK_AUTH_ERR_SESSION_INVALID once the
    // session ended); a change that took is told to everyone by passwordChanged first.
    void changePassword(const QObject *asker, const QString &current, const QString &fresh, const QString &confirm,
                        std::function<void(const sorvane::Outcome &)> done);

    // Audit trail and the measurement integrity chain. Each request answers done, on the main
    // thread and only while asker exists.
    void initAudit(const QObject *asker, const QString &auditDbPath, const QString &chainDbPath,
                   const QString &chainKeyPath, std::function<void(const sorvane::Outcome &)> done);
    // Both writes validate the held session first: ORVIK_AUTH_ERR_NOT_INITIALIZED without one, the
    // validation's refusal (ORVIK_AUTH_ERR_SESSION_INVALID for a revoked or expired session or a
    // deleted user) when it has gone; nothing is written then.
    void logAuditEvent(const QObject *asker, const QString &action, const QString &target, const QString &oldValue,
                       const QString &newValue, const QString &reason, sorvane::AuditEventType eventType,
                       sorvane::AuditOutcome outcome, std::function<void(const sorvane::AuditLogAnswer &)> done);
    // With no session, or one that has gone, the refusal from the authentication library; else the
    // trail's outcome with the newest events first.
    void queryAudit(const QObject *asker, const QString &username, const QString &action, qint64 fromTime,
                    qint64 toTime, std::function<void(const sorvane::AuditQueryAnswer &)> done);
    // progress reaches the asker while the chains are checked, every report before the answer.
    void verifyAudit(const QObject *asker, std::function<void(const sorvane::AuditVerifyProgress &)> progress,
                     std::function<void(const sorvane::AuditVerifyAnswer &)> done);
    // Writes the whole trail as CSV into filePath: a new file, or an existing regular *.csv file that
    // is replaced whole. Refused (kExport*) onto the station's own files and folders.
    void exportAuditCsv(const QObject *asker, const QString &filePath,
                        std::function<void(const sorvane::AuditExportAnswer &)> done);
    // Refuses every later export into folder or anything under it, as for the program's folder.
    void keepExportsOutOf(const QString &folder);
    void initIntegrity(const QObject *asker, const QString &dbPath, const QString &keyPath,
                       std::function<void(const sorvane::Outcome &)> done);
    void writeIntegrityRecord(const QObject *asker, const QString &recordId, const QByteArray &payload,
                              std::function<void(const sorvane::IntegrityWriteAnswer &)> done);
    // The measurement database whose rows the measurement chain vouches for: once the chain is open,
    // the file is read through with SQLite's quick check (damagedFile set when it is damaged, and
    // nothing restored), the rows of records sealed before a write was cut short are restored from
    // them here, and verifyAudit compares every row with its record from then on.
    void attachMeasurementStore(const QObject *asker, const QString &storePath,
                                std::function<void(const sorvane::StoreAttachAnswer &)> done);
    // Start-up's stores, opened on the worker one after another without waiting for the main thread
    // in between: the authentication database as init does, then, once it opened, the audit trail as
    // initAudit does, then, once the trail opened, the measurement chain as initIntegrity does; once
    // the chain opened, the declaration is imported as importStartupPermissions does, after the
    // application's commands were counted as countAppCommands does when it is to be imported only
    // without any (and only if there are none). Each step reaches step as it ends, on the main
    // thread and only while asker exists, with the answer of its own operation; after one that
    // failed nothing more is done or reported. A trail or chain that opens but cannot be written
    // fails its step, and so does a store whose file SQLite's quick check finds damaged, once it is
    // opened or when it fails to open (the step's damagedFile names it). Before anything, the trail
    // and the measurement chain are read: when they show
    // use and the authentication database is missing, empty or holds no account, the first step
    // reports recordsOfUse set, nothing is created, and nothing more is done. A store missing beside
    // records or markers of use is reported in the first step's init.refusal, with the same effect.
    // Once the chain opened, StoresMatched tells whether the four stores belong to one installation
    // (refusal set when one does not, nothing written); it keeps the installation's identity where
    // a store keeps none yet, the measurement database's at attachMeasurementStore.
    void openStartupStores(const QObject *asker, const sorvane::StartupStores &stores,
                           std::function<void(const sorvane::StartupStep &)> step);

    // Users and roles. Each answers done, on the main thread and only while asker exists.
    void listUsers(const QObject *asker, std::function<void(const sorvane::UsersAnswer &)> done);
    void createUser(const QObject *asker, const QString &username, const QString &fullName, const QString &email,
                    const QString &roleId, std::function<void(const sorvane::UserCreatedAnswer &)> done);
    void resetUserPassword(const QObject *asker, const QString &userId,
                           std::function<void(const sorvane::UserOpAnswer &)> done);
    void setUserStatus(const QObject *asker, const QString &userId, sorvane::UserStatus status,
                       std::function<void(const sorvane::UserOpAnswer &)> done);
    void deleteUser(const QObject *asker, const QString &userId,
                    std::function<void(const sorvane::UserOpAnswer &)> done);
    void assignUserRole(const QObject *asker, const QString &userId, const QString &roleId,
                        std::function<void(const sorvane::UserRoleOpAnswer &)> done);
    void revokeUserRole(const QObject *asker, const QString &userId, const QString &roleId,
                        std::function<void(const sorvane::UserRoleOpAnswer &)> done);
    // The roles and commands of one user, read through the library's permission view once the
    // signed-in user's administrator right is confirmed.
    void viewPermissions(const QObject *asker, const QString &userId,
                         std::function<void(const sorvane::PermissionsAnswer &)> done);
    void listRoles(const QObject *asker, std::function<void(const sorvane::RolesAnswer &)> done);
    void createRole(const QObject *asker, const QString &roleName, const QString &description, quint32 permMask,
                    std::function<void(const sorvane::RoleOpAnswer &)> done);
    void deleteRole(const QObject *asker, const QString &roleId,
                    std::function<void(const sorvane::RoleOpAnswer &)> done);

    // Application command permissions.
    void grantCmdPermission(const QObject *asker, const QString &roleId, const QString &appName, const QString &cmdId,
                            std::function<void(const sorvane::RoleOpAnswer &)> done);
    void revokeCmdPermission(const QObject *asker, const QString &roleId, const QString &appName, const QString &cmdId,
                             std::function<void(const sorvane::RoleOpAnswer &)> done);
    // Needs a signed-in administrator: ORVIK_AUTH_ERR_NOT_INITIALIZED without a session,
    // ORVIK_AUTH_ERR_PERMISSION_DENIED for anybody else.
    void importAppPermissions(const QObject *asker, const QString &appName, const QString &xmlPath,
                              std::function<void(const sorvane::AppPermImportAnswer &)> done);
    // The station's own import at start-up: taken without a session, as the system's act, until the
    // first sign-in attempt; from then on the same as importAppPermissions.
    void importStartupPermissions(const QObject *asker, const QString &appName, const QString &xmlPath,
                                  std::function<void(const sorvane::AppPermImportAnswer &)> done);
    void listAppPermissions(const QObject *asker, const QString &appName,
                            std::function<void(const sorvane::AppPermListAnswer &)> done);
    // The number of the application's active commands; needs no session.
    void countAppCommands(const QObject *asker, const QString &appName,
                          std::function<void(const sorvane::AppCommandsAnswer &)> done);
    void checkCmdPermission(const QObject *asker, const QString &appName, const QString &cmdId,
                            std::function<void(const sorvane::CmdPermAnswer &)> done);

    // Directory sources, browsing, import and container grants.
    // The source requests answer done, on the main thread and only while asker exists.
    void loadSources(const QObject *asker, bool onlyActive,
                     std::function<void(const sorvane::LdapSourcesAnswer &)> done);
    void addLdapSource(const QObject *asker, const sorvane::LdapSource &source,
                       std::function<void(const sorvane::LdapSourceOpAnswer &)> done);
    void updateLdapSource(const QObject *asker, const sorvane::LdapSource &source,
                          std::function<void(const sorvane::LdapSourceOpAnswer &)> done);
    void deleteLdapSource(const QObject *asker, int sourceId,
                          std::function<void(const sorvane::LdapSourceOpAnswer &)> done);
    // useTls: an ldap:// server is tested over StartTLS, as the source would be used.
    void testLdapConnection(const QObject *asker, const QString &serverUri, bool useTls, const QString &adminBindDn,
                            const QString &adminPassword, int timeoutSeconds,
                            std::function<void(const sorvane::LdapTestAnswer &)> done);
    // Tests the stored source with its stored password; a sourceId of 0 or less, the first active one.
    void testSource(const QObject *asker, int sourceId, std::function<void(const sorvane::LdapTestAnswer &)> done);
    // The entries right below parentDn (the source's root when empty), answered to done while asker
    // exists.
    void browseChildren(const QObject *asker, int sourceId, const QString &parentDn,
                        std::function<void(const sorvane::LdapChildrenAnswer &)> done);
    // The persons that keyword finds (every person without one), at most maxResults of them (0: the
    // library's limit), answered as browseChildren.
    void searchUsers(const QObject *asker, int sourceId, const QString &keyword, int maxResults,
                     std::function<void(const sorvane::LdapSearchAnswer &)> done);
    // A person's entry and the local user imported for it (a container or a person without a name
    // is not looked up), answered to done while asker exists.
    void loadDetails(const QObject *asker, int sourceId, const QString &dn, const QString &username, bool isUser,
                     std::function<void(const sorvane::LdapDetails &)> done);
    // The grants that reach a container and the local users under it, answered as loadDetails.
    void ldapGroupDetails(const QObject *asker, int sourceId, const QString &ouDn,
                          std::function<void(const sorvane::LdapGroupDetails &)> done);
    // Imports a person as a local user with one role, answered as browseChildren.
    void importLdapUser(const QObject *asker, int sourceId, const sorvane::LdapEntry &entry, const QString &roleName,
                        std::function<void(const sorvane::LdapUserImportAnswer &)> done);
    // Grants each of roleNames to the container (and with recursive its subtree), answered as
    // browseChildren.
    void importLdapGroup(const QObject *asker, int sourceId, const QString &ouDn, const QStringList &roleNames,
                         bool recursive, std::function<void(const sorvane::LdapGroupImportAnswer &)> done);
    // Deletes the container grants of mappingIds, answered to done while asker exists.
    void deleteGroupMappings(const QObject *asker, const QList<int> &mappingIds,
                             std::function<void(const sorvane::MappingsDeleteAnswer &)> done);

Q_SIGNALS:
    // The shared signals: every part that follows the session hears them, whoever asked.
    // The answer of every sign-in, signed in when its code is 0.
    void authenticated(const sorvane::LoginResult &result);
    void loggedOut();
    // The signed-in user's password was changed (passwordChangeDue is cleared).
    void passwordChanged();
    // Also when a validation found a database that could not be read (sessionEndCode says so).
    void sessionLost();
    // A station event could not be written: the session (if any) is ended and the station stops
    // working until a sign-in succeeds; code is the trail's. A signed-in user gets this once.
    void trailFailed(int code);
    // A validation found the rights view or the use command changed; the accessors hold the new ones.
    // Once the use command is gone the manager signs the session out itself, LOGOUT written.
    void rightsChanged();

private:
    void onTrailFailed(int code);
    // A typed request: job(AuthWorker &) runs on the worker thread after every request posted before
    // it, and its result reaches done on the main thread, and only while asker still exists (with
    // asker nullptr, while the manager does). Results arrive in the order of the requests; a request
    // still queued when the manager goes is dropped unanswered.
    template<typename Job, typename Done>
    void request(const QObject *asker, Job job, Done done);
    // A request whose result nobody waits for.
    template<typename Job>
    void post(Job job);
    // The reports of a request with several answers: the function returned is called on the worker
    // thread, and each report is posted to the main thread as an answer of its own, in the order of
    // the answers, reaching to only while asker exists (with asker nullptr, while the manager does).
    template<typename Report>
    std::function<void(const Report &)> reporter(const QObject *asker, std::function<void(const Report &)> to);
    // A request whose result the manager takes first, whoever asked: follow(result) runs while the
    // manager exists, and what it returns reaches done only while asker exists.
    template<typename Job, typename Follow, typename Done>
    void requestFollowed(const QObject *asker, Job job, Follow follow, Done done);

    void saveSource(const QObject *asker, sorvane::LdapSourceOp op, const sorvane::LdapSource &source,
                    std::function<void(const sorvane::LdapSourceOpAnswer &)> done);
    void clearSignedIn();
    // The manager's own answers of the sign-in, the validation and the sign-out: the signed-in
    // state follows them, and the shared signals tell everyone.
    void onAuthenticated(const sorvane::LoginResult &result);
    void onSessionValidated(const sorvane::SessionCheck &check);
    void onLoggedOut();
    // Takes an unlock's rights into the signed-in state; the unlock's outcome.
    Outcome unlockVerified(const sorvane::LoginResult &result);

    QThread workerThread;
    std::unique_ptr<AuthWorker> worker; // its class is private to the implementation
    QObject *workerContext;             // lives on the worker thread: requests run in its queue
    QTimer validateTimer;
    bool loggedIn = false;
    quint32 permMask = 0;
    QString currentUser;
    bool stationCmdHeld = true;
    bool directoryUser = false;
    int endReason = -1;
    int endCode = 0;
    int trailCode = 0;
    bool inputSeen = false;
    bool passwordDue = false;
};

} // namespace sorvane

#endif // SORVANE_SESSIONMANAGER_H
