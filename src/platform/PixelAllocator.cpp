#include "platform/PixelAllocator.h"

#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace pixel_memory {

namespace {

constexpr std::uintptr_t kPage = kHugePage;

std::uintptr_t RoundUp(std::uintptr_t v) { return (v + kPage - 1) & ~(kPage - 1); }

}  // namespace

void* AllocateHuge(std::size_t bytes)
{
    // The block's whole pages, plus room to move its start to a boundary
    // with the address of the block from operator new just before it.
    if (bytes > std::size_t(-1) - 2 * kPage)
        throw std::bad_array_new_length();
    const std::size_t span = RoundUp(bytes);
    void* base = ::operator new(span + kPage);
    const std::uintptr_t start = RoundUp(reinterpret_cast<std::uintptr_t>(base) + sizeof(void*));
    std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &base, sizeof base);
    (void)madvise(reinterpret_cast<void*>(start), span, MADV_HUGEPAGE);   // advice only
    return reinterpret_cast<void*>(start);
}

void FreeHuge(void* block, std::size_t) noexcept
{
    if (!block)
        return;
    void* base = nullptr;
    std::memcpy(&base, static_cast<char*>(block) - sizeof base, sizeof base);
    ::operator delete(base);
}

void Prefault(void* data, std::size_t bytes) noexcept
{
    if (bytes == 0)
        return;
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // One write per page, of the byte that is there. (MADV_POPULATE_WRITE
    // holds the process's memory-map lock for the whole block, so the other
    // threads' allocations waited behind it: the kept decode took longer.)
    volatile char* p = static_cast<volatile char*>(data);
    for (std::size_t at = 0; at < bytes; at += page - ((begin + at) & (page - 1)))
        p[at] = p[at];
}

}  // namespace pixel_memory
