/*
 * Collects paths into four lists with no empty entries or duplicates. exportGuard turns them into
 * native path strings. That covers each database with its -wal and -shm files under both its given
 * and canonical name, and beside each auth database the two settings files plus the key and CA
 * files the settings name. It also adds the program's own file, then the program folder and the
 * listed folders.
 */
#include "OwnedFiles.h"

#include <install_settings.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

namespace sorvane {

namespace {

const char *const kStationSettingsFile = "halvo_station.conf";

void addOnce(QStringList &list, const QString &path)
{
    if (!path.isEmpty() && !list.contains(path))
        list << path;
}

// The files that the settings file beside the authentication database names: the secret key file
// (or its default) and the directory's CA certificates when set.
QStringList namedBySettings(const QString &settingsPath)
{
    const std::string settings = QFile::encodeName(settingsPath).toStdString();
    InstallSettings values;
    const bool read = install_settings_read(settings, &values) == kInstallOk;
    QStringList out;
    // When the settings cannot be read, the default key file is still listed; the CA file appears
    // only when read and set.
    const std::string key
        = read ? values.get(kInstallKeySecretKeyFile, kInstallDefaultKeyFile) : kInstallDefaultKeyFile;
    const std::string ca = read ? values.get(kInstallKeyLdapCaFile, "") : std::string();
    for (const std::string &name : {key, ca}) {
        if (!name.empty())
            out << QFile::decodeName(QByteArray::fromStdString(install_settings_resolve(settings, name)));
    }
    return out;
}

} // namespace

void OwnedFiles::addAuthDatabase(const QString &path)
{
    addOnce(authDatabases, path);
}

void OwnedFiles::addDatabase(const QString &path)
{
    addOnce(databases, path);
}

void OwnedFiles::addFile(const QString &path)
{
    addOnce(files, path);
}

void OwnedFiles::addFolder(const QString &path)
{
    addOnce(folders, path);
}

// On Windows the path uses backslashes and UTF-8; elsewhere it is encoded in the local 8-bit file
// encoding.
std::string OwnedFiles::nativePath(const QString &path)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(path).toUtf8().toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

ExportGuard OwnedFiles::exportGuard() const
{
    ExportGuard guard;
    auto add = [&guard](const QString &path) { guard.files.push_back(nativePath(path)); };
    auto addDb = [&add](const QString &path) {
        // SQLite keeps its side files beside the database's real name, links resolved.
        QStringList names{path};
        // canonicalFilePath is empty for a missing file, and addOnce drops it, so only the given
        // path is listed then.
        addOnce(names, QFileInfo(path).canonicalFilePath());
        for (const QString &db : names) {
            add(db);
            add(db + QStringLiteral("-wal"));
            add(db + QStringLiteral("-shm"));
        }
    };
    for (const QString &db : authDatabases) {
        addDb(db);
        const QDir dir = QFileInfo(db).absoluteDir();
        const QString settings = dir.filePath(QString::fromLatin1(kInstallSettingsFile));
        add(settings);
        add(dir.filePath(QString::fromLatin1(kStationSettingsFile)));
        for (const QString &named : namedBySettings(settings))
            add(named);
    }
    for (const QString &db : databases)
        addDb(db);
    for (const QString &file : files)
        add(file);
    // Without a QCoreApplication instance, the program file and program folder are left out.
    if (QCoreApplication::instance()) {
        add(QCoreApplication::applicationFilePath());
        guard.programFolder = nativePath(QCoreApplication::applicationDirPath());
    }
    for (const QString &folder : folders)
        guard.folders.push_back(nativePath(folder));
    return guard;
}

} // namespace sorvane
