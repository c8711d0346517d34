#include "logos/FrameSet.h"

#include <algorithm>
#include <set>

FrameSet::FrameSet(std::vector<FramePicture> frames) : frames_(std::move(frames)) {}

bool FrameSet::HasPixels(int index) const
{
    return index >= 0 && index < Count() && frames_[std::size_t(index)] && !frames_[std::size_t(index)]->Empty();
}

const TBitmap32& FrameSet::Frame(int index) const
{
    static const TBitmap32 kNone;
    return HasPixels(index) ? *frames_[std::size_t(index)] : kNone;
}

void FrameSet::CopyTo(TBitmap32& dst, int x, int y, int index) const
{
    if (HasPixels(index)) dst.Draw(x, y, Frame(index));
}

void FrameSet::BlendTo(TBitmap32& dst, int x, int y, int index) const
{
    if (HasPixels(index)) dst.DrawBlended(x, y, Frame(index));
}

bool FrameSet::IsEmptyFrame(int index) const
{
    return IsEmptyBitmap(Frame(index));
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
    std::set<const TBitmap32*> seen;
    std::size_t bytes = 0;
    for (const FramePicture& frame : frames_)
        if (frame && seen.insert(frame.get()).second) bytes += frame->ByteSize();
    return bytes;
}

std::shared_ptr<const FrameSet> FrameSet::Released(int keep) const
{
    std::vector<FramePicture> frames(frames_.size());
    for (int i = 0; i < Count(); ++i)
        if (i == 0 || i == keep) frames[std::size_t(i)] = frames_[std::size_t(i)];
    return std::make_shared<const FrameSet>(std::move(frames));
}

std::shared_ptr<const FrameSet> FrameSet::None()
{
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
