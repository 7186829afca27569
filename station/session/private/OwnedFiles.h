// The files the worker's libraries hold open or keep: the databases with their write-ahead log and
// shared-memory files, the key files, and the installation settings beside the authentication
// database; and the folders whose every file is the station's own, the program's folder always
// among them. An export must never land on one of them: replacing one would cost the data it holds.
#ifndef SORVANE_OWNEDFILES_H
#define SORVANE_OWNEDFILES_H

#include "ExportFile.h"

#include <QString>
#include <QStringList>

namespace sorvane {

class OwnedFiles
{
public:
    // The authentication database; its settings file and the files that file names go with it.
    void addAuthDatabase(const QString &path);
    // A SQLite database, with its -wal and -shm files.
    void addDatabase(const QString &path);
    // A plain file, such as a key file.
    void addFile(const QString &path);
    // A folder, with everything under it.
    void addFolder(const QString &path);

    // What an export must leave alone, looked up at each call: a -wal file or a key file may have
    // appeared since its path was added.
    ExportGuard exportGuard() const;

    // A path as the export writer takes it.
    static std::string nativePath(const QString &path);

private:
    QStringList authDatabases;
    QStringList databases;
    QStringList files;
    QStringList folders;
};

} // namespace sorvane

#endif // SORVANE_OWNEDFILES_H
