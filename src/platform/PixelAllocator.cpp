#include "platform/PixelAllocator.h"

#include <cstdint>

#include <sys/mman.h>

namespace pixel_memory {

void AdviseHugePages(void* data, std::size_t bytes) noexcept
{
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);   // advice only
}

}  // namespace pixel_memory
