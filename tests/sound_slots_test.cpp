// The sound slots of a video layer: the route the layer header's audio
// device name selects, starting and stopping sounds in a slot, and the
// graph events reaching the owner's window - on real layers, real media
// graphs, the card-output stand-in as the reader of the audio memory and,
// where a device is needed, the test sound server's null output.

#include "link/AudioGraph.h"
#include "link/AudioThread.h"
#include "link/AudioFilterSettings.h"
#include "link/GraphEvents.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "support/ChildProcess.h"
#include "support/SharedNamespace.h"
#include "support/SoundFixtures.h"
#include "support/TempRegistry.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Byte counts of the reader's output are checked in multiples of this block. For example, the
// one-second sound in StreamLabsRouteStreamsIntoTheAudioMemory is expected to come out as exactly
// six blocks.
constexpr int kBlock = audio::kCreatedBlockSize;

// A top-level window that lets the layers' first slots drain their events,
// as the main window does.
class Window : public QWidget {
public:
    // The layers whose first slot is offered every graph notification. SetUp fills it with raw
    // pointers that stay valid while layers_ holds the layers.
    std::vector<TMemoryLayer*> layers;
    // Every nonzero code that a slot's HandleGraphEvent returned, in arrival order. The tests
    // search it for EC_COMPLETE.
    std::vector<std::int32_t> results;
    bool event(QEvent* e) override
    {
        // Any other event keeps QWidget's own handling, so the window still behaves as an ordinary
        // widget.
        if (e->type() != WM_GRAPHNOTIFY)
            return QWidget::event(e);
        // The notification does not say which layer raised it, so each layer's first slot is asked
        // in turn, and a zero answer is not recorded.
        for (TMemoryLayer* layer : layers) {
            if (std::int32_t r = layer->Audio1().HandleGraphEvent(); r != 0)
                results.push_back(r);
        }
        // Returning true marks the notification as handled, so it goes no further.
        return true;
    }
};

class SoundSlotsTest : public ::testing::Test {
protected:
    // Runs once before the suite. The application and the media framework must exist before any
    // layer is created. serverUp_ lets the tests that need the null output skip when it is
    // missing.
    static void SetUpTestSuite()
    {
        sound::EnsureApplication();
        sound::StartMediaFramework();
        serverUp_ = sound::NullDeviceAvailable();
    }
    void SetUp() override
    {
        // Two layers, indices 0 and 1, on the same map name. An ASSERT in SetUp ends the test
        // before its body runs if a layer reports an error.
        for (int n = 0; n < 2; ++n) {
            layers_[n] = TMemoryLayer::Create(720, 576, 0, QStringLiteral("PavrinMap"), n);
            ASSERT_TRUE(layers_[n]->ErrorText().isEmpty());
        }
        // button_ is declared after window_, so it is destroyed first and leaves its parent. In
        // the opposite order the window would delete it and the unique_ptr would then free it
        // again.
        button_ = std::make_unique<QWidget>(&window_);
        window_.layers = {layers_[0].get(), layers_[1].get()};
    }
    void TearDown() override
    {
        // Resetting here, before the fixture's members are destroyed, stops each sound while the
        // window and the button that own them still exist.
        for (auto& layer : layers_)
            layer.reset();   // stops their sounds
    }
    // Every file lives in the temporary directory, which goes away with the fixture.
    fs::path File(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }
    QString Sine(const char* name, double seconds, double frequency, int rate = 48000)
    {
        // The samples are kept under the file name so IsRepeated can compare the reader's output
        // with them. A second call with the same name replaces them.
        pcm_[name] = sound::Sine(rate, 2, seconds, frequency, 0.5);
        // EXPECT rather than ASSERT, because ASSERT_* only compiles in functions returning void.
        EXPECT_TRUE(sound::WriteWav(File(name), rate, 2, 16, pcm_[name]));
        return QString::fromStdString(File(name).string());
    }
    // Does no bounds check, so n must be 0 or 1.
    TMemoryLayer& Layer(int n) { return *layers_[n]; }
    std::unique_ptr<ChildProcess> StartReader(const char* wav)
    {
        // The card-output program as the reader of the audio memory, writing what it reads into a
        // WAV file in the temporary directory. The tests stop it with SIGTERM and read the file
        // only after it has exited.
        return std::make_unique<ChildProcess>(std::string(PAVRIN_BIN_DIR) + "/PavrinControlPanel",
                                              std::vector<std::string>{"--greedy", "--audio-out", File(wav).string()});
    }
    bool WaitForAudio(const char* wav, std::uintmax_t bytes)
    {
        // Pumps events until the file's data reaches the given size. The tests assert its result.
        return sound::PumpUntil([&] { return sound::WavDataBytesSoFar(File(wav)) >= bytes; });
    }
    // True when every byte of data is the sound `name` repeated from its start.
    bool IsRepeated(const std::vector<std::uint8_t>& data, std::size_t from, std::size_t to, const char* name)
    {
        // The caller must pass a name that Sine stored, and data must hold at least `to` bytes.
        const std::vector<std::uint8_t>& pcm = pcm_[name];
        for (std::size_t i = from; i < to; ++i) {
            // The index restarts at the sound's first byte at `from`. For example, with a 4-byte
            // sound and from = 10, both data[10] and data[14] are compared with pcm[0].
            if (data[i] != pcm[(i - from) % pcm.size()])
                return false;
        }
        // An empty range, where from == to, counts as repeated.
        return true;
    }

    static bool serverUp_;
    QTemporaryDir dir_;
    TempRegistry registry_;
    SharedNamespace ns_;
    std::unique_ptr<TMemoryLayer> layers_[2];
    Window window_;
    std::unique_ptr<QWidget> button_;   // a control inside the window: the owner of a logo's sound
    std::map<std::string, std::vector<std::uint8_t>> pcm_;
};

// Stays false until SetUpTestSuite has found the null output.
bool SoundSlotsTest::serverUp_ = false;

struct RouteCase {
    const char* device;
    std::uint8_t route;
};

class SoundRouteTest : public SoundSlotsTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(SoundRouteTest, DeviceNameSelectsTheRoute)
{
    const RouteCase c = GetParam();
    Layer(0).SetAudioDevice(c.device);
    // Prints the device name in the failure message, so a failing case can be identified.
    EXPECT_EQ(Layer(0).AudioRoute(), c.route) << '"' << c.device << '"';
}

// The cases expect route 1 whenever the name contains "StreamLabs" in exactly that case, anywhere
// in it. A lowercase spelling, other device names and an empty name give route 0.
INSTANTIATE_TEST_SUITE_P(Names, SoundRouteTest,
                         ::testing::Values(RouteCase{"StreamLabs", 1}, RouteCase{"StreamLabs Audio (NDI)", 1},
                                           RouteCase{"My StreamLabs", 1}, RouteCase{"streamlabs", 0},
                                           RouteCase{"NDI", 0}, RouteCase{"Default DirectSound Device", 0},
                                           RouteCase{"", 0}));

TEST_F(SoundSlotsTest, RouteOfALayerWithoutHeaderIsTheDevicePath)
{
    // SetUp created only layers 0 and 1, so opening layer 3 finds no header and reports an error.
    auto missing = TMemoryLayer::Open(QStringLiteral("PavrinMap"), 3);
    EXPECT_FALSE(missing->ErrorText().isEmpty());
    EXPECT_EQ(missing->GetAudioDevice(), "");
    EXPECT_EQ(missing->AudioRoute(), 0);
}

TEST_F(SoundSlotsTest, StreamLabsRouteStreamsIntoTheAudioMemory)
{
    Layer(0).SetAudioDevice("StreamLabs");
    auto reader = StartReader("out.wav");
    Layer(0).StartAudio(button_.get(), Sine("one.wav", 1.0, 440), 1, false, false);
    // On this route the slot holds a thread that writes the audio memory, not a graph, and slot 2
    // stays untouched.
    ASSERT_NE(Layer(0).Audio1().Thread(), nullptr);
    EXPECT_EQ(Layer(0).Audio1().Graph(), nullptr);
    EXPECT_TRUE(Layer(0).Audio2().Empty());
    // Waits until six blocks have arrived before stopping, so the whole sound has gone through.
    ASSERT_TRUE(WaitForAudio("out.wav", 6 * kBlock));
    Layer(0).StopAudio(1);
    EXPECT_TRUE(Layer(0).Audio1().Empty());
    EXPECT_EQ(reader->Stop(SIGTERM), 0);
    const auto out = sound::ReadWav(File("out.wav"));
    ASSERT_TRUE(out.has_value());
    // The output must be exactly six blocks, all of it one.wav from its start.
    ASSERT_EQ(out->data.size(), 6u * kBlock);
    EXPECT_TRUE(IsRepeated(out->data, 0, out->data.size(), "one.wav"));
}

TEST_F(SoundSlotsTest, NewSoundInTheSlotEndsTheOldOne)
{
    Layer(0).SetAudioDevice("StreamLabs");
    auto reader = StartReader("out.wav");
    Layer(0).StartAudio(button_.get(), Sine("loop.wav", 0.1, 1000), 1, true, false);
    ASSERT_TRUE(WaitForAudio("out.wav", 4 * kBlock));
    // Starting into the occupied slot 1 replaces the looping sound.
    Layer(0).StartAudio(button_.get(), Sine("next.wav", 1.0, 300), 1, false, false);
    const std::vector<std::uint8_t>& next = pcm_["next.wav"];
    const std::size_t nextBytes = 6 * std::size_t(kBlock);
    ASSERT_TRUE(sound::PumpUntil([&] {
        const auto d = sound::WavDataSoFar(File("out.wav"));
        // Done once the last nextBytes of the output equal the start of next.wav. This needs
        // next.wav to hold at least six blocks, which its one-second length gives.
        return d.size() >= nextBytes && std::equal(d.end() - std::ptrdiff_t(nextBytes), d.end(), next.begin());
    })) << "the new sound did not follow whole";
    Layer(0).StopAudio(1);
    EXPECT_EQ(reader->Stop(SIGTERM), 0);
    const auto out = sound::ReadWav(File("out.wav"));
    ASSERT_TRUE(out.has_value());
    // Everything before the new sound belongs to the loop, which had already written at least four
    // blocks before it was replaced.
    const std::size_t loopBytes = out->data.size() - nextBytes;
    EXPECT_GE(loopBytes, 4u * kBlock);
    EXPECT_TRUE(IsRepeated(out->data, 0, loopBytes, "loop.wav")) << "the old sound, up to where it ended";
}

TEST_F(SoundSlotsTest, MissingFileLeavesThePlayingSoundAlone)
{
    Layer(0).SetAudioDevice("StreamLabs");
    Layer(0).StartAudio(button_.get(), Sine("loop.wav", 0.1, 1000), 1, true, false);
    TAudioThread* playing = Layer(0).Audio1().Thread();
    ASSERT_NE(playing, nullptr);
    // A file that does not exist cannot start, so the slot must keep the same thread with its
    // source still valid.
    Layer(0).StartAudio(button_.get(), QString::fromStdString(File("nothing.wav").string()), 1, false, false);
    EXPECT_EQ(Layer(0).Audio1().Thread(), playing);
    EXPECT_TRUE(playing->Source().FormatOK());
}

TEST_F(SoundSlotsTest, StopEndsWhatTheSlotHoldsWhateverTheRouteSaysNow)
{
    Layer(0).SetAudioDevice("StreamLabs");
    Layer(0).StartAudio(button_.get(), Sine("loop.wav", 0.1, 1000), 1, true, false);
    ASSERT_NE(Layer(0).Audio1().Thread(), nullptr);
    Layer(0).SetAudioDevice(sound::kNullDevice);   // the card-output program changed its device meanwhile
    Layer(0).StopAudio(1);
    EXPECT_TRUE(Layer(0).Audio1().Empty());
    Layer(0).StopAudio(1);   // an empty slot: nothing happens
    Layer(0).StopAudio(2);
    Layer(0).StopAudio(7);   // no such slot
    // The route is read again at each start, so with the changed device the next sound gets a
    // graph.
    Layer(0).StartAudio(button_.get(), Sine("tone.wav", 0.2, 440), 1, false, false);
    EXPECT_EQ(Layer(0).Audio1().Thread(), nullptr);
    EXPECT_NE(Layer(0).Audio1().Graph(), nullptr) << "the next sound takes the device path";
}

TEST_F(SoundSlotsTest, EachLayerHoldsItsOwnSound)
{
    Layer(0).SetAudioDevice("StreamLabs");
    Layer(1).SetAudioDevice("Some Device That Is Not There");
    Layer(0).StartAudio(button_.get(), Sine("a.wav", 0.2, 440), 1, false, false);
    Layer(1).StartAudio(button_.get(), Sine("b.wav", 0.2, 880), 1, false, false);
    EXPECT_NE(Layer(0).Audio1().Thread(), nullptr);
    ASSERT_NE(Layer(1).Audio1().Graph(), nullptr);
    // An unknown device name still fills the slot with a graph, but that graph never starts.
    EXPECT_FALSE(Layer(1).Audio1().Graph()->Started()) << "no device of that name: a silent graph in the slot";
}

TEST_F(SoundSlotsTest, TwoLayersOnTheAudioMemoryTakeTurns)
{
    Layer(0).SetAudioDevice("StreamLabs");
    Layer(1).SetAudioDevice("StreamLabs");
    auto reader = StartReader("out.wav");
    Layer(0).StartAudio(button_.get(), Sine("loop.wav", 0.1, 1000), 1, true, false);
    ASSERT_TRUE(WaitForAudio("out.wav", 2 * kBlock));
    Layer(1).StartAudio(button_.get(), Sine("second.wav", 1.0, 300), 1, false, false);
    // Eight blocks in all: the second stream starts while the loop is still writing.
    ASSERT_TRUE(WaitForAudio("out.wav", 8 * kBlock));
    EXPECT_TRUE(Layer(0).Audio1().Thread()->Writing());
    EXPECT_FALSE(Layer(1).Audio1().Thread()->Writing()) << "the second stream waits for the first";
    Layer(0).StopAudio(1);
    // Once layer 0's stream stops, layer 1's waiting stream takes its turn.
    EXPECT_TRUE(sound::PumpUntil([&] { return Layer(1).Audio1().Thread()->Writing(); }));
}

TEST_F(SoundSlotsTest, GraphEventsReachTheOwnersWindow)
{
    if (!serverUp_)
        GTEST_SKIP() << "no sound server with the output \"" << sound::kNullDevice
                     << "\": run the test through scripts/with-session";
    Layer(0).SetAudioDevice(sound::kNullDevice);
    // A 44100 Hz file on the device path, ending after 0.3 seconds.
    Layer(0).StartAudio(button_.get(), Sine("tone.wav", 0.3, 440, 44100), 1, false, false);
    ASSERT_NE(Layer(0).Audio1().Graph(), nullptr);
    EXPECT_TRUE(Layer(0).Audio1().Graph()->Started());
    EXPECT_TRUE(sound::PumpUntil([&] {
        // The end of the sound reaches results only through Window::event asking the layer's slot.
        return std::find(window_.results.begin(), window_.results.end(), EC_COMPLETE) != window_.results.end();
    })) << "the end of the sound did not reach the window";
    EXPECT_NE(Layer(0).Audio1().Graph(), nullptr) << "a sound that ended stays in its slot, silent";
}

TEST_F(SoundSlotsTest, LoopingStreamRewindsWhenTheWindowPassesTheEventOn)
{
    Layer(0).SetAudioDevice("StreamLabs");
    auto reader = StartReader("out.wav");
    Layer(0).StartAudio(button_.get(), Sine("loop.wav", 0.1, 1000), 1, true, false);
    ASSERT_TRUE(WaitForAudio("out.wav", 6 * kBlock)) << "more than the sound's length: it came round again";
    // The stream route also posts EC_COMPLETE to the window. The test expects it to rewind the
    // loop, so the output has no gap.
    EXPECT_TRUE(std::find(window_.results.begin(), window_.results.end(), EC_COMPLETE) != window_.results.end());
    Layer(0).StopAudio(1);
    EXPECT_EQ(reader->Stop(SIGTERM), 0);
    const auto out = sound::ReadWav(File("out.wav"));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(IsRepeated(out->data, 0, out->data.size(), "loop.wav"));
}

// The process's open file descriptors.
std::size_t OpenDescriptors()
{
    // Counts the entries of /proc/self/fd, which works on Linux only. The iterator's own
    // descriptor is counted each time, so two counts remain comparable.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

struct TakeCase {
    const char* route;   // as the test's name has it
    const char* device;
    // Cases that need the null output skip when it is missing.
    bool needsServer;
};

// Makes gtest print only the route name for a case.
void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.route; }

class SoundTakesTest : public SoundSlotsTest, public ::testing::WithParamInterface<TakeCase> {};

// Every sound object gives back what it opened: fifty takes and stops of a
// sound on one route leave the process with the descriptors it had after
// the first (a sound server's connection, made once, stays).
TEST_P(SoundTakesTest, FiftyTakesAndStopsLeaveNoDescriptorBehind)
{
    const TakeCase c = GetParam();
    if (c.needsServer && !serverUp_)
        GTEST_SKIP() << "no sound server with the output \"" << sound::kNullDevice
                     << "\": run the test through scripts/with-session";
    {
        // reg goes out of scope at the end of this block, so these filter settings are written
        // before the device is set and before any take.
        TNtRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kLogoSettingsKey, true));
        reg.WriteString(QStringLiteral("AudioFilterElement"), QStringLiteral("identity"));
        reg.WriteString(QStringLiteral("AudioFilterSetting"), QStringLiteral("datarate"));
    }
    Layer(0).SetAudioDevice(c.device);
    auto reader = StartReader("out.wav");
    const QString tone = Sine("tone.wav", 0.5, 440, 44100);
    std::size_t afterFirst = 0;
    for (int take = 0; take < 50; ++take) {
        Layer(0).StartAudio(button_.get(), tone, 1, false, false);
        ASSERT_FALSE(Layer(0).Audio1().Empty());
        // Only the device path puts a graph in the slot, and in every take it must have started.
        if (TAudioGraph* graph = Layer(0).Audio1().Graph()) {
            ASSERT_TRUE(graph->Started()) << "take " << take;
        }
        // The condition never holds, so this simply pumps events for the whole wait and lets each
        // take play briefly before it is stopped.
        sound::PumpUntil([] { return false; }, 20);
        Layer(0).StopAudio(1);
        // The baseline is taken after the first stop, so anything opened once and kept, such as a
        // sound server connection, is already counted.
        if (take == 0)
            afterFirst = OpenDescriptors();
    }
    // Any descriptor left over by takes 1 to 49 shows up as a difference here.
    EXPECT_EQ(OpenDescriptors(), afterFirst) << c.route << ": descriptors left by 49 takes";
    EXPECT_EQ(reader->Stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, SoundTakesTest,
                         ::testing::Values(TakeCase{"Device", sound::kNullDevice, true},
                                           TakeCase{"AudioMemory", "StreamLabs", false},
                                           TakeCase{"OutsideFilter", "NDI Output", false}),
                         [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.route); });

}  // namespace
