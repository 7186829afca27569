// The measurement store and results model beside bare SQLite in the same run: storing results one
// statement at a time, and loading the history into the model, in time and in heap bytes (every
// allocation of the process is counted, SQLite's own included).
// Usage: measurement_bench [stored results] (default 100000) [directory] (default a fresh folder
// under /dev/shm, else /tmp: the figures are of the code, not of the disk's flush).
#include "MeasurementModel.h"
#include "MeasurementStore.h"
#include "TolvarEngine.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// Heap accounting: every allocation goes through these wrappers around glibc's own allocator.
// AddressSanitizer brings an allocator of its own; under it the heap figures stay 0.
#if defined(__SANITIZE_ADDRESS__)
#  define HALVO_COUNT_HEAP 0
#else
// With counting on, the definitions below replace the C allocation functions for the whole
// process.
#  define HALVO_COUNT_HEAP 1
#endif

namespace {

// Bytes held by counted blocks, taken from malloc_usable_size so a block's counting and uncounting
// always use the same size.
std::atomic<long long> liveBytes{0};
// The highest value of liveBytes since the last reset; each measurement resets it to the live
// total at its start.
std::atomic<long long> peakBytes{0};

} // namespace

#if HALVO_COUNT_HEAP
extern "C" {
// glibc's internal entry points, so the replacements reach the real allocator without calling
// themselves.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

// Adds the block's usable size to the live total and raises the peak if the new total exceeds it;
// relaxed order suffices because only the totals are read.
void *counted(void *p)
{
    if (p) {
        const auto size = static_cast<long long>(malloc_usable_size(p));
        const long long now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
        long long peak = peakBytes.load(std::memory_order_relaxed);
        // On failure compare_exchange_weak reloads peak, so the loop stops once peak is at least
        // now: live 150 against a peak of 120 stores 150.
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
    }
    return p;
}

void uncount(void *p)
{
    if (p)
        liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

} // namespace

extern "C" {
void *malloc(size_t n)
{
    return counted(__libc_malloc(n));
}
void *calloc(size_t n, size_t size)
{
    return counted(__libc_calloc(n, size));
}
// The size is taken before the block is freed, while malloc_usable_size can still read it.
void free(void *p)
{
    uncount(p);
    __libc_free(p);
}
// The old block is uncounted first because a successful realloc may free it; for example a 64 byte
// block that cannot grow is uncounted, recounted, and the null result adds nothing.
void *realloc(void *p, size_t n)
{
    uncount(p);
    void *q = __libc_realloc(p, n);
    // With n of 0 glibc frees p and returns null, so the block stays uncounted.
    if (!q && p && n)
        counted(p); // the old block is still there
    return counted(q);
}
void *memalign(size_t align, size_t n)
{
    return counted(__libc_memalign(align, n));
}
void *aligned_alloc(size_t align, size_t n)
{
    return counted(__libc_memalign(align, n));
}
// Returns the error number instead of setting errno, as posix_memalign must.
int posix_memalign(void **out, size_t align, size_t n)
{
    void *p = counted(__libc_memalign(align, n));
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Five names, switched every 40 rows, two of them multi-byte UTF-8, so text lengths vary as a
// station's would.
const char *const kUsers[] = {"王工程师", "operator", "admin", "李娜", "qa01"};

// The table the raw baseline and fillHistory write; kInsert fills all twelve columns by position.
const char kCreate[]
    = "CREATE TABLE IF NOT EXISTS measurements (  record_id    TEXT PRIMARY KEY,  sample_id    TEXT NOT NULL,"
      "  sample_type  INTEGER NOT NULL,  concentration REAL NOT NULL,  a260         REAL NOT NULL,"
      "  a280         REAL NOT NULL,  a230         REAL NOT NULL,  ratio260_280 REAL NOT NULL,"
      "  ratio260_230 REAL NOT NULL,  user_name    TEXT NOT NULL,  timestamp    INTEGER NOT NULL,"
      "  created_at   INTEGER NOT NULL);";
const char kInsert[]
    = "INSERT INTO measurements (record_id, sample_id, sample_type, concentration,  a260, a280, a230,"
      " ratio260_280, ratio260_230,  user_name, timestamp, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7,"
      " ?8, ?9, ?10, ?11, ?12);";
// Eleven columns without created_at; record_id breaks ties between equal timestamps, so the order
// is fixed.
const char kSelect[]
    = "SELECT record_id, sample_id, sample_type, concentration,        a260, a280, a230, ratio260_280,"
      " ratio260_230,        user_name, timestamp FROM measurements ORDER BY timestamp ASC, record_id ASC;";
// The same columns unordered, so the report can tell the cost of ORDER BY from that of loading.
const char kSelectUnsorted[]
    = "SELECT record_id, sample_id, sample_type, concentration,        a260, a280, a230, ratio260_280,"
      " ratio260_230,        user_name, timestamp FROM measurements;";

// Exits the process on failure, so callers never get a null handle; locked files are retried for
// up to 5 s.
sqlite3 *openRaw(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK
        || sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// One bare insert of a result as its own statement and transaction: what the store does per call.
bool rawInsert(sqlite3 *db, const char *recordId, const sorvane::MeasurementResult &r, const QByteArray &sample,
               const QByteArray &user, long long createdAt)
{
    // Prepared and finalised on every call, matching one statement per stored result.
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr) != SQLITE_OK)
        return false;
    // SQLITE_TRANSIENT makes SQLite copy each text before the call returns.
    sqlite3_bind_text(st, 1, recordId, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, sample.constData(), int(sample.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, r.sampleType);
    // The order of v matches columns 4 to 9 of kInsert.
    const double v[] = {r.concentration, r.a260, r.a280, r.a230, r.ratio260_280, r.ratio260_230};
    for (int i = 0; i < 6; ++i)
        sqlite3_bind_double(st, 4 + i, v[i]);
    sqlite3_bind_text(st, 10, user.constData(), int(user.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 11, r.timestamp);
    sqlite3_bind_int64(st, 12, createdAt);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

// Fills a file with rows shaped like the station's in one transaction (a fast way to a big history).
void fillHistory(const QString &path, int rows)
{
    sqlite3 *db = openRaw(path);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr);
    const long long t0 = 1765000000;
    char recordId[64], sampleId[32];
    for (int i = 0; i < rows; ++i) {
        // For i = 4 the id is "MEAS-" followed by (1765000000 + 1) * 1000 + 4 and "-005".
        std::snprintf(recordId, sizeof recordId, "MEAS-%lld-%03d", (t0 + i / 3) * 1000 + i % 997, i % 5000 + 1);
        std::snprintf(sampleId, sizeof sampleId, "S-%d", i % 5000 + 1);
        sqlite3_bind_text(st, 1, recordId, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, sampleId, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, i % 6);
        for (int c = 0; c < 6; ++c)
            sqlite3_bind_double(st, 4 + c, 0.001 * ((i * 7 + c * 13) % 5000));
        // SQLITE_STATIC is enough because the names are string literals that outlive the
        // statement.
        sqlite3_bind_text(st, 10, kUsers[(i / 40) % 5], -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 11, t0 + i / 3); // three results a second: equal times occur
        sqlite3_bind_int64(st, 12, t0 + i / 3);
        sqlite3_step(st);
        // Reset lets the one prepared statement be reused; every parameter is bound again on the
        // next row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

struct Scan
{
    double seconds = 0;
    long long peak = 0;     // heap high-water mark above the start
    long long retained = 0; // heap still held after the call
    long long rowBytes = 0; // bytes SQLite hands out for the selected columns
    long long rows = 0;
};

// A bare scan: every selected column of every row read from SQLite and dropped.
Scan bareScan(const QString &path, const char *sql)
{
    // The peak is reset to the live total at the start, so peak and retained count only this
    // call's allocations.
    Scan s;
    const long long start = liveBytes.load();
    peakBytes.store(start);
    const auto t0 = Clock::now();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    double sink = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Columns 0, 1 and 9 are the text columns: record_id, sample_id and user_name.
        for (int c : {0, 1, 9}) {
            const unsigned char *text = sqlite3_column_text(st, c);
            const int n = sqlite3_column_bytes(st, c);
            // Adding each text's first byte to sink keeps the column reads from being dropped.
            sink += text && n ? text[0] : 0;
            s.rowBytes += n;
        }
        sink += sqlite3_column_int(st, 2) + double(sqlite3_column_int64(st, 10));
        for (int c = 3; c <= 8; ++c)
            sink += sqlite3_column_double(st, c);
        // The eight numeric columns, 2, 3 to 8 and 10, counted at 8 bytes each.
        s.rowBytes += 8 * 8;
        ++s.rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    s.seconds = secondsSince(t0);
    s.peak = peakBytes.load() - start;
    s.retained = liveBytes.load() - start;
    if (sink == 42.4242)
        std::puts(""); // keeps the reads
    return s;
}

// The station's way: a store opened on the file and the model loaded from it.
Scan modelLoad(const QString &path, sorvane::MeasurementModel &model)
{
    Scan s;
    // Clearing before the start total is taken means the previous load's rows are released first
    // and retained counts this load alone.
    model.clear();
    const long long start = liveBytes.load();
    peakBytes.store(start);
    const auto t0 = Clock::now();
    {
        sorvane::MeasurementStore store;
        store.open(path);
        if (model.loadFromStore(&store) != 0)
            std::fprintf(stderr, "load did not read the whole history\n");
    }
    s.seconds = secondsSince(t0);
    s.peak = peakBytes.load() - start;
    s.retained = liveBytes.load() - start;
    s.rows = model.rowCount();
    return s;
}

void compareLoads(const QString &path, const char *label)
{
    sorvane::MeasurementModel model;
    Scan bare, bareUnsorted, loaded;
    // 1e30 lets the first run's figures replace the start values.
    bare.seconds = bareUnsorted.seconds = loaded.seconds = 1e30;
    // For each kind, the whole Scan of its fastest run is kept, memory figures included.
    for (int run = 0; run < 3; ++run) { // best of three, alternating, so both see a warm cache
        Scan b = bareScan(path, kSelect);
        Scan u = bareScan(path, kSelectUnsorted);
        Scan m = modelLoad(path, model);
        if (b.seconds < bare.seconds)
            bare = b;
        if (u.seconds < bareUnsorted.seconds)
            bareUnsorted = u;
        if (m.seconds < loaded.seconds)
            loaded = m;
    }
    const double mb = 1024.0 * 1024.0;
    std::printf("\nload %s (%lld rows; %zu bytes per result object)\n", label, loaded.rows,
                sizeof(sorvane::MeasurementResult));
    std::printf("  bare scan, same ordered query  %8.3f s   heap peak %8.1f MiB\n", bare.seconds, bare.peak / mb);
    std::printf("  bare scan, no ORDER BY         %8.3f s   heap peak %8.1f MiB\n", bareUnsorted.seconds,
                bareUnsorted.peak / mb);
    std::printf("  model load                     %8.3f s   heap peak %8.1f MiB   held by the model %8.1f MiB\n",
                loaded.seconds, loaded.peak / mb, loaded.retained / mb);
    std::printf("  time ratio  load / bare scan                %6.2f   (target <= 3)\n", loaded.seconds / bare.seconds);
    std::printf("  time ratio  load / unordered bare scan      %6.2f\n", loaded.seconds / bareUnsorted.seconds);
    std::printf("  peak ratio  load / bare scan                %6.2f\n", double(loaded.peak) / double(bare.peak));
    // Model bytes over the rows' own bytes; for example 30 MiB held for 15 MiB of rows gives 2.00,
    // at the target.
    std::printf("  memory ratio  model / rows' own bytes       %6.2f   (target <= 2; rows' own %.1f MiB,"
                " %.1f bytes a row)\n",
                double(loaded.retained) / double(bare.rowBytes), bare.rowBytes / mb,
                double(bare.rowBytes) / double(bare.rows));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument makes atoi return 0, so nothing is stored.
    const int stored = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::unique_ptr<QTemporaryDir> tmp;
    QString dirPath = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (dirPath.isEmpty()) {
        // /dev/shm is memory-backed, so writes there do not wait on a disk.
        tmp = QDir(QStringLiteral("/dev/shm")).exists()
                  ? std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/measurement-bench-XXXXXX"))
                  : std::make_unique<QTemporaryDir>();
        dirPath = tmp->path();
    }
    QDir dir(dirPath);
    std::printf("measurement bench in %s\n", qPrintable(dir.absolutePath()));

    // The results to store: as the engine makes them, with the signed-in user set by the page.
    sorvane::TolvarEngine engine;
    std::vector<sorvane::MeasurementResult> results;
    results.reserve(size_t(stored));
    for (int i = 0; i < stored; ++i) {
        engine.setSampleType(sorvane::SampleType(i % 6));
        sorvane::MeasurementResult r = engine.measure(1.0);
        r.userName = QString::fromUtf8(kUsers[(i / 40) % 5]);
        results.push_back(r);
    }

    const QString storePath = dir.filePath(QStringLiteral("store.db"));
    const QString rawPath = dir.filePath(QStringLiteral("raw.db"));
    // Removing old files means both tables start empty, even in a directory given on the command
    // line.
    QFile::remove(storePath);
    QFile::remove(rawPath);
    double storeSeconds = 0, rawSeconds = 0;
    {
        sorvane::MeasurementStore store;
        if (store.open(storePath) != 0)
            return 1;
        sqlite3 *raw = openRaw(rawPath);
        // Interleaved in slices so that both see the same machine load and a table of the same size.
        char recordId[64];
        // Slices of 1000: 2500 results are stored as 0 to 999, 1000 to 1999 and 2000 to 2499.
        for (int at = 0; at < stored;) {
            const int end = std::min(stored, at + 1000);
            auto t0 = Clock::now();
            for (int i = at; i < end; ++i)
                if (store.insert(results[size_t(i)]).isEmpty())
                    return 1;
            storeSeconds += secondsSince(t0);
            t0 = Clock::now();
            for (int i = at; i < end; ++i) {
                // Each i gets a distinct record id, so the primary key never rejects a raw insert.
                std::snprintf(recordId, sizeof recordId, "MEAS-%lld-%03d", 1765000000000LL + i, i + 1);
                const auto &r = results[size_t(i)];
                if (!rawInsert(raw, recordId, r, r.sampleId.toUtf8(), r.userName.toUtf8(), r.timestamp))
                    return 1;
            }
            rawSeconds += secondsSince(t0);
            at = end;
        }
        sqlite3_close(raw);
    }
    std::printf("\nstore %d results, one statement and transaction each\n", stored);
    std::printf("  bare SQLite insert  %8.3f s  (%.1f us each)\n", rawSeconds, rawSeconds / stored * 1e6);
    std::printf("  store insert        %8.3f s  (%.1f us each)\n", storeSeconds, storeSeconds / stored * 1e6);
    std::printf("  time ratio  store / bare insert             %6.2f\n", storeSeconds / rawSeconds);

    compareLoads(storePath, "the stored results");
    const QString bigPath = dir.filePath(QStringLiteral("history-1m.db"));
    QFile::remove(bigPath);
    // A million rows written in one transaction, far faster than the store's one insert per call,
    // give the large history.
    fillHistory(bigPath, 1000000);
    compareLoads(bigPath, "a history of 1 000 000");
    return 0;
}
