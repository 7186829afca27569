// Timing helpers shared by the authentication benchmarks.
#ifndef AUTH_TIMING_H
#define AUTH_TIMING_H

#include <chrono>
#include <cstdio>

// Mean seconds of one call of f(i) over runs calls.
template<typename F>
double seconds_per_call(int runs, F &&f)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        f(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

inline void report(const char *what, double ours, const char *base_name, double base)
{
    std::printf("%-40s %10.3f us   %s %10.3f us   ratio %.3f\n", what, ours * 1e6, base_name, base * 1e6, ours / base);
}

#endif
