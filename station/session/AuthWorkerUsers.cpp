// The worker's user, role and application command permission requests.
#include "AuthWorker.h"

#include <QDateTime>

namespace sorvane {

namespace {

// The status as the audit trail names it.
QString statusLabel(int status)
{
    // Any value outside 0 to 3 gets the fallback label, so a status the trail does not know still
    // leaves readable old and new values.
    switch (status) {
    case 0: return QStringLiteral("正常");
    case 1: return QStringLiteral("锁定");
    case 2: return QStringLiteral("禁用");
    case 3: return QStringLiteral("过期");
    default: return QStringLiteral("未知");
    }
}

RoleInfo toRoleInfo(const orvik_auth_role &row)
{
    RoleInfo role;
    role.roleId = readFieldText(row.role_id);
    role.roleName = readFieldText(row.role_name);
    role.description = readFieldText(row.description);
    role.permissions = row.permissions;
    // The stored creation time is read as seconds since the epoch.
    role.createdAt = QDateTime::fromSecsSinceEpoch(row.created_at);
    role.createdBy = readFieldText(row.created_by);
    return role;
}

} // namespace

// Users and roles.

void AuthWorker::doListUsers()
{
    // Answers with an empty list and no result code.
    answer("emitUsersListed", Q_ARG(QList<sorvane::UserInfo>, QList<UserInfo>()));
}

void AuthWorker::doCreateUser(const QString &name, const QString &, const QString &,
                              const QString &roleId)
{
    // No account is created. The name is echoed, and the flag tells whether a role was asked for,
    // so the receiver can report the request as it was made.
    answer("emitUserCreated", Q_ARG(int, kNotAvailable), Q_ARG(QString, name), Q_ARG(QString, QString()),
           Q_ARG(QString, QString()), Q_ARG(bool, !roleId.isEmpty()), Q_ARG(int, 0));
}

void AuthWorker::doResetUserPassword(const QString &userId)
{
    // Reset, delete, assign and revoke all go through changeUser, which checks the right, makes
    // the change, writes the trail and answers.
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
    // Only an administrator's valid request reaches the lookup; any earlier refusal skips straight
    // to the answer with its code.
    if (code == 0) {
        orvik_auth_user *user = nullptr;
        code = orvik_auth_user_get(session, userId.toUtf8().constData(), &user);
        // A success that returns no record is turned into kFailed, so the record is never read
        // through a null pointer.
        if (code == 0 && !user)
            code = kFailed;
        if (code == 0) {
            const QString name = readFieldText(user->username);
            const int oldStatus = user->status;
            // The old status is kept before overwriting, and the whole fetched record is written
            // back with only the status changed.
            user->status = status;
            code = orvik_auth_user_update(session, user);
            // Only a stored change is written to the trail. A refused update is answered with its
            // code and leaves no event.
            if (code == 0)
                logInternal(QStringLiteral("USER_UPDATE"), QStringLiteral("user:%1").arg(name),
                            statusLabel(oldStatus), statusLabel(status),
                            QStringLiteral("变更用户状态"), kAdminEvent, kOutcomeSuccess);
        }
        // The fetched record is released after the update, whether or not the update succeeded.
        orvik_auth_user_destroy(user);
    }
    // The answer goes out on every path, tagged "status", with the user id and the final code.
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
    // Without a session the answer is kNoSession; otherwise only the administrator bit of the
    // session's permission set decides.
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
    // The name lookup above runs even when this check then refuses, so that the trail target can
    // name a user who no longer exists after a delete.
    int code = requireAdmin();
    if (code == 0) {
        const QByteArray user = userId.toUtf8();
        const QByteArray role = roleId.toUtf8();
        // Any op other than "reset", "delete" or "assign" falls through to a role revoke.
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
    // A revoked role goes into the old value and an assigned one into the new value. Example:
    // assigning role R to alice writes target "user:alice", old "", new "R". Reset and delete
    // leave both empty.
    if (code == 0)
        logInternal(action, QStringLiteral("user:%1").arg(name), revoked ? roleId : QString(),
                    assigned ? roleId : QString(), reason, kAdminEvent, kOutcomeSuccess);
    // Role operations answer with opDetail(code) and no user id; reset and delete answer with the
    // user id instead.
    if (withRole)
        answer("emitUserRoleOpResult", Q_ARG(QString, op), Q_ARG(int, code),
               Q_ARG(QString, opDetail(code)));
    else
        answer("emitUserOpResult", Q_ARG(QString, op), Q_ARG(QString, userId), Q_ARG(int, code));
}

void AuthWorker::doListRoles()
{
    QList<RoleInfo> list;
    // Without a session the answer is kNoSession with an empty list.
    int code = kNoSession;
    if (session) {
        orvik_auth_role *roles = nullptr;
        int count = 0;
        code = orvik_auth_role_list(session, &roles, &count);
        if (code == 0 && roles) {
            // Rows are converted only when the call succeeded and returned an array, and the list
            // is reserved for the reported count.
            list.reserve(count);
            for (int i = 0; i < count; ++i)
                list << toRoleInfo(roles[i]);
        }
        // The array is freed with a count of 0 when no array came back, so the free never walks
        // rows that were not returned.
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
        // Logged only when the role was created and returned. The target carries the given name,
        // and the new id goes in the new value.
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
    // The target names the role by id, because no name is looked up before the delete.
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
    // Grants and revokes of command permissions are answered with their code, and no trail event
    // is written here.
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
    // The count of imported commands is reported back even when the import fails.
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
    // Answers success with an empty list for any application name.
    answer("emitAppPermListed", Q_ARG(int, 0),
           Q_ARG(QList<sorvane::AppPermission>, QList<AppPermission>()));
}

void AuthWorker::doCheckCmdPermission(const QString &appName, const QString &cmdId)
{
    // The bool in the answer is just code == 0. Unlike checkCommand, a refusal here is not written
    // to the trail.
    const int code = session ? orvik_auth_check_cmd_permission(session,
                                                               appName.toUtf8().constData(),
                                                               cmdId.toUtf8().constData())
                             : kNoSession;
    answer("emitCmdPermChecked", Q_ARG(int, code), Q_ARG(QString, appName),
           Q_ARG(QString, cmdId), Q_ARG(bool, code == 0));
}

} // namespace sorvane
