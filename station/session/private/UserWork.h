// Users and their roles, roles, the commands roles hold and the import of an application's
// declared commands. Each runs on the worker thread and answers its request; every change stands
// only with its event.
#ifndef SORVANE_USERWORK_H
#define SORVANE_USERWORK_H

#include "EffectivePermissions.h"
#include "SessionTypes.h"
#include "UserAnswers.h"

#include <orvik_auth.h>

#include <QString>

#include <cstdint>

namespace sorvane {

class AuthWorker;

class UserWork
{
public:
    explicit UserWork(AuthWorker &worker) : core(worker) {}
    UserWork(const UserWork &) = delete;
    UserWork &operator=(const UserWork &) = delete;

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

private:
    // The user name of a user id, for naming the target of an audit event; empty without a session
    // or when the lookup fails (the library shows other users' records to administrators only).
    QString lookupUsername(const QString &userId) const;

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

    AuthWorker &core;
};

} // namespace sorvane

#endif // SORVANE_USERWORK_H
