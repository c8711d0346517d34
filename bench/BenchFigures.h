#pragma once
// What the benchmark drivers that print their own figures share: timing of
// a small operation (each run timed alone, then the median and the 99th
// percentile), the median and percentiles of timings taken otherwise, the
// processors this process may run on, its processor time, the wait for
// layer 0 of the output link that a started card-output program creates,
// the wait for a layer's reader to take every slot, the system's load and
// the word for a target met or not.

#include "link/MemoryLayer.h"
#include "platform/Processors.h"
#include "support/CardDumps.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace bench {

struct Figures {
    double median_us, p99_us;
};

// A duration of the steady clock in milliseconds.
inline double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The middle value (the upper one of an even count); v must not be empty.
inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The value at percent (0 to 100) of v sorted: entry size * percent / 100,
// the last one for 100; v must not be empty.
inline double Percentile(std::vector<double> v, int percent)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * std::size_t(percent) / 100)];
}

// The processors this process may run on.
inline int Processors() { return AvailableProcessors(); }

// Processor time of a clock (CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID) so far, in milliseconds.
inline double CpuMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Processor time of the whole process (every thread) so far, in milliseconds.
inline double ProcessCpuMs() { return CpuMs(CLOCK_PROCESS_CPUTIME_ID); }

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
    return {Median(t), Percentile(t, 99)};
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

// Waits (1 ms polls, at most 5 s) until the reader has taken every slot.
inline void WaitAllTaken(TMemoryLayer& layer)
{
    for (int i = 0; i < 5000 && !AllTaken(layer); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The system's load averages, as /proc/loadavg gives them: other work on
// the machine shows in every figure.
inline std::string LoadAverages()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen))
        return "unknown";
    return one + " " + five + " " + fifteen;
}

inline const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace bench
