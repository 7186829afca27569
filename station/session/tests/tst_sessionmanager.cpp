/*
 * Tests a SessionManager whose requests run on a worker thread and answer back on the main thread,
 * either by signal or through a typed done callback given with the request. AnswerLog gathers both
 * kinds in arrival order: signals reach its record slot through meta-object connections, and typed
 * answers reach it through recordAs callbacks that write into the file-wide typedLog while a test
 * has one installed. init gives every test a fresh temporary directory and manager. cleanup
 * destroys the manager, joining its worker, before the audit and auth libraries are cleaned up.
 * The tests check that each operation answers once and in request order, that answers to a
 * destroyed asker or manager are dropped, and that value types have their expected defaults.
 */
#include "AuthWorker.h"
#include "BridgeTestSupport.h"
#include "SessionManager.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QHash>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

using namespace sorvane;

using Operation = std::function<void(SessionManager &)>;
using AnswerCheck = std::function<void(const QVariantList &)>;
// QFETCH and QTest::addColumn need these std::function aliases registered as metatypes before
// table rows can hold them.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(AnswerCheck)

namespace {

// Records every answer signal of a manager, in the order they arrive on the main thread.
class AnswerLog : public QObject
{
    Q_OBJECT

public:
    // Walks only the signals SessionManager itself declares, because methodOffset skips those
    // inherited from QObject. Signals whose names start with "req" are left out. Connecting by
    // QMetaMethod lets the argument-less record slot take signals of any signature, since the
    // extra arguments are dropped.
    explicit AnswerLog(SessionManager *manager)
    {
        const QMetaObject &meta = SessionManager::staticMetaObject;
        // indexOfSlot needs the normalized signature, so the parentheses are part of the lookup.
        const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("record()"));
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            if (method.methodType() == QMetaMethod::Signal && !method.name().startsWith("req"))
                connect(manager, method, this, slot);
        }
    }

    // The order the tests compare against. Signal answers, typed answers and the tests' own
    // lambdas all append here.
    QList<QByteArray> names;
    // The values of the typed answers, by the names they were recorded under.
    QHash<QByteArray, QVariantList> typedValues;

    // A second typed answer under the same name replaces the stored values, while names keeps both
    // entries.
    void typed(const QByteArray &name, const QVariantList &values)
    {
        names << name;
        typedValues.insert(name, values);
    }

public Q_SLOTS:
    // senderSignalIndex is the absolute method index in the sender's meta-object, so method() on
    // it yields the emitted signal's name. This is only valid while a signal is being delivered.
    void record() { names << sender()->metaObject()->method(senderSignalIndex()).name(); }
};

// The two leading values most typed rows compare: the library the outcome came from, as an int,
// then its code.
QVariantList outcomeFields(const Outcome &outcome)
{
    return {int(outcome.from), outcome.code};
}

// Where the typed answers of the running test are recorded.
AnswerLog *typedLog = nullptr;

// The done of a typed request: records the answer as name, with the values of it that values picks.
template<typename Answer, typename Values>
std::function<void(const Answer &)> recordAs(const char *name, Values values)
{
    // Captures the name pointer, which the callers give as string literals with static storage,
    // and the picker by value. With no typedLog installed, the answer is ignored, so typed answers
    // arriving outside everyOperationAnswersOnce touch no dead log.
    return [name, values](const Answer &answer) {
        if (typedLog)
            typedLog->typed(name, values(answer));
    };
}

// Shorthand for requests whose answer is a bare Outcome, recorded as just its library and code.
std::function<void(const Outcome &)> recordOutcome(const char *name)
{
    return recordAs<Outcome>(name, outcomeFields);
}

// Wraps a whole Outcome in a QVariant, for rows whose pickers put the outcome itself into the
// answer's values instead of splitting it with outcomeFields.
QVariant outcome(int authCode)
{
    return QVariant::fromValue(authOutcome(authCode));
}

// Returns an invalid QMetaMethod when SessionManager declares no signal of that name.
// everyOperationAnswersOnce uses that to tell a typed answer from a signal answer.
QMetaMethod answerSignal(const QByteArray &name)
{
    const QMetaObject &meta = SessionManager::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal && meta.method(i).name() == name)
            return meta.method(i);
    }
    return QMetaMethod();
}

} // namespace

// Each private slot is a test function. QTest runs init before each one and cleanup after it, so
// no test sees another's manager, worker objects or library state.
class TestSessionManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // Supplies the rows that everyOperationAnswersOnce runs once each.
    void everyOperationAnswersOnce_data();
    void everyOperationAnswersOnce();
    void answersKeepRequestOrder();
    void refusedSignInLeavesStateSignedOut();
    void validationTimerIdleWhileSignedOut();
    void destroyWaitsForRunningRequestOnly();
    void typedAnswersReachOnlyLiveAskers();
    void valueDefaults();

private:
    // Runs fn on the worker thread, behind every request already queued there.
    void onWorker(std::function<void()> fn);
    // Keeps the worker busy for a while: started once it runs, finished once it is done.
    void busyWorker(QSemaphore &started, std::atomic<bool> &finished)
    {
        // Captures started and finished by reference, so the caller must keep them alive until the
        // task ends. The tests ensure this by destroying the manager, which joins the worker,
        // before they return. The 100 ms sleep keeps later requests queued behind this task.
        onWorker([&] {
            started.release();
            QThread::msleep(100);
            finished = true;
        });
    }

    // Delivers every answer already posted to this thread. Once the worker has been joined, nothing
    // can post another, and those posted are queued ahead of the probe posted here.
    static void deliverPosted()
    {
        // Both probe and reached live on this stack frame. QTRY_VERIFY spins the event loop until
        // the queued lambda runs, so neither is gone before it does.
        bool reached = false;
        // The probe has this thread's affinity, so the queued call lands in this thread's event
        // queue, behind every event posted here earlier.
        QObject probe;
        QMetaObject::invokeMethod(
            &probe, [&reached] { reached = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(reached);
    }

    // Recreated by init for every test and removed last in cleanup.
    std::unique_ptr<QTemporaryDir> dir;
    // Owns the worker thread that onWorker looks up. Resetting it joins that thread.
    std::unique_ptr<SessionManager> manager;
    // Created lazily by the first onWorker call. It has no parent, so cleanup deletes it
    // explicitly.
    std::unique_ptr<QObject> workerContext; // lives on the worker thread once used
};

void TestSessionManager::init()
{
    // isValid is false when the directory could not be created, and the test then fails in init.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    manager = std::make_unique<SessionManager>();
}

void TestSessionManager::cleanup()
{
    // Joins the worker first: the libraries are closed only once nothing can call them any more.
    manager.reset();
    // Deleted only after the manager has joined its thread, so it is never destroyed while that
    // thread may still run a call queued on it.
    workerContext.reset();
    // Audit is cleaned up before auth, and both only after no worker can call into them.
    orvik_audit_cleanup();
    orvik_auth_cleanup();
    // The directory goes last, once nothing holds files in it.
    dir.reset();
}

void TestSessionManager::onWorker(std::function<void()> fn)
{
    // The first call finds the manager's worker thread as its QThread child, and moves a plain
    // QObject there to act as a queued-call target. A failed QVERIFY here returns only from
    // onWorker, but it still fails the test.
    if (!workerContext) {
        auto *thread = manager->findChild<QThread *>();
        QVERIFY(thread);
        workerContext = std::make_unique<QObject>();
        workerContext->moveToThread(thread);
    }
    // The functor posted with QueuedConnection runs on the worker's event loop, after every
    // request the manager queued before this call.
    QVERIFY(QMetaObject::invokeMethod(workerContext.get(), std::move(fn), Qt::QueuedConnection));
}

void TestSessionManager::everyOperationAnswersOnce_data()
{
    // The operation to run on the manager.
    QTest::addColumn<Operation>("operation");
    // The signal name or typed-answer name the operation must produce.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QVariantList>("arguments"); // leading arguments of the answer
    QTest::addColumn<AnswerCheck>("check");      // for answers that carry a value type
    QTest::addColumn<QByteArrayList>("told");    // the shared signals that come before the answer

    // A placeholder for every string argument that only needs to be present.
    const QString s = QStringLiteral("x");
    // Library files go nowhere: every opening fails before anything is created.
    const QString missing = QStringLiteral("/nonexistent-halvo-dir/x");
    // Only the username is set, because the importLdapUser row expects the answer to echo it.
    LdapEntry entry;
    entry.username = QStringLiteral("jdoe");
    LdapSource source;
    source.name = QStringLiteral("corp");

    // The defaults mean a row with no leading arguments, no extra check and no shared signals
    // before its answer.
    auto row
        = [](const char *name, Operation op, const char *answer, QVariantList args = {}, AnswerCheck check = {},
             QByteArrayList told = {}) { QTest::newRow(name) << op << QByteArray(answer) << args << check << told; };
    // clang-format off
    row("init", [=](SessionManager &m) { m.init(&m, missing, recordAs<InitResult>("init", [](const InitResult &a) { return outcomeFields(a.outcome) + QVariantList{a.needsSetup}; })); }, "init", {int(Library::Auth), ORVIK_AUTH_ERR_DATABASE, false});
    // clang-format on
    row(
        "logout without session", [](SessionManager &m) { m.logout(); }, "loggedOut");
    // The typed answers: the library and the code of the outcome, then the answer's values.
    const int auth = int(Library::Auth);
    // clang-format off
    // No trail is open: a refusal it cannot record answers as the trail's.
    row("authenticate", [=](SessionManager &m) { m.authenticate(&m, s, s, recordAs<LoginResult>("authenticate", [](const LoginResult &a) { return outcomeFields(a.outcome) + QVariantList{a.username}; })); }, "authenticate", {int(Library::Station), kTrailDown, s}, {}, {"authenticated"});
    // Without a successful init, the auth library reports itself not initialised.
    row("createInitialAdmin", [=](SessionManager &m) { m.createInitialAdmin(&m, s, s, recordOutcome("createInitialAdmin")); }, "createInitialAdmin", {auth, ORVIK_AUTH_ERR_NOT_INITIALIZED});
    row("verifyUnlock without session", [=](SessionManager &m) { m.verifyUnlock(&m, s, recordOutcome("verifyUnlock")); }, "verifyUnlock", {auth, ORVIK_AUTH_ERR_NOT_INITIALIZED});
    row("changePassword without session", [=](SessionManager &m) { m.changePassword(&m, s, s, s, recordOutcome("changePassword")); }, "changePassword", {auth, ORVIK_AUTH_ERR_NOT_INITIALIZED});
    // The missing paths make opening the audit database fail inside the audit library.
    row("initAudit", [=](SessionManager &m) { m.initAudit(&m, missing, missing, missing, recordOutcome("initAudit")); }, "initAudit", {int(Library::Audit), ORVIK_AUDIT_ERR_DATABASE});
    // With no session held, the answer comes from the auth side with event id zero.
    row("logAuditEvent before initAudit", [=](SessionManager &m) { m.logAuditEvent(&m, s, s, s, s, s, AuditEventType::Admin, AuditOutcome::Success, recordAs<AuditLogAnswer>("logAuditEvent", [](const AuditLogAnswer &a) { return QVariantList{int(a.outcome.from), a.outcome.code, a.eventId}; })); }, "logAuditEvent", {auth, ORVIK_AUTH_ERR_NOT_INITIALIZED, 0LL});
    // Fails before any events are read, so only the event count is compared.
    row("queryAudit", [=](SessionManager &m) { m.queryAudit(&m, s, s, Q_INT64_C(1) << 40, 0, recordAs<AuditQueryAnswer>("queryAudit", [](const AuditQueryAnswer &a) { return QVariantList{int(a.outcome.from), a.outcome.code, a.events.size()}; })); }, "queryAudit", {auth, ORVIK_AUTH_ERR_NOT_INITIALIZED, qsizetype(0)});
    row("verifyAudit", [](SessionManager &m) { m.verifyAudit(&m, {}, recordAs<AuditVerifyAnswer>("verifyAudit", [](const AuditVerifyAnswer &a) { return QVariantList{int(a.outcome.from), a.outcome.code, a.count, a.failedAt}; })); }, "verifyAudit", {auth, ORVIK_AUTH_ERR_NOT_INITIALIZED, 0LL, 0LL});
    row("exportAuditCsv", [](SessionManager &m) { m.exportAuditCsv(&m, QStringLiteral("/t/a.csv"), recordAs<AuditExportAnswer>("exportAuditCsv", [](const AuditExportAnswer &a) { return QVariantList{int(a.outcome.from), a.outcome.code, a.filePath}; })); }, "exportAuditCsv", {auth, ORVIK_AUTH_ERR_NOT_INITIALIZED, QStringLiteral("/t/a.csv")});
    // As with initAudit, the unreachable paths fail in the integrity library with its database
    // error.
    row("initIntegrity", [=](SessionManager &m) { m.initIntegrity(&m, missing, missing, recordOutcome("initIntegrity")); }, "initIntegrity", {int(Library::Integrity), ORVIK_INTEGRITY_ERR_DATABASE});
    // The expected record id equals the key given in the request, echoed back even though the
    // write failed.
    row("writeIntegrityRecord", [=](SessionManager &m) { m.writeIntegrityRecord(&m, s, "{}", recordAs<IntegrityWriteAnswer>("writeIntegrityRecord", [](const IntegrityWriteAnswer &a) { return QVariantList{int(a.outcome.from), a.outcome.code, a.recordId}; })); }, "writeIntegrityRecord", {auth, ORVIK_AUTH_ERR_NOT_INITIALIZED, s});
    // Fails on the station side, with kFailed and nothing restored.
    row("attachMeasurementStore without a chain", [=](SessionManager &m) { m.attachMeasurementStore(&m, missing, recordAs<StoreAttachAnswer>("attachMeasurementStore", [](const StoreAttachAnswer &a) { return QVariantList{int(a.outcome.from), a.outcome.code, a.restored}; })); }, "attachMeasurementStore", {int(Library::Station), kFailed, 0LL});
    // clang-format on
    const auto userOp = [](const UserOpAnswer &a) {
        // Shared by the reset, status and delete rows, which differ only in op and expected
        // UserOp.
        return QVariantList{int(a.op), a.userId, QVariant::fromValue(a.outcome), a.tempPassword};
    };
    // Shared by assign and revoke. The detail expected for each failed role operation is one fixed
    // literal.
    const auto userRoleOp = [](const UserRoleOpAnswer &a) {
        return QVariantList{int(a.op), QVariant::fromValue(a.outcome), a.detail};
    };
    // The code every operation needing a signed-in session answers with in these rows.
    const int none = ORVIK_AUTH_ERR_NOT_INITIALIZED; // no session held
    row("listUsers",
        [](SessionManager &m) {
            // Recorded under the type name. With no signal of that name, the test reads the values
            // from typedValues.
            m.listUsers(&m, recordAs<UsersAnswer>("UsersAnswer", [](const UsersAnswer &a) {
                return QVariantList{QVariant::fromValue(a.outcome), a.users.isEmpty()};
            }));
        },
        "UsersAnswer", {outcome(none), true});
    row("createUser with role",
        [](SessionManager &m) {
            // The expected values show that a failed creation reports no role as requested, with a
            // role outcome of code zero, and no user id or temporary password.
            m.createUser(
                &m, "bob", "Bob", "", "r1",
                recordAs<UserCreatedAnswer>("UserCreatedAnswer", [](const UserCreatedAnswer &a) {
                    return QVariantList{
                        QVariant::fromValue(a.outcome),    a.username, a.userId, a.tempPassword, a.roleRequested,
                        QVariant::fromValue(a.roleOutcome)};
                }));
        },
        "UserCreatedAnswer", {outcome(none), QStringLiteral("bob"), QString(), QString(), false, outcome(0)});
    // The user id is echoed even though the operation failed.
    row("resetUserPassword",
        [=](SessionManager &m) { m.resetUserPassword(&m, "u1", recordAs<UserOpAnswer>("UserOpAnswer", userOp)); },
        "UserOpAnswer", {int(UserOp::Reset), QStringLiteral("u1"), outcome(none), QString()});
    row("setUserStatus",
        [=](SessionManager &m) {
            // Asks to disable the user. The expected values show only the Status op and the
            // not-initialised outcome.
            m.setUserStatus(&m, "u1", UserStatus::Disabled, recordAs<UserOpAnswer>("UserOpAnswer", userOp));
        },
        "UserOpAnswer", {int(UserOp::Status), QStringLiteral("u1"), outcome(none), QString()});
    row("deleteUser",
        [=](SessionManager &m) { m.deleteUser(&m, "u1", recordAs<UserOpAnswer>("UserOpAnswer", userOp)); },
        "UserOpAnswer", {int(UserOp::Delete), QStringLiteral("u1"), outcome(none), QString()});
    row("assignUserRole",
        [=](SessionManager &m) {
            m.assignUserRole(&m, s, s, recordAs<UserRoleOpAnswer>("UserRoleOpAnswer", userRoleOp));
        },
        "UserRoleOpAnswer", {int(UserRoleOp::Assign), outcome(none), QStringLiteral("失败")});
    row("revokeUserRole",
        [=](SessionManager &m) {
            m.revokeUserRole(&m, s, s, recordAs<UserRoleOpAnswer>("UserRoleOpAnswer", userRoleOp));
        },
        "UserRoleOpAnswer", {int(UserRoleOp::Revoke), outcome(none), QStringLiteral("失败")});
    // Shared by the create, delete, grant and revoke rows, which differ only in the expected
    // RoleOp.
    const auto roleOp = [](const RoleOpAnswer &a) {
        return QVariantList{int(a.op), QVariant::fromValue(a.outcome), a.detail};
    };
    row("listRoles",
        [](SessionManager &m) {
            m.listRoles(&m, recordAs<RolesAnswer>("RolesAnswer", [](const RolesAnswer &a) {
                return QVariantList{QVariant::fromValue(a.outcome), a.roles.isEmpty()};
            }));
        },
        "RolesAnswer", {outcome(none), true});
    // The permission mask is passed as given. The row checks only the op and the failed outcome.
    row("createRole",
        [=](SessionManager &m) { m.createRole(&m, s, s, 0x80000041u, recordAs<RoleOpAnswer>("RoleOpAnswer", roleOp)); },
        "RoleOpAnswer", {int(RoleOp::Create), outcome(none), QStringLiteral("失败")});
    row("deleteRole", [=](SessionManager &m) { m.deleteRole(&m, s, recordAs<RoleOpAnswer>("RoleOpAnswer", roleOp)); },
        "RoleOpAnswer", {int(RoleOp::Delete), outcome(none), QStringLiteral("失败")});
    row("grantCmdPermission",
        [=](SessionManager &m) { m.grantCmdPermission(&m, s, s, s, recordAs<RoleOpAnswer>("RoleOpAnswer", roleOp)); },
        "RoleOpAnswer", {int(RoleOp::GrantCommand), outcome(none), QStringLiteral("失败")});
    row("revokeCmdPermission",
        [=](SessionManager &m) { m.revokeCmdPermission(&m, s, s, s, recordAs<RoleOpAnswer>("RoleOpAnswer", roleOp)); },
        "RoleOpAnswer", {int(RoleOp::RevokeCommand), outcome(none), QStringLiteral("失败")});
    // Shared by both import rows. A failed import counts zero permissions.
    const auto imported = [](const AppPermImportAnswer &a) { return outcomeFields(a.outcome) + QVariantList{a.count}; };
    // clang-format off
    row("importAppPermissions", [=](SessionManager &m) { m.importAppPermissions(&m, s, s, recordAs<AppPermImportAnswer>("importAppPermissions", imported)); }, "importAppPermissions", {auth, none, 0});
    row("importStartupPermissions", [=](SessionManager &m) { m.importStartupPermissions(&m, s, s, recordAs<AppPermImportAnswer>("importStartupPermissions", imported)); }, "importStartupPermissions", {auth, none, 0});
    // Unlike its neighbours, this row expects code zero with an empty list, not the
    // not-initialised code.
    row("listAppPermissions", [=](SessionManager &m) { m.listAppPermissions(&m, s, recordAs<AppPermListAnswer>("listAppPermissions", [](const AppPermListAnswer &a) { return outcomeFields(a.outcome) + QVariantList{a.perms.isEmpty()}; })); }, "listAppPermissions", {auth, 0, true});
    row("countAppCommands before init", [=](SessionManager &m) { m.countAppCommands(&m, s, recordAs<AppCommandsAnswer>("countAppCommands", [](const AppCommandsAnswer &a) { return outcomeFields(a.outcome) + QVariantList{a.count}; })); }, "countAppCommands", {auth, none, 0});
    // The answer echoes the application and command it was asked about, and reports the permission
    // as not granted.
    row("checkCmdPermission", [](SessionManager &m) { m.checkCmdPermission(&m, "halvo_station", "Measure", recordAs<CmdPermAnswer>("checkCmdPermission", [](const CmdPermAnswer &a) { return outcomeFields(a.outcome) + QVariantList{a.appName, a.cmdId, a.granted}; })); }, "checkCmdPermission", {auth, none, QStringLiteral("halvo_station"), QStringLiteral("Measure"), false});
    // clang-format on
    const auto sourceOp
        = [](const LdapSourceOpAnswer &a) { return QVariantList{int(a.op)} + outcomeFields(a.outcome); };
    // Shared by the two test rows, which each expect an empty detail.
    const auto tested = [](const LdapTestAnswer &a) { return outcomeFields(a.outcome) + QVariantList{a.detail}; };
    // clang-format off
    row("loadSources", [](SessionManager &m) { m.loadSources(&m, true, recordAs<LdapSourcesAnswer>("sourcesLoaded", [](const LdapSourcesAnswer &a) { return outcomeFields(a.outcome) + QVariantList{a.sources.size()}; })); }, "sourcesLoaded", {auth, none, qsizetype(0)});
    // Add, update and delete share one answer name and picker, and are told apart by the op the
    // answer carries.
    row("addLdapSource", [=](SessionManager &m) { m.addLdapSource(&m, source, recordAs<LdapSourceOpAnswer>("ldapSourceSaved", sourceOp)); }, "ldapSourceSaved", {int(LdapSourceOp::Add), auth, none});
    row("updateLdapSource", [=](SessionManager &m) { m.updateLdapSource(&m, source, recordAs<LdapSourceOpAnswer>("ldapSourceSaved", sourceOp)); }, "ldapSourceSaved", {int(LdapSourceOp::Update), auth, none});
    // Source id 3 is arbitrary: with no session the request fails before the id matters.
    row("deleteLdapSource", [=](SessionManager &m) { m.deleteLdapSource(&m, 3, recordAs<LdapSourceOpAnswer>("ldapSourceSaved", sourceOp)); }, "ldapSourceSaved", {int(LdapSourceOp::Delete), auth, none});
    // Records under ldapConnTested, a different name from testSource, so each row waits for its
    // own answer.
    row("testLdapConnection", [=](SessionManager &m) { m.testLdapConnection(&m, s, false, s, s, 5, recordAs<LdapTestAnswer>("ldapConnTested", tested)); }, "ldapConnTested", {auth, none, QString()});
    row("testSource", [=](SessionManager &m) { m.testSource(&m, 3, recordAs<LdapTestAnswer>("sourceTested", tested)); }, "sourceTested", {auth, none, QString()});
    // clang-format on
    row("browseChildren",
        [](SessionManager &m) {
            // The parent DN is echoed first, so an asker can tell which node the children belong
            // to.
            m.browseChildren(
                &m, 1, "ou=a", recordAs<LdapChildrenAnswer>("childrenReady", [](const LdapChildrenAnswer &a) {
                    return QVariantList{a.parentDn} + outcomeFields(a.outcome) + QVariantList{a.nodes.isEmpty()};
                }));
        },
        "childrenReady", {QStringLiteral("ou=a"), int(Library::Auth), ORVIK_AUTH_ERR_NOT_INITIALIZED, true});
    row("searchUsers",
        [=](SessionManager &m) {
            // A failed search answers with no entries.
            m.searchUsers(&m, 1, s, 50, recordAs<LdapSearchAnswer>("searchReady", [](const LdapSearchAnswer &a) {
                return outcomeFields(a.outcome) + QVariantList{a.entries.isEmpty()};
            }));
        },
        "searchReady", {int(Library::Auth), ORVIK_AUTH_ERR_NOT_INITIALIZED, true});
    row("loadDetails",
        [](SessionManager &m) {
            // A failed lookup leaves the entry's DN empty.
            m.loadDetails(&m, 1, "cn=j", "j", true, recordAs<LdapDetails>("detailsReady", [](const LdapDetails &d) {
                return outcomeFields(d.outcome) + QVariantList{d.entry.dn};
            }));
        },
        "detailsReady", {int(Library::Auth), ORVIK_AUTH_ERR_NOT_INITIALIZED, QString()});
    row("ldapGroupDetails",
        [](SessionManager &m) {
            // The answer echoes the organisational-unit DN it was asked for.
            m.ldapGroupDetails(&m, 1, "ou=a",
                               recordAs<LdapGroupDetails>("groupDetailsReady", [](const LdapGroupDetails &d) {
                                   return outcomeFields(d.outcome) + QVariantList{d.ouDn};
                               }));
        },
        "groupDetailsReady", {int(Library::Auth), ORVIK_AUTH_ERR_NOT_INITIALIZED, QStringLiteral("ou=a")});
    row("importLdapUser",
        [=](SessionManager &m) {
            // The username is taken from the entry passed in, and the user id stays empty on
            // failure.
            m.importLdapUser(&m, 1, entry, s,
                             recordAs<LdapUserImportAnswer>("ldapUserImported", [](const LdapUserImportAnswer &a) {
                                 return outcomeFields(a.outcome) + QVariantList{a.username, a.userId};
                             }));
        },
        "ldapUserImported", {int(Library::Auth), ORVIK_AUTH_ERR_NOT_INITIALIZED, QStringLiteral("jdoe"), QString()});
    row("importLdapGroup",
        [](SessionManager &m) {
            // On failure, both mapping counters are zero and the detail is empty.
            m.importLdapGroup(
                &m, 1, "ou=a", {"r"}, true,
                recordAs<LdapGroupImportAnswer>("ldapGroupImported", [](const LdapGroupImportAnswer &a) {
                    return outcomeFields(a.outcome) + QVariantList{a.ouDn, a.mappingOk, a.mappingFailed, a.detail};
                }));
        },
        "ldapGroupImported",
        {int(Library::Auth), ORVIK_AUTH_ERR_NOT_INITIALIZED, QStringLiteral("ou=a"), 0, 0, QString()});
    row("deleteGroupMappings",
        [](SessionManager &m) {
            // Asks to delete two mappings. The expected failed count is zero when the request
            // fails as a whole.
            m.deleteGroupMappings(
                &m, {4, 5}, recordAs<MappingsDeleteAnswer>("groupMappingsDeleted", [](const MappingsDeleteAnswer &a) {
                    return outcomeFields(a.outcome) + QVariantList{a.failed};
                }));
        },
        "groupMappingsDeleted", {int(Library::Auth), ORVIK_AUTH_ERR_NOT_INITIALIZED, 0});
}

// For each row: run the operation, queue a probe request behind it, wait for the probe, then check
// the full answer sequence and the answer's leading values.
void TestSessionManager::everyOperationAnswersOnce()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, answer);
    QFETCH(QVariantList, arguments);
    QFETCH(AnswerCheck, check);
    QFETCH(QByteArrayList, told);

    // The log is installed as typedLog for this test only. The scope guard clears it on every
    // exit, including the early return of a failed QCOMPARE.
    AnswerLog log(manager.get());
    typedLog = &log;
    const auto forget = qScopeGuard([] { typedLog = nullptr; });
    // An answer by signal, or a typed one that the row records under its name.
    const QMetaMethod signal = answerSignal(answer);
    std::optional<QSignalSpy> spy;
    if (signal.isValid())
        spy.emplace(manager.get(), signal);

    // Any signal the operation emits lands both in the spy and, through AnswerLog, in names.
    operation(*manager);
    // Answers come in request order: once the probe's answer is here, every answer of the
    // operation has arrived as well.
    manager->verifyAudit(manager.get(), {}, [&log](const AuditVerifyAnswer &) { log.names << "probe"; });
    // Expects the shared signals, then the one answer, then the probe. An extra or missing answer
    // changes the count. A duplicate answer means the probe would not arrive last, so the next
    // line fails.
    QTRY_COMPARE(log.names.size(), told.size() + 2);
    QCOMPARE(log.names, (told + QByteArrayList{answer, "probe"}));

    // spy->first() is the first emission's arguments. For a typed answer, value() gives an empty
    // list when nothing was recorded, which fails the size check below.
    const QVariantList actual = spy ? spy->first() : log.typedValues.value(answer);
    // Only the leading values listed in the row are compared. Any further values are left to the
    // row's check.
    QVERIFY(actual.size() >= arguments.size());
    for (int i = 0; i < arguments.size(); ++i)
        QCOMPARE(actual.at(i), arguments.at(i));
    if (check)
        check(actual);
}

void TestSessionManager::answersKeepRequestOrder()
{
    AnswerLog log(manager.get());
    // The first request waits behind a slow one, so every later request is queued before it runs.
    onWorker([] { QThread::msleep(50); });
    const auto usersListed = [&log](const UsersAnswer &) { log.names << "usersListed"; };
    manager->listUsers(&log, usersListed);
    manager->checkCmdPermission(&log, "halvo_station", "Measure",
                                [&log](const CmdPermAnswer &) { log.names << "cmdPermChecked"; });
    // Logout answers only by signal. The loggedOut name comes from AnswerLog's connection, not
    // from a callback.
    manager->logout();
    manager->browseChildren(&log, 1, QString(), [&log](const LdapChildrenAnswer &) { log.names << "childrenReady"; });
    manager->listUsers(&log, usersListed);
    // The shared authenticated signal must come before this typed answer, as the expected list
    // shows.
    manager->authenticate(&log, "a", "b", [&log](const LoginResult &) { log.names << "signedIn"; });
    // The manager itself is the asker here, so this answer does not depend on the log object.
    manager->verifyAudit(manager.get(), {}, [&log](const AuditVerifyAnswer &) { log.names << "verifyAudit"; });

    // Matches the request order exactly. The only addition is authenticated, placed just before
    // signedIn.
    const QList<QByteArray> expected{"usersListed", "cmdPermChecked", "loggedOut", "childrenReady",
                                     "usersListed", "authenticated",  "signedIn",  "verifyAudit"};
    QTRY_COMPARE(log.names.size(), expected.size());
    QCOMPARE(log.names, expected);
}

void TestSessionManager::refusedSignInLeavesStateSignedOut()
{
    // signInAs is the support helper that runs a sign-in and returns its LoginResult. kNoAnswer
    // marks that no answer came, so the next check makes sure this is a real refusal.
    const LoginResult result = testing::signInAs(manager.get(), QStringLiteral("alice"), QStringLiteral("pw"));
    QVERIFY(!result.outcome.ok());
    QVERIFY(result.outcome != testing::kNoAnswer);
    QCOMPARE(result.username, QStringLiteral("alice"));
    // A refusal must leave every piece of session state at its signed-out value, including
    // cmdPermitted staying true.
    QVERIFY(!manager->isLoggedIn());
    QCOMPARE(manager->permissions(), 0u);
    QVERIFY(manager->username().isEmpty());
    QVERIFY(manager->cmdPermitted());
    QVERIFY(!manager->isDomainUser());
}

void TestSessionManager::validationTimerIdleWhileSignedOut()
{
    // findChild returns the first QTimer child, which must be the validation timer. It repeats
    // every 30 seconds, but only while signed in.
    auto *timer = manager->findChild<QTimer *>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 30000);
    QVERIFY(!timer->isSingleShot());
    QVERIFY(!timer->isActive());

    QSignalSpy lost(manager.get(), &SessionManager::sessionLost);
    QSignalSpy out(manager.get(), &SessionManager::loggedOut);
    // A validation that was queued just before a sign-out answers after it: no second end.
    manager->noteInput(); // the validation extends
    manager->validateNow();
    manager->logout();
    // QSignalSpy::wait spins the event loop until loggedOut arrives, or fails after its default
    // timeout.
    QVERIFY(out.wait());
    // A request queued now answers after everything the worker was still to answer.
    QVERIFY(sorvane::testing::settle(manager.get()));
    // The late validation must neither report sessionLost nor restart the timer.
    QCOMPARE(lost.count(), 0);
    QVERIFY(!timer->isActive());
}

void TestSessionManager::destroyWaitsForRunningRequestOnly()
{
    AnswerLog log(manager.get());
    QSemaphore started;
    std::atomic<bool> finished{false};
    // Occupies the worker so that every request below is still queued when the manager is
    // destroyed.
    busyWorker(started, finished);
    // Queues forty requests of two kinds behind the busy task. None of them may answer.
    for (int i = 0; i < 20; ++i) {
        manager->listUsers(&log, [&log](const UsersAnswer &) { log.names << "usersListed"; });
        manager->testLdapConnection(&log, "ldap://192.0.2.1", false, QString(), QString(), 10,
                                    [&log](const LdapTestAnswer &) { log.names << "ldapConnTested"; });
    }
    // Waits until the busy task is actually running, so the reset below meets one running task and
    // a full queue.
    started.acquire();

    // Destroying the manager must wait for the running task, which finished shows, and drop the
    // queued requests.
    manager.reset();
    QVERIFY(finished);
    // Flushes anything posted to this thread before the reset. An answer that slipped through
    // would show up in names.
    deliverPosted();
    QVERIFY(log.names.isEmpty());
}

// The two delivery rules of a typed request: no answer or progress reaches an asker that is gone,
// and a request still queued when the manager goes is dropped unanswered.
void TestSessionManager::typedAnswersReachOnlyLiveAskers()
{
    int reached = 0;
    auto gone = std::make_unique<QObject>();
    // Passes both a progress callback and a done callback. The counter catches a call to either.
    manager->verifyAudit(
        gone.get(), [&reached](const AuditVerifyProgress &) { ++reached; },
        [&reached](const AuditVerifyAnswer &) { ++reached; });
    // Gone before its answer: answers are delivered on this thread, which has not looked at one yet.
    gone.reset();
    // settle returns once a request queued behind this one has answered, so any answer for the
    // destroyed asker would have been delivered by then.
    QVERIFY(sorvane::testing::settle(manager.get()));
    QCOMPARE(reached, 0);

    QSemaphore started;
    std::atomic<bool> finished{false};
    // Keeps the worker busy so the write below is still queued, not running, when the manager
    // goes.
    busyWorker(started, finished);
    QObject asker;
    bool answered = false;
    manager->writeIntegrityRecord(&asker, QString(), "x",
                                  [&answered](const IntegrityWriteAnswer &) { answered = true; });
    started.acquire();
    // The asker is still alive here. Only the manager's destruction keeps the queued write from
    // answering.
    manager.reset();
    QVERIFY(finished);
    deliverPosted();
    // deliverPosted has flushed this thread's queue, so an answer posted for the dropped write
    // would have set answered.
    QVERIFY(!answered);
}

void TestSessionManager::valueDefaults()
{
    // A default LoginResult carries a code-zero auth outcome and permits commands.
    QCOMPARE(LoginResult().outcome, authOutcome(0));
    QVERIFY(LoginResult().cmdPermitted);
    // A default LDAP source is active with a 10-second timeout.
    QCOMPARE(LdapSource().timeoutSeconds, 10);
    QVERIFY(LdapSource().isActive);
    QCOMPARE(UserInfo().permissionSource, PermissionSource::Undetermined);
    QCOMPARE(int(AuditEvent().eventType), 0);
    QVERIFY(AppPermission().isActive);
    const RoleInfo role;
    // A default role has every byte of its permission bits cleared.
    QVERIFY(std::all_of(std::begin(role.permissions.bits), std::end(role.permissions.bits),
                        [](uint8_t b) { return b == 0; }));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include is needed because
// both Q_OBJECT classes are declared in this file.
QTEST_GUILESS_MAIN(TestSessionManager)
#include "tst_sessionmanager.moc"
