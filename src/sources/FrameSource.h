#pragma once
// TFrameSource: what the logo button sees of a frame source (the image
// sequence TTGASource, the clip TAviSource). A source is made on a file with
// the layer's squeeze flag and a ring size; it sets FrameCount, Width and
// Height and, when FrameCount > 0, makes its FrameRing and starts its loader
// before its constructor returns. The caller then follows the protocol of
// FrameRing.h. A source without frames has no ring: WaitFilled returns at
// once and GetFrame leaves the caller's picture unchanged.
//
// A derived source must stop its loader threads (FrameRing::Stop, then join)
// in its own destructor, before this base frees the ring.

#include "sources/FrameRing.h"

#include <QString>

#include <memory>

class TFrameSource {
public:
    virtual ~TFrameSource() = default;

    TFrameSource(const TFrameSource&) = delete;
    TFrameSource& operator=(const TFrameSource&) = delete;

    int FrameCount() const { return frameCount_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Why the source cannot show its file, in one line; empty when it can.
    // Set whenever FrameCount is 0, and for a sequence whose first file
    // cannot be decoded (which has the placeholder's size and frames).
    const QString& Failure() const { return failure_; }

    // Caller's thread only (see FrameRing).
    bool WaitFilled(const ServeCallback& serve = {}) { return ring_ ? ring_->WaitFilled(serve) : true; }
    void GetFrame(TBitmap32* bitmap)
    {
        if (ring_)
            ring_->GetFrame(bitmap);
    }
    // FrameRing::TakeCurrent; false for a source without frames.
    bool TakeCurrent(TBitmap32& keep) { return ring_ && ring_->TakeCurrent(keep); }
    // The last picture handed out; empty for a source without frames.
    const TBitmap32& Current() const
    {
        static const TBitmap32 kNone;
        return ring_ ? ring_->Current() : kNone;
    }

    // For tests and tools: the ring, nullptr for a source without frames.
    // Its loader side belongs to the source.
    const FrameRing* Ring() const { return ring_.get(); }
    FrameRing* MutableRing() { return ring_.get(); }

protected:
    TFrameSource() = default;

    // Set by the derived constructor before it starts its loader; constant
    // afterwards, so every thread may read them.
    int frameCount_ = 0;
    int width_ = 0;
    int height_ = 0;
    QString failure_;
    std::unique_ptr<FrameRing> ring_;
};
