// The worker's core: the held session, the command checks and the one writer of the trail.
#include "AuthWorker.h"

#include "ProductName.h"

namespace sorvane {

namespace {

// Ends the session's row; the record is released either way.
void endSession(orvik_auth_session *session)
{
    if (session && orvik_auth_logout(session) != 0)
        orvik_auth_session_destroy(session);
}

} // namespace

AuthWorker::~AuthWorker()
{
    orvik_auth_session_destroy(held);
}

void AuthWorker::replaceSession(orvik_auth_session *fresh)
{
    endSession(held);
    held = fresh;
    actorName = fresh ? readFieldText(fresh->username) : QString();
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
    const int code = held ? orvik_auth_check_cmd_permission(held, app.constData(), cmd.constData()) : kNoSession;
    // A command the application never declared was refused by no rule: nothing to record.
    if (orvik_auth_lookup_permission(app.constData(), cmd.constData()) >= 0)
        logIfDenied(code, QStringLiteral("CMD_CHECK"), QStringLiteral("cmd:%1:%2").arg(appName, cmdId), kSessionEvent);
    return code;
}

int AuthWorker::logSessionEvent(const QString &action, int code)
{
    return logInternal(action, sessionTarget(actorName), QString(), QString(),
                       code == 0 ? QString() : refusalReason(code), kSessionEvent,
                       code == 0 ? kOutcomeSuccess : kOutcomeFailure);
}

void AuthWorker::signOutHeld()
{
    // Written after the session ended, still under its user; after a session loss there is no
    // session and nothing to write.
    const bool wasHeld = held != nullptr;
    endSession(held);
    held = nullptr;
    if (wasHeld)
        logSessionEvent(QStringLiteral("LOGOUT"), 0);
    actorName.clear();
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
    const QByteArray actor = (actorOverride.isEmpty() ? actorName : actorOverride).toUtf8();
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

int AuthWorker::requireAdmin()
{
    // Validated first, so an ended session answers as such and the right is judged on the
    // refreshed set, not on what the record held at its last validation.
    const int code = requireSession();
    if (code != 0)
        return code;
    return (orvik_auth_get_permissions(held) & ORVIK_AUTH_PERM_ADMIN) ? 0 : ORVIK_AUTH_ERR_PERMISSION_DENIED;
}

} // namespace sorvane
