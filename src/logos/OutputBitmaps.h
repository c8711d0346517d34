#pragma once
// OutputBitmaps: the working picture of each of the four layers, in which a
// layer's output is composed before it is written into the layer's slots.
// Entry N has the size the copies of layer N use (its CopyWidth x
// CopyHeight; 0 x 0 for a layer that did not open completely). A logo's
// frame replaces its rectangle of the picture, all four channels; only the
// clock text is blended.
//
// Made by the main window at start-up, before the logo buttons are loaded
// (CreateOutputBitmaps), and freed at exit after they are gone
// (FreeOutputBitmaps); nothing else resizes them.
//
// Threads and locks: each picture has its own lock, the compositor lock,
// held only while a picture is composed into it or copied out of it: a
// playout pass while it composes and copies into the slot it has waited
// for, a still's play while it composes (and copies out for its fade),
// DrawFirstFrame, "Logo Off". Never across a wait for a slot, so an Append
// on the user-interface thread waits at most for one composition. Lock
// order: the layer's mutex, then its compositor lock (WriteComposed). Nobody
// holds two compositor locks, nor one across a call onto the
// user-interface thread or a wait for a thread or a slot.

#include "link/LayerHeader.h"
#include "link/MemoryLayer.h"
#include "platform/Bitmap32.h"

#include <array>
#include <mutex>

struct OutputPicture {
    std::mutex lock;      // the compositor lock
    TBitmap32 bitmap;     // guarded by lock
};

using OutputPictures = std::array<OutputPicture, layer::kLayerCount>;

// The four working pictures, indexed by layer number.
OutputPictures& OutputBitmaps();

// Sizes each picture to its layer of the layer table (MemoryLayers()). An
// active layer's picture takes over what the slot at its ReadIndex shows;
// the others are cleared to 0.
void CreateOutputBitmaps();
// Frees the pixels of the four pictures.
void FreeOutputBitmaps();

// One picture to the layer: the layer's mutex, a wait for a free slot, then
// under the compositor lock compose(picture.bitmap) and the copy into the
// slot. The compositor lock is held for the composition and the copy only.
template <class Compose>
void WriteComposed(TMemoryLayer& layer, OutputPicture& picture, Compose&& compose)
{
    NamedMutexLock lock(layer.Mutex());
    layer.WaitFreeSlot();
    const std::lock_guard composing(picture.lock);
    compose(picture.bitmap);
    layer.WriteFrame(picture.bitmap);
}
