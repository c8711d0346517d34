// The "Logo Setup" window's play buttons: "Show" plays the logo's frames in
// the view only, at 40 ms a frame, with its sound on the computer's own
// output; "On Air" plays the logo to its layer through its own Play; "Stop"
// ends either.
//
// "Show" is a timer on this thread that looks at the tick every
// millisecond: each frame stays until Tick() is 40 ms past the end of the
// previous frame's wait (the first, past the start), so every frame shows
// for at least 40 ms and the event loop runs meanwhile (the view repaints,
// the clock runs, GPI commands and Stop are handled). No event loop of its
// own, so nothing runs inside another handler.

#include "ui/Setup.h"

#include "link/AudioGraph.h"
#include "logos/LogoFrame.h"
#include "platform/Log.h"
#include "platform/Tick.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>
#include <QTabWidget>

void TSetup::SetPlayControls(bool playing, QPushButton* starter, bool onAir)
{
    for (QWidget* w : {static_cast<QWidget*>(PageControl), static_cast<QWidget*>(btShow),
                       static_cast<QWidget*>(btOnAir), static_cast<QWidget*>(btClose)})
        w->setEnabled(!playing);
    if (onAir || !playing) cbLayer->setEnabled(!playing);
    if (!playing) {
        Stop->hide();
        return;
    }
    Stop->setEnabled(true);
    Stop->move(starter->pos());
    starter->repaint();
}

void TSetup::ShowBands(bool shown)
{
    if (shown) {
        if (LogoLayer.Visible) LogoRubberBand.Show();
        if (cbTime->isChecked()) TimeRubberBand.Show();
    } else {
        LogoRubberBand.Hide();
        if (cbTime->isChecked()) TimeRubberBand.Hide();
    }
    Logo->update();
}

// --- Show ---------------------------------------------------------------

void TSetup::btShowClick()
{
    if (previewing_ || onAir_ || busy_ || Frame->FrameCount() == 0) return;
    SetPlayControls(true, btShow, false);
    Stop->setVisible(Frame->FrameCount() > 1);
    PlayPreview();
}

void TSetup::PlayPreview()
{
    Frame->StopFlag.store(false, std::memory_order_release);
    if (Audio1->isChecked()) StartPreviewSound();
    ShowBands(false);
    previewing_ = true;
    previewIndex_ = 0;
    previewSince_ = Tick();
    ShowLogoFrame(0);
    if (OnPreviewFrame) OnPreviewFrame(0);
    previewTimer_.start();
}

void TSetup::PreviewStep()
{
    if (!previewing_) return;
    const std::uint32_t now = Tick();
    if (TickDiff(now, previewSince_) < std::uint32_t(kPreviewStepMs)) return;
    previewSince_ = now;
    int next = previewIndex_ + 1;
    const int count = Frame->FrameCount();
    const bool stopped = Frame->StopFlag.load(std::memory_order_acquire);
    if (next >= count) {
        // Another pass while Loop is ticked, unless stopped or a single frame.
        if (!Loop1->isChecked() || stopped || count < 2) {
            EndPreview();
            return;
        }
        next = 0;
    }
    if (stopped) {
        EndPreview();
        return;
    }
    previewIndex_ = next;
    ShowLogoFrame(next);
    if (OnPreviewFrame) OnPreviewFrame(next);
}

void TSetup::EndPreview()
{
    previewTimer_.stop();
    previewing_ = false;
    ShowLogoFrame(Frame->PreviewFrame());
    ShowBands(true);
    previewSound_.reset();
    SetPlayControls(false, nullptr, false);
}

void TSetup::StartPreviewSound()
{
    const QString file = Frame->SoundFile();
    if (!QFileInfo(file).isFile()) {
        qCInfo(lcUi).noquote() << "the preview plays no sound:" << (file.isEmpty() ? QStringLiteral("none is set") : file + QStringLiteral(" is not a file"));
        return;
    }
    previewSound_ = std::make_unique<TAudioGraph>(kPreviewSoundDevice, this, file, Loop1->isChecked());
}

// --- On Air -------------------------------------------------------------

void TSetup::btOnAirClick()
{
    if (previewing_ || onAir_ || busy_ || Frame->FrameCount() == 0) return;
    SetPlayControls(true, btOnAir, true);
    Stop->show();
    ShowBands(false);
    onAir_ = true;
    const QPointer<TSetup> self(this);
    Frame->Play([self](TLogoFrame*) {
        if (self) self->PlayFinished();
    });
}

void TSetup::PlayFinished()
{
    onAir_ = false;
    Stop->hide();
    ShowBands(true);
    SetPlayControls(false, nullptr, true);
}

// --- Stop ---------------------------------------------------------------

void TSetup::StopClick()
{
    Stop->setEnabled(false);
    Frame->StopFlag.store(true, std::memory_order_release);
    // The playout thread ends after its frame; its whole end, PlayFinished
    // included, has run when this returns.
    if (onAir_ || Frame->VideoThread() != nullptr) Frame->StopPlay();
}
