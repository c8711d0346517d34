#pragma once
// PixelAllocator: the allocator of TBitmap32's pixels. Memory comes from the
// global operator new as always (so allocation failures and the tests'
// allocation counters behave as for any vector). A block of kHugeBytes or
// more is placed on a 2 MiB boundary inside a block that much larger, and
// the whole 2 MiB pages it covers are marked for transparent huge pages
// (madvise MADV_HUGEPAGE) before their first touch. A decoded logo keeps up
// to hundreds of such pictures, and with 4 KiB pages the first writes into
// them cost one page fault per 4 KiB; with huge pages it is one per 2 MiB.
// Where the kernel has transparent huge pages off (or "never"), the advice
// does nothing and the block is only placed so: the extra 2 MiB is address
// space that is never touched (one 4 KiB page at most holds its
// bookkeeping), so it costs no memory.
//
// Elements are default-initialised: a new block's pixels are whatever the
// memory held, and TBitmap32 fills them where its callers need a colour.
//
// Stateless: every instance equals every other.

#include <cstddef>
#include <new>

namespace pixel_memory {

// Blocks from this size on are placed on 2 MiB boundaries (a 1024 x 1024
// picture and up).
constexpr std::size_t kHugeBytes = std::size_t(4) << 20;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// A block of bytes (at least kHugeBytes) on a 2 MiB boundary, advised for
// huge pages; throws std::bad_alloc. Freed by FreeHuge with the same size.
void* AllocateHuge(std::size_t bytes);
void FreeHuge(void* block, std::size_t bytes) noexcept;

// Faults in the pages of [data, data + bytes) for writing without filling
// the bytes (their content is left unspecified), so that a thread that
// makes a picture ahead takes its page faults instead of the one that
// later fills it.
void Prefault(void* data, std::size_t bytes) noexcept;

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
        if (bytes >= pixel_memory::kHugeBytes)
            return static_cast<T*>(pixel_memory::AllocateHuge(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) >= pixel_memory::kHugeBytes)
            pixel_memory::FreeHuge(p, n * sizeof(T));
        else
            ::operator delete(p);
    }

    // Default-initialisation: no write (a vector's resize leaves the
    // pixels as the memory held them).
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }

    template <typename U>
    bool operator==(const PixelAllocator<U>&) const noexcept { return true; }
};
