// The synchronous call onto the user-interface thread: tasks run there and
// only there, a wait for a worker serves them and nothing else, and a stop
// that races a waiting worker neither hangs nor loses the worker's call.

#include "platform/UiInvoker.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QThread* UiThread() { return QCoreApplication::instance()->thread(); }

TEST(UiInvoker, AWorkersTaskRunsOnTheUiThreadAndInvokeReturnsAfterIt)
{
    UiInvoker invoker;
    QThread* ranOn = nullptr;
    std::atomic<bool> returned{false};
    bool sawRun = false;
    std::thread worker([&] {
        const bool ok = invoker.Invoke([&] { ranOn = QThread::currentThread(); });
        sawRun = ok && ranOn != nullptr;   // the task's write is visible when Invoke returns
        returned.store(true, std::memory_order_release);
    });
    // The event loop serves it.
    while (!returned.load(std::memory_order_acquire)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    EXPECT_EQ(ranOn, UiThread());
    EXPECT_TRUE(sawRun);
}

// The process's invoker may first be asked for on a worker (a thread that
// ends its play before the user interface ever waited): it still serves the
// application's thread.
TEST(UiInvoker, MadeOnAWorkerItServesTheApplicationThread)
{
    std::unique_ptr<UiInvoker> invoker;
    std::thread maker([&] { invoker = std::make_unique<UiInvoker>(); });
    maker.join();
    EXPECT_EQ(invoker->thread(), UiThread());
    EXPECT_TRUE(invoker->OnUiThread());
    QThread* ranOn = nullptr;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        invoker->Invoke([&] { ranOn = QThread::currentThread(); });
        returned.store(true, std::memory_order_release);
    });
    while (!returned.load(std::memory_order_acquire)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    EXPECT_EQ(ranOn, UiThread());
}

TEST(UiInvoker, OnTheUiThreadATaskRunsAtOnce)
{
    UiInvoker invoker;
    int runs = 0;
    EXPECT_TRUE(invoker.Invoke([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(invoker.Queued(), 0);
}

// A wait for a worker runs the worker's calls, and no input, timer or other
// posted event: those run after the wait, in their own order.
TEST(UiInvoker, ServeUntilRunsQueuedTasksAndNothingElse)
{
    UiInvoker invoker;
    QObject receiver;
    std::vector<std::string> order;
    QMetaObject::invokeMethod(&receiver, [&] { order.push_back("posted"); }, Qt::QueuedConnection);
    QTimer::singleShot(0, &receiver, [&] { order.push_back("timer"); });
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) invoker.Invoke([&, i] { order.push_back("task" + std::to_string(i)); });
        ended.store(true, std::memory_order_release);
        invoker.Wake();
    });
    invoker.ServeUntil([&] { return ended.load(std::memory_order_acquire); });
    worker.join();
    EXPECT_EQ(order, (std::vector<std::string>{"task0", "task1", "task2"}));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[3], "posted");
    EXPECT_EQ(order[4], "timer");
}

// The stop path's shape, many times: the worker invokes in a loop until a
// stop flag is seen and invokes its end once more; the user-interface
// thread sets the flag at any moment and waits serving. The end runs once,
// on the user-interface thread, and nothing hangs.
TEST(UiInvoker, StoppingAWorkerThatWaitsInInvokeNeverHangs)
{
    UiInvoker invoker;
    for (int round = 0; round < 500; ++round) {
        std::atomic<bool> stop{false};
        std::atomic<bool> ended{false};
        int ends = 0;
        QThread* endOn = nullptr;
        std::thread worker([&] {
            int passes = 0;
            while (!stop.load(std::memory_order_acquire)) invoker.Invoke([&] { ++passes; });
            invoker.Invoke([&] {
                ++ends;
                endOn = QThread::currentThread();
            });
            ended.store(true, std::memory_order_release);
            invoker.Wake();
        });
        if (round % 3 == 1) QCoreApplication::processEvents();
        if (round % 3 == 2) std::this_thread::yield();
        stop.store(true, std::memory_order_release);
        invoker.ServeUntil([&] { return ended.load(std::memory_order_acquire); });
        worker.join();
        ASSERT_EQ(ends, 1) << "round " << round;
        ASSERT_EQ(endOn, UiThread());
    }
    QCoreApplication::processEvents();   // the stale posted events find an empty queue
    EXPECT_EQ(invoker.Queued(), 0);
}

// A task may itself wait for another worker (a stop inside an end-of-play
// call): the nested wait serves the other worker's calls.
TEST(UiInvoker, ATaskThatWaitsServesTheOthers)
{
    UiInvoker invoker;
    std::atomic<bool> secondEnded{false};
    std::thread second;
    bool secondRan = false;
    std::atomic<bool> firstEnded{false};
    std::thread first([&] {
        invoker.Invoke([&] {
            second = std::thread([&] {
                invoker.Invoke([&] { secondRan = true; });
                secondEnded.store(true, std::memory_order_release);
                invoker.Wake();
            });
            invoker.ServeUntil([&] { return secondEnded.load(std::memory_order_acquire); });
            second.join();
        });
        firstEnded.store(true, std::memory_order_release);
        invoker.Wake();
    });
    invoker.ServeUntil([&] { return firstEnded.load(std::memory_order_acquire); });
    first.join();
    EXPECT_TRUE(secondRan);
}

// An invoker that goes while a worker waits lets the worker go, without
// running its task.
TEST(UiInvoker, DestroyedWhileAWorkerWaitsTheWorkerIsLetGo)
{
    auto invoker = std::make_unique<UiInvoker>();
    bool ran = false;
    bool result = true;
    std::thread worker([&] { result = invoker->Invoke([&] { ran = true; }); });
    ASSERT_TRUE(WaitFor([&] { return invoker->Queued() == 1; }));
    invoker.reset();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();   // its posted event went with it
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
