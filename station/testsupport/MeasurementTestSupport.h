// Helpers shared by the measurement tests: a scratch directory on memory-backed storage where the
// machine has it (every insert of the store is its own synced transaction), raw SQL on a database
// file, and a result with every field set.
#ifndef SORVANE_MEASUREMENTTESTSUPPORT_H
#define SORVANE_MEASUREMENTTESTSUPPORT_H

#include "BridgeTestSupport.h"
#include "MeasurementResult.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <sqlite3.h>

#include <memory>

namespace sorvane::testing {

inline std::unique_ptr<QTemporaryDir> scratchDir()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable())
        return std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/halvo-meas-XXXXXX"));
    return std::make_unique<QTemporaryDir>();
}

// The rows of a query as lists of column values (NULL as an invalid QVariant).
inline QList<QVariantList> querySql(const QString &path, const char *sql)
{
    QList<QVariantList> out;
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
        && sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QVariantList row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: row << qlonglong(sqlite3_column_int64(stmt, c)); break;
                case SQLITE_FLOAT: row << sqlite3_column_double(stmt, c); break;
                case SQLITE_NULL: row << QVariant(); break;
                default:
                    row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                             sqlite3_column_bytes(stmt, c));
                }
            }
            out << row;
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

inline MeasurementResult sampleResult(const QString &sampleId, qint64 timestamp, int type = SampleDsDna)
{
    MeasurementResult r;
    r.concentration = 65.25;
    r.a260 = 1.305;
    r.a280 = 0.7126;
    r.a230 = 0.4575;
    r.ratio260_280 = 1.8316;
    r.ratio260_230 = 2.8525;
    r.sampleType = type;
    r.sampleId = sampleId;
    r.userName = QStringLiteral("operator");
    r.timestamp = timestamp;
    return r;
}

} // namespace sorvane::testing

#endif // SORVANE_MEASUREMENTTESTSUPPORT_H
