#include "sources/AviSource.h"

#include "platform/Log.h"
#include "platform/Processors.h"
#include "sources/PictureLoading.h"
#include "sources/Squeeze.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t Ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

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
        // Each conversion writes every pixel of them.
        if (source.squeeze_)
            full.SetSizeForOverwrite(source.clipWidth_, source.clipHeight_);
        if (source.matteUsed_)
            mattePicture.SetSizeForOverwrite(source.clipWidth_, source.clipHeight_);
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
    // A position that repeats the clip's picture copies the previous entry,
    // alpha and all; with a matte each position needs its own matte picture,
    // so such a clip keeps the converters (and libavcodec's copy).
    intoPrevious_ = clip_->DecodesIntoPrevious() && !matte_;
    converterLimit_ = MaxConverterThreads(ring_->Size());
    sized_ = converterThreads <= 0;
    growing_ = sized_ && !intoPrevious_;
    // Sized by the work: one to start. A clip converted before its next
    // decode needs none.
    const int wanted = intoPrevious_ ? 0 : sized_ ? 1 : std::min(converterThreads, converterLimit_);
    converters_.reserve(std::size_t(converterLimit_));
    why.clear();
    while (int(converters_.size()) < wanted && StartConverter()) {
    }
    if (intoPrevious_)
        clip_->SetBeforeReuse([this](const ClipPicture& held) { ConvertHeld(held); });
    try {
        if (!converters_.empty() || intoPrevious_)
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

int TAviSource::MaxConverterThreads(int ringSize)
{
    return std::clamp(AvailableProcessors() - 1, 1, std::clamp(ringSize, 1, kMaxConverterThreads));
}

bool TAviSource::StartConverter()
{
    try {
        converters_.emplace_back([this] { ConvertLoop(); });
    } catch (const std::exception& e) {   // std::system_error, or std::bad_alloc for a thread's state
        // Fewer converters than meant still deliver every frame.
        qCWarning(lcSources).noquote() << "clip" << fileName_ << "started" << converters_.size()
                                       << "converter threads; no more:" << e.what();
        return false;
    }
    running_.store(int(converters_.size()), std::memory_order_release);
    return true;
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
        const auto stepStart = Clock::now();
        fillEntry_ = entry;
        filled_ = false;
        heldNs_ = 0;
        // The matte first: a clip converted before its next decode takes
        // the matte's picture of the same position.
        if (matte_)
            matte_->Advance(position);
        clip_->Advance(position);
        if (ring.Stopped())   // the decode may have been cut short
            return;
        if (job > 0) {   // the first step opens the decoders' threads and buffers
            stepNs_ += Ns(Clock::now() - stepStart) - heldNs_;
            ++steps_;
        }
        if (intoPrevious_) {
            if (!clip_->HeldHandedOver()) {
                // Still here: the position's picture (a picture converted
                // before a decode of this step was not).
                ConvertHeld(clip_->Picture());
            } else if (!filled_ && lastFilled_ >= 0 && lastFilled_ != entry) {
                {
                    // The same picture as the last position's, which is in
                    // that entry only (ring entries are written by the
                    // source's threads alone, so it is still there).
                    try {
                        const bool made = ring.MakeEntry(entry, FrameRing::EntryFill::Unset);
                        TBitmap32& picture = ring.Entry(entry).Bitmap;
                        const TBitmap32& last = ring.Entry(lastFilled_).Bitmap;
                        if (last.Width() == picture.Width() && last.Height() == picture.Height())
                            std::copy(last.Bits(), last.Bits() + std::size_t(last.Width()) * std::size_t(last.Height()),
                                      picture.Bits());
                        else if (made)   // the last entry has no picture: the black of a new one
                            picture.Clear(kOpaqueBlack);
                    } catch (const std::bad_alloc&) {
                    }
                }
            }
            lastFilled_ = entry;
            Finish(entry);
        } else {
            Job next{entry, clip_->Picture(), matte_ ? matte_->Picture() : ClipPicture()};
            {
                const std::lock_guard lock(jobsMutex_);
                jobs_.push_back(std::move(next));
            }
            jobsChanged_.notify_all();
        }
        if (growing_)
            SizeConverters();
        if (++position >= positions_) {
            position = 0;
            clip_->Rewind();
            if (matte_)
                matte_->Rewind();
        }
    }
}

void TAviSource::SizeConverters()
{
    int running = int(converters_.size());
    if (running >= converterLimit_ || steps_ < 2)
        return;
    double convert = 0;
    {
        const std::lock_guard lock(jobsMutex_);
        if (converted_ < 2)
            return;
        convert = double(convertNs_) / converted_;
    }
    const double step = std::max(1.0, double(stepNs_) / steps_);
    // As many as keep up, and one more for the jitter of both sides: a
    // single queued job is all the slack between them.
    int wanted = std::min(int(std::ceil(convert / step)) + 1, converterLimit_);
    while (running < wanted && StartConverter())
        ++running;
    if (running < wanted || running >= converterLimit_)   // no more can be started: stop asking
        growing_ = false;
}

void TAviSource::ConvertHeld(const ClipPicture& clip)
{
    const auto start = Clock::now();
    if (MakeConverter(decoderConverter_, decoderOutOfMemoryLogged_))
        ConvertInto(fillEntry_, clip, matte_ ? matte_->Picture() : ClipPicture(), *decoderConverter_,
                    decoderOutOfMemoryLogged_);
    filled_ = true;
    heldNs_ += Ns(Clock::now() - start);
}

void TAviSource::NoteOutOfMemory(bool& logged) const
{
    // The entry is published all the same (an entry without a picture
    // hands out the previous frame again), so that no wait hangs.
    if (!logged)
        qCWarning(lcSources).noquote() << "clip" << fileName_ << "ran out of memory for a frame"
                                       << "- the previous frame stands in";
    logged = true;
}

bool TAviSource::MakeConverter(std::unique_ptr<Converter>& converter, bool& outOfMemoryLogged)
{
    if (!converter) {
        try {
            converter = std::make_unique<Converter>(*this);
        } catch (const std::bad_alloc&) {
            NoteOutOfMemory(outOfMemoryLogged);
        }
    }
    return bool(converter);
}

std::int64_t TAviSource::ConvertInto(int entry, const ClipPicture& clip, const ClipPicture& matte,
                                     Converter& converter, bool& outOfMemoryLogged)
{
    try {
        ring_->MakeEntry(entry, FrameRing::EntryFill::Unset);   // FillEntry writes every pixel
        const auto start = Clock::now();
        FillEntry(clip, matte, ring_->Entry(entry).Bitmap, converter);
        return Ns(Clock::now() - start);
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory(outOfMemoryLogged);
    }
    return 0;
}

void TAviSource::Finish(int entry)
{
    const int size = ring_->Size();
    {
        // Every done job from the oldest unpublished one on, in order.
        const std::lock_guard lock(jobsMutex_);
        done_[std::size_t(entry)] = 1;
        for (int next = int(published_ % size); done_[std::size_t(next)]; next = int(published_ % size)) {
            done_[std::size_t(next)] = 0;
            ring_->Publish(next);
            ++published_;
        }
    }
    jobsChanged_.notify_all();
}

void TAviSource::ConvertLoop()
{
    std::unique_ptr<Converter> converter;
    bool outOfMemoryLogged = false;
    bool first = true;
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
        const std::int64_t ns = MakeConverter(converter, outOfMemoryLogged)
                                    ? ConvertInto(job.entry, job.clip, job.matte, *converter, outOfMemoryLogged)
                                    : 0;
        const int entry = job.entry;
        job = Job();   // the decoded pictures go back to their decoders
        if (!first && sized_ && ns > 0) {
            const std::lock_guard lock(jobsMutex_);
            convertNs_ += ns;
            ++converted_;
        }
        first = false;
        Finish(entry);
    }
}

void TAviSource::FillEntry(const ClipPicture& clip, const ClipPicture& matte, TBitmap32& picture, Converter& converter)
{
    if (clip.Empty()) {   // nothing decoded yet
        picture.Clear(0);
        return;
    }
    TBitmap32& work = squeeze_ ? converter.full : picture;
    if (!converter.clip.Convert(clip, work, true, clipHasAlpha_)) {
        picture.Clear(0);
        return;
    }
    if (matteUsed_) {
        if (converter.matte.Convert(matte, converter.mattePicture, false, false))
            CopyMatteAlpha(work, converter.mattePicture);
        else
            SetAlpha(work, 255);
    }
    if (squeeze_)
        picture.StretchFrom(Rect32{0, 0, picture.Width(), picture.Height()}, converter.full);
}
