#include "sources/FrameRing.h"

#include <algorithm>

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

void FrameRing::MakeEntry(int index)
{
    if (made_[std::size_t(index)])
        return;
    entries_[std::size_t(index)].Bitmap.SetSize(width_, height_);
    made_[std::size_t(index)] = true;
}

bool FrameRing::WaitFilled(const ServeCallback& serve)
{
    return WaitEntryFilled(consumerIndex_, serve);
}

bool FrameRing::WaitEntryFilled(int index, const ServeCallback& serve)
{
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

void FrameRing::GetFrame(TBitmap32* bitmap)
{
    FrameRingEntry& entry = entries_[std::size_t(consumerIndex_)];
    const bool fresh = !entry.Free.load(std::memory_order_acquire);
    if (lent_ != nullptr) {
        // Current's pixels went to the caller: take back what the new
        // frame will not cover (the entry is read only when it is full).
        if (!fresh || entry.Bitmap.Width() < current_.Width() || entry.Bitmap.Height() < current_.Height())
            current_.Draw(0, 0, *lent_);
        lent_ = nullptr;
    }
    if (fresh) {
        current_.Draw(0, 0, entry.Bitmap);
        entry.Free.store(true, std::memory_order_release);
        signal_.Notify();
        consumerIndex_ = (consumerIndex_ + 1) % size_;
    }
    if (bitmap)
        bitmap->Draw(0, 0, current_);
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
    if (&keep == &current_ || keep.Width() != current_.Width() || keep.Height() != current_.Height())
        return false;
    current_.Swap(keep);
    lent_ = &keep;
    return true;
}
