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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
        std::vector<fs::path> files;
        for (int run = 0; run < runs_; ++run) {
            std::vector<fs::path> these;
            const fs::path dir = root_ / ("run" + std::to_string(run));
            if (fs::exists(dir))
                for (const auto& entry : fs::directory_iterator(dir))
                    if (entry.path().filename().string().rfind("layer0_", 0) == 0) these.push_back(entry.path());
            std::sort(these.begin(), these.end());
            files.insert(files.end(), these.begin(), these.end());
        }
        return files;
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

}  // namespace
