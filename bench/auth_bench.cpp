// Password hashing and verification against a raw PBKDF2 call of the same cost, and user lookups
// in a table of 10 000 users against the same queries run directly on SQLite. The user list is
// timed as an administrator calls it, orvik_auth_user_list on a signed-in session (goal: at most
// twice the bare read of the same rows).
#include "auth_timing.h"

#include "auth_crypto.h"
#include "auth_db.h"
#include "db_users.h"
#include "orvik_auth.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

int main()
{
    const int kRuns = 200;
    const char *pw = "Bench#Password1";
    // The salt is fixed: bytes 1, 2, 3 followed by zeros.
    unsigned char salt[16] = {1, 2, 3};
    unsigned char key[32];
    // The baseline is one PBKDF2-HMAC-SHA256 with the library's iteration count and a 32-byte
    // output, so any difference from hash and verify is the library's own overhead.
    auto raw_pbkdf2 = [&](int) {
        PKCS5_PBKDF2_HMAC(pw, static_cast<int>(std::strlen(pw)), salt, sizeof salt, kAuthHashIterations, EVP_sha256(),
                          sizeof key, key);
    };
    char stored[kAuthHashTextSize];
    // This hash is the one verify checks, and it is also copied into every seeded user.
    auth_crypto_password_hash(pw, stored);

    // seconds_per_call receives a run count and a callable that takes the run index.
    double raw = seconds_per_call(kRuns, raw_pbkdf2);
    double hash = seconds_per_call(kRuns, [&](int) { auth_crypto_password_hash(pw, stored); });
    double verify = seconds_per_call(kRuns, [&](int) { auth_crypto_password_verify(pw, stored); });
    report("hash (10000 iterations)", hash, "raw PBKDF2", raw);
    report("verify (10000 iterations)", verify, "raw PBKDF2", raw);

    // mkdtemp replaces XXXXXX in this array in place, so the array must be writable.
    char tmpl[] = "/tmp/orvik-auth-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::filesystem::path dir(tmpl);
    std::string db_path = (dir / "auth.db").string();
    orvik_auth_session *admin = nullptr;
    // Listing users needs a signed-in session, so an initial admin named root is created and then
    // authenticated. Any failure ends the run with status 1.
    if (orvik_auth_init(db_path.c_str()) != ORVIK_AUTH_OK
        || orvik_auth_create_initial_admin("root", pw) != ORVIK_AUTH_OK
        || orvik_auth_authenticate("root", pw, ORVIK_AUTH_TYPE_LOCAL, nullptr, nullptr, &admin) != ORVIK_AUTH_OK)
        return 1;

    const int kUsers = 10000;
    // The rows are inserted under one transaction through the library's own handle. The results of
    // the inserts are not checked.
    sqlite3_exec(auth_db_handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < kUsers; ++i) {
        orvik_auth_user u;
        std::memset(&u, 0, sizeof u);
        // Zero-padding to five digits gives user00000 to user09999, the same names the lookups
        // print.
        std::snprintf(u.user_id, sizeof u.user_id, "id-%05d", i);
        std::snprintf(u.username, sizeof u.username, "user%05d", i);
        std::snprintf(u.full_name, sizeof u.full_name, "User %d", i);
        std::snprintf(u.password_hash, sizeof u.password_hash, "%s", stored);
        std::snprintf(u.auth_provider, sizeof u.auth_provider, "local");
        u.created_at = 1;
        auth_db_user_insert(&u);
    }
    sqlite3_exec(auth_db_handle(), "COMMIT;", nullptr, nullptr, nullptr);

    const int kLookups = 20000;
    char name[32];
    orvik_auth_user u;
    double lookup = seconds_per_call(kLookups, [&](int i) {
        // 7919 shares no factor with 10000, so the first 10000 indices reach each user once. The
        // 20000 lookups reach each user twice, in a scattered order.
        std::snprintf(name, sizeof name, "user%05d", (i * 7919) % kUsers);
        auth_db_user_get_by_username(name, &u);
    });
    // The statement is prepared and finalised on every call, so the baseline includes compiling
    // the SQL.
    double raw_lookup = seconds_per_call(kLookups, [&](int i) {
        std::snprintf(name, sizeof name, "user%05d", (i * 7919) % kUsers);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(auth_db_handle(), "SELECT * FROM users WHERE username = ? AND is_deleted = 0;", -1, &st,
                           nullptr);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    });
    report("user lookup by name (10000 users)", lookup, "raw SQLite", raw_lookup);

    // The list and the bare read take turns, and the medians are compared: on a shared machine both
    // then see the same load.
    const int kLists = 21;
    std::vector<double> lists, raw_lists;
    for (int i = 0; i < kLists; ++i) {
        lists.push_back(seconds_per_call(1, [&](int) {
            orvik_auth_user *all = nullptr;
            int n = 0;
            // The count must be 10000 plus the root admin. Anything else aborts, so a wrong answer
            // is never timed as a fast one.
            if (orvik_auth_user_list(admin, -1, &all, &n) != ORVIK_AUTH_OK || n != kUsers + 1)
                std::abort();
            orvik_auth_user_list_free(all, n);
        }));
        raw_lists.push_back(seconds_per_call(1, [&](int) {
            sqlite3_stmt *st = nullptr;
            // Same rows in the same order as the list, read through the same connection.
            sqlite3_prepare_v2(auth_db_handle(), "SELECT * FROM users WHERE is_deleted = 0 ORDER BY username;", -1, &st,
                               nullptr);
            // Every column is read, as a list has to.
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    sqlite3_column_text(st, c);
            }
            sqlite3_finalize(st);
        }));
    }
    // The vector is taken by value, so nth_element reorders a copy. With 21 values the median is
    // index 10.
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double list = median(lists), raw_list = median(raw_lists);
    report("user list (10000 users, median)", list, "raw SQLite", raw_list);
    std::printf("user list goal: at most 2 x the bare read: %s\n", list <= 2 * raw_list ? "met" : "MISSED");

    // The admin session ends before cleanup closes the database, and then the temporary directory
    // is removed.
    orvik_auth_logout(admin);
    orvik_auth_cleanup();
    std::filesystem::remove_all(dir);
    return 0;
}
