// Audit trail benchmark: the rate of orvik_audit_log beside the raw P-256 sign rate of the same
// run, and the latency of each filter kind on a small and a large trail, as the ratio between the
// two sizes. A query that reads only the rows it returns keeps that ratio near 1; one that scans
// the trail grows with its size.
//
// usage: audit_bench [small_events large_events [log_events]]   (defaults 10000 1000000 2000)
#include "orvik_audit.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Row i of a trail gets timestamp kBaseTime + i, one second apart, which the time-range filter
// relies on.
constexpr int64_t kBaseTime = 1700000000;
// Users cycle through user00 to user09 by i % kUsers, so each name matches a tenth of the rows.
constexpr int kUsers = 10;
// Every filter must return exactly this many rows, or its query counts as failed.
constexpr int kPageSize = 100;
// There are 41 timed runs, so the median is the 21st value after sorting (index 20).
constexpr int kRepeats = 41;
// Rows and logged events take kActions[i % 10], so "LOGIN" falls on every tenth index.
const char *const kActions[] = {"LOGIN",       "LOGOUT",      "LOCK",        "UNLOCK",      "USER_CREATE",
                                "USER_UPDATE", "ROLE_ASSIGN", "LDAP_IMPORT", "PERM_IMPORT", "MEASURE"};

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A fresh P-256 key with its random generator: the signing cost every sealed write pays.
class Signer
{
public:
    // The && chain stops at the first step that fails, and ok_ records whether all of seeding, key
    // setup and generating a P-256 key succeeded. With ok_ false, sign returns false without
    // signing.
    Signer()
    {
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&drbg_);
        mbedtls_pk_init(&key_);
        const char pers[] = "audit-bench";
        ok_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                    reinterpret_cast<const unsigned char *>(pers), sizeof pers - 1)
                  == 0
              && mbedtls_pk_setup(&key_, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) == 0
              && mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key_), mbedtls_ctr_drbg_random, &drbg_)
                     == 0;
    }
    // Each context was initialised in the constructor, so freeing all three is valid even when
    // seeding or key generation failed.
    ~Signer()
    {
        mbedtls_pk_free(&key_);
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
    }
    // The digest is 32 zero bytes with the bytes of i copied over the start, so each i gives a
    // different digest to sign.
    bool sign(int i)
    {
        unsigned char hash[32] = {};
        unsigned char sig[MBEDTLS_ECDSA_MAX_LEN];
        size_t sig_len = 0;
        std::memcpy(hash, &i, sizeof i);
        return ok_
               && mbedtls_pk_sign(&key_, MBEDTLS_MD_SHA256, hash, sizeof hash, sig, &sig_len, mbedtls_ctr_drbg_random,
                                  &drbg_)
                      == 0;
    }

private:
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    mbedtls_pk_context key_;
    bool ok_ = false;
};

// Signatures per second of n distinct digests.
double raw_sign_rate(int n)
{
    // A new key per measurement, so key generation is not inside the timed loop.
    Signer signer;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        if (!signer.sign(i))
            return 0;
    // Returns 0 at the first failed signature, and main turns any zero rate into exit status 1.
    return n / seconds_since(t0);
}

// WAL journaling with synchronous=FULL makes each single-statement commit durable before
// sqlite3_exec returns. Table t gives every event a row to insert.
sqlite3 *open_durable(const fs::path &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK
        || sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE t (x BLOB);", nullptr,
                        nullptr, nullptr)
               != SQLITE_OK) {
        // sqlite3_close accepts the null handle left by a failed open.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// One signature and two durable single-row commits in two databases per event: the least any
// write that seals into a separate chain database must do on this storage.
double raw_sign_and_commit_rate(const fs::path &dir, int n)
{
    Signer signer;
    sqlite3 *a = open_durable(dir / "raw_a.db");
    sqlite3 *b = open_durable(dir / "raw_b.db");
    double rate = 0;
    if (a != nullptr && b != nullptr) {
        // Every event writes a row of 300 random bytes to each database, each insert as its own
        // commit.
        const char *insert = "INSERT INTO t VALUES (randomblob(300));";
        auto t0 = Clock::now();
        int i = 0;
        for (; i < n; ++i)
            if (!signer.sign(i) || sqlite3_exec(a, insert, nullptr, nullptr, nullptr) != SQLITE_OK
                || sqlite3_exec(b, insert, nullptr, nullptr, nullptr) != SQLITE_OK)
                break;
        // A rate is reported only when all n events succeed. Otherwise it stays 0.
        if (i == n)
            rate = n / seconds_since(t0);
    }
    sqlite3_close(a);
    sqlite3_close(b);
    return rate;
}

// Times n calls of orvik_audit_log on a fresh trail and returns events per second, or 0 if init
// fails or any call fails. Cleanup runs after the loop whether or not it finished.
double log_rate(const fs::path &dir, int n)
{
    std::string db = (dir / "log.db").string(), chain = (dir / "log_chain.db").string(),
                key = (dir / "log_chain.key").string();
    if (orvik_audit_init(db.c_str(), chain.c_str(), key.c_str()) != ORVIK_AUDIT_OK)
        return 0;
    // Zero-initialised, so every field not set below keeps its zero value.
    orvik_audit_event_input in{};
    in.username = "bench";
    in.event_type = 1;
    in.target = "station";
    double rate = 0;
    auto t0 = Clock::now();
    int i = 0;
    for (; i < n; ++i) {
        // Only the action changes between calls. The other fields stay as set above.
        in.action = kActions[i % 10];
        if (orvik_audit_log(&in, nullptr) != ORVIK_AUDIT_OK)
            break;
    }
    if (i == n)
        rate = n / seconds_since(t0);
    orvik_audit_cleanup();
    return rate;
}

// Creates the schema through the library, then fills audit_events with n rows by direct SQL in
// one transaction: the queries read only this table, and sealing a million rows one by one would
// take longer than the measurement itself.
bool build_trail(const fs::path &dir, int n, std::string *db_path)
{
    *db_path = (dir / ("trail_" + std::to_string(n) + ".db")).string();
    std::string chain = (dir / ("trail_" + std::to_string(n) + "_chain.db")).string();
    std::string key = (dir / ("trail_" + std::to_string(n) + "_chain.key")).string();
    if (orvik_audit_init(db_path->c_str(), chain.c_str(), key.c_str()) != ORVIK_AUDIT_OK)
        return false;
    // init then cleanup leaves the schema in the database. The library is closed before the direct
    // connection writes to the same file.
    orvik_audit_cleanup();

    sqlite3 *db = nullptr;
    if (sqlite3_open(db_path->c_str(), &db) != SQLITE_OK)
        return false;
    // Durability is not needed for the bulk fill, and every row goes in under one BEGIN/COMMIT.
    sqlite3_exec(db, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    bool ok = sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK
              && sqlite3_prepare_v2(db,
                                    "INSERT INTO audit_events (id, record_id, timestamp, username, event_type, action, "
                                    "target, machine, outcome) VALUES (?,?,?,?,?,?,'station','bench-pc',?);",
                                    -1, &st, nullptr)
                     == SQLITE_OK;
    // "EVT-" plus at most 10 digits fits in 32 bytes. "user" plus 2 digits fits in 16.
    char rid[32], user[16];
    // Ids run from 1 to n, and the loop stops at the first failed bind or step.
    for (int i = 1; ok && i <= n; ++i) {
        std::snprintf(rid, sizeof rid, "EVT-%d", i);
        std::snprintf(user, sizeof user, "user%02d", i % kUsers);
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_text(st, 2, rid, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, kBaseTime + i);
        sqlite3_bind_text(st, 4, user, -1, SQLITE_TRANSIENT);
        // For example, i = 30 gives EVT-30, user00, event type 2 (every third row), LOGIN, and
        // outcome 1 (every tenth row).
        sqlite3_bind_int(st, 5, i % 3 == 0 ? 2 : 1);
        sqlite3_bind_text(st, 6, kActions[i % 10], -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 7, i % 10 == 0 ? 1 : 0);
        ok = sqlite3_step(st) == SQLITE_DONE;
        // Reset lets the statement run again. Each new binding replaces the previous one.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    // The library is reopened on the filled trail so that orvik_audit_query reads it.
    // measure_trail closes it again.
    return ok && orvik_audit_init(db_path->c_str(), chain.c_str(), key.c_str()) == ORVIK_AUDIT_OK;
}

// make builds the filter for a trail of the given size. Only the time range uses that size.
struct FilterKind
{
    const char *name;
    orvik_audit_filter (*make)(int trail_size);
};

const FilterKind kKinds[] = {
    {"time range",
     [](int n) {
         // The window spans 3601 seconds around the middle of the trail, so at one row per second
         // it covers 3601 rows, well above a page. For n = 10000 that is 1700005000 to 1700008600.
         return orvik_audit_filter{nullptr, nullptr, -1, -1, kBaseTime + n / 2, kBaseTime + n / 2 + 3600, kPageSize, 0};
     }},
    {"user name", [](int) { return orvik_audit_filter{"user07", nullptr, -1, -1, 0, 0, kPageSize, 0}; }},
    {"action", [](int) { return orvik_audit_filter{nullptr, "LOGIN", -1, -1, 0, 0, kPageSize, 0}; }},
    {"event type", [](int) { return orvik_audit_filter{nullptr, nullptr, 2, -1, 0, 0, kPageSize, 0}; }},
    {"outcome", [](int) { return orvik_audit_filter{nullptr, nullptr, -1, 1, 0, 0, kPageSize, 0}; }},
    {"offset 500", [](int) { return orvik_audit_filter{nullptr, nullptr, -1, -1, 0, 0, kPageSize, 500}; }},
};

// Median latency in microseconds of one query of the filter on the open trail; < 0 on failure.
double query_latency_us(const orvik_audit_filter &filter)
{
    std::vector<double> times;
    // The first run warms the page cache and is not counted.
    for (int r = -1; r < kRepeats; ++r) {
        orvik_audit_event *events = nullptr;
        int count = 0;
        auto t0 = Clock::now();
        int rc = orvik_audit_query(&filter, &events, &count);
        double us = seconds_since(t0) * 1e6;
        orvik_audit_free_events(events, count);
        // The events are freed before the check, so failed runs release them too. A short page
        // counts as a failure.
        if (rc != ORVIK_AUDIT_OK || count != kPageSize)
            return -1;
        if (r >= 0)
            times.push_back(us);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Builds one trail, then stores one latency per entry of kKinds, in the same order, with -1 for a
// failed query. Cleanup closes this trail before the next one is opened.
bool measure_trail(const fs::path &dir, int n, std::vector<double> *latencies)
{
    std::string db;
    auto t0 = Clock::now();
    if (!build_trail(dir, n, &db))
        return false;
    std::printf("trail of %d events built by direct SQL inserts in %.1f s\n", n, seconds_since(t0));
    for (const FilterKind &k : kKinds)
        latencies->push_back(query_latency_us(k.make(n)));
    orvik_audit_cleanup();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int small = 10000, large = 1000000, logs = 2000;
    if (argc >= 3) {
        small = std::atoi(argv[1]);
        large = std::atoi(argv[2]);
    }
    if (argc >= 4)
        logs = std::atoi(argv[3]);
    // small must be at least 2 * 100 + 1000 = 1200. A tenth of that is 120 rows, and skipping 500
    // still leaves a full page, so every filter can return 100 rows. large must exceed small for
    // the ratio to compare two sizes.
    if (small < 2 * kPageSize + 1000 || large <= small || logs < 1) {
        std::fprintf(stderr, "usage: audit_bench [small_events large_events [log_events]]\n");
        return 2;
    }
    // Timings depend on the storage under this directory, which AUDIT_BENCH_DIR can change.
    std::string base = std::getenv("AUDIT_BENCH_DIR") != nullptr ? std::getenv("AUDIT_BENCH_DIR") : "/tmp";
    std::string tmpl_s = base + "/audit-bench-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own storage.
    std::vector<char> tmpl(tmpl_s.begin(), tmpl_s.end());
    tmpl.push_back(0);
    if (mkdtemp(tmpl.data()) == nullptr)
        return 1;
    fs::path dir = tmpl.data();
    int status = 0;

    std::printf("working directory %s (set AUDIT_BENCH_DIR to measure on other storage)\n", dir.string().c_str());
    double sign = raw_sign_rate(logs);
    double durable = raw_sign_and_commit_rate(dir, logs);
    double log = log_rate(dir, logs);
    // The first ratio is a share of the bare signing rate. The second compares against the least
    // work of one signature and two durable commits per event.
    std::printf("orvik_audit_log: %.0f events/s; raw P-256 sign: %.0f signatures/s; ratio %.2f (target >= 0.60)\n", log,
                sign, sign > 0 ? log / sign : 0.0);
    std::printf("raw sign + two durable commits: %.0f events/s; orvik_audit_log against it: ratio %.2f\n", durable,
                durable > 0 ? log / durable : 0.0);
    if (log <= 0 || sign <= 0 || durable <= 0)
        status = 1;

    std::printf("filtered queries of %d events each, median of %d runs; the trails' chains hold only their "
                "first record, as queries never read the chain\n",
                kPageSize, kRepeats);
    std::vector<double> at_small, at_large;
    // || stops at the first failure, so the large trail is not built when the small one fails.
    if (!measure_trail(dir, small, &at_small) || !measure_trail(dir, large, &at_large)) {
        std::fprintf(stderr, "building a trail failed\n");
        status = 1;
    } else {
        std::printf("%-12s %12s %12s %8s\n", "filter", std::to_string(small).c_str(), std::to_string(large).c_str(),
                    "ratio");
        for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i) {
            // One failed filter marks the run as failed, while the other rows are still printed.
            if (at_small[i] < 0 || at_large[i] < 0) {
                std::printf("%-12s query failed\n", kKinds[i].name);
                status = 1;
                continue;
            }
            std::printf("%-12s %10.0fus %10.0fus %8.2f (target <= 3)\n", kKinds[i].name, at_small[i], at_large[i],
                        at_large[i] / at_small[i]);
        }
    }
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing, so the computed
    // status is still returned.
    fs::remove_all(dir, ec);
    return status;
}
