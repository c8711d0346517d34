#pragma once
// Prev: the colour picker's preview thread. While its dialog is open it
// polls the dialog's values every millisecond and redraws what changed:
// the gradient preview, the palette of the pressed component, the strip
// and, while A is pressed, the alpha view over the checker.
//
// Each poll takes a snapshot in one synchronous call (TColorForm::
// TakeSnapshot, which also takes RedrawRequest) when the dialog has marked
// a change since the last one (Changed: a value, a button, "Solid", a
// commit, the label or a redraw request), computes the pictures into
// buffers of its own and hands each to the user-interface thread in a
// synchronised step (ShowPreview, ShowStrip, ShowPalette,
// FillAlphaPalette), which writes it into the image, draws the marker and
// repaints. The thread touches no control and no field of the dialog; of
// the dialog it reads directly only AlphaPattern, which nothing writes
// after the dialog's FormCreate.
//
// Threads and ownership: the dialog owns the thread and makes it running
// (after RedrawRequest is set, so the first poll draws everything). Its
// destruction, on the user-interface thread, requests the stop (an atomic,
// release; the poll loop loads it with acquire), serves the thread's
// synchronous calls (UiInvoker::ServeUntil: its calls and nothing else)
// until the thread has ended, and joins it. The synchronous calls are the
// only hand-over of the thread's buffers and of the snapshot: a call's task
// runs while the thread waits for it. No lock of its own. The thread is
// named "colour-preview".

#include "clock/Color32.h"
#include "platform/Bitmap32.h"

#include <atomic>
#include <cstdint>
#include <thread>

class TColorForm;
class UiInvoker;

class Prev {
public:
    // On the user-interface thread; the thread runs at once.
    explicit Prev(TColorForm& form);
    // Requests the stop, serves the thread's calls until it has ended and
    // joins it. On the user-interface thread.
    ~Prev();
    Prev(const Prev&) = delete;
    Prev& operator=(const Prev&) = delete;

    // Something the snapshot reads may have changed: the next poll takes
    // one. Any thread (the dialog calls it on the user-interface thread).
    void Changed();

private:
    void Execute();
    // One poll: false when the user interface will serve no more calls.
    bool Poll();

    // Synchronised steps, run on the user-interface thread.
    void ShowPreview();
    void ShowStrip();
    void ShowPalette(bool alphaView);
    void FillAlphaPalette();

    TColorForm& Form;
    UiInvoker& invoker_;
    const TBitmap32& pattern_;   // the dialog's AlphaPattern

    // The thread's own; the synchronised steps read them while it waits.
    TColor32 ShownTop;
    TColor32 ShownBottom;
    std::uint32_t LastTop = 0;
    std::uint32_t LastBottom = 0;
    TBitmap32 preview_;
    TBitmap32 strip_;
    TBitmap32 palette_;
    TBitmap32 alphaView_;

    // Counts the dialog's changes (fetch_add, release); a poll that finds the
    // count it saw last (acquire) takes no snapshot: the values are the same
    // and no redraw was asked for.
    std::atomic<std::uint32_t> changes_{1};
    std::uint32_t seen_ = 0;           // the thread's own
    std::atomic<bool> stop_{false};    // stored true (release) by the destructor
    std::atomic<bool> ended_{false};   // stored true (release) as the thread's last act but its Wake
    std::thread thread_;               // last: starts once everything above exists
};
