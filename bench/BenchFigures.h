#pragma once
// What the benchmark drivers that print their own figures share: timing of
// a small operation (each run timed alone, then the median and the 99th
// percentile), the median of timings taken otherwise, and the wait for
// layer 0 of the output link that a started card-output program creates.

#include "link/MemoryLayer.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace bench {

struct Figures {
    double median_us, p99_us;
};

// The middle value (the upper one of an even count); v must not be empty.
inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Calls op(i) for i in [0, runs) and times each call.
template <class F>
Figures Measure(int runs, F&& op)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> t;
    t.reserve(std::size_t(runs));
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        op(i);
        t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t[t.size() * 99 / 100]};
}

// Layer 0 ("PavrinMap" 0) once it opens completely, polling every 10 ms for
// at most 5 s; nullptr when it did not.
inline std::unique_ptr<TMemoryLayer> WaitForLayer0()
{
    for (int i = 0; i < 500; ++i) {
        auto l = TMemoryLayer::Open("PavrinMap", 0);
        if (l->ErrorText().isEmpty())
            return l;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

}  // namespace bench
