#pragma once
// What the benchmarks that watch a layer from outside its writer share: a
// watcher thread that stamps every slot written to a layer, the moment its
// writer publishes it (late by at most one poll).

#include "BenchFigures.h"
#include "link/MemoryLayer.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include <time.h>

namespace bench {

// Watches a layer's WriteIndex from a thread of its own and stamps every
// slot written (the index moving past it), with whether the ring was full
// just after it (no room for another picture).
// Threads: the watcher thread is this object's, started by the constructor
// and joined by Stop (or the destructor). It alone appends to writes_ until
// it is joined; count_ is stored with release and loaded with acquire
// ordering by whoever waits for the writes.
class SlotWatcher {
public:
    struct Write {
        std::chrono::steady_clock::time_point at;
        bool ringFull;
    };

    // Returns once the watch runs: every write from here on is seen.
    SlotWatcher(TMemoryLayer& layer, std::chrono::microseconds poll)
        : layer_(layer), poll_(poll), last_(layer.GetWriteIndex())
    {
        writes_.reserve(kMaxWrites);
        thread_ = std::thread([this] { Run(); });
        while (!running_.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~SlotWatcher() { Stop(); }
    SlotWatcher(const SlotWatcher&) = delete;
    SlotWatcher& operator=(const SlotWatcher&) = delete;

    int Count() const { return count_.load(std::memory_order_acquire); }
    // The watcher thread's own processor time, once stopped.
    double CpuMs() const { return cpuMs_; }
    // Ends the watch; the writes seen.
    const std::vector<Write>& Stop()
    {
        if (thread_.joinable()) {
            stop_.store(true, std::memory_order_release);
            thread_.join();
        }
        return writes_;
    }

private:
    static constexpr std::size_t kMaxWrites = 1 << 16;

    bool RingFull() { return !layer_.HasRoom(); }

    void Run()
    {
        const int ring = layer_.SlotCount();
        const double cpu0 = ThreadCpuMs();
        running_.store(true, std::memory_order_release);
        while (!stop_.load(std::memory_order_acquire)) {
            const int now = layer_.GetWriteIndex();
            if (now != last_) {
                const auto at = std::chrono::steady_clock::now();
                const bool full = RingFull();
                const int n = (now - last_ + ring) % ring;
                for (int k = 0; k < n && writes_.size() < kMaxWrites; ++k)
                    writes_.push_back({at, full && k == n - 1});
                count_.fetch_add(n, std::memory_order_release);
                last_ = now;
            }
            std::this_thread::sleep_for(poll_);
        }
        cpuMs_ = ThreadCpuMs() - cpu0;
    }

    static double ThreadCpuMs() { return bench::CpuMs(CLOCK_THREAD_CPUTIME_ID); }

    TMemoryLayer& layer_;
    const std::chrono::microseconds poll_;
    int last_;
    std::vector<Write> writes_;
    double cpuMs_ = 0;   // the watcher thread's until it is joined
    std::atomic<int> count_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace bench
