#include "PermissionImport.h"

#include "AnswerWait.h"
#include "SessionManager.h"
#include "StartupLog.h"

#include <owned_file.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sorvane {

PermissionImportOutcome importPermissionsIfChanged(SessionManager *manager, const QString &programDir,
                                                   const QString &appName)
{
    const QDir dir(programDir);
    const QString declaration = dir.filePath(QStringLiteral("data/Brask.xml"));
    const QString marker = dir.filePath(QStringLiteral("data/.brask_xml_imported"));
    const QFileInfo declarationInfo(declaration);
    if (!declarationInfo.exists()) {
        startupLog("CMD permission XML not found: " + declaration.toLocal8Bit());
        return PermissionImportOutcome::Missing;
    }
    const QFileInfo markerInfo(marker);
    if (markerInfo.exists() && declarationInfo.lastModified() <= markerInfo.lastModified()) {
        // The marker travels with the program folder; the database it speaks of may not.
        int countCode = -1;
        int commands = 0;
        waitForAnswer(
            manager, &SessionManager::appCommandsCounted,
            [&](int answerCode, int answerCount) {
                countCode = answerCode;
                commands = answerCount;
            },
            [&] { manager->countAppCommands(appName); });
        if (countCode != 0 || commands > 0) {
            startupLog("CMD permissions already imported, skipping");
            return PermissionImportOutcome::Unchanged;
        }
        startupLog("no CMD permissions of " + appName.toLocal8Bit() + " in the database; importing");
    }

    int code = -1;
    int count = 0;
    waitForAnswer(
        manager, &SessionManager::appPermImported,
        [&](int answerCode, int answerCount) {
            code = answerCode;
            count = answerCount;
        },
        [&] { manager->importStartupPermissions(appName, declaration); });
    if (code != 0) {
        startupLog("import CMD permissions failed: code=" + QByteArray::number(code));
        return PermissionImportOutcome::Failed;
    }
    startupLog("imported " + QByteArray::number(count) + " CMD permissions from " + declaration.toLocal8Bit());

    const QByteArray stamp = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    // Put in place whole: a link planted at the marker's name is replaced, never written through.
    if (halvo_file::write_whole_private(QFile::encodeName(marker).constData(), stamp.constData(),
                                        size_t(stamp.size()), halvo_file::Place::Replace)
        != halvo_file::kWritten) {
        // Without a marker the next start imports again; that costs time, nothing else.
        startupLog("import marker " + marker.toLocal8Bit() + " cannot be written");
    }
    return PermissionImportOutcome::Imported;
}

} // namespace sorvane
