#pragma once
// TLogoFrame: one logo of the operator's grid. A 100 x 90 frame, owned by its
// parent widget, that shows the logo's preview and carries everything known
// about the logo: its files, place, layer, GPI input, playing options, clock
// settings (TimeStream) and decoded frames (a FrameSet).
//
// Registry form (LogoRegistry.cpp): the subkey
// \Software\Pavrin\Pavrin Logo v5.0\Logo<Tag>, 15 values written in one
// transaction. A value of another type than its field's counts as absent
// when read; the button keeps it as read and writes it back unchanged until
// its field is given another value than it had when the load ended.
//
// Frames (LogoFrames.cpp): decoded on the decode worker (DecodeWorker.h),
// never on the user-interface thread. A logo is Idle or Decoding; LoadFrames,
// ReleaseFrames and ClearFrames asked while it decodes are queued and run in
// order after the decode. Each publishes a new FrameSet; a holder of the old
// set keeps valid frames.
//
// Playing (LogoPlay.cpp, VideoThread.h): Play captures a PlayContext and
// writes a still at once (or fades it in), or starts the logo's playout
// thread (VideoThread). A logo is Idle, Decoding or Playing; Playing lasts
// from Play to the end of its OnDone. A Play asked while the logo decodes
// waits for the decode, which goes to the front of the worker's queue; a
// stop drops it. StopPlay (the stop path) returns when the whole end of the
// play, OnDone included, has run.
//
// Layer and GPI controls: LayerButton shows the short name of the logo's
// layer and drops down cbLayer, where the operator moves the logo to another
// layer (in memory only: the next SaveToRegistry writes it; the next decode
// uses its squeeze flag). GPIButton calls OnGPIClick; a click on the clock
// picture is a click on the preview. From a take (HoldLayer) to the end of
// the play, whoever started it, LayerButton and cbLayer take no input: a
// play keeps the layer it started on.
//
// Threads: every member runs on the user-interface thread. The decode task
// sees only its own copy of the request; it posts its progress and its end
// to this button (queued calls onto this object, which Qt drops when the
// object is gone), and Destroy stops and waits for it before the button
// goes. StopFlag is shared with the playout thread: an atomic, stored with
// release and loaded with acquire ordering.

#include "logos/BitmapView.h"
#include "logos/FrameSet.h"
#include "logos/OutputBitmaps.h"
#include "logos/PlayContext.h"
#include "logos/LogoDecoding.h"
#include "logos/DecodeWorker.h"
#include "logos/DropDownList.h"
#include "platform/RegistryStore.h"

#include <QByteArray>
#include <QFrame>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class QPushButton;
class TMemoryLayer;
class TVideoThread;

class TLogoFrame : public QFrame {
public:
    using DoneCallback = std::function<void(const LoadResult&)>;
    enum class State { Idle, Decoding, Playing };

    static constexpr int kWidth = 100;
    static constexpr int kHeight = 90;
    static constexpr Pixel32 kSilver = 0xFFC0C0C0;
    static constexpr Pixel32 kCaptionRed = 0xFFFF0000;
    static constexpr Pixel32 kCaptionBlack = 0xFF000000;
    static constexpr Pixel32 kCaptionText = 0xFFFFFF00;
    static constexpr Pixel32 kHotLight = 0xFF0066CC;   // the panel's colour; the system's hot-light
    static constexpr Pixel32 kSelectedYellow = 0xFFFFFF00;   // the panel of the selected button

    TLogoFrame(QWidget* owner, TMemoryLayer* layer);
    ~TLogoFrame() override;
    TLogoFrame(const TLogoFrame&) = delete;
    TLogoFrame& operator=(const TLogoFrame&) = delete;

    // Runs the stop path (a running play ends, OnDone included), drops the
    // queued requests (their done runs with Dropped), stops and waits for a
    // running decode, clears the frames. Runs once; the destructor calls it.
    void Destroy();

    // --- fields, read and written directly by the playout and the editor ---
    std::function<void(TLogoFrame*)> OnGPIClick;
    bool Loop = false;
    bool LoopToEnd = true;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    bool AudioEnabled = false;
    bool Append = false;
    bool LoadToMemory = true;
    QProgressBar* ProgressBar = nullptr;   // not owned; see ProgressBarGuard
    std::atomic<bool> StopFlag{false};
    QByteArray TimeStream;
    TMemoryLayer* Layer = nullptr;         // not owned; never null in the program
    int Tag = 0;                           // place in the grid, names the subkey
    // Called on this thread with the memory warning of a decode.
    std::function<void(const QString&)> OnWarning;
    // Memory available to decodes (tests inject a shortage); empty: the system's.
    std::function<std::uint64_t()> MemoryProbe;

    // --- fields with setters ---
    std::uint8_t GPI() const { return gpi_; }
    const QString& Caption() const { return caption_; }
    const QString& FileName() const { return fileName_; }
    const QString& SoundFile() const { return soundFile_; }
    bool TimeEnabled() const { return timeEnabled_; }
    std::int32_t PreviewFrame() const { return previewFrame_; }
    bool OnAir() const { return onAir_; }

    void SetGPI(std::uint8_t n);
    void SetCaption(const QString& s);
    void SetPreviewFrame(std::int32_t i);
    void SetSoundFile(const QString& s);
    void SetFileName(const QString& s);
    void SetTimeEnabled(bool b);
    void SetOnAir(bool b);

    // --- registry form ---
    QString SubkeyPath() const;
    // True when the subkey was written whole; false (one log line) leaves it
    // as it was.
    bool SaveToRegistry();
    // Writes GPI alone into the subkey when the subkey exists; never makes
    // it. False (one log line) when it does not exist or the write fails.
    bool SaveGPI();
    // Reads the subkey baseKey\Logo<Tag> and decodes (a start-up task, after
    // any asked later). False when the subkey does not open: nothing read,
    // no decode, done not called.
    bool LoadFromRegistry(const QString& baseKey, DoneCallback done = {});
    // The names of the values kept as read (of another type than their field's).
    QStringList KeptRawValues() const;

    // --- frames ---
    std::shared_ptr<const FrameSet> Frames() const { return frames_; }
    int FrameCount() const { return frames_->Count(); }
    // Idle or Decoding: whether a decode of this logo is queued or running.
    State DecodeState() const { return state_; }
    // Decoding (a decode queued or running, a play perhaps waiting for it),
    // Playing (from Play to the end of its OnDone), else Idle.
    State LogoState() const;
    // Decodes FileName on the decode worker; done runs on this thread when the
    // request ends, also when it is dropped.
    void LoadFrames(QProgressBar* bar, bool all, DoneCallback done = {});
    void ReleaseFrames();
    void ClearFrames();
    // Runs then on this thread once the decode that runs and every request
    // asked before have ended; at once when the logo is Idle. The running
    // decode goes to the front of the worker's queue. When the button goes
    // first, then runs as it goes.
    void WhenDecoded(std::function<void()> then);
    void DrawButton();

    // --- playing (LogoPlay.cpp) ---
    // The working picture of the layer (OutputBitmaps()[Layer number]).
    OutputPicture& OutputBitmap() const;
    // Frame 0 into the working picture at (X, Y), under the compositor lock
    // alone; nothing is written to the layer (its next write takes it along). A logo without
    // frames draws nothing.
    void DrawFirstFrame();
    // Takes the logo on air; onDone runs once when the play ends (also when
    // it is dropped), on this thread. An onDone may play or stop this logo
    // again, but must not destroy the button (deleteLater() it instead): a
    // playout thread waits for its onDone to return before it ends.
    void Play(PlayDone onDone);
    // The stop path: StopFlag, StopImage hidden, a waiting play dropped, the
    // playout thread waited for (serving its calls) and freed.
    void StopPlay();
    // The handler of StopImage and OnAirImage: the stop path.
    void StopImageClick() { StopPlay(); }
    TVideoThread* VideoThread() const { return videoThread_.get(); }

    // --- layer and GPI controls ---
    // Fills cbLayer with the four layers, the logo's preselected, and drops it down.
    void LayerButtonClick();
    // The operator chose item index of cbLayer: the logo moves to that layer.
    void cbLayerChange(int index);
    // cbLayer's list closed.
    void cbLayerClick();
    void ClockImageClick();
    void GPIButtonClick();
    // Held by a take from its start (before any decode) until it has ended;
    // the controls follow HoldsLayer().
    void HoldLayer(bool held);
    // A take holds the layer, or a play runs or waits: the layer may not change.
    bool HoldsLayer() const;
    // LayerButton's caption := the short name of Layer, as 8-bit text; its
    // width stays.
    void SetLayerCaption();
    // "Name (Short)" of each layer of the layer table, as 8-bit text.
    static QStringList LayerItems();

    // --- controls ---
    QFrame* Panele() const { return panel_; }
    void SetPanelColour(Pixel32 colour);
    Pixel32 PanelColour() const;
    TBitmapView* Image32() const { return image_; }
    TBitmapView* ClockImage() const { return clockImage_; }
    QPushButton* LayerButton() const { return layerButton_; }
    TDropDownList* CbLayer() const { return cbLayer_; }
    QPushButton* GPIButton() const { return gpiButton_; }
    TBitmapView* StopImage() const { return stopImage_; }
    TBitmapView* OnAirImage() const { return onAirImage_; }

protected:
    // Runs the decode's posted calls (PostedCall.h).
    bool event(QEvent* e) override;

private:
    struct Request {
        enum Kind { Load, Release, Clear, Play, Call } kind = Load;
        QPointer<QProgressBar> bar;
        bool all = true;
        bool startUp = false;
        DoneCallback done;
        PlayDone play;                 // kind Play
        bool afterFullDecode = false;  // kind Play: its frames were just decoded in full
        std::function<void()> call = {};   // kind Call
    };
    // What this thread keeps of the running decode.
    struct Running {
        DecodeWorker::Ticket ticket = 0;
        std::uint64_t serial = 0;   // this button's count of decodes: matches the posted calls
        QPointer<QProgressBar> bar;
        DoneCallback done;
    };
    struct KeptValue {
        RegValue raw;        // as read
        RegValue fieldForm;  // the field's own form when the load ended
    };

    void MakeForm();
    void Ask(Request request);
    void StartDecode(Request request);
    void DecodeProgressed(std::uint64_t serial, int position, int maximum);
    void DecodeEnded(std::uint64_t serial, const DecodeOutcome& outcome);
    void RunQueued();
    // Whether a queued request waits for the running decode (it then runs next).
    bool Awaited() const;
    void DropQueuedPlays();
    void PlayNow(PlayDone onDone, bool afterFullDecode = false);
    void PlayCaptured(PlayContext context);
    PlayContext Capture(PlayDone onDone) const;
    void FreeVideoThread();
    friend class TVideoThread;   // its end calls PlayEnded
    void PlayEnded(const PlayDone& onDone);
    // LayerButton and cbLayer after a change of HoldsLayer(); an open list closes.
    void RefreshLayerControls();
    bool PlayHoldsLayer() const;
    // The 15 values in writing order, each in its field's own form.
    std::vector<std::pair<QString, RegValue>> FieldForms() const;

    std::uint8_t gpi_ = 0;
    QString caption_;
    QString fileName_;
    QString soundFile_;
    bool timeEnabled_ = false;
    std::int32_t previewFrame_ = 0;
    bool onAir_ = false;

    std::shared_ptr<const FrameSet> frames_ = FrameSet::None();
    State state_ = State::Idle;
    Running running_;
    std::uint64_t decodeSerial_ = 0;
    std::deque<Request> queue_;
    bool destroyed_ = false;
    bool stillPlaying_ = false;   // inside a still's Play
    bool layerHeld_ = false;      // HoldLayer
    std::unique_ptr<TVideoThread> videoThread_;
    // A thread whose OnDone started the next play of this logo: it ends on
    // its own once that returns, and is joined later.
    std::unique_ptr<TVideoThread> retired_;
    std::map<QString, KeptValue> kept_;

    QFrame* panel_ = nullptr;
    TBitmapView* image_ = nullptr;
    TBitmapView* clockImage_ = nullptr;
    QPushButton* layerButton_ = nullptr;
    TDropDownList* cbLayer_ = nullptr;
    QPushButton* gpiButton_ = nullptr;
    TBitmapView* stopImage_ = nullptr;
    TBitmapView* onAirImage_ = nullptr;
};
