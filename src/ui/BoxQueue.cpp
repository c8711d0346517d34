/*
 * Runs queued box-opening callbacks one at a time. Open shows a box at once only when nothing is
 * open or waiting. ShowNext runs the front entry synchronously and then schedules itself through
 * the event loop on context_, so the pending timer goes away together with the queue.
 */
#include "ui/BoxQueue.h"

#include "platform/FailureText.h"
#include "platform/Log.h"

#include <QTimer>

void BoxQueue::Open(QString what, std::function<void()> show)
{
    if (closed_) return;
    // This is checked before the push, because after the push waiting_ is never empty.
    const bool waits = open_ || !waiting_.empty();
    waiting_.push_back({std::move(what), std::move(show)});
    if (waits) {
        qCDebug(lcUi).noquote() << waiting_.back().what << "waits for the box that is open";
        return;
    }
    ShowNext();
}

void BoxQueue::Close()
{
    closed_ = true;
    waiting_.clear();
}

void BoxQueue::ShowNext()
{
    if (open_ || waiting_.empty() || closed_) return;
    Box box = std::move(waiting_.front());
    waiting_.pop_front();
    open_ = true;
    if (const auto failure = FailureOf(box.show)) qCWarning(lcUi).noquote() << box.what << "failed:" << *failure;
    open_ = false;
    // The next one opens from the event loop, after what arrived meanwhile.
    QTimer::singleShot(0, &context_, [this] { ShowNext(); });
}
