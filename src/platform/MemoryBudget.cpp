/*
 * Estimates the memory the process may still take as the least of three figures, each read afresh
 * from /proc or /sys. They are the system's available memory, the cgroup's remaining allowance,
 * and the room left under the address-space limit. A reader returns nothing when its figure is
 * absent or unreadable, so that figure drops out of the minimum.
 */
#include "platform/MemoryBudget.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

std::optional<std::uint64_t> MemInfoAvailable()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    // Each line holds a key, a number and a unit; getline discards the unit before the next key is
    // read.
    while (in >> key >> kb) {
        std::getline(in, unit);
        // The value is in kB: 2048 kB gives 2097152 bytes.
        if (key == "MemAvailable:") return kb * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ReadNumber(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    // "max" means the cgroup sets no limit; it counts as no figure, as does text that does not
    // parse.
    if (!(in >> text) || text == "max") return std::nullopt;
    try {
        return std::stoull(text);
    } catch (...) {
        return std::nullopt;
    }
}

// The cgroup v2 folder of this process ("0::/path" in /proc/self/cgroup).
std::optional<std::string> CgroupFolder()
{
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
    return std::nullopt;
}

std::optional<std::uint64_t> CgroupLeft()
{
    const auto folder = CgroupFolder();
    if (!folder) return std::nullopt;
    const auto max = ReadNumber(*folder + "/memory.max");
    const auto current = ReadNumber(*folder + "/memory.current");
    if (!max || !current) return std::nullopt;
    // Usage at or above the limit gives 0 rather than a wrapped-around difference.
    return *max > *current ? *max - *current : 0;
}

std::optional<std::uint64_t> AddressSpaceLeft()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(in >> pages)) return std::nullopt;
    // The first statm field is the program's size in pages: 50000 pages of 4096 bytes give
    // 204800000 bytes.
    const std::uint64_t used = pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}   // namespace

std::uint64_t AvailableMemoryBytes()
{
    std::uint64_t result = kUnlimitedMemory;
    // Starts at kUnlimitedMemory and lowers it to each figure present, so 8 GiB available and 2
    // GiB left in the cgroup give 2 GiB.
    for (const auto& figure : {MemInfoAvailable(), CgroupLeft(), AddressSpaceLeft()})
        if (figure) result = std::min(result, *figure);
    return result;
}
