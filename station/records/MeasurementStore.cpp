// The measurement table on SQLite: every write is one bound statement, every read one scan. Each
// failure prints one "[MeasurementStore] " line on standard error and answers an empty result or a
// code; nothing is written half.
#include "MeasurementStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>

#include <owned_file.h>
#include <sqlite3.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace sorvane {

namespace {

const char kCreateSql[] = "CREATE TABLE IF NOT EXISTS measurements ("
                          "  record_id    TEXT PRIMARY KEY,"
                          "  sample_id    TEXT NOT NULL,"
                          "  sample_type  INTEGER NOT NULL,"
                          "  concentration REAL NOT NULL,"
                          "  a260         REAL NOT NULL,"
                          "  a280         REAL NOT NULL,"
                          "  a230         REAL NOT NULL,"
                          "  ratio260_280 REAL NOT NULL,"
                          "  ratio260_230 REAL NOT NULL,"
                          "  user_name    TEXT NOT NULL,"
                          "  timestamp    INTEGER NOT NULL,"
                          "  created_at   INTEGER NOT NULL"
                          ");"
                          // The last sample number handed out, by any process on this file.
                          "CREATE TABLE IF NOT EXISTS sample_numbers ("
                          "  id   INTEGER PRIMARY KEY CHECK (id = 1),"
                          "  last INTEGER NOT NULL"
                          ");";

const char kInsertSql[]
    = "INSERT INTO measurements (record_id, sample_id, sample_type, concentration,"
      "  a260, a280, a230, ratio260_280, ratio260_230,"
      "  user_name, timestamp, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12);";

const char kInsertOrKeepSql[]
    = "INSERT INTO measurements (record_id, sample_id, sample_type, concentration,"
      "  a260, a280, a230, ratio260_280, ratio260_230,"
      "  user_name, timestamp, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
      " ON CONFLICT(record_id) DO NOTHING;";

// Sample ids "S-" and digits only: the numbers the instrument hands out. Beyond the 64-bit range
// the cast stops at its top.
const char kHighestSampleSql[] = "SELECT coalesce(max(CAST(substr(sample_id, 3) AS INTEGER)), 0) FROM measurements"
                                 " WHERE sample_id GLOB 'S-[0-9]*' AND substr(sample_id, 3) NOT GLOB '*[^0-9]*';";

const char kLastClaimedSql[] = "SELECT last FROM sample_numbers WHERE id = 1;";
const char kClaimSql[] = "INSERT INTO sample_numbers (id, last) VALUES (1, ?1)"
                         " ON CONFLICT(id) DO UPDATE SET last = excluded.last;";

const char kContainsSql[] = "SELECT 1 FROM measurements WHERE record_id = ?1;";

const char kByRecordIdSql[] = "SELECT record_id, sample_id, sample_type, concentration,"
                              "        a260, a280, a230, ratio260_280, ratio260_230,"
                              "        user_name, timestamp FROM measurements ORDER BY record_id ASC;";

const char kSelectSql[] = "SELECT record_id, sample_id, sample_type, concentration,"
                          "        a260, a280, a230, ratio260_280, ratio260_230,"
                          "        user_name, timestamp FROM measurements ORDER BY timestamp ASC, record_id ASC;";

// Long enough for another connection's longest write on a slow, busy machine.
constexpr int kBusyTimeoutMs = 30000;
// Beyond this many rows the history list grows step by step instead of being sized up front.
constexpr sqlite3_int64 kMaxPresizedRows = sqlite3_int64(1) << 22;

struct StatementFinalizer
{
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

void report(const char *what, const char *message)
{
    std::fprintf(stderr, "[MeasurementStore] %s: %s\n", what, message);
}

// UTF-8 of a text field. A QString may hold unpaired surrogates, which have no UTF-8 form: each
// becomes U+FFFD, so the column always holds whole, valid characters.
QByteArray storedUtf8(const QString &text)
{
    if (text.isValidUtf16())
        return text.toUtf8();
    QString mended;
    mended.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            mended.append(c);
            mended.append(text.at(++i));
        } else if (c.isSurrogate()) {
            mended.append(QChar::ReplacementCharacter);
        } else {
            mended.append(c);
        }
    }
    return mended.toUtf8();
}

int bindText(sqlite3_stmt *stmt, int index, const QByteArray &utf8)
{
    return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// Names repeat from row to row: rows that carry the same one share its text instead of each
// holding a copy.
class SharedNames
{
public:
    QString get(const char *utf8, int bytes)
    {
        if (bytes <= 0)
            return QString();
        for (const Entry &e : entries) {
            if (e.utf8.size() == bytes && std::memcmp(e.utf8.constData(), utf8, size_t(bytes)) == 0)
                return e.text;
        }
        Entry e{QByteArray(utf8, bytes), QString::fromUtf8(utf8, bytes)};
        if (entries.size() < kMaxEntries)
            entries.push_back(e);
        else
            entries[next++ % kMaxEntries] = e;
        return e.text;
    }

private:
    struct Entry
    {
        QByteArray utf8;
        QString text;
    };
    static constexpr size_t kMaxEntries = 16;
    std::vector<Entry> entries;
    size_t next = 0;
};

// Rows are only ever inserted, so the highest rowid is the row count: the list gets its whole room
// at once instead of growing, copying and faulting in twice the memory. 0 when it cannot be told.
qsizetype expectedRows(sqlite3 *db)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT max(rowid) FROM measurements;", -1, &raw, nullptr) != SQLITE_OK)
        return 0;
    Statement stmt(raw);
    const sqlite3_int64 rows = sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
    return rows > 0 && rows <= kMaxPresizedRows ? qsizetype(rows) : 0;
}

QString columnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

} // namespace

MeasurementStore::MeasurementStore() = default;

MeasurementStore::~MeasurementStore()
{
    if (db)
        sqlite3_close(db);
}

int MeasurementStore::open(const QString &path)
{
    if (db) {
        sqlite3_close(db);
        db = nullptr;
    }
    sqlite3 *handle = nullptr;
    // A new database is its owner's alone, with its journal files; a failure here is left to the
    // open below to report.
    halvo_file::create_private(path.toUtf8().constData());
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        report("open failed", handle ? sqlite3_errmsg(handle) : "out of memory");
        sqlite3_close(handle);
        return rc;
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    char *message = nullptr;
    rc = sqlite3_exec(handle, kCreateSql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        report("create table failed", message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        sqlite3_close(handle);
        return rc;
    }
    db = handle;
    return SQLITE_OK;
}

QString MeasurementStore::nextRecordId()
{
    // Several processes may store into one file: 64 random bits keep their ids apart, where the
    // time and this process's counter alone would clash.
    return QStringLiteral("MEAS-%1-%2-%3")
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++recordCounter, 3, 10, QLatin1Char('0'))
        .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

QString MeasurementStore::drawRecordId()
{
    return db ? nextRecordId() : QString();
}

QString MeasurementStore::insert(const MeasurementResult &result)
{
    if (!db)
        return QString();
    const QString recordId = nextRecordId();
    return insertAs(recordId, result) ? recordId : QString();
}

bool MeasurementStore::insertAs(const QString &recordId, const MeasurementResult &result, bool keepExisting, int *code)
{
    if (code)
        *code = SQLITE_MISUSE;
    if (!db)
        return false;
    const qint64 createdAt = QDateTime::currentSecsSinceEpoch();

    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, keepExisting ? kInsertOrKeepSql : kInsertSql, -1, &raw, nullptr);
    if (rc != SQLITE_OK) {
        report("prepare insert failed", sqlite3_errmsg(db));
        if (code)
            *code = rc;
        return false;
    }
    Statement stmt(raw);
    const QByteArray recordUtf8 = recordId.toUtf8();
    rc = bindText(raw, 1, recordUtf8);
    if (rc == SQLITE_OK)
        rc = bindText(raw, 2, storedUtf8(result.sampleId));
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(raw, 3, result.sampleType);
    const double figures[]
        = {result.concentration, result.a260, result.a280, result.a230, result.ratio260_280, result.ratio260_230};
    for (int i = 0; i < 6 && rc == SQLITE_OK; ++i)
        rc = sqlite3_bind_double(raw, 4 + i, figures[i]);
    if (rc == SQLITE_OK)
        rc = bindText(raw, 10, storedUtf8(result.userName));
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(raw, 11, result.timestamp);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(raw, 12, createdAt);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(raw);
    if (code)
        *code = rc == SQLITE_DONE ? SQLITE_OK : rc;
    if (rc != SQLITE_DONE) {
        report("insert failed", sqlite3_errmsg(db));
        return false;
    }
    return true;
}

qint64 MeasurementStore::highestSampleNumber(int *code) const
{
    if (code)
        *code = SQLITE_OK;
    if (!db)
        return 0;
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, kHighestSampleSql, -1, &raw, nullptr);
    Statement stmt(raw);
    qint64 highest = 0;
    if (rc == SQLITE_OK)
        rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
        highest = sqlite3_column_int64(raw, 0);
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        report("sample ids cannot be read", sqlite3_errmsg(db));
    if (code)
        *code = rc;
    return rc == SQLITE_OK ? highest : 0;
}

qint64 MeasurementStore::claimSampleNumber(int *code)
{
    if (code)
        *code = SQLITE_MISUSE;
    if (!db)
        return 0;
    // The write lock is taken first, so that the number read is still the last one when it is
    // replaced: two processes never read the same.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    qint64 last = 0;
    if (rc == SQLITE_OK) {
        sqlite3_stmt *raw = nullptr;
        rc = sqlite3_prepare_v2(db, kLastClaimedSql, -1, &raw, nullptr);
        Statement stmt(raw);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(raw);
        if (rc == SQLITE_ROW)
            last = sqlite3_column_int64(raw, 0);
        rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    // A store from before the table, or rows stored by a program that does not claim, go on after
    // the highest stored id.
    if (rc == SQLITE_OK)
        last = std::max(last, highestSampleNumber(&rc));
    if (rc == SQLITE_OK && last == std::numeric_limits<qint64>::max())
        rc = SQLITE_FULL;
    if (rc == SQLITE_OK) {
        sqlite3_stmt *raw = nullptr;
        rc = sqlite3_prepare_v2(db, kClaimSql, -1, &raw, nullptr);
        Statement stmt(raw);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int64(raw, 1, last + 1);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(raw);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        report("sample number cannot be claimed", sqlite3_errmsg(db));
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    if (code)
        *code = rc;
    return rc == SQLITE_OK ? last + 1 : 0;
}

bool MeasurementStore::contains(const QString &recordId, int *code) const
{
    if (code)
        *code = SQLITE_MISUSE;
    if (!db)
        return false;
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, kContainsSql, -1, &raw, nullptr);
    Statement stmt(raw);
    const QByteArray id = recordId.toUtf8();
    if (rc == SQLITE_OK)
        rc = bindText(raw, 1, id);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(raw);
    if (code)
        *code = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
    return rc == SQLITE_ROW;
}

namespace {

// The result of a row of kSelectSql or kByRecordIdSql (record id in column 0).
MeasurementResult resultAt(sqlite3_stmt *raw, SharedNames &names)
{
    MeasurementResult r;
    r.sampleId = columnText(raw, 1);
    r.sampleType = sqlite3_column_int(raw, 2);
    r.concentration = sqlite3_column_double(raw, 3);
    r.a260 = sqlite3_column_double(raw, 4);
    r.a280 = sqlite3_column_double(raw, 5);
    r.a230 = sqlite3_column_double(raw, 6);
    r.ratio260_280 = sqlite3_column_double(raw, 7);
    r.ratio260_230 = sqlite3_column_double(raw, 8);
    const auto *user = reinterpret_cast<const char *>(sqlite3_column_text(raw, 9));
    r.userName = names.get(user, user ? sqlite3_column_bytes(raw, 9) : 0);
    r.timestamp = sqlite3_column_int64(raw, 10);
    return r;
}

} // namespace

int MeasurementStore::forEachByRecordId(
    const std::function<bool(const QString &recordId, const MeasurementResult &)> &visit) const
{
    if (!db)
        return SQLITE_MISUSE;
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, kByRecordIdSql, -1, &raw, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    Statement stmt(raw);
    SharedNames names;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        if (!visit(columnText(raw, 0), resultAt(raw, names)))
            return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

QList<MeasurementResult> MeasurementStore::loadAll(int *code) const
{
    QList<MeasurementResult> out;
    if (code)
        *code = SQLITE_MISUSE;
    if (!db)
        return out;
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, kSelectSql, -1, &raw, nullptr);
    if (rc != SQLITE_OK) {
        report("prepare select failed", sqlite3_errmsg(db));
        if (code)
            *code = rc;
        return out;
    }
    Statement stmt(raw);
    out.reserve(expectedRows(db));
    SharedNames names;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
        out.append(resultAt(raw, names));
    out.squeeze(); // growth left up to twice the room the rows need; the list lives for the session
    if (rc != SQLITE_DONE) {
        // The caller must be able to tell a cut history from the whole one.
        report("load failed", sqlite3_errmsg(db));
        if (code)
            *code = rc;
        return out;
    }
    if (code)
        *code = SQLITE_OK;
    return out;
}

} // namespace sorvane
