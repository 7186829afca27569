// The permission view as the authentication library answers it, on the worker's session.
#include "EffectivePermissions.h"

#include "ErrorText.h"
#include "FieldText.h"

#include <orvik_auth.h>

#include <QByteArrayList>

#include <vector>

namespace sorvane {

EffectivePermissions EffectivePermissions::read(orvik_auth_session *session, const QString &userId)
{
    return readRoles(session, userId, nullptr);
}

EffectivePermissions EffectivePermissions::readGranted(orvik_auth_session *session, const QString &userId,
                                                       const QStringList &roleIds, const QString &grantName)
{
    EffectivePermissions out = readRoles(session, userId, &roleIds);
    out.grantName = grantName;
    return out;
}

// With roleIds, those roles; without, the user's own.
EffectivePermissions EffectivePermissions::readRoles(orvik_auth_session *session, const QString &userId,
                                                     const QStringList *roleIds)
{
    EffectivePermissions out;
    QByteArrayList ids;
    std::vector<const char *> idTexts;
    if (roleIds) {
        for (const QString &id : *roleIds)
            ids << id.toUtf8();
        for (const QByteArray &id : ids)
            idTexts.push_back(id.constData());
    }
    orvik_auth_role *roles = nullptr;
    int roleCount = 0;
    orvik_auth_command *commands = nullptr;
    int commandCount = 0;
    // The library reads the user's own roles for a null list: an empty one is a list all the same.
    static const char *const kNoRoles[] = {""};
    const char *const *asked = roleIds ? (idTexts.empty() ? kNoRoles : idTexts.data()) : nullptr;
    const int code = orvik_auth_user_permission_view(session, userId.toUtf8().constData(), asked, int(idTexts.size()),
                                                     &roles, &roleCount, &commands, &commandCount);
    if (code != 0) {
        out.ok = false;
        out.error = authErrorText(code);
        return out;
    }
    for (int i = 0; i < roleCount; ++i) {
        out.roleIds << readFieldText(roles[i].role_id);
        // A role that is gone has no name, and names nothing.
        const QString name = readFieldText(roles[i].role_name);
        if (!name.isEmpty())
            out.roleNames << name;
    }
    for (int i = 0; i < commandCount; ++i) {
        CmdInfo cmd;
        cmd.permissionId = commands[i].permission_id;
        cmd.appName = readFieldText(commands[i].app_name);
        cmd.cmdId = readFieldText(commands[i].cmd_id);
        cmd.cmdName = readFieldText(commands[i].cmd_name);
        out.active << cmd;
        if (commands[i].granted)
            out.granted << cmd;
    }
    orvik_auth_role_list_free(roles, roleCount);
    orvik_auth_free_commands(commands);
    // Only roles grant commands: without any, none is listed.
    if (out.roleIds.isEmpty())
        out.active.clear();
    out.ok = true;
    return out;
}

} // namespace sorvane
