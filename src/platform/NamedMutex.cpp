/*
 * Builds a named mutex out of a shared memory block. The constructor tries to create the block
 * exclusively and initialise the pthread mutex in it; otherwise it opens the existing block and
 * waits up to 1 s for the creator's ready word. Acquire and Release lock and unlock that mutex and
 * keep holds_, this object's count of locks not yet released. The destructor and move assignment
 * read that count to decide whether the mapping must outlive the object.
 */
#include "platform/NamedMutex.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <utility>

#include <pthread.h>

#include "platform/Log.h"
#include "platform/Tick.h"

struct NamedMutex::Block {
    std::uint32_t ready;      // kReady once initialised; only through std::atomic_ref
    std::uint32_t reserved;   // 0
    pthread_mutex_t mutex;
};

namespace {

constexpr std::uint32_t kReady = 0x3158544Du;   // "MTX1"
constexpr std::uint32_t kOpenWaitMs = 1000;     // how long an opener waits for the creator
constexpr std::uint32_t kPollMs = 1;

// Gives the name as a QString; with noquote() the log shows it bare.
QString Quoted(const std::string& name) { return QString::fromStdString(name); }

// Initialises the mutex of a block that this process has just created.
// Returns 0 or the error number.
int InitialiseMutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        return rc;
    // Process-shared so other processes' mappings can use it, robust so that a dead holder is
    // reported as EOWNERDEAD, and recursive. The first failing step's code is kept and the later
    // steps are skipped.
    rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (rc == 0)
        rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rc == 0)
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0)
        rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

} // namespace

NamedMutex::NamedMutex(std::string_view name) : name_(name)
{
    // Every process that maps the object relies on this layout, so the build fails if the mutex
    // moves.
    static_assert(offsetof(Block, mutex) == 8, "the shared layout puts the mutex at offset 8");
    static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

    // Records the error, logs it once and leaves block_ null, so IsValid() is false.
    auto fail = [this](int error, std::string text) {
        error_ = error;
        errorText_ = std::move(text);
        qCWarning(lcPlatform).noquote() << Quoted(name_) << ": no mutex:" << Quoted(errorText_);
    };

    // One start time bounds all retries and the ready wait together to kOpenWaitMs.
    const std::uint32_t t0 = GetTickCount();
    for (;;) {
        // Exclusive creation decides who initialises: only the process that made the object sets
        // up the mutex.
        SharedMemory created = SharedMemory::CreateExclusive(name_, sizeof(Block));
        if (created.IsValid()) {
            auto* block = static_cast<Block*>(created.Data());
            if (const int rc = InitialiseMutex(&block->mutex); rc != 0) {
                // `created` goes with its name: a later attempt starts afresh.
                fail(rc, SharedMemory::SystemMessage(rc));
                return;
            }
            // Publishes the initialised mutex to openers (they load with acquire).
            std::atomic_ref<std::uint32_t>(block->ready).store(kReady, std::memory_order_release);
            memory_ = std::move(created);
            block_ = block;
            return;
        }
        // Any failure other than an existing name is final; only "already exists" leads to
        // opening.
        if (!created.AlreadyExists()) {
            fail(created.Error(), created.ErrorText());
            return;
        }

        SharedMemory opened = SharedMemory::OpenExisting(name_, sizeof(Block));
        if (opened.IsValid()) {
            auto* block = static_cast<Block*>(opened.Data());
            std::atomic_ref<std::uint32_t> ready(block->ready);
            // This acquire load pairs with the creator's release store, so the mutex's contents
            // are visible once kReady is seen.
            while (ready.load(std::memory_order_acquire) != kReady) {
                // When 1000 ms pass without the ready word, the open fails with ETIMEDOUT rather
                // than re-initialising.
                if (TickDiff(GetTickCount(), t0) >= kOpenWaitMs) {
                    fail(ETIMEDOUT, "mutex object was never initialised");
                    return;
                }
                SleepMs(kPollMs);
            }
            memory_ = std::move(opened);
            block_ = block;
            return;
        }
        // Between our two calls the creator may not have sized its object
        // yet (TooSmall), or the object may have gone (NotFound): try again.
        const bool transient = opened.FailureKind() == SharedMemory::Failure::TooSmall
            || opened.FailureKind() == SharedMemory::Failure::NotFound;
        // A non-transient failure, or a transient one past the deadline, ends the attempt;
        // otherwise the loop sleeps 1 ms and retries creation, since the object may have gone.
        if (!transient || TickDiff(GetTickCount(), t0) >= kOpenWaitMs) {
            fail(opened.Error(), opened.ErrorText());
            return;
        }
        SleepMs(kPollMs);
    }
}

// The source is left with a null block_, EINVAL and a hold count of 0, so its destructor keeps
// nothing mapped.
NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : name_(std::move(other.name_)),
      memory_(std::move(other.memory_)),
      block_(std::exchange(other.block_, nullptr)),
      error_(std::exchange(other.error_, EINVAL)),
      errorText_(std::exchange(other.errorText_, "moved from")),
      holds_(other.holds_.exchange(0, std::memory_order_relaxed))
{
}

NamedMutex::~NamedMutex()
{
    KeepMappedIfHeld();
}

void NamedMutex::KeepMappedIfHeld() noexcept
{
    // Only a valid object with outstanding holds needs the mapping kept; otherwise memory_ unmaps
    // as usual.
    if (block_ != nullptr && holds_.load(std::memory_order_relaxed) != 0) {
        qCWarning(lcPlatform).noquote() << Quoted(name_)
                                        << ": closed while held; its memory stays mapped until exit";
        memory_.KeepMappedUntilExit();
    }
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept
{
    if (this != &other) {
        // The current mapping must be kept if still held before memory_ is overwritten by the
        // move.
        KeepMappedIfHeld();
        name_ = std::move(other.name_);
        memory_ = std::move(other.memory_);
        block_ = std::exchange(other.block_, nullptr);
        error_ = std::exchange(other.error_, EINVAL);
        errorText_ = std::exchange(other.errorText_, "moved from");
        holds_.store(other.holds_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *this;
}

NamedMutex::AcquireResult NamedMutex::Acquire()
{
    if (block_ == nullptr)
        return AcquireResult::Failed;

    // Blocks without a time limit; a re-lock by the thread that holds it returns 0 at once,
    // because the mutex is recursive.
    const int rc = pthread_mutex_lock(&block_->mutex);
    if (rc == 0) {
        holds_.fetch_add(1, std::memory_order_relaxed);
        return AcquireResult::Acquired;
    }
    // With EOWNERDEAD this thread holds the lock, but the mutex must be marked consistent before
    // it is unlocked, or later lockers get ENOTRECOVERABLE.
    if (rc == EOWNERDEAD) {
        // We hold it now; mark it usable again for everyone after us.
        if (const int c = pthread_mutex_consistent(&block_->mutex); c != 0) {
            qCWarning(lcPlatform).noquote() << Quoted(name_) << ": holder died and the mutex cannot be recovered:"
                                            << Quoted(SharedMemory::SystemMessage(c));
            // The lock was taken with EOWNERDEAD, so it is given back before failing, and holds_
            // is not counted for it.
            pthread_mutex_unlock(&block_->mutex);
            return AcquireResult::Failed;
        }
        qCWarning(lcPlatform).noquote() << Quoted(name_)
                                        << ": the previous holder died holding the mutex; taken over";
        holds_.fetch_add(1, std::memory_order_relaxed);
        return AcquireResult::Abandoned;
    }
    qCWarning(lcPlatform).noquote() << Quoted(name_) << ": cannot acquire the mutex:"
                                    << Quoted(SharedMemory::SystemMessage(rc));
    return AcquireResult::Failed;
}

bool NamedMutex::Release()
{
    if (block_ == nullptr)
        return false;
    const int rc = pthread_mutex_unlock(&block_->mutex);
    if (rc != 0) {
        qCWarning(lcPlatform).noquote() << Quoted(name_) << ": cannot release the mutex:"
                                        << Quoted(SharedMemory::SystemMessage(rc));
        return false;
    }
    // Counted down only after a successful unlock, matching the increments in Acquire.
    holds_.fetch_sub(1, std::memory_order_relaxed);
    return true;
}
