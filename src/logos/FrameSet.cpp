/*
 * Keeps each frame of a logo either whole or cropped to the box holding its non-zero pixels, and
 * gives every read the bytes the whole frame would give by shifting by the box's corner and
 * treating all outside it as 0. Every accessor first checks HasPixels, so an index out of range
 * and a frame without pixels both read as an empty 0 x 0 frame. NonZeroBounds finds the box that
 * StoredFrame::Cropped keeps, and Released builds a new set that shares the same pictures.
 */
#include "logos/FrameSet.h"

#include <algorithm>
#include <set>

StoredFrame StoredFrame::Whole(FramePicture picture)
{
    StoredFrame frame;
    if (picture && !picture->Empty()) {
        frame.width = picture->Width();
        frame.height = picture->Height();
        frame.box = {0, 0, frame.width, frame.height};
        frame.picture = std::move(picture);
    }
    return frame;
}

StoredFrame StoredFrame::Cropped(const TBitmap32& whole)
{
    if (whole.Empty()) return {};
    const Rect32 box = NonZeroBounds(whole);
    const std::size_t area = std::size_t(std::max(box.Width(), 0)) * std::size_t(std::max(box.Height(), 0));
    // Cropping pays only when the box covers at most half the frame. For a 1920 x 1080 frame
    // (2,073,600 pixels), a 400 x 200 box gives 160,000 after doubling and is cropped, while a
    // 1500 x 1000 box gives 3,000,000 and the whole frame is copied instead.
    if (area * 2 > std::size_t(whole.Width()) * std::size_t(whole.Height()))
        return Whole(std::make_shared<const TBitmap32>(whole));
    StoredFrame frame;
    frame.width = whole.Width();
    frame.height = whole.Height();
    // An all-zero frame gets an empty box and a 0 x 0 picture, yet keeps its width and height.
    frame.box = box.Empty() ? Rect32{} : box;
    auto picture = std::make_shared<TBitmap32>(std::max(box.Width(), 0), std::max(box.Height(), 0));
    // Drawing at minus the box's corner puts the box's top-left pixel at the picture's origin.
    picture->Draw(-box.left, -box.top, whole);
    frame.picture = std::move(picture);
    return frame;
}

FrameSet::FrameSet(std::vector<StoredFrame> frames) : frames_(std::move(frames)) {}

FrameSet::FrameSet(std::vector<FramePicture> frames)
{
    frames_.reserve(frames.size());
    for (FramePicture& picture : frames) frames_.push_back(StoredFrame::Whole(std::move(picture)));
}

bool FrameSet::HasPixels(int index) const
{
    return index >= 0 && index < Count() && At(index).picture != nullptr;
}

bool FrameSet::Cropped(int index) const
{
    if (!HasPixels(index)) return false;
    const StoredFrame& f = At(index);
    // Any box other than (0, 0, width, height) counts as cropped, including the empty box of an
    // all-zero frame.
    return f.box.left != 0 || f.box.top != 0 || f.box.right != f.width || f.box.bottom != f.height;
}

Pixel32 FrameSet::PixelAt(int index, int x, int y) const
{
    if (!HasPixels(index)) return 0;
    const StoredFrame& f = At(index);
    // Outside the box every pixel of the whole frame was 0.
    if (x < f.box.left || x >= f.box.right || y < f.box.top || y >= f.box.bottom) return 0;
    return f.picture->PixelAt(x - f.box.left, y - f.box.top);
}

TBitmap32 FrameSet::Expanded(int index) const
{
    TBitmap32 whole(Width(index), Height(index));
    whole.Clear(0);
    if (HasPixels(index)) whole.Draw(At(index).box.left, At(index).box.top, *At(index).picture);
    return whole;
}

void FrameSet::CopyTo(TBitmap32& dst, int x, int y, int index) const
{
    if (!HasPixels(index)) return;
    const StoredFrame& f = At(index);
    // Clearing the frame's rectangle first writes the zeros the whole frame would have copied
    // around the box.
    if (Cropped(index)) dst.FillRect({x, y, x + f.width, y + f.height}, 0);
    dst.Draw(x + f.box.left, y + f.box.top, *f.picture);
}

void FrameSet::BlendTo(TBitmap32& dst, int x, int y, int index) const
{
    // The zero pixels outside the box have alpha 0: blending them changes nothing.
    if (HasPixels(index)) dst.DrawBlended(x + At(index).box.left, y + At(index).box.top, *At(index).picture);
}

void FrameSet::StretchTo(TBitmap32& dst, const Rect32& rect, int index) const
{
    if (!HasPixels(index)) return;
    // The stretch is defined on the whole frame, so a cropped frame is first expanded into a
    // full-size temporary picture.
    if (Cropped(index))
        dst.StretchFrom(rect, Expanded(index));
    else
        dst.StretchFrom(rect, *At(index).picture);
}

bool FrameSet::IsEmptyFrame(int index) const
{
    if (!HasPixels(index)) return true;
    // An all-zero cropped frame stores a 0 x 0 picture.
    return Cropped(index) ? At(index).picture->Empty() || IsEmptyBitmap(*At(index).picture)
                          : IsEmptyBitmap(*At(index).picture);
}

std::vector<int> FrameSet::Kept() const
{
    std::vector<int> kept;
    for (int i = 0; i < Count(); ++i)
        if (HasPixels(i)) kept.push_back(i);
    return kept;
}

std::size_t FrameSet::HeldBytes() const
{
    // Counting by address makes a picture that several frames share count once.
    std::set<const TBitmap32*> seen;
    std::size_t bytes = 0;
    for (const StoredFrame& frame : frames_)
        if (frame.picture && seen.insert(frame.picture.get()).second) bytes += frame.picture->ByteSize();
    return bytes;
}

std::shared_ptr<const FrameSet> FrameSet::Released(int keep) const
{
    std::vector<StoredFrame> frames(frames_.size());
    for (int i = 0; i < Count(); ++i)
        if (i == 0 || i == keep) frames[std::size_t(i)] = frames_[std::size_t(i)];
    return std::make_shared<const FrameSet>(std::move(frames));
}

std::shared_ptr<const FrameSet> FrameSet::None()
{
    // One shared empty set with a count of 0.
    static const auto kNone = std::make_shared<const FrameSet>();
    return kNone;
}

bool IsEmptyBitmap(const TBitmap32& picture)
{
    const std::size_t n = std::size_t(std::max(picture.Width(), 0)) * std::size_t(std::max(picture.Height(), 0));
    if (n == 0) return true;
    const Pixel32* p = picture.Bits();
    return std::all_of(p, p + n, [](Pixel32 v) { return v == 0; });
}

namespace {

// An OR over the pixels, which the compiler does many pixels at a time.
bool AllZero(const Pixel32* p, int n)
{
    Pixel32 any = 0;
    for (int i = 0; i < n; ++i) any |= p[i];
    return any == 0;
}

constexpr int kBlock = 16;

}   // namespace

Rect32 NonZeroBounds(const TBitmap32& picture)
{
    const int w = picture.Width();
    // The box starts inverted, so the first non-zero row sets all four sides; with no such row it
    // stays empty and becomes Rect32{}.
    Rect32 box{w, picture.Height(), 0, 0};
    for (int y = 0; y < picture.Height(); ++y) {
        const Pixel32* row = picture.ScanLine(y);
        if (AllZero(row, w)) continue;
        int first = 0;
        while (AllZero(row + first, std::min(kBlock, w - first))) first += kBlock;
        while (row[first] == 0) ++first;
        int end = w;
        while (AllZero(row + std::max(end - kBlock, 0), end - std::max(end - kBlock, 0))) end = std::max(end - kBlock, 0);
        while (row[end - 1] == 0) --end;
        box.left = std::min(box.left, first);
        box.right = std::max(box.right, end);
        box.top = std::min(box.top, y);
        // Rows run top to bottom, so the last non-zero row sets the bottom. For a 100 x 50 picture
        // with non-zero pixels only at (10, 5) and (20, 7), the box is (10, 5, 21, 8).
        box.bottom = y + 1;
    }
    return box.Empty() ? Rect32{} : box;
}
