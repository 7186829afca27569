#include "StationHistory.h"

#include "StoreAccess.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace sorvane {

namespace {

// Events that start-up itself writes before anybody can sign in: the permission declaration
// imported under the station's own name. A new installation whose setup was cancelled has them.
constexpr char kUseEvents[]
    = "SELECT COUNT(*) FROM audit_events WHERE NOT (username = 'system' AND action = 'APP_PERM_IMPORT');";
constexpr char kAllEvents[] = "SELECT COUNT(*) FROM audit_events;";
constexpr char kChainRecords[] = "SELECT COUNT(*) FROM integrity_records;";

// Counts with each query in the database at path, read-only; false when the file is missing or a
// count cannot be read.
template<size_t N>
bool countIn(const QString &path, const char *const (&queries)[N], sqlite3_int64 (&counts)[N])
{
    if (!QFileInfo(path).isFile())
        return false;
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    if (ok)
        sqlite3_busy_timeout(db, kStoreWaitMs);
    for (size_t i = 0; ok && i < N; ++i) {
        sqlite3_stmt *stmt = nullptr;
        ok = sqlite3_prepare_v2(db, queries[i], -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
        if (ok)
            counts[i] = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return ok;
}

} // namespace

StationRecords recordsOfUse(const QString &auditDb, const QString &auditChainDb, const QString &measurementChainDb)
{
    const char *const eventQueries[] = {kUseEvents, kAllEvents};
    sqlite3_int64 events[] = {0, 0};
    const bool eventsRead = countIn(auditDb, eventQueries, events);
    if (eventsRead && events[0] > 0)
        return StationRecords::AuditTrail;
    // A chain that seals more than its first record and the start-up's events has lost rows that
    // were written in use, or the trail's database itself.
    const char *const chainQueries[] = {kChainRecords};
    sqlite3_int64 sealed[] = {0};
    if (countIn(auditChainDb, chainQueries, sealed) && sealed[0] - 1 > (eventsRead ? events[1] : 0))
        return StationRecords::AuditTrail;
    if (countIn(measurementChainDb, chainQueries, sealed) && sealed[0] > 1)
        return StationRecords::MeasurementChain;
    return StationRecords::None;
}

bool databaseAbsent(const QString &path)
{
    const QFileInfo file(path);
    return !file.exists() || (file.isFile() && file.size() == 0);
}

} // namespace sorvane
