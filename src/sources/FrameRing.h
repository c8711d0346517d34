#pragma once
// FrameRing: the ring of decoded frames between a frame source's loader and
// its caller, the part of the frame-source protocol that the image-sequence
// source and the clip source share.
//
// The protocol, as the logo button drives it:
//   make the source (it makes its ring and starts its loader);
//   WaitFilled; read FrameCount, Width, Height;
//   FrameCount times: GetFrame(target or nullptr), WaitFilled;
//   destroy the source.
//
// Threads. The caller's thread (the user-interface thread) owns Current and
// the consumer index and calls WaitFilled and GetFrame. Loader threads (one
// or more, owned by the source) fill entries and publish them with Publish,
// strictly in ring order. Nothing else touches the ring.
//
// Hand-over. An entry's Free flag is the only hand-over and there is no lock
// around the pictures: a loader writes an entry's Bitmap only while Free is
// true and the entry is its own (the source's loader decides which loader
// fills which entry); the caller reads it only while Free is false. Each side
// changes the flag with a release store after its last access to the picture,
// and the other side tests it with an acquire load before its first access.
// Every change of a flag (and Stop) is followed by FillSignal::Notify, so
// both sides block instead of polling.
//
// Current without a copy. The entry the caller took last stays the caller's
// (its Free flag stays false) and is Current itself, until the next GetFrame
// that finds a new picture frees it; so a frame is copied at most once, from
// its entry into the caller's picture, and not at all when the caller only
// reads Current. The loader therefore runs ahead by up to Size() - 1
// entries. Only an entry whose picture has another size than the ring's
// (a sequence file of another size, an entry left without a picture) is
// drawn over the previous picture into a picture of the ring's own, as
// GetFrame describes; the held entry is then freed.

#include "platform/Bitmap32.h"
#include "sources/FillSignal.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// One place of the ring.
struct FrameRingEntry {
    TBitmap32 Bitmap;               // owned by the ring; see the hand-over above
    std::atomic<bool> Free{true};   // true: a loader may fill it; false: it holds a picture not taken yet
};

// Called by WaitFilled on the caller's thread while it waits, to serve the
// user interface (dispatch the pending window messages). It must not call
// back into the same source.
using ServeCallback = std::function<void()>;

class FrameRing {
public:
    // How often WaitFilled calls its callback while it waits.
    static constexpr std::chrono::milliseconds kServeInterval{10};
    static constexpr int kMaxSize = 255;

    // Who makes the entries' pictures, width x height of opaque black:
    // Made: the constructor. MadeByLoader: each entry starts 0 x 0 and the
    // loader that first fills it makes its picture first (MakeEntry), so the
    // work is spread over the loader threads; no entry is published before,
    // so the caller cannot tell the difference.
    enum class EntryPictures { Made, MadeByLoader };

    // ringSize below 1 becomes 1, above kMaxSize kMaxSize. Current is
    // width x height of transparent black (every pixel 0); when spare has
    // that size, Current takes over its memory (not its pixels). Made before
    // any loader runs.
    FrameRing(int ringSize, int width, int height, EntryPictures entries = EntryPictures::Made,
              TBitmap32 spare = TBitmap32());

    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    int Size() const { return size_; }

    // --- the caller's thread ---

    // Returns when the entry the caller takes next holds a picture (true),
    // so that the next GetFrame hands out a new frame, or when the ring has
    // been stopped (false). Loaders publish strictly in ring order, so this
    // is what a filled last entry would tell as well, but it lets the caller
    // take each frame as soon as it is there while later files still decode.
    // While it waits it blocks on the signal; when serve is given it calls it
    // before each wait and waits at most kServeInterval at a time, so the
    // user interface is served at least that often.
    bool WaitFilled(const ServeCallback& serve = {});
    // The same wait for any entry (the ring's last one: the whole first
    // round is in). When the caller holds that entry as Current (a ring of
    // one), Current first takes a copy of it and the entry is freed.
    bool WaitEntryFilled(int index, const ServeCallback& serve = {});

    // When the entry at the consumer index holds a picture, it becomes
    // Current, as if copied opaquely to Current's top-left corner (clipped;
    // Current keeps the ring's size): an entry of the ring's size becomes
    // Current itself and the entry held before is freed; an entry of another
    // size is drawn over the previous picture and freed at once. The
    // consumer index moves on. Then, when bitmap is given, copies Current
    // opaquely to its top-left corner (clipped). So a caller that is ahead of
    // the loader receives the previous picture again. Never blocks.
    void GetFrame(TBitmap32* bitmap);

    // The last picture handed out, valid until the next GetFrame or wait.
    const TBitmap32& Current() const
    {
        if (lent_)
            return *lent_;
        return held_ >= 0 ? entries_[std::size_t(held_)].Bitmap : current_;
    }

    // For a caller that keeps the frames it takes: Current's pixels into
    // keep, a picture of Current's size, with at most one copy. When Current
    // is an entry, its pixels are copied into keep (the entry's own pixels
    // stay its own: a sequence file that fails later shows them again). When
    // Current is a picture of the ring's own, keep's memory is traded for it
    // instead: keep must then live on unchanged until the next GetFrame,
    // which copies back from it what a new frame does not cover (or all of
    // it when no new frame is there), so the frames handed out stay exactly
    // as GetFrame alone gives them. False, and nothing changed, when the
    // sizes differ.
    bool TakeCurrent(TBitmap32& keep);

    // --- the loader threads ---

    FrameRingEntry& Entry(int index) { return entries_[std::size_t(index)]; }
    // For tests and tools on the caller's thread: an entry's picture may be
    // read only while IsFree(index) is false.
    const FrameRingEntry& Entry(int index) const { return entries_[std::size_t(index)]; }
    bool IsFree(int index) const { return entries_[std::size_t(index)].Free.load(std::memory_order_acquire); }

    // What a new entry's picture holds: opaque black, or nothing defined,
    // for a loader that writes every pixel of it (a conversion, a whole
    // copy) before it publishes the entry.
    enum class EntryFill { Black, Unset };

    // With MadeByLoader, by the loader that holds the entry, before it first
    // fills it: makes its picture (at most once; may throw std::bad_alloc).
    // True when it made it now.
    bool MakeEntry(int index, EntryFill fill = EntryFill::Black);

    // The entry's picture is complete: Free := false (release), wake the caller.
    void Publish(int index);

    // Blocks until the entry is free (true) or the ring is stopped (false).
    // For a source with a single loader thread.
    bool WaitFree(int index);

    // --- either side ---

    // Wakes every waiter; WaitFree and WaitFilled return false from now on.
    // The source calls it before it joins its loaders.
    void Stop();
    bool Stopped() const { return stopped_.load(std::memory_order_acquire); }

    // The signal behind the waits, for a source whose loaders wait on a
    // condition of their own (note Generation, test, WaitChange).
    FillSignal& Signal() { return signal_; }

private:
    int size_;
    int width_;
    int height_;
    std::unique_ptr<FrameRingEntry[]> entries_;
    std::unique_ptr<bool[]> made_;   // per entry, touched only by the loader that holds it
    // Frees the entry held as Current; with keep, copies it into current_
    // first, so that Current stays the same picture. False, and the entry
    // still held, when current_ cannot be made.
    bool ReleaseHeld(bool keep);

    // Caller's thread only; Current unless an entry or lent_ is. Of the
    // ring's size; emptied while an entry is Current (no memory kept for
    // it), except in a ring of one, whose wait must free the entry without
    // an allocation. Nothing here throws.
    TBitmap32 current_;
    const TBitmap32* lent_ = nullptr;   // caller's thread only: holds Current's last pixels (TakeCurrent)
    int held_ = -1;            // caller's thread only: the entry that is Current, or -1
    int consumerIndex_ = 0;    // caller's thread only
    std::atomic<bool> stopped_{false};   // release store by Stop, acquire loads by the waiters
    FillSignal signal_;
};
