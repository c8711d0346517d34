#pragma once
// FrameSet: the decoded frames of one logo, as one unchanging value. It has
// a frame count and, for each frame, its size with its pixels, or none (a
// frame whose pixels are not kept has size 0 x 0), so the count, the loop
// points of a play and the preview index stay valid without the pixels.
//
// A frame may be stored cropped: only the rectangle (its box) outside which
// every pixel is 0, with the box's place in the frame. Every operation here
// gives the same bytes as the whole frame would: a copy clears the frame's
// rectangle, then copies the box; a blend of the zero pixels outside the box
// changes nothing; the preview's stretch works on the whole frame.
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

struct StoredFrame {
    FramePicture picture;   // null: no pixels kept
    // Where picture lies in the frame; the frame's size. A frame stored
    // whole has box (0, 0, width, height).
    Rect32 box;
    int width = 0;
    int height = 0;

    // A frame stored whole.
    static StoredFrame Whole(FramePicture picture);
    // The frame's non-zero pixels only (all of them when cropping would not
    // save at least half the frame).
    static StoredFrame Cropped(const TBitmap32& frame);
};

class FrameSet {
public:
    FrameSet() = default;
    explicit FrameSet(std::vector<StoredFrame> frames);
    // Each picture stored whole.
    explicit FrameSet(std::vector<FramePicture> frames);

    int Count() const { return int(frames_.size()); }
    bool Empty() const { return frames_.empty(); }
    // In range and holding pixels.
    bool HasPixels(int index) const;
    // The frame's size; 0 x 0 for a frame without pixels or an index out of range.
    int Width(int index) const { return HasPixels(index) ? At(index).width : 0; }
    int Height(int index) const { return HasPixels(index) ? At(index).height : 0; }
    bool Cropped(int index) const;
    // A pixel of the whole frame (0 outside its box); (x, y) inside the frame.
    Pixel32 PixelAt(int index, int x, int y) const;
    // The picture as stored, and its box; for tests and tools.
    const TBitmap32* Stored(int index) const { return HasPixels(index) ? At(index).picture.get() : nullptr; }
    Rect32 Box(int index) const { return HasPixels(index) ? At(index).box : Rect32{}; }
    // The whole frame as a picture of its own.
    TBitmap32 Expanded(int index) const;

    // Opaque copy of frame index with its top-left corner at (x, y) of dst,
    // all four channels, clipped. A frame without pixels copies nothing.
    void CopyTo(TBitmap32& dst, int x, int y, int index) const;
    // The same, blended (straight-alpha source-over).
    void BlendTo(TBitmap32& dst, int x, int y, int index) const;
    // Bilinear stretch of the whole frame into rect of dst (TBitmap32::StretchFrom).
    void StretchTo(TBitmap32& dst, const Rect32& rect, int index) const;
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
    const StoredFrame& At(int index) const { return frames_[std::size_t(index)]; }

    std::vector<StoredFrame> frames_;
};

// True for a picture without pixels (width x height <= 0) or whose every
// 32-bit pixel is 0; one non-zero pixel, even one with alpha 0, gives False.
bool IsEmptyBitmap(const TBitmap32& picture);
// The smallest rectangle outside which every pixel of picture is 0; empty
// (all 0) when the picture is empty or all 0.
Rect32 NonZeroBounds(const TBitmap32& picture);
