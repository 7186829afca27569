// Users, roles, the commands roles hold and the import of declared commands.
#include "UserWork.h"

#include "AuthWorker.h"
#include "DnText.h"

#include <QDateTime>
#include <QHash>

#include <openssl/crypto.h>

namespace sorvane {

namespace {

// Sign-ins counted for the user list: the station's newest successful ones.
constexpr int kLoginCountWindow = 5000;

// The status as the audit trail names it.
QString statusLabel(UserStatus status)
{
    switch (status) {
    case UserStatus::Active: return QStringLiteral("正常");
    case UserStatus::Locked: return QStringLiteral("锁定");
    case UserStatus::Disabled: return QStringLiteral("禁用");
    case UserStatus::Expired: return QStringLiteral("过期");
    }
    return QStringLiteral("未知");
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

// A time of a user record: invalid for 0 (never).
QDateTime recordTime(int64_t secs)
{
    return secs > 0 ? QDateTime::fromSecsSinceEpoch(secs) : QDateTime();
}

UserInfo toUserInfo(const orvik_auth_user &row)
{
    UserInfo user;
    user.userId = readFieldText(row.user_id);
    user.username = readFieldText(row.username);
    user.fullName = readFieldText(row.full_name);
    user.email = readFieldText(row.email);
    user.status = UserStatus(row.status);
    user.domainUser = row.auth_type == ORVIK_AUTH_TYPE_LDAP;
    user.createdAt = recordTime(row.created_at);
    user.lastLoginAt = recordTime(row.last_login_at);
    user.lockedUntil = recordTime(row.locked_until);
    return user;
}

// Every user with the names of its own roles; the list's code, and no rows when it was refused.
int userRows(orvik_auth_session *session, QList<UserInfo> &rows)
{
    orvik_auth_user *users = nullptr;
    int count = 0;
    const int code = orvik_auth_user_list(session, -1, &users, &count);
    if (code == 0 && users) {
        rows.reserve(count);
        for (int i = 0; i < count; ++i) {
            UserInfo user = toUserInfo(users[i]);
            if (!user.userId.isEmpty()) {
                orvik_auth_role *roles = nullptr;
                int roleCount = 0;
                if (orvik_auth_user_get_roles(session, users[i].user_id, &roles, &roleCount) == 0 && roles) {
                    for (int r = 0; r < roleCount; ++r)
                        user.roleNames << readFieldText(roles[r].role_name);
                }
                orvik_auth_role_list_free(roles, roles ? roleCount : 0);
            }
            rows << user;
        }
    }
    orvik_auth_user_list_free(users, users ? count : 0);
    return code;
}

// Successful sign-ins per user name among the station's newest ones; empty when the trail cannot
// be read.
QHash<QString, int> loginCounts()
{
    QHash<QString, int> counts;
    orvik_audit_filter filter{};
    filter.action = "LOGIN";
    filter.event_type = -1;
    filter.outcome = kOutcomeSuccess;
    filter.limit = kLoginCountWindow;
    orvik_audit_event *events = nullptr;
    int count = 0;
    if (orvik_audit_query(&filter, &events, &count) == 0 && events) {
        for (int i = 0; i < count; ++i) {
            const QString name = readFieldText(events[i].username);
            if (!name.isEmpty())
                ++counts[name];
        }
    }
    orvik_audit_free_events(events, events ? count : 0);
    return counts;
}

// The grants that give a user its rights, as the library's sign-in rule decides them.
struct EffectiveGrants
{
    int code = 0;      // the library's answer; ORVIK_AUTH_ERR_NOT_FOUND for a user it does not know
    int source = 0;    // 0 none, 1 direct roles, 2 container or group grants
    QString grantName; // the container or group whose grants count
    QStringList roleIds;
    QStringList roleNames;
};

EffectiveGrants effectiveGrants(orvik_auth_session *session, const QString &userId)
{
    EffectiveGrants out;
    orvik_auth_ldap_grant *grants = nullptr;
    int count = 0;
    out.code
        = orvik_auth_ldap_user_grants(session, userId.toUtf8().constData(), &out.source, nullptr, 0, &grants, &count);
    for (int i = 0; out.code == 0 && out.source == 2 && i < count; ++i) {
        if (!grants[i].is_effective)
            continue;
        if (out.grantName.isEmpty())
            out.grantName = firstRdnValue(readFieldText(grants[i].ou_dn));
        const QString roleId = readFieldText(grants[i].role_id);
        if (!out.roleIds.contains(roleId)) {
            out.roleIds << roleId;
            out.roleNames << readFieldText(grants[i].role_name);
        }
    }
    orvik_auth_ldap_free_grants(grants);
    return out;
}

// Where a user's rights come from: a directory user may have them from a container's or a group's
// grant, by the rule its sign-in applies.
void settlePermissionSource(orvik_auth_session *session, UserInfo &user)
{
    const PermissionSource ownRoles = user.roleNames.isEmpty() ? PermissionSource::None : PermissionSource::OwnRoles;
    if (!user.domainUser) {
        user.permissionSource = ownRoles;
        return;
    }
    if (user.userId.isEmpty())
        return;
    const EffectiveGrants grants = effectiveGrants(session, user.userId);
    if (grants.code != 0)
        return; // stays undetermined
    if (grants.source == 2) {
        user.groupName = grants.grantName;
        user.grantRoleNames = grants.roleNames;
        user.permissionSource = PermissionSource::ContainerGrant;
    } else {
        user.permissionSource = grants.source == 1 ? PermissionSource::OwnRoles : PermissionSource::None;
    }
}

// One row per directory container that holds grants, in the order the grants were made; containers
// are told apart without regard to letter case.
QList<UserInfo> containerRows(orvik_auth_session *session)
{
    QList<UserInfo> rows;
    QHash<QString, int> byKey;
    orvik_auth_ldap_ou_role *grants = nullptr;
    int count = 0;
    if (orvik_auth_ldap_ou_role_list(session, 0, &grants, &count) == 0 && grants) {
        for (int i = 0; i < count; ++i) {
            const orvik_auth_ldap_ou_role &grant = grants[i];
            const QString dn = readFieldText(grant.ou_dn);
            const QString key = dn.toLower();
            auto at = byKey.constFind(key);
            if (at == byKey.constEnd()) {
                UserInfo row;
                row.username = firstRdnValue(dn);
                row.fullName = dn;
                row.domainUser = true;
                row.groupName = row.username;
                row.permissionSource = PermissionSource::ContainerGrant;
                row.isGroup = true;
                at = byKey.insert(key, static_cast<int>(rows.size()));
                rows << row;
            }
            UserInfo &row = rows[*at];
            const QString role = readFieldText(grant.role_name);
            if (!role.isEmpty() && !row.roleNames.contains(role))
                row.roleNames << role;
            row.mappingIds << grant.id;
            if (grant.is_recursive)
                row.includeSubtree = true;
        }
    }
    orvik_auth_ldap_free_ou_roles(grants);
    return rows;
}

// The password the library drew for the account this session last created or reset, which it hands
// out once; empty when it has none to give.
QString takeInitialPassword(orvik_auth_session *session)
{
    // The library refuses a buffer that is too small rather than cut the password: grow until it fits.
    for (size_t size = 256; size <= 65536; size *= 2) {
        QByteArray buffer(static_cast<qsizetype>(size), '\0');
        const int code = orvik_auth_user_initial_password(session, buffer.data(), size);
        const QString text = code == 0 ? QString::fromUtf8(buffer.constData()) : QString();
        OPENSSL_cleanse(buffer.data(), size);
        if (code != ORVIK_AUTH_ERR_INVALID_ARG)
            return text;
    }
    return QString();
}

} // namespace

// Users and roles.

UsersAnswer UserWork::listUsers()
{
    QList<UserInfo> rows;
    QList<UserInfo> users;
    const int code = core.session() ? userRows(core.session(), users) : kNoSession;
    if (code == 0) {
        const QHash<QString, int> counts = loginCounts();
        for (UserInfo &user : users) {
            user.loginCount = counts.value(user.username, 0);
            settlePermissionSource(core.session(), user);
        }
        rows = containerRows(core.session());
        rows += users;
    }
    return {authOutcome(code), rows};
}

UserCreatedAnswer UserWork::createUser(const QString &name, const QString &fullName, const QString &email,
                                       const QString &roleId)
{
    QString userId;
    QString tempPassword;
    bool roleRequested = false;
    int roleCode = 0;
    int code = core.requireAdmin();
    core.logIfDenied(code, QStringLiteral("USER_CREATE"), QStringLiteral("user:%1").arg(name));
    if (code == 0) {
        code = core.changeWithEvent(
            [&] {
                const QByteArray emailText = email.toUtf8();
                orvik_auth_user *user = nullptr;
                int made = orvik_auth_user_create(core.session(), name.toUtf8().constData(),
                                                  fullName.toUtf8().constData(), optionalText(emailText), &user);
                if (made == 0 && !user)
                    made = kFailed;
                if (made == 0)
                    userId = readFieldText(user->user_id);
                orvik_auth_user_destroy(user);
                // The library hands it out once: the bridge keeps no copy, and it goes to the
                // administrator's answer only, never into the trail.
                if (made == 0)
                    tempPassword = takeInitialPassword(core.session());
                return made;
            },
            [&] {
                return AuthWorker::AdminEvent{QStringLiteral("USER_CREATE"), QStringLiteral("user:%1").arg(name),
                                              QString(), userId, fullName};
            });
        if (code != 0) {
            // An account that did not stand has no password to hand out.
            userId.clear();
            tempPassword.clear();
        }
        // A refusal names the account as it was asked for; no account of that name was made.
        if (code != 0 && code != kTrailDown && code != kFailed)
            core.logInternal(QStringLiteral("USER_CREATE"), QStringLiteral("user:%1").arg(name), QString(), QString(),
                             refusalReason(code), kAdminEvent, kOutcomeFailure);
    }
    if (code == 0 && !roleId.isEmpty()) {
        // The account stands with its event; the role given with it is a change of its own.
        roleRequested = true;
        const QString target = QStringLiteral("user:%1 role:%2").arg(name, roleId);
        roleCode = core.changeWithEvent(
            [&] {
                return orvik_auth_user_assign_role(core.session(), userId.toUtf8().constData(),
                                                   roleId.toUtf8().constData());
            },
            [&] {
                return AuthWorker::AdminEvent{QStringLiteral("USER_ASSIGN_ROLE"), target, QString(), userId,
                                              QStringLiteral("创建时自动分配角色")};
            });
        if (roleCode != 0 && roleCode != kTrailDown && roleCode != kFailed)
            core.logInternal(QStringLiteral("USER_ASSIGN_ROLE"), target, QString(), userId,
                             QStringLiteral("分配角色失败"), kAdminEvent, kOutcomeFailure);
    }
    return {sessionOutcome(code), name, userId, tempPassword, roleRequested, sessionOutcome(roleCode)};
}

UserOpAnswer UserWork::resetUserPassword(const QString &userId)
{
    UserOpAnswer result{UserOp::Reset, userId, {}, {}};
    result.outcome = sessionOutcome(changeUser(UserChange::Reset, userId, QString(), QStringLiteral("USER_RESET_PWD"),
                                               QStringLiteral("管理员重置密码"), &result.tempPassword));
    return result;
}

UserOpAnswer UserWork::setUserStatus(const QString &userId, UserStatus status)
{
    int code = core.requireAdmin();
    // A status the library has no meaning for is refused here, and so is one's own account: an
    // administrator who locks or disables himself leaves the station without one.
    if (code == 0
        && (int(status) < ORVIK_AUTH_USER_ACTIVE || int(status) > ORVIK_AUTH_USER_EXPIRED
            || userId == readFieldText(core.session()->user_id)))
        code = ORVIK_AUTH_ERR_INVALID_ARG;
    if (code == 0) {
        QString name;
        auto oldStatus = UserStatus::Active;
        // Read inside the change: the old status the event names is the one the update replaced.
        code = core.changeWithEvent(
            [&] {
                orvik_auth_user *user = nullptr;
                int rc = orvik_auth_user_get(core.session(), userId.toUtf8().constData(), &user);
                if (rc == 0 && !user)
                    rc = kFailed;
                if (rc == 0) {
                    name = readFieldText(user->username);
                    oldStatus = UserStatus(user->status);
                    user->status = int(status);
                    rc = orvik_auth_user_update(core.session(), user);
                }
                orvik_auth_user_destroy(user);
                return rc;
            },
            [&] {
                return AuthWorker::AdminEvent{QStringLiteral("USER_UPDATE"), QStringLiteral("user:%1").arg(name),
                                              statusLabel(oldStatus), statusLabel(status),
                                              QStringLiteral("变更用户状态")};
            });
    }
    core.logIfDenied(code, QStringLiteral("USER_UPDATE"), QStringLiteral("user:%1").arg(userId));
    return {UserOp::Status, userId, sessionOutcome(code), QString()};
}

UserOpAnswer UserWork::deleteUser(const QString &userId)
{
    const int code
        = changeUser(UserChange::Delete, userId, QString(), QStringLiteral("USER_DELETE"), QStringLiteral("删除用户"));
    return {UserOp::Delete, userId, sessionOutcome(code), QString()};
}

UserRoleOpAnswer UserWork::assignUserRole(const QString &userId, const QString &roleId)
{
    const int code = changeUser(UserChange::Assign, userId, roleId, QStringLiteral("USER_ROLE_ASSIGN"),
                                QStringLiteral("分配角色"));
    return {UserRoleOp::Assign, sessionOutcome(code), opDetail(code)};
}

UserRoleOpAnswer UserWork::revokeUserRole(const QString &userId, const QString &roleId)
{
    const int code = changeUser(UserChange::Revoke, userId, roleId, QStringLiteral("USER_ROLE_REVOKE"),
                                QStringLiteral("撤销角色"));
    return {UserRoleOp::Revoke, sessionOutcome(code), opDetail(code)};
}

QString UserWork::lookupUsername(const QString &userId) const
{
    if (!core.session())
        return QString();
    orvik_auth_user *user = nullptr;
    QString name;
    if (orvik_auth_user_get(core.session(), userId.toUtf8().constData(), &user) == 0 && user)
        name = readFieldText(user->username);
    orvik_auth_user_destroy(user);
    return name;
}

int UserWork::changeUser(UserChange change, const QString &userId, const QString &roleId, const QString &action,
                         const QString &reason, QString *tempPassword)
{
    // The name is read before the change: a deleted user can no longer be looked up.
    const QString name = lookupUsername(userId);
    int code = core.requireAdmin();
    const bool assigned = change == UserChange::Assign;
    const bool revoked = change == UserChange::Revoke;
    QString drawn;
    if (code == 0) {
        const QByteArray user = userId.toUtf8();
        const QByteArray role = roleId.toUtf8();
        code = core.changeWithEvent(
            [&] {
                switch (change) {
                case UserChange::Reset: {
                    const int rc = orvik_auth_user_reset_password(core.session(), user.constData());
                    // A directory account keeps signing in at the directory: the library hands out nothing.
                    if (rc == 0)
                        drawn = takeInitialPassword(core.session());
                    return rc;
                }
                case UserChange::Delete: return orvik_auth_user_delete(core.session(), user.constData());
                case UserChange::Assign:
                    return orvik_auth_user_assign_role(core.session(), user.constData(), role.constData());
                case UserChange::Revoke:
                    return orvik_auth_user_revoke_role(core.session(), user.constData(), role.constData());
                }
                return kFailed;
            },
            [&] {
                return AuthWorker::AdminEvent{action, QStringLiteral("user:%1").arg(name), revoked ? roleId : QString(),
                                              assigned ? roleId : QString(), reason};
            });
    }
    // A password drawn for a reset that did not stand is nobody's.
    if (code == 0 && tempPassword)
        *tempPassword = drawn;
    // Without the right the name cannot be looked up: the id names the user then.
    core.logIfDenied(code, action, QStringLiteral("user:%1").arg(name.isEmpty() ? userId : name));
    return code;
}

PermissionsAnswer UserWork::viewPermissions(const QString &userId)
{
    // Another user's rights are the administrator's to see, judged on the rights held now.
    EffectivePermissions perms;
    int code = core.requireAdmin();
    if (code == 0) {
        // The library decides which grants count, as at a sign-in; a user it does not know has only
        // the roles the file gives him.
        const EffectiveGrants grants = effectiveGrants(core.session(), userId);
        if (grants.code != 0 && grants.code != ORVIK_AUTH_ERR_NOT_FOUND)
            code = grants.code;
        else if (grants.code == 0 && grants.source == 2)
            perms = EffectivePermissions::readGranted(core.session(), userId, grants.roleIds, grants.grantName);
        else
            perms = EffectivePermissions::read(core.session(), userId);
        if (grants.code == 0)
            perms.source = grants.source == 2   ? PermissionSource::ContainerGrant
                           : grants.source == 1 ? PermissionSource::OwnRoles
                                                : PermissionSource::None;
    }
    return {authOutcome(code), userId, perms};
}

RolesAnswer UserWork::listRoles()
{
    QList<RoleInfo> list;
    int code = kNoSession;
    if (core.session()) {
        orvik_auth_role *roles = nullptr;
        int count = 0;
        code = orvik_auth_role_list(core.session(), &roles, &count);
        if (code == 0)
            list = convertAll<RoleInfo>(roles, count, toRoleInfo);
        orvik_auth_role_list_free(roles, roles ? count : 0);
    }
    return {authOutcome(code), list};
}

RoleOpAnswer UserWork::createRole(const QString &roleName, const QString &description, uint32_t permMask)
{
    int code = kNoSession;
    if (core.session()) {
        QString roleId;
        code = core.changeWithEvent(
            [&] {
                orvik_auth_role *role = nullptr;
                int rc = orvik_auth_role_create(core.session(), roleName.toUtf8().constData(),
                                                description.toUtf8().constData(), permMask, &role);
                if (rc == 0 && !role)
                    rc = kFailed;
                if (rc == 0)
                    roleId = readFieldText(role->role_id);
                orvik_auth_role_destroy(role);
                return rc;
            },
            [&] {
                return AuthWorker::AdminEvent{QStringLiteral("ROLE_CREATE"), QStringLiteral("role:%1").arg(roleName),
                                              QString(), roleId, QStringLiteral("创建角色")};
            });
    }
    core.logIfDenied(code, QStringLiteral("ROLE_CREATE"), QStringLiteral("role:%1").arg(roleName));
    return {RoleOp::Create, sessionOutcome(code), opDetail(code)};
}

RoleOpAnswer UserWork::deleteRole(const QString &roleId)
{
    const int code
        = core.session() ? core.changeWithEvent(
              [&] { return orvik_auth_role_delete(core.session(), roleId.toUtf8().constData()); },
              [&] {
                  return AuthWorker::AdminEvent{QStringLiteral("ROLE_DELETE"), QStringLiteral("role:%1").arg(roleId),
                                                QString(), QString(), QStringLiteral("删除角色")};
              })
                         : kNoSession;
    core.logIfDenied(code, QStringLiteral("ROLE_DELETE"), QStringLiteral("role:%1").arg(roleId));
    return {RoleOp::Delete, sessionOutcome(code), opDetail(code)};
}

// Application command permissions.

RoleOpAnswer UserWork::grantCmdPermission(const QString &roleId, const QString &appName, const QString &cmdId)
{
    return changeCmdPermission(RoleOp::GrantCommand, orvik_auth_role_grant_cmd_permission, roleId, appName, cmdId);
}

RoleOpAnswer UserWork::revokeCmdPermission(const QString &roleId, const QString &appName, const QString &cmdId)
{
    return changeCmdPermission(RoleOp::RevokeCommand, orvik_auth_role_revoke_cmd_permission, roleId, appName, cmdId);
}

RoleOpAnswer UserWork::changeCmdPermission(RoleOp op, CmdPermissionChange change, const QString &roleId,
                                           const QString &appName, const QString &cmdId)
{
    const bool grant = op == RoleOp::GrantCommand;
    const QString action = grant ? QStringLiteral("ROLE_CMD_GRANT") : QStringLiteral("ROLE_CMD_REVOKE");
    const QString target = QStringLiteral("role:%1 cmd:%2:%3").arg(roleId, appName, cmdId);
    // A command given or taken changes what the role's users may do: it is in the trail like any
    // other change of rights.
    const int code
        = core.session() ? core.changeWithEvent(
              [&] {
                  return change(core.session(), roleId.toUtf8().constData(), appName.toUtf8().constData(),
                                cmdId.toUtf8().constData());
              },
              [&] {
                  return AuthWorker::AdminEvent{action, target, QString(), QString(),
                                                grant ? QStringLiteral("授予命令") : QStringLiteral("撤销命令")};
              })
                         : kNoSession;
    core.logIfDenied(code, action, target);
    return {op, sessionOutcome(code), opDetail(code)};
}

AppPermImportAnswer UserWork::importAppPermissions(const QString &appName, const QString &xmlPath)
{
    // A declaration hands out commands to roles: an administrator's act.
    return importDeclaration(appName, xmlPath, core.requireAdmin());
}

AppPermImportAnswer UserWork::importStartupPermissions(const QString &appName, const QString &xmlPath)
{
    // The station imports its own declaration before anybody can sign in; once a sign-in has been
    // tried, nobody stands behind a sessionless import any more.
    return importDeclaration(appName, xmlPath, core.signInTried() ? core.requireAdmin() : 0);
}

AppPermImportAnswer UserWork::importDeclaration(const QString &appName, const QString &xmlPath, int allowed)
{
    int count = 0;
    int code = allowed;
    core.logIfDenied(code, QStringLiteral("APP_PERM_IMPORT"), QStringLiteral("app:%1").arg(appName));
    // Without a signed-in user the import is the system's own act; the actor name stays empty
    // afterwards. The commands it hands to roles stand only with its event.
    if (code == 0)
        code = core.changeWithEvent(
            [&] {
                return orvik_auth_import_app_permissions(appName.toUtf8().constData(), xmlPath.toUtf8().constData(),
                                                         &count);
            },
            [&] {
                return AuthWorker::AdminEvent{QStringLiteral("APP_PERM_IMPORT"), QStringLiteral("app:%1").arg(appName),
                                              QString(), xmlPath, QStringLiteral("导入应用权限")};
            },
            core.actor().isEmpty() ? QStringLiteral("system") : QString());
    if (code != 0)
        count = 0;
    return {sessionOutcome(code), count};
}

AppCommandsAnswer UserWork::countAppCommands(const QString &appName)
{
    // Needs no session, like the import it decides on.
    int count = 0;
    const int code = orvik_auth_count_app_commands(appName.toUtf8().constData(), &count);
    return {authOutcome(code), count};
}

AppPermListAnswer UserWork::listAppPermissions(const QString &)
{
    return {authOutcome(0), {}};
}

CmdPermAnswer UserWork::checkCmdPermission(const QString &appName, const QString &cmdId)
{
    const int code = core.checkCommand(appName, cmdId);
    return {authOutcome(code), appName, cmdId, code == 0};
}

} // namespace sorvane
