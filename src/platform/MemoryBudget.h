#pragma once
// How much memory this process can still take, for work that would take a
// lot of it at once (a logo's frames): the system's MemAvailable
// (/proc/meminfo), lowered to what the process's cgroup still allows
// (memory.max less memory.current, cgroup v2) and to what RLIMIT_AS leaves
// above the process's present address space. A figure that cannot be read
// does not lower the others; when none can be read the result is unlimited.
//
// Reads the files afresh at every call; any thread.

#include <cstdint>
#include <limits>

constexpr std::uint64_t kUnlimitedMemory = std::numeric_limits<std::uint64_t>::max();

std::uint64_t AvailableMemoryBytes();
