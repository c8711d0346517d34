#pragma once
// TVideoThread: the playout thread of one play of an animated logo or of a
// logo with a clock. It composes the logo's frames (and the clock over
// them) into its layer's working picture and writes one picture per pass
// into the layer's slots, until the last frame (no Loop, no clock) or until
// the button's StopFlag is set; then its end steps, then OnDone.
//
// It has no timer of its own: each pass waits in WaitFreeSlot for the
// card-output program to take a slot, so the reader's 25 frames a second
// pace it. A layer that did not open completely paces nothing; there the
// thread keeps a 40 ms grid itself.
//
// Threads and locks:
// - The std::thread belongs to this object, which belongs to its button
//   (VideoThread). The object is made and destroyed on the user-interface
//   thread; the destructor waits for the thread (serving its calls) and
//   joins it.
// - The thread reads only its PlayContext, its TTimeLayer (made here, then
//   used by the thread alone until it ends), the button's StopFlag and its
//   own terminated_ flag (atomics: acquire loads once per pass). The
//   destructor terminates the thread through terminated_, which no other
//   play can clear: a stop asked while a second play of the same button
//   starts (from a call served during the wait) is never lost.
// - Each pass holds the layer mutex from WaitFreeSlot through SetActive,
//   and inside it, once the slot is free, the working picture's compositor
//   lock while it composes the picture and copies it into the slot
//   (WriteComposed). No lock is held across a call onto the user-interface
//   thread.
// - Its end steps that touch the button or the sound (SetOnAir, StopAudio,
//   OnDone) run on the user-interface thread through UiInvoker, in that
//   order; ended_ is stored (release) after the last of them, and the
//   invoker is woken.

#include "logos/PlayContext.h"

#include <atomic>
#include <memory>
#include <thread>

class TLogoFrame;
class TTimeLayer;

class TVideoThread {
public:
    // Makes the clock from the context's TimeStream, calls SetOnAir(true) on
    // the button (on this, the user-interface thread) and starts the thread.
    TVideoThread(TLogoFrame* frame, PlayContext context);
    // When the thread still runs it is terminated and waited for, its end
    // included; then it is joined and the clock freed.
    ~TVideoThread();
    TVideoThread(const TVideoThread&) = delete;
    TVideoThread& operator=(const TVideoThread&) = delete;

    // Whether the thread has run its whole end, OnDone included.
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // True on the user-interface thread while the play's OnDone runs.
    bool InDone() const { return inDone_; }
    // Serves the thread's calls until it has ended, then joins it.
    void WaitEnded();

private:
    void Execute();
    // RenderTime with the current date and time, on this thread.
    void UpdateClock();
    void Pass(int index, bool withClock);
    void EndOfPlay(int lastWritten);
    void Call(const std::function<void()>& task);

    TLogoFrame* frame_;   // not owned: the button destroys this object before it goes
    PlayContext context_;
    std::unique_ptr<TTimeLayer> timeLayer_;
    std::atomic<bool> terminated_{false};   // stored by the destructor (release)
    std::atomic<bool> ended_{false};
    bool inDone_ = false;   // user-interface thread only
    std::thread thread_;
};
