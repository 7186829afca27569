// Chain write and verify throughput beside the raw Mbed TLS P-256 sign and verify rates of the same
// run, and the write beside its physical limit: one signature plus one durable commit of the same
// row, measured raw in rounds that alternate with the chain's own (goal: at least 0.9 of it).
// Usage: integrity_bench [records] (default 100000) [directory] (default a fresh /tmp folder).
#include "orvik_integrity.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct RawKey
{
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_pk_context pk;
    RawKey()
    {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_pk_init(&pk);
        mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
        mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
        mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk), mbedtls_ctr_drbg_random, &drbg);
    }
    ~RawKey()
    {
        mbedtls_pk_free(&pk);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
};

// Raw rate of ECDSA P-256 signing of a 32-byte hash, the crypto each chain write must do.
double raw_sign_rate(RawKey &key, int n)
{
    unsigned char hash[32] = {1}, sig[100];
    size_t len = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        hash[0] = static_cast<unsigned char>(i);
        mbedtls_pk_sign(&key.pk, MBEDTLS_MD_SHA256, hash, 32, sig, &len, mbedtls_ctr_drbg_random, &key.drbg);
    }
    return n / seconds_since(t0);
}

// Raw single-core rate of ECDSA P-256 verification.
double raw_verify_rate(RawKey &key, int n)
{
    unsigned char hash[32] = {2}, sig[100];
    size_t len = 0;
    mbedtls_pk_sign(&key.pk, MBEDTLS_MD_SHA256, hash, 32, sig, &len, mbedtls_ctr_drbg_random, &key.drbg);
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        mbedtls_pk_verify(&key.pk, MBEDTLS_MD_SHA256, hash, 32, sig, len);
    return n / seconds_since(t0);
}

// Raw rate of ECDSA P-256 verification on every core at once, each thread with its own key object:
// what the machine really gives when all cores verify (shared or hyper-threaded cores scale less
// than the core count says).
double raw_parallel_verify_rate(RawKey &key, unsigned threads, int n)
{
    unsigned char hash[32] = {3}, sig[100], der[200];
    size_t len = 0;
    mbedtls_pk_sign(&key.pk, MBEDTLS_MD_SHA256, hash, 32, sig, &len, mbedtls_ctr_drbg_random, &key.drbg);
    int der_len = mbedtls_pk_write_pubkey_der(&key.pk, der, sizeof der);
    const unsigned char *pub = der + sizeof der - der_len;
    std::atomic<int> next{0};
    auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            mbedtls_pk_context k;
            mbedtls_pk_init(&k);
            mbedtls_pk_parse_public_key(&k, pub, static_cast<size_t>(der_len));
            while (next.fetch_add(1) < n)
                mbedtls_pk_verify(&k, MBEDTLS_MD_SHA256, hash, 32, sig, len);
            mbedtls_pk_free(&k);
        });
    }
    for (auto &th : pool)
        th.join();
    return n / seconds_since(t0);
}

// What one chain write must do at the least, done raw: sign a 32-byte hash, then insert a row of
// the chain's shape (a 200-byte payload, two hashes, the signature) into a table of the chain's
// schema and commit it durably (WAL, synchronous=FULL), with every statement prepared once.
class RawSignAndCommit
{
public:
    RawSignAndCommit(RawKey &key, const std::string &path) : key_(key)
    {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
        sqlite3_exec(db_,
                     "CREATE TABLE records (sequence INTEGER PRIMARY KEY AUTOINCREMENT, record_id TEXT NOT NULL "
                     "UNIQUE, payload BLOB NOT NULL, prev_hash BLOB NOT NULL, hash BLOB NOT NULL, signature BLOB "
                     "NOT NULL, created_at INTEGER NOT NULL);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "BEGIN IMMEDIATE;", -1, &begin_, nullptr);
        sqlite3_prepare_v2(db_, "COMMIT;", -1, &commit_, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO records (record_id, payload, prev_hash, hash, signature, created_at) "
                           "VALUES (?, ?, ?, ?, ?, ?);",
                           -1, &insert_, nullptr);
    }
    ~RawSignAndCommit()
    {
        sqlite3_finalize(begin_);
        sqlite3_finalize(commit_);
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    bool ok() const { return begin_ != nullptr && commit_ != nullptr && insert_ != nullptr; }

    // Seconds for n more rows.
    double run(long n)
    {
        std::string payload(200, 'x');
        unsigned char hash[32] = {4}, sig[100];
        size_t len = 0;
        char id[64];
        auto t0 = Clock::now();
        for (long i = 0; i < n; ++i, ++next_) {
            hash[0] = static_cast<unsigned char>(next_);
            mbedtls_pk_sign(&key_.pk, MBEDTLS_MD_SHA256, hash, 32, sig, &len, mbedtls_ctr_drbg_random, &key_.drbg);
            std::snprintf(id, sizeof id, "rec-%ld", next_);
            step(begin_);
            sqlite3_bind_text(insert_, 1, id, -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert_, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert_, 3, hash, 32, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert_, 4, hash, 32, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert_, 5, sig, static_cast<int>(len), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert_, 6, 1);
            step(insert_);
            step(commit_);
        }
        return seconds_since(t0);
    }

private:
    static void step(sqlite3_stmt *st)
    {
        sqlite3_step(st);
        sqlite3_reset(st);
    }

    RawKey &key_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    long next_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    long records = argc > 1 ? std::atol(argv[1]) : 100000;
    namespace fs = std::filesystem;
    fs::path dir
        = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("integrity-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string db = (dir / "chain.db").string(), key = (dir / "chain.key").string();
    fs::remove(db);
    fs::remove(key);
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    RawKey raw;
    double sign_rate = raw_sign_rate(raw, 2000);
    double verify_rate = raw_verify_rate(raw, 1000);
    double parallel_verify_rate = raw_parallel_verify_rate(raw, cores, 4000);

    orvik_integrity_ctx *ctx = nullptr;
    if (orvik_integrity_open(db.c_str(), key.c_str(), &ctx) != ORVIK_INTEGRITY_OK) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    RawSignAndCommit limit(raw, (dir / "raw.db").string());
    if (!limit.ok()) {
        std::fprintf(stderr, "raw baseline database failed\n");
        return 1;
    }
    // Ten rounds, each a tenth of the records written by the chain and as many raw: on a shared
    // machine both sides then see the same load.
    std::string payload(200, 'x');
    char id[64];
    double write_seconds = 0, limit_seconds = 0;
    const long rounds = std::min(10L, records);
    for (long r = 0, done = 0; r < rounds; ++r) {
        const long upto = records * (r + 1) / rounds;
        auto t0 = Clock::now();
        for (long i = done; i < upto; ++i) {
            std::snprintf(id, sizeof id, "rec-%ld", i);
            orvik_integrity_record_input in{id, reinterpret_cast<const uint8_t *>(payload.data()), payload.size()};
            if (orvik_integrity_write(ctx, &in) != ORVIK_INTEGRITY_OK) {
                std::fprintf(stderr, "write %ld failed\n", i);
                return 1;
            }
        }
        write_seconds += seconds_since(t0);
        limit_seconds += limit.run(upto - done);
        done = upto;
    }
    double write_rate = records / write_seconds;
    double limit_rate = records / limit_seconds;

    int64_t total = 0, bad = 0;
    auto t0 = Clock::now();
    int rc = orvik_integrity_verify_chain(ctx, &total, &bad);
    double verify_chain_rate = total / seconds_since(t0);
    orvik_integrity_close(ctx);
    fs::remove_all(dir);

    std::printf("records                         %ld (200-byte payloads, synchronous=FULL)\n", records);
    std::printf("raw P-256 sign rate             %10.0f /s\n", sign_rate);
    std::printf("raw sign + durable commit       %10.0f /s\n", limit_rate);
    std::printf("orvik_integrity_write           %10.0f /s   ratio %.2f of the raw sign rate (target >= 0.80), %.2f of"
                " sign + commit (target >= 0.90)\n",
                write_rate, write_rate / sign_rate, write_rate / limit_rate);
    std::printf("raw P-256 verify rate, 1 core   %10.0f /s   x %u cores = %.0f /s\n", verify_rate, cores,
                verify_rate * cores);
    std::printf("raw P-256 verify rate, %u threads %8.0f /s\n", cores, parallel_verify_rate);
    std::printf("orvik_integrity_verify_chain    %10.0f /s   ratio %.2f of cores x 1-core rate (target >= 0.80),"
                " %.2f of the measured %u-thread rate, rc %d\n",
                verify_chain_rate, verify_chain_rate / (verify_rate * cores), verify_chain_rate / parallel_verify_rate,
                cores, rc);
    return rc == ORVIK_INTEGRITY_OK ? 0 : 1;
}
