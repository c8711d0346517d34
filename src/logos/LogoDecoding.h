#pragma once
// The decoding of one logo file into a FrameSet, as the decode worker runs
// it for a logo button: the source by the file's extension (".avi", ".mov":
// the clip source; ".tga", ".png": the image-sequence source; anything else
// one still picture from LoadGraphic), driven through the frame-source
// protocol with a ring of 8, keeping the pixels of the frames asked for.
//
// Memory is checked before the frames are allocated: the kept frames x
// width x height x 4, plus the source's ring, must fit the memory available
// (AvailableMemoryBytes, or the request's probe) less kMemoryReserve. When
// every frame does not fit, only frames 0 and the preview frame are kept;
// when even they do not fit, no set is made and the logo's old frames stay.
// Either way one warning is logged and the result carries its text.
//
// Runs on the calling thread (the decode worker); touches nothing of the
// button.

#include "logos/FrameSet.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <QString>

constexpr int kDecodeRingSize = 8;
constexpr std::uint64_t kMemoryReserve = std::uint64_t(256) << 20;

// Which frames kept their pixels.
enum class MemoryOutcome {
    AllKept,              // every frame asked for
    FirstAndPreviewKept,  // every frame was asked for, only frames 0 and the preview frame fitted
    OldFramesLeft,        // not even those fitted: nothing decoded, the old frames stay
};

enum class LoadStatus {
    Decoded,      // a new set was made (from a still, a sequence or a clip)
    FileMissing,  // no such file: the old frames stay
    OldKept,      // not enough memory, or the decode failed: the old frames stay
    Stopped,      // stopped part-way (the button is going): nothing made
    Dropped,      // never ran (queued when the button went)
};

struct LoadResult {
    LoadStatus status = LoadStatus::Decoded;
    int frameCount = 0;   // the logo's frame count after the job
    MemoryOutcome memory = MemoryOutcome::AllKept;
};

struct DecodeRequest {
    QString fileName;
    QString caption;       // names the logo in a warning
    bool squeeze = false;  // the layer's 16:9 flag
    bool all = true;       // keep every frame's pixels
    int previewFrame = 0;
    // Store frames cropped to their non-zero pixels where that pays (FrameSet.h).
    bool crop = true;
    // Memory available; empty: AvailableMemoryBytes.
    std::function<std::uint64_t()> availableMemory;
};

struct DecodeOutcome {
    LoadResult result;
    std::shared_ptr<const FrameSet> frames;   // null: the old frames stay
    int previewFrame = 0;                     // clamped to the new frames
    QString warning;                          // the memory warning, empty when none
};

// position, maximum: called once with (0, 0) when the decode starts, then
// with (i, FrameCount) before frame i is taken.
using DecodeProgress = std::function<void(int position, int maximum)>;

DecodeOutcome DecodeLogoFile(const DecodeRequest& request, const std::atomic<bool>& stop,
                             const DecodeProgress& progress);


// "Not enough memory for logo "Logo3": 250 frames of 1920 × 1080 need
// 2,074 MB, 900 MB are available."
QString MemoryWarning(const QString& caption, int frames, int width, int height, std::uint64_t needed,
                      std::uint64_t available);
