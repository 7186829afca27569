// Sign-in, unlock, validation, the password change and the sign-out.
#include "SignInWork.h"

#include "AuthWorker.h"
#include "ProductName.h"

namespace sorvane {

namespace {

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

} // namespace

Outcome SignInWork::createAdmin(const QString &name, const SecretText &password)
{
    const SecretUse use(password);
    // Nobody is signed in yet: the station itself made the first administrator.
    const int code = core.changeWithEvent(
        [&] { return orvik_auth_create_initial_admin(name.toUtf8().constData(), password.constData()); },
        [&] {
            return AuthWorker::AdminEvent{QStringLiteral("USER_CREATE"), QStringLiteral("user:%1").arg(name), QString(),
                                          QString(), QStringLiteral("首次运行创建初始管理员")};
        },
        QStringLiteral("system"));
    return sessionOutcome(code);
}

// The session events are written here, in the request that changes the session, and not by the
// manager once the answer has come round: a request posted right after this one must already run
// under the new user, or without a session.

LoginResult SignInWork::authenticate(const QString &name, const SecretText &password)
{
    const SecretUse use(password);
    core.noteSignInTried();
    core.clearTrailFailure();
    LoginResult result;
    result.username = name;
    orvik_auth_session *fresh = nullptr;
    const SignInGate gate = stationGate();
    int code = signIn(name, password, &fresh, &result.accountState, gate);
    if (code != 0) {
        // A refused sign-in signs the station out: the session held before is ended with it.
        core.replaceSession(nullptr);
        // Written under the name as entered when it names an account; an empty name has no actor
        // the trail accepts.
        if (!name.isEmpty()) {
            const QString subject = signInSubject(name);
            core.logInternal(QStringLiteral("LOGIN"), subject.isEmpty() ? sessionTarget(name) : subject, QString(),
                             QString(), refusalReason(code, result.accountState), kSessionEvent, kOutcomeFailure,
                             nullptr, subject.isEmpty() ? name : QStringLiteral("unknown"));
        }
        // The trail is tried at every attempt: a refusal it cannot record is reported as the trail's.
        if (core.trailFailure() != 0)
            code = kTrailDown;
        // Refused for the use command the account lacks, before anything was spent: its password,
        // even one handed out for a single sign-in, still signs in once the command is granted.
        else if (code == ORVIK_AUTH_ERR_PERMISSION_DENIED && gate == SignInGate::UseCommand)
            result.cmdPermitted = false;
    } else {
        describeRights(fresh, result);
        core.replaceSession(fresh);
        // No sign-in succeeds that the trail does not hold: a failed LOGIN has ended the session.
        if (core.logSessionEvent(QStringLiteral("LOGIN"), 0) != 0) {
            core.signOutHeld();
            code = kTrailDown;
        } else {
            // Also validates and refreshes the new record.
            const int command = core.stationCommand();
            result.cmdPermitted = command == 0;
            if (command != 0 && command != ORVIK_AUTH_ERR_PERMISSION_DENIED) {
                // A check that could not read the database says nothing of the user's rights: the
                // sign-in has failed, for that reason, and the session it opened is ended.
                core.signOutHeld();
                code = command;
            }
            // The refusal of the command, or the sign-out, could not be recorded.
            if (core.trailFailure() != 0)
                code = kTrailDown;
        }
    }
    result.outcome = sessionOutcome(code);
    return result;
}

SessionCheck SignInWork::validate(bool extend)
{
    // Without a held session there is nothing to extend: that ends the signed-in state. Every
    // validation reads the session's current rights and whether the use command is still held; only
    // a session that someone worked in has its expiry moved on by the session timeout, one that
    // nobody touched runs out at its expiry. Reading the rights is not work.
    int code = kNoSession;
    LoginResult state;
    int reason = -1;
    if (core.session()) {
        code = extend ? orvik_auth_session_validate(core.session()) : orvik_auth_session_read(core.session());
        if (code == 0) {
            describeRights(core.session(), state);
            const int command = orvik_auth_session_holds_cmd(core.session(), kProgramName, kStationCmd);
            // Only a refusal tells that the command is gone; a failed read ends the session as such.
            if (command == 0 || command == ORVIK_AUTH_ERR_PERMISSION_DENIED)
                core.setCommandHeld(command == 0);
            else
                code = command;
            state.cmdPermitted = core.commandHeld();
        }
    }
    if (code != 0 && core.session()) {
        // Ended elsewhere or by time: the trail says so once, and why, under the user it was.
        if (orvik_auth_session_end_reason(core.session(), &reason) != 0)
            reason = -1;
        core.logInternal(QStringLiteral("SESSION_END"), sessionTarget(core.actor()), QString(), QString(),
                         QStringLiteral("session ended: %1").arg(endReasonText(reason, code)), kSessionEvent,
                         kOutcomeSuccess);
        // A session that no longer validates is lost for the station too: nothing after this
        // request runs under it.
        core.replaceSession(nullptr);
    }
    state.outcome = authOutcome(code);
    return {authOutcome(code), state, reason};
}

LoginResult SignInWork::verifyUnlock(const SecretText &password)
{
    const SecretUse use(password);
    core.clearTrailFailure();
    LoginResult result;
    // An unlock continues a session; one that is gone or no longer validates is not revived.
    // Without one there is nobody to write the attempt under.
    int code = core.requireSession();
    if (core.session()) {
        if (code == 0) {
            orvik_auth_session *fresh = nullptr;
            code = signIn(core.actor(), password, &fresh);
            if (code == 0) {
                describeRights(fresh, result);
                core.replaceSession(fresh);
            }
        }
        // An unlock the trail does not hold has not happened: the failed write ended the session.
        if (core.logSessionEvent(QStringLiteral("UNLOCK"), code) != 0) {
            code = kTrailDown;
        } else if (code == 0) {
            const int command = core.stationCommand();
            result.cmdPermitted = command == 0;
            if (command != 0 && command != ORVIK_AUTH_ERR_PERMISSION_DENIED)
                code = command;
            if (core.trailFailure() != 0)
                code = kTrailDown;
        }
    }
    result.outcome = sessionOutcome(code);
    return result;
}

void SignInWork::logout()
{
    core.signOutHeld();
}

Outcome SignInWork::changePassword(const SecretText &current, const SecretText &fresh, const SecretText &confirm)
{
    const SecretUse useCurrent(current);
    const SecretUse useFresh(fresh);
    const SecretUse useConfirm(confirm);
    core.clearTrailFailure();
    // Without a session there is no account to change, and nobody to write the attempt under.
    int code = kNoSession;
    if (core.session()) {
        const QString target = QStringLiteral("user:%1").arg(core.actor());
        code = core.changeWithEvent(
            [&] {
                return orvik_auth_change_password(core.session(), current.isEmpty() ? nullptr : current.constData(),
                                                  fresh.constData(), confirm.constData());
            },
            [&] {
                return AuthWorker::AdminEvent{QStringLiteral("PASSWORD_CHANGE"), target, QString(), QString(),
                                              QStringLiteral("用户修改密码")};
            });
        // A refused change is written too; one the trail could not hold has been undone already.
        if (code != 0 && code != kTrailDown
            && core.logInternal(QStringLiteral("PASSWORD_CHANGE"), target, QString(), QString(), refusalReason(code),
                                kAdminEvent, kOutcomeFailure)
                   != 0
            && core.trailFailure() != 0)
            code = kTrailDown;
    }
    return sessionOutcome(code);
}

} // namespace sorvane
