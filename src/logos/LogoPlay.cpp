// The logo button's play: a still written or faded in at once, an animated
// or clock logo handed to its playout thread, and the stop path.

#include "logos/LogoFrame.h"

#include "link/MemoryLayer.h"
#include "logos/VideoThread.h"
#include "platform/Log.h"
#include "platform/ScopeExit.h"

#include <algorithm>

OutputPicture& TLogoFrame::OutputBitmap() const
{
    return OutputBitmaps()[Layer->Number() % layer::kLayerCount];
}

TLogoFrame::State TLogoFrame::LogoState() const
{
    if (state_ == State::Decoding) return State::Decoding;
    if (stillPlaying_ || (videoThread_ && !videoThread_->Ended())) return State::Playing;
    return State::Idle;
}

void TLogoFrame::DrawFirstFrame()
{
    if (frames_->Count() < 1) return;   // nothing decoded: nothing to draw
    OutputPicture& out = OutputBitmap();
    const std::lock_guard compose(out.lock);   // the layer's playout thread composes and copies under it
    frames_->CopyTo(out.bitmap, X, Y, 0);
}

PlayContext TLogoFrame::Capture(PlayDone onDone) const
{
    PlayContext c;
    c.layer = Layer;
    c.output = &OutputBitmap();
    c.x = X;
    c.y = Y;
    c.loop = Loop;
    c.loopToEnd = LoopToEnd;
    c.timeEnabled = timeEnabled_;
    c.audioEnabled = AudioEnabled;
    c.frames = frames_;
    c.timeStream = QByteArray(TimeStream.constData(), TimeStream.size());   // a copy of its own
    c.onDone = std::move(onDone);
    return c;
}

bool TLogoFrame::Awaited() const
{
    // A play, a call that waits to take the logo, or a decode the operator
    // asked for wants the running decode over first.
    return std::any_of(queue_.begin(), queue_.end(), [](const Request& r) {
        return r.kind == Request::Play || r.kind == Request::Call || (r.kind == Request::Load && !r.startUp);
    });
}

void TLogoFrame::Play(PlayDone onDone)
{
    if (destroyed_) {
        if (onDone) onDone(this);
        return;
    }
    if (state_ == State::Decoding) {
        // Played on the frames the decode makes, as soon as it can.
        Request request;
        request.kind = Request::Play;
        request.play = std::move(onDone);
        queue_.push_back(std::move(request));
        DecodeWorker::Shared().Promote(running_.ticket);
        RefreshLayerControls();
        return;
    }
    PlayNow(std::move(onDone));
}

void TLogoFrame::PlayNow(PlayDone onDone, bool afterFullDecode)
{
    // However the play starts, waits or fails, the layer controls follow.
    const QPointer<TLogoFrame> self(this);
    const ScopeExit refresh([&] {
        if (self) RefreshLayerControls();
    });
    const FrameSet& frames = *frames_;
    if (frames.Count() >= 2 && int(frames.Kept().size()) < frames.Count()) {
        if (afterFullDecode) {
            // The decode could not keep them all (its memory warning said so).
            qCWarning(lcLogos).noquote()
                << QStringLiteral("logo \"%1\" not played: its frames are not all in memory").arg(caption_);
            if (onDone) onDone(this);
            return;
        }
        // An animation plays every frame: decode them all first. The play
        // waits for that decode as for any other, and a stop drops it.
        LoadFrames(ProgressBar, true);
        Request request;
        request.kind = Request::Play;
        request.play = std::move(onDone);
        request.afterFullDecode = true;
        queue_.push_back(std::move(request));
        DecodeWorker::Shared().Promote(running_.ticket);
        return;
    }
    PlayCaptured(Capture(std::move(onDone)));
}

void TLogoFrame::PlayCaptured(PlayContext context)
{
    TMemoryLayer& layer = *context.layer;
    if (context.audioEnabled) {
        const std::uint64_t before = layer.Audio1().Generation();
        layer.StartAudio(this, soundFile_, 1, context.loop, false);
        if (layer.Audio1().Generation() != before && !layer.Audio1().Empty()) context.sound = layer.Audio1().Generation();
    }

    const FrameSet& frames = *context.frames;
    if (frames.Count() >= 2 || context.timeEnabled) {
        FreeVideoThread();
        StopFlag.store(false, std::memory_order_release);   // before the thread starts: a stop from now on counts
        videoThread_ = std::make_unique<TVideoThread>(this, std::move(context));
        return;
    }

    // A still (one frame or none, no clock), here and now. However it ends,
    // an exception included, the still no longer plays afterwards.
    const QPointer<TLogoFrame> self(this);
    stillPlaying_ = true;
    RefreshLayerControls();
    const ScopeExit unmark([&] {
        if (!self) return;
        stillPlaying_ = false;
        RefreshLayerControls();
    });
    bool empty = true;
    OutputPicture& out = *context.output;
    const auto compose = [&](TBitmap32& bitmap) {
        if (!Append) bitmap.Clear(0);
        if (frames.Count() == 1) frames.CopyTo(bitmap, context.x, context.y, 0);
        empty = IsEmptyBitmap(bitmap);
    };
    if (Append || onAir_) {
        WriteComposed(layer, out, compose);
        layer.SetActive(1);
    } else {
        // The fade writes its pictures from a copy, so the working picture
        // is not held across the fade's waits.
        TBitmap32 still;
        {
            const std::lock_guard composing(out.lock);
            compose(out.bitmap);
            still.SetSize(out.bitmap.Width(), out.bitmap.Height());
            still.Draw(0, 0, out.bitmap);
        }
        layer.MixFrame(still, -1);
    }
    PlayEnded(context.onDone);
    if (self) SetOnAir(!empty);
}

void TLogoFrame::PlayEnded(const PlayDone& onDone)
{
    // The play is over once its OnDone has run, also when the OnDone throws.
    const QPointer<TLogoFrame> self(this);
    const ScopeExit over([&] {
        if (!self) return;
        stillPlaying_ = false;
        RefreshLayerControls();
    });
    if (onDone) onDone(this);
}

void TLogoFrame::FreeVideoThread()
{
    if (retired_ && retired_->Ended()) retired_.reset();
    if (!videoThread_) return;
    if (videoThread_->InDone()) {
        // We are inside that play's OnDone: its thread ends once it returns.
        retired_ = std::move(videoThread_);
        return;
    }
    // An ended thread is joined; a running one is stopped and waited for,
    // its end included.
    videoThread_.reset();
}

void TLogoFrame::DropQueuedPlays()
{
    std::vector<PlayDone> dropped;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->kind == Request::Play) {
            dropped.push_back(std::move(it->play));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    const QPointer<TLogoFrame> self(this);
    for (PlayDone& done : dropped)
        if (done) done(this);
    if (self) RefreshLayerControls();
}

void TLogoFrame::StopPlay()
{
    StopFlag.store(true, std::memory_order_release);
    stopImage_->hide();
    DropQueuedPlays();
    FreeVideoThread();
}
