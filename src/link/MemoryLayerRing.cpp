// The frame ring of a layer as its one writer keeps it: the waits, the
// choice of the slot a picture goes into, and its publication.
//
// The reader's rule is the card-output program's and stays as it is: it
// takes ReadIndex + 1 when that slot's flag is set, clears the flag and
// moves ReadIndex on. So the pictures it will still show, in this order, are
// those of the slots from ReadIndex + 1 up to WriteIndex - 1, each flagged,
// and no other slot may be flagged, or the reader would go on past our
// newest picture into whatever such a slot holds. The writer keeps that true
// whatever the reader did before (a reader killed and started again, one of
// an earlier run, a header left by another writer):
//
// - The slot at ReadIndex, the one the reader shows, is never written, so
//   the ring holds at most SlotCount - 1 pictures not yet taken:
//   WriteIndex == ReadIndex is a full ring and ReadIndex + 1 == WriteIndex
//   an empty one, never both.
// - WaitFreeSlot waits, at most SlotCount x 40 ms, for room.
// - With room, ClaimSlot clears every flag from WriteIndex round to
//   ReadIndex (stale ones) and gives WriteIndex. The reader cannot reach
//   those slots before WriteIndex is flagged, so nothing races with that.
// - Without room (the reader took nothing for the whole wait), the newest
//   picture not yet taken (WriteIndex - 1) is replaced and WriteIndex stays.
//   A reader that comes back then shows what it missed in the order
//   written, and ends on the newest picture. When a slot it has still to
//   take lacks its flag, it would stop there for good: the picture then goes
//   alone into the slot after ReadIndex, every other flag cleared.

#include "link/MemoryLayer.h"

#include "platform/Log.h"
#include "platform/Tick.h"

#include <algorithm>
#include <cstring>

using namespace layer;

namespace {

constexpr std::uint32_t kPollMs = 10;
constexpr std::uint32_t kWaitPerSlotMs = 40;

}  // namespace

bool TMemoryLayer::HasRoom() const
{
    if (slotCount_ == 1)   // one slot: the reader's and ours alike
        return GetSlotFull(0) == 0;
    return GetWriteIndex() != GetReadIndex();
}

std::uint8_t TMemoryLayer::ClaimSlot()
{
    const int n = slotCount_;
    const int write = GetWriteIndex();
    if (n == 1) {
        SetSlotFull(0, 0);   // a reader that wakes now does not take it half-written
        return 0;
    }
    for (int attempt = 0;; ++attempt) {
        const int read = GetReadIndex();   // before the flags: the reader only moves on from here
        if (write != read) {
            for (int i = write; i != read; i = (i + 1) % n)
                if (GetSlotFull(i) != 0) SetSlotFull(i, 0);
            if (GetSlotFull(read) != 0) SetSlotFull(read, 0);
            return std::uint8_t(write);
        }
        // Full: the reader took nothing for the whole wait.
        const int newest = (write + n - 1) % n;
        bool whole = true;
        for (int i = (read + 1) % n; i != write; i = (i + 1) % n)
            whole = whole && GetSlotFull(i) != 0;
        if (whole) {
            // The newest picture not yet taken gives way to this one.
            SetSlotFull(newest, 0);
            if (GetReadIndex() == read || attempt >= 2)
                return std::uint8_t(newest);
            // A reader that came back meanwhile has made room: the newest
            // picture stays for it, and this one goes behind.
            SetSlotFull(newest, 1);
            continue;
        }
        // A slot the reader has not taken lacks its flag (a reader killed
        // between clearing it and moving on, a header written by someone
        // else): the reader stops there and would never reach our pictures.
        // This one goes into the slot it looks at next, alone.
        for (int i = 0; i < n; ++i)
            if (GetSlotFull(i) != 0) SetSlotFull(i, 0);
        if (GetReadIndex() == read || attempt >= 2)
            return std::uint8_t((read + 1) % n);
    }
}

void TMemoryLayer::PublishSlot(std::uint8_t index)
{
    // Pixels, then the full flag (release), then the index (release): a
    // reader that sees either finds the whole picture in place. The claimed
    // slot is always the newest one the reader will take, so WriteIndex
    // follows it (it stays where it was when the newest picture was replaced).
    SetSlotFull(index, 1);
    SetWriteIndex(std::uint8_t(SlotIndex(index + 1)));
}

void TMemoryLayer::WriteFrame(const TBitmap32& bitmap)
{
    if (!StillIntact())
        return;
    const std::uint8_t index = ClaimSlot();
    const int w = std::min(bitmap.Width(), CopyWidth());
    const int h = std::min(bitmap.Height(), CopyHeight());
    std::uint8_t* slot = Slot(index);
    if (w > 0) {
        for (int y = 0; y < h; ++y)
            std::memcpy(slot + std::size_t(y) * kSlotRowBytes, bitmap.ScanLine(y), std::size_t(w) * sizeof(Pixel32));
    }
    PublishSlot(index);
}

void TMemoryLayer::FillFrame(Pixel32 value)
{
    if (!StillIntact())
        return;
    const std::uint8_t index = ClaimSlot();
    std::fill_n(reinterpret_cast<Pixel32*>(Slot(index)), kSlotPixels, value);
    PublishSlot(index);
}

void TMemoryLayer::WaitFreeSlot()
{
    const std::uint32_t limit = std::uint32_t(slotCount_) * kWaitPerSlotMs;
    const std::uint32_t t0 = GetTickCount();
    while (StillIntact() && !HasRoom()) {
        if (TickDiff(GetTickCount(), t0) >= limit) {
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
    const std::uint32_t limit = std::uint32_t(slotCount_) * kWaitPerSlotMs;
    const std::uint32_t t0 = GetTickCount();
    while (StillIntact()) {
        // The reader stands right behind the writer (with one slot, it has
        // taken that slot).
        const std::uint8_t write = GetWriteIndex();
        const bool drained = slotCount_ == 1 ? GetSlotFull(0) == 0 : (GetReadIndex() + 1) % slotCount_ == write;
        if (drained)
            return;
        if (TickDiff(GetTickCount(), t0) >= limit)
            return;
        SleepMs(kPollMs);
    }
}
