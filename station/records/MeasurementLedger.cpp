// The measurement ledger on SQLite: restores scan the chain from its newest record, comparisons
// walk the store and the chain side by side in record id order, so that no row is looked up alone
// and no signature is checked twice (the chain's own verification checks them all). Prints nothing.
#include "MeasurementLedger.h"

#include "IntegrityRecord.h"

#include <orvik_integrity.h>

#include <QByteArray>
#include <QList>

#include <sqlite3.h>

#include <memory>
#include <utility>

namespace sorvane {

namespace {

// Long enough for another connection's longest write on a slow, busy machine.
constexpr int kBusyTimeoutMs = 30000;

const char kNewestFirstSql[] = "SELECT record_id FROM integrity_records WHERE sequence > 1 ORDER BY sequence DESC;";
const char kByRecordIdSql[]
    = "SELECT record_id, sequence, payload FROM integrity_records WHERE sequence > 1 ORDER BY record_id ASC;";

struct StatementFinalizer
{
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Statement prepare(sqlite3 *db, const char *sql, int *rc)
{
    sqlite3_stmt *raw = nullptr;
    *rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    return Statement(raw);
}

QString textAt(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

MeasurementLedger::Finding failed(int code)
{
    MeasurementLedger::Finding f;
    f.code = code;
    return f;
}

} // namespace

MeasurementLedger::~MeasurementLedger()
{
    if (chainDb)
        sqlite3_close(chainDb);
}

int MeasurementLedger::open(const QString &storePath, const QString &chainPath, orvik_integrity_ctx *chainCtx)
{
    if (chainDb) {
        sqlite3_close(chainDb);
        chainDb = nullptr;
    }
    if (!chainCtx)
        return SQLITE_MISUSE;
    int rc = store.open(storePath);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3 *handle = nullptr;
    rc = sqlite3_open_v2(chainPath.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(handle);
        return rc;
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    chainDb = handle;
    chain = chainCtx;
    return SQLITE_OK;
}

MeasurementLedger::Finding MeasurementLedger::restorePending()
{
    if (!chainDb)
        return failed(SQLITE_MISUSE);
    QList<QString> pending; // newest first
    {
        int rc = SQLITE_OK;
        Statement stmt = prepare(chainDb, kNewestFirstSql, &rc);
        if (rc != SQLITE_OK)
            return failed(rc);
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            const QString recordId = textAt(stmt.get(), 0);
            int code = SQLITE_OK;
            const bool stored = store.contains(recordId, &code);
            if (code != SQLITE_OK)
                return failed(code);
            if (stored)
                break;
            pending.append(recordId);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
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
    if (!chainDb)
        return failed(SQLITE_MISUSE);
    int rc = SQLITE_OK;
    Statement records = prepare(chainDb, kByRecordIdSql, &rc);
    if (rc != SQLITE_OK)
        return failed(rc);
    // The chain side of the walk: the record under the cursor, or none once the records are done.
    QString recordId;
    QByteArray recordKey; // the record id as the chain orders it: its UTF-8 bytes
    qlonglong sequence = 0;
    bool recordsLeft = true;
    int recordsRc = SQLITE_OK;
    auto advance = [&] {
        recordsRc = sqlite3_step(records.get());
        recordsLeft = recordsRc == SQLITE_ROW;
        if (recordsLeft) {
            recordId = textAt(records.get(), 0);
            recordKey = recordId.toUtf8();
            sequence = sqlite3_column_int64(records.get(), 1);
        }
    };
    auto recordWithoutRow = [&](Finding *f) {
        f->code = kTampered;
        f->recordId = recordId;
        f->sequence = sequence;
        QString rid;
        MeasurementResult sealed;
        const QByteArray payload(static_cast<const char *>(sqlite3_column_blob(records.get(), 2)),
                                 sqlite3_column_bytes(records.get(), 2));
        if (readIntegrityRecord(payload, &rid, &sealed))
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
        const auto *payload = static_cast<const char *>(sqlite3_column_blob(records.get(), 2));
        const int length = sqlite3_column_bytes(records.get(), 2);
        if (!rowMatchesRecord(rowId, row, QByteArray::fromRawData(payload, length))) {
            found.code = kTampered;
            found.sequence = sequence;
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
    if (recordsRc != SQLITE_DONE && recordsRc != SQLITE_OK)
        return failed(recordsRc);
    found.recordId.clear();
    found.sampleId.clear();
    return found;
}

} // namespace sorvane
