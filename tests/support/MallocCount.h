#pragma once
// Counts the malloc and realloc calls of the whole test program that
// includes this header (operator new and Qt's containers end in them) while
// a counter is armed. Include it in exactly one source file of a test
// program, and not in a sanitizer build, which keeps a malloc of its own.

#include <atomic>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_realloc(void* p, std::size_t size);

namespace malloc_count {

inline std::atomic<bool> armed{false};
inline std::atomic<int> count{0};

// Counts for the lifetime of the object.
class Armed {
public:
    Armed()
    {
        count = 0;
        armed = true;
    }
    ~Armed() { armed = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    int Count() const { return count; }
};

}   // namespace malloc_count

extern "C" void* malloc(std::size_t size)
{
    if (malloc_count::armed.load(std::memory_order_relaxed)) ++malloc_count::count;
    return __libc_malloc(size);
}

extern "C" void* realloc(void* p, std::size_t size)
{
    if (malloc_count::armed.load(std::memory_order_relaxed)) ++malloc_count::count;
    return __libc_realloc(p, size);
}
