// The measurement ledger: restores scan the chain from its newest record, comparisons walk the
// store and the chain's cursor side by side in record id order, so that no row is looked up alone
// and no signature is checked twice (the chain's own verification checks them all). Prints nothing.
#include "MeasurementLedger.h"

#include "IntegrityRecord.h"

#include <orvik_integrity.h>

#include <QByteArray>
#include <QList>

#include <sqlite3.h>

namespace sorvane {

namespace {

MeasurementLedger::Finding failed(int code)
{
    MeasurementLedger::Finding f;
    f.code = code;
    return f;
}

// A chain cursor closed on every path.
struct Cursor
{
    orvik_integrity_cursor *handle = nullptr;
    ~Cursor() { orvik_integrity_cursor_close(handle); }
};

// A record read from a cursor, released on every path.
struct Record
{
    orvik_integrity_record rec{};
    ~Record() { orvik_integrity_record_free(&rec); }
    QByteArray payload() const
    {
        return QByteArray::fromRawData(reinterpret_cast<const char *>(rec.payload), qsizetype(rec.payload_len));
    }
};

} // namespace

int MeasurementLedger::open(const QString &storePath, orvik_integrity_ctx *chainCtx)
{
    chain = nullptr;
    if (!chainCtx)
        return SQLITE_MISUSE;
    const int rc = store.open(storePath);
    if (rc != SQLITE_OK)
        return rc;
    chain = chainCtx;
    return SQLITE_OK;
}

MeasurementLedger::Finding MeasurementLedger::restorePending()
{
    if (!chain)
        return failed(SQLITE_MISUSE);
    QList<QString> pending; // newest first
    {
        Cursor records;
        int rc = orvik_integrity_cursor_open(chain, ORVIK_INTEGRITY_NEWEST_FIRST, &records.handle);
        if (rc != ORVIK_INTEGRITY_OK)
            return failed(rc);
        Record next;
        while ((rc = orvik_integrity_cursor_next(records.handle, &next.rec)) == ORVIK_INTEGRITY_OK) {
            const QString recordId = QString::fromUtf8(next.rec.record_id);
            orvik_integrity_record_free(&next.rec);
            int code = SQLITE_OK;
            const bool stored = store.contains(recordId, &code);
            if (code != SQLITE_OK)
                return failed(code);
            if (stored)
                break;
            pending.append(recordId);
        }
        if (rc != ORVIK_INTEGRITY_OK && rc != ORVIK_INTEGRITY_ERR_NOT_FOUND)
            return failed(rc);
    }
    Finding found;
    for (auto it = pending.crbegin(); it != pending.crend(); ++it) {
        // Read through the chain: a record is restored only when its hash, signature and link hold.
        const QByteArray id = it->toUtf8();
        orvik_integrity_record rec;
        const int read = orvik_integrity_read(chain, id.constData(), 0, &rec);
        QString recordId;
        MeasurementResult result;
        const bool readable = read == ORVIK_INTEGRITY_OK
                              && readIntegrityRecord(
                                  QByteArray(reinterpret_cast<const char *>(rec.payload), qsizetype(rec.payload_len)),
                                  &recordId, &result)
                              && recordId == *it;
        found.sequence = rec.sequence;
        orvik_integrity_record_free(&rec);
        found.recordId = *it;
        if (!readable) {
            found.code = kTampered;
            return found;
        }
        found.sampleId = result.sampleId;
        if (!store.insertAs(recordId, result, true)) {
            found.code = SQLITE_IOERR;
            return found;
        }
        ++found.restored;
    }
    found.sequence = 0;
    found.recordId.clear();
    found.sampleId.clear();
    return found;
}

MeasurementLedger::Finding MeasurementLedger::compare() const
{
    if (!chain)
        return failed(SQLITE_MISUSE);
    Cursor records;
    int recordsRc = orvik_integrity_cursor_open(chain, ORVIK_INTEGRITY_BY_RECORD_ID, &records.handle);
    if (recordsRc != ORVIK_INTEGRITY_OK)
        return failed(recordsRc);
    // The chain side of the walk: the record under the cursor, or none once the records are done.
    Record record;
    QString recordId;
    QByteArray recordKey; // the record id as the chain orders it: its UTF-8 bytes
    bool recordsLeft = true;
    auto advance = [&] {
        orvik_integrity_record_free(&record.rec);
        recordsRc = orvik_integrity_cursor_next(records.handle, &record.rec);
        recordsLeft = recordsRc == ORVIK_INTEGRITY_OK;
        if (recordsLeft) {
            recordKey = QByteArray(record.rec.record_id);
            recordId = QString::fromUtf8(recordKey);
        }
    };
    auto recordWithoutRow = [&](Finding *f) {
        f->code = kTampered;
        f->recordId = recordId;
        f->sequence = record.rec.sequence;
        QString rid;
        MeasurementResult sealed;
        if (readIntegrityRecord(record.payload(), &rid, &sealed))
            f->sampleId = sealed.sampleId;
    };
    advance();

    Finding found;
    const int walked = store.forEachByRecordId([&](const QString &rowId, const MeasurementResult &row) {
        // Records before this row in record id order have no row.
        const QByteArray rowKey = rowId.toUtf8();
        if (recordsLeft && recordKey < rowKey) {
            recordWithoutRow(&found);
            return false;
        }
        found.recordId = rowId;
        found.sampleId = row.sampleId;
        if (!recordsLeft || recordKey != rowKey) {
            found.code = kTampered; // a row that no record vouches for
            found.sequence = 0;
            return false;
        }
        if (!rowMatchesRecord(rowId, row, record.payload())) {
            found.code = kTampered;
            found.sequence = record.rec.sequence;
            return false;
        }
        ++found.compared;
        advance();
        return true;
    });
    if (found.code != 0)
        return found;
    if (walked != SQLITE_OK)
        return failed(walked);
    if (recordsLeft) {
        recordWithoutRow(&found);
        return found;
    }
    if (recordsRc != ORVIK_INTEGRITY_ERR_NOT_FOUND)
        return failed(recordsRc);
    found.recordId.clear();
    found.sampleId.clear();
    return found;
}

} // namespace sorvane
