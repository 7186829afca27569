// The session manager: runs every request as a function of the worker on the worker's thread and
// carries its answer back to the main thread.
#include "SessionManager.h"

#include "AuthWorker.h"

#include <QCoreApplication>

#include <openssl/crypto.h>

namespace sorvane {

namespace {

// Thirty seconds between validations of the held session; the timer runs only while signed in,
// started by onAuthenticated on a successful sign-in and stopped by clearSignedIn.
constexpr int kValidateIntervalMs = 30000;

} // namespace

// The worker context is made without a parent because it is moved to the worker thread, and a
// QObject cannot be moved while it has a parent on another thread; the destructor deletes it by
// hand once that thread has stopped.
SessionManager::SessionManager(QObject *parent)
    : QObject(parent), workerThread(this), workerContext(new QObject), validateTimer(this)
{
    // The names identify the thread and the timer among the program's objects, for instance in a
    // debugger's thread list.
    workerThread.setObjectName(QStringLiteral("sessionWorker"));
    validateTimer.setObjectName(QStringLiteral("sessionValidateTimer"));

    // Told on the worker thread, while the request that failed to write is still running, so the
    // failure arrives before that request's answer.
    worker = std::make_unique<AuthWorker>([this](int code) {
        // The callback runs on the worker thread, so it must not touch the manager's state
        // directly: it queues onTrailFailed onto the manager's thread with the manager as context,
        // and the failure code travels by value in the queued lambda.
        QMetaObject::invokeMethod(
            this, [this, code] { onTrailFailed(code); }, Qt::QueuedConnection);
    });
    // Moved before the thread starts and before any request is posted, so every lambda queued to
    // this context runs on the worker thread and the worker is only ever used from there.
    workerContext->moveToThread(&workerThread);
    // The cryptography library frees a thread's state (its random generators) when the thread
    // exits, but wait() returns once the thread says it finished, before it exits: the program could
    // reach the library's clean-up at exit first and leave that state behind. The worker releases it
    // itself as its last act.
    connect(
        &workerThread, &QThread::finished, workerContext, [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);

    // With the timer's interval set here, validateNow runs every kValidateIntervalMs; a session
    // kept for a minute is checked twice.
    validateTimer.setInterval(kValidateIntervalMs);
    connect(&validateTimer, &QTimer::timeout, this, &SessionManager::validateNow);

    // Started last, once the finished connection and the timer are in place, so no request can run
    // before the manager is fully set up.
    workerThread.start();
}

// The steps run in this order for a reason. The timer stops first so no new validation is posted.
// The queue is emptied, the thread is asked to quit and is waited for. Only then is the context
// deleted, since it lives on that thread. The worker goes last because running jobs hold a raw
// pointer to it. Answers already queued to the manager are dropped by Qt as the manager is
// destroyed.
SessionManager::~SessionManager()
{
    validateTimer.stop();
    // Requests that have not started are dropped unanswered, so shutdown waits only for the one
    // that is running, however many slow directory requests were queued behind it.
    QCoreApplication::removePostedEvents(workerContext);
    workerThread.quit();
    workerThread.wait();
    delete workerContext;
    worker.reset();
}

// The answer type is whatever the job returns for an AuthWorker reference, so it must not be void:
// a job with nothing to answer returns a placeholder, as logout does. The job runs on the worker
// thread and done runs on the manager's thread with the result moved across.
template<typename Job, typename Done>
void SessionManager::request(const QObject *asker, Job job, Done done)
{
    using Result = std::invoke_result_t<Job &, AuthWorker &>;
    // Without an asker the guard watches the manager itself, so the answer is delivered for as
    // long as the manager exists.
    QPointer<const QObject> guard(asker != nullptr ? asker : this);
    // A raw pointer is captured rather than the unique_ptr, so the worker itself is never copied.
    // The destructor keeps it alive until the thread has stopped, so the pointer stays valid while
    // any job runs.
    AuthWorker *w = worker.get();
    QMetaObject::invokeMethod(
        workerContext,
        [this, w, guard, job = std::move(job), done = std::move(done)]() mutable {
            // This is where the library call happens, on the worker thread. Any SecretText
            // captured by the job is still held by the queued lambda while this runs.
            Result result = job(*w);
            // Posted as the request returns, so the answers keep the order of the requests. The
            // manager is the answer's context, so an answer still queued when it goes is dropped; the
            // guard, read on the main thread, keeps an answer from an asker that is gone.
            QMetaObject::invokeMethod(
                this,
                [guard, done = std::move(done), result = std::move(result)]() mutable {
                    // The guard is read on the manager's thread, where the asker is destroyed, so
                    // the check cannot race with that destruction.
                    if (guard)
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// A fire-and-forget request: whatever the job returns is discarded and no answer is posted.
// Because it shares the worker's queue with request, it still runs in order with the requests
// around it.
template<typename Job>
void SessionManager::post(Job job)
{
    AuthWorker *w = worker.get();
    QMetaObject::invokeMethod(
        workerContext, [w, job = std::move(job)]() mutable { job(*w); }, Qt::QueuedConnection);
}

// The returned function is meant to be called by the worker on its own thread. Each call copies
// the report and the target into a queued lambda, so a report outlives the worker's local value.
template<typename Report>
std::function<void(const Report &)> SessionManager::reporter(const QObject *asker,
                                                             std::function<void(const Report &)> to)
{
    // Posted as it is made, like every answer, so a report arrives before the answers of its
    // request that follow it.
    QPointer<const QObject> guard(asker != nullptr ? asker : this);
    // The manager is captured as the invoke context, so reports still queued when it is destroyed
    // are dropped with it.
    return [this, guard, to = std::move(to)](const Report &report) {
        QMetaObject::invokeMethod(
            this,
            [guard, to, report] {
                // The target may be an empty std::function, as when a caller passes no progress
                // handler; reports then go nowhere.
                if (guard && to)
                    to(report);
            },
            Qt::QueuedConnection);
    };
}

// The follow-up must update the manager's own state even if the asker has gone, so the inner
// request is given no asker and is guarded only by the manager. The asker's guard then decides
// only whether done sees the follow-up's answer.
template<typename Job, typename Follow, typename Done>
void SessionManager::requestFollowed(const QObject *asker, Job job, Follow follow, Done done)
{
    QPointer<const QObject> guard(asker != nullptr ? asker : this);
    request(nullptr, std::move(job),
            [guard, follow = std::move(follow), done = std::move(done)](const auto &result) mutable {
                // Runs before done, so the manager's state and signals already reflect the result
                // by the time the asker's callback reads them.
                const auto answer = follow(result);
                if (guard && done)
                    done(answer);
            });
}

// Sign-in, lock and session.

void SessionManager::init(const QObject *asker, const QString &dbPath, std::function<void(const InitResult &)> done)
{
    // The path is copied into the job and opened by the worker's start-up part; the InitResult
    // comes back unchanged to done.
    request(
        asker, [dbPath](AuthWorker &w) { return w.startup().init(dbPath); }, std::move(done));
}

void SessionManager::createInitialAdmin(const QObject *asker, const QString &username, const QString &password,
                                        std::function<void(const Outcome &)> done)
{
    // The password becomes a SecretText on the main thread. The copy captured by the lambda shares
    // its bytes, so the request holds a single UTF-8 buffer, wiped by the worker or by the last
    // copy to go.
    request(
        asker,
        [username, secret = SecretText(password)](AuthWorker &w) { return w.signIn().createAdmin(username, secret); },
        std::move(done));
}

void SessionManager::authenticate(const QObject *asker, const QString &username, const QString &password,
                                  std::function<void(const LoginResult &)> done)
{
    // The follow-up records the sign-in through onAuthenticated, which also emits authenticated,
    // and then hands the same result on to done.
    requestFollowed(
        asker,
        [username, secret = SecretText(password)](AuthWorker &w) { return w.signIn().authenticate(username, secret); },
        [this](const LoginResult &result) {
            onAuthenticated(result);
            return result;
        },
        std::move(done));
}

void SessionManager::verifyUnlock(const QObject *asker, const QString &password,
                                  std::function<void(const Outcome &)> done)
{
    // The worker answers with a LoginResult, but the asker gets only an Outcome. unlockVerified
    // may replace a success with kNoSession when the session is gone by the time the answer
    // arrives.
    requestFollowed(
        asker, [secret = SecretText(password)](AuthWorker &w) { return w.signIn().verifyUnlock(secret); },
        [this](const LoginResult &result) { return unlockVerified(result); }, std::move(done));
}

// This is given no asker, so onLoggedOut runs whoever asked; the job returns true only because a
// request must carry a result.
void SessionManager::logout()
{
    // A sign-out answers nothing but that it ran.
    request(
        nullptr,
        [](AuthWorker &w) {
            w.signIn().logout();
            return true;
        },
        [this](bool) { onLoggedOut(); });
}

void SessionManager::changePassword(const QObject *asker, const QString &current, const QString &fresh,
                                    const QString &confirm, std::function<void(const Outcome &)> done)
{
    // Each of the three texts becomes its own SecretText, so each has its own wiped buffer.
    requestFollowed(
        asker,
        [current = SecretText(current), fresh = SecretText(fresh), confirm = SecretText(confirm)](AuthWorker &w) {
            return w.signIn().changePassword(current, fresh, confirm);
        },
        [this](const Outcome &outcome) {
            // Only a successful change lifts the due flag and emits passwordChanged; a refusal
            // leaves the flag as it was.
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
    // All three paths are copied into the job. The worker opens the audit trail and the
    // measurement chain in one request, and the asker gets one outcome for both.
    request(
        asker,
        [auditDbPath, chainDbPath, chainKeyPath](AuthWorker &w) {
            return w.trail().initAudit(auditDbPath, chainDbPath, chainKeyPath);
        },
        std::move(done));
}

void SessionManager::logAuditEvent(const QObject *asker, const QString &action, const QString &target,
                                   const QString &oldValue, const QString &newValue, const QString &reason,
                                   AuditEventType eventType, AuditOutcome outcome,
                                   std::function<void(const AuditLogAnswer &)> done)
{
    // The capture [=] copies every parameter, the QStrings and both enum values, into the queued
    // job.
    request(
        asker,
        [=](AuthWorker &w) {
            return w.trail().logAuditEvent(action, target, oldValue, newValue, reason, eventType, outcome);
        },
        std::move(done));
}

void SessionManager::queryAudit(const QObject *asker, const QString &username, const QString &action, qint64 fromTime,
                                qint64 toTime, std::function<void(const AuditQueryAnswer &)> done)
{
    // The filter values are copied as given; what empty strings or zero times mean is up to the
    // worker's trail.
    request(
        asker, [=](AuthWorker &w) { return w.trail().queryAudit(username, action, fromTime, toTime); },
        std::move(done));
}

void SessionManager::verifyAudit(const QObject *asker, std::function<void(const AuditVerifyProgress &)> progress,
                                 std::function<void(const AuditVerifyAnswer &)> done)
{
    // Each report is posted before the verification's answer, so it arrives first.
    auto report = reporter(asker, std::move(progress));
    // The reporter wraps the progress handler on the main thread, before the job is queued; the
    // worker calls it while it checks the chain.
    request(
        asker, [report = std::move(report)](AuthWorker &w) { return w.trail().verifyAudit(report); }, std::move(done));
}

void SessionManager::exportAuditCsv(const QObject *asker, const QString &filePath,
                                    std::function<void(const AuditExportAnswer &)> done)
{
    // Only the path travels; the worker's trail decides whether it may write there, as
    // keepExportsOutOf restricts.
    request(
        asker, [filePath](AuthWorker &w) { return w.trail().exportAuditCsv(filePath); }, std::move(done));
}

void SessionManager::keepExportsOutOf(const QString &folder)
{
    // The folder is queued like any other job and gets no answer, but an export requested after
    // this call runs after it and so sees the folder already kept out.
    post([folder](AuthWorker &w) { w.trail().keepExportsOutOf(folder); });
}

void SessionManager::initIntegrity(const QObject *asker, const QString &dbPath, const QString &keyPath,
                                   std::function<void(const Outcome &)> done)
{
    // The database and key paths are copied into the job and opened by the worker's chains part.
    request(
        asker, [dbPath, keyPath](AuthWorker &w) { return w.chains().initIntegrity(dbPath, keyPath); }, std::move(done));
}

void SessionManager::writeIntegrityRecord(const QObject *asker, const QString &recordId, const QByteArray &payload,
                                          std::function<void(const IntegrityWriteAnswer &)> done)
{
    // The payload QByteArray is captured by value; the answer carries the id the worker reports
    // back.
    request(
        asker, [recordId, payload](AuthWorker &w) { return w.chains().writeIntegrityRecord(recordId, payload); },
        std::move(done));
}

void SessionManager::attachMeasurementStore(const QObject *asker, const QString &storePath,
                                            std::function<void(const StoreAttachAnswer &)> done)
{
    // The answer gives the number of restored rows, and any identity code or damaged file the
    // worker found.
    request(
        asker, [storePath](AuthWorker &w) { return w.chains().attachMeasurementStore(storePath); }, std::move(done));
}

void SessionManager::openStartupStores(const QObject *asker, const StartupStores &stores,
                                       std::function<void(const StartupStep &)> step)
{
    // There is no single answer. Each step is reported through the reporter as it ends, so post is
    // enough and the steps arrive in order on the main thread.
    post([stores, report = reporter(asker, std::move(step))](AuthWorker &w) {
        w.startup().openStartupStores(stores, report);
    });
}

// Users and roles.

void SessionManager::listUsers(const QObject *asker, std::function<void(const UsersAnswer &)> done)
{
    // The job takes no arguments, so the capture list is empty.
    request(
        asker, [](AuthWorker &w) { return w.users().listUsers(); }, std::move(done));
}

void SessionManager::createUser(const QObject *asker, const QString &username, const QString &fullName,
                                const QString &email, const QString &roleId,
                                std::function<void(const UserCreatedAnswer &)> done)
{
    // All four fields are copied by value.
    request(
        asker, [=](AuthWorker &w) { return w.users().createUser(username, fullName, email, roleId); }, std::move(done));
}

void SessionManager::resetUserPassword(const QObject *asker, const QString &userId,
                                       std::function<void(const UserOpAnswer &)> done)
{
    // The result type decides which answer reaches done.
    request(
        asker, [userId](AuthWorker &w) { return w.users().resetUserPassword(userId); }, std::move(done));
}

void SessionManager::setUserStatus(const QObject *asker, const QString &userId, UserStatus status,
                                   std::function<void(const UserOpAnswer &)> done)
{
    // The status value is copied with the id.
    request(
        asker, [userId, status](AuthWorker &w) { return w.users().setUserStatus(userId, status); }, std::move(done));
}

void SessionManager::deleteUser(const QObject *asker, const QString &userId,
                                std::function<void(const UserOpAnswer &)> done)
{
    // Only the user's id is sent to the worker.
    request(
        asker, [userId](AuthWorker &w) { return w.users().deleteUser(userId); }, std::move(done));
}

void SessionManager::assignUserRole(const QObject *asker, const QString &userId, const QString &roleId,
                                    std::function<void(const UserRoleOpAnswer &)> done)
{
    // The user and the role both travel by value.
    request(
        asker, [userId, roleId](AuthWorker &w) { return w.users().assignUserRole(userId, roleId); }, std::move(done));
}

void SessionManager::revokeUserRole(const QObject *asker, const QString &userId, const QString &roleId,
                                    std::function<void(const UserRoleOpAnswer &)> done)
{
    // The call has the same shape as assignUserRole, but it runs the revoke.
    request(
        asker, [userId, roleId](AuthWorker &w) { return w.users().revokeUserRole(userId, roleId); }, std::move(done));
}

void SessionManager::viewPermissions(const QObject *asker, const QString &userId,
                                     std::function<void(const PermissionsAnswer &)> done)
{
    // Only the user's id is sent.
    request(
        asker, [userId](AuthWorker &w) { return w.users().viewPermissions(userId); }, std::move(done));
}

void SessionManager::listRoles(const QObject *asker, std::function<void(const RolesAnswer &)> done)
{
    // The job takes no arguments.
    request(
        asker, [](AuthWorker &w) { return w.users().listRoles(); }, std::move(done));
}

void SessionManager::createRole(const QObject *asker, const QString &roleName, const QString &description,
                                quint32 permMask, std::function<void(const RoleOpAnswer &)> done)
{
    // The mask is sent as a raw quint32 of the bits listed in kRights.
    request(
        asker, [=](AuthWorker &w) { return w.users().createRole(roleName, description, permMask); }, std::move(done));
}

void SessionManager::deleteRole(const QObject *asker, const QString &roleId,
                                std::function<void(const RoleOpAnswer &)> done)
{
    // Only the role's id is sent.
    request(
        asker, [roleId](AuthWorker &w) { return w.users().deleteRole(roleId); }, std::move(done));
}

// Application command permissions.

void SessionManager::grantCmdPermission(const QObject *asker, const QString &roleId, const QString &appName,
                                        const QString &cmdId, std::function<void(const RoleOpAnswer &)> done)
{
    // The role, the application and the command are copied.
    request(
        asker, [=](AuthWorker &w) { return w.users().grantCmdPermission(roleId, appName, cmdId); }, std::move(done));
}

void SessionManager::revokeCmdPermission(const QObject *asker, const QString &roleId, const QString &appName,
                                         const QString &cmdId, std::function<void(const RoleOpAnswer &)> done)
{
    // The call has the same shape as grantCmdPermission.
    request(
        asker, [=](AuthWorker &w) { return w.users().revokeCmdPermission(roleId, appName, cmdId); }, std::move(done));
}

void SessionManager::importAppPermissions(const QObject *asker, const QString &appName, const QString &xmlPath,
                                          std::function<void(const AppPermImportAnswer &)> done)
{
    // The XML path is read on the worker thread, not here.
    request(
        asker, [appName, xmlPath](AuthWorker &w) { return w.users().importAppPermissions(appName, xmlPath); },
        std::move(done));
}

void SessionManager::importStartupPermissions(const QObject *asker, const QString &appName, const QString &xmlPath,
                                              std::function<void(const AppPermImportAnswer &)> done)
{
    // The startup import, as counted in StartupStep's PermissionsImported step.
    request(
        asker, [appName, xmlPath](AuthWorker &w) { return w.users().importStartupPermissions(appName, xmlPath); },
        std::move(done));
}

void SessionManager::listAppPermissions(const QObject *asker, const QString &appName,
                                        std::function<void(const AppPermListAnswer &)> done)
{
    // Only the application name travels.
    request(
        asker, [appName](AuthWorker &w) { return w.users().listAppPermissions(appName); }, std::move(done));
}

void SessionManager::countAppCommands(const QObject *asker, const QString &appName,
                                      std::function<void(const AppCommandsAnswer &)> done)
{
    // The command count answered here matches the one in StartupStep's CommandsCounted step.
    request(
        asker, [appName](AuthWorker &w) { return w.users().countAppCommands(appName); }, std::move(done));
}

void SessionManager::checkCmdPermission(const QObject *asker, const QString &appName, const QString &cmdId,
                                        std::function<void(const CmdPermAnswer &)> done)
{
    // The permission is checked afresh in the database on each call; nothing is cached here.
    request(
        asker, [appName, cmdId](AuthWorker &w) { return w.users().checkCmdPermission(appName, cmdId); },
        std::move(done));
}

// Directory sources, browsing, import and container grants.

void SessionManager::loadSources(const QObject *asker, bool onlyActive,
                                 std::function<void(const LdapSourcesAnswer &)> done)
{
    // The flag is forwarded unchanged to the directory part.
    request(
        asker, [onlyActive](AuthWorker &w) { return w.directory().loadSources(onlyActive); }, std::move(done));
}

void SessionManager::addLdapSource(const QObject *asker, const LdapSource &source,
                                   std::function<void(const LdapSourceOpAnswer &)> done)
{
    // Adding and updating share saveSource and differ only in the op passed.
    saveSource(asker, LdapSourceOp::Add, source, std::move(done));
}

void SessionManager::updateLdapSource(const QObject *asker, const LdapSource &source,
                                      std::function<void(const LdapSourceOpAnswer &)> done)
{
    saveSource(asker, LdapSourceOp::Update, source, std::move(done));
}

// The source is copied first so that the caller's value is left alone.
void SessionManager::saveSource(const QObject *asker, LdapSourceOp op, const LdapSource &source,
                                std::function<void(const LdapSourceOpAnswer &)> done)
{
    // The bind password travels as a secret of its own; the queued source carries none.
    LdapSource queued = source;
    // The password is read into a SecretText before the copy's field is cleared, so the job gets
    // it only as a secret and the queued LdapSource holds an empty string.
    const SecretText password(queued.adminPassword);
    queued.adminPassword.clear();
    // The op, the stripped source and the secret are captured by value. The secret shares its
    // bytes with the local password, which goes out of scope as this returns.
    request(
        asker, [op, queued, password](AuthWorker &w) { return w.directory().saveSource(op, queued, password); },
        std::move(done));
}

void SessionManager::deleteLdapSource(const QObject *asker, int sourceId,
                                      std::function<void(const LdapSourceOpAnswer &)> done)
{
    // Only the source id is sent.
    request(
        asker, [sourceId](AuthWorker &w) { return w.directory().deleteLdapSource(sourceId); }, std::move(done));
}

void SessionManager::testLdapConnection(const QObject *asker, const QString &serverUri, bool useTls,
                                        const QString &adminBindDn, const QString &adminPassword, int timeoutSeconds,
                                        std::function<void(const LdapTestAnswer &)> done)
{
    // The bind password becomes a SecretText while the other connection values travel as plain
    // copies.
    request(
        asker,
        [serverUri, useTls, adminBindDn, password = SecretText(adminPassword), timeoutSeconds](AuthWorker &w) {
            return w.directory().testLdapConnection(serverUri, useTls, adminBindDn, password, timeoutSeconds);
        },
        std::move(done));
}

void SessionManager::testSource(const QObject *asker, int sourceId, std::function<void(const LdapTestAnswer &)> done)
{
    // The stored source's own credentials are used by the worker, so no secret is passed here.
    request(
        asker, [sourceId](AuthWorker &w) { return w.directory().testSource(sourceId); }, std::move(done));
}

void SessionManager::browseChildren(const QObject *asker, int sourceId, const QString &parentDn,
                                    std::function<void(const LdapChildrenAnswer &)> done)
{
    // The parent DN and the source id are copied.
    request(
        asker, [sourceId, parentDn](AuthWorker &w) { return w.directory().browseChildren(sourceId, parentDn); },
        std::move(done));
}

void SessionManager::searchUsers(const QObject *asker, int sourceId, const QString &keyword, int maxResults,
                                 std::function<void(const LdapSearchAnswer &)> done)
{
    // The limit is forwarded as given.
    request(
        asker,
        [sourceId, keyword, maxResults](AuthWorker &w) {
            return w.directory().searchUsers(sourceId, keyword, maxResults);
        },
        std::move(done));
}

void SessionManager::loadDetails(const QObject *asker, int sourceId, const QString &dn, const QString &username,
                                 bool isUser, std::function<void(const LdapDetails &)> done)
{
    // isUser tells the worker which kind of entry the DN names.
    request(
        asker,
        [sourceId, dn, username, isUser](AuthWorker &w) {
            return w.directory().loadDetails(sourceId, dn, username, isUser);
        },
        std::move(done));
}

void SessionManager::ldapGroupDetails(const QObject *asker, int sourceId, const QString &ouDn,
                                      std::function<void(const LdapGroupDetails &)> done)
{
    // The OU DN is copied with the source id.
    request(
        asker, [sourceId, ouDn](AuthWorker &w) { return w.directory().ldapGroupDetails(sourceId, ouDn); },
        std::move(done));
}

void SessionManager::importLdapUser(const QObject *asker, int sourceId, const LdapEntry &entry, const QString &roleName,
                                    std::function<void(const LdapUserImportAnswer &)> done)
{
    // The whole entry is copied into the job.
    request(
        asker,
        [sourceId, entry, roleName](AuthWorker &w) { return w.directory().importLdapUser(sourceId, entry, roleName); },
        std::move(done));
}

void SessionManager::importLdapGroup(const QObject *asker, int sourceId, const QString &ouDn,
                                     const QStringList &roleNames, bool recursive,
                                     std::function<void(const LdapGroupImportAnswer &)> done)
{
    // The role names list and the recursion flag are copied.
    request(
        asker,
        [sourceId, ouDn, roleNames, recursive](AuthWorker &w) {
            return w.directory().importLdapGroup(sourceId, ouDn, roleNames, recursive);
        },
        std::move(done));
}

void SessionManager::deleteGroupMappings(const QObject *asker, const QList<int> &mappingIds,
                                         std::function<void(const MappingsDeleteAnswer &)> done)
{
    // The ids are copied as a QList.
    request(
        asker, [mappingIds](AuthWorker &w) { return w.directory().deleteGroupMappings(mappingIds); }, std::move(done));
}

// Signed-in state, kept on the main thread. The worker writes the session events itself, in the
// request that changed the session.

void SessionManager::onAuthenticated(const LoginResult &result)
{
    // Every failed sign-in clears the signed-in state, but stationCmdHeld still takes the result's
    // value. The window can then tell a refusal of the use command from other refusals, and the
    // timer is not started.
    if (!result.outcome.ok()) {
        loggedIn = false;
        permMask = 0;
        currentUser.clear();
        stationCmdHeld = result.cmdPermitted; // a refusal for the use command is shown as such
        directoryUser = false;
        passwordDue = false;
    } else {
        loggedIn = true;
        permMask = result.permissions;
        currentUser = result.username;
        stationCmdHeld = result.cmdPermitted;
        directoryUser = result.domainUser;
        passwordDue = result.passwordChangeDue;
        // A fresh session starts with no input recorded, so the first validation does not extend
        // it.
        inputSeen = false;
        validateTimer.start();
    }
    Q_EMIT authenticated(result);
}

Outcome SessionManager::unlockVerified(const LoginResult &result)
{
    // A successful unlock is turned into kNoSession when a sign-out or session loss arrived first,
    // and the state is not restored.
    if (result.outcome.ok() && !loggedIn) {
        // The sign-out or session loss answered first: there is nothing left to unlock into.
        return authOutcome(kNoSession);
    }
    // Only a success updates the held rights and user; a failed unlock leaves the current state
    // untouched.
    if (result.outcome.ok()) {
        permMask = result.permissions;
        currentUser = result.username;
        stationCmdHeld = result.cmdPermitted;
        directoryUser = result.domainUser;
        passwordDue = result.passwordChangeDue;
    }
    return result.outcome;
}

// The result is handled in three cases: a session already gone is ignored; a live session with
// changed rights updates them; any non-zero code ends the session.
void SessionManager::onSessionValidated(const SessionCheck &check)
{
    const int code = check.outcome.code;
    const LoginResult &state = check.state;
    // A validation that the timer queued just before a sign-out answers after it: the session it
    // would report lost is already gone.
    if (!loggedIn)
        return;
    // Unchanged rights do nothing. For example, a mask that stays the same while the command is
    // still held returns here without a signal.
    if (code == 0) {
        // Rights are changed elsewhere, while the session runs: the window follows the database.
        if (state.permissions == permMask && state.cmdPermitted == stationCmdHeld)
            return;
        // The mask is replaced first, then the command flag. commandLost is true only when the
        // command was held before and is not held now.
        permMask = state.permissions;
        const bool commandLost = stationCmdHeld && !state.cmdPermitted;
        stationCmdHeld = state.cmdPermitted;
        Q_EMIT rightsChanged();
        // Nothing more runs under a session without the use command, whatever the window does.
        if (commandLost && loggedIn)
            logout();
        return;
    }
    // The reason and code are stored before clearing, so handlers of sessionLost can read why the
    // session ended.
    endReason = check.endReason;
    endCode = code;
    clearSignedIn();
    Q_EMIT sessionLost();
}

void SessionManager::onLoggedOut()
{
    // This runs after every sign-out request, even when no session was held, and always emits
    // loggedOut.
    clearSignedIn();
    Q_EMIT loggedOut();
}

void SessionManager::onTrailFailed(int code)
{
    // The code is recorded whether or not anyone is signed in.
    trailCode = code;
    // A refused sign-in or unlock reports it in its own answer; a running session ends here.
    if (!loggedIn)
        return;
    // -1 marks that the library gave no session-end reason, since the trail failed instead.
    endReason = -1;
    clearSignedIn();
    Q_EMIT trailFailed(code);
}

void SessionManager::validateNow()
{
    // The flag is read and reset together, so each tick extends the session only when input was
    // seen since the previous tick.
    const bool extend = inputSeen;
    inputSeen = false;
    // The validation is given no asker, so its answer always reaches onSessionValidated while the
    // manager exists.
    request(
        nullptr, [extend](AuthWorker &w) { return w.signIn().validate(extend); },
        [this](const SessionCheck &check) { onSessionValidated(check); });
}

void SessionManager::clearSignedIn()
{
    // The signed-in fields are reset and the timer is stopped. stationCmdHeld, endReason, endCode
    // and trailCode are left as they were.
    validateTimer.stop();
    loggedIn = false;
    permMask = 0;
    currentUser.clear();
    directoryUser = false;
    passwordDue = false;
}

} // namespace sorvane
