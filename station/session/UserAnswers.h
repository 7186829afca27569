// The answers of the session bridge's user, role and application command permission requests: each
// carries the outcome of its request and the typed values it read.
#ifndef SORVANE_USERANSWERS_H
#define SORVANE_USERANSWERS_H

#include "EffectivePermissions.h"
#include "Outcome.h"
#include "SessionTypes.h"

#include <QList>
#include <QString>

namespace sorvane {

// Every user with its roles, after the directory containers that hold role grants; no rows when
// the list was refused.
struct UsersAnswer
{
    Outcome outcome;
    QList<UserInfo> users;
};

struct UserCreatedAnswer
{
    Outcome outcome;
    QString username; // as it was asked for, also when refused
    QString userId;
    // The password the library drew for the new account, to be shown to the administrator once.
    QString tempPassword;
    bool roleRequested = false;
    Outcome roleOutcome; // of the role assignment asked for with the account
};

enum class UserOp { Reset, Status, Delete };

struct UserOpAnswer
{
    UserOp op = UserOp::Reset;
    QString userId;
    Outcome outcome;
    // After a successful reset of a local account, the password drawn for it, to be shown to the
    // administrator once; empty for every other answer.
    QString tempPassword;
};

enum class UserRoleOp { Assign, Revoke };

struct UserRoleOpAnswer
{
    UserRoleOp op = UserRoleOp::Assign;
    Outcome outcome;
    QString detail;
};

struct PermissionsAnswer
{
    Outcome outcome;
    QString userId;
    EffectivePermissions perms;
};

// Every role; none when the list was refused.
struct RolesAnswer
{
    Outcome outcome;
    QList<RoleInfo> roles;
};

enum class RoleOp { Create, Delete, GrantCommand, RevokeCommand };

struct RoleOpAnswer
{
    RoleOp op = RoleOp::Create;
    Outcome outcome;
    QString detail;
};

// Answer of SessionManager::importAppPermissions and importStartupPermissions: the commands imported.
struct AppPermImportAnswer
{
    Outcome outcome;
    int count = 0;
};

struct AppPermListAnswer
{
    Outcome outcome;
    QList<AppPermission> perms;
};

// Answer of SessionManager::countAppCommands: the application's active commands.
struct AppCommandsAnswer
{
    Outcome outcome;
    int count = 0;
};

// Answer of SessionManager::checkCmdPermission: granted only with a successful outcome.
struct CmdPermAnswer
{
    Outcome outcome;
    QString appName;
    QString cmdId;
    bool granted = false;
};

} // namespace sorvane

#endif // SORVANE_USERANSWERS_H
