// Imports the station's permission declaration ("data/Brask.xml" beside the program) through the
// session manager when it changed since the last successful import, which the modification time of
// the marker "data/.brask_xml_imported" records, or when the authentication database holds no active
// command of the application whatever the marker says. Waits for the answers; reports on standard
// error.
#ifndef SORVANE_PERMISSIONIMPORT_H
#define SORVANE_PERMISSIONIMPORT_H

#include <QString>

namespace sorvane {

class SessionManager;

enum class PermissionImportOutcome {
    Missing,   // no declaration
    Unchanged, // the marker is not older than the declaration
    Imported,
    Failed,    // the import answered an error; the marker stays as it was
};

PermissionImportOutcome importPermissionsIfChanged(SessionManager *manager, const QString &programDir,
                                                   const QString &appName);

} // namespace sorvane

#endif // SORVANE_PERMISSIONIMPORT_H
