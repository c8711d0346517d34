#pragma once
// PlayContext: what one play of a logo uses, captured by TLogoFrame::Play on
// the user-interface thread when the play starts. The play reads nothing
// else of the button, so the operator's changes made while it runs (place,
// layer, options, clock, frames) take effect from the next play, and frames
// that the button decodes, releases or clears meanwhile stay valid for it.

#include "logos/FrameSet.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

class TLogoFrame;
class TMemoryLayer;
struct OutputPicture;

// Called once on the user-interface thread when a play ends.
using PlayDone = std::function<void(TLogoFrame*)>;

struct PlayContext {
    TMemoryLayer* layer = nullptr;    // not owned: the layer table outlives every play
    OutputPicture* output = nullptr;  // the layer's working picture (OutputBitmaps.h)
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool loop = false;
    bool loopToEnd = true;
    bool timeEnabled = false;
    bool audioEnabled = false;
    std::shared_ptr<const FrameSet> frames = FrameSet::None();
    QByteArray timeStream;            // the play's own copy
    // The generation of the layer's sound slot 1 holding the sound this play
    // started (SoundSlot::Generation); 0 when it started none.
    std::uint64_t sound = 0;
    PlayDone onDone;
};
