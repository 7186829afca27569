#include "StoreAccess.h"

#include <sqlite3.h>

namespace sorvane {

int storeWriteCode(const QString &path)
{
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kStoreWaitMs);
        // SQLite falls back to reading a file it may not write without saying so at the open.
        if (sqlite3_db_readonly(db, "main") == 1)
            rc = SQLITE_READONLY;
    }
    // Rewriting the header field with its own value makes a rollback journal, or takes the write-ahead
    // log's write lock, as every write does; rolled back, it leaves the file as it was.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &stmt, nullptr);
        const int version = rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
        sqlite3_finalize(stmt);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, QByteArray("PRAGMA user_version = " + QByteArray::number(version) + ";").constData(),
                              nullptr, nullptr, nullptr);
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return rc;
}

} // namespace sorvane
