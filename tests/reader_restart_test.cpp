// The frame ring when the card-output program goes away and comes back: the
// stand-in (paced, dumping what it takes) is killed (SIGKILL) or stopped
// (SIGTERM) at moments spread over a still's fade, a looping play, its stop
// and "Logo Off", and started again; whatever it shows is a picture written,
// later than the one it showed before, and it ends on the last one written.
// While nobody reads, the full flags after each write are exactly the slots
// written and not yet taken.

#include "link/Fades.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "platform/NamedMutex.h"
#include "platform/Tick.h"
#include "support/CardDumps.h"
#include "support/ChildProcess.h"
#include "support/FadePictures.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"
#include "support/WaitFor.h"
#include "platform/SharedMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <QTemporaryDir>

namespace fs = std::filesystem;

namespace {

constexpr int kW = 16, kH = 8;
constexpr int kFadeSteps = 3;
constexpr int kLoopFrames = 12;
constexpr int kMoments = 20;
constexpr int kDownMs = 400;    // how long the reader stays away
constexpr int kSpreadMs = 1300; // the scenario's length with a reader at 25 fps

// Flags set exactly on ReadIndex + 1 ... WriteIndex - 1.
::testing::AssertionResult FlagsMatchIndices(TMemoryLayer& l)
{
    const int n = l.SlotCount(), read = l.GetReadIndex(), write = l.GetWriteIndex();
    const int end = write == read ? n : (write - read + n) % n;
    for (int s = 0; s < n; ++s) {
        const int at = (s - read + n) % n;
        const bool pending = at >= 1 && at < end;
        if ((l.GetSlotFull(s) != 0) != pending)
            return ::testing::AssertionFailure() << "slot " << s << " has full flag " << int(l.GetSlotFull(s))
                                                 << " with ReadIndex " << read << " and WriteIndex " << write;
    }
    return ::testing::AssertionSuccess();
}

// Layer 0's pictures that the stand-in's runs 0 .. runs - 1 dumped under
// root/run<k>, in the order taken.
std::vector<fs::path> DumpsOfLayer0(const fs::path& root, int runs)
{
    std::vector<fs::path> files;
    for (int run = 0; run < runs; ++run) {
        std::vector<fs::path> these;
        const fs::path dir = root / ("run" + std::to_string(run));
        if (fs::exists(dir))
            for (const auto& entry : fs::directory_iterator(dir))
                if (entry.path().filename().string().rfind("layer0_", 0) == 0) these.push_back(entry.path());
        std::sort(these.begin(), these.end());
        files.insert(files.end(), these.begin(), these.end());
    }
    return files;
}

// The reader: a paced stand-in that dumps into a new folder at every start;
// a thread of the test's kills it at one moment and starts it again.
class Reader {
public:
    explicit Reader(const fs::path& root) : root_(root) { Start(); }
    ~Reader() { Join(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // From another thread: after `at` ms, signal the stand-in, stay away
    // kDownMs, start it again.
    void Restart(int atMs, int signal)
    {
        thread_ = std::thread([this, atMs, signal] {
            std::this_thread::sleep_for(std::chrono::milliseconds(atMs));
            card_->Stop(signal);
            down_.store(true, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::milliseconds(kDownMs));
            down_.store(false, std::memory_order_release);   // before it can take anything
            Start();
            restarted_.store(true, std::memory_order_release);
        });
    }

    bool Down() const { return down_.load(std::memory_order_acquire); }
    bool Restarted() const { return restarted_.load(std::memory_order_acquire); }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }
    bool Started() const { return card_ && card_->Started(); }

    // Stops the reader and gives every picture it dumped, in the order taken.
    std::vector<fs::path> Collect()
    {
        Join();
        card_->Stop(SIGTERM);
        return DumpsOfLayer0(root_, runs_);
    }

private:
    void Start()
    {
        const fs::path dir = root_ / ("run" + std::to_string(runs_++));
        card_ = std::make_unique<ChildProcess>("PavrinControlPanel", std::vector<std::string>{"--dump", dir.string()});
    }

    fs::path root_;
    int runs_ = 0;   // the killing thread's while it runs, then the test's (joined)
    std::unique_ptr<ChildProcess> card_;
    std::thread thread_;
    std::atomic<bool> down_{false};
    std::atomic<bool> restarted_{false};
};

class ReaderRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TNtRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kCardSettingsKey, true));
        ASSERT_TRUE(reg.WriteInteger("MixerSpeed", kFadeSteps));
        LayerTable& table = MemoryLayers();
        for (int i = 0; i < layer::kLayerCount; ++i) {
            table[i] = TMemoryLayer::Create(kW, kH, 0, "PavrinMap", i);
            ASSERT_TRUE(table[i]->ErrorText().isEmpty());
        }
    }
    void TearDown() override { FreeMemoryLayers(); }

    TMemoryLayer& Layer() { return *MemoryLayers()[0]; }

    // One picture as a playout pass writes it; while nobody reads, the
    // flags are checked against the indices right after it.
    void PlayoutWrite(const TBitmap32& picture, const Reader& reader)
    {
        TMemoryLayer& l = Layer();
        const bool down = reader.Down();
        {
            NamedMutexLock lock(l.Mutex());
            l.WaitFreeSlot();
            l.WriteFrame(picture);
            l.SetActive(1);
        }
        if (down && reader.Down()) {
            EXPECT_TRUE(FlagsMatchIndices(l)) << "after a write with nobody reading";
        }
    }

    TempRegistry registry_;
    SharedNamespace shm_;
    QTemporaryDir folder_;
};

TBitmap32 Still()
{
    TBitmap32 b(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) b.SetPixel(x, y, MakePixel(200, std::uint8_t(x * 9), std::uint8_t(y * 20), 255));
    return b;
}

// The still with frame i of the animation over its left half.
TBitmap32 LoopFrame(const TBitmap32& still, int i)
{
    TBitmap32 b = Unchanged(still, kW, kH);
    b.FillRect({0, 0, kW / 2, kH}, MakePixel(std::uint8_t(10 + i), 90, std::uint8_t(250 - i), 255));
    return b;
}

TEST_F(ReaderRestartTest, TheReaderShowsThePicturesInTheOrderWrittenAndEndsOnTheLast)
{
    const TBitmap32 still = Still();
    for (int m = 0; m < kMoments; ++m) {
        const bool logoOff = m % 2 == 1;
        const int signal = (m / 2) % 2 == 0 ? SIGKILL : SIGTERM;
        const int atMs = (m / 2) * kSpreadMs / (kMoments / 2);
        SCOPED_TRACE("moment " + std::to_string(m) + ": " + (signal == SIGKILL ? "SIGKILL" : "SIGTERM") + " after " +
                     std::to_string(atMs) + " ms" + (logoOff ? ", with Logo Off" : ""));
        TearDown();
        SetUp();
        const fs::path root = fs::path(folder_.path().toStdString()) / ("moment" + std::to_string(m));
        Reader reader(root);
        ASSERT_TRUE(reader.Started());
        TMemoryLayer& l = Layer();
        ASSERT_TRUE(WaitFor([&] { return l.GetSlotFull(l.GetReadIndex()) == 0; })) << "the stand-in does not read";

        std::vector<TBitmap32> written;
        reader.Restart(atMs, signal);
        // The still faded in, a play over it, the stop's clearing picture.
        l.MixFrame(still, kFadeSteps);
        AddFadeIn(written, still, kW, kH, kFadeSteps);
        for (int i = 0; i < kLoopFrames; ++i) {
            written.push_back(LoopFrame(still, i));
            PlayoutWrite(written.back(), reader);
        }
        written.push_back(Unchanged(still, kW, kH));
        PlayoutWrite(written.back(), reader);
        l.WaitDrained();
        if (logoOff) {
            // Logo Off starts from what the layer shows once the reader is
            // back and has taken everything.
            ASSERT_TRUE(WaitFor([&] { return reader.Restarted() && (l.GetReadIndex() + 1) % l.SlotCount() == l.GetWriteIndex(); }));
            TBitmap32 shown;
            l.ReadSlot(l.GetReadIndex(), shown);
            FadeOutAllLayers();
            AddFadeOut(written, shown, kW, kH, kFadeSteps);
        }
        reader.Join();
        ASSERT_TRUE(WaitFor([&] { return (l.GetReadIndex() + 1) % l.SlotCount() == l.GetWriteIndex(); }))
            << "the reader never took everything";
        EXPECT_TRUE(FlagsMatchIndices(l)) << "once everything is taken";
        const std::vector<fs::path> dumped = reader.Collect();

        // Each picture shown is one written later than the one before it.
        ASSERT_FALSE(dumped.empty());
        std::size_t next = 0;
        for (std::size_t k = 0; k < dumped.size(); ++k) {
            const auto picture = LoadPng(dumped[k]);
            ASSERT_TRUE(picture) << dumped[k];
            while (next < written.size() && !SamePicture(*picture, written[next])) ++next;
            ASSERT_LT(next, written.size()) << "picture " << k << " shown (" << dumped[k]
                                            << ") is no picture written after the one shown before it";
            if (k + 1 == dumped.size()) {
                EXPECT_EQ(next, written.size() - 1) << "the last picture shown is not the last written";
            }
            ++next;
        }
    }
}

// Whether the stand-in dumped a picture of layer 0 into dir that is all of
// one colour (a dump still being written does not load, and does not count).
bool DumpedAllOf(const fs::path& dir, Pixel32 colour)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (entry.path().filename().string().rfind("layer0_", 0) != 0) continue;
        const auto picture = LoadPng(entry.path());
        if (!picture || picture->Width() == 0 || picture->Height() == 0) continue;
        bool all = true;
        for (int y = 0; y < picture->Height() && all; ++y)
            all = std::all_of(picture->ScanLine(y), picture->ScanLine(y) + picture->Width(),
                              [&](Pixel32 p) { return p == colour; });
        if (all) return true;
    }
    return false;
}

// The layers' objects unlinked while this program and the card-output
// program hold them, that program killed, and the next one making the
// objects anew under the same names: once the wait for the old reader runs
// out, the program writes into the new objects and a logo reaches air.
TEST_F(ReaderRestartTest, PicturesReachTheObjectsANewCardOutputProgramMadeUnderTheSameNames)
{
    const fs::path root = fs::path(folder_.path().toStdString()) / "remade";
    auto first =
        std::make_unique<ChildProcess>("PavrinControlPanel", std::vector<std::string>{"--dump", (root / "run0").string()});
    ASSERT_TRUE(first->Started());
    TMemoryLayer& l = Layer();
    ASSERT_TRUE(WaitFor([&] { return l.GetSlotFull(l.GetReadIndex()) == 0; })) << "the stand-in does not read";

    for (int i = 0; i < layer::kLayerCount; ++i) {
        ASSERT_EQ(SharedMemory::Unlink("PavrinMap" + std::to_string(i)), 0);
        ASSERT_EQ(SharedMemory::Unlink("PavrinMap" + std::to_string(i) + "Data"), 0);
    }
    first->Stop(SIGKILL);
    first.reset();
    ChildProcess second("PavrinControlPanel", {"--dump", (root / "run1").string()});
    ASSERT_TRUE(second.Started());
    // Made and filled in: its header gives the picture's size.
    ASSERT_TRUE(WaitFor([] {
        const SharedMemory header = SharedMemory::OpenExisting("PavrinMap0Data", layer::kHeaderBytes);
        return header.IsValid()
            && std::atomic_ref<std::uint16_t>(static_cast<std::uint16_t*>(header.Data())[layer::kWidth / 2])
                   .load(std::memory_order_acquire) != 0;
    })) << "the new stand-in made no layers";

    const Pixel32 colour = MakePixel(30, 140, 220, 255);
    bool arrived = false;
    for (int k = 0; k < 12 && !arrived; ++k) {
        {
            NamedMutexLock lock(l.Mutex());
            l.WaitFreeSlot();
            l.FillFrame(colour);
            l.SetActive(1);
        }
        arrived = WaitFor([&] { return DumpedAllOf(root / "run1", colour); }, 300);
    }
    EXPECT_TRUE(arrived) << "no picture reached the objects the new stand-in made";
    EXPECT_EQ(second.Stop(SIGTERM), 0);
}

// The reader away at the end of a play and its "Logo Off": killed and
// started again, stopped (SIGSTOP) and resumed (SIGCONT), or killed and
// started on a header whose reader's side was reset (ReadIndex 1, every
// flag 0, as a new header has it), on layers of 2, 4 and 8 slots. While it
// is away, the play writes its last frames and the stop's clearing picture,
// and "Logo Off" fades out what the layer shows: the newest picture
// written, not the last one the reader took. Once it is back it shows
// pictures written, in order, and ends on the fade's last.
enum class Away { Killed, Stopped, Reset };

struct AwayCase {
    const char* name;
    Away away;
    int slotCount;
    int awayMs;
};

class ReaderAwayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TNtRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kCardSettingsKey, true));
        ASSERT_TRUE(reg.WriteInteger("MixerSpeed", kFadeSteps));
    }
    void TearDown() override
    {
        FreeMemoryLayers();
        frames_ = SharedMemory();
        header_ = SharedMemory();
    }

    // Layer 0 with `slotCount` slotCount, made as a card-output program makes it;
    // layers 1 to 3 as this program makes them.
    void MakeLayers(int slotCount, int round)
    {
        FreeMemoryLayers();
        frames_ = SharedMemory();
        header_ = SharedMemory();
        for (int i = 0; i < layer::kLayerCount; ++i) {
            SharedMemory::Unlink("PavrinMap" + std::to_string(i));
            SharedMemory::Unlink("PavrinMap" + std::to_string(i) + "Data");
        }
        header_ = SharedMemory::CreateExclusive("PavrinMap0Data", layer::kHeaderBytes);
        frames_ = SharedMemory::CreateExclusive("PavrinMap0", std::size_t(slotCount) * layer::kSlotBytes);
        ASSERT_TRUE(header_.IsValid() && frames_.IsValid());
        std::uint8_t* h = static_cast<std::uint8_t*>(header_.Data());
        h[layer::kWidth] = kW;
        h[layer::kHeight] = kH;
        h[layer::kSlotCount] = std::uint8_t(slotCount);
        h[layer::kReadIndex] = std::uint8_t(1 % slotCount);
        h[layer::kWriteIndex] = std::uint8_t(2 % slotCount);
        LayerTable& table = MemoryLayers();
        table[0] = TMemoryLayer::Open("PavrinMap", 0);
        ASSERT_TRUE(table[0]->ErrorText().isEmpty()) << table[0]->ErrorText().toStdString();
        ASSERT_EQ(table[0]->SlotCount(), slotCount);
        for (int i = 1; i < layer::kLayerCount; ++i) {
            table[i] = TMemoryLayer::Create(kW, kH, 0, "PavrinMap", i);
            ASSERT_TRUE(table[i]->ErrorText().isEmpty());
        }
        root_ = fs::path(folder_.path().toStdString()) / ("round" + std::to_string(round));
        runs_ = 0;
    }

    TMemoryLayer& Layer() { return *MemoryLayers()[0]; }

    void StartReader()
    {
        const fs::path dir = root_ / ("run" + std::to_string(runs_++));
        card_ = std::make_unique<ChildProcess>("PavrinControlPanel", std::vector<std::string>{"--dump", dir.string()});
        ASSERT_TRUE(card_->Started());
    }

    void Write(const TBitmap32& picture, std::vector<TBitmap32>& written)
    {
        written.push_back(picture);
        TMemoryLayer& l = Layer();
        NamedMutexLock lock(l.Mutex());
        l.WaitFreeSlot();
        l.WriteFrame(picture);
        l.SetActive(1);
    }

    bool Drained()
    {
        TMemoryLayer& l = Layer();
        const int n = l.SlotCount(), write = l.GetWriteIndex(), read = l.GetReadIndex();
        return (read + 1) % n == write && l.GetSlotFull(write) == 0 && (n != 2 || l.GetSlotFull(read) == 0);
    }

    std::vector<fs::path> Collect()
    {
        card_->Stop(SIGTERM);
        return DumpsOfLayer0(root_, runs_);
    }

    void Run(const AwayCase& c, int round)
    {
        SCOPED_TRACE(c.name);
        MakeLayers(c.slotCount, round);
        StartReader();
        std::vector<TBitmap32> written;
        const TBitmap32 still = Still();
        Write(Unchanged(still, kW, kH), written);
        ASSERT_TRUE(WaitFor([&] { return Drained(); })) << "the stand-in does not read";
        constexpr int kBeforeAway = 6, kAfterAway = 4;
        for (int i = 0; i < kBeforeAway; ++i) Write(LoopFrame(still, i), written);

        // Away while the play ends and "Logo Off" fades the layer out.
        const auto awayAt = std::chrono::steady_clock::now();
        if (c.away == Away::Stopped) {
            ::kill(card_->Pid(), SIGSTOP);
        } else {
            card_->Stop(SIGKILL);
            if (c.away == Away::Reset) {
                std::uint8_t* h = static_cast<std::uint8_t*>(header_.Data());
                std::atomic_ref<std::uint8_t>(h[layer::kReadIndex]).store(1, std::memory_order_release);
                for (int s = 0; s < c.slotCount; ++s)
                    std::atomic_ref<std::uint8_t>(h[(c.slotCount > 4 ? layer::kSlotFullHigh : layer::kSlotFullLow) + s])
                        .store(0, std::memory_order_release);
            }
        }
        for (int i = kBeforeAway; i < kBeforeAway + kAfterAway; ++i) Write(LoopFrame(still, i), written);
        Write(Unchanged(still, kW, kH), written);   // the stop's clearing picture
        FadeOutAllLayers();
        AddFadeOut(written, Unchanged(still, kW, kH), kW, kH, kFadeSteps);
        std::this_thread::sleep_until(awayAt + std::chrono::milliseconds(c.awayMs));
        if (c.away == Away::Stopped)
            ::kill(card_->Pid(), SIGCONT);
        else
            StartReader();

        EXPECT_TRUE(WaitFor([&] { return Drained(); }, 5000)) << "the reader never took everything";
        // One frame more for the last dump to be written, then stop it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<fs::path> dumped = Collect();
        ASSERT_FALSE(dumped.empty());
        std::size_t next = 0;
        for (std::size_t k = 0; k < dumped.size(); ++k) {
            const auto picture = LoadPng(dumped[k]);
            ASSERT_TRUE(picture) << dumped[k];
            std::size_t at = next == 0 ? 0 : next - 1;   // the same picture again is no step back
            while (at < written.size() && !SamePicture(*picture, written[at])) ++at;
            ASSERT_LT(at, written.size()) << "picture " << k << " shown (" << dumped[k]
                                          << ") is no picture written at or after the one shown before it";
            next = at + 1;
        }
        EXPECT_EQ(next, written.size()) << "the last picture shown is not the last written (" << dumped.back() << ")";
    }

    SharedMemory header_, frames_;
    std::unique_ptr<ChildProcess> card_;
    fs::path root_;
    int runs_ = 0;
    TempRegistry registry_;
    SharedNamespace shm_;
    QTemporaryDir folder_;
};

TEST_F(ReaderAwayTest, LogoOffWhileTheReaderIsAwayEndsOnTheNewestPicture)
{
    const AwayCase cases[] = {
        {"killed, 4 slotCount", Away::Killed, 4, 1000},  {"stopped for 1 s, 4 slotCount", Away::Stopped, 4, 1000},
        {"reset, 4 slotCount", Away::Reset, 4, 1000},    {"killed, 2 slotCount", Away::Killed, 2, 1000},
        {"stopped for 1 s, 2 slotCount", Away::Stopped, 2, 1000}, {"reset, 2 slotCount", Away::Reset, 2, 1000},
        {"killed, 8 slotCount", Away::Killed, 8, 1000},  {"stopped for 1 s, 8 slotCount", Away::Stopped, 8, 1000},
        {"reset, 8 slotCount", Away::Reset, 8, 1000},
    };
    int round = 0;
    for (const AwayCase& c : cases) Run(c, round++);
}

// The stop of a minute: a benchmark-length run, only with PAVRIN_LONG_STOP=1.
TEST_F(ReaderAwayTest, AReaderStoppedForAMinuteEndsOnTheNewestPicture)
{
    if (std::getenv("PAVRIN_LONG_STOP") == nullptr || std::string(std::getenv("PAVRIN_LONG_STOP")) != "1")
        GTEST_SKIP() << "a minute long: set PAVRIN_LONG_STOP=1";
    Run({"stopped for 60 s, 4 slotCount", Away::Stopped, 4, 60000}, 0);
}

}  // namespace
