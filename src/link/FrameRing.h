#pragma once
// FrameRing: the writer's side of a layer's frame ring, as functions of a
// view of the header (RingView), so that the program and a test that drives
// the ring step by step run the same code. The rule and the reason for each
// of its cases are in FrameRing.cpp and docs/ARCHITECTURE.md.
//
// Every header access goes through the view, one byte at a time; the pixels
// of a slot are written by RingView::WriteSlot. The functions take no lock:
// the caller holds the layer mutex, so there is one writer.

#include <cstdint>

class RingView {
public:
    virtual ~RingView() = default;
    virtual int SlotCount() const = 0;   // at least 1
    virtual std::uint8_t LoadReadIndex() = 0;
    virtual std::uint8_t LoadWriteIndex() = 0;
    virtual std::uint8_t LoadFlag(int slot) = 0;
    virtual void StoreFlag(int slot, std::uint8_t value) = 0;
    virtual void StoreWriteIndex(std::uint8_t value) = 0;
    // ReadIndex := to when it is still from (one compare-and-swap): the
    // step of a reader that cleared a flag and stopped before it moved on.
    virtual bool MoveReadIndex(std::uint8_t from, std::uint8_t to) = 0;
    // A full fence (seq_cst): the stores before it are seen by the reader
    // before the loads after it read the reader's side.
    virtual void Fence() = 0;
    // Writes the picture into the slot (the pixels only).
    virtual void WriteSlot(int slot) = 0;
};

namespace frame_ring {

// Whether a picture can go in now without waiting for the reader: the ring
// has a free slot and the first picture the reader has to take still has
// its flag.
bool HasRoom(RingView& view);

// Whether the reader has taken every picture written.
bool Drained(RingView& view);

// The slot that holds the newest picture written: the one the layer shows
// once the reader has taken everything (the slot before WriteIndex).
int NewestSlot(RingView& view);

enum class Placed {
    Written,     // the picture is in the ring and published
    WaitAgain,   // the ring changed under a wait that did not run out: wait again
};

// Places one picture (through view.WriteSlot) and publishes it. waitRanOut
// tells whether the wait before it ran to its limit without room: only
// then may a picture not yet taken give way.
Placed WritePicture(RingView& view, bool waitRanOut);

// After a wait for the reader to take everything ran out: a reader that
// cleared the flag of the slot it took and stopped before it moved on (or
// was started again there) is moved on, so that it goes on to the pictures
// after it.
void ResumeAStoppedReader(RingView& view);

}  // namespace frame_ring
