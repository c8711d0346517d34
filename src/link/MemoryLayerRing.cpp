// The frame ring of a layer as its one writer keeps it: the waits, and the
// view of the header through which the ring's rule (FrameRing.cpp) places
// and publishes each picture.

#include "link/FrameRing.h"
#include "link/MemoryLayer.h"

#include "platform/Log.h"
#include "platform/Tick.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace layer;

namespace {

constexpr std::uint32_t kPollMs = 10;
constexpr std::uint32_t kWaitPerSlotMs = 40;

// The header of a layer as the ring's rule sees it. Flags and indices are
// stored with release and loaded with acquire ordering (the layer's
// accessors); Fence is a full fence, for the places where a store of ours
// is followed by a load of ReadIndex, the reader's.
class LayerRingView final : public RingView {
public:
    LayerRingView(TMemoryLayer& layer, const TMemoryLayer::SlotFill* fill) : layer_(layer), fill_(fill) {}
    int SlotCount() const override { return layer_.SlotCount(); }
    std::uint8_t LoadReadIndex() override { return layer_.GetReadIndex(); }
    std::uint8_t LoadWriteIndex() override { return layer_.GetWriteIndex(); }
    std::uint8_t LoadFlag(int slot) override { return layer_.GetSlotFull(slot); }
    void StoreFlag(int slot, std::uint8_t value) override { layer_.SetSlotFull(slot, value); }
    void StoreWriteIndex(std::uint8_t value) override { layer_.SetWriteIndex(value); }
    bool MoveReadIndex(std::uint8_t from, std::uint8_t to) override { return layer_.MoveReadIndex(from, to); }
    void Fence() override
    {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer does not model fences (and GCC refuses them under
        // it): a seq_cst read-modify-write is a full barrier as well.
        barrier_.fetch_add(0, std::memory_order_seq_cst);
#else
        std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    }
    void WriteSlot(int slot) override
    {
        if (fill_ != nullptr)
            (*fill_)(layer_.SlotPointer(slot));
    }

private:
    TMemoryLayer& layer_;
    const TMemoryLayer::SlotFill* fill_;
#if defined(__SANITIZE_THREAD__)
    std::atomic<int> barrier_{0};
#endif
};

}  // namespace

bool TMemoryLayer::HasRoom()
{
    LayerRingView view(*this, nullptr);
    return frame_ring::HasRoom(view);
}

int TMemoryLayer::NewestSlot()
{
    if (!Complete())
        return 0;
    LayerRingView view(*this, nullptr);
    return frame_ring::NewestSlot(view);
}

void TMemoryLayer::PlacePicture(SlotFill fill)
{
    if (!StillIntact())
        return;
    LayerRingView view(*this, &fill);
    while (frame_ring::WritePicture(view, waitRanOut_) == frame_ring::Placed::WaitAgain) {
        WaitFreeSlot();
        if (!StillIntact())
            return;
    }
    waitRanOut_ = false;
}

void TMemoryLayer::WriteFrame(const TBitmap32& bitmap)
{
    const int w = std::min(bitmap.Width(), CopyWidth());
    const int h = std::min(bitmap.Height(), CopyHeight());
    PlacePicture([&](std::uint8_t* slot) {
        if (w <= 0)
            return;
        for (int y = 0; y < h; ++y)
            std::memcpy(slot + std::size_t(y) * kSlotRowBytes, bitmap.ScanLine(y), std::size_t(w) * sizeof(Pixel32));
    });
}

void TMemoryLayer::FillFrame(Pixel32 value)
{
    PlacePicture([&](std::uint8_t* slot) { std::fill_n(reinterpret_cast<Pixel32*>(slot), kSlotPixels, value); });
}

void TMemoryLayer::WaitFreeSlot()
{
    std::uint32_t limit = std::uint32_t(SlotCount()) * kWaitPerSlotMs;
    std::uint32_t t0 = GetTickCount();
    waitRanOut_ = false;
    while (StillIntact() && !HasRoom()) {
        if (TickDiff(GetTickCount(), t0) >= limit) {
            // A reader that seems gone may be reading other objects under
            // the same names: then the wait starts again on those.
            if (ReopenIfRemade()) {
                limit = std::uint32_t(SlotCount()) * kWaitPerSlotMs;
                t0 = GetTickCount();
                continue;
            }
            waitRanOut_ = true;
            if (!readerStalled_.exchange(true, std::memory_order_acq_rel))
                qCWarning(lcLink).noquote() << mappingName_ + ":" << "the card-output program took no picture for"
                                            << limit << "ms; every picture waits that long until it takes them again";
            return;
        }
        SleepMs(kPollMs);
    }
    if (readerStalled_.load(std::memory_order_acquire) && StillIntact()
        && readerStalled_.exchange(false, std::memory_order_acq_rel))
        qCInfo(lcLink).noquote() << mappingName_ + ":" << "the card-output program takes pictures again";
}

void TMemoryLayer::WaitDrained()
{
    const std::uint32_t limit = std::uint32_t(SlotCount()) * kWaitPerSlotMs;
    const std::uint32_t t0 = GetTickCount();
    while (StillIntact()) {
        LayerRingView view(*this, nullptr);
        if (frame_ring::Drained(view))
            return;
        if (TickDiff(GetTickCount(), t0) >= limit) {
            // A reader stopped between its last two steps, or started again
            // there, goes on to the pictures after it.
            frame_ring::ResumeAStoppedReader(view);
            return;
        }
        SleepMs(kPollMs);
    }
}
