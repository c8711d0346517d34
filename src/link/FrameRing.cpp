// The writer's side of the frame ring. The reader's rule is the card-output
// program's and stays as it is: it tests the flag of the slot after
// ReadIndex, copies that slot, clears its flag and moves ReadIndex on to it.
// So the pictures it will still take are those of the slots from
// ReadIndex + 1 on, as long as they are flagged, and the only slot it can be
// copying is the one after ReadIndex. The writer keeps three things true
// whatever the reader did before (stopped between any two of its steps,
// killed there, started again with its side as it was, or with its side
// reset as in a new header):
//
// - It never writes a slot the reader may be copying: the slot after
//   ReadIndex while that slot is flagged. The slot at ReadIndex itself the
//   reader has done with (it copies a picture out before it moves on).
// - The flags are exactly the slots from ReadIndex + 1 to WriteIndex - 1,
//   so the reader takes every picture written, in order, and stops after
//   the newest.
// - A picture not yet taken gives way only when the wait before it ran out
//   (the reader took nothing for SlotCount x 40 ms); the picture that
//   replaces it is then the newest, and the reader that comes back ends on
//   it.
//
// A flag is only ever cleared by the writer after it has checked, behind a
// full fence, that the reader has not moved to the slot before it (the
// reader moves first and tests the flag after, so one that has not moved
// cannot have seen the flag). Each case below is named after what it does
// to the pictures.

#include "link/FrameRing.h"

namespace frame_ring {

namespace {

int Mod(int i, int n)
{
    return ((i % n) + n) % n;
}

// Flag, then WriteIndex: a reader that sees either finds the picture whole.
void Publish(RingView& v, int slot)
{
    v.StoreFlag(slot, 1);
    v.StoreWriteIndex(std::uint8_t(Mod(slot + 1, v.SlotCount())));
}

// One slot: it is both the reader's and ours. The picture goes in when the
// reader has taken the one before, or when the wait for that ran out.
Placed ShareTheOnlySlot(RingView& v, bool waitRanOut)
{
    if (v.LoadFlag(0) != 0) {
        if (!waitRanOut)
            return Placed::WaitAgain;
        v.StoreFlag(0, 0);   // a reader that looks now does not take it half-written
    }
    v.WriteSlot(0);
    Publish(v, 0);
    return Placed::Written;
}

// The ring has room: the picture goes after the newest one. Flags left
// beyond it (from a reader that came back while the writer restored one,
// or a header made elsewhere) are cleared first: the reader cannot reach
// them before this picture is published.
void AppendAfterTheNewest(RingView& v, int write, int read)
{
    const int n = v.SlotCount();
    for (int i = Mod(write + 1, n);; i = Mod(i + 1, n)) {
        if (v.LoadFlag(i) != 0)
            v.StoreFlag(i, 0);
        if (i == read)
            break;
    }
    v.WriteSlot(write);
    Publish(v, write);
}

// Every slot but the one at ReadIndex holds a picture not yet taken and the
// reader took nothing for the whole wait: the picture goes into the slot at
// ReadIndex, which the reader has done with and reaches last. The ring then
// holds SlotCount pictures, the newest at ReadIndex.
void QueueInTheShownSlot(RingView& v, int read)
{
    v.WriteSlot(read);
    Publish(v, read);
}

// The reader took nothing for the whole wait and every slot that may hold
// a picture not yet taken does: the newest of them (at WriteIndex - 1)
// gives way, so the reader that comes back ends on this picture. Its flag
// is cleared first; if the reader meanwhile moved to the slot before it,
// it may have seen the flag and be copying it, so that slot is left alone:
// with three slots or more the picture then goes after it instead (the
// reader takes the two in order, or, if it saw the flag cleared, waits on a
// slot without a flag, which the next wait that runs out moves it past).
// With two slots there is no slot after it that the reader is done with:
// the flag is given back and the writer looks again. False then, and when
// the reader took the newest picture meanwhile (there is room now).
bool ReplaceTheNewest(RingView& v, int newest)
{
    const int n = v.SlotCount();
    v.StoreFlag(newest, 0);
    v.Fence();
    const int before = Mod(newest - 1, n);
    const int read = v.LoadReadIndex();
    if (n > 2 && read == newest)
        return false;   // the reader took it meanwhile: there is room now
    if (read == before) {
        if (n == 2) {
            v.StoreFlag(newest, 1);
            return false;
        }
        AppendAfterTheNewest(v, Mod(newest + 1, n), before);
        return true;
    }
    v.WriteSlot(newest);
    Publish(v, newest);
    return true;
}

// The first slot the reader has to take lacks its flag: only the reader
// clears a flag it has not been given back, and only after it copied the
// slot, so it has done with that slot and stopped (or was killed) before it
// moved ReadIndex on to it; or it was started again there, or reset its
// side, and waits on a flag that will not come. The writer takes that step
// for it: ReadIndex moves on to the slot (if it is still where it was), the
// move the stopped reader will store again when it resumes. The picture
// in that slot was either shown or is given up for the newer ones.
void FinishTheReadersStep(RingView& v, int read)
{
    v.MoveReadIndex(std::uint8_t(read), std::uint8_t(Mod(read + 1, v.SlotCount())));
}

}  // namespace

bool HasRoom(RingView& v)
{
    const int n = v.SlotCount();
    if (n == 1)
        return v.LoadFlag(0) == 0;
    const int read = v.LoadReadIndex(), write = v.LoadWriteIndex();
    const int next = Mod(read + 1, n);
    if (write == next)
        return v.LoadFlag(next) == 0 && (n != 2 || v.LoadFlag(read) == 0);
    return v.LoadFlag(next) != 0 && write != read;
}

bool Drained(RingView& v)
{
    const int n = v.SlotCount();
    if (n == 1)
        return v.LoadFlag(0) == 0;
    const int write = v.LoadWriteIndex();
    const int read = v.LoadReadIndex();
    return Mod(read + 1, n) == write && v.LoadFlag(write) == 0 && (n != 2 || v.LoadFlag(read) == 0);
}

void ResumeAStoppedReader(RingView& v)
{
    const int n = v.SlotCount();
    if (n == 1)
        return;
    const int read = v.LoadReadIndex();
    const int next = Mod(read + 1, n);
    if (v.LoadFlag(next) != 0)
        return;
    // The first slot to take lacks its flag while pictures wait after it:
    // with two slots, the second is the one at ReadIndex.
    if (v.LoadWriteIndex() != next || (n == 2 && v.LoadFlag(read) != 0))
        FinishTheReadersStep(v, read);
}

int NewestSlot(RingView& v)
{
    return Mod(v.LoadWriteIndex() - 1, v.SlotCount());
}

Placed WritePicture(RingView& v, bool waitRanOut)
{
    const int n = v.SlotCount();
    if (n == 1)
        return ShareTheOnlySlot(v, waitRanOut);
    for (;;) {
        v.Fence();   // after a flag given back or ReadIndex moved, before ReadIndex is read again
        const int read = v.LoadReadIndex();
        const int write = v.LoadWriteIndex();
        const int next = Mod(read + 1, n);
        const bool nextFlagged = v.LoadFlag(next) != 0;
        if (write == next && !nextFlagged) {
            // Nothing waits, unless two slots hold two pictures and the
            // reader has taken the first but not yet moved on to it.
            if (n == 2 && v.LoadFlag(read) != 0) {
                if (!waitRanOut)
                    return Placed::WaitAgain;
                FinishTheReadersStep(v, read);
                continue;
            }
            AppendAfterTheNewest(v, write, read);
            return Placed::Written;
        }
        if (write != next && !nextFlagged) {
            if (!waitRanOut)
                return Placed::WaitAgain;   // a reader between its last two steps moves on at once
            FinishTheReadersStep(v, read);
            continue;
        }
        if (write != next && write != read) {   // pictures wait, and there is room after them
            AppendAfterTheNewest(v, write, read);
            return Placed::Written;
        }
        if (!waitRanOut)
            return Placed::WaitAgain;
        if (n == 2 && write == read) {   // the one picture waiting may be in the reader's hands
            QueueInTheShownSlot(v, read);
            return Placed::Written;
        }
        if (ReplaceTheNewest(v, Mod(write - 1, n)))
            return Placed::Written;
    }
}

}  // namespace frame_ring
