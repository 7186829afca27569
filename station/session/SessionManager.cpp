// The session manager: posts every request to the worker on its own thread and re-emits the
// worker's answers on the main thread. Every type named in a queued signature must be registered
// under that exact name before the first request is posted.
#include "SessionManager.h"

#include "AuthWorker.h"

#include <QCoreApplication>
#include <QMetaType>

#include <openssl/crypto.h>

namespace sorvane {

namespace {

constexpr int kValidateIntervalMs = 30000;

void registerSessionTypes()
{
    qRegisterMetaType<StartupStores>("sorvane::StartupStores");
    qRegisterMetaType<InitResult>("sorvane::InitResult");
    qRegisterMetaType<LoginResult>("sorvane::LoginResult");
    qRegisterMetaType<VerifyDetail>("sorvane::VerifyDetail");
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
    qRegisterMetaType<SecretText>("sorvane::SecretText");
    qRegisterMetaType<EffectivePermissions>("sorvane::EffectivePermissions");
    // The fixed-width integers of the signatures have no name of their own in Qt's registry.
    qRegisterMetaType<int64_t>("int64_t");
    qRegisterMetaType<uint32_t>("uint32_t");
}

} // namespace

SessionManager::SessionManager(QObject *parent)
    : QObject(parent), workerThread(this), worker(nullptr), workerContext(new QObject), validateTimer(this)
{
    workerThread.setObjectName(QStringLiteral("sessionWorker"));
    validateTimer.setObjectName(QStringLiteral("sessionValidateTimer"));

    // Before anything can be posted: queued calls copy their arguments through these names.
    registerSessionTypes();

    auto *w = new AuthWorker;
    w->moveToThread(&workerThread);
    worker = w;
    workerContext->moveToThread(&workerThread);
    // The cryptography library frees a thread's state (its random generators) when the thread
    // exits, but wait() returns once the thread says it finished, before it exits: the program could
    // reach the library's clean-up at exit first and leave that state behind. The worker releases it
    // itself as its last act.
    connect(
        &workerThread, &QThread::finished, w, [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);

    connect(this, &SessionManager::reqInit, w, &AuthWorker::doInit);

    connect(w, &AuthWorker::emitInitialized, this, &SessionManager::initialized);
    connect(w, &AuthWorker::emitTrailFailed, this, &SessionManager::onTrailFailed);
    connect(w, &AuthWorker::emitAuditInitialized, this, &SessionManager::auditInitialized);
    connect(w, &AuthWorker::emitIntegrityInitialized, this, &SessionManager::integrityInitialized);
    connect(w, &AuthWorker::emitAppPermImported, this, &SessionManager::appPermImported);
    connect(w, &AuthWorker::emitAppPermListed, this, &SessionManager::appPermListed);
    connect(w, &AuthWorker::emitAppCommandsCounted, this, &SessionManager::appCommandsCounted);
    connect(w, &AuthWorker::emitCmdPermChecked, this, &SessionManager::cmdPermChecked);
    connect(w, &AuthWorker::emitSourcesLoaded, this, &SessionManager::sourcesLoaded);
    connect(w, &AuthWorker::emitLdapSourceSaved, this, &SessionManager::ldapSourceSaved);
    connect(w, &AuthWorker::emitLdapConnTested, this, &SessionManager::ldapConnTested);
    connect(w, &AuthWorker::emitSourceTested, this, &SessionManager::sourceTested);
    connect(w, &AuthWorker::emitChildrenReady, this, &SessionManager::childrenReady);
    connect(w, &AuthWorker::emitSearchReady, this, &SessionManager::searchReady);
    connect(w, &AuthWorker::emitLdapUserImported, this, &SessionManager::ldapUserImported);
    connect(w, &AuthWorker::emitLdapGroupImported, this, &SessionManager::ldapGroupImported);

    validateTimer.setInterval(kValidateIntervalMs);
    connect(&validateTimer, &QTimer::timeout, this, &SessionManager::validateNow);

    workerThread.start();
}

SessionManager::~SessionManager()
{
    validateTimer.stop();
    // Requests that have not started are dropped unanswered, so shutdown waits only for the one
    // that is running, however many slow directory requests were queued behind it.
    QCoreApplication::removePostedEvents(worker);
    QCoreApplication::removePostedEvents(workerContext);
    workerThread.quit();
    workerThread.wait();
    delete workerContext;
    delete worker;
}

template<typename Job, typename Done>
void SessionManager::request(const QObject *asker, Job job, Done done)
{
    using Result = std::invoke_result_t<Job &, AuthWorker &>;
    QPointer<const QObject> guard(asker != nullptr ? asker : this);
    auto *w = static_cast<AuthWorker *>(worker);
    QMetaObject::invokeMethod(
        workerContext,
        [this, w, guard, job = std::move(job), done = std::move(done)]() mutable {
            Result result = job(*w);
            // The answers still sent as signals are emitted as their request returns, so this one
            // leaves at the same point and keeps the order of the requests. The manager is the
            // answer's context, so an answer still queued when it goes is dropped; the guard, read on
            // the main thread, keeps an answer from an asker that is gone.
            QMetaObject::invokeMethod(
                this,
                [guard, done = std::move(done), result = std::move(result)]() mutable {
                    if (guard)
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

template<typename Job>
void SessionManager::post(Job job)
{
    auto *w = static_cast<AuthWorker *>(worker);
    QMetaObject::invokeMethod(
        workerContext, [w, job = std::move(job)]() mutable { job(*w); }, Qt::QueuedConnection);
}

template<typename Job, typename Follow, typename Done>
void SessionManager::requestFollowed(const QObject *asker, Job job, Follow follow, Done done)
{
    QPointer<const QObject> guard(asker != nullptr ? asker : this);
    request(nullptr, std::move(job),
            [guard, follow = std::move(follow), done = std::move(done)](const auto &result) mutable {
                const auto answer = follow(result);
                if (guard && done)
                    done(answer);
            });
}

// Sign-in, lock and session.

void SessionManager::init(const QString &dbPath)
{
    postQueued(worker, "doInit", Q_ARG(QString, dbPath));
}

void SessionManager::createInitialAdmin(const QObject *asker, const QString &username, const QString &password,
                                        std::function<void(const Outcome &)> done)
{
    request(
        asker, [username, secret = SecretText(password)](AuthWorker &w) { return w.createAdmin(username, secret); },
        std::move(done));
}

void SessionManager::authenticate(const QString &username, const QString &password)
{
    request(
        nullptr, [username, secret = SecretText(password)](AuthWorker &w) { return w.authenticate(username, secret); },
        [this](const LoginResult &result) { onAuthenticated(result); });
}

void SessionManager::verifyUnlock(const QObject *asker, const QString &password,
                                  std::function<void(const Outcome &)> done)
{
    requestFollowed(
        asker, [secret = SecretText(password)](AuthWorker &w) { return w.verifyUnlock(secret); },
        [this](const LoginResult &result) { return unlockVerified(result); }, std::move(done));
}

void SessionManager::logout()
{
    // A sign-out answers nothing but that it ran.
    request(
        nullptr,
        [](AuthWorker &w) {
            w.logout();
            return true;
        },
        [this](bool) { onLoggedOut(); });
}

void SessionManager::changePassword(const QObject *asker, const QString &current, const QString &fresh,
                                    const QString &confirm, std::function<void(const Outcome &)> done)
{
    requestFollowed(
        asker,
        [current = SecretText(current), fresh = SecretText(fresh), confirm = SecretText(confirm)](AuthWorker &w) {
            return w.changePassword(current, fresh, confirm);
        },
        [this](const Outcome &outcome) {
            if (outcome.ok()) {
                passwordDue = false;
                Q_EMIT passwordChanged();
            }
            return outcome;
        },
        std::move(done));
}

// Audit trail and the measurement integrity chain.

void SessionManager::initAudit(const QObject *asker, const QString &auditDbPath, const QString &chainDbPath,
                               const QString &chainKeyPath, std::function<void(const Outcome &)> done)
{
    request(
        asker,
        [auditDbPath, chainDbPath, chainKeyPath](AuthWorker &w) {
            return w.initAudit(auditDbPath, chainDbPath, chainKeyPath);
        },
        std::move(done));
}

void SessionManager::logAuditEvent(const QObject *asker, const QString &action, const QString &target,
                                   const QString &oldValue, const QString &newValue, const QString &reason,
                                   int eventType, int outcome, std::function<void(const AuditLogAnswer &)> done)
{
    request(
        asker,
        [=](AuthWorker &w) { return w.logAuditEvent(action, target, oldValue, newValue, reason, eventType, outcome); },
        std::move(done));
}

void SessionManager::queryAudit(const QObject *asker, const QString &username, const QString &action, qint64 fromTime,
                                qint64 toTime, std::function<void(const AuditQueryAnswer &)> done)
{
    request(
        asker, [=](AuthWorker &w) { return w.queryAudit(username, action, fromTime, toTime); }, std::move(done));
}

void SessionManager::verifyAudit(const QObject *asker, std::function<void(const AuditVerifyProgress &)> progress,
                                 std::function<void(const AuditVerifyAnswer &)> done)
{
    // Each report travels as an answer of its own, posted before the verification's, so it arrives
    // first and, like the answer, only while the asker exists.
    QPointer<const QObject> guard(asker != nullptr ? asker : this);
    auto report = [this, guard, progress = std::move(progress)](const AuditVerifyProgress &p) {
        QMetaObject::invokeMethod(
            this,
            [guard, progress, p] {
                if (guard && progress)
                    progress(p);
            },
            Qt::QueuedConnection);
    };
    request(
        asker, [report = std::move(report)](AuthWorker &w) { return w.verifyAudit(report); }, std::move(done));
}

void SessionManager::exportAuditCsv(const QObject *asker, const QString &filePath,
                                    std::function<void(const AuditExportAnswer &)> done)
{
    request(
        asker, [filePath](AuthWorker &w) { return w.exportAuditCsv(filePath); }, std::move(done));
}

void SessionManager::keepExportsOutOf(const QString &folder)
{
    post([folder](AuthWorker &w) { w.keepExportsOutOf(folder); });
}

void SessionManager::initIntegrity(const QObject *asker, const QString &dbPath, const QString &keyPath,
                                   std::function<void(const Outcome &)> done)
{
    request(
        asker, [dbPath, keyPath](AuthWorker &w) { return w.initIntegrity(dbPath, keyPath); }, std::move(done));
}

void SessionManager::writeIntegrityRecord(const QObject *asker, const QString &recordId, const QByteArray &payload,
                                          std::function<void(const IntegrityWriteAnswer &)> done)
{
    request(
        asker, [recordId, payload](AuthWorker &w) { return w.writeIntegrityRecord(recordId, payload); },
        std::move(done));
}

void SessionManager::attachMeasurementStore(const QObject *asker, const QString &storePath,
                                            std::function<void(const StoreAttachAnswer &)> done)
{
    request(
        asker, [storePath](AuthWorker &w) { return w.attachMeasurementStore(storePath); }, std::move(done));
}

void SessionManager::openStartupStores(const StartupStores &stores)
{
    postQueued(worker, "doOpenStartupStores", Q_ARG(sorvane::StartupStores, stores));
}

// Users and roles.

void SessionManager::listUsers(const QObject *asker, std::function<void(const UsersAnswer &)> done)
{
    request(
        asker, [](AuthWorker &w) { return w.listUsers(); }, std::move(done));
}

void SessionManager::createUser(const QObject *asker, const QString &username, const QString &fullName,
                                const QString &email, const QString &roleId,
                                std::function<void(const UserCreatedAnswer &)> done)
{
    request(
        asker, [=](AuthWorker &w) { return w.createUser(username, fullName, email, roleId); }, std::move(done));
}

void SessionManager::resetUserPassword(const QObject *asker, const QString &userId,
                                       std::function<void(const UserOpAnswer &)> done)
{
    request(
        asker, [userId](AuthWorker &w) { return w.resetUserPassword(userId); }, std::move(done));
}

void SessionManager::setUserStatus(const QObject *asker, const QString &userId, UserStatus status,
                                   std::function<void(const UserOpAnswer &)> done)
{
    request(
        asker, [userId, status](AuthWorker &w) { return w.setUserStatus(userId, status); }, std::move(done));
}

void SessionManager::deleteUser(const QObject *asker, const QString &userId,
                                std::function<void(const UserOpAnswer &)> done)
{
    request(
        asker, [userId](AuthWorker &w) { return w.deleteUser(userId); }, std::move(done));
}

void SessionManager::assignUserRole(const QObject *asker, const QString &userId, const QString &roleId,
                                    std::function<void(const UserRoleOpAnswer &)> done)
{
    request(
        asker, [userId, roleId](AuthWorker &w) { return w.assignUserRole(userId, roleId); }, std::move(done));
}

void SessionManager::revokeUserRole(const QObject *asker, const QString &userId, const QString &roleId,
                                    std::function<void(const UserRoleOpAnswer &)> done)
{
    request(
        asker, [userId, roleId](AuthWorker &w) { return w.revokeUserRole(userId, roleId); }, std::move(done));
}

void SessionManager::viewPermissions(const QObject *asker, const QString &dbPath, const QString &userId,
                                     std::function<void(const PermissionsAnswer &)> done)
{
    request(
        asker, [dbPath, userId](AuthWorker &w) { return w.viewPermissions(dbPath, userId); }, std::move(done));
}

void SessionManager::listRoles(const QObject *asker, std::function<void(const RolesAnswer &)> done)
{
    request(
        asker, [](AuthWorker &w) { return w.listRoles(); }, std::move(done));
}

void SessionManager::createRole(const QObject *asker, const QString &roleName, const QString &description,
                                quint32 permMask, std::function<void(const RoleOpAnswer &)> done)
{
    request(
        asker, [=](AuthWorker &w) { return w.createRole(roleName, description, permMask); }, std::move(done));
}

void SessionManager::deleteRole(const QObject *asker, const QString &roleId,
                                std::function<void(const RoleOpAnswer &)> done)
{
    request(
        asker, [roleId](AuthWorker &w) { return w.deleteRole(roleId); }, std::move(done));
}

// Application command permissions.

void SessionManager::grantCmdPermission(const QObject *asker, const QString &roleId, const QString &appName,
                                        const QString &cmdId, std::function<void(const RoleOpAnswer &)> done)
{
    request(
        asker, [=](AuthWorker &w) { return w.grantCmdPermission(roleId, appName, cmdId); }, std::move(done));
}

void SessionManager::revokeCmdPermission(const QObject *asker, const QString &roleId, const QString &appName,
                                         const QString &cmdId, std::function<void(const RoleOpAnswer &)> done)
{
    request(
        asker, [=](AuthWorker &w) { return w.revokeCmdPermission(roleId, appName, cmdId); }, std::move(done));
}

void SessionManager::importAppPermissions(const QString &appName, const QString &xmlPath)
{
    postQueued(worker, "doImportAppPermissions", Q_ARG(QString, appName), Q_ARG(QString, xmlPath));
}

void SessionManager::importStartupPermissions(const QString &appName, const QString &xmlPath)
{
    postQueued(worker, "doImportStartupPermissions", Q_ARG(QString, appName), Q_ARG(QString, xmlPath));
}

void SessionManager::listAppPermissions(const QString &appName)
{
    postQueued(worker, "doListAppPermissions", Q_ARG(QString, appName));
}

void SessionManager::countAppCommands(const QString &appName)
{
    postQueued(worker, "doCountAppCommands", Q_ARG(QString, appName));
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
    postSource("doAddLdapSource", source);
}

void SessionManager::updateLdapSource(const LdapSource &source)
{
    postSource("doUpdateLdapSource", source);
}

void SessionManager::postSource(const char *slot, const LdapSource &source)
{
    // The bind password travels as a secret of its own; the queued source carries none.
    LdapSource queued = source;
    const SecretText password(queued.adminPassword);
    queued.adminPassword.clear();
    postQueued(worker, slot, Q_ARG(sorvane::LdapSource, queued), Q_ARG(sorvane::SecretText, password));
}

void SessionManager::deleteLdapSource(int sourceId)
{
    postQueued(worker, "doDeleteLdapSource", Q_ARG(int, sourceId));
}

void SessionManager::testLdapConnection(const QString &serverUri, bool useTls, const QString &adminBindDn,
                                        const QString &adminPassword, int timeoutSeconds)
{
    postQueued(worker, "doTestLdapConnection", Q_ARG(QString, serverUri), Q_ARG(bool, useTls),
               Q_ARG(QString, adminBindDn), Q_ARG(sorvane::SecretText, SecretText(adminPassword)),
               Q_ARG(int, timeoutSeconds));
}

void SessionManager::testSource(int sourceId)
{
    postQueued(worker, "doTestSource", Q_ARG(int, sourceId));
}

void SessionManager::browseChildren(quint64 requestId, int sourceId, const QString &parentDn)
{
    postQueued(worker, "doBrowseChildren", Q_ARG(quint64, requestId), Q_ARG(int, sourceId), Q_ARG(QString, parentDn));
}

void SessionManager::searchUsers(int sourceId, const QString &keyword, int maxResults)
{
    postQueued(worker, "doSearchUsers", Q_ARG(int, sourceId), Q_ARG(QString, keyword), Q_ARG(int, maxResults));
}

void SessionManager::loadDetails(const QObject *asker, int sourceId, const QString &dn, const QString &username,
                                 bool isUser, std::function<void(const LdapDetails &)> done)
{
    request(
        asker,
        [sourceId, dn, username, isUser](AuthWorker &w) { return w.loadDetails(sourceId, dn, username, isUser); },
        std::move(done));
}

void SessionManager::ldapGroupDetails(const QObject *asker, int sourceId, const QString &ouDn,
                                      std::function<void(const LdapGroupDetails &)> done)
{
    request(
        asker, [sourceId, ouDn](AuthWorker &w) { return w.ldapGroupDetails(sourceId, ouDn); }, std::move(done));
}

void SessionManager::importLdapUser(int sourceId, const LdapEntry &entry, const QString &roleName)
{
    postQueued(worker, "doImportLdapUser", Q_ARG(int, sourceId), Q_ARG(sorvane::LdapEntry, entry),
               Q_ARG(QString, roleName));
}

void SessionManager::importLdapGroup(int sourceId, const QString &ouDn, const QStringList &roleNames, bool recursive)
{
    postQueued(worker, "doImportLdapGroup", Q_ARG(int, sourceId), Q_ARG(QString, ouDn), Q_ARG(QStringList, roleNames),
               Q_ARG(bool, recursive));
}

void SessionManager::deleteGroupMappings(const QObject *asker, const QList<int> &mappingIds,
                                         std::function<void(const MappingsDeleteAnswer &)> done)
{
    request(
        asker, [mappingIds](AuthWorker &w) { return w.deleteGroupMappings(mappingIds); }, std::move(done));
}

// Signed-in state, kept on the main thread. The worker writes the session events itself, in the
// request that changed the session.

void SessionManager::onAuthenticated(const LoginResult &result)
{
    if (result.code != 0) {
        loggedIn = false;
        permMask = 0;
        currentUser.clear();
        stationCmdHeld = true;
        directoryUser = false;
        passwordDue = false;
    } else {
        loggedIn = true;
        permMask = result.permissions;
        currentUser = result.username;
        stationCmdHeld = result.cmdPermitted;
        directoryUser = result.domainUser;
        passwordDue = result.passwordChangeDue;
        inputSeen = false;
        validateTimer.start();
    }
    Q_EMIT authenticated(result);
}

Outcome SessionManager::unlockVerified(const LoginResult &result)
{
    int code = result.code;
    if (code == 0 && !loggedIn) {
        // The sign-out or session loss answered first: there is nothing left to unlock into.
        code = kNoSession;
    } else if (code == 0) {
        permMask = result.permissions;
        currentUser = result.username;
        stationCmdHeld = result.cmdPermitted;
        directoryUser = result.domainUser;
        passwordDue = result.passwordChangeDue;
    }
    return sessionOutcome(code);
}

void SessionManager::onSessionValidated(const SessionCheck &check)
{
    const int code = check.outcome.code;
    const LoginResult &state = check.state;
    // A validation that the timer queued just before a sign-out answers after it: the session it
    // would report lost is already gone.
    if (!loggedIn)
        return;
    if (code == 0) {
        // Rights are changed elsewhere, while the session runs: the window follows the database.
        if (state.permissions == permMask && state.cmdPermitted == stationCmdHeld)
            return;
        permMask = state.permissions;
        const bool commandLost = stationCmdHeld && !state.cmdPermitted;
        stationCmdHeld = state.cmdPermitted;
        Q_EMIT rightsChanged();
        // Nothing more runs under a session without the use command, whatever the window does.
        if (commandLost && loggedIn)
            logout();
        return;
    }
    endReason = check.endReason;
    endCode = code;
    clearSignedIn();
    Q_EMIT sessionLost();
}

void SessionManager::onLoggedOut()
{
    clearSignedIn();
    Q_EMIT loggedOut();
}

void SessionManager::onTrailFailed(int code)
{
    trailCode = code;
    // A refused sign-in or unlock reports it in its own answer; a running session ends here.
    if (!loggedIn)
        return;
    endReason = -1;
    clearSignedIn();
    Q_EMIT trailFailed(code);
}

void SessionManager::validateNow()
{
    const bool extend = inputSeen;
    inputSeen = false;
    request(
        nullptr, [extend](AuthWorker &w) { return w.validate(extend); },
        [this](const SessionCheck &check) { onSessionValidated(check); });
}

void SessionManager::clearSignedIn()
{
    validateTimer.stop();
    loggedIn = false;
    permMask = 0;
    currentUser.clear();
    directoryUser = false;
    passwordDue = false;
}

} // namespace sorvane
