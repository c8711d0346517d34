// The playout thread of one play.

#include "logos/VideoThread.h"

#include "clock/DateTime.h"
#include "clock/TimeLayer.h"
#include "link/MemoryLayer.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "platform/Log.h"
#include "platform/UiInvoker.h"

#include <chrono>
#include <exception>

namespace {

// The frame period a layer without a reader is played at.
constexpr std::chrono::milliseconds kFramePeriod{40};

}   // namespace

TVideoThread::TVideoThread(TLogoFrame* frame, PlayContext context) : frame_(frame), context_(std::move(context))
{
    timeLayer_ = std::make_unique<TTimeLayer>(&context_.timeStream, context_.layer->GetAspect() != 0, false);
    frame_->SetOnAir(true);
    // From here the clock and the context are the thread's alone.
    thread_ = std::thread([this] { Execute(); });
}

TVideoThread::~TVideoThread()
{
    terminated_.store(true, std::memory_order_release);
    WaitEnded();
}

void TVideoThread::WaitEnded()
{
    if (!thread_.joinable()) return;
    UiInvoker::Shared().ServeUntil([this] { return Ended(); });
    if (thread_.joinable()) thread_.join();   // a wait served inside this one may have joined it
}

void TVideoThread::Call(const std::function<void()>& task)
{
    UiInvoker::Shared().Invoke(task);
}

void TVideoThread::UpdateClock()
{
    timeLayer_->RenderTime(NowDateTime());
}

void TVideoThread::Pass(int index, bool withClock)
{
    const FrameSet& frames = *context_.frames;
    // The clock is rendered before anything is locked; the clear takes the
    // rectangle of the picture drawn at the last pass.
    Rect32 lastClock;
    if (withClock) {
        lastClock = timeLayer_->GetRect();
        UpdateClock();
    }
    TMemoryLayer& layer = *context_.layer;
    WriteComposed(layer, *context_.output, [&](TBitmap32& bitmap) {
        if (withClock) bitmap.FillRect(lastClock, 0);
        if (frames.Count() > 0) frames.CopyTo(bitmap, context_.x, context_.y, index);
        if (withClock) timeLayer_->BlendOnto(bitmap);
    });
    layer.SetActive(1);
}

void TVideoThread::Execute()
{
    const PlayContext& c = context_;
    const FrameSet& frames = *c.frames;
    int lastWritten = -1;
    try {
        {
            const std::lock_guard compose(c.output->lock);
            if (c.layer->GetActive() == 0) c.output->bitmap.Clear(0);
        }
        auto due = std::chrono::steady_clock::now();
        int i = 0;
        for (;;) {
            Pass(i, c.timeEnabled && !timeLayer_->Bitmap().Empty());
            lastWritten = i;
            if (!c.layer->Complete()) {
                // Nobody reads this layer: keep the frame grid ourselves.
                due += kFramePeriod;
                const auto now = std::chrono::steady_clock::now();
                if (due < now - kFramePeriod) due = now;
                std::this_thread::sleep_until(due);
            }
            if (i + 1 < frames.Count())
                ++i;
            else if (c.loop)
                i = 0;
            else if (!c.timeEnabled)
                break;
            if (frame_->StopFlag.load(std::memory_order_acquire) || terminated_.load(std::memory_order_acquire))
                break;
        }
    } catch (const std::exception& e) {
        qCWarning(lcLogos) << "the play on layer" << c.layer->Number() << "ended early:" << e.what();
    } catch (...) {
        qCWarning(lcLogos) << "the play on layer" << c.layer->Number() << "ended early";
    }
    try {
        EndOfPlay(lastWritten);
    } catch (const std::exception& e) {
        qCWarning(lcLogos) << "the end of the play on layer" << c.layer->Number() << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcLogos) << "the end of the play on layer" << c.layer->Number() << "failed";
    }
    // OnDone runs whatever happened before.
    Call([this] {
        struct InDone {
            bool& flag;
            explicit InDone(bool& f) : flag(f) { flag = true; }
            ~InDone() { flag = false; }
        } mark(inDone_);
        frame_->PlayEnded(context_.onDone);
    });
    ended_.store(true, std::memory_order_release);
    UiInvoker::Shared().Wake();
}

void TVideoThread::EndOfPlay(int lastWritten)
{
    const PlayContext& c = context_;
    const FrameSet& frames = *c.frames;
    OutputPicture& out = *c.output;
    if (c.timeEnabled) WriteComposed(*c.layer, out, [&](TBitmap32& bitmap) { bitmap.FillRect(timeLayer_->GetRect(), 0); });
    bool offAir = false;
    if (frames.Count() < 1) {
        offAir = true;
    } else if (!c.loopToEnd) {
        WriteComposed(*c.layer, out, [&](TBitmap32& bitmap) {
            bitmap.FillRect({c.x, c.y, c.x + frames.Width(0), c.y + frames.Height(0)}, 0);
        });
        offAir = true;
    } else {
        // What stays on air is the frame last written, which after a stop
        // need not be the last one.
        offAir = lastWritten < 0 || frames.IsEmptyFrame(lastWritten);
    }
    if (offAir) Call([this] { frame_->SetOnAir(false); });
    c.layer->WaitDrained();
    // What the layer shows once its reader has taken everything: the newest
    // picture written, whether or not a reader that is behind or gone took it.
    if (c.layer->IsSlotEmpty(c.layer->NewestSlot())) c.layer->SetActive(0);
    if (c.loop && c.audioEnabled)
        Call([this] {
            // Only the sound this play started: another logo's, started in
            // the slot since, plays on.
            if (context_.sound != 0 && context_.layer->Audio1().Holds(context_.sound)) context_.layer->StopAudio(1);
        });
}
