/*
 * Runs submitted commands one at a time. Submit either starts a command through RunNext or appends
 * it to waiting_. RunNext hands the command a finished callback, and Ended clears running_ and
 * posts a go-on that calls RunNext from the event loop. running_, waiting_ and goOns_ are the
 * state these share, and after Close nothing more is queued or started.
 */
#include "ui/CommandQueue.h"

#include "platform/FailureText.h"
#include "platform/Log.h"

#include <memory>

#include <QTimer>

void CommandQueue::Submit(QString what, Kind kind, Origin origin, Run run)
{
    if (closed_) return;
    // A message also waits while a go-on is posted. After an end, goOns_ is 1 until the posted
    // RunNext runs, so a message arriving then queues behind what came before it.
    const bool waits = running_ || !waiting_.empty() || (origin == Origin::Message && goOns_ > 0);
    // Dropping before the push keeps this LogoOff itself, and everything after it, in the queue.
    if (waits && kind == Kind::LogoOff) DropWaitingTakes(what);
    waiting_.push_back({std::move(what), kind, std::move(run)});
    if (waits) {
        qCDebug(lcUi).noquote() << waiting_.back().what << "waits for the command that runs";
        return;
    }
    RunNext();
}

void CommandQueue::SubmitNow(QString what, std::function<void()> body, Kind kind, Origin origin)
{
    Submit(std::move(what), kind, origin, [body = std::move(body)](const std::function<void()>& finished) {
        body();
        finished();
    });
}

void CommandQueue::DropWaitingTakes(const QString& by)
{
    const auto before = waiting_.size();
    std::erase_if(waiting_, [](const Command& c) { return c.kind == Kind::Take; });
    if (const auto dropped = before - waiting_.size(); dropped > 0)
        qCInfo(lcUi).noquote() << QStringLiteral("%1: %2 waiting takes dropped").arg(by).arg(dropped);
}

int CommandQueue::Clear()
{
    const int n = Waiting();
    waiting_.clear();
    return n;
}

void CommandQueue::Close()
{
    closed_ = true;
    waiting_.clear();
}

void CommandQueue::RunNext()
{
    if (running_ || waiting_.empty() || closed_) return;
    Command command = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    // Every copy of finished shares this flag, so a second call is ignored; for example, run
    // calling finished and then throwing ends the command only once.
    auto ended = std::make_shared<bool>(false);
    const auto finished = [this, ended] {
        if (*ended) return;
        *ended = true;
        Ended();
    };
    const auto failure = FailureOf([&] { command.run(finished); });
    if (!failure) return;
    qCWarning(lcUi).noquote() << command.what << "failed:" << *failure;
    if (OnFailure && FailureOf([&] { OnFailure(command.what, *failure); }))
        qCWarning(lcUi).noquote() << command.what << ": mending after the failure failed too";
    finished();
}

void CommandQueue::Ended()
{
    running_ = false;
    if (OnEnded) OnEnded();
    // The next one runs from the event loop, after what arrived meanwhile.
    ++goOns_;
    QTimer::singleShot(0, &context_, [this] {
        --goOns_;
        RunNext();
    });
}
