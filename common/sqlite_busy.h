// sqlite_busy — how the libraries wait for another connection's lock on a SQLite database: in steps
// of 1 ms, up to kBusyTimeoutMs in all. Header only; prints nothing.
#ifndef HALVO_SQLITE_BUSY_H
#define HALVO_SQLITE_BUSY_H

#include <sqlite3.h>

#include <chrono>

namespace halvo_db {

// Long enough for another connection's longest write on a slow, busy machine.
constexpr int kBusyTimeoutMs = 30000;

// The busy handler (sqlite3_busy_handler) of the libraries' connections; arg is a
// std::chrono::steady_clock::time_point that keeps the start of the current wait. SQLite's own
// timeout sleeps ever longer between tries (up to 100 ms), so a process that writes again at once
// would keep the lock from a waiting one until it stopped writing altogether.
inline int wait_for_lock(void *arg, int tries) {
    auto *since = static_cast<std::chrono::steady_clock::time_point *>(arg);
    auto now = std::chrono::steady_clock::now();
    if (tries == 0) *since = now;
    if (now - *since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    sqlite3_sleep(1);
    return 1;
}

}  // namespace halvo_db

#endif
