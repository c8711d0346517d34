#include "logos/DecodeWorker.h"

#include "platform/Log.h"

#include <algorithm>

DecodeWorker& DecodeWorker::Shared()
{
    static DecodeWorker worker;
    return worker;
}

DecodeWorker::~DecodeWorker()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        asked_.clear();
        startUp_.clear();
        runningStop_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

DecodeWorker::Ticket DecodeWorker::Submit(Task task, Priority priority)
{
    Ticket ticket = 0;
    {
        const std::lock_guard lock(mutex_);
        ticket = nextTicket_++;
        (priority == Priority::Asked ? asked_ : startUp_).push_back({ticket, std::move(task)});
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
    return ticket;
}

DecodeWorker::CancelResult DecodeWorker::Cancel(Ticket ticket)
{
    std::unique_lock lock(mutex_);
    for (auto* queue : {&asked_, &startUp_}) {
        auto it = std::find_if(queue->begin(), queue->end(), [&](const Entry& e) { return e.ticket == ticket; });
        if (it != queue->end()) {
            queue->erase(it);
            return CancelResult::Dropped;
        }
    }
    if (running_ != ticket || ticket == 0) return CancelResult::Finished;
    runningStop_.store(true, std::memory_order_release);
    changed_.wait(lock, [&] { return running_ != ticket; });
    return CancelResult::Stopped;
}

bool DecodeWorker::Promote(Ticket ticket)
{
    const std::lock_guard lock(mutex_);
    for (auto* queue : {&asked_, &startUp_}) {
        auto it = std::find_if(queue->begin(), queue->end(), [&](const Entry& e) { return e.ticket == ticket; });
        if (it != queue->end()) {
            Entry entry = std::move(*it);
            queue->erase(it);
            asked_.push_front(std::move(entry));
            return true;
        }
    }
    return false;
}

int DecodeWorker::Pending()
{
    const std::lock_guard lock(mutex_);
    return int(asked_.size() + startUp_.size()) + (running_ != 0 ? 1 : 0);
}

void DecodeWorker::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || !asked_.empty() || !startUp_.empty(); });
        if (quit_) return;
        auto& queue = !asked_.empty() ? asked_ : startUp_;
        Entry entry = std::move(queue.front());
        queue.pop_front();
        running_ = entry.ticket;
        runningStop_.store(false, std::memory_order_release);
        lock.unlock();
        try {
            entry.task(runningStop_);
        } catch (const std::exception& e) {
            qCWarning(lcLogos) << "decode task failed:" << e.what();
        }
        entry.task = nullptr;   // the task's captures go before anyone hears it ended
        lock.lock();
        running_ = 0;
        changed_.notify_all();
    }
}
