#pragma once
// PixelAllocator: the allocator of TBitmap32's pixels. Memory comes from the
// global operator new as always (so allocation failures and the tests'
// allocation counters behave as for any vector); a block of a full-HD
// picture's size or more is then marked for transparent huge pages
// (madvise MADV_HUGEPAGE on its 2 MiB-aligned interior) before its first
// touch. A decoded logo keeps up to hundreds of such pictures, and with
// 4 KiB pages the first writes into them cost one page fault per 4 KiB;
// with huge pages it is one per 2 MiB. Where the kernel has transparent
// huge pages off, the advice does nothing.
//
// Stateless: every instance equals every other.

#include <cstddef>
#include <new>

namespace pixel_memory {

// Blocks from this size on get the advice (4 MiB: at least one whole
// aligned huge page inside, whatever the block's alignment).
constexpr std::size_t kHugeAdviceBytes = std::size_t(4) << 20;

// Marks the 2 MiB-aligned interior of [data, data + bytes) for huge pages.
void AdviseHugePages(void* data, std::size_t bytes) noexcept;

}  // namespace pixel_memory

template <typename T>
struct PixelAllocator {
    using value_type = T;

    PixelAllocator() = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        void* p = ::operator new(bytes);
        if (bytes >= pixel_memory::kHugeAdviceBytes)
            pixel_memory::AdviseHugePages(p, bytes);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }

    template <typename U>
    bool operator==(const PixelAllocator<U>&) const noexcept { return true; }
};
