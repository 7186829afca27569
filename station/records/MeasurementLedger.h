// The stored measurements held against the records the measurement chain seals for them. A result
// is sealed before it is stored, and none is stored before an earlier sealed one, so a write cut
// short or failed can only leave records after the one of the store's newest row: those rows are
// restored from their records. Every other record must have its row, and every row must hold what
// its record sealed. Runs where the chain handle lives (the session worker), on a store connection
// of its own and the chain handle's cursors.
#ifndef SORVANE_MEASUREMENTLEDGER_H
#define SORVANE_MEASUREMENTLEDGER_H

#include "MeasurementStore.h"

#include <QString>

struct orvik_integrity_ctx;

namespace sorvane {

class MeasurementLedger
{
public:
    // What a restore or a comparison found: code 0, or -14 with the record concerned.
    struct Finding
    {
        int code = 0;
        qlonglong sequence = 0; // chain sequence of the record, 0 for a row that has none
        QString recordId;
        QString sampleId;       // empty when the record cannot be read
        qlonglong compared = 0; // rows compared with their records (comparison only)
        qlonglong restored = 0; // rows restored from their records (restore only)
    };

    static constexpr int kTampered = -14;

    MeasurementLedger() = default;
    MeasurementLedger(const MeasurementLedger &) = delete;
    MeasurementLedger &operator=(const MeasurementLedger &) = delete;

    // Opens the store at storePath (its table made when missing) beside the chain's open handle
    // (not owned); 0 or SQLite's code.
    int open(const QString &storePath, orvik_integrity_ctx *chain);
    bool isOpen() const { return chain != nullptr; }

    // Restores the rows of the sealed records after the newest one that has its row, oldest first,
    // as the records hold them. -14 when one of them does not verify or is not a measurement
    // record; SQLite's code when the store cannot be read or written, the chain's when it cannot be read.
    Finding restorePending();

    // Compares every stored row with the record sealed under its record id, and finds records
    // without a row: 0, -14 with the first record in record id order that fails, or a database code
    // (SQLite's for the store, the chain's for the chain).
    Finding compare() const;

private:
    MeasurementStore store;
    orvik_integrity_ctx *chain = nullptr;
};

} // namespace sorvane

#endif // SORVANE_MEASUREMENTLEDGER_H
