#include "sources/AviSource.h"

#include "platform/Log.h"
#include "sources/PictureLoading.h"
#include "sources/Squeeze.h"

#include <QFileInfo>

#include <algorithm>
#include <new>
#include <system_error>
#include <vector>

namespace {

void SetAlpha(TBitmap32& picture, std::uint8_t alpha)
{
    Pixel32* p = picture.Bits();
    const std::size_t n = std::size_t(picture.Width()) * std::size_t(picture.Height());
    const Pixel32 a = Pixel32(alpha) << 24;
    for (std::size_t i = 0; i < n; ++i)
        p[i] = (p[i] & 0x00FFFFFFu) | a;
}

}   // namespace

void CopyMatteAlpha(TBitmap32& picture, const TBitmap32& matte)
{
    if (picture.Width() != matte.Width() || picture.Height() != matte.Height())
        return;
    Pixel32* p = picture.Bits();
    const Pixel32* m = matte.Bits();
    const std::size_t n = std::size_t(picture.Width()) * std::size_t(picture.Height());
    for (std::size_t i = 0; i < n; ++i)
        p[i] = (p[i] & 0x00FFFFFFu) | ((m[i] & 0x0000FF00u) << 16);
}

struct TAviSource::Converter {
    ClipConverter clip;
    ClipConverter matte;
    TBitmap32 full;           // the unsqueezed picture, when squeezing
    TBitmap32 mattePicture;   // the matte's picture, with a matte

    // The work pictures are made here, before the converter first claims
    // an entry's picture, so that a failed allocation leaves that entry
    // without a picture (the previous frame stands in). May throw
    // std::bad_alloc.
    Converter(const TAviSource& source)
        : clip(source.fileName_), matte(source.matteName_)
    {
        if (source.squeeze_)
            full.SetSize(source.clipWidth_, source.clipHeight_);
        if (source.matteUsed_)
            mattePicture.SetSize(source.clipWidth_, source.clipHeight_);
    }
};

TAviSource::TAviSource(const QString& fileName, bool squeeze, int ringSize, int converterThreads)
    : fileName_(fileName), matteName_(MatteFileName(fileName)), squeeze_(squeeze)
{
    QString why;
    clip_ = ClipDecoder::Open(fileName_, &why);
    if (!clip_) {
        failure_ = why;
        qCWarning(lcSources).noquote() << "clip" << fileName_ << why << "- no frames";
        return;
    }
    duration_ = clip_->Duration();
    sourceRate_ = clip_->FrameRate();
    const std::int64_t count = ClipFrameCount(duration_);
    if (count <= 0) {
        failure_ = duration_.ticks > 0 ? QStringLiteral("is shorter than 0.02 s, so it gives 0 frames")
                                       : QStringLiteral("has no known duration, so it gives 0 frames");
        qCWarning(lcSources).noquote() << "clip" << fileName_
                                       << (duration_.ticks > 0 ? "is shorter than 0.02 s" : "has no known duration")
                                       << "- no frames";
        clip_.reset();
        return;
    }
    if (count > kMaxFrames)
        qCWarning(lcSources).noquote() << "clip" << fileName_ << "claims" << count << "frames; only the first"
                                       << kMaxFrames << "are taken";
    frameCount_ = int(std::min(count, kMaxFrames));
    positions_ = std::min(ClipPositions(duration_), kMaxFrames + 1);

    // The probe: a clip with alpha of its own never takes a matte.
    matteWanted_ = !clip_->HasAlpha() && QFileInfo(matteName_).isFile();
    if (matteWanted_) {
        matte_ = ClipDecoder::Open(matteName_, &why);
        if (!matte_) {
            qCWarning(lcSources).noquote() << "matte clip" << matteName_ << why << "- the clip is opaque";
        } else if (matte_->Width() != clip_->Width() || matte_->Height() != clip_->Height()) {
            qCWarning(lcSources).noquote() << "matte clip" << matteName_
                                           << QStringLiteral("is %1 x %2, its clip %3 x %4")
                                                  .arg(matte_->Width()).arg(matte_->Height())
                                                  .arg(clip_->Width()).arg(clip_->Height())
                                           << "- the clip is opaque";
            matte_.reset();
        }
    }

    clipWidth_ = clip_->Width();
    clipHeight_ = clip_->Height();
    width_ = squeeze_ ? SqueezedWidth(clipWidth_) : clipWidth_;
    height_ = clipHeight_;
    try {
        // The converters make each entry's picture before they first fill
        // it, so the caller's thread does not wait for the whole ring's memory.
        ring_ = std::make_unique<FrameRing>(ringSize, width_, height_, FrameRing::EntryPictures::MadeByLoader);
        done_.assign(std::size_t(ring_->Size()), 0);
    } catch (const std::bad_alloc&) {
        qCWarning(lcSources).noquote() << "clip" << fileName_ << "of" << width_ << "x" << height_
                                       << "needs more memory than there is - no frames";
        failure_ = QStringLiteral("needs more memory than there is for its %1 x %2 pictures").arg(width_).arg(height_);
        frameCount_ = width_ = height_ = 0;
        ring_.reset();
        matte_.reset();
        clip_.reset();
        return;
    }

    matteUsed_ = bool(matte_);
    clipHasAlpha_ = clip_->HasAlpha();

    const FrameRing* ring = ring_.get();
    const auto stopped = [ring] { return ring->Stopped(); };
    clip_->SetInterrupt(stopped);
    if (matte_)
        matte_->SetInterrupt(stopped);
    int wanted = converterThreads > 0 ? converterThreads : kDefaultConverterThreads;
    wanted = std::clamp(wanted, 1, std::min(ring_->Size(), kMaxConverterThreads));
    converters_.reserve(std::size_t(wanted));
    why.clear();
    try {
        for (int i = 0; i < wanted; ++i)
            converters_.emplace_back([this] { ConvertLoop(); });
    } catch (const std::exception& e) {   // std::system_error, or std::bad_alloc for a thread's state
        // Fewer converters than meant still deliver every frame.
        why = QString::fromLocal8Bit(e.what());
        qCWarning(lcSources).noquote() << "clip" << fileName_ << "started" << converters_.size() << "of" << wanted
                                       << "converter threads:" << why;
    }
    try {
        if (!converters_.empty())
            decoder_ = std::thread([this] { DecodeLoop(); });
    } catch (const std::exception& e) {
        why = QString::fromLocal8Bit(e.what());
    }
    if (!decoder_.joinable()) {
        // Without a decoder or any converter the caller's waits would never end.
        qCWarning(lcSources).noquote() << "clip" << fileName_ << "gets no decoder threads:" << why << "- no frames";
        failure_ = QStringLiteral("gets no decoder threads: ") + why;
        StopThreads();
        frameCount_ = width_ = height_ = 0;
        ring_.reset();
    }
}

TAviSource::~TAviSource()
{
    StopThreads();
}

void TAviSource::StopThreads()
{
    {
        const std::lock_guard lock(jobsMutex_);
        stopping_ = true;
    }
    jobsChanged_.notify_all();
    if (ring_)
        ring_->Stop();
    if (decoder_.joinable())
        decoder_.join();
    for (std::thread& t : converters_)
        t.join();
    converters_.clear();
}

void TAviSource::DecodeLoop()
{
    FrameRing& ring = *ring_;
    const int size = ring.Size();
    std::int64_t position = 0;
    for (std::int64_t job = 0;; ++job) {
        const int entry = int(job % size);
        {
            // The entry's last job is published, and the queue has room.
            std::unique_lock lock(jobsMutex_);
            jobsChanged_.wait(lock, [&] {
                return stopping_ || (job - published_ < size && jobs_.size() < kMaxQueuedJobs);
            });
            if (stopping_)
                return;
        }
        if (!ring.WaitFree(entry))   // the caller has taken it
            return;
        clip_->Advance(position);
        if (matte_)
            matte_->Advance(position);
        if (ring.Stopped())   // the decode may have been cut short
            return;
        Job next{entry, clip_->Picture(), matte_ ? matte_->Picture() : ClipPicture()};
        {
            const std::lock_guard lock(jobsMutex_);
            jobs_.push_back(std::move(next));
        }
        jobsChanged_.notify_all();
        if (++position >= positions_) {
            position = 0;
            clip_->Rewind();
            if (matte_)
                matte_->Rewind();
        }
    }
}

void TAviSource::ConvertLoop()
{
    FrameRing& ring = *ring_;
    const int size = ring.Size();
    std::unique_ptr<Converter> converter;
    bool outOfMemoryLogged = false;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(jobsMutex_);
            jobsChanged_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        jobsChanged_.notify_all();   // room in the queue
        try {
            if (!converter)
                converter = std::make_unique<Converter>(*this);
            ring.MakeEntry(job.entry);
            FillEntry(job, ring.Entry(job.entry).Bitmap, *converter);
        } catch (const std::bad_alloc&) {
            // Published all the same (an entry without a picture hands out
            // the previous frame again), so that no wait hangs.
            if (!outOfMemoryLogged) {
                qCWarning(lcSources).noquote() << "clip" << fileName_ << "ran out of memory for a frame"
                                               << "- the previous frame stands in";
                outOfMemoryLogged = true;
            }
        }
        const int entry = job.entry;
        job = Job();   // the decoded pictures go back to their decoders
        {
            // Every done job from the oldest unpublished one on, in order.
            const std::lock_guard lock(jobsMutex_);
            done_[std::size_t(entry)] = 1;
            for (int next = int(published_ % size); done_[std::size_t(next)]; next = int(published_ % size)) {
                done_[std::size_t(next)] = 0;
                ring.Publish(next);
                ++published_;
            }
        }
        jobsChanged_.notify_all();
    }
}

void TAviSource::FillEntry(const Job& job, TBitmap32& picture, Converter& converter)
{
    if (job.clip.Empty()) {   // nothing decoded yet
        picture.Clear(0);
        return;
    }
    TBitmap32& work = squeeze_ ? converter.full : picture;
    if (!converter.clip.Convert(job.clip, work, true, clipHasAlpha_)) {
        picture.Clear(0);
        return;
    }
    if (matteUsed_) {
        if (converter.matte.Convert(job.matte, converter.mattePicture, false, false))
            CopyMatteAlpha(work, converter.mattePicture);
        else
            SetAlpha(work, 255);
    }
    if (squeeze_)
        picture.StretchFrom(Rect32{0, 0, picture.Width(), picture.Height()}, converter.full);
}
