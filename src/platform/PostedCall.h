#pragma once
// PostedCall: a call that a worker posts to an object of the user-interface
// thread, run there when the event loop takes it, and dropped with the
// object when that goes first (Qt removes the posted events of a destroyed
// receiver). The worker does not wait. The receiver's event() hands the
// event to RunPostedCall.
//
// Qt's event queue hands the event over under a lock of its own that
// ThreadSanitizer does not see; MarkHandOver and TakeHandOver tell it that
// what the worker wrote before posting is seen by the receiving thread.

#include <QEvent>

#include <functional>

class QObject;

// The worker's side, after it wrote what it hands over at address.
void MarkHandOver(void* address);
// The receiving side, before it reads that.
void TakeHandOver(void* address);

class PostedCallEvent : public QEvent {
public:
    explicit PostedCallEvent(std::function<void()> call);
    static QEvent::Type Kind();
    std::function<void()> call;
};

// Posts call to receiver (an object of another thread); it runs there.
void PostCall(QObject* receiver, std::function<void()> call);
// True when e is a posted call; it has then run.
bool RunPostedCall(QEvent* e);
