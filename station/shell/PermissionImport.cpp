/*
 * The constructor decides from file times alone whether the declaration looks imported already.
 * requestWith hands that decision to the opening of the stores, and finish reads the worker's
 * answers from the shared startup steps, blocking until they arrive. Calls go in that order:
 * construct, requestWith before the stores open, then finish. After a successful import, finish
 * writes the current time into the marker. Later starts compare only the marker's modification
 * time, not its content.
 */
#include "PermissionImport.h"

#include "SessionManager.h"
#include "StartupLog.h"

#include <owned_file.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace sorvane {

PermissionImport::PermissionImport(StartupSteps *startupSteps, const QString &programDir, const QString &app)
    : appName(app), steps(startupSteps)
{
    const QDir dir(programDir);
    declaration = dir.filePath(QStringLiteral("data/Brask.xml"));
    marker = dir.filePath(QStringLiteral("data/.brask_xml_imported"));
    const QFileInfo declarationInfo(declaration);
    found = declarationInfo.exists();
    const QFileInfo markerInfo(marker);
    // Equal times count as current. A missing declaration is never marked current, so finish
    // reports Missing before it looks at the marker.
    markedCurrent = found && markerInfo.exists() && declarationInfo.lastModified() <= markerInfo.lastModified();
}

void PermissionImport::requestWith(StartupStores &stores) const
{
    stores.appName = appName;
    // An absent declaration is passed as an empty path, not as its expected location.
    stores.declaration = found ? declaration : QString();
    stores.importMarker = marker;
    // The marker travels with the program folder; the database it speaks of may not.
    stores.declarationOnlyWithoutCommands = markedCurrent;
}

PermissionImportOutcome PermissionImport::finish()
{
    if (!found) {
        startupLog("CMD permission XML not found: " + declaration.toLocal8Bit());
        return PermissionImportOutcome::Missing;
    }
    if (markedCurrent) {
        // The command count is awaited only when the marker looks current. It decides whether the
        // database still needs the import.
        const StartupStep counted = steps->wait(StartupStep::CommandsCounted);
        // A failed count is handled like a nonzero one: the import is skipped rather than run on
        // an uncertain answer.
        if (!counted.outcome.ok() || counted.count > 0) {
            startupLog("CMD permissions already imported, skipping");
            return PermissionImportOutcome::Unchanged;
        }
        startupLog("no CMD permissions of " + appName.toLocal8Bit() + " in the database; importing");
    }

    // Reached when the marker is stale or absent, or when the count came back as 0.
    const StartupStep imported = steps->wait(StartupStep::PermissionsImported);
    if (!imported.outcome.ok()) {
        startupLog("import CMD permissions failed: code=" + QByteArray::number(imported.outcome.code));
        return PermissionImportOutcome::Failed;
    }
    startupLog("imported " + QByteArray::number(imported.count) + " CMD permissions from " + declaration.toLocal8Bit());

    const QByteArray stamp = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    // Put in place whole: a link planted at the marker's name is replaced, never written through.
    int error = 0;
    // error receives an errno value, which the log line below turns into text through strerror.
    if (halvo_file::write_whole_private(QFile::encodeName(marker).constData(), stamp.constData(), size_t(stamp.size()),
                                        halvo_file::Place::Replace, &error)
        != halvo_file::kWritten) {
        // Without a marker the next start imports again; that costs time, nothing else.
        startupLog("import marker " + marker.toLocal8Bit() + " cannot be written: code=" + QByteArray::number(error)
                   + " (" + QByteArray(std::strerror(error)) + ")");
    }
    // Imported is returned even when the marker could not be written.
    return PermissionImportOutcome::Imported;
}

} // namespace sorvane
