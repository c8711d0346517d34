// The synchronous call onto the user-interface thread.

#include "platform/UiInvoker.h"

#include "platform/FailureText.h"
#include "platform/Log.h"
#include "platform/PostedCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <chrono>

namespace {

const QEvent::Type kServeEvent = QEvent::Type(QEvent::registerEventType());

// How long a ServeUntil sleeps between looks when nobody wakes it.
constexpr std::chrono::milliseconds kLookInterval{5};

// Runs a task; whatever it throws is logged, and the task counts as run.
void RunTask(const UiInvoker::Task& task)
{
    if (const auto failure = FailureOf(task))
        qCWarning(lcPlatform).noquote() << "a call on the user-interface thread failed:" << *failure;
}

}   // namespace

UiInvoker::UiInvoker()
{
    // Whichever thread makes it, it serves the application's thread.
    if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr && thread() != app->thread())
        moveToThread(app->thread());
}

UiInvoker::~UiInvoker()
{
    // Whoever still waits is let go; its task never runs.
    std::deque<std::shared_ptr<Call>> left;
    {
        std::unique_lock lock(mutex_);
        closing_ = true;
        left.swap(queue_);
        for (auto& call : left) call->done = true;
        changed_.notify_all();
        // The members go only when no worker is inside Invoke any more.
        changed_.wait(lock, [&] { return inside_ == 0; });
    }
    if (!left.empty()) qCWarning(lcPlatform) << "the user interface ended with" << left.size() << "calls not run";
}

UiInvoker& UiInvoker::Shared()
{
    static UiInvoker invoker;
    return invoker;
}

bool UiInvoker::OnUiThread() const
{
    return QThread::currentThread() == thread();
}

bool UiInvoker::Invoke(Task task)
{
    if (OnUiThread()) {
        RunTask(task);
        return true;
    }
    auto call = std::make_shared<Call>();
    call->task = std::move(task);
    bool post = false;
    std::unique_lock lock(mutex_);
    if (closing_) return false;
    ++inside_;
    queue_.push_back(call);
    if (!posted_) {
        posted_ = true;
        post = true;
    }
    changed_.notify_all();   // a ServeUntil takes it at once
    lock.unlock();
    if (post) {
        auto* e = new QEvent(kServeEvent);   // Qt owns the event once posted
        MarkHandOver(this);
        QCoreApplication::postEvent(this, e);
    }
    lock.lock();
    changed_.wait(lock, [&] { return call->done; });
    --inside_;
    if (closing_) changed_.notify_all();
    return call->run;
}

std::shared_ptr<UiInvoker::Call> UiInvoker::Take()
{
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return nullptr;
    auto call = std::move(queue_.front());
    queue_.pop_front();
    return call;
}

void UiInvoker::Finish(const std::shared_ptr<Call>& call, bool run)
{
    {
        std::lock_guard lock(mutex_);
        call->done = true;
        call->run = run;
        call->task = nullptr;
    }
    changed_.notify_all();
}

void UiInvoker::Serve()
{
    // One call at a time, so a task that itself serves (a stop inside a
    // task) takes the next ones in order.
    while (auto call = Take()) {
        RunTask(call->task);
        Finish(call, true);
    }
}

void UiInvoker::ServeUntil(const std::function<bool()>& done)
{
    for (;;) {
        Serve();
        std::unique_lock lock(mutex_);
        const std::uint64_t wakes = wakes_;   // before done(): a wake-up after it is not missed
        lock.unlock();
        if (done()) return;
        lock.lock();
        changed_.wait_for(lock, kLookInterval, [&] { return !queue_.empty() || wakes_ != wakes; });
    }
}

void UiInvoker::Wake()
{
    {
        std::lock_guard lock(mutex_);
        ++wakes_;
    }
    changed_.notify_all();
}

int UiInvoker::Queued()
{
    std::lock_guard lock(mutex_);
    return int(queue_.size());
}

bool UiInvoker::event(QEvent* e)
{
    TakeHandOver(this);
    if (e->type() != kServeEvent) return QObject::event(e);
    {
        std::lock_guard lock(mutex_);
        posted_ = false;
    }
    Serve();
    return true;
}
