#pragma once
// UiInvoker: the synchronous call of a worker thread onto the user-interface
// thread. A worker's Invoke(task) queues the task, makes sure one event is
// posted to the invoker, and blocks until the task has run on the
// user-interface thread. The event loop drains the queue when that event
// comes; so does every wait of the user-interface thread for a worker
// (ServeUntil), which runs the queued tasks and nothing else: no input, no
// timers, no other posted events. A stop path can therefore wait for a
// thread that is itself waiting for the user interface, and no click or
// command runs inside the stop.
//
// Threads and locks:
// - The invoker belongs to the user-interface thread, the application
//   object's: whichever thread makes it (the process's one, Shared(), is
//   made on its first use), it serves that thread, and its tasks run there
//   only. Without an application object it serves the thread that made it.
// - mutex_ guards the queue and the posted mark. It is held to queue, take
//   or finish a task, never while a task runs, and no other lock is taken
//   under it (Qt's posted-event lock is taken after it is released). A task
//   may take any lock of its own; a worker must not hold a lock when it
//   invokes that the user-interface thread could wait for.
// - A task that throws is logged and counts as run; the worker goes on.

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class UiInvoker : public QObject {
public:
    using Task = std::function<void()>;

    // Serves the application object's thread (see above).
    UiInvoker();
    ~UiInvoker() override;
    UiInvoker(const UiInvoker&) = delete;
    UiInvoker& operator=(const UiInvoker&) = delete;

    // The process's invoker.
    static UiInvoker& Shared();

    // On the user-interface thread: runs task at once. On any other thread:
    // queues it and returns when it has run there. False when the invoker is
    // being destroyed and the task will never run.
    bool Invoke(Task task);

    // On the user-interface thread: runs queued tasks, waiting for more,
    // until done() holds (checked after every task and at every wake-up).
    // Runs nothing but the queued tasks. A worker whose state done() reads
    // calls Wake() when that state changes; without it the wait still looks
    // again every few milliseconds.
    void ServeUntil(const std::function<bool()>& done);

    // Runs the tasks queued now; the event loop does this on its own.
    void Serve();

    // Wakes a ServeUntil so that it checks its condition.
    void Wake();

    // Tasks queued and not yet taken, for tests.
    int Queued();
    // Whether the calling thread is the one this invoker serves.
    bool OnUiThread() const;

protected:
    bool event(QEvent* e) override;

private:
    struct Call {
        Task task;
        bool done = false;   // guarded by mutex_
        bool run = false;    // guarded by mutex_: false when never run (destroyed)
    };
    // Takes the next call (nullptr when none) under mutex_.
    std::shared_ptr<Call> Take();
    void Finish(const std::shared_ptr<Call>& call, bool run);

    std::mutex mutex_;
    std::condition_variable changed_;           // a call queued, a call finished, a wake-up
    std::deque<std::shared_ptr<Call>> queue_;   // guarded by mutex_
    bool posted_ = false;                       // guarded by mutex_: an event is on its way
    bool closing_ = false;                      // guarded by mutex_
    std::uint64_t wakes_ = 0;                   // guarded by mutex_
    int inside_ = 0;                            // guarded by mutex_: workers waiting in Invoke
};
