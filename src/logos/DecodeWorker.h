#pragma once
// DecodeWorker: the one thread of the program on which logos are decoded,
// with its queue. Decoding a logo takes seconds; the user-interface thread
// hands it here and goes on serving the window, and never waits for it
// except when a button is destroyed (Cancel).
//
// One task runs at a time in the program. Tasks asked by the operator's
// actions (Priority::Asked) run before those of the start-up's loading
// (Priority::StartUp), each kind in the order asked.
//
// Threads and locks:
// - The worker thread belongs to the process's worker (Shared()): started
//   with the first task, stopped and joined when the worker is destroyed at
//   the end of the process. It runs the tasks and nothing else.
// - mutex_ guards the queues, the running task's ticket and the stop of the
//   thread. It is held only to queue, take, cancel or finish a task, never
//   while a task runs, and no other lock is taken under it. A task may take
//   locks of its own (its frame source's, Qt's event queue when it posts),
//   always without holding mutex_; the order is thus mutex_ alone, or the
//   task's locks alone.
// - A task's stop flag is a std::atomic<bool>: Cancel stores true (release)
//   on the cancelling thread, the task loads it (acquire) as often as it can
//   stop.
// - A task reaches the user interface only by posting (queued calls onto an
//   object of the user-interface thread); it never blocks on that thread, so
//   Cancel's wait cannot deadlock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class DecodeWorker {
public:
    enum class Priority { Asked, StartUp };
    using Ticket = std::uint64_t;
    using Task = std::function<void(const std::atomic<bool>& stop)>;

    DecodeWorker() = default;
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // The process's worker.
    static DecodeWorker& Shared();

    // Queues the task; never 0.
    Ticket Submit(Task task, Priority priority);
    // A queued task is removed and never runs (Dropped). A running one is
    // told to stop and waited for until it has returned (Stopped). Unknown
    // or finished: Finished.
    enum class CancelResult { Dropped, Stopped, Finished };
    CancelResult Cancel(Ticket ticket);

    // A queued task goes to the front of the queue: it runs next, before
    // every other task asked (a logo waiting to be played). False when it is
    // not queued (running, finished or unknown).
    bool Promote(Ticket ticket);

    // Tasks queued or running, for tests and tools.
    int Pending();

private:
    struct Entry {
        Ticket ticket = 0;
        Task task;
    };

    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;      // a task queued, a task ended, the stop
    std::deque<Entry> asked_;              // guarded by mutex_
    std::deque<Entry> startUp_;            // guarded by mutex_
    Ticket nextTicket_ = 1;                // guarded by mutex_
    Ticket running_ = 0;                   // guarded by mutex_; 0: none
    std::atomic<bool> runningStop_{false}; // the running task's stop flag (see above)
    bool quit_ = false;                    // guarded by mutex_
    std::thread thread_;                   // started under mutex_ by the first Submit
};
