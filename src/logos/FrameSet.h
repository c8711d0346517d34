#pragma once
// FrameSet: the decoded frames of one logo, as one unchanging value. It has
// a frame count and, for each frame, its size with its pixels, or none (a
// frame whose pixels are not kept is 0 x 0), so the count, the loop points
// of a play and the preview index stay valid without the pixels.
//
// A logo button holds its set as std::shared_ptr<const FrameSet> and
// replaces the whole set when it decodes, releases or clears its frames;
// whoever still holds the old set (a play) keeps valid frames until it lets
// go. The pictures themselves are shared between sets (a released set keeps
// the same frame 0 and preview frame), and never change once in a set, so a
// set may be read from any thread.

#include "platform/Bitmap32.h"

#include <cstddef>
#include <memory>
#include <vector>

using FramePicture = std::shared_ptr<const TBitmap32>;

class FrameSet {
public:
    FrameSet() = default;
    // One frame per entry; a null entry or an empty picture is a frame
    // without pixels.
    explicit FrameSet(std::vector<FramePicture> frames);

    int Count() const { return int(frames_.size()); }
    bool Empty() const { return frames_.empty(); }
    // In range and holding pixels.
    bool HasPixels(int index) const;
    // Frame index; a 0 x 0 picture for a frame without pixels or an index
    // out of range.
    const TBitmap32& Frame(int index) const;
    int Width(int index) const { return Frame(index).Width(); }
    int Height(int index) const { return Frame(index).Height(); }

    // Opaque copy of frame index with its top-left corner at (x, y) of dst,
    // all four channels, clipped. A frame without pixels copies nothing.
    void CopyTo(TBitmap32& dst, int x, int y, int index) const;
    // The same, blended (straight-alpha source-over).
    void BlendTo(TBitmap32& dst, int x, int y, int index) const;
    // IsEmptyBitmap of frame index.
    bool IsEmptyFrame(int index) const;

    // The indexes of the frames with pixels, in order.
    std::vector<int> Kept() const;
    // Bytes of pixels the set holds (each shared picture counted once).
    std::size_t HeldBytes() const;

    // A set of the same count that keeps the pixels of frame 0 and frame
    // keep only (the same pictures, not copies).
    std::shared_ptr<const FrameSet> Released(int keep) const;

    static std::shared_ptr<const FrameSet> None();

private:
    std::vector<FramePicture> frames_;
};

// True for a picture without pixels (width x height <= 0) or whose every
// 32-bit pixel is 0; one non-zero pixel, even one with alpha 0, gives False.
bool IsEmptyBitmap(const TBitmap32& picture);
