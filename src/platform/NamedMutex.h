#pragma once
// NamedMutex: a system-wide mutex known by name ("PavrinMap0Mutex"), in place
// of a Windows named mutex. It is a robust, process-shared, recursive pthread
// mutex living in a shared memory object of the same name (see SharedMemory
// for the naming and ownership rules).
//
// Usage:
//     NamedMutex mutex("PavrinMap0Mutex");      // created, or opened if it exists
//     if (!mutex.IsValid())
//         qCWarning(lcLink) << mutex.ErrorText().c_str();
//     {
//         NamedMutexLock lock(mutex);          // waits without a time limit
//         if (lock.OwnsLock()) { ... write the slot ... }
//     }                                        // released here
//
// Semantics kept from the Windows mutex:
// - Acquire() waits without a time limit.
// - The thread that holds it may acquire it again; it must release it as
//   many times (recursive).
// - When the holder died without releasing (a killed process), the next
//   Acquire() still gets the mutex and reports AcquireResult::Abandoned, as
//   WAIT_ABANDONED did; the data it protects may be half written.
// - Only the thread that acquired it may release it.
//
// Layout of the shared object (a contract with every process that opens it):
// a 32-bit word at offset 0, kReady once the creator has initialised the
// mutex (stored with release ordering, read with acquire ordering through
// std::atomic_ref), then the pthread_mutex_t at offset 8. The creator makes
// the object exclusively (mode 0600); an opener waits at most 1 s for the
// word. No opener re-initialises a mutex, since two processes doing so at
// once could end up with different mutexes under one name; an object whose
// creator died before the word was set is held by nobody, so the next
// opener removes it and makes a new one (SharedMemory's lifetime rule).
// The mutex is never destroyed: it lives as long as the object, which goes
// with the last process that has it open.
//
// Threads: one NamedMutex may be used by any number of threads at once;
// after construction only its atomic count of holds changes.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SharedMemory.h"

class NamedMutex {
public:
    enum class AcquireResult {
        Acquired,    // the mutex is ours
        Abandoned,   // ours, but its previous holder died holding it
        Failed,      // not ours (invalid object or a system error); see the log
    };

    // Creates the named mutex (not held), or opens it when it exists.
    explicit NamedMutex(std::string_view name);
    // No mutex at all: IsValid() false, Acquire() fails. Touches nothing.
    NamedMutex() : error_(EINVAL), errorText_("not opened") {}

    // Moving leaves the source invalid; never move a mutex other threads use.
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    // Unmaps only; the mutex stays for the others. When a thread of ours
    // still holds it through this object, the mapping is kept until the
    // process ends, so that the kernel can mark the mutex abandoned when
    // that thread or the process dies (an unmapped robust mutex would stay
    // locked for ever).
    ~NamedMutex();

    AcquireResult Acquire();
    // True when released; false (and a log line) when this thread did not hold it.
    bool Release();

    bool IsValid() const { return block_ != nullptr; }
    int Error() const { return error_; }                        // errno value; 0 when valid
    const std::string& ErrorText() const { return errorText_; }   // empty when valid
    const std::string& Name() const { return name_; }

    // Removes the name (tests and tools only).
    static int Unlink(std::string_view name) { return SharedMemory::Unlink(name); }

private:
    struct Block;
    void KeepMappedIfHeld() noexcept;

    std::string name_;
    SharedMemory memory_;
    Block* block_ = nullptr;
    int error_ = 0;
    std::string errorText_;
    // Acquires not yet released through this object, over all our threads.
    // Relaxed: it is only read by the destructor, which the owner runs after
    // every thread is done with the object.
    std::atomic<std::uint32_t> holds_ {0};
};

// Holds a NamedMutex for one scope. Not movable; use one per scope and thread.
class NamedMutexLock {
public:
    explicit NamedMutexLock(NamedMutex& mutex) : mutex_(mutex), result_(mutex.Acquire()) {}
    ~NamedMutexLock()
    {
        if (OwnsLock())
            mutex_.Release();
    }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    bool OwnsLock() const { return result_ != NamedMutex::AcquireResult::Failed; }
    bool Abandoned() const { return result_ == NamedMutex::AcquireResult::Abandoned; }
    NamedMutex::AcquireResult Result() const { return result_; }

private:
    NamedMutex& mutex_;
    NamedMutex::AcquireResult result_;
};
