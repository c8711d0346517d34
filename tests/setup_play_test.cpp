// The "Logo Setup" editor's play buttons on a real main window offscreen:
// logos with real picture files on real layers. "Show" runs on a fake tick
// that the tests advance step by step, so which frame is in the view at
// which tick is exact; "On Air" plays to the layer, read by the card-output
// stand-in, whose dumps witness what the layer took. The preview's sound
// plays on the session's sound server. While a play runs only Stop, the
// view and (during "Show") the layer box take input, and the window does
// not close.

#include "link/AudioGraph.h"
#include "link/MemoryLayer.h"
#include "link/OutputLink.h"
#include "logos/LogoDecoding.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "logos/VideoThread.h"
#include "support/CardDumps.h"
#include "support/LogoRig.h"
#include "support/ModalDriver.h"
#include "support/PrivateBus.h"
#include "support/SessionDevices.h"
#include "support/SoundFixtures.h"
#include "support/TempRegistry.h"
#include "support/WidgetTests.h"
#include "ui/LogoForm.h"
#include "ui/ModalResults.h"
#include "ui/Setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kW = 720, kH = 576;        // SD layers
constexpr int kFw = 16, kFh = 8;         // every logo's frames
constexpr int kX = 40, kY = 24;          // where the logos lie
constexpr std::uint32_t kStep = 4;       // fake ticks per step of the tests' clock
constexpr std::uint32_t kNearWrap = 0xFFFFFF00u;   // the tick comes round during a preview

struct LogoSpec {
    int frames = 10;
    bool inMemory = true;
    bool loop = false;
    bool clock = false;
    int previewFrame = 0;
    QString sound = {};
    bool audio = false;
};

// A frame "Show" put into the view: its index, the tick then, and what the
// logo layer held.
struct Seen {
    int index;
    std::uint32_t tick;
    Pixel32 pixel;
    int width;
};

std::vector<int> Indices(const std::vector<Seen>& seen)
{
    std::vector<int> indices;
    for (const Seen& s : seen) indices.push_back(s.index);
    return indices;
}

// The controls that take input now: the enabled ones, Stop only when shown.
std::string Inputs(const TSetup& setup)
{
    std::string names;
    const auto add = [&](bool takes, const char* name) {
        if (!takes) return;
        if (!names.empty()) names += ' ';
        names += name;
    };
    add(setup.PageControl->isEnabled(), "PageControl");
    add(setup.btShow->isEnabled(), "btShow");
    add(setup.btOnAir->isEnabled(), "btOnAir");
    add(setup.btClose->isEnabled(), "btClose");
    add(setup.cbLayer->isEnabled(), "cbLayer");
    add(setup.Stop->isVisible() && setup.Stop->isEnabled(), "Stop");
    add(setup.Logo->isEnabled(), "Logo");
    return names;
}

constexpr const char* kIdleInputs = "PageControl btShow btOnAir btClose cbLayer Logo";

// What a writer leaves in a layer: its indexes, flags and working picture.
std::string LayerState(int number)
{
    TMemoryLayer& layer = *MemoryLayers()[std::size_t(number)];
    std::string state = "write " + std::to_string(layer.GetWriteIndex()) + " read " +
                        std::to_string(layer.GetReadIndex()) + " active " + std::to_string(layer.GetActive()) +
                        " full";
    for (int i = 0; i < layer.SlotCount(); ++i) state += ' ' + std::to_string(layer.GetSlotFull(i));
    OutputPicture& picture = OutputBitmaps()[std::size_t(number)];
    const std::lock_guard lock(picture.lock);
    state += " working " + std::to_string(picture.bitmap.PixelAt(kX, kY));
    return state;
}

// The colours the layer took at (kX, kY), in order, each run of one colour
// once, the pictures before the first write left out.
std::vector<Pixel32> TakenAtLogo(const std::vector<TBitmap32>& pictures)
{
    std::vector<Pixel32> taken;
    for (const TBitmap32& p : pictures) {
        const Pixel32 c = p.PixelAt(kX, kY);
        if (taken.empty() && c == 0) continue;
        if (taken.empty() || taken.back() != c) taken.push_back(c);
    }
    return taken;
}

class SetupPlayTest : public ::testing::Test {
protected:
    // The layers, the stand-in reading greedily when asked, then the window.
    void Start(bool withReader)
    {
        layers_.emplace(kW, kH);
        ASSERT_TRUE(layers_->Ok());
        sound::StartMediaFramework();
        if (withReader) {
            card_.emplace(true);
            ASSERT_TRUE(card_->Ok());
        }
        ASSERT_TRUE(MakeShownForm(form_));
    }
    void TearDown() override
    {
        setup_.reset();
        form_.reset();
        card_.reset();
        layers_.reset();
    }

    // A logo on layer 0 at (kX, kY), frame i filled with FrameMark(i),
    // decoded in full when kept in memory, else as the main window does
    // (frame 0 and the preview frame).
    TLogoFrame& Add(const LogoSpec& s)
    {
        form_->AddLogo(false);
        TLogoFrame& logo = *form_->LogoFrames().back();
        const int n = made_++;   // a sequence of its own in the folder the rows share
        logo.Layer = MemoryLayers()[0].get();
        logo.X = kX;
        logo.Y = kY;
        logo.Loop = s.loop;
        logo.LoopToEnd = false;
        logo.LoadToMemory = s.inMemory;
        logo.SetTimeEnabled(s.clock);
        logo.SetPreviewFrame(s.previewFrame);
        logo.SetSoundFile(s.sound);
        logo.AudioEnabled = s.audio;
        logo.SetFileName(WriteSequence(files_.path(), QStringLiteral("logo%1_").arg(n), s.frames, kFw, kFh));
        bool done = false;
        logo.LoadFrames(nullptr, s.inMemory, [&](const LoadResult&) { done = true; });
        EXPECT_TRUE(RunEventsUntil([&] { return done; }));
        EXPECT_EQ(logo.FrameCount(), s.frames);
        return logo;
    }

    // The editor on the logo with the fake tick and the frame record; shown
    // (not modally) and done with any decode it asked for, unless told not
    // to show it.
    TSetup& Open(TLogoFrame& logo, bool show = true)
    {
        setup_ = std::make_unique<TSetup>(&logo);
        TSetup& setup = *setup_;
        setup.Tick = [this] {
            ++tickReads_;
            return tick_;
        };
        setup.OnPreviewFrame = [this](int index) {
            const TBitmap32& picture = setup_->LogoLayer.Bitmap();
            const Pixel32 pixel = picture.Width() > 0 && picture.Height() > 0 ? picture.PixelAt(0, 0) : 0;
            seen_.push_back({index, tick_, pixel, picture.Width()});
        };
        if (show) {
            setup.show();
            EXPECT_TRUE(RunEventsUntil([&] { return setup.isVisible() && !setup.Busy(); }));
        }
        return setup;
    }

    // Moves the fake tick on and waits until the preview has looked at it;
    // false at once when no preview runs.
    bool Advance(std::uint32_t ticks = kStep)
    {
        if (!setup_->Previewing()) return false;
        tick_ += ticks;
        const int before = tickReads_;
        return RunEventsUntil([&] { return tickReads_ > before; });
    }
    // Steps the tick until the preview has ended; the tick it ended at.
    std::uint32_t StepToEnd()
    {
        for (int guard = 0; setup_->Previewing() && guard < 2000; ++guard)
            if (!Advance()) break;
        return tick_;
    }

    // Runs the editor modally, act working it from inside its loop. A
    // window that act left open (a failure midway) is then closed whatever
    // runs, so that exec() returns.
    static int RunModal(TSetup& setup, const std::function<void(QDialog&)>& act)
    {
        return DriveModal([&] { return setup.exec(); },
                          [&](QDialog& dialog) {
                              act(dialog);
                              if (!setup.isVisible()) return;
                              setup.EndBySignal();
                              if (setup.isVisible()) static_cast<QDialog&>(setup).QDialog::done(-1);
                          });
    }

    // Waits until count more pictures have been written to the layer; each
    // runs after every one seen.
    static bool WaitForWrites(int layer, int count, const std::function<void()>& each = {})
    {
        TMemoryLayer& l = *MemoryLayers()[std::size_t(layer)];
        std::uint8_t last = l.GetWriteIndex();
        int changes = 0;
        return RunEventsUntil([&] {
            const std::uint8_t now = l.GetWriteIndex();
            if (now != last) {
                last = now;
                ++changes;
                if (each) each();
            }
            return changes >= count;
        });
    }

    TempRegistry registry_;
    std::optional<LayerRig> layers_;
    std::optional<CardDumps> card_;
    QTemporaryDir files_;
    std::unique_ptr<TLogoForm> form_;
    std::unique_ptr<TSetup> setup_;
    std::uint32_t tick_ = 1000;
    int tickReads_ = 0;
    int made_ = 0;
    std::vector<Seen> seen_;
};

// --- Show ---------------------------------------------------------------

// Ten frames without Loop: 0 to 9 in order, each held exactly its 40 ticks
// from the end of the previous one (also across the tick's wrap), each in
// the logo layer as it is reported, then the preview frame again. Stop
// shows on btShow's place meanwhile, the other play controls and the pages
// rest, the frames hide; afterwards all come back, the clock's frame only
// when the clock is visible. The layer sees nothing of it.
TEST_F(SetupPlayTest, ShowPlaysEveryFrameForItsFortyTicksThenThePreviewFrameAndLeavesTheLayerAlone)
{
    struct Row {
        const char* name;
        bool inMemory;
        bool clock;
        std::uint32_t tickAtStart;
    };
    const Row rows[] = {
        {"kept in memory, no clock", true, false, 1000},
        {"decoded by the editor, with its clock, the tick coming round", false, true, kNearWrap},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        seen_.clear();
        ASSERT_NO_FATAL_FAILURE(Start(false));
        TLogoFrame& logo = Add({.frames = 10, .inMemory = row.inMemory, .clock = row.clock, .previewFrame = 3});
        if (!row.inMemory) {
            ASSERT_LT(logo.Frames()->Kept().size(), 10u) << "the editor has frames to decode";
        }
        TSetup& setup = Open(logo);
        ASSERT_EQ(setup.cbTime->isChecked(), row.clock);
        ASSERT_TRUE(setup.LogoRubberBand.Shown());
        ASSERT_EQ(setup.TimeRubberBand.Shown(), row.clock);
        ASSERT_EQ(Inputs(setup), kIdleInputs);
        const std::string layerBefore = LayerState(0);

        tick_ = row.tickAtStart;
        QTest::mouseClick(setup.btShow, Qt::LeftButton);
        ASSERT_TRUE(setup.Previewing());
        std::vector<std::string> during;
        bool stopOnShow = true, bandsHidden = true;
        for (int guard = 0; setup.Previewing() && guard < 1000; ++guard) {
            const std::string inputs = Inputs(setup);
            if (during.empty() || during.back() != inputs) during.push_back(inputs);
            stopOnShow = stopOnShow && setup.Stop->pos() == setup.btShow->pos();
            bandsHidden = bandsHidden && !setup.LogoRubberBand.Visible && !setup.LogoRubberBand.MouseEvents &&
                          !setup.TimeRubberBand.Visible && !setup.TimeRubberBand.MouseEvents;
            ASSERT_TRUE(Advance());
        }
        const std::uint32_t end = tick_;
        ASSERT_FALSE(setup.Previewing());

        EXPECT_EQ(during, std::vector<std::string>{"cbLayer Stop Logo"});
        EXPECT_TRUE(stopOnShow) << "Stop lies over the button that started the play";
        EXPECT_TRUE(bandsHidden) << "the frames are hidden and take no mouse during the preview";
        ASSERT_EQ(Indices(seen_), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(seen_[0].tick, row.tickAtStart) << "frame 0 shows as the preview starts";
        for (std::size_t i = 0; i < seen_.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(seen_[i].pixel, FrameMark(int(i))) << "the logo layer shows the frame reported";
            EXPECT_EQ(seen_[i].width, kFw);
            const std::uint32_t next = i + 1 < seen_.size() ? seen_[i + 1].tick : end;
            const std::uint32_t held = next - seen_[i].tick;
            EXPECT_GE(held, 40u);
            EXPECT_LT(held, 40u + kStep) << "held longer than its 40 ticks";
        }
        EXPECT_EQ(setup.LogoLayer.Bitmap().PixelAt(0, 0), FrameMark(3)) << "the preview frame is back";
        EXPECT_FALSE(setup.Stop->isVisible());
        EXPECT_EQ(Inputs(setup), kIdleInputs);
        EXPECT_TRUE(setup.LogoRubberBand.Shown());
        EXPECT_EQ(setup.TimeRubberBand.Shown(), row.clock) << "the clock's frame returns only when it is visible";
        EXPECT_EQ(LayerState(0), layerBefore) << "the preview wrote to the layer";
        EXPECT_FALSE(logo.OnAir());
    }
}

// A single still: no Stop, one 40-tick step, the controls back; Loop set
// on the logo changes nothing.
TEST_F(SetupPlayTest, ShowOfAStillHoldsItOneStepWithoutStopAlsoWhenLoopIsSet)
{
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "Loop set" : "no Loop");
        TearDown();
        seen_.clear();
        ASSERT_NO_FATAL_FAILURE(Start(false));
        TLogoFrame& logo = Add({.frames = 1, .loop = loop});
        TSetup& setup = Open(logo);
        ASSERT_EQ(setup.Loop1->isChecked(), loop);
        const std::uint32_t start = tick_;
        QTest::mouseClick(setup.btShow, Qt::LeftButton);
        ASSERT_TRUE(setup.Previewing());
        EXPECT_EQ(Inputs(setup), "cbLayer Logo") << "a still shows no Stop";
        const std::uint32_t end = StepToEnd();
        ASSERT_FALSE(setup.Previewing());
        EXPECT_EQ(Indices(seen_), std::vector<int>{0});
        EXPECT_GE(end - start, 40u);
        EXPECT_LT(end - start, 40u + kStep) << "a still is shown for one step";
        EXPECT_EQ(setup.LogoLayer.Bitmap().PixelAt(0, 0), FrameMark(0));
        EXPECT_EQ(Inputs(setup), kIdleInputs);
        EXPECT_TRUE(setup.LogoRubberBand.Shown());
    }
}

// Loop repeats the passes until Stop; the preview then ends at the end of
// the frame it shows, without another, and shows the preview frame. The
// next "Show" starts afresh: Stop works again and the frames run.
TEST_F(SetupPlayTest, ShowWithLoopRepeatsUntilStopAndEndsBeforeItsNextFrame)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    TLogoFrame& logo = Add({.frames = 3, .loop = true, .previewFrame = 2});
    TSetup& setup = Open(logo);
    ASSERT_TRUE(setup.Loop1->isChecked());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        seen_.clear();
        QTest::mouseClick(setup.btShow, Qt::LeftButton);
        ASSERT_TRUE(setup.Previewing());
        ASSERT_EQ(Inputs(setup), "cbLayer Stop Logo");
        const std::size_t frames = run == 0 ? 8 : 4;   // past two ends, then past one
        for (int guard = 0; seen_.size() < frames && guard < 1000; ++guard) ASSERT_TRUE(Advance()) << "the preview ended";
        ASSERT_EQ(Indices(seen_), run == 0 ? (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1}) : (std::vector<int>{0, 1, 2, 0}));
        for (std::size_t i = 0; i < seen_.size(); ++i)
            EXPECT_EQ(seen_[i].pixel, FrameMark(seen_[i].index)) << "frame " << i;

        QTest::mouseClick(setup.Stop, Qt::LeftButton);
        EXPECT_FALSE(setup.Stop->isEnabled()) << "Stop is taken once";
        const std::uint32_t lastFrame = seen_.back().tick;
        const std::uint32_t end = StepToEnd();
        ASSERT_FALSE(setup.Previewing());
        EXPECT_EQ(seen_.size(), frames) << "a frame was shown after Stop";
        EXPECT_GE(end - lastFrame, 40u) << "the frame shown at Stop keeps its time";
        EXPECT_LT(end - lastFrame, 40u + kStep) << "the preview ran on after Stop";
        EXPECT_EQ(setup.LogoLayer.Bitmap().PixelAt(0, 0), FrameMark(2)) << "the preview frame is back";
        EXPECT_EQ(Inputs(setup), kIdleInputs);
        EXPECT_TRUE(setup.LogoRubberBand.Shown());
    }
}

// The preview's sound: the logo's sound file on the computer's own output
// (the session's default device), looping with Loop, for as long as the
// preview runs; none with Audio cleared, and none, with a log line, when
// the file has gone. The layer's own sound stays silent.
TEST_F(SetupPlayTest, ShowPlaysTheLogosSoundFileOnTheDefaultOutputWhileItRuns)
{
    struct Row {
        const char* name;
        bool audio;
        bool loop;
        bool fileGone;
        const char* edit3;   // another text in the sound edit, else none
        bool plays;
        bool listen;         // wait until the computer's output has played it
    };
    const Row rows[] = {
        {"Audio ticked", true, false, false, nullptr, true, true},
        {"Audio and Loop ticked", true, true, false, nullptr, true, false},
        {"Audio cleared", false, false, false, nullptr, false, false},
        {"the sound file gone", true, false, true, nullptr, false, false},
        {"the sound edit naming a system sound", true, false, false, "SystemAsterisk", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        seen_.clear();
        ASSERT_NO_FATAL_FAILURE(Start(false));
        // Under CI=true a missing sound server fails the program instead.
        static const bool serverUp = session::Require(sound::NullDeviceAvailable(), "no sound server: run the test through scripts/with-session");
        if (!serverUp) GTEST_SKIP();
        const std::filesystem::path wav = std::filesystem::path(files_.path().toStdString()) / "tone.wav";
        ASSERT_TRUE(sound::WriteWav(wav, 44100, 2, 16, sound::Sine(44100, 2, 1.0, 1000, 0.5)));
        const QString soundFile = QString::fromStdString(wav.string());
        TLogoFrame& logo = Add({.frames = 3, .loop = row.loop, .sound = soundFile, .audio = row.audio});
        TSetup& setup = Open(logo);
        ASSERT_EQ(setup.Audio1->isChecked(), row.audio);
        ASSERT_EQ(setup.PreviewSound(), nullptr);
        if (row.fileGone) {
            ASSERT_TRUE(QFile::remove(soundFile));
        }
        if (row.edit3 != nullptr) setup.Edit3->setText(QString::fromLatin1(row.edit3));

        sound::LogCapture log("pavrin.ui");
        std::optional<sound::NullOutputMonitor> monitor;
        if (row.listen) monitor.emplace();
        QTest::mouseClick(setup.btShow, Qt::LeftButton);
        ASSERT_TRUE(setup.Previewing());
        const TAudioGraph* graph = setup.PreviewSound();
        if (row.plays) {
            ASSERT_NE(graph, nullptr);
            EXPECT_TRUE(graph->Started()) << "the default output plays it";
            EXPECT_EQ(graph->Loop(), row.loop);
        } else {
            EXPECT_EQ(graph, nullptr);
        }
        if (row.listen) {
            ASSERT_TRUE(monitor->Recording());
            EXPECT_TRUE(RunEventsUntil([&] {
                monitor->Poll();
                return monitor->Peak() > 8000;
            })) << "the tone did not reach the computer's output";
            EXPECT_TRUE(setup.Previewing()) << "the preview waits for its tick, not for the sound";
        }
        EXPECT_EQ(log.Contains(soundFile), row.fileGone) << "a file not there is said in the log";
        EXPECT_TRUE(MemoryLayers()[0]->Audio1().Empty()) << "the preview used the layer's sound";

        if (row.loop) QTest::mouseClick(setup.Stop, Qt::LeftButton);
        StepToEnd();
        ASSERT_FALSE(setup.Previewing());
        EXPECT_EQ(setup.PreviewSound(), nullptr) << "the sound stops with the preview";
        EXPECT_EQ(seen_.size(), row.loop ? 1u : 3u) << "the preview plays its frames with or without its sound";
    }
}

// --- On Air -------------------------------------------------------------

// A still is written (faded in) within the click: its end has run when the
// click returns, and the layer took the still at the logo's place.
TEST_F(SetupPlayTest, OnAirOfAStillHasEndedWhenTheClickReturnsAndTheStillIsInItsSlot)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    TLogoFrame& logo = Add({.frames = 1});
    TSetup& setup = Open(logo);
    ASSERT_EQ(Inputs(setup), kIdleInputs);

    QTest::mouseClick(setup.btOnAir, Qt::LeftButton);
    EXPECT_FALSE(setup.OnAirPlaying());
    EXPECT_FALSE(setup.Stop->isVisible());
    EXPECT_EQ(Inputs(setup), kIdleInputs) << "the end of the play gave the controls back";
    EXPECT_TRUE(setup.LogoRubberBand.Shown());
    EXPECT_FALSE(setup.TimeRubberBand.Shown());
    EXPECT_EQ(logo.VideoThread(), nullptr) << "a still has no playout thread";
    EXPECT_FALSE(logo.HoldsLayer());
    EXPECT_TRUE(logo.OnAir());

    ASSERT_TRUE(card_->Collect());
    const std::vector<TBitmap32> pictures = card_->Pictures(0);
    ASSERT_FALSE(pictures.empty()) << "the layer took nothing";
    const TBitmap32& last = pictures.back();
    EXPECT_EQ(last.PixelAt(kX, kY), FrameMark(0));
    EXPECT_EQ(last.PixelAt(kX + kFw - 1, kY + kFh - 1), FrameMark(0));
    EXPECT_EQ(last.PixelAt(kX - 1, kY), 0u) << "the still lies at (X, Y)";
    EXPECT_EQ(last.PixelAt(kX, kY - 1), 0u);
    EXPECT_EQ(last.PixelAt(kX + kFw, kY + kFh - 1), 0u);
}

// A playout-thread logo stays on air, with the controls resting (the layer
// box too), until Stop, or, without Loop, until it ends by itself. Then
// the end has run: the controls and the frames are back, the clock's when
// it is visible; the stop path has freed the playout thread; the logo no
// longer holds its layer.
TEST_F(SetupPlayTest, OnAirOfAPlayoutLogoKeepsTheControlsRestingUntilItsEnd)
{
    struct Row {
        const char* name;
        LogoSpec spec;
        bool stopped;                  // ended by Stop, else by itself
        std::vector<Pixel32> taken;    // the first colours the layer took at (X, Y)
    };
    const Row rows[] = {
        {"a looping animation", {.frames = 3, .loop = true}, true,
         {FrameMark(0), FrameMark(1), FrameMark(2), FrameMark(0)}},
        {"a still with its clock", {.frames = 1, .clock = true}, true, {FrameMark(0)}},
        {"an animation without Loop", {.frames = 3}, false, {FrameMark(0), FrameMark(1), FrameMark(2)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        ASSERT_NO_FATAL_FAILURE(Start(true));
        TLogoFrame& logo = Add(row.spec);
        TSetup& setup = Open(logo);

        QTest::mouseClick(setup.btOnAir, Qt::LeftButton);
        if (row.stopped) {
            ASSERT_TRUE(setup.OnAirPlaying());
            ASSERT_NE(logo.VideoThread(), nullptr);
            EXPECT_EQ(setup.Stop->pos(), setup.btOnAir->pos()) << "Stop lies over the button that started the play";
            bool resting = true;
            const auto check = [&] {
                resting = resting && Inputs(setup) == "Stop Logo" && setup.OnAirPlaying() &&
                          !setup.LogoRubberBand.Visible && !setup.LogoRubberBand.MouseEvents &&
                          !setup.TimeRubberBand.Visible && logo.HoldsLayer();
            };
            check();
            EXPECT_EQ(Inputs(setup), "Stop Logo");
            // Well past the logo's frames: a play that ended by itself would show here.
            ASSERT_TRUE(WaitForWrites(0, 8, check));
            EXPECT_TRUE(resting) << "the controls came back before Stop";

            QTest::mouseClick(setup.Stop, Qt::LeftButton);
            EXPECT_EQ(logo.VideoThread(), nullptr) << "the stop path freed the playout thread";
        } else {
            ASSERT_TRUE(RunEventsUntil([&] { return !setup.OnAirPlaying(); }));
        }
        EXPECT_FALSE(setup.OnAirPlaying());
        EXPECT_FALSE(setup.Stop->isVisible());
        EXPECT_EQ(Inputs(setup), kIdleInputs);
        EXPECT_TRUE(setup.LogoRubberBand.Shown());
        EXPECT_EQ(setup.TimeRubberBand.Shown(), row.spec.clock);
        EXPECT_FALSE(logo.HoldsLayer());
        EXPECT_TRUE(logo.LayerButton()->isEnabled());

        ASSERT_TRUE(card_->Collect());
        const std::vector<Pixel32> taken = TakenAtLogo(card_->Pictures(0));
        ASSERT_GE(taken.size(), row.taken.size() + 1);
        EXPECT_EQ(std::vector<Pixel32>(taken.begin(), taken.begin() + std::ptrdiff_t(row.taken.size())), row.taken);
        EXPECT_EQ(taken.back(), 0u) << "the end cleared the logo's place";
    }
}

// --- while a play runs --------------------------------------------------

// During "Show" only Stop, the view and the layer box take input, and the
// layer box still moves the logo; during "On Air" only Stop and the view,
// and a pick that gets through leaves the layer. Esc, the close box,
// done() and a click on btClose leave the window open and the play going
// on. After Stop the window closes as always.
TEST_F(SetupPlayTest, WhileAPlayRunsOnlyStopAndTheViewTakeInputAndTheWindowStaysOpen)
{
    struct Row {
        const char* name;
        bool onAir;
        const char* inputs;
    };
    const Row rows[] = {
        {"Show", false, "cbLayer Stop Logo"},
        {"On Air", true, "Stop Logo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        seen_.clear();
        ASSERT_NO_FATAL_FAILURE(Start(true));
        TLogoFrame& logo = Add({.frames = 3, .loop = true});
        TSetup& setup = Open(logo, false);
        // The play goes on: another frame in the view, or more written to the layer.
        const auto goesOn = [&] {
            if (!row.onAir) {
                const std::size_t before = seen_.size();
                for (int guard = 0; seen_.size() == before && guard < 100; ++guard)
                    if (!Advance()) return false;
                return seen_.size() > before && setup.Previewing();
            }
            return WaitForWrites(logo.Layer->Number(), 2) && setup.OnAirPlaying();
        };
        const int result = RunModal(setup, [&](QDialog& dialog) {
            QTest::mouseClick(row.onAir ? setup.btOnAir : setup.btShow, Qt::LeftButton);
            ASSERT_TRUE(row.onAir ? setup.OnAirPlaying() : setup.Previewing());
            EXPECT_EQ(Inputs(setup), row.inputs);

            emit setup.cbLayer->activated(1);
            EXPECT_EQ(logo.Layer->Number(), row.onAir ? 0 : 1) << "the layer box during the play";
            EXPECT_TRUE(goesOn());

            const std::vector<std::pair<const char*, std::function<void()>>> closes = {
                {"Esc", [&] { PressKey(dialog, Qt::Key_Escape); }},
                {"the close box", [&] { ClickCloseBox(dialog); }},
                {"done()", [&] { setup.done(mrCancel); }},
                {"btClose", [&] { QTest::mouseClick(setup.btClose, Qt::LeftButton); }},
            };
            for (const auto& [way, close] : closes) {
                SCOPED_TRACE(way);
                close();
                QCoreApplication::processEvents();
                ASSERT_TRUE(setup.isVisible()) << "the window closed during the play";
                EXPECT_TRUE(goesOn()) << "the play did not go on";
                EXPECT_EQ(Inputs(setup), row.inputs);
            }

            QTest::mouseClick(setup.Stop, Qt::LeftButton);
            StepToEnd();
            ASSERT_EQ(Inputs(setup), kIdleInputs);
            QTest::mouseClick(setup.btClose, Qt::LeftButton);
        });
        EXPECT_EQ(result, mrCancel) << "the window closes through btClose after the play";
        EXPECT_FALSE(setup.Previewing());
        EXPECT_FALSE(setup.OnAirPlaying());
    }
}

// A stop signal ends a looping play, "Show" or "On Air", and closes the
// window: the play's end has run, nothing plays any more.
TEST_F(SetupPlayTest, EndBySignalStopsALoopingPlayAndClosesTheWindow)
{
    for (const bool onAir : {false, true}) {
        SCOPED_TRACE(onAir ? "On Air" : "Show");
        TearDown();
        seen_.clear();
        ASSERT_NO_FATAL_FAILURE(Start(true));
        TLogoFrame& logo = Add({.frames = 3, .loop = true, .previewFrame = 1});
        TSetup& setup = Open(logo, false);
        const int result = RunModal(setup, [&](QDialog&) {
            QTest::mouseClick(onAir ? setup.btOnAir : setup.btShow, Qt::LeftButton);
            if (onAir) {
                ASSERT_TRUE(WaitForWrites(0, 4));
            } else {
                for (int i = 0; i < 5; ++i) ASSERT_TRUE(Advance(20));
                ASSERT_EQ(seen_.size(), 3u);
            }
            ASSERT_TRUE(onAir ? setup.OnAirPlaying() : setup.Previewing());
            setup.EndBySignal();
        });
        EXPECT_EQ(result, mrCancel);
        EXPECT_FALSE(setup.isVisible());
        EXPECT_FALSE(setup.Previewing());
        EXPECT_FALSE(setup.OnAirPlaying());
        EXPECT_EQ(setup.PreviewSound(), nullptr);
        EXPECT_EQ(logo.VideoThread(), nullptr);
        EXPECT_FALSE(logo.HoldsLayer());
        EXPECT_EQ(logo.LogoState(), TLogoFrame::State::Idle);
        if (!onAir) {
            EXPECT_EQ(setup.LogoLayer.Bitmap().PixelAt(0, 0), FrameMark(1)) << "the preview frame is back";
        }
    }
}

}   // namespace

int main(int argc, char** argv)
{
    PrivateBus bus;
    return RunWidgetTests(argc, argv);
}

#if defined(__SANITIZE_THREAD__)
// Qt and the D-Bus library hand work between threads of their own (the
// main window's message filter on the session bus, the raster engine's
// thread pool painting the editor's view) under locks that ThreadSanitizer
// does not see, as neither is instrumented; their memory calls would read as
// races. The checks stay on for everything built here, the playout thread
// and its calls onto this thread among it.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif
