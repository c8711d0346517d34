// The memory budget: the system's MemAvailable, lowered by the address-space
// limit of the process (and by its cgroup, where it has a limit).

#include "platform/MemoryBudget.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

std::uint64_t MemAvailable()
{
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    std::uint64_t kb = 0;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    return 0;
}

std::uint64_t AddressSpace()
{
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    in >> pages;
    return pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

TEST(MemoryBudget, NeverAboveMemAvailable)
{
    const std::uint64_t system = MemAvailable();
    ASSERT_GT(system, 0u);
    const std::uint64_t budget = AvailableMemoryBytes();
    EXPECT_GT(budget, 0u);
    // MemAvailable moves between the two reads; allow for that.
    EXPECT_LE(budget, system + (std::uint64_t(64) << 20));
}

TEST(MemoryBudget, LoweredByTheAddressSpaceLimit)
{
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    constexpr std::uint64_t kRoom = std::uint64_t(100) << 20;
    rlimit lowered = old;
    lowered.rlim_cur = AddressSpace() + kRoom;
    if (old.rlim_max != RLIM_INFINITY && lowered.rlim_cur > old.rlim_max) GTEST_SKIP() << "hard limit too low";
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &lowered), 0);
    const std::uint64_t budget = AvailableMemoryBytes();
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &old), 0);
    EXPECT_LE(budget, kRoom);
    EXPECT_GT(budget, kRoom / 2);
}

}   // namespace
