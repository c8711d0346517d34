/*
 * Checks the millisecond tick. TickDiff must give the wrapped unsigned difference, and SleepMs
 * must last at least its length, even when a SIGALRM installed without SA_RESTART interrupts it.
 * GetTickCount must fall between two readings of CLOCK_MONOTONIC cut to 32 bits. AlarmAfter
 * confines the handler and a one-shot timer to a single sleep.
 */
#include <cstdint>

#include <csignal>
#include <ctime>
#include <optional>

#include <sys/time.h>

#include <gtest/gtest.h>

#include "platform/Tick.h"

namespace {

TEST(TickTest, DifferencesAreRightAcrossTheWrap)
{
    struct Case {
        std::uint32_t now, then, diff;
    };
    // Each case expects now minus then modulo 2^32: 5 - 0xFFFFFFFB wraps to 10, and 0x7FFFFFFF -
    // 0xFFFFFFFF wraps to 0x80000000, half the range.
    for (const Case c : {Case {1000, 840, 160}, Case {5, 0xFFFFFFFBu, 10}, Case {0, 0xFFFFFFFFu, 1},
                         Case {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u}, Case {42, 42, 0}}) {
        SCOPED_TRACE(testing::Message() << c.now << " - " << c.then);
        EXPECT_EQ(TickDiff(c.now, c.then), c.diff);
    }
}

// Does nothing, so delivery only interrupts the blocked call instead of taking SIGALRM's default
// action, which ends the process.
void Ignore(int) {}

// Sets a handler for SIGALRM without SA_RESTART, so that a signal cuts a
// sleep short, and a one-shot timer; both are undone when it goes.
class AlarmAfter {
public:
    explicit AlarmAfter(long microseconds)
    {
        struct sigaction action {};
        action.sa_handler = Ignore;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        // The previous disposition goes into old_ so that the destructor can put it back.
        sigaction(SIGALRM, &action, &old_);
        itimerval timer {};
        // Only tv_usec is set, so the argument must stay below 1000000; the zero interval keeps
        // the timer from rearming.
        timer.it_value.tv_usec = microseconds;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~AlarmAfter()
    {
        // The timer is disarmed before the old handler returns, so a late alarm cannot reach the
        // old disposition.
        itimerval off {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
    AlarmAfter(const AlarmAfter&) = delete;
    AlarmAfter& operator=(const AlarmAfter&) = delete;

private:
    struct sigaction old_ {};
};

TEST(TickTest, ASleepLastsAtLeastItsLengthInTicks)
{
    struct Case {
        std::uint32_t ms;
        long signalAfterUs;   // a signal arrives while it sleeps; 0: none
    };
    // The signals at 5 ms and 25 ms land early and late inside the 30 ms sleep.
    for (const Case c : {Case {1, 0}, Case {20, 0}, Case {30, 5000}, Case {30, 25000}}) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, signal after " << c.signalAfterUs << " us");
        const std::uint32_t t0 = GetTickCount();
        {
            // The inner scope destroys the alarm before the tick is read again.
            std::optional<AlarmAfter> alarm;
            if (c.signalAfterUs > 0)
                alarm.emplace(c.signalAfterUs);
            SleepMs(c.ms);
        }
        EXPECT_GE(TickDiff(GetTickCount(), t0), c.ms);
    }
}

// The tick is CLOCK_MONOTONIC in milliseconds, cut to 32 bits.
TEST(TickTest, TickIsTheMonotonicClockInMilliseconds)
{
    auto monotonicMs = [] {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::uint32_t(std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u);
    };
    const std::uint32_t before = monotonicMs();
    const std::uint32_t tick = GetTickCount();
    const std::uint32_t after = monotonicMs();
    // On the wrapped scale, tick minus before must not exceed after minus before; the tick lies
    // between the two clock readings.
    EXPECT_LE(TickDiff(tick, before), TickDiff(after, before)) << "tick " << tick << ", clock " << before << " to " << after;
}

} // namespace
