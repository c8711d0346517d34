// The main window's on-air and off-air commands: a click, "On Air" (Alt+A),
// Esc, the "Logo Off" button and the GPI commands; the application's message
// filter; the end of a play. Each command logs one line once it has run.

#include "ui/LogoForm.h"

#include "link/Fades.h"
#include "link/GraphEvents.h"
#include "link/MemoryLayer.h"
#include "link/OutputLink.h"
#include "logos/FrameSet.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "platform/FailureText.h"
#include "platform/Log.h"
#include "ui/GpiCommandText.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {

bool SameLayer(const TLogoFrame& a, const TLogoFrame& b)
{
    return a.Layer != nullptr && b.Layer != nullptr && a.Layer->Number() == b.Layer->Number();
}

// The reason a logo whose frames are not all in memory is not taken, or
// empty when it may be taken: a still or an animation with every frame.
QString FramesMissing(const TLogoFrame& logo)
{
    const std::shared_ptr<const FrameSet> frames = logo.Frames();
    const int count = frames->Count();
    const int kept = int(frames->Kept().size());
    if (count < 2 || kept >= count) return {};
    return QStringLiteral("its %1 frames are not all in memory, only %2 of them (they did not all fit when it was decoded)")
        .arg(count)
        .arg(kept);
}

}   // namespace

bool TLogoForm::RefusedAsEdited(const TLogoFrame* logo, const QString& what) const
{
    if (logo == nullptr || !Edited(logo)) return false;
    qCInfo(lcUi).noquote() << what << "dropped:" << Describe(logo) << "is open in the editor";
    return true;
}

// --- the message filter -----------------------------------------------------

void TLogoForm::AppMessage(const WindowMessage& m)
{
    if (m.message == InstanceMessage) {
        RestoreAndRaise();
        qCInfo(lcUi) << "another start (process" << m.senderPid << ") brought the main window to the front";
    } else if (m.message == GPIMessageNumber) {
        const TakenMessage taken{m.time, m.wParam, m.senderPid};
        if (lastGpi_ && *lastGpi_ == taken) {
            qCInfo(lcUi).noquote() << GpiCommandText(std::uint8_t(m.wParam >> 16), std::uint8_t(m.wParam))
                                   << "dropped: the same message again";
            return;
        }
        lastGpi_ = taken;
        WMGPICommand(m.wParam >> 16, m.wParam & 0xFFFF);
    }
}

void TLogoForm::RestoreAndRaise()
{
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

// --- the commands -------------------------------------------------------------

void TLogoForm::WMGPICommand(std::uint32_t wParam, std::uint32_t lParam)
{
    const auto command = std::uint8_t(wParam & 0xFF), input = std::uint8_t(lParam & 0xFF);
    const bool take = command < 255 && input < 32;
    // A take of a logo open in the editor is not queued either.
    if (take && RefusedAsEdited(GpiLogo(input), GpiCommandText(command, input))) return;
    Submit(GpiCommandText(command, input),
           take ? Kind::Take : command == 255 && input == 255 ? Kind::LogoOff : Kind::Other, Origin::Message,
           [this, command, input](const std::function<void()>& finished) { GpiCommand(command, input, finished); });
}

void TLogoForm::GpiCommand(std::uint8_t c, std::uint8_t i, const std::function<void()>& finished)
{
    const QString head = GpiCommandText(c, i);
    if (c == 255 && (i == 0 || i == 255)) {
        if (i == 0) StopCommand(head);
        else LogoOffCommand(head);
        finished();
        return;
    }
    if (c == 255 || i >= 32) {
        qCInfo(lcUi).noquote() << head << "dropped: not a command";
        finished();
        return;
    }
    TLogoFrame* logo = GpiLogo(i);
    if (logo == nullptr) {
        qCInfo(lcUi).noquote() << head << "dropped: no logo has GPI" << (i + 1);
        finished();
        return;
    }
    if (RefusedAsEdited(logo, head)) {
        finished();
        return;
    }
    if (!logo->Append && RefusedAsIncomplete(logo, head)) {
        finished();
        return;
    }
    if (FindRunningFrame() != nullptr && !logo->Append) {
        StopRunningLogo();
        Delay(kStopPauseMs);
    }
    TakeLogo(logo, head, finished);
}

void TLogoForm::LogoBtnClick(TBitmapView* sender)
{
    if (sender == nullptr) return;
    TLogoFrame* frame = FrameOf(sender);
    if (frame == nullptr || frame->Image32() != sender) return;
    SubmitTake(frame, QStringLiteral("click on ") + Describe(frame));
}

void TLogoForm::ActionAltAExecute()
{
    if (selected_ != nullptr) SubmitTake(selected_, QStringLiteral("\"On Air\" on ") + Describe(selected_));
}

void TLogoForm::SubmitTake(TLogoFrame* frame, const QString& head)
{
    if (RefusedAsEdited(frame, head)) return;
    Submit(head, Kind::Take, Origin::Operator,
           [this, head, logo = QPointer<TLogoFrame>(frame)](const std::function<void()>& finished) {
               if (!logo) {
                   qCInfo(lcUi).noquote() << head << "dropped: the logo is gone";
                   finished();
                   return;
               }
               TakeLogo(logo, head, finished);
           });
}

void TLogoForm::BreakLogoExecute()
{
    SubmitNow(QStringLiteral("Esc"), [this] { StopCommand(QStringLiteral("Esc")); });
}

void TLogoForm::LogoOffClick()
{
    const QString head = QStringLiteral("the \"Logo Off\" button");
    SubmitNow(head, [this, head] { LogoOffCommand(head); }, Kind::LogoOff);
}

void TLogoForm::StopCommand(const QString& head)
{
    const bool ran = StopRunningLogo();
    qCInfo(lcUi).noquote() << head << "carried out:" << (ran ? "the running logo stopped" : "nothing runs");
}

void TLogoForm::LogoOffCommand(const QString& head)
{
    LogoOffSteps();
    qCInfo(lcUi).noquote() << head << "carried out: Logo Off";
}

void TLogoForm::LogoOffSteps()
{
    StopRunningLogo();
    Delay(kStopPauseMs);
    FadeOutAllLayers();
    for (OutputPicture& picture : OutputBitmaps()) {
        const std::lock_guard lock(picture.lock);
        picture.bitmap.Clear(0);
    }
    for (const auto& frame : frames_) frame->SetOnAir(false);
}

TLogoFrame* TLogoForm::GpiLogo(std::uint8_t input) const
{
    for (const auto& frame : frames_)
        if (frame->GPI() == input + 1) return frame.get();
    return nullptr;
}

TLogoFrame* TLogoForm::FindRunningFrame() const
{
    for (const auto& frame : frames_)
        if (!frame->StopImage()->isHidden()) return frame.get();
    return nullptr;
}

bool TLogoForm::StopRunningLogo()
{
    TLogoFrame* running = FindRunningFrame();
    if (running != nullptr) running->StopImageClick();
    return running != nullptr;
}

// --- a take -------------------------------------------------------------------

void TLogoForm::TakeLogo(TLogoFrame* logo, const QString& head, std::function<void()> finished)
{
    if (RefusedAsEdited(logo, head)) {
        finished();
        return;
    }
    if (logo->Append && FindRunningFrame() != nullptr) {
        // Into its own layer's working picture only: it reaches the output
        // with the next write to that layer.
        logo->DrawFirstFrame();
        logo->SetOnAir(true);
        qCInfo(lcUi).noquote() << head << "carried out: appending" << Describe(logo);
        finished();
        return;
    }
    // Refused before anything is taken away: a logo that runs plays on.
    if (RefusedAsIncomplete(logo, head)) {
        finished();
        return;
    }
    StopRunningLogo();
    SelectFrame(logo);
    SetMenusEnabled(false);
    taking_ = logo;
    // The layer stays as it is until the command ends (the queue's OnEnded); the
    // play holds it on from its start.
    logo->HoldLayer(true);
    if (!logo->LoadToMemory) {
        qCDebug(lcUi).noquote() << QStringLiteral("%1: %2 is decoded first").arg(head, Describe(logo));
        logo->LoadFrames(LoadBar, true, [this, guard = QPointer<TLogoFrame>(logo), head, finished](const LoadResult& r) {
            GoOnTaking(guard, head, finished, [&] {
                if (r.status != LoadStatus::Decoded)
                    TakeFailed(guard, head,
                               r.status == LoadStatus::FileMissing
                                   ? QStringLiteral("its file %1 is not there").arg(guard->FileName())
                                   : QStringLiteral("its file %1 could not be decoded").arg(guard->FileName()));
                else if (r.memory != MemoryOutcome::AllKept)   // the decode's memory warning has said so
                    TakeFailed(guard, head,
                               QStringLiteral("its file %1 does not fit in memory whole").arg(guard->FileName()));
                else
                    TakeDecoded(guard, head, finished);
            });
        });
        return;
    }
    if (logo->DecodeState() == TLogoFrame::State::Decoding) {
        // Frames still being decoded (at start-up, or asked by the editor) are
        // not the logo's yet, and only they tell a still from an animation:
        // the take goes on when that decode has ended (it goes first).
        logo->WhenDecoded([this, guard = QPointer<TLogoFrame>(logo), head, finished] {
            GoOnTaking(guard, head, finished, [&] { TakeDecoded(guard, head, finished); });
        });
        return;
    }
    TakeDecoded(logo, head, std::move(finished));
}

void TLogoForm::GoOnTaking(const QPointer<TLogoFrame>& logo, const QString& head,
                           const std::function<void()>& finished, const std::function<void()>& step)
{
    // Called from a decode's end: no exception may leave it.
    if (const auto failure = FailureOf([&] {
            if (!destroying_ && logo) step();
        }))
        if (!destroying_ && logo) TakeFailed(logo, head, *failure);
    finished();
}

void TLogoForm::TakeDecoded(TLogoFrame* logo, const QString& head, std::function<void()> finished)
{
    // A logo kept in memory whose frames did not all fit at its decode has
    // frame 0 and its preview frame only: it is not taken, so nothing of it
    // goes on air (its frames are not decoded again for the take either).
    // (The check before the take's start cannot see frames still being decoded.)
    if (const QString missing = FramesMissing(*logo); !missing.isEmpty()) {
        TakeFailed(logo, head, missing);
        finished();
        return;
    }
    std::vector<TLogoFrame*> offAir;   // given back when the play does not start
    if (logo->FrameCount() > 1 || logo->TimeEnabled()) {
        logo->StopImage()->show();
    } else {
        logo->OnAirImage()->show();
        if (!logo->Append)
            for (const auto& other : frames_)
                if (other.get() != logo && other->OnAir() && SameLayer(*other, *logo)) {
                    other->SetOnAir(false);
                    offAir.push_back(other.get());
                }
    }
    logo->repaint();
    const QString name = Describe(logo);
    if (const auto failure = FailureOf([&] { logo->Play([this](TLogoFrame* frame) { LogoFinished(frame); }); })) {
        for (TLogoFrame* other : offAir) other->SetOnAir(true);
        TakeFailed(logo, head, *failure);
    } else {
        qCInfo(lcUi).noquote() << head << "carried out: taking" << name;
    }
    finished();
}

bool TLogoForm::RefusedAsIncomplete(TLogoFrame* logo, const QString& head)
{
    if (!logo->LoadToMemory || logo->DecodeState() != TLogoFrame::State::Idle) return false;
    const QString missing = FramesMissing(*logo);
    if (missing.isEmpty()) return false;
    TakeFailed(logo, head, missing, false);
    return true;
}

void TLogoForm::TakeFailed(TLogoFrame* logo, const QString& head, const QString& why, bool tookAway)
{
    if (!head.isEmpty())
        qCWarning(lcUi).noquote() << QStringLiteral("%1 not carried out: %2 is not taken on air: %3")
                                         .arg(head, Describe(logo), why);
    if (tookAway) {
        if (logo->LogoState() == TLogoFrame::State::Playing) logo->StopPlay();
        logo->StopImage()->hide();
        logo->OnAirImage()->hide();
        logo->update();
        SetMenusEnabled(true);
    }
    PostNotice(QStringLiteral("Logo \"%1\" was not taken on air: %2.").arg(logo->Caption(), why));
}

// --- the end of a play ----------------------------------------------------------

void TLogoForm::LogoFinished(TLogoFrame* frame)
{
    if (destroying_) return;
    if (frame == nullptr || IndexOf(frame) < 0) {
        // A button no longer in the grid: only the menus come back.
        SetMenusEnabled(true);
        return;
    }
    frame->StopImage()->hide();
    frame->OnAirImage()->hide();
    frame->repaint();
    if (!frame->LoadToMemory) frame->ReleaseFrames();
    SetMenusEnabled(true);
    bool empty = false;
    {
        OutputPicture& picture = frame->OutputBitmap();
        const std::lock_guard lock(picture.lock);
        empty = IsEmptyBitmap(picture.bitmap);
    }
    if (empty)
        for (const auto& other : frames_)
            if (SameLayer(*other, *frame)) other->SetOnAir(false);
    for (const auto& button : frames_) button->setEnabled(true);
    if (selected_ != nullptr) selected_->Panele()->setFocus();
}

// --- the sound graphs' events -------------------------------------------------------

void TLogoForm::WMGraphNotify()
{
    for (const auto& layer : MemoryLayers())
        if (layer) layer->Audio1().HandleGraphEvent();
}

bool TLogoForm::event(QEvent* event)
{
    if (event->type() == WM_GRAPHNOTIFY) {
        WMGraphNotify();
        return true;
    }
    return QMainWindow::event(event);
}
