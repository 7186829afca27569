// Reads, for one user, the roles he holds himself and the active commands their permission sets
// grant, from the authentication database. Only the session worker calls it, after the same
// administrator check as every user operation. The file is opened read-only (never created), waits
// up to 5 s for a writer's lock, and is closed before the answer returns.
#ifndef SORVANE_EFFECTIVEPERMISSIONS_H
#define SORVANE_EFFECTIVEPERMISSIONS_H

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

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
    bool ok = false;         // false: the file could not be opened or a query failed
    bool openFailed = false; // the failure was the open itself
    QString error;           // SQLite's message when not ok
    QStringList roleIds;     // the user's own roles, in the order the database returned them
    QStringList roleNames;   // one per role id that has a role row
    QList<CmdInfo> active;   // every active command, by permission id
    QList<CmdInfo> granted;  // the active commands whose bit the user's roles hold

    // Reads userId's roles; the role and command queries run only when he holds a role.
    static EffectivePermissions read(const QString &dbPath, const QString &userId);
};

} // namespace sorvane

Q_DECLARE_METATYPE(sorvane::EffectivePermissions)

#endif // SORVANE_EFFECTIVEPERMISSIONS_H
