// What comparing the stored measurements with their sealed records adds to a verification: the
// chain's own verification of N records (default 100000) is the baseline of the same run, and the
// comparison of the N stored rows must stay within 1.2 times its time.
// Usage: measurement_ledger_bench [records] [directory] (default a fresh folder in /dev/shm or /tmp).
#include "IntegrityRecord.h"
#include "MeasurementLedger.h"
#include "MeasurementStore.h"

#include <orvik_integrity.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace sorvane;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    // A non-numeric argument gives 0 records.
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::unique_ptr<QTemporaryDir> scratch;
    QString dir;
    if (argc > 2) {
        dir = QString::fromLocal8Bit(argv[2]);
    } else {
        // The temporary directory is owned here and removed when main returns; a directory given
        // as argv[2] is left in place.
        scratch = std::make_unique<QTemporaryDir>(QDir(QStringLiteral("/dev/shm")).exists()
                                                      ? QStringLiteral("/dev/shm/ledger-bench-XXXXXX")
                                                      : QDir::tempPath() + QStringLiteral("/ledger-bench-XXXXXX"));
        dir = scratch->path();
    }
    const QString storePath = QDir(dir).filePath(QStringLiteral("m.db"));
    const QString chainPath = QDir(dir).filePath(QStringLiteral("chain.db"));
    orvik_integrity_ctx *chain = nullptr;
    if (orvik_integrity_open(chainPath.toUtf8().constData(),
                             QDir(dir).filePath(QStringLiteral("chain.key")).toUtf8().constData(), &chain)
        != ORVIK_INTEGRITY_OK) {
        std::fprintf(stderr, "cannot open the chain in %s\n", qPrintable(dir));
        return 1;
    }

    MeasurementStore store;
    if (store.open(storePath) != 0)
        return 1;
    std::printf("sealing and storing %d measurements...\n", records);
    for (int i = 0; i < records; ++i) {
        MeasurementResult r;
        r.sampleId = QStringLiteral("S-%1").arg(i + 1);
        r.sampleType = i % 6;
        r.concentration = 50.0 + i % 997 * 0.731;
        r.a260 = 1.0 + i % 13 * 0.01;
        r.a280 = 0.55 + i % 7 * 0.01;
        r.a230 = 0.45;
        r.ratio260_280 = r.a260 / r.a280;
        r.ratio260_230 = r.a260 / r.a230;
        r.userName = QStringLiteral("operator-%1").arg(i % 5);
        r.timestamp = 1700000000 + i;
        // Sealing comes before the payload is built and the row stored, so the chain and the store
        // hold the same sealed values.
        r = sealedForm(r); // stored as sealed, as the measure page stores it
        // One id names both the chain record and the stored row, which lets the ledger pair them.
        const QString id = store.drawRecordId();
        const QByteArray payload = integrityRecord(id, r);
        const QByteArray idUtf8 = id.toUtf8();
        orvik_integrity_record_input in{idUtf8.constData(), reinterpret_cast<const uint8_t *>(payload.constData()),
                                        size_t(payload.size())};
        // Each record goes to the chain first and then to the store; either failure ends the run
        // with 1.
        if (orvik_integrity_write(chain, &in) != ORVIK_INTEGRITY_OK || !store.insertAs(id, r))
            return 1;
    }

    int64_t total = 0, bad = 0;
    const auto t0 = Clock::now();
    // Only the chain's own verification is inside this timing.
    const int verified = orvik_integrity_verify_chain(chain, &total, &bad);
    const double chainSeconds = secondsSince(t0);

    MeasurementLedger ledger;
    // The ledger is opened after the chain timing and before the comparison timing, so its open is
    // in neither.
    if (verified != 0 || ledger.open(storePath, chain) != 0)
        return 1;
    const auto t1 = Clock::now();
    const MeasurementLedger::Finding compared = ledger.compare();
    const double compareSeconds = secondsSince(t1);
    // The chain is closed after the comparison since the ledger was opened on it.
    orvik_integrity_close(chain);
    // Every stored row must have been compared; fewer rows, or a non-zero code, fail the run.
    if (compared.code != 0 || compared.compared != records) {
        std::fprintf(stderr, "comparison failed: code %d after %lld rows\n", compared.code, compared.compared);
        return 1;
    }

    // 0.6 s of comparison against 0.5 s of verification gives 1.2, still within the goal.
    const double ratio = compareSeconds / chainSeconds;
    std::printf("chain verification of %lld records: %.3f s (baseline)\n", static_cast<long long>(total), chainSeconds);
    std::printf("comparison of %lld stored rows:     %.3f s\n", compared.compared, compareSeconds);
    std::printf("ratio comparison / chain verification: %.3f (goal at most 1.2) %s\n", ratio,
                ratio <= 1.2 ? "ok" : "OVER");
    return 0;
}
