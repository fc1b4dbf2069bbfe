// Timing for the benchmarks: a steady clock in seconds and the best of several runs.
#pragma once
#include <algorithm>
#include <chrono>
#include <type_traits>

namespace shimmerpool {

inline double bench_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The shortest of runs calls of f, in seconds. An f that returns bool reports failure with false,
// which stops the runs and gives -1.
template <typename F> double best_of(int runs, F &&f)
{
    double best = 1e30;
    for (int k = 0; k < runs; k++) {
        const double t0 = bench_now();
        if constexpr (std::is_same_v<decltype(f()), bool>) {
            if (!f())
                return -1;
        } else {
            f();
        }
        best = std::min(best, bench_now() - t0);
    }
    return best;
}

} // namespace shimmerpool
