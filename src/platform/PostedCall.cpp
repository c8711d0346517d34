#include "platform/PostedCall.h"

#include <QCoreApplication>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

void MarkHandOver([[maybe_unused]] void* address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(address);
#endif
}

void TakeHandOver([[maybe_unused]] void* address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(address);
#endif
}

PostedCallEvent::PostedCallEvent(std::function<void()> c) : QEvent(Kind()), call(std::move(c)) {}

QEvent::Type PostedCallEvent::Kind()
{
    static const QEvent::Type kind = QEvent::Type(QEvent::registerEventType());
    return kind;
}

void PostCall(QObject* receiver, std::function<void()> call)
{
    auto* e = new PostedCallEvent(std::move(call));   // Qt owns it once posted
    MarkHandOver(e);
    QCoreApplication::postEvent(receiver, e);
}

bool RunPostedCall(QEvent* e)
{
    if (e->type() != PostedCallEvent::Kind()) return false;
    TakeHandOver(e);
    auto* posted = static_cast<PostedCallEvent*>(e);
    if (posted->call) posted->call();
    return true;
}
