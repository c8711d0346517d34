#include "sources/FrameRing.h"

#include <algorithm>
#include <new>

FrameRing::FrameRing(int ringSize, int width, int height, EntryPictures entries, TBitmap32 spare)
    : size_(std::clamp(ringSize, 1, kMaxSize)),
      width_(width),
      height_(height),
      entries_(std::make_unique<FrameRingEntry[]>(std::size_t(size_))),
      made_(std::make_unique<bool[]>(std::size_t(size_)))
{
    if (spare.Width() == width && spare.Height() == height)
        current_.Swap(spare);
    else
        current_.SetSize(width, height);
    current_.Clear(0);
    if (entries == EntryPictures::Made)
        for (int i = 0; i < size_; ++i)
            MakeEntry(i);
}

bool FrameRing::MakeEntry(int index, EntryFill fill)
{
    if (made_[std::size_t(index)])
        return false;
    TBitmap32& picture = entries_[std::size_t(index)].Bitmap;
    if (fill == EntryFill::Black)
        picture.SetSize(width_, height_);
    else
        picture.SetSizeForOverwrite(width_, height_);
    made_[std::size_t(index)] = true;
    return true;
}

bool FrameRing::WaitFilled(const ServeCallback& serve)
{
    return WaitEntryFilled(consumerIndex_, serve);
}

bool FrameRing::WaitEntryFilled(int index, const ServeCallback& serve)
{
    if (index == held_)   // a ring of one: the loader needs the entry back
        ReleaseHeld(true);
    for (;;) {
        const std::uint64_t seen = signal_.Generation();
        if (!IsFree(index))
            return true;
        if (Stopped())
            return false;
        if (serve) {
            serve();
            signal_.WaitChangeFor(seen, kServeInterval);
        } else {
            signal_.WaitChange(seen);
        }
    }
}

bool FrameRing::ReleaseHeld(bool keep)
{
    if (held_ < 0)
        return true;
    FrameRingEntry& entry = entries_[std::size_t(held_)];
    if (keep) {
        try {
            current_.SetSize(width_, height_);
        } catch (const std::bad_alloc&) {
            return false;   // the entry stays Current
        }
        current_.Draw(0, 0, entry.Bitmap);
    }
    held_ = -1;
    entry.Free.store(true, std::memory_order_release);
    signal_.Notify();
    return true;
}

void FrameRing::GetFrame(TBitmap32* bitmap)
{
    FrameRingEntry& entry = entries_[std::size_t(consumerIndex_)];
    const bool fresh = consumerIndex_ != held_ && !entry.Free.load(std::memory_order_acquire);
    const bool whole = fresh && entry.Bitmap.Width() == width_ && entry.Bitmap.Height() == height_;
    if (lent_ != nullptr) {
        // Current's pixels went to the caller: take back what the new
        // frame will not cover (the entry is read only when it is full).
        if (!whole)
            current_.Draw(0, 0, *lent_);
        lent_ = nullptr;
    }
    if (whole) {
        // The entry itself becomes Current; the one before goes back.
        ReleaseHeld(false);
        held_ = consumerIndex_;
        if (size_ > 1)
            current_ = TBitmap32();   // not needed while an entry is Current
    } else if (fresh) {
        // Another size: drawn over the previous picture, in the ring's own
        // picture. Without the memory for that picture the previous
        // picture stays Current.
        if (ReleaseHeld(true))
            current_.Draw(0, 0, entry.Bitmap);
        entry.Free.store(true, std::memory_order_release);
        signal_.Notify();
    }
    if (fresh)
        consumerIndex_ = (consumerIndex_ + 1) % size_;
    if (bitmap)
        bitmap->Draw(0, 0, Current());
}

void FrameRing::Publish(int index)
{
    entries_[std::size_t(index)].Free.store(false, std::memory_order_release);
    signal_.Notify();
}

bool FrameRing::WaitFree(int index)
{
    for (;;) {
        const std::uint64_t seen = signal_.Generation();
        if (Stopped())
            return false;
        if (IsFree(index))
            return true;
        signal_.WaitChange(seen);
    }
}

void FrameRing::Stop()
{
    stopped_.store(true, std::memory_order_release);
    signal_.Notify();
}

bool FrameRing::TakeCurrent(TBitmap32& keep)
{
    const TBitmap32& current = Current();
    if (&keep == &current || keep.Width() != current.Width() || keep.Height() != current.Height())
        return false;
    if (held_ >= 0 || lent_ != nullptr) {
        keep.Draw(0, 0, current);
        return true;
    }
    current_.Swap(keep);
    lent_ = &keep;
    return true;
}
