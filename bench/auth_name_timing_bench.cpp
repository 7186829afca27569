// Whether the time of a refused sign-in tells if the name exists: a local sign-in of an unknown
// name against one with a wrong password for an existing name, both against one raw PBKDF2
// derivation of the same cost. The two are measured in alternation so that drift of the machine
// falls on both alike.
#include "local_signin_setup.h"

#include <sqlite3.h>

#include <climits>
#include <cmath>
#include <cstdio>

int main()
{
    std::filesystem::path dir = open_local_signin_bench("orvik-name-timing-bench");
    if (dir.empty())
        return 1;
    // Every wrong password is counted; the account must not lock during the run.
    auth_setting_set_int(AUTH_KEY_MAX_FAILED, INT_MAX);

    const int kRuns = 200;
    double raw = raw_pbkdf2_seconds(kRuns);
    auto refused = [](const char *name) {
        return [name](int) {
            orvik_auth_user u;
            auth_manager_authenticate(name, "Wrong#Pass1", ORVIK_AUTH_TYPE_LOCAL, &u);
        };
    };
    auto compare = [&](const char *label) {
        double unknown = 0;
        double wrong = 0;
        const int kRounds = 10;
        for (int r = 0; r < kRounds; ++r) {
            unknown += seconds_per_call(kRuns / kRounds, refused("nobody")) / kRounds;
            wrong += seconds_per_call(kRuns / kRounds, refused("alice")) / kRounds;
        }
        std::printf("%s\n", label);
        report("unknown name", unknown, "raw PBKDF2", raw);
        report("wrong password, existing name", wrong, "raw PBKDF2", raw);
        report("unknown name", unknown, "wrong password", wrong);
        std::printf("gap between the two: %.1f %% of the wrong-password time\n",
                    100.0 * std::fabs(wrong - unknown) / wrong);
    };
    compare("commits flushed to disk (the library's setting):");
    // A wrong password for an existing name writes its failed count, an unknown name writes
    // nothing: without the flush of that commit what is left is the library's own work.
    sqlite3_exec(auth_db_handle(), "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    compare("commits not flushed to disk:");
    auth_manager_cleanup();
    auth_db_close();
    std::filesystem::remove_all(dir);
    return 0;
}
