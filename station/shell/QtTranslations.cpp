/*
 * Tries each folder in turn, Qt's own translations path first, and keeps the first translator that
 * both loads the catalogue and installs. The translator is parented to the application, so an
 * installed one lives as long as the application does.
 */
#include "QtTranslations.h"

#include "StartupLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace sorvane {

bool installQtTranslations(QCoreApplication *application)
{
    if (application == nullptr)
        return false;
    const QString catalogue = QStringLiteral("qtbase_zh_CN");
    const QStringList folders = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                 QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
    auto *translator = new QTranslator(application);
    for (const QString &folder : folders) {
        if (translator->load(catalogue, folder) && QCoreApplication::installTranslator(translator))
            return true;
    }
    // A translator that loaded nowhere is freed at once instead of waiting for the application's
    // end.
    delete translator;
    startupLog("Qt translations " + catalogue.toLocal8Bit() + " not found; Qt's own texts stay English");
    return false;
}

} // namespace sorvane
