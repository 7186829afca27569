// Reads, for one user, the roles that give him his rights (his own, or those of the grants that the
// library's sign-in rule lets count) and the active commands their permission sets grant, through
// the authentication library's permission view. Only the session worker calls it, on its session,
// after the same administrator check as every user operation.
#ifndef SORVANE_EFFECTIVEPERMISSIONS_H
#define SORVANE_EFFECTIVEPERMISSIONS_H

#include "SessionTypes.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct orvik_auth_session;

namespace sorvane {

// One declared command as read from the database.
struct CmdInfo
{
    int permissionId = 0;
    QString appName;
    QString cmdId;
    QString cmdName;
};

struct EffectivePermissions
{
    bool ok = false;        // false: the library could not read the view
    QString error;          // the library's answer when not ok
    QStringList roleIds;    // the roles that count: the user's own, or his effective grants' ones
    QStringList roleNames;  // one per role id that has a role row
    QList<CmdInfo> active;  // every active command, by permission id
    QList<CmdInfo> granted; // the active commands whose bit those roles hold
    // Where the library's sign-in rule says the rights come from; Undetermined when it was not asked.
    PermissionSource source = PermissionSource::Undetermined;
    QString grantName; // the container or group whose grants count, when grants give the rights

    // Reads userId's own roles; commands are listed only when he holds a role.
    static EffectivePermissions read(orvik_auth_session *session, const QString &userId);
    // The same for the roles of the effective grants of grantName, as the library named them.
    static EffectivePermissions readGranted(orvik_auth_session *session, const QString &userId,
                                            const QStringList &roleIds, const QString &grantName);

private:
    static EffectivePermissions readRoles(orvik_auth_session *session, const QString &userId,
                                          const QStringList *roleIds);
};

} // namespace sorvane

Q_DECLARE_METATYPE(sorvane::EffectivePermissions)

#endif // SORVANE_EFFECTIVEPERMISSIONS_H
