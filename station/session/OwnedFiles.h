// The files the worker's libraries hold open or keep: the databases with their write-ahead log and
// shared-memory files, the key files, and the installation settings beside the authentication
// database. An export must never land on one of them: replacing one would cost the data it holds.
#ifndef SORVANE_OWNEDFILES_H
#define SORVANE_OWNEDFILES_H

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

    // Whether target, after links are resolved, names one of the files. Looked up at each call:
    // a -wal file or a key file may have appeared since the path was added.
    bool contains(const QString &target) const;

    // Whether an export may replace target: not one of the files, and either missing or a regular
    // file (a directory, a FIFO, a device or a link that leads nowhere is refused).
    bool mayReplace(const QString &target) const;

    // The path with every link resolved; for a path that does not exist yet, its directory resolved
    // and its name as given.
    static QString resolved(const QString &path);

private:
    QStringList resolvedFiles() const;

    QStringList authDatabases;
    QStringList databases;
    QStringList files;
};

} // namespace sorvane

#endif // SORVANE_OWNEDFILES_H
