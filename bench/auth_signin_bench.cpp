// A local sign-in end to end against one raw PBKDF2 derivation of the same cost, and session
// validation with 100 000 session rows in the table against validation with 100.
#include "local_signin_setup.h"

#include "db_session.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Fills the sessions table with count rows of another user.
void add_sessions(const char *user_id, int count)
{
    sqlite3_exec(auth_db_handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        orvik_auth_session s;
        std::memset(&s, 0, sizeof s);
        std::snprintf(s.session_id, sizeof s.session_id, "filler-%08d", i);
        std::snprintf(s.user_id, sizeof s.user_id, "%s", user_id);
        s.created_at = s.last_activity_at = 1;
        s.expires_at = auth_now() + 3600;
        auth_db_session_insert(&s);
    }
    sqlite3_exec(auth_db_handle(), "COMMIT;", nullptr, nullptr, nullptr);
}

double validation_time(const std::filesystem::path &dir, int rows)
{
    std::string db = (dir / ("sessions-" + std::to_string(rows) + ".db")).string();
    auth_db_open(db.c_str());
    orvik_auth_user user;
    local_db_create_user("alice", "Alice", nullptr, "Bench#Pass1", "bench", &user);
    orvik_auth_user other;
    local_db_create_user("filler", "Filler", nullptr, "Bench#Pass1", "bench", &other);
    add_sessions(other.user_id, rows);
    orvik_auth_session s;
    local_db_create_session(&user, nullptr, nullptr, &s);
    double t = seconds_per_call(500, [&](int) { local_db_validate_session(&s); });
    auth_db_close();
    return t;
}

} // namespace

int main()
{
    std::filesystem::path dir = open_local_signin_bench("orvik-signin-bench");
    if (dir.empty())
        return 1;
    const char *pw = kBenchPassword;
    const int kRuns = 100;
    double raw = raw_pbkdf2_seconds(kRuns);
    auto one_sign_in = [&](int) {
        orvik_auth_user u;
        orvik_auth_session s;
        auth_manager_authenticate("alice", pw, ORVIK_AUTH_TYPE_LOCAL, &u);
        local_db_create_session(&u, nullptr, nullptr, &s);
    };
    report("sign-in end to end (10000 iterations)", seconds_per_call(kRuns, one_sign_in), "raw PBKDF2", raw);
    // The same without waiting for the disk: what the library itself adds to the derivation. A
    // sign-in commits twice (the sign-in record and the session row), each a flush to disk.
    sqlite3_exec(auth_db_handle(), "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    report("sign-in, commits not flushed to disk", seconds_per_call(kRuns, one_sign_in), "raw PBKDF2", raw);
    auth_manager_cleanup();
    auth_db_close();

    double small = validation_time(dir, 100);
    double large = validation_time(dir, 100000);
    report("validation, 100 000 session rows", large, "100 rows", small);
    std::filesystem::remove_all(dir);
    return 0;
}
