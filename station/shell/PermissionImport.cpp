#include "PermissionImport.h"

#include "AnswerWait.h"
#include "SessionManager.h"
#include "StartupLog.h"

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
        startupLog("CMD permissions already imported, skipping");
        return PermissionImportOutcome::Unchanged;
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

    QFile file(marker);
    const QByteArray stamp = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(stamp) != stamp.size()
        || !file.flush()) {
        // Without a marker the next start imports again; that costs time, nothing else.
        startupLog("import marker " + marker.toLocal8Bit() + " cannot be written: code="
                   + QByteArray::number(int(file.error())));
    }
    return PermissionImportOutcome::Imported;
}

} // namespace sorvane
