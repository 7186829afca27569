// The measurement database: one SQLite file holding every stored result, each under a record id of
// its own. Main thread only; the connection lives from open() to destruction.
#ifndef SORVANE_MEASUREMENTSTORE_H
#define SORVANE_MEASUREMENTSTORE_H

#include "MeasurementResult.h"

#include <QList>
#include <QString>

struct sqlite3;

namespace sorvane {

class MeasurementStore
{
public:
    MeasurementStore();
    ~MeasurementStore();
    MeasurementStore(const MeasurementStore &) = delete;
    MeasurementStore &operator=(const MeasurementStore &) = delete;

    // Opens or creates the database at path and makes sure its table exists; 0 on success, else
    // SQLite's code, and the store stays unopened. A second call replaces the connection.
    int open(const QString &path);
    bool isOpen() const { return db != nullptr; }

    // Stores one result; answers its new record id "MEAS-<ms>-<counter>", or an empty string when
    // nothing was stored (every attempt on an open store uses up a counter value).
    QString insert(const MeasurementResult &result);

    // Every stored result, oldest first (equal times by record id). *code (when given) is 0 for the
    // whole history, else SQLite's code: the list then ends where the read stopped (SQLITE_MISUSE,
    // with nothing printed, for an unopened store).
    QList<MeasurementResult> loadAll(int *code = nullptr) const;

private:
    QString nextRecordId();

    sqlite3 *db = nullptr;
    int recordCounter = 0;
};

} // namespace sorvane

#endif // SORVANE_MEASUREMENTSTORE_H
