// Playing a logo on real shared memory, with the real card-output stand-in
// as the witness: its dumps are the complete, ordered record of what each
// play wrote. Stills written or faded in at once, animations and clocks
// written by their playout thread, the end of a play, the stop path, a play
// that waits for its decode, the play's own copy of the button's settings
// and frames, and the sound it started.

#include "clock/NewFontDialog.h"
#include "clock/TimeLayer.h"
#include "clock/TimeStream.h"
#include "link/Fades.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/DecodeWorker.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "logos/VideoThread.h"
#include "platform/Registry.h"
#include "platform/SharedMemory.h"
#include "platform/Tick.h"
#include "platform/UiInvoker.h"
// The allocation count replaces operator new and delete; ThreadSanitizer
// keeps its own, and the threaded build goes without that test.
#if !defined(__SANITIZE_THREAD__)
#include "support/AllocationGuard.h"
#endif
#include "support/CardDumps.h"
#include "support/LogoRig.h"
#include "support/LoggedProcess.h"
#include "support/SoundFixtures.h"
#include "support/TempRegistry.h"
#include "support/WaitFor.h"
#include "support/WidgetTests.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The layers' size, and where a logo's frames lie.
constexpr int kW = 96, kH = 64;
constexpr int kX = 4, kY = 4, kFw = 16, kFh = 8;
constexpr Rect32 kFrameRect{kX, kY, kX + kFw, kY + kFh};
// The clock's box (its trailer).
constexpr int kClockLeft = 30, kClockTop = 30, kClockWidth = 60, kClockHeight = 20;

QByteArray ClockStream(const QByteArray& format)
{
    return TNewFontDialog().SaveToStream() +
           WriteTimeTrailer({kClockWidth, kClockLeft, kClockTop, kClockHeight, format});
}

// Where the clock of ClockStream draws, as the playout's own clock sees it.
Rect32 ClockRect()
{
    QByteArray stream = ClockStream("hh:mm:ss.ff");
    return TTimeLayer(&stream, false, false).GetRect();
}

void SetMixerSpeed(std::int32_t value)
{
    TNtRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kCardSettingsKey, true));
    ASSERT_TRUE(reg.WriteInteger("MixerSpeed", value));
}

// A picture of the layer's size: 0, with the given rectangles filled.
TBitmap32 Picture(std::initializer_list<std::pair<Rect32, Pixel32>> fills = {})
{
    TBitmap32 b(kW, kH);
    b.Clear(0);
    for (const auto& [rect, colour] : fills) b.FillRect(rect, colour);
    return b;
}

bool AllZeroIn(const TBitmap32& b, const Rect32& r)
{
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (b.PixelAt(x, y) != 0) return false;
    return true;
}

bool AllZeroOutside(const TBitmap32& b, const Rect32& a, const Rect32& c = {})
{
    auto inside = [](const Rect32& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (!inside(a, x, y) && !inside(c, x, y) && b.PixelAt(x, y) != 0) return false;
    return true;
}

bool Uniform(const TBitmap32& b, const Rect32& r, Pixel32 colour)
{
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (b.PixelAt(x, y) != colour) return false;
    return true;
}

// The four layers in a namespace of their own, their working pictures, a
// settings store (MixerSpeed), a folder for the logos' files and, when
// asked, the stand-in reading greedily with its dumps.
class PlayRig {
public:
    explicit PlayRig(bool reader = true, int width = kW, int height = kH) : layers_(width, height)
    {
        ok_ = layers_.Ok();
        sound::StartMediaFramework();
        CreateOutputBitmaps();
        if (ok_ && reader) {
            card_.emplace(true);
            ok_ = card_->Ok();
        }
    }
    ~PlayRig()
    {
        buttons_.clear();   // every play ends before the pictures and the layers go
        FreeOutputBitmaps();
    }
    PlayRig(const PlayRig&) = delete;
    PlayRig& operator=(const PlayRig&) = delete;

    bool Ok() const { return ok_; }
    TMemoryLayer& Layer(int i) { return *MemoryLayers()[std::size_t(i)]; }
    CardDumps& Card() { return *card_; }
    QString Folder() const { return files_.path(); }

    // A button on layer `layer` at (kX, kY), its frames kFw x kFh of the
    // given colours decoded in full (none: no frames).
    TLogoFrame& Button(int layer, const std::vector<Pixel32>& colours, int fw = kFw, int fh = kFh)
    {
        auto button = std::make_unique<TLogoFrame>(&owner_, &Layer(layer));
        button->X = kX;
        button->Y = kY;
        button->LoopToEnd = false;
        if (!colours.empty()) {
            const QString name = QStringLiteral("logo%1_").arg(buttons_.size());
            button->SetFileName(WriteSequence(files_.path(), name, colours, fw, fh));
            Decode(*button);
        }
        buttons_.push_back(std::move(button));
        return *buttons_.back();
    }

    // Gives the button a sound of `seconds` that streams into the shared
    // audio memory (the layer's "StreamLabs" route).
    void GiveSound(TLogoFrame& button, double seconds)
    {
        button.Layer->SetAudioDevice("StreamLabs");
        const std::filesystem::path wav =
            (files_.path() + QStringLiteral("/sound%1.wav").arg(sounds_++)).toStdString();
        ASSERT_TRUE(sound::WriteWav(wav, 48000, 2, 16, sound::Sine(48000, 2, seconds, 440, 0.2)));
        button.AudioEnabled = true;
        button.SetSoundFile(QString::fromStdString(wav.string()));
    }

    static void Decode(TLogoFrame& button, bool all = true)
    {
        bool done = false;
        button.LoadFrames(nullptr, all, [&](const LoadResult&) { done = true; });
        ASSERT_TRUE(RunEventsUntil([&] { return done; }));
    }

    // Pictures written to layer i so far (the stand-in stops).
    std::vector<TBitmap32> Written(int i)
    {
        EXPECT_TRUE(card_->Collect());
        return card_->Pictures(i);
    }

    // Dumps seen in the folder so far, all layers.
    int DumpsSoFar() const
    {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(card_->Folder().toStdString())) ++n;
        return n;
    }

    void Destroy(TLogoFrame& button)
    {
        for (auto it = buttons_.begin(); it != buttons_.end(); ++it)
            if (it->get() == &button) {
                buttons_.erase(it);
                return;
            }
    }

private:
    TempRegistry registry_;
    LayerRig layers_;
    std::optional<CardDumps> card_;
    QTemporaryDir files_;
    QWidget owner_;
    std::vector<std::unique_ptr<TLogoFrame>> buttons_;
    int sounds_ = 0;
    bool ok_ = false;
};

// Plays and waits for OnDone; the number of OnDone calls.
struct Played {
    int ends = 0;
    QThread* on = nullptr;
};

void PlayToEnd(TLogoFrame& button, Played& played)
{
    button.Play([&](TLogoFrame*) {
        ++played.ends;
        played.on = QThread::currentThread();
    });
    ASSERT_TRUE(RunEventsUntil([&] { return played.ends > 0; }));
}

// Plays, lets it write until the stand-in has dumped `dumps` pictures in
// all, then runs the stop path.
void PlayAndStop(PlayRig& rig, TLogoFrame& button, Played& played, int dumps,
                 const std::function<void()>& during = {})
{
    button.Play([&](TLogoFrame*) {
        ++played.ends;
        played.on = QThread::currentThread();
    });
    ASSERT_TRUE(RunEventsUntil([&] { return rig.DumpsSoFar() >= dumps; }));
    if (during) during();
    button.StopPlay();
    EXPECT_EQ(played.ends, 1) << "the stop path returns after OnDone";
    EXPECT_EQ(button.VideoThread(), nullptr);
}

// --- plays that end by themselves, as tables of the pictures written ------

struct EndCase {
    const char* name;
    std::function<void(PlayRig&, std::vector<TBitmap32>& expected, bool& onAir)> run;
};

std::vector<TBitmap32> FramesAt(const std::vector<Pixel32>& colours, const TBitmap32& under)
{
    std::vector<TBitmap32> pictures;
    for (Pixel32 c : colours) {
        TBitmap32 p = under;
        p.FillRect(kFrameRect, c);
        pictures.push_back(std::move(p));
    }
    return pictures;
}

std::vector<Pixel32> Marks(int count)
{
    std::vector<Pixel32> colours;
    for (int i = 0; i < count; ++i) colours.push_back(FrameMark(i));
    return colours;
}

const std::vector<EndCase> kEndCases = {
    {"TwentyFiveFramesLoopToEndKeepTheLastOnAir",
     [](PlayRig& rig, std::vector<TBitmap32>& expected, bool& onAir) {
         TLogoFrame& logo = rig.Button(0, Marks(25));
         logo.LoopToEnd = true;
         Played played;
         PlayToEnd(logo, played);
         expected = FramesAt(Marks(25), Picture());
         onAir = logo.OnAir();
     }},
    {"WithoutLoopToEndATwentySixthWriteClearsTheRectangle",
     [](PlayRig& rig, std::vector<TBitmap32>& expected, bool& onAir) {
         TLogoFrame& logo = rig.Button(0, Marks(25));
         Played played;
         PlayToEnd(logo, played);
         expected = FramesAt(Marks(25), Picture());
         expected.push_back(Picture());
         onAir = !logo.OnAir();   // expected off air
     }},
    {"LoopToEndWithAnEmptyLastFrameGoesOffAir",
     [](PlayRig& rig, std::vector<TBitmap32>& expected, bool& onAir) {
         const std::vector<Pixel32> colours{FrameMark(0), FrameMark(1), 0};
         TLogoFrame& logo = rig.Button(0, colours);
         logo.LoopToEnd = true;
         Played played;
         PlayToEnd(logo, played);
         expected = FramesAt(colours, Picture());
         onAir = !logo.OnAir();   // expected off air: report "on air" when it is
     }},
    {"AnAnimationOnAnActiveLayerLeavesThePictureUnderIt",
     [](PlayRig& rig, std::vector<TBitmap32>& expected, bool& onAir) {
         const Pixel32 red = MakePixel(200, 0, 0);
         TLogoFrame& still = rig.Button(0, {red}, 8, 8);
         still.X = 60;
         still.Y = 10;
         Played first;
         PlayToEnd(still, first);
         const TBitmap32 under = Picture({{{60, 10, 68, 18}, red}});
         TLogoFrame& logo = rig.Button(0, Marks(3));
         Played played;
         PlayToEnd(logo, played);
         expected = {under};
         for (auto& p : FramesAt(Marks(3), under)) expected.push_back(std::move(p));
         expected.push_back(under);   // only its own rectangle cleared
         onAir = still.OnAir() && !logo.OnAir();
     }},
    {"AStillTakenAgainWhileOnAirIsWrittenOnceWithoutAFade",
     [](PlayRig& rig, std::vector<TBitmap32>& expected, bool& onAir) {
         SetMixerSpeed(2);
         const Pixel32 red = MakePixel(200, 0, 0), blue = MakePixel(0, 0, 200);
         TLogoFrame& first = rig.Button(0, {red});
         Played a;
         PlayToEnd(first, a);   // inactive layer: 2 pictures fading in, then the still
         TLogoFrame& second = rig.Button(0, {blue});
         Played b;
         PlayToEnd(second, b);   // 2 fading out, 2 fading in, the still
         Played c;
         PlayToEnd(second, c);   // on air: once, no fade
         std::vector<TBitmap32> written = rig.Written(0);
         // The faded pictures are the fades' own business: here their number
         // and the pictures the fades end on.
         const TBitmap32 redOnly = Picture({{kFrameRect, red}}), blueOnly = Picture({{kFrameRect, blue}});
         EXPECT_EQ(written.size(), 3u + 5u + 1u);
         if (written.size() == 9u) {
             EXPECT_TRUE(SamePicture(written[2], redOnly));
             EXPECT_TRUE(SamePicture(written[7], blueOnly));
             EXPECT_TRUE(SamePicture(written[8], blueOnly));
         }
         expected = written;   // checked above
         onAir = second.OnAir();
     }},
    {"AnAppendStillIsDrawnOverTheWorkingPictureAndWrittenOnce",
     [](PlayRig& rig, std::vector<TBitmap32>& expected, bool& onAir) {
         const Pixel32 red = MakePixel(200, 0, 0), green = MakePixel(0, 200, 0);
         TLogoFrame& first = rig.Button(0, {red});
         Played a;
         PlayToEnd(first, a);
         TLogoFrame& append = rig.Button(0, {green}, 8, 8);
         append.X = 40;
         append.Y = 20;
         append.Append = true;
         Played b;
         PlayToEnd(append, b);
         expected = {Picture({{kFrameRect, red}}), Picture({{kFrameRect, red}, {{40, 20, 48, 28}, green}})};
         onAir = first.OnAir() && append.OnAir();
     }},
    {"ALogoWithoutFramesOrClockFadesItsLayerToEmpty",
     [](PlayRig& rig, std::vector<TBitmap32>& expected, bool& onAir) {
         const Pixel32 red = MakePixel(200, 0, 0);
         TLogoFrame& first = rig.Button(0, {red});
         Played a;
         PlayToEnd(first, a);
         TLogoFrame& missing = rig.Button(0, {});
         missing.SetFileName(rig.Folder() + QStringLiteral("/gone.png"));
         PlayRig::Decode(missing);
         ASSERT_EQ(missing.FrameCount(), 0);
         Played b;
         PlayToEnd(missing, b);
         expected = {Picture({{kFrameRect, red}}), Picture()};
         onAir = !missing.OnAir() && b.ends == 1;
     }},
};

class PlayEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(PlayEnds, WritesThesePictures)
{
    // A stand-in that stalls past the slot wait on a loaded machine has
    // its newest picture replaced: such a run (fewer pictures than expected) is run
    // again, at most three times. Any other difference fails at once.
    for (int run = 1; run <= 3; ++run) {
        PlayRig rig;
        ASSERT_TRUE(rig.Ok());
        std::vector<TBitmap32> expected;
        bool onAir = false;
        GetParam().run(rig, expected, onAir);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(onAir) << "the on-air flags after the play";
        const std::vector<TBitmap32> written = rig.Written(0);
        if (written.size() < expected.size() && run < 3) continue;
        ASSERT_EQ(written.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(SamePicture(written[k], expected[k])) << "picture " << k;
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, PlayEnds, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- plays that run until stopped ---------------------------------------------

TEST(PlayStops, ALoopStoppedClearsFrameZerosRectangleAndStopsItsSound)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, Marks(3));
    logo.Loop = true;
    rig.GiveSound(logo, 0.5);
    Played played;
    PlayAndStop(rig, logo, played, 8, [&] { EXPECT_FALSE(rig.Layer(0).Audio1().Empty()) << "its sound plays"; });
    EXPECT_EQ(played.on, QCoreApplication::instance()->thread());
    EXPECT_TRUE(rig.Layer(0).Audio1().Empty()) << "the looping logo's sound ends with it";
    EXPECT_FALSE(logo.OnAir());
    const auto written = rig.Written(0);
    ASSERT_GE(written.size(), 8u);
    for (std::size_t k = 0; k + 1 < written.size(); ++k)
        EXPECT_TRUE(SamePicture(written[k], Picture({{kFrameRect, FrameMark(int(k % 3))}}))) << "picture " << k;
    EXPECT_TRUE(SamePicture(written.back(), Picture()));
}

TEST(PlayStops, ThreeFramesAndAClockRepeatTheLastUnderTheRunningClock)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    const Rect32 clock = ClockRect();
    ASSERT_FALSE(clock.Empty());
    TLogoFrame& logo = rig.Button(0, Marks(3));
    logo.LoopToEnd = true;
    logo.TimeStream = ClockStream("hh:mm:ss.ff");
    logo.SetTimeEnabled(true);
    Played played;
    PlayAndStop(rig, logo, played, 7);
    EXPECT_TRUE(logo.OnAir()) << "frame 2 stays on air";
    const auto written = rig.Written(0);
    ASSERT_GE(written.size(), 7u);
    // Every pass: the frame (frames 0, 1, 2, then 2 again), the clock in its box, nothing else.
    for (std::size_t k = 0; k + 1 < written.size(); ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        EXPECT_TRUE(Uniform(written[k], kFrameRect, FrameMark(std::min(int(k), 2))));
        EXPECT_FALSE(AllZeroIn(written[k], clock)) << "the clock is drawn";
        EXPECT_TRUE(AllZeroOutside(written[k], kFrameRect, clock));
    }
    // The end: the clock's box cleared, the last frame left (LoopToEnd).
    EXPECT_TRUE(SamePicture(written.back(), Picture({{kFrameRect, FrameMark(2)}})));
}

TEST(PlayStops, AClockOnlyLogoDrawsOnlyTheClockAndClearsItAtTheEnd)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    const Rect32 clock = ClockRect();
    TLogoFrame& logo = rig.Button(1, {});
    logo.TimeStream = ClockStream("hh:mm:ss.ff");
    logo.SetTimeEnabled(true);
    Played played;
    PlayAndStop(rig, logo, played, 5);
    EXPECT_FALSE(logo.OnAir());
    const auto written = rig.Written(1);
    ASSERT_GE(written.size(), 5u);
    for (std::size_t k = 0; k + 1 < written.size(); ++k) {
        EXPECT_FALSE(AllZeroIn(written[k], clock)) << "picture " << k;
        EXPECT_TRUE(AllZeroOutside(written[k], clock)) << "picture " << k;
    }
    EXPECT_TRUE(SamePicture(written.back(), Picture()));
    EXPECT_TRUE(rig.Written(0).empty());
}

// After a stop with LoopToEnd, what stays on air is the frame last
// written, whatever the last frame of the logo holds. With no reader the
// passes write into the free slots at once and the next pass waits out the
// slot wait: the stop comes during that wait, so the frame at the index of
// the free-slot count is the last written.
TEST(PlayStops, LoopToEndJudgesOnAirByTheFrameLastWritten)
{
    const Pixel32 a = FrameMark(1);
    struct Row {
        const char* name;
        Pixel32 lastWritten, lastFrame;
        bool onAir;
    };
    for (const Row& row : {Row{"the frame left shows, the last frame is empty", a, 0, true},
                           Row{"the frame left is empty, the last frame shows", 0, a, false}}) {
        SCOPED_TRACE(row.name);
        PlayRig rig(false);
        ASSERT_TRUE(rig.Ok());
        TMemoryLayer& layer = rig.Layer(0);
        // The pictures that go in before the ring is full (nobody reads);
        // the stop comes while the next pass waits for room, so the frame
        // last written is the last of these or the one after it: both are
        // lastWritten.
        const int room = (layer.GetReadIndex() - layer.GetWriteIndex() + layer.SlotCount()) % layer.SlotCount();
        ASSERT_GT(room, 0);
        std::vector<Pixel32> frames(std::size_t(room + 2), a);
        frames[std::size_t(room - 1)] = frames[std::size_t(room)] = row.lastWritten;
        frames.back() = row.lastFrame;
        TLogoFrame& logo = rig.Button(0, frames);
        logo.Loop = true;
        logo.LoopToEnd = true;
        Played played;
        logo.Play([&](TLogoFrame*) { ++played.ends; });
        ASSERT_TRUE(WaitFor([&] { return !layer.HasRoom(); }));
        logo.StopPlay();
        EXPECT_EQ(played.ends, 1);
        EXPECT_EQ(logo.OnAir(), row.onAir);
    }
}

// --- the stop path -------------------------------------------------------------

// The thread's end waits in Invoke for the user-interface thread while the
// stop path waits for the thread. Stopped at every moment of a short play:
// OnDone runs once, on the user-interface thread, the stop returns after it,
// and an input event posted before the stop runs only after it.
TEST(StopPath, StopsAtAnyMomentRunOnDoneOnceAndNoInputInside)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, Marks(2));
    QObject receiver;
    QThread* ui = QCoreApplication::instance()->thread();
    for (int round = 0; round < 500; ++round) {
        int ends = 0;
        QThread* on = nullptr;
        bool input = false;
        logo.Play([&](TLogoFrame*) {
            ++ends;
            on = QThread::currentThread();
        });
        QMetaObject::invokeMethod(&receiver, [&] { input = true; }, Qt::QueuedConnection);
        if (round % 4 == 1) std::this_thread::yield();
        if (round % 4 == 2) SleepMs(1);
        if (round % 4 == 3) WaitFor([&] { return UiInvoker::Shared().Queued() > 0 || logo.VideoThread()->Ended(); }, 2000, 0);
        logo.StopPlay();
        ASSERT_EQ(ends, 1) << "round " << round;
        ASSERT_EQ(on, ui);
        ASSERT_FALSE(input) << "round " << round << ": input ran inside the stop";
        ASSERT_EQ(logo.VideoThread(), nullptr);
        QCoreApplication::processEvents();
        ASSERT_TRUE(input);
        ASSERT_EQ(ends, 1);
    }
}

// A call served while the stop path waits may start the next play of the
// same logo (another logo's end-of-play handler taking it): the stopped
// thread still ends, and the new play runs until its own stop. With no
// reader, logo A spends each pass waiting out the slot wait; logo B's
// OnDone, which plays A, is waiting to be served when A is stopped.
TEST(StopPath, APlayStartedFromInsideTheStopDoesNotKeepTheOldOneRunning)
{
    PlayRig rig(false);
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& a = rig.Button(0, Marks(3));
    a.Loop = true;
    TLogoFrame& b = rig.Button(1, Marks(2));
    b.LoopToEnd = true;   // its first call onto this thread is its OnDone
    int firstEnds = 0, secondEnds = 0, bEnds = 0;
    a.Play([&](TLogoFrame*) { ++firstEnds; });
    b.Play([&](TLogoFrame*) {
        ++bEnds;
        a.Play([&](TLogoFrame*) { ++secondEnds; });
    });
    ASSERT_TRUE(WaitFor([&] { return UiInvoker::Shared().Queued() > 0; })) << "B's OnDone waits";
    // Should the old thread never see its stop, a watchdog ends the wait
    // and says so.
    std::atomic<bool> stopped{false}, rescued{false};
    std::thread watchdog([&] {
        WaitFor([&] { return stopped.load(); }, 20000);
        if (!stopped.load()) {
            rescued = true;
            while (!stopped.load()) {
                a.StopFlag.store(true);
                SleepMs(5);
            }
        }
    });
    a.StopPlay();
    stopped = true;
    watchdog.join();
    EXPECT_FALSE(rescued.load()) << "the stopped thread ran on";
    EXPECT_EQ(bEnds, 1);
    EXPECT_EQ(firstEnds, 1);
    EXPECT_EQ(secondEnds, 0);
    ASSERT_NE(a.VideoThread(), nullptr) << "the play started during the stop runs";
    EXPECT_FALSE(a.VideoThread()->Ended());
    a.StopPlay();
    EXPECT_EQ(secondEnds, 1);
    EXPECT_EQ(firstEnds, 1);
}

// A play's OnDone may play the same logo again: its thread is still
// waiting for that OnDone, so it is not waited for there, and it ends on
// its own once OnDone returns.
TEST(StopPath, AnOnDoneThatPlaysItsLogoAgain)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, Marks(2));
    int firstEnds = 0, secondEnds = 0;
    logo.Play([&](TLogoFrame* f) {
        ++firstEnds;
        f->Play([&](TLogoFrame*) { ++secondEnds; });
    });
    ASSERT_TRUE(RunEventsUntil([&] { return secondEnds == 1; }));
    EXPECT_EQ(firstEnds, 1);
    // Both plays wrote their frames and their clear.
    EXPECT_EQ(rig.Written(0).size(), 6u);
}

TEST(StopPath, APlayEndedByItselfIsFreedByTheNextPlay)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, Marks(2));
    for (int round = 0; round < 2; ++round) {
        Played played;
        PlayToEnd(logo, played);
        EXPECT_EQ(played.ends, 1);
        ASSERT_NE(logo.VideoThread(), nullptr) << "an ended thread stays until the next play frees it";
        EXPECT_TRUE(WaitFor([&] { return logo.VideoThread()->Ended(); }));
    }
    EXPECT_EQ(rig.Written(0).size(), 6u);
}

TEST(StopPath, DestroyingTheButtonDuringALoopEndsThePlayFirst)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, Marks(3));
    logo.Loop = true;
    int ends = 0;
    logo.Play([&](TLogoFrame* f) {
        ++ends;
        EXPECT_EQ(f->FrameCount(), 3) << "the button is whole while its OnDone runs";
    });
    ASSERT_TRUE(RunEventsUntil([&] { return rig.DumpsSoFar() >= 4; }));
    rig.Destroy(logo);
    EXPECT_EQ(ends, 1);
    const auto written = rig.Written(0);
    ASSERT_GE(written.size(), 4u);
    EXPECT_TRUE(SamePicture(written.back(), Picture()));
}

// A layer that did not open paces nothing: the thread keeps the 40 ms grid
// itself (rather than spin), and the play ends as usual.
TEST(StopPath, AnIncompleteLayerPlaysOnItsOwnGrid)
{
    PlayRig rig(false);
    ASSERT_TRUE(rig.Ok());
    MemoryLayers()[3] = TMemoryLayer::Open(QStringLiteral("NoSuchMap"), 3);
    ASSERT_FALSE(rig.Layer(3).Complete());
    CreateOutputBitmaps();
    TLogoFrame& logo = rig.Button(3, Marks(6));
    const std::uint32_t t0 = GetTickCount();
    Played played;
    PlayToEnd(logo, played);
    EXPECT_GE(TickDiff(GetTickCount(), t0), 5u * 40u - 10u) << "six passes on a 40 ms grid";
    EXPECT_FALSE(logo.OnAir());
}

// --- a play uses its own copy of the button -------------------------------------

TEST(PlayCopy, FieldsLayerAndFramesChangedDuringAPlayApplyFromTheNextPlay)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, Marks(3));
    logo.Loop = true;
    int ends = 0;
    logo.Play([&](TLogoFrame*) { ++ends; });
    ASSERT_TRUE(RunEventsUntil([&] { return rig.DumpsSoFar() >= 3; }));
    // Everything the operator or the editor can change, and the frames gone.
    logo.X = 50;
    logo.Y = 40;
    logo.Layer = &rig.Layer(1);
    logo.Loop = false;
    logo.LoopToEnd = true;
    logo.TimeStream = ClockStream("ss");
    logo.SetTimeEnabled(true);
    logo.ClearFrames();
    EXPECT_EQ(logo.FrameCount(), 0);
    ASSERT_TRUE(RunEventsUntil([&] { return rig.DumpsSoFar() >= 6; }));
    logo.SetFileName(WriteSequence(rig.Folder(), QStringLiteral("other"), std::vector<Pixel32>{MakePixel(1, 2, 3)}, 8, 8));
    PlayRig::Decode(logo);   // decoded while the play runs
    ASSERT_TRUE(RunEventsUntil([&] { return rig.DumpsSoFar() >= 9; }));
    logo.StopPlay();
    EXPECT_EQ(ends, 1);
    // Both layer mutexes are free and were never left held.
    for (int i : {0, 1}) {
        NamedMutexLock lock(rig.Layer(i).Mutex());
        EXPECT_TRUE(lock.OwnsLock());
        EXPECT_FALSE(lock.Abandoned()) << "layer " << i;
    }
    const auto written = rig.Written(0);
    ASSERT_GE(written.size(), 9u);
    for (std::size_t k = 0; k + 1 < written.size(); ++k)
        EXPECT_TRUE(SamePicture(written[k], Picture({{kFrameRect, FrameMark(int(k % 3))}}))) << "picture " << k;
    EXPECT_TRUE(SamePicture(written.back(), Picture())) << "the end of the play as it started";
    EXPECT_TRUE(rig.Written(1).empty()) << "nothing went to the layer chosen during the play";
}

// Two plays on one layer (the editor's "On Air" stops nothing): every
// picture written is whole, one frame of one of them.
TEST(PlayCopy, TwoPlaysOnOneLayerNeverWriteAHalfMadePicture)
{
    constexpr int kBigW = 640, kBigH = 360;
    PlayRig rig(true, kBigW, kBigH);
    ASSERT_TRUE(rig.Ok());
    std::vector<Pixel32> reds, blues;
    for (int i = 0; i < 4; ++i) {
        reds.push_back(MakePixel(std::uint8_t(100 + 40 * i), 0, 0));
        blues.push_back(MakePixel(0, 0, std::uint8_t(100 + 40 * i)));
    }
    TLogoFrame& a = rig.Button(0, reds, kBigW, kBigH);
    TLogoFrame& b = rig.Button(0, blues, kBigW, kBigH);
    for (TLogoFrame* logo : {&a, &b}) {
        logo->X = 0;
        logo->Y = 0;
        logo->Loop = true;
        logo->LoopToEnd = true;
    }
    int ends = 0;
    a.Play([&](TLogoFrame*) { ++ends; });
    b.Play([&](TLogoFrame*) { ++ends; });
    ASSERT_TRUE(RunEventsUntil([&] { return rig.DumpsSoFar() >= 40; }));
    a.StopPlay();
    b.StopPlay();
    EXPECT_EQ(ends, 2);
    const auto written = rig.Written(0);
    ASSERT_GE(written.size(), 40u);
    const Rect32 all{0, 0, kBigW, kBigH};
    for (std::size_t k = 0; k < written.size(); ++k)
        EXPECT_TRUE(Uniform(written[k], all, written[k].PixelAt(0, 0))) << "picture " << k << " is half made";
}

// --- sound -----------------------------------------------------------------------

TEST(PlaySound, ALoopingLogosEndStopsItsOwnSoundNotANewerOne)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& looping = rig.Button(0, Marks(3));
    looping.Loop = true;
    rig.GiveSound(looping, 2.0);
    TLogoFrame& other = rig.Button(2, {});
    int ends = 0;
    looping.Play([&](TLogoFrame*) { ++ends; });
    ASSERT_FALSE(rig.Layer(0).Audio1().Empty());
    const std::uint64_t loopSound = rig.Layer(0).Audio1().Generation();
    // A newer sound in the same slot of the same layer, from another logo.
    rig.Layer(0).StartAudio(&other, looping.SoundFile(), 1, false, false);
    const std::uint64_t newer = rig.Layer(0).Audio1().Generation();
    ASSERT_NE(newer, loopSound);
    looping.StopPlay();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(rig.Layer(0).Audio1().Holds(newer)) << "the newer sound plays on";
    rig.Layer(0).StopAudio(1);
}

// A sound file that is missing changes nothing but the sound; a logo that
// does not loop leaves its sound playing after its end.
TEST(PlaySound, AMissingFileStillPlaysThePictureAndANonLoopingSoundPlaysOn)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& silent = rig.Button(0, Marks(2));
    rig.GiveSound(silent, 0.5);
    silent.SetSoundFile(rig.Folder() + QStringLiteral("/gone.wav"));
    Played a;
    PlayToEnd(silent, a);
    EXPECT_TRUE(rig.Layer(0).Audio1().Empty());
    TLogoFrame& sounding = rig.Button(0, Marks(2));
    rig.GiveSound(sounding, 3.0);
    Played b;
    PlayToEnd(sounding, b);
    EXPECT_FALSE(rig.Layer(0).Audio1().Empty()) << "the sound of a logo that does not loop plays to its end";
    rig.Layer(0).StopAudio(1);
    EXPECT_EQ(rig.Written(0).size(), 6u);
}

// --- decoding and playing ------------------------------------------------------------

TEST(PlayDecode, APlayWhileDecodingRunsOnTheNewFramesAndItsDecodeGoesFirst)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, {});
    logo.SetFileName(WriteSequence(rig.Folder(), QStringLiteral("fresh"), Marks(3), kFw, kFh));
    WorkerHold hold;
    // Another task queued before the logo's decode; it notes how many
    // tasks are left when it runs: 1 (itself) once the logo's decode ran.
    std::atomic<bool> otherRan{false};
    std::atomic<int> pendingThen{0};
    DecodeWorker::Shared().Submit(
        [&](const std::atomic<bool>&) {
            pendingThen.store(DecodeWorker::Shared().Pending());
            otherRan.store(true, std::memory_order_release);
        },
        DecodeWorker::Priority::Asked);
    bool decoded = false;
    logo.LoadFrames(nullptr, true, [&](const LoadResult&) { decoded = true; });
    int ends = 0;
    logo.Play([&](TLogoFrame*) { ++ends; });
    EXPECT_EQ(logo.LogoState(), TLogoFrame::State::Decoding);
    hold.Release();
    ASSERT_TRUE(RunEventsUntil([&] { return ends == 1; }));
    EXPECT_TRUE(decoded);
    // Playing lasts until its thread has left OnDone.
    EXPECT_TRUE(RunEventsUntil([&] { return logo.LogoState() == TLogoFrame::State::Idle; }));
    ASSERT_TRUE(WaitFor([&] { return otherRan.load(std::memory_order_acquire); }));
    EXPECT_EQ(pendingThen.load(), 1) << "the decode a play waits for runs first";
    const auto written = rig.Written(0);
    ASSERT_EQ(written.size(), 4u);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(SamePicture(written[std::size_t(k)], Picture({{kFrameRect, FrameMark(k)}})));
}

TEST(PlayDecode, AStopDropsAPlayWaitingForItsDecode)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, {});
    logo.SetFileName(WriteSequence(rig.Folder(), QStringLiteral("fresh"), Marks(3), kFw, kFh));
    rig.GiveSound(logo, 0.5);
    WorkerHold hold;
    bool decoded = false;
    logo.LoadFrames(nullptr, true, [&](const LoadResult&) { decoded = true; });
    int ends = 0;
    logo.Play([&](TLogoFrame*) { ++ends; });
    logo.StopPlay();
    EXPECT_EQ(ends, 1) << "the dropped play's OnDone";
    hold.Release();
    ASSERT_TRUE(RunEventsUntil([&] { return decoded; }));
    EXPECT_EQ(logo.FrameCount(), 3);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(rig.Layer(0).Audio1().Empty()) << "nothing sounds";
    EXPECT_TRUE(rig.Written(0).empty()) << "nothing is written";
}

TEST(PlayDecode, AnAnimationWithReleasedFramesDecodesInFullFirst)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, Marks(5));
    logo.ReleaseFrames();
    ASSERT_LT(int(logo.Frames()->Kept().size()), 5);
    Played played;
    PlayToEnd(logo, played);
    EXPECT_EQ(int(logo.Frames()->Kept().size()), 5);
    const auto written = rig.Written(0);
    ASSERT_EQ(written.size(), 6u);
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(SamePicture(written[std::size_t(k)], Picture({{kFrameRect, FrameMark(k)}})));
}

TEST(PlayDecode, AStopDropsAPlayWaitingForItsFullDecode)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, Marks(5));
    logo.ReleaseFrames();
    WorkerHold hold;
    int ends = 0;
    logo.Play([&](TLogoFrame*) { ++ends; });
    EXPECT_EQ(logo.LogoState(), TLogoFrame::State::Decoding);
    logo.StopPlay();
    EXPECT_EQ(ends, 1);
    hold.Release();
    ASSERT_TRUE(RunEventsUntil([&] { return logo.LogoState() == TLogoFrame::State::Idle; }));
    EXPECT_EQ(int(logo.Frames()->Kept().size()), 5) << "the decode itself ran";
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(rig.Written(0).empty());
}

TEST(PlayDecode, AnAnimationThatCannotKeepEveryFrameIsNotPlayed)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& logo = rig.Button(0, Marks(5));
    logo.ReleaseFrames();
    QString warning;
    logo.OnWarning = [&](const QString& text) { warning = text; };
    logo.MemoryProbe = [] { return kMemoryReserve + 4096; };   // room for two small frames, not five
    Played played;
    PlayToEnd(logo, played);
    EXPECT_EQ(played.ends, 1);
    EXPECT_FALSE(warning.isEmpty());
    EXPECT_FALSE(logo.OnAir());
    EXPECT_TRUE(rig.Written(0).empty());
}

// --- the tool ------------------------------------------------------------------------

// pavrin-button --play plays the logo of a subkey to its end or to the stop,
// and prints its line after OnDone.
TEST(PlayTool, PlaysTheLogoOfItsSubkeyAndStopsItOnRequest)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kLogoSettingsKey + QStringLiteral("\\Logo0"), true));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("FirstLogoFile"),
                                    WriteSequence(rig.Folder(), QStringLiteral("tool"), Marks(3), kFw, kFh)));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("X"), kX));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Y"), kY));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Loop"), 1));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("LoopToEnd"), 0));
    }
    LoggedProcess tool("pavrin-button", {"0", "--play", "--stop-after", "300"});
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Wait(60000), 0) << tool.Output();
    EXPECT_NE(tool.Output().find("Caption=Logo1 Layer=0 GPI=0 X=4 Y=4 PreviewFrame=0 FrameCount=3 Kept=0,1,2 "),
              std::string::npos)
        << tool.Output();
    EXPECT_NE(tool.Output().find(" OnAir=0\n"), std::string::npos) << tool.Output();
    const auto written = rig.Written(0);
    ASSERT_GE(written.size(), 3u) << "it ran until the stop";
    for (std::size_t k = 0; k + 1 < written.size(); ++k)
        EXPECT_TRUE(SamePicture(written[k], Picture({{kFrameRect, FrameMark(int(k % 3))}}))) << "picture " << k;
    EXPECT_TRUE(SamePicture(written.back(), Picture()));

    for (const std::vector<std::string>& args : {std::vector<std::string>{"0", "--stop-after", "10"},
                                                 std::vector<std::string>{"0", "--play", "--stop-after", "soon"}}) {
        LoggedProcess usage("pavrin-button", args);
        EXPECT_EQ(usage.Wait(60000), 2) << usage.Output();
    }
}

// --- DrawFirstFrame ----------------------------------------------------------------

TEST(DrawFirstFrame, DrawsFrameZeroIntoTheWorkingPictureOnlyAndNothingWithoutFrames)
{
    PlayRig rig(false);
    ASSERT_TRUE(rig.Ok());
    TLogoFrame& none = rig.Button(2, {});
    const int start = rig.Layer(2).GetWriteIndex();
    none.DrawFirstFrame();
    {
        const std::lock_guard lock(none.OutputBitmap().lock);
        EXPECT_TRUE(SamePicture(none.OutputBitmap().bitmap, Picture()));
    }
    TLogoFrame& logo = rig.Button(2, Marks(3));
    logo.DrawFirstFrame();
    {
        const std::lock_guard lock(logo.OutputBitmap().lock);
        EXPECT_TRUE(SamePicture(logo.OutputBitmap().bitmap, Picture({{kFrameRect, FrameMark(0)}})));
    }
    EXPECT_EQ(rig.Layer(2).GetWriteIndex(), start) << "nothing is written to the layer";
}

#if !defined(__SANITIZE_THREAD__)
// --- allocation -----------------------------------------------------------------------

// A pass copies its frame and the working picture: it allocates no picture.
TEST(PlayAllocation, APassAllocatesNoPicture)
{
    constexpr int kBigW = 640, kBigH = 360;
    for (bool clock : {false, true}) {
        SCOPED_TRACE(clock ? "with a clock" : "frames only");
        PlayRig rig(true, kBigW, kBigH);
        ASSERT_TRUE(rig.Ok());
        TLogoFrame& logo = rig.Button(0, Marks(4), 320, 180);
        logo.Loop = true;
        if (clock) {
            logo.TimeStream = ClockStream("hh:mm:ss.ff");
            logo.SetTimeEnabled(true);
        }
        logo.Play({});
        ASSERT_TRUE(RunEventsUntil([&] { return rig.DumpsSoFar() >= 3; }));
        int big = 0;
        {
            allocation_guard::Armed guard(64 * 1024);
            const int from = rig.DumpsSoFar();
            ASSERT_TRUE(RunEventsUntil([&] { return rig.DumpsSoFar() >= from + 20; }));
            big = guard.Count();
        }
        logo.StopPlay();
        EXPECT_EQ(big, 0) << "allocations of 64 KiB or more during 20 passes";
    }
}

#endif

}   // namespace

int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}

// --- a layer cut short by another process ----------------------------------

// Another process of the user cuts a layer's header or frame object short
// while the program runs: no take, stop or fade touches the lost pages (a
// bus error otherwise), each play still ends, and the layer is dropped with
// one line.
TEST(CutLayer, NoTakeTouchesTheLostPages)
{
    struct Row {
        const char* what;
        std::function<void(PlayRig&)> act;
    };
    const Pixel32 a = FrameMark(1), b = FrameMark(2);
    const std::vector<Row> rows{
        {"a still taken", [&](PlayRig& rig) {
             TLogoFrame& logo = rig.Button(2, {a});
             Played played;
             logo.Play([&](TLogoFrame*) { ++played.ends; });
             EXPECT_EQ(played.ends, 1);
         }},
        {"an animation taken and stopped", [&](PlayRig& rig) {
             TLogoFrame& logo = rig.Button(2, {a, b, a, b});
             logo.Loop = true;
             Played played;
             logo.Play([&](TLogoFrame*) { ++played.ends; });
             logo.StopPlay();
             EXPECT_EQ(played.ends, 1);
         }},
        {"an animation played to its end, as the editor's On Air plays it", [&](PlayRig& rig) {
             TLogoFrame& logo = rig.Button(2, {a, b, a});
             Played played;
             logo.Play([&](TLogoFrame*) { ++played.ends; });
             EXPECT_TRUE(RunEventsUntil([&] { return played.ends == 1; }));
         }},
        {"Logo Off", [&](PlayRig&) { FadeOutAllLayers(); }},
    };
    for (const char* object : {"Data", ""}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string("PavrinMap2") + object + " cut short, then " + row.what);
            sound::LogCapture log;
            PlayRig rig(false);
            ASSERT_TRUE(rig.Ok());
            WriteRegistryValue(kCardSettingsKey, QStringLiteral("MixerSpeed"), std::int32_t(2));
            rig.Layer(2).SetActive(1);   // the layer shows a picture when it is cut
            const std::string name = std::string("PavrinMap2") + object;
            const int fd = ::open(SharedMemory::SystemPath(name).c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, 0), 0);
            ::close(fd);
            row.act(rig);
            EXPECT_FALSE(rig.Layer(2).Complete());
            EXPECT_EQ(rig.Layer(2).GetActive(), 0);
            EXPECT_EQ(rig.Layer(2).GetAspect(), 0);
            int dropped = 0;
            for (const QString& line : log.Lines()) dropped += line.contains(QStringLiteral("layer 2 dropped"));
            EXPECT_EQ(dropped, 1) << log.Lines().join('\n').toStdString();
        }
    }
}

// --- an Append take while a play runs on its layer ---------------------------

// The window's Append take draws into the working picture while the layer's
// playout thread waits for the layer (here: its mutex, held by another
// writer): the working picture is never held across that wait, so the take
// does not wait for it.
TEST(AppendTake, DrawsWhileThePlayOfItsLayerWaitsForTheLayer)
{
    PlayRig rig;
    ASSERT_TRUE(rig.Ok());
    TMemoryLayer& layer = rig.Layer(0);
    TLogoFrame& loop = rig.Button(0, {FrameMark(1), FrameMark(2), FrameMark(3)});
    loop.Loop = true;
    TLogoFrame& append = rig.Button(0, {FrameMark(4)});
    append.Append = true;
    append.X = kX + 2 * kFw;   // beside the loop's frames
    const std::uint8_t before = layer.GetWriteIndex();
    loop.Play({});
    ASSERT_TRUE(WaitFor([&] { return layer.GetWriteIndex() != before; }));

    // Between this test's threads only: release stores, acquire loads.
    std::atomic<bool> holding{false}, letGo{false}, released{false};
    std::thread writer([&] {
        NamedMutexLock lock(layer.Mutex());
        holding.store(true, std::memory_order_release);
        WaitFor([&] { return letGo.load(std::memory_order_acquire); }, 5000);
        released.store(true, std::memory_order_release);
    });
    ASSERT_TRUE(WaitFor([&] { return holding.load(std::memory_order_acquire); }));
    SleepMs(200);   // the play's next pass is waiting for the mutex by now
    append.DrawFirstFrame();
    const bool drewWhileHeld = !released.load(std::memory_order_acquire);
    letGo.store(true, std::memory_order_release);
    writer.join();
    loop.StopPlay();
    EXPECT_TRUE(drewWhileHeld) << "the take waited for the layer";
    const std::lock_guard lock(append.OutputBitmap().lock);
    EXPECT_EQ(append.OutputBitmap().bitmap.PixelAt(append.X, kY), FrameMark(4));
}
