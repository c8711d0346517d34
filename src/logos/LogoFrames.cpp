// The logo button's frames: decoding on the decode worker, the queue of
// requests made while a decode runs, releasing and clearing.

#include "logos/LogoFrame.h"

#include "link/MemoryLayer.h"
#include "logos/VideoThread.h"
#include "platform/Log.h"
#include "platform/PostedCall.h"

#include <QProgressBar>

void TLogoFrame::LoadFrames(QProgressBar* bar, bool all, DoneCallback done)
{
    Ask({Request::Load, bar, all, false, std::move(done), {}});
}

void TLogoFrame::ReleaseFrames()
{
    Ask({Request::Release, nullptr, false, false, {}, {}});
}

void TLogoFrame::ClearFrames()
{
    Ask({Request::Clear, nullptr, false, false, {}, {}});
}

void TLogoFrame::WhenDecoded(std::function<void()> then)
{
    Request request;
    request.kind = Request::Call;
    request.call = std::move(then);
    Ask(std::move(request));
}

void TLogoFrame::Ask(Request request)
{
    if (destroyed_) {
        if (request.done) request.done({LoadStatus::Dropped, FrameCount(), MemoryOutcome::OldFramesLeft});
        if (request.call) request.call();
        return;
    }
    if (state_ == State::Decoding) {
        queue_.push_back(std::move(request));
        // Somebody waits for what comes after this decode: it runs next.
        if (Awaited()) DecodeWorker::Shared().Promote(running_.ticket);
        return;
    }
    switch (request.kind) {
    case Request::Load:
        StartDecode(std::move(request));
        break;
    case Request::Release:
        frames_ = frames_->Released(previewFrame_);
        break;
    case Request::Clear:
        frames_ = FrameSet::None();
        break;
    case Request::Play:
        PlayNow(std::move(request.play), request.afterFullDecode);
        break;
    case Request::Call:
        if (request.call) request.call();
        break;
    }
}

void TLogoFrame::StartDecode(Request request)
{
    // The task's own copies of the texts, sharing no data with this thread's.
    DecodeRequest job;
    job.fileName = QString(fileName_.constData(), fileName_.size());
    job.caption = QString(caption_.constData(), caption_.size());
    job.squeeze = Layer != nullptr && Layer->GetAspect() != 0;
    job.all = request.all;
    job.previewFrame = previewFrame_;
    job.availableMemory = MemoryProbe;

    state_ = State::Decoding;
    running_ = Running{};
    running_.bar = request.bar;
    running_.done = std::move(request.done);
    const std::uint64_t serial = ++decodeSerial_;
    running_.serial = serial;
    // The task runs on the worker thread and touches this button only as the
    // receiver of its posted calls (PostedCall.h): Destroy waits for the task
    // before the button goes, and Qt drops calls still queued for a button
    // that is gone.
    auto task = [this, job = std::move(job), serial](const std::atomic<bool>& stop) {
        auto progress = [this, serial](int position, int maximum) {
            PostCall(this, [this, serial, position, maximum] { DecodeProgressed(serial, position, maximum); });
        };
        DecodeOutcome outcome;
        try {
            outcome = DecodeLogoFile(job, stop, progress);
        } catch (const std::exception& e) {
            // Whatever went wrong, the button hears the end and keeps its frames.
            qCWarning(lcLogos).noquote() << "logo" << job.caption << "not decoded:" << e.what();
            outcome = DecodeOutcome{};
            outcome.result.status = LoadStatus::OldKept;
            outcome.result.memory = MemoryOutcome::OldFramesLeft;
        }
        PostCall(this, [this, serial, outcome = std::move(outcome)] { DecodeEnded(serial, outcome); });
    };
    running_.ticket = DecodeWorker::Shared().Submit(
        std::move(task), request.startUp ? DecodeWorker::Priority::StartUp : DecodeWorker::Priority::Asked);
    // A play waits for this decode: it runs next.
    if (Awaited()) DecodeWorker::Shared().Promote(running_.ticket);
}

void TLogoFrame::DecodeProgressed(std::uint64_t serial, int position, int maximum)
{
    if (state_ != State::Decoding || serial != running_.serial || !running_.bar) return;
    if (maximum == 0) {
        running_.bar->setValue(0);
        running_.bar->show();
        return;
    }
    running_.bar->setMaximum(maximum);
    running_.bar->setValue(position);
}

void TLogoFrame::DecodeEnded(std::uint64_t serial, const DecodeOutcome& outcome)
{
    if (state_ != State::Decoding || serial != running_.serial) return;
    state_ = State::Idle;
    if (outcome.frames) {
        frames_ = outcome.frames;
        SetPreviewFrame(outcome.previewFrame);
    }
    if (running_.bar) {
        running_.bar->setValue(0);
        running_.bar->hide();
    }
    DrawButton();
    DoneCallback done = std::move(running_.done);
    running_.done = nullptr;
    running_.ticket = 0;
    if (!outcome.warning.isEmpty() && OnWarning) OnWarning(outcome.warning);
    if (done) {
        LoadResult result = outcome.result;
        result.frameCount = FrameCount();
        done(result);
    }
    RunQueued();
}

void TLogoFrame::RunQueued()
{
    while (!queue_.empty() && state_ == State::Idle && !destroyed_) {
        Request next = std::move(queue_.front());
        queue_.pop_front();
        Ask(std::move(next));
    }
}

void TLogoFrame::Destroy()
{
    if (destroyed_) return;
    // From here no play starts (a call served during the waits below may ask).
    destroyed_ = true;
    // Every playout thread is joined before anything of this button goes.
    StopPlay();
    if (retired_) retired_->WaitEnded();
    retired_.reset();
    std::deque<Request> dropped;
    dropped.swap(queue_);
    if (state_ == State::Decoding) {
        const auto cancelled = DecodeWorker::Shared().Cancel(running_.ticket);
        state_ = State::Idle;
        DoneCallback done = std::move(running_.done);
        running_ = Running{};
        if (done)
            done({cancelled == DecodeWorker::CancelResult::Dropped ? LoadStatus::Dropped : LoadStatus::Stopped,
                  FrameCount(), MemoryOutcome::OldFramesLeft});
    }
    for (Request& request : dropped) {
        if (request.done) request.done({LoadStatus::Dropped, FrameCount(), MemoryOutcome::OldFramesLeft});
        if (request.play) request.play(this);
        if (request.call) request.call();
    }
    frames_ = FrameSet::None();
    TimeStream.clear();
}

bool TLogoFrame::event(QEvent* e)
{
    if (RunPostedCall(e)) return true;
    return QFrame::event(e);
}
