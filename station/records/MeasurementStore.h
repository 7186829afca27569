// The measurement database: one SQLite file holding every stored result, each under a record id of
// its own. Main thread only; the connection lives from open() to destruction.
#ifndef SORVANE_MEASUREMENTSTORE_H
#define SORVANE_MEASUREMENTSTORE_H

#include "MeasurementResult.h"

#include <QList>
#include <QString>

#include <functional>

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

    // Stores one result; answers its new record id "MEAS-<ms>-<counter>-<16 random hex digits>", or
    // an empty string when nothing was stored (every attempt on an open store uses up a counter value).
    QString insert(const MeasurementResult &result);

    // A new record id for a result that is sealed before it is stored; empty for an unopened store.
    QString drawRecordId();

    // Stores one result under recordId, its created_at now; true when the row is there afterwards.
    // A row of that id already there counts as stored only when keepExisting is set (a sealed row
    // restored meanwhile); otherwise it is a failure, reported as for any other. *code (when given)
    // is 0, else SQLite's code (SQLITE_MISUSE for an unopened store).
    bool insertAs(const QString &recordId, const MeasurementResult &result, bool keepExisting = false,
                  int *code = nullptr);

    // The highest number n of a stored sample id "S-n", 0 when none is stored (or the store is not
    // open); *code (when given) is 0, else SQLite's code.
    qint64 highestSampleNumber(int *code = nullptr) const;

    // The next sample number n of an id "S-n", handed out once in this file to whichever process
    // asks: above every number handed out before and every stored id. 0 when none can be claimed,
    // *code (when given) then SQLite's code, else 0.
    qint64 claimSampleNumber(int *code = nullptr);

    // Whether a row with recordId is stored; *code (when given) is 0, else SQLite's code.
    bool contains(const QString &recordId, int *code = nullptr) const;

    // Every stored row with its record id, in record id order, handed to visit one at a time; stops
    // when visit answers false. 0 when every row was read (or visit stopped), else SQLite's code.
    int forEachByRecordId(const std::function<bool(const QString &recordId, const MeasurementResult &)> &visit) const;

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
