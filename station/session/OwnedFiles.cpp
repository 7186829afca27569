#include "OwnedFiles.h"

#include <install_settings.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace sorvane {

namespace {

const char *const kStationSettingsFile = "halvo_station.conf";

// Windows file names do not tell case apart.
#ifdef _WIN32
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

void addOnce(QStringList &list, const QString &path)
{
    if (!path.isEmpty() && !list.contains(path, kPathCase))
        list << path;
}

// The secret key file that the settings file beside the database names (or its default).
QString secretKeyFile(const QString &settingsPath)
{
    const std::string settings = QFile::encodeName(settingsPath).toStdString();
    InstallSettings values;
    std::string name = kInstallDefaultKeyFile;
    if (install_settings_read(settings, &values) == kInstallOk)
        name = values.get(kInstallKeySecretKeyFile, kInstallDefaultKeyFile);
    if (name.empty())
        return QString();
    return QFile::decodeName(QByteArray::fromStdString(install_settings_resolve(settings, name)));
}

// The real path of an existing file or directory, every link resolved; empty when it cannot be
// resolved (it does not exist, or a link on the way leads nowhere).
QString canonicalExisting(const QString &path)
{
#ifdef _WIN32
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // Backup semantics let the handle name a directory as well.
    const HANDLE handle = CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return QString();
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= buffer.size())
        return QString();
    QString real = QString::fromWCharArray(buffer.data(), static_cast<int>(length));
    if (real.startsWith(QLatin1String("\\\\?\\UNC\\")))
        real = QLatin1String("\\\\") + real.mid(8);
    else if (real.startsWith(QLatin1String("\\\\?\\")))
        real = real.mid(4);
    return QDir::fromNativeSeparators(real);
#else
    char *real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return QString();
    const QString out = QFile::decodeName(real);
    std::free(real);
    return out;
#endif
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

QString OwnedFiles::resolved(const QString &path)
{
    const QFileInfo info(path);
    const QString real = canonicalExisting(info.absoluteFilePath());
    if (!real.isEmpty())
        return real;
    const QString dir = canonicalExisting(info.absolutePath());
    return QDir::cleanPath((dir.isEmpty() ? info.absolutePath() : dir) + QLatin1Char('/') + info.fileName());
}

QStringList OwnedFiles::resolvedFiles() const
{
    QStringList out;
    auto add = [&out](const QString &path) { addOnce(out, resolved(path)); };
    auto addDb = [&add](const QString &path) {
        // SQLite keeps its side files beside the database's real name, links resolved.
        for (const QString &db : {path, resolved(path)}) {
            add(db);
            add(db + QStringLiteral("-wal"));
            add(db + QStringLiteral("-shm"));
        }
    };
    for (const QString &db : authDatabases) {
        addDb(db);
        const QString dir = QFileInfo(db).absolutePath();
        const QString settings = QDir(dir).filePath(QString::fromLatin1(kInstallSettingsFile));
        add(settings);
        add(QDir(dir).filePath(QString::fromLatin1(kStationSettingsFile)));
        const QString key = secretKeyFile(settings);
        if (!key.isEmpty())
            add(key);
    }
    if (QCoreApplication::instance())
        add(QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kStationSettingsFile)));
    for (const QString &db : databases)
        addDb(db);
    for (const QString &file : files)
        add(file);
    return out;
}

bool OwnedFiles::contains(const QString &target) const
{
    return resolvedFiles().contains(resolved(target), kPathCase);
}

bool OwnedFiles::mayReplace(const QString &target) const
{
    const QFileInfo info(target);
    if (info.isSymLink() && !info.exists())
        return false;
    if (info.exists() && !info.isFile())
        return false;
    return !contains(target);
}

} // namespace sorvane
