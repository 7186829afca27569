// The session worker: the only object that calls the compliance libraries on their open stores,
// which take no locks (start-up's default directory source goes through an export of the
// authentication library with a connection of its own, on the main thread). Its work classes run
// on the session manager's worker thread, one request at a time, and return their answers, which
// the manager carries to the main thread; the core here holds what every one of them shares: the
// one open session and the one writer of the trail. Private to the session bridge.
#ifndef SORVANE_AUTHWORKER_H
#define SORVANE_AUTHWORKER_H

#include "ChainWork.h"
#include "DirectoryWork.h"
#include "FieldText.h"
#include "SessionTypes.h"
#include "SignInWork.h"
#include "StartupWork.h"
#include "TrailWork.h"
#include "UserWork.h"

#include <orvik_audit.h>
#include <orvik_auth.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace sorvane {

inline constexpr int kNoSession = ORVIK_AUTH_ERR_NOT_INITIALIZED;
inline constexpr int kFailed = -1; // the bridge's own failure: no chain open, file not written
inline constexpr int kSessionEvent = int(AuditEventType::Session);
inline constexpr int kAdminEvent = int(AuditEventType::Admin);
inline constexpr int kOutcomeSuccess = int(AuditOutcome::Success);
inline constexpr int kOutcomeFailure = int(AuditOutcome::Failure);
inline constexpr char kStationCmd[] = "1"; // the right to operate the station at all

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
    // Frees the held session record; the session's row stays as it is. Runs after the worker
    // thread has ended, so nothing else touches the handles.
    ~AuthWorker();
    AuthWorker(const AuthWorker &) = delete;
    AuthWorker &operator=(const AuthWorker &) = delete;

    // The work classes, one job each; the manager's requests call them, and they call one another
    // and the core below.
    SignInWork &signIn() { return signInWork; }
    TrailWork &trail() { return trailWork; }
    ChainWork &chains() { return chainWork; }
    StartupWork &startup() { return startupWork; }
    UserWork &users() { return userWork; }
    DirectoryWork &directory() { return directoryWork; }

    // The one open session record, owned here; null without one.
    orvik_auth_session *session() const { return held; }
    // The actor of the audit events the worker writes: the user of the held session, empty
    // without one. It changes in the request that changes the session, so every later request
    // sees it.
    const QString &actor() const { return actorName; }
    // Keeps the new record, null for none, and its user as the actor of every later event; the
    // record it replaces is ended, so no row stays active without an owner.
    void replaceSession(orvik_auth_session *fresh);
    // Ends the held session, if any, and writes its LOGOUT.
    void signOutHeld();

    // 0 while the worker holds a session that still validates; kNoSession without one, else the
    // validation's refusal.
    int requireSession() { return held ? orvik_auth_session_validate(held) : kNoSession; }
    // 0 while the held session validates and carries the administrator right; kNoSession without a
    // session, the validation's refusal, else ORVIK_AUTH_ERR_PERMISSION_DENIED.
    int requireAdmin();

    // The command check of the station's application, written to the trail when it is refused.
    int checkCommand(const QString &appName, const QString &cmdId);
    // The station's use command checked at a sign-in, unlock or validation, a refusal written to the
    // trail: 0 when held, ORVIK_AUTH_ERR_PERMISSION_DENIED when not, else the check's failure (a
    // database that cannot be read).
    int stationCommand();
    // The last answer of the use command's check.
    bool commandHeld() const { return cmdHeld; }
    void setCommandHeld(bool heldNow) { cmdHeld = heldNow; }

    // Whether a sign-in was tried since the start: that ends the start-up's own permission import.
    bool signInTried() const { return signInWasTried; }
    void noteSignInTried() { signInWasTried = true; }

    // The one write path of the station's audit events. The actor is actorOverride when given, else
    // the last signed-in user; empty target, old value, new value and reason are stored as NULL.
    int logInternal(const QString &action, const QString &target, const QString &oldValue, const QString &newValue,
                    const QString &reason, int eventType, int outcome, int64_t *eventId = nullptr,
                    const QString &actorOverride = QString());
    // Writes a session event ("LOGIN", "UNLOCK", "LOGOUT") under the actor; the write's code.
    int logSessionEvent(const QString &action, int code);

    // A refusal for want of rights is as much part of the trail as the act it refused: for
    // ORVIK_AUTH_ERR_PERMISSION_DENIED the operation's event is written with outcome failure and the
    // code as its reason.
    void logIfDenied(int code, const QString &action, const QString &target, int eventType = kAdminEvent)
    {
        if (code == ORVIK_AUTH_ERR_PERMISSION_DENIED)
            logInternal(action, target, QString(), QString(), refusalReason(code), eventType, kOutcomeFailure);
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

    // The code of the last station event that could not be written, 0 when it was written; a
    // sign-in, unlock or password change clears it first and reads it after.
    int trailFailure() const { return trailDown; }
    void clearTrailFailure() { trailDown = 0; }

private:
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

    // A trail that cannot record stops the station: the held session is ended (its sign-out tried
    // on the trail once more) and trailStopped told. The caller reports its own operation failed.
    void stopForTrail(int code);
    std::function<void(int)> trailStopped;
    int trailDown = 0;
    bool stoppingForTrail = false;

    orvik_auth_session *held = nullptr; // the one open session record
    QString actorName;
    bool cmdHeld = false;
    bool signInWasTried = false;

    SignInWork signInWork{*this};
    TrailWork trailWork{*this};
    ChainWork chainWork{*this};
    StartupWork startupWork{*this};
    UserWork userWork{*this};
    DirectoryWork directoryWork{*this};
};

} // namespace sorvane

#endif // SORVANE_AUTHWORKER_H
