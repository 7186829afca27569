// Start-up's import of the station's permission declaration ("data/Brask.xml" beside the program):
// imported when it changed since the last successful import, which the modification time of the
// marker "data/.brask_xml_imported" records, or when the authentication database holds no active
// command of the application whatever the marker says. The worker imports it right after opening
// the stores; the result is reported on standard error at this step's place in start-up.
#ifndef SORVANE_PERMISSIONIMPORT_H
#define SORVANE_PERMISSIONIMPORT_H

#include "AnswerWait.h"

#include <QString>

namespace sorvane {

struct StartupStores;

enum class PermissionImportOutcome {
    Missing,   // no declaration
    Unchanged, // the marker is not older than the declaration, and the database holds commands
    Imported,
    Failed, // the import answered an error; the marker stays as it was
};

class PermissionImport
{
public:
    // Compares the declaration's and the marker's times; the worker's answers are read from steps.
    PermissionImport(StartupSteps *steps, const QString &programDir, const QString &appName);

    // Asks the stores' opening to import the declaration as decided.
    void requestWith(StartupStores &stores) const;
    // Waits for what was asked, reports it and, after an import, rewrites the marker.
    PermissionImportOutcome finish();

private:
    QString appName;
    QString declaration;
    QString marker;
    bool found = false;
    bool markedCurrent = false; // the marker is at least as new as the declaration
    StartupSteps *steps;
};

} // namespace sorvane

#endif // SORVANE_PERMISSIONIMPORT_H
