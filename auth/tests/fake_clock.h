// A clock for tests of time limits: while one exists, the library's time is whatever the test
// sets, starting at the real time of its creation.
#ifndef FAKE_CLOCK_H
#define FAKE_CLOCK_H

#include "auth_db.h"

#include <cstdint>
#include <ctime>

namespace authtest {

class FakeClock {
public:
    FakeClock() {
        now_ = static_cast<int64_t>(std::time(nullptr));
        auth_set_clock([] { return now_; });
    }
    ~FakeClock() { auth_set_clock(nullptr); }
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    int64_t now() const { return now_; }
    void advance(int64_t seconds) { now_ += seconds; }

private:
    static inline int64_t now_ = 0;
};

}  // namespace authtest

#endif
