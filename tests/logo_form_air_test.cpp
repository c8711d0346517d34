// The main window's on-air commands, on a real window offscreen: logo
// buttons with real picture files on real layers read by the card-output
// stand-in, GPI messages as real signals on a session bus of this program's
// own, the warning box answered as the operator would. Then the built
// program itself, taking a logo on a pavrin-gpi message and ending on
// SIGTERM whatever it is doing.

#include "link/LayerHeader.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/FrameSet.h"
#include "logos/LogoDecoding.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "platform/Registry.h"
#include "platform/Tick.h"
#include "platform/WindowMessages.h"
#include "support/BusMessages.h"
#include "support/CardDumps.h"
#include "support/ChildProcess.h"
#include "support/LoggedProcess.h"
#include "support/LogoRig.h"
#include "support/ModalDriver.h"
#include "support/PrivateBus.h"
#include "support/ProgramEnv.h"
#include "support/SoundFixtures.h"
#include "support/TempRegistry.h"
#include "support/WidgetTests.h"
#include "ui/LogoForm.h"
#include "ui/AboutBox.h"
#include "ui/GPIForm.h"
#include "ui/MessageForm.h"
#include "ui/ModalResults.h"
#include "ui/Setup.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace {

constexpr int kW = 720, kH = 576;   // SD layers
constexpr int kFw = 16, kFh = 8;    // every logo's frames

// What a logo button is made as: its layer, its frames (2 and more loop
// until stopped unless told not to), its GPI input and options.
struct LogoSpec {
    int layer = 0;
    int frames = 1;
    std::uint8_t gpi = 0;
    bool inMemory = true;
    bool append = false;
    bool loop = true;
};

class AirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WindowMessagesAvailable()) << "needs a session bus";
        ASSERT_TRUE(layers_.Ok());
        sound::StartMediaFramework();
        RegisterGPIMessage();
        InstanceMessage = RegisterWindowMessage(QStringLiteral("PavrinLogo"));
        bus_ = std::make_unique<BusMessages>();
        if (WithReader()) {
            card_.emplace(true);
            ASSERT_TRUE(card_->Ok());
        }
        MakeForm();
    }
    void TearDown() override
    {
        form_.reset();
        bus_.reset();
    }
    virtual bool WithReader() const { return true; }

    void MakeForm() { ASSERT_TRUE(MakeShownForm(form_, [this](int ms) { delays_.push_back(ms); })); }

    TLogoFrame& Add(const LogoSpec& s)
    {
        form_->AddLogo(false);
        TLogoFrame& logo = *form_->LogoFrames().back();
        const int n = int(form_->LogoFrames().size()) - 1;
        logo.Layer = MemoryLayers()[std::size_t(s.layer)].get();
        logo.X = 8 + 24 * n;
        logo.Y = 8;
        logo.Loop = s.loop && s.frames > 1;
        logo.LoopToEnd = false;
        logo.Append = s.append;
        logo.LoadToMemory = s.inMemory;
        logo.SetGPI(s.gpi);
        logo.SetFileName(WriteSequence(files_.path(), QStringLiteral("logo%1_").arg(n), Colours(n, s.frames), kFw, kFh));
        firstColours_[&logo] = Colours(n, 1)[0];
        if (s.inMemory) {
            bool done = false;
            logo.LoadFrames(nullptr, true, [&](const LoadResult&) { done = true; });
            EXPECT_TRUE(RunEventsUntil([&] { return done; }));
            EXPECT_EQ(logo.FrameCount(), s.frames);
        }
        return logo;
    }

    // The frames' colours of button n, different for every button.
    static std::vector<Pixel32> Colours(int n, int frames)
    {
        std::vector<Pixel32> colours;
        for (int i = 0; i < frames; ++i) colours.push_back(FrameMark(16 * (n + 1) + i));
        return colours;
    }
    Pixel32 FirstColour(const TLogoFrame& logo) const
    {
        const auto it = firstColours_.find(&logo);
        return it != firstColours_.end() ? it->second : 0;
    }

    static Pixel32 At(int layer, int x, int y)
    {
        OutputPicture& picture = OutputBitmaps()[std::size_t(layer)];
        const std::lock_guard lock(picture.lock);
        return picture.bitmap.PixelAt(x, y);
    }
    // The logo's first frame is in its layer's working picture.
    bool Shows(const TLogoFrame& logo) const { return At(logo.Layer->Number(), logo.X, logo.Y) == FirstColour(logo); }
    static bool PictureEmpty(int layer)
    {
        OutputPicture& picture = OutputBitmaps()[std::size_t(layer)];
        const std::lock_guard lock(picture.lock);
        return IsEmptyBitmap(picture.bitmap);
    }
    static bool Runs(const TLogoFrame& logo) { return !logo.StopImage()->isHidden(); }
    static TMemoryLayer& Layer(int i) { return *MemoryLayers()[std::size_t(i)]; }

    void Click(TLogoFrame& logo) { form_->LogoBtnClick(logo.Image32()); }

    void Gpi(std::uint32_t command, std::uint32_t input) { bus_->Gpi(command, input); }
    void GpiAt(std::uint32_t wParam, std::uint32_t time, std::uint32_t pid) { bus_->GpiAt(wParam, time, pid); }
    void Sync() { bus_->Sync(); }

    // A sound that plays on in slot 1 of the layer: streamed, several seconds.
    void StartLongSound(int layer)
    {
        const std::filesystem::path wav = (files_.path() + QStringLiteral("/long%1.wav").arg(layer)).toStdString();
        ASSERT_TRUE(sound::WriteWav(wav, 48000, 2, 16, sound::Sine(48000, 2, 4.0, 440, 0.2)));
        Layer(layer).SetAudioDevice("StreamLabs");
        Layer(layer).StartAudio(form_.get(), QString::fromStdString(wav.string()), 1, false, false);
        ASSERT_FALSE(Layer(layer).Audio1().Empty());
    }

    int CarriedOut(const sound::LogCapture& log) const
    {
        int n = 0;
        for (const QString& line : log.Lines())
            if (line.startsWith(QStringLiteral("GPI command")) && line.contains(QStringLiteral("carried out"))) ++n;
        return n;
    }

    TempRegistry registry_;
    LayerRig layers_{kW, kH};
    std::optional<CardDumps> card_;
    QTemporaryDir files_;
    std::unique_ptr<BusMessages> bus_;
    std::unique_ptr<TLogoForm> form_;
    std::vector<int> delays_;
    std::map<const TLogoFrame*, Pixel32> firstColours_;
};

// --- the GPI command table --------------------------------------------------

TEST_F(AirTest, GpiCommandsReadTheLowBytesOfCommandAndInput)
{
    TLogoFrame& a = Add({.layer = 0, .frames = 3, .gpi = 32});
    TLogoFrame& b = Add({.layer = 1, .frames = 3, .gpi = 1});
    // A misreading takes one of these: input 7 as GPI 8, input 32 as GPI 33.
    TLogoFrame& c = Add({.layer = 2, .frames = 1, .gpi = 8});
    TLogoFrame& d = Add({.layer = 3, .frames = 1, .gpi = 33});
    // The log line names a take's input with the GPI number it takes.
    struct Row {
        const char* name;
        std::uint32_t command, input;
        bool aRunsBefore;
        TLogoFrame* runsAfter;
        const char* logLine;   // its start
    };
    const Row rows[] = {
        {"command 7 input 31 takes the logo with GPI 32", 7, 31, false, &a,
         "GPI command 7 input 31 (GPI 32) carried out: taking logo 0"},
        {"command 254 input 0 takes the logo with GPI 1", 254, 0, false, &b,
         "GPI command 254 input 0 (GPI 1) carried out: taking logo 1"},
        {"command 0x100 input 0x11F reads as 0 and 31", 0x100, 0x11F, false, &a,
         "GPI command 0 input 31 (GPI 32) carried out: taking logo 0"},
        {"input 32 is ignored", 0, 32, false, nullptr, "GPI command 0 input 32 dropped: not a command"},
        {"command 255 input 7 is ignored", 255, 7, true, &a, "GPI command 255 input 7 dropped: not a command"},
        {"command 255 input 0 stops the running logo", 255, 0, true, nullptr,
         "GPI command 255 input 0 carried out: the running logo stopped"},
        {"command 0x1FF input 0x100 reads as 255 and 0 and stops it", 0x1FF, 0x100, true, nullptr,
         "GPI command 255 input 0 carried out: the running logo stopped"},
        {"no logo has GPI 6: nothing happens", 0, 5, true, &a, "GPI command 0 input 5 (GPI 6) dropped: no logo has GPI 6"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form_->BreakLogoExecute();
        ASSERT_EQ(form_->FindRunningFrame(), nullptr);
        if (row.aRunsBefore) {
            Click(a);
            ASSERT_TRUE(Runs(a));
        }
        const sound::LogCapture log("pavrin.ui");
        Gpi(row.command, row.input);
        const QStringList lines = log.Lines().filter(QStringLiteral("GPI command"));
        ASSERT_EQ(lines.size(), 1) << log.Lines().join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromLatin1(row.logLine))) << lines[0].toStdString();
        EXPECT_EQ(form_->FindRunningFrame(), row.runsAfter);
        if (row.runsAfter != nullptr) {
            EXPECT_EQ(row.runsAfter->LogoState(), TLogoFrame::State::Playing);
        }
        EXPECT_FALSE(c.OnAir() || d.OnAir()) << "a still was taken";
        EXPECT_FALSE(form_->CommandRunning());
    }
    form_->BreakLogoExecute();
}

// The same time, wParam and sender as the message last carried out: one
// posting seen twice. Anything else is carried out, a first message at time
// 0 too. Each row on a window of its own (the first message matters).
TEST_F(AirTest, OnlyTheSameMessageAgainIsDropped)
{
    constexpr std::uint32_t kTake = 0x00000000;        // command 0 input 0: the logo with GPI 1
    constexpr std::uint32_t kTakeToo = 0x00010000;     // command 1 input 0: the same logo
    const std::uint32_t me = OwnPid(), other = OwnPid() + 1;
    struct Message {
        std::uint32_t wParam, time, pid;
    };
    struct Row {
        const char* name;
        std::vector<Message> messages;
        int carriedOut;
    };
    const std::vector<Row> rows = {
        {"one posting seen twice", {{kTake, 5000, me}, {kTake, 5000, me}}, 1},
        {"two commands of one time", {{kTake, 5000, me}, {kTakeToo, 5000, me}}, 2},
        {"one time and wParam from two senders", {{kTake, 5000, me}, {kTake, 5000, other}}, 2},
        {"the same message after another one", {{kTake, 5000, me}, {kTake, 5001, me}, {kTake, 5000, me}}, 3},
        {"a first message at time 0", {{kTake, 0, me}}, 1},
        {"a message at time 0 seen twice", {{kTake, 0, me}, {kTake, 0, me}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakeForm();
        TLogoFrame& logo = Add({.layer = 0, .frames = 3, .gpi = 1});
        sound::LogCapture log("pavrin.ui");
        for (const Message& m : row.messages) GpiAt(m.wParam, m.time, m.pid);
        EXPECT_EQ(CarriedOut(log), row.carriedOut) << log.Lines().join('\n').toStdString();
        EXPECT_TRUE(Runs(logo));
        form_->BreakLogoExecute();
    }
}

// --- takes while a logo runs ----------------------------------------------

TEST_F(AirTest, ATakeWhileALogoRunsEndsItFirstThenTakesTheNewOne)
{
    TLogoFrame& running = Add({.layer = 0, .frames = 3, .gpi = 1});
    TLogoFrame& still = Add({.layer = 1, .frames = 1, .gpi = 2});
    TLogoFrame& animation = Add({.layer = 2, .frames = 3, .gpi = 3});
    for (bool byGpi : {false, true}) {
        SCOPED_TRACE(byGpi ? "by GPI" : "by a click");
        auto take = [&](TLogoFrame& logo, std::uint32_t input) {
            if (byGpi) Gpi(0, input);
            else Click(logo);
        };
        for (TLogoFrame* next : {&still, &animation}) {
            Click(running);
            ASSERT_TRUE(Runs(running));
            delays_.clear();
            take(*next, next == &still ? 1 : 2);
            EXPECT_FALSE(Runs(running)) << "its StopImage is hidden";
            EXPECT_EQ(running.LogoState(), TLogoFrame::State::Idle) << "its play ended";
            EXPECT_EQ(At(0, running.X, running.Y), 0u) << "its end cleared its rectangle";
            EXPECT_EQ(form_->SelectedFrame(), next);
            EXPECT_EQ(delays_, byGpi ? std::vector<int>{400} : std::vector<int>{}) << "the pause after the stop";
            if (next == &still) {
                EXPECT_TRUE(still.OnAir());
                EXPECT_TRUE(Shows(still));
                EXPECT_EQ(form_->FindRunningFrame(), nullptr);
            } else {
                EXPECT_EQ(form_->FindRunningFrame(), &animation);
                form_->BreakLogoExecute();
            }
        }
    }
}

TEST_F(AirTest, ATakeOfTheRunningLogoRestartsIt)
{
    TLogoFrame& logo = Add({.layer = 0, .frames = 3, .gpi = 1});
    TMemoryLayer& layer = Layer(0);
    for (bool byGpi : {false, true}) {
        SCOPED_TRACE(byGpi ? "by GPI" : "by a click");
        Click(logo);
        const std::uint8_t first = layer.GetWriteIndex();
        ASSERT_TRUE(RunEventsUntil([&] { return layer.GetWriteIndex() != first; }));
        if (byGpi) Gpi(0, 0);
        else Click(logo);
        EXPECT_TRUE(Runs(logo));
        EXPECT_EQ(logo.LogoState(), TLogoFrame::State::Playing);
        const std::uint8_t again = layer.GetWriteIndex();
        ASSERT_TRUE(RunEventsUntil([&] { return layer.GetWriteIndex() != again; }));
        form_->BreakLogoExecute();
    }
    // What the stand-in took: each play's end (an empty picture) followed by
    // the next play's first frame.
    ASSERT_TRUE(card_->Collect());
    const std::vector<TBitmap32> written = card_->Pictures(0);
    const Pixel32 frame0 = FirstColour(logo);
    int restarts = 0;
    for (std::size_t k = 0; k + 1 < written.size(); ++k)
        if (IsEmptyBitmap(written[k]) && written[k + 1].PixelAt(logo.X, logo.Y) == frame0) ++restarts;
    EXPECT_EQ(restarts, 3) << "two restarts, and the second round's first take after the first round's end";
}

TEST_F(AirTest, AnAppendLogoWhileAnotherRunsIsOnlyDrawnIntoItsWorkingPicture)
{
    TLogoFrame& running = Add({.layer = 0, .frames = 3});
    TLogoFrame& append = Add({.layer = 2, .frames = 1, .gpi = 4, .append = true});
    for (bool byGpi : {false, true}) {
        SCOPED_TRACE(byGpi ? "by GPI" : "by a click");
        form_->LogoOffClick();
        ASSERT_FALSE(append.OnAir());
        Click(running);
        ASSERT_TRUE(Runs(running));
        const std::uint8_t before = Layer(2).GetWriteIndex();
        delays_.clear();
        if (byGpi) Gpi(0, 3);
        else Click(append);
        EXPECT_TRUE(Shows(append));
        EXPECT_TRUE(append.OnAir());
        EXPECT_TRUE(Runs(running)) << "nothing was stopped";
        EXPECT_EQ(form_->SelectedFrame(), &running);
        EXPECT_TRUE(delays_.empty());
        EXPECT_EQ(Layer(2).GetWriteIndex(), before) << "nothing was written to the layer";
        EXPECT_EQ(Layer(2).GetActive(), 0);
        EXPECT_FALSE(form_->CommandRunning());
    }
    form_->BreakLogoExecute();
}

// A still that is not Append clears the on-air flags of the other logos of
// its layer; an Append still and an animation clear none.
TEST_F(AirTest, OnlyAStillThatIsNotAppendTakesTheOtherFlagsOfItsLayer)
{
    TLogoFrame& first = Add({.layer = 1, .frames = 1});
    TLogoFrame& elsewhere = Add({.layer = 2, .frames = 1});
    TLogoFrame& second = Add({.layer = 1, .frames = 1});
    TLogoFrame& append = Add({.layer = 1, .frames = 1, .append = true});
    TLogoFrame& animation = Add({.layer = 1, .frames = 3});
    struct Step {
        TLogoFrame* take;
        std::vector<TLogoFrame*> onAir;
    };
    const Step steps[] = {
        {&first, {&first}},
        {&elsewhere, {&first, &elsewhere}},
        {&second, {&elsewhere, &second}},
        {&append, {&elsewhere, &second, &append}},
        {&animation, {&elsewhere, &second, &append}},
    };
    int k = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(k++));
        Click(*step.take);
        for (TLogoFrame* logo : {&first, &elsewhere, &second, &append}) {
            const bool expected = std::find(step.onAir.begin(), step.onAir.end(), logo) != step.onAir.end();
            EXPECT_EQ(logo->OnAir(), expected) << logo->Caption().toStdString();
        }
    }
    EXPECT_TRUE(Runs(animation));
    form_->BreakLogoExecute();
    EXPECT_TRUE(second.OnAir() && append.OnAir()) << "the layer's picture still shows them after the animation";
}

TEST_F(AirTest, EscWithNothingRunningChangesNothing)
{
    TLogoFrame& still = Add({.layer = 1, .frames = 1});
    Click(still);
    ASSERT_TRUE(still.OnAir());
    StartLongSound(2);
    const std::uint8_t before = Layer(1).GetWriteIndex();
    delays_.clear();
    form_->BreakLogo->trigger();
    Sync();
    EXPECT_TRUE(still.OnAir());
    EXPECT_TRUE(Shows(still));
    EXPECT_EQ(Layer(1).GetWriteIndex(), before);
    EXPECT_EQ(Layer(1).GetActive(), 1);
    EXPECT_FALSE(Layer(2).Audio1().Empty());
    EXPECT_TRUE(delays_.empty());
    EXPECT_FALSE(form_->CommandRunning());
}

// An Esc that closes a drop-down list, the pop-up or the "Logo" menu is the
// list's or the menu's alone: the loop on air plays on. Only an Esc that
// reaches the main window itself stops it. The keys go to the window that
// has the keyboard, as the window system sends them.
TEST_F(AirTest, EscThatClosesAListOrAMenuLeavesTheLoopOnAir)
{
    TLogoFrame& loop = Add({.layer = 0, .frames = 3, .gpi = 1});
    TLogoFrame& other = Add({.layer = 1, .frames = 1});
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    // An Esc to the window that has the keyboard, as the window system sends it.
    auto escape = [](QWindow* keyboard) {
        ASSERT_NE(keyboard, nullptr);
        QTest::keyClick(keyboard, Qt::Key_Escape);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    };
    // The pictures of layer 0 the stand-in has dumped so far (not the one it writes now).
    auto dumped = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(card_->Folder().toStdString())) {
            const std::string name = entry.path().filename().string();
            n += name.rfind("layer0_", 0) == 0 && name.ends_with(".png") ? 1 : 0;
        }
        return n;
    };
    struct Row {
        const char* name;
        std::function<QWidget*()> open;   // opens it; what shows
        bool takenWhileOpen;              // else the loop runs before it opens
    };
    const Row rows[] = {
        {"the layer list",
         [&]() -> QWidget* {
             QTest::mouseClick(other.LayerButton(), Qt::LeftButton);
             return other.CbLayer()->view();
         },
         false},
        {"the pop-up",
         [&]() -> QWidget* {
             form_->ButtonMenu->popup(other.mapToGlobal(QPoint(20, 20)));
             return form_->ButtonMenu;
         },
         false},
        // The menus rest while a logo runs: the menu is open when the loop comes.
        {"the Logo menu",
         [&]() -> QWidget* {
             form_->menuBar()->setActiveAction(form_->LogoMenu->menuAction());
             return form_->LogoMenu;
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.takenWhileOpen) Gpi(0, 0);
        QWidget* shown = row.open();
        ASSERT_TRUE(RunEventsUntil([&] { return shown->isVisible(); }));
        if (row.takenWhileOpen) Gpi(0, 0);
        ASSERT_TRUE(Runs(loop));
        escape(QGuiApplication::focusWindow());
        EXPECT_FALSE(shown->isVisible()) << "the Esc closed it";
        EXPECT_TRUE(Runs(loop)) << "the Esc that closed it stopped the loop";
        // The loop goes on writing, and the stand-in takes it.
        const int before = dumped();
        EXPECT_TRUE(RunEventsUntil([&] { return dumped() >= before + 3; }));
        EXPECT_EQ(loop.LogoState(), TLogoFrame::State::Playing);
        // A menu of the menu bar leaves the bar holding the keyboard; the
        // next Esc is the bar's, which lets it go.
        if (form_->menuBar()->activeAction() != nullptr) {
            escape(QGuiApplication::focusWindow());
            EXPECT_EQ(form_->menuBar()->activeAction(), nullptr);
            EXPECT_TRUE(Runs(loop)) << "the Esc that left the menu bar stopped the loop";
        }
        // The keyboard back at the main window (the offscreen platform
        // leaves it at the closed pop-up): its Esc stops the loop.
        QApplication::setActiveWindow(form_.get());
        escape(form_->windowHandle());
        EXPECT_FALSE(Runs(loop));
        EXPECT_EQ(loop.LogoState(), TLogoFrame::State::Idle);
    }
    // In the dump: per row one unbroken run of the loop's frames, ended by
    // the one stop, that of the Esc which reached the main window.
    ASSERT_TRUE(card_->Collect());
    std::vector<int> runs{0};
    for (const TBitmap32& picture : card_->Pictures(0)) {
        if (IsEmptyBitmap(picture)) runs.push_back(0);
        else ++runs.back();
    }
    ASSERT_EQ(runs.size(), std::size(rows) + 1) << "one stop per row";
    EXPECT_EQ(runs.back(), 0) << "the last picture is the last stop's";
    for (std::size_t k = 0; k < std::size(rows); ++k)
        EXPECT_GE(runs[k], 3) << rows[k].name << ": the frames it played on";
}

TEST_F(AirTest, LogoOffEndsEveryPictureAndFlagButNoSound)
{
    TLogoFrame& running = Add({.layer = 0, .frames = 3, .gpi = 1});
    TLogoFrame& still = Add({.layer = 1, .frames = 1});
    TLogoFrame& append = Add({.layer = 1, .frames = 1, .append = true});
    StartLongSound(2);
    for (bool byGpi : {false, true}) {
        SCOPED_TRACE(byGpi ? "by GPI 255 255" : "by the button");
        Click(still);
        Click(append);
        Click(running);
        ASSERT_TRUE(Runs(running));
        ASSERT_EQ(Layer(1).GetActive(), 1);
        delays_.clear();
        if (byGpi) Gpi(255, 255);
        else form_->LogoOff->click();
        EXPECT_FALSE(Runs(running));
        EXPECT_EQ(running.LogoState(), TLogoFrame::State::Idle);
        EXPECT_EQ(delays_, std::vector<int>{400});
        for (int i = 0; i < layer::kLayerCount; ++i) {
            EXPECT_TRUE(PictureEmpty(i)) << "working picture " << i;
            EXPECT_EQ(Layer(i).GetActive(), 0) << "layer " << i;
        }
        for (const auto& logo : form_->LogoFrames()) EXPECT_FALSE(logo->OnAir()) << logo->Caption().toStdString();
        EXPECT_FALSE(Layer(2).Audio1().Empty()) << "the sound plays on";
    }
    ASSERT_TRUE(card_->Collect());
    const auto written = card_->Pictures(1);
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(IsEmptyBitmap(written.back())) << "layer 1 was faded out";
}

// An animation without LoopToEnd alone on its layer leaves the picture
// empty: every logo of that layer goes off air, those of other layers not.
TEST_F(AirTest, APlayEndingOnAnEmptyPictureTakesTheFlagsOfItsLayer)
{
    TLogoFrame& animation = Add({.layer = 3, .frames = 3, .loop = false});
    TLogoFrame& sameLayer = Add({.layer = 3, .frames = 1});
    TLogoFrame& otherLayer = Add({.layer = 2, .frames = 1});
    sameLayer.SetOnAir(true);
    otherLayer.SetOnAir(true);
    Click(animation);
    ASSERT_TRUE(Runs(animation));
    ASSERT_TRUE(RunEventsUntil([&] { return !Runs(animation); })) << "the play ends by itself";
    EXPECT_TRUE(PictureEmpty(3));
    EXPECT_FALSE(animation.OnAir());
    EXPECT_FALSE(sameLayer.OnAir());
    EXPECT_TRUE(otherLayer.OnAir());
    EXPECT_TRUE(form_->LogoMenu->isEnabled()) << "the end gave the menus back";
}

// A saved animation taken before its start-up decode has ended: whether it
// is a still or an animation is known only from its frames, so the take
// waits for them; it then runs as the running logo, which Esc stops.
TEST_F(AirTest, ALogoTakenDuringItsStartUpDecodeRunsAsTheRunningLogo)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kLogoSettingsKey, true));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("LogoCount"), 1));
        ASSERT_TRUE(reg.OpenKey(kLogoSettingsKey + QStringLiteral("\\Logo0"), true));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("FirstLogoFile"), WriteSequence(files_.path(), QStringLiteral("saved"), 3, kFw, kFh)));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Loop"), 1));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("LoopToEnd"), 0));
    }
    WorkerHold hold;
    MakeForm();
    ASSERT_EQ(form_->LogoFrames().size(), 1u);
    TLogoFrame& logo = *form_->LogoFrames()[0];
    ASSERT_EQ(logo.DecodeState(), TLogoFrame::State::Decoding);
    Click(logo);
    hold.Release();
    ASSERT_TRUE(RunEventsUntil([&] { return !form_->CommandRunning() && logo.LogoState() == TLogoFrame::State::Playing; }));
    EXPECT_EQ(logo.FrameCount(), 3);
    EXPECT_TRUE(Runs(logo));
    EXPECT_TRUE(logo.OnAirImage()->isHidden());
    EXPECT_EQ(form_->FindRunningFrame(), &logo);
    form_->BreakLogo->trigger();
    EXPECT_EQ(logo.LogoState(), TLogoFrame::State::Idle) << "Esc stopped it";
    EXPECT_TRUE(form_->LogoMenu->isEnabled());
}

// --- commands that wait for the one that runs -------------------------------

TEST_F(AirTest, CommandsDuringADecodeWaitAndRunInArrivalOrder)
{
    TLogoFrame& decoded = Add({.layer = 0, .frames = 3, .inMemory = false});
    TLogoFrame& byGpi = Add({.layer = 1, .frames = 1, .gpi = 5});
    TLogoFrame& byClick = Add({.layer = 1, .frames = 1});
    sound::LogCapture log("pavrin.ui");
    WorkerHold hold;
    Click(decoded);
    ASSERT_TRUE(form_->CommandRunning());
    EXPECT_EQ(decoded.LogoState(), TLogoFrame::State::Decoding);
    EXPECT_FALSE(form_->PopupAllowed());
    Gpi(0, 4);
    Click(byClick);
    EXPECT_EQ(form_->QueuedCommands(), 2);
    EXPECT_FALSE(byGpi.OnAir() || byClick.OnAir()) << "nothing ran before the decode's end";
    EXPECT_EQ(CarriedOut(log), 0);
    hold.Release();
    ASSERT_TRUE(RunEventsUntil([&] { return !form_->CommandRunning() && form_->QueuedCommands() == 0; }));
    EXPECT_EQ(CarriedOut(log), 1);
    EXPECT_FALSE(Runs(decoded)) << "the GPI take stopped the decoded logo";
    EXPECT_FALSE(byGpi.OnAir()) << "the click came later and took the layer";
    EXPECT_TRUE(byClick.OnAir());
    EXPECT_TRUE(Shows(byClick));
    EXPECT_EQ(form_->SelectedFrame(), &byClick);
}

// "Logo Off" drops every take still waiting before it. A burst of GPI
// messages sits behind the take that runs (its stop and 400 ms pause hold
// the thread); "Logo Off" then runs as the next command, not after every
// take of the burst. Stops and what comes after it keep their order.
TEST_F(AirTest, LogoOffDropsTheTakesWaitingBeforeIt)
{
    Add({.layer = 0, .frames = 3, .gpi = 1});
    Add({.layer = 1, .frames = 3, .gpi = 2});
    TLogoFrame& still = Add({.layer = 2, .frames = 1, .gpi = 3});
    // The program's own pause: the burst arrives while it holds the thread.
    form_->Delay = [this](int ms) {
        delays_.push_back(ms);
        SleepMs(std::uint32_t(ms));
    };
    using Message = std::pair<std::uint32_t, std::uint32_t>;   // command, input
    const Message stop{255, 0}, logoOff{255, 255};
    std::vector<Message> flood;
    for (int k = 0; k < 200; ++k) flood.push_back({0, std::uint32_t(k % 3)});
    flood.push_back(logoOff);
    struct Row {
        const char* name;
        std::vector<Message> burst;
        int takes;                      // in the burst before "Logo Off"
        std::vector<const char*> then;  // what is carried out after the takes that ran, in order
        bool stillOnAir;                // at the end
    };
    const std::vector<Row> rows = {
        {"200 takes, then Logo Off", flood, 200, {"Logo Off"}, false},
        {"a stop among the takes and a take after Logo Off",
         {{0, 0}, {0, 1}, {0, 0}, stop, {0, 1}, {0, 0}, logoOff, {0, 2}},
         5,
         {"the running logo stopped", "Logo Off", "taking logo 2"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form_->LogoOffClick();
        sound::LogCapture log("pavrin.ui");
        // The burst arrives at once, while the window is busy.
        for (const Message& m : row.burst) bus_->Post(m.first, m.second);
        bus_->Queued();
        Sync();
        ASSERT_TRUE(RunEventsUntil([&] {
            return !form_->CommandRunning() && form_->QueuedCommands() == 0 &&
                   log.Contains(QStringLiteral("carried out: Logo Off"));
        })) << log.Lines().filter(QStringLiteral("GPI command")).size() << " GPI lines";
        const QStringList lines =
            log.Lines().filter(QRegularExpression(QStringLiteral("^GPI command.*(carried out|waiting takes dropped)")));
        // The takes that ran before "Logo Off" came, then the dropped ones in one line.
        int ran = 0;
        while (ran < lines.size() && lines[ran].contains(QStringLiteral("carried out: taking"))) ++ran;
        ASSERT_LT(ran, lines.size());
        const QRegularExpressionMatch dropped =
            QRegularExpression(QStringLiteral("^GPI command 255 input 255: (\\d+) waiting takes dropped$"))
                .match(lines[ran]);
        ASSERT_TRUE(dropped.hasMatch()) << lines.join('\n').toStdString();
        EXPECT_GT(dropped.captured(1).toInt(), 0);
        EXPECT_EQ(ran + dropped.captured(1).toInt(), row.takes) << "every take ran or was dropped";
        ASSERT_EQ(lines.size(), ran + 1 + int(row.then.size())) << lines.join('\n').toStdString();
        for (std::size_t k = 0; k < row.then.size(); ++k)
            EXPECT_TRUE(lines[ran + 1 + int(k)].contains(QString::fromLatin1(row.then[k])))
                << lines[ran + 1 + int(k)].toStdString();
        EXPECT_EQ(form_->FindRunningFrame(), nullptr);
        EXPECT_EQ(still.OnAir(), row.stillOnAir);
        for (int i = 0; i < (row.stillOnAir ? 2 : 3); ++i) {
            EXPECT_TRUE(PictureEmpty(i)) << "working picture " << i;
            EXPECT_EQ(Layer(i).GetActive(), 0) << "layer " << i;
        }
    }
    form_->LogoOffClick();
    // What the stand-in took last on every layer it took anything from: nothing.
    ASSERT_TRUE(card_->Collect());
    for (int i = 0; i < layer::kLayerCount; ++i) {
        const std::vector<TBitmap32> written = card_->Pictures(i);
        if (i == 0 || i == 2) {
            ASSERT_FALSE(written.empty()) << "layer " << i;
        }
        if (!written.empty()) {
            EXPECT_TRUE(IsEmptyBitmap(written.back())) << "layer " << i;
        }
    }
}

// --- GPI commands while a modal window is open ------------------------------

// Runs open(), which shows a modal window now or from the event loop. When
// the window that isIt() names is up, act(it) runs from its loop; act ends
// it. Any other modal window that comes up is handed to step() first
// (once), then ended with Cancel once act has run. Whether act ran.
bool WhileOpen(const std::function<void()>& open, const std::function<bool(QDialog&)>& isIt,
               const std::function<void(QDialog&)>& act, const std::function<void(QDialog&)>& step = {})
{
    bool acted = false, stepped = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        if (!acted && isIt(*dialog)) {
            acted = true;
            act(*dialog);
        } else if (!acted && !stepped && step) {
            stepped = true;
            step(*dialog);
        } else if (acted) {
            dialog->done(mrCancel);
        }
    });
    poll.start();
    open();
    RunEventsUntil([&] { return acted && QApplication::activeModalWidget() == nullptr; });
    return acted;
}

// Every modal window of the program leaves the GPI commands to run as they
// come: a take, a stop and "Logo Off" are each carried out as the message
// is delivered (they wait for nobody), and the window is still open, its
// answer still to come.
TEST_F(AirTest, GpiCommandsAreCarriedOutWhileAModalWindowIsOpen)
{
    TLogoFrame& loop = Add({.layer = 0, .frames = 3, .gpi = 1});
    TLogoFrame& edited = Add({.layer = 2, .frames = 1});
    TLogoFrame& failing = Add({.layer = 1, .frames = 3, .inMemory = false});
    failing.SetFileName(files_.filePath(QStringLiteral("gone0000.png")));
    auto message = [](const char* text) {
        return [text](QDialog& d) {
            auto* box = dynamic_cast<TMessageForm*>(&d);
            return box != nullptr && box->Label1->text().contains(QString::fromLatin1(text));
        };
    };
    auto is = []<typename Window>(Window*) {
        return [](QDialog& d) { return dynamic_cast<Window*>(&d) != nullptr; };
    };
    struct Row {
        const char* name;
        std::function<void()> open;
        std::function<bool(QDialog&)> isIt;
        std::function<void(QDialog&)> step;   // for a window opened from another
    };
    const std::vector<Row> rows = {
        {"a failed take's warning", [&] { Click(failing); }, message("was not taken on air"), {}},
        {"Add new Logo Button ? ", [&] { form_->Add2->trigger(); }, message("Add new Logo Button ? "), {}},
        {"Delete Logo Button : ",
         [&] {
             form_->SelectFrame(&edited);
             form_->DeleteLogo();
         },
         message("Delete Logo Button : "), {}},
        {"GPI in use. Replace?", [&] { form_->GPIClick(&edited); }, message("GPI in use. Replace?"),
         [](QDialog& dialog) {
             auto& gpi = dynamic_cast<TGPIForm&>(dialog);
             QTimer::singleShot(0, &gpi, [&gpi] { gpi.GPIClick(gpi.Panel(1)); });
         }},
        {"the About box", [&] { form_->About2Click(); }, is(static_cast<TAboutBox*>(nullptr)), {}},
        {"the GPI dialog", [&] { form_->GPIClick(&edited); }, is(static_cast<TGPIForm*>(nullptr)), {}},
        {"the editor", [&] { form_->EditFrame(&edited); }, is(static_cast<TSetup*>(nullptr)), {}},
    };
    auto layersOff = [] {
        for (int i = 0; i < layer::kLayerCount; ++i)
            if (Layer(i).GetActive() != 0 || !PictureEmpty(i)) return false;
        return true;
    };
    struct Command {
        std::uint32_t command, input;
        const char* carriedOut;
        std::function<bool()> done;
    };
    const Command commands[] = {
        {0, 0, "GPI command 0 input 0 (GPI 1) carried out: taking logo 0",
         [&] { return Runs(loop) && loop.LogoState() == TLogoFrame::State::Playing; }},
        {255, 0, "GPI command 255 input 0 carried out: the running logo stopped",
         [&] { return !Runs(loop) && loop.LogoState() == TLogoFrame::State::Idle; }},
        {255, 255, "GPI command 255 input 255 carried out: Logo Off", layersOff},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(WhileOpen(
            row.open, row.isIt,
            [&](QDialog& box) {
                for (const Command& c : commands) {
                    SCOPED_TRACE(c.carriedOut);
                    const sound::LogCapture log("pavrin.ui");
                    Gpi(c.command, c.input);
                    // Carried out by the time the bus has delivered the message.
                    EXPECT_TRUE(log.Contains(QString::fromLatin1(c.carriedOut))) << log.Lines().join('\n').toStdString();
                    EXPECT_TRUE(c.done());
                    EXPECT_TRUE(box.isVisible()) << "the window is still open";
                    EXPECT_EQ(QApplication::activeModalWidget(), &box);
                }
                box.done(mrCancel);
            },
            row.step))
            << "the window did not open";
        EXPECT_EQ(form_->LogoFrames().size(), 3u) << "no answer added or deleted a logo";
    }
    // In the dump: one run of the loop's frames per window, each ended.
    ASSERT_TRUE(card_->Collect());
    int runs = 0;
    bool inRun = false;
    const std::vector<TBitmap32> written = card_->Pictures(0);
    for (const TBitmap32& picture : written) {
        const bool empty = IsEmptyBitmap(picture);
        if (!empty && !inRun) ++runs;
        inRun = !empty;
    }
    EXPECT_EQ(runs, int(rows.size()));
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(IsEmptyBitmap(written.back()));
}

// "Delete Logo Button : X" may be open while a GPI command takes X: Yes
// then stops X before it deletes it.
TEST_F(AirTest, ADeleteAnsweredYesAfterAGpiTookTheLogoStopsItFirst)
{
    TLogoFrame& doomed = Add({.layer = 0, .frames = 3, .gpi = 1});
    Add({.layer = 1, .frames = 1});
    form_->SelectFrame(&doomed);
    QString text;
    EXPECT_TRUE(WhileOpen([&] { form_->DeleteLogo(); },
                          [](QDialog& d) { return dynamic_cast<TMessageForm*>(&d) != nullptr; },
                          [&](QDialog& dialog) {
                              auto& box = dynamic_cast<TMessageForm&>(dialog);
                              text = box.Label1->text();
                              Gpi(0, 0);
                              EXPECT_TRUE(Runs(doomed)) << "taken while the question is open";
                              box.ButtonYes->click();
                          }));
    EXPECT_TRUE(text.contains(QStringLiteral("Delete Logo Button : Logo1"))) << text.toStdString();
    ASSERT_TRUE(RunEventsUntil([&] { return !form_->CommandRunning() && form_->QueuedCommands() == 0; }));
    ASSERT_EQ(form_->LogoFrames().size(), 1u) << "the answer was Yes";
    EXPECT_EQ(form_->FindRunningFrame(), nullptr);
    EXPECT_TRUE(PictureEmpty(0)) << "its end cleared its rectangle";
    EXPECT_TRUE(form_->LogoMenu->isEnabled());
}

TEST_F(AirTest, ATakeOfAnEditedLogoIsIgnored)
{
    TLogoFrame& logo = Add({.layer = 1, .frames = 1, .gpi = 5});
    TLogoFrame& running = Add({.layer = 0, .frames = 3});
    Click(running);
    form_->SetEdited(&logo, true);
    Gpi(0, 4);
    Click(logo);
    EXPECT_FALSE(logo.OnAir());
    EXPECT_TRUE(Runs(running)) << "the ignored take stopped nothing";
    EXPECT_FALSE(form_->CommandRunning());
    form_->SetEdited(&logo, false);
    Click(logo);
    EXPECT_TRUE(logo.OnAir());
    EXPECT_FALSE(Runs(running));
}

// --- a take that fails ------------------------------------------------------

// Answers every warning box that opens while it exists, as the operator
// would with OK, and keeps their texts.
class BoxAnswerer {
public:
    BoxAnswerer()
    {
        poll_.setInterval(1);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = dynamic_cast<TMessageForm*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || box == answered_) return;
            answered_ = box;
            texts.push_back(box->Label1->text());
            box->ButtonOk->click();
        });
        poll_.start();
    }
    QStringList texts;

private:
    QTimer poll_;
    QPointer<TMessageForm> answered_;
};

TEST_F(AirTest, AFailedTakeIsShownAndGivesTheMenusBack)
{
    struct Row {
        const char* name;
        bool makeFile;
        const char* says;
    };
    const Row rows[] = {{"the file is missing", false, "is not there"},
                        {"no memory for its frames", true, "could not be decoded"}};
    TLogoFrame& other = Add({.layer = 2, .frames = 1});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TLogoFrame& logo = Add({.layer = 1, .frames = 3, .inMemory = false});
        if (!row.makeFile) logo.SetFileName(files_.filePath(QStringLiteral("gone0000.png")));
        else logo.MemoryProbe = [] { return kMemoryReserve; };
        BoxAnswerer boxes;
        Click(logo);
        // The box opens once the take has ended (a decode's own warning may come first).
        const auto shown = [&] { return boxes.texts.filter(QStringLiteral("was not taken on air")); };
        ASSERT_TRUE(RunEventsUntil(
            [&] { return !form_->CommandRunning() && form_->QueuedCommands() == 0 && !shown().isEmpty(); }))
            << boxes.texts.join('\n').toStdString();
        ASSERT_EQ(shown().size(), 1);
        const QString text = shown().front();
        EXPECT_TRUE(text.contains(logo.FileName() + QStringLiteral(" ") + QLatin1String(row.says))) << text.toStdString();
        for (QAction* action : {form_->LogoMenu->menuAction(), form_->HelpMenu->menuAction(), form_->Add2,
                                form_->Delete1, form_->Set1, form_->Exit2, form_->About2})
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        EXPECT_TRUE(form_->LogoMenu->isEnabled());
        EXPECT_TRUE(form_->HelpMenu->isEnabled());
        EXPECT_TRUE(logo.StopImage()->isHidden());
        EXPECT_TRUE(logo.OnAirImage()->isHidden());
        EXPECT_FALSE(logo.OnAir());
        EXPECT_EQ(logo.LogoState(), TLogoFrame::State::Idle);
        EXPECT_TRUE(form_->PopupAllowed());
        Click(other);
        EXPECT_TRUE(other.OnAir()) << "the next take runs";
    }
}

// A logo kept in memory whose frames did not all fit at its decode has the
// pixels of frame 0 and of its preview frame only. A take of it is refused
// with one line that says why; it never says "taking", nothing reaches its
// layer, it is not decoded again, and what the take took is given back.
TEST_F(AirTest, ATakeOfALogoKeptInMemoryWhoseFramesDidNotAllFitIsRefused)
{
    constexpr int kFrames = 40;
    const std::uint64_t frameBytes = std::uint64_t(kFw) * kFh * 4;
    TLogoFrame& running = Add({.layer = 0, .frames = 3});
    TLogoFrame& logo = Add({.layer = 1, .frames = kFrames, .gpi = 2, .inMemory = false});
    logo.LoadToMemory = true;
    // Room for the decode's ring and two frames, not for all 40.
    logo.MemoryProbe = [=] { return kMemoryReserve + (kDecodeRingSize + 1 + 4) * frameBytes; };
    {
        BoxAnswerer boxes;
        bool decoded = false;
        logo.LoadFrames(nullptr, true, [&](const LoadResult& r) {
            decoded = true;
            EXPECT_EQ(r.memory, MemoryOutcome::FirstAndPreviewKept);
        });
        ASSERT_TRUE(RunEventsUntil([&] { return decoded && !boxes.texts.isEmpty(); }));
        EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("Not enough memory"))) << boxes.texts.front().toStdString();
    }
    ASSERT_EQ(logo.FrameCount(), kFrames);
    ASSERT_LT(logo.Frames()->Kept().size(), std::size_t(kFrames));
    struct Row {
        const char* name;
        std::function<void()> take;
        const char* head;
        bool whileALogoRuns;   // which plays on
    };
    const Row rows[] = {
        {"by GPI", [&] { Gpi(0, 1); }, "GPI command 0 input 1 (GPI 2) not carried out: logo 1", false},
        {"by a click", [&] { Click(logo); }, "click on logo 1 (\"Logo2\") not carried out: logo 1", false},
        {"by GPI while a logo runs", [&] { Gpi(0, 1); }, "GPI command 0 input 1 (GPI 2) not carried out: logo 1", true},
        {"by a click while a logo runs", [&] { Click(logo); }, "click on logo 1 (\"Logo2\") not carried out: logo 1",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.whileALogoRuns) {
            Click(running);
            ASSERT_TRUE(Runs(running));
        }
        const std::shared_ptr<const FrameSet> before = logo.Frames();
        const std::uint8_t writeIndex = Layer(1).GetWriteIndex();
        BoxAnswerer boxes;
        const sound::LogCapture log("pavrin.ui");
        row.take();
        ASSERT_TRUE(RunEventsUntil([&] {
            return !form_->CommandRunning() && form_->QueuedCommands() == 0 && !boxes.texts.isEmpty();
        })) << log.Lines().join('\n').toStdString();
        const QStringList lines = log.Lines();
        EXPECT_TRUE(lines.filter(QStringLiteral("taking")).isEmpty()) << lines.join('\n').toStdString();
        const QStringList said = lines.filter(QString::fromLatin1(row.head));
        ASSERT_EQ(said.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(said.front().contains(QStringLiteral("its 40 frames are not all in memory"))) << said.front().toStdString();
        ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join('\n').toStdString();
        EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("was not taken on air"))) << boxes.texts.front().toStdString();
        EXPECT_EQ(logo.Frames(), before) << "decoded again";
        EXPECT_EQ(logo.LogoState(), TLogoFrame::State::Idle);
        EXPECT_FALSE(Runs(logo));
        EXPECT_TRUE(logo.OnAirImage()->isHidden());
        EXPECT_FALSE(logo.OnAir());
        EXPECT_TRUE(PictureEmpty(1));
        EXPECT_EQ(Layer(1).GetActive(), 0);
        EXPECT_EQ(Layer(1).GetWriteIndex(), writeIndex) << "something was written to its layer";
        EXPECT_EQ(Runs(running), row.whileALogoRuns) << "the refused take stopped the running logo";
        EXPECT_EQ(form_->LogoMenu->isEnabled(), !row.whileALogoRuns);
        form_->BreakLogoExecute();
        EXPECT_TRUE(form_->LogoMenu->isEnabled());
        EXPECT_TRUE(form_->PopupAllowed());
    }
}

// Every on-air command logs one line, whatever it came from: a click, "On
// Air" (Alt+A), Esc, the "Logo Off" button, a GPI message.
TEST_F(AirTest, EveryCommandLogsItsLineOnceWhateverItsOrigin)
{
    TLogoFrame& animation = Add({.layer = 0, .frames = 3, .gpi = 1});
    struct Row {
        const char* name;
        std::function<void()> command;
        const char* line;   // its start
    };
    const Row rows[] = {
        {"a click", [&] { Click(animation); }, "click on logo 0 (\"Logo1\") carried out: taking logo 0 (\"Logo1\")"},
        {"Esc", [&] { form_->BreakLogo->trigger(); }, "Esc carried out: the running logo stopped"},
        {"On Air", [&] {
             form_->SelectFrame(&animation);
             form_->ActionAltA->trigger();
         }, "\"On Air\" on logo 0 (\"Logo1\") carried out: taking logo 0 (\"Logo1\")"},
        {"the Logo Off button", [&] { form_->LogoOff->click(); }, "the \"Logo Off\" button carried out: Logo Off"},
        {"Esc with nothing running", [&] { form_->BreakLogo->trigger(); }, "Esc carried out: nothing runs"},
        {"a GPI take", [&] { Gpi(0, 0); }, "GPI command 0 input 0 (GPI 1) carried out: taking logo 0 (\"Logo1\")"},
        {"GPI Logo Off", [&] { Gpi(255, 255); }, "GPI command 255 input 255 carried out: Logo Off"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const sound::LogCapture log("pavrin.ui");
        row.command();
        ASSERT_TRUE(RunEventsUntil([&] { return !form_->CommandRunning() && form_->QueuedCommands() == 0; }));
        const QStringList lines = log.Lines().filter(QRegularExpression(QStringLiteral(" (carried out|dropped)")));
        ASSERT_EQ(lines.size(), 1) << log.Lines().join('\n').toStdString();
        EXPECT_TRUE(lines.front().startsWith(QString::fromLatin1(row.line))) << lines.front().toStdString();
    }
}

// --- the menus during a play --------------------------------------------------

TEST_F(AirTest, AnAnimationHoldsTheMenusUntilItsEnd)
{
    TLogoFrame& animation = Add({.layer = 0, .frames = 3});
    TLogoFrame& still = Add({.layer = 1, .frames = 1});
    auto held = [&] {
        std::vector<QAction*> actions{form_->LogoMenu->menuAction(), form_->HelpMenu->menuAction(), form_->Add2,
                                      form_->Delete1, form_->Set1, form_->Exit2, form_->About2};
        return actions;
    };
    for (bool endsByItself : {false, true}) {
        SCOPED_TRACE(endsByItself ? "the play ends by itself" : "the play is stopped");
        animation.Loop = !endsByItself;
        Click(animation);
        ASSERT_TRUE(Runs(animation));
        EXPECT_FALSE(form_->LogoMenu->isEnabled());
        EXPECT_FALSE(form_->HelpMenu->isEnabled());
        for (QAction* action : held()) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        EXPECT_TRUE(form_->ActionAltA->isEnabled());
        EXPECT_TRUE(form_->BreakLogo->isEnabled());
        EXPECT_FALSE(form_->PopupAllowed());
        if (endsByItself) ASSERT_TRUE(RunEventsUntil([&] { return !Runs(animation); }));
        else form_->BreakLogo->trigger();
        EXPECT_TRUE(form_->LogoMenu->isEnabled());
        EXPECT_TRUE(form_->HelpMenu->isEnabled());
        for (QAction* action : held()) EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        EXPECT_TRUE(form_->PopupAllowed());
    }
    Click(still);
    EXPECT_TRUE(form_->LogoMenu->isEnabled()) << "a still holds them only for its write";
    EXPECT_TRUE(form_->PopupAllowed());
}

// --- the close --------------------------------------------------------------------

TEST_F(AirTest, ACloseStopsTheRunningLogoAndCloses)
{
    TLogoFrame& animation = Add({.layer = 0, .frames = 3});
    Click(animation);
    ASSERT_TRUE(Runs(animation));
    delays_.clear();
    form_->close();
    ASSERT_TRUE(RunEventsUntil([&] { return form_->isHidden(); }));
    EXPECT_FALSE(Runs(animation));
    EXPECT_EQ(animation.LogoState(), TLogoFrame::State::Idle);
    EXPECT_EQ(delays_, std::vector<int>{400});
}

TEST_F(AirTest, ACloseDuringADecodeWaitsForTheTake)
{
    TLogoFrame& still = Add({.layer = 1, .frames = 1, .inMemory = false});
    {
        WorkerHold hold;
        Click(still);
        ASSERT_TRUE(form_->CommandRunning());
        form_->close();
        Sync();
        EXPECT_FALSE(form_->isHidden());
        EXPECT_EQ(form_->QueuedCommands(), 1);
    }
    ASSERT_TRUE(RunEventsUntil([&] { return form_->isHidden(); }));
    EXPECT_TRUE(still.OnAir()) << "the take ran before the close";
    EXPECT_TRUE(Shows(still));
}

// --- a looping sound ----------------------------------------------------------------

// The stand-in takes the streamed sound into a WAV file. The sound's end
// reaches the main window as a graph event; its handler lets the stream
// start over, so the WAV holds the sound again and again, seamlessly.
class AirSoundTest : public AirTest {
protected:
    bool WithReader() const override { return false; }
};

TEST_F(AirSoundTest, ALoopingLogosSoundGoesOnOverTheGraphEvents)
{
    const std::filesystem::path out = (files_.path() + QStringLiteral("/out.wav")).toStdString();
    ChildProcess reader("PavrinControlPanel", {"--greedy", "--audio-out", out.string()});
    ASSERT_TRUE(reader.Started());
    const std::filesystem::path sound = (files_.path() + QStringLiteral("/loop.wav")).toStdString();
    const std::vector<std::uint8_t> pcm = sound::Sine(48000, 2, 0.1, 1000, 0.5);   // 19,200 bytes
    ASSERT_TRUE(sound::WriteWav(sound, 48000, 2, 16, pcm));
    Layer(0).SetAudioDevice("StreamLabs");
    TLogoFrame& logo = Add({.layer = 0, .frames = 3});
    logo.AudioEnabled = true;
    logo.SetSoundFile(QString::fromStdString(sound.string()));

    Click(logo);
    ASSERT_TRUE(Runs(logo));
    ASSERT_FALSE(Layer(0).Audio1().Empty());
    constexpr std::uintmax_t kEnough = 4 * audio::kCreatedBlockSize;   // over six passes
    ASSERT_TRUE(RunEventsUntil([&] { return sound::WavDataBytesSoFar(out) >= kEnough; }))
        << sound::WavDataBytesSoFar(out) << " bytes: the sound did not go on";
    form_->BreakLogoExecute();
    EXPECT_TRUE(Layer(0).Audio1().Empty()) << "the looping logo's sound ended with it";
    ASSERT_EQ(reader.Stop(SIGTERM), 0);
    const std::optional<sound::Wav> wav = sound::ReadWav(out);
    ASSERT_TRUE(wav.has_value());
    ASSERT_GE(wav->data.size(), kEnough);
    for (std::size_t i = 0; i < kEnough; ++i)
        ASSERT_EQ(wav->data[i], pcm[i % pcm.size()]) << "byte " << i << " (pass " << i / pcm.size() << ")";

    // The window goes while the sound loops: the sound goes first.
    Click(logo);
    ASSERT_FALSE(Layer(0).Audio1().Empty());
    form_.reset();
    EXPECT_TRUE(Layer(0).Audio1().Empty());
}

// --- the program ---------------------------------------------------------------------

const std::string kBin = PAVRIN_BIN_DIR;

// The built program with a saved grid of its own, on this test's layers and
// bus, the stand-in reading what it writes.
class ProgramAirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(layers_.Ok());
        card_.emplace(true);
        ASSERT_TRUE(card_->Ok());
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kLogoSettingsKey, true));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("LogoCount"), 3));
        //            layer frames size      GPI loop  in memory
        SaveLogo(0, 0, 1, kFw, kFh, 3, false, true);
        SaveLogo(1, 1, 3, kFw, kFh, 4, true, true);
        SaveLogo(2, 2, 40, kW, kH, 5, true, false);   // full-size frames: a decode of some length
    }

    void SaveLogo(int tag, int layer, int frames, int w, int h, int gpi, bool loop, bool inMemory)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kLogoSettingsKey + QStringLiteral("\\Logo%1").arg(tag), true));
        std::vector<Pixel32> colours;
        for (int i = 0; i < frames; ++i) colours.push_back(FrameMark(16 * (tag + 1) + i));
        const QString file = WriteSequence(files_.path(), QStringLiteral("saved%1_").arg(tag), colours, w, h);
        ASSERT_FALSE(file.isEmpty());
        ASSERT_TRUE(reg.WriteString(QStringLiteral("Caption"), QStringLiteral("Saved%1").arg(tag)));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("FirstLogoFile"), file));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("X"), 8));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Y"), 8));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Layer"), layer));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("GPI"), gpi));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Loop"), loop ? 1 : 0));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("LoopToEnd"), 0));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("LoadToMemory"), inMemory ? 1 : 0));
    }

    std::unique_ptr<LoggedProcess> Start()
    {
        // Through PATH: a sanitized tree without the program runs the main build's.
        auto program = std::make_unique<LoggedProcess>("pavrin-logo", std::vector<std::string>{});
        EXPECT_TRUE(program->WaitForOutput("all logos decoded", 60000)) << program->Output();
        return program;
    }

    TempRegistry registry_;
    LayerRig layers_{kW, kH};
    std::optional<CardDumps> card_;
    QTemporaryDir files_;
    // The debug lines too: they say when a command waited for another.
    ProgramEnv env_{kBin, "pavrin.*.info=true\npavrin.ui.debug=true"};
};

TEST_F(ProgramAirTest, APavrinGpiTakeReachesTheLayerAndSigtermEndsItWhateverRuns)
{
    struct Row {
        const char* name;
        int input;
        int layer;
        const char* taking;
        bool waitForTheLayer;   // else SIGTERM comes while its decode runs
        const char* decoding;   // what such a take says when its decode starts
    };
    const Row rows[] = {
        {"a still", 2, 0, "taking logo 0 (\"Saved0\")", true, ""},
        {"an animation that runs", 3, 1, "taking logo 1 (\"Saved1\")", true, ""},
        {"a logo decoded for its take", 4, 2, "taking logo 2 (\"Saved2\")", false, "logo 2 (\"Saved2\") is decoded first"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto program = Start();
        const std::uint8_t before = MemoryLayers()[std::size_t(row.layer)]->GetWriteIndex();
        LoggedProcess gpi("pavrin-gpi", {"0", std::to_string(row.input)});
        ASSERT_EQ(gpi.Wait(20000), 0) << gpi.Output();
        const std::string head =
            "GPI command 0 input " + std::to_string(row.input) + " (GPI " + std::to_string(row.input + 1) + ")";
        const std::string line = head + " carried out: " + row.taking;
        // A take that decodes first says "taking" only once its logo plays.
        ASSERT_TRUE(program->WaitForOutput(row.waitForTheLayer ? line : head + ": " + row.decoding)) << program->Output();
        if (row.waitForTheLayer) {
            EXPECT_TRUE(RunEventsUntil([&] { return MemoryLayers()[std::size_t(row.layer)]->GetWriteIndex() != before; }))
                << "nothing reached layer " << row.layer;
        }
        EXPECT_EQ(program->Stop(SIGTERM, 30000), 0) << program->Output();
        EXPECT_NE(program->Output().find("pavrin-logo ends: stopped by SIGTERM ; exit code 0"), std::string::npos)
            << program->Output();
        if (!row.waitForTheLayer) {
            // The stop came while the take still decoded: the close waited for it.
            EXPECT_NE(program->Output().find("close waits for the command that runs"), std::string::npos)
                << program->Output();
            EXPECT_NE(program->Output().find(line), std::string::npos) << program->Output();
        }
    }
    ASSERT_TRUE(card_->Collect());
    const auto still = card_->Pictures(0);
    ASSERT_FALSE(still.empty());
    EXPECT_TRUE(std::any_of(still.begin(), still.end(), [](const TBitmap32& p) { return p.PixelAt(8, 8) == FrameMark(16); }))
        << "the still's frame reached the output";
}

// A loop on air when a signal comes. A closed terminal (SIGHUP) and SIGQUIT
// end the program as SIGTERM does: the layer cleared, the end logged, exit
// code 0. SIGPIPE, SIGUSR1 and SIGUSR2 change nothing; each SIGUSR is said
// once.
TEST_F(ProgramAirTest, SignalsWithALoopOnAirEndTheProgramCleanlyOrChangeNothing)
{
    const struct {
        int signal;
        const char* name;
    } rows[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
    constexpr int kLoopLayer = 1;
    TMemoryLayer& layer = *MemoryLayers()[std::size_t(kLoopLayer)];
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!card_) {
            card_.emplace(true);
            ASSERT_TRUE(card_->Ok());
        }
        auto program = Start();
        const std::uint8_t before = layer.GetWriteIndex();
        LoggedProcess gpi("pavrin-gpi", {"0", "3"});
        ASSERT_EQ(gpi.Wait(20000), 0) << gpi.Output();
        ASSERT_TRUE(program->WaitForOutput("carried out: taking logo 1")) << program->Output();
        ASSERT_TRUE(RunEventsUntil([&] { return layer.GetWriteIndex() != before; })) << "the loop never reached its layer";

        for (int ignored : {SIGPIPE, SIGUSR1, SIGUSR2})
            ASSERT_EQ(::kill(program->Pid(), ignored), 0);
        EXPECT_TRUE(program->WaitForOutput("SIGUSR1 ignored")) << program->Output();
        EXPECT_TRUE(program->WaitForOutput("SIGUSR2 ignored")) << program->Output();
        const std::uint8_t playing = layer.GetWriteIndex();
        EXPECT_TRUE(RunEventsUntil([&] { return layer.GetWriteIndex() != playing; })) << "the loop stopped playing";
        EXPECT_TRUE(program->Running());
        EXPECT_EQ(layer.GetActive(), 1);

        EXPECT_EQ(program->Stop(row.signal, 30000), 0) << program->Output();
        const std::string out = program->Output();
        EXPECT_NE(out.find("pavrin-logo ends: stopped by " + std::string(row.name) + " ; exit code 0"), std::string::npos)
            << out;
        for (const char* once : {"SIGUSR1 ignored", "SIGUSR2 ignored"}) {
            const std::size_t first = out.find(once);
            EXPECT_EQ(out.find(once, first + 1), std::string::npos) << once << " said more than once\n" << out;
        }
        ASSERT_TRUE(card_->Collect());
        const auto pictures = card_->Pictures(kLoopLayer);
        ASSERT_FALSE(pictures.empty());
        EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [](const TBitmap32& p) { return p.PixelAt(8, 8) == FrameMark(32); }))
            << "the loop's first frame reached the output";
        EXPECT_EQ(pictures.back().PixelAt(8, 8), Pixel32{}) << "the last picture on air is not cleared";
        card_.reset();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // A bus of this program's own: GPI messages of other test programs never
    // reach its windows.
    PrivateBus bus;
    QLoggingCategory::setFilterRules(QStringLiteral("pavrin.ui.info=true"));
    return RunWidgetTests(argc, argv);
}
