// How the station reaches its SQLite stores beside the libraries' own connections: how long a
// statement waits for a lock that another connection holds, and whether a store can be written.
#ifndef SORVANE_STOREACCESS_H
#define SORVANE_STOREACCESS_H

#include <QString>

namespace sorvane {

// The longest that a statement of the station waits for another connection's lock, sized for the
// slowest machine the station runs on: on two busy cores under a sanitizer a write that holds the
// lock for a permission import or a schema takes many seconds, and a wait that gives up first ends
// a start that would have succeeded.
inline constexpr int kStoreWaitMs = 30000;

// 0 when the existing database at path can be written, else SQLite's code for why not: a read-only
// file or mount (SQLITE_READONLY), a folder in which its journal cannot be made (SQLITE_CANTOPEN),
// a lock that outlasted kStoreWaitMs (SQLITE_BUSY). Takes the write lock and changes nothing.
int storeWriteCode(const QString &path);

} // namespace sorvane

#endif // SORVANE_STOREACCESS_H
