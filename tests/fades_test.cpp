// The field-wise fades (MixFrame, FadeOutAllLayers) on real shared memory:
// once with no reader, where the slots themselves show what was written
// (the ring fills, then each wait gives up and the newest picture is
// replaced, so the first pictures and the last remain), and once each with the real PavrinControlPanel reading
// greedily and at its 25-fps pace, where its PNG dumps are the complete,
// ordered record of the pictures it took.

#include "link/Fades.h"
#include "support/WaitFor.h"
#include "link/LayerHeader.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "platform/Bitmap32.h"
#include "platform/Tick.h"
#include "support/CardDumps.h"
#include "support/FadePictures.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

namespace fs = std::filesystem;

// Allocations made by the thread that counts, for the test that a fade
// allocates nothing but its snapshot.
namespace {
thread_local bool tCountAllocations = false;
thread_local long tAllocations = 0;
}  // namespace

void* operator new(std::size_t size)
{
    if (tCountAllocations)
        ++tAllocations;
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {


enum class Reader { None, Greedy, Paced };

std::string ReaderName(Reader r)
{
    switch (r) {
    case Reader::None: return "NoReader";
    case Reader::Greedy: return "Greedy";
    case Reader::Paced: return "Paced";
    }
    return "?";
}

void PrintTo(Reader r, std::ostream* os) { *os << ReaderName(r); }

void SetMixerSpeed(std::int32_t value)
{
    TNtRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kCardSettingsKey, true));
    ASSERT_TRUE(reg.WriteInteger("MixerSpeed", value));
}

// --- pictures ----------------------------------------------------------------

// Alphas that matter: 0 (with colour behind it), 1, both sides of a half,
// the top.
constexpr std::array<std::uint8_t, 12> kAlphas{0, 1, 2, 3, 64, 127, 128, 129, 200, 253, 254, 255};

TBitmap32 Pattern(int w, int h, int seed)
{
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       MakePixel(std::uint8_t(x * 37 + seed), std::uint8_t(y * 59 + seed * 3),
                                 std::uint8_t(x + y + seed * 7 + 1),
                                 kAlphas[std::size_t(x * 5 + y * 3 + seed) % kAlphas.size()]));
    return b;
}

// One colour and one alpha, except column 0: transparent with a colour.
TBitmap32 Uniform(int w, int h, Pixel32 colour)
{
    TBitmap32 b(w, h);
    b.Clear(colour);
    for (int y = 0; y < h; ++y)
        b.SetPixel(0, y, MakePixel(9, 8, 7, 0));
    return b;
}

// --- the rig: four layers in a namespace of their own, and a reader --------

class Rig {
public:
    Rig(Reader reader, int width, int height, std::uint8_t aspect = 0) : reader_(reader), width_(width), height_(height)
    {
        {
            TNtRegistry reg;
            reg.OpenKey(kCardSettingsKey, true);
        }
        LayerTable& table = MemoryLayers();
        for (int i = 0; i < layer::kLayerCount; ++i) {
            table[i] = TMemoryLayer::Create(std::uint16_t(width), std::uint16_t(height), aspect, "PavrinMap", i);
            ok_ = ok_ && table[i]->ErrorText().isEmpty();
        }
        if (!ok_ || reader == Reader::None)
            return;
        card_.emplace(reader == Reader::Greedy);
        ok_ = card_->Ok();
    }

    ~Rig()
    {
        card_.reset();
        FreeMemoryLayers();
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool Ok() const { return ok_; }
    Reader ReaderKind() const { return reader_; }
    TMemoryLayer& Layer(int i) { return *MemoryLayers()[i]; }

    // Makes picture what layer i shows (the slot at its ReadIndex), and the
    // layer active.
    void OnAir(int i, const TBitmap32& picture)
    {
        TMemoryLayer& l = Layer(i);
        if (reader_ == Reader::None) {
            std::uint8_t* slot = l.SlotPointer(l.GetReadIndex());
            for (int y = 0; y < std::min(height_, picture.Height()); ++y)
                std::memcpy(slot + std::size_t(y) * layer::kSlotRowBytes, picture.ScanLine(y),
                            std::size_t(std::min(width_, picture.Width())) * sizeof(Pixel32));
        } else {
            {
                NamedMutexLock lock(l.Mutex());
                l.WaitFreeSlot();
                l.WriteFrame(picture);
            }
            ++setupWrites_[std::size_t(i)];
            ASSERT_TRUE(WaitFor([&] { return AllTaken(l); }));
        }
        l.SetActive(1);
    }

    // Every byte of every slot of layer i := value.
    void FillSlots(int i, std::uint8_t value)
    {
        TMemoryLayer& l = Layer(i);
        for (int s = 0; s < l.SlotCount(); ++s)
            std::memset(l.SlotPointer(s), value, layer::kSlotBytes);
    }

    // With a reader: waits until it has taken every slot of layer i. Then
    // gives what the layer shows (the slot at its ReadIndex), which is what
    // a fade-out starts from.
    TBitmap32 Shown(int i)
    {
        TMemoryLayer& l = Layer(i);
        if (reader_ != Reader::None) {
            EXPECT_TRUE(WaitFor([&] { return AllTaken(l); }));
        }
        // What the layer shows once its reader has taken everything: the
        // newest picture written, taken or not.
        TBitmap32 shown;
        l.ReadSlot(std::uint8_t(l.NewestSlot()), shown);
        return shown;
    }

    // Queues a picture on layer i without making it active.
    void Queue(int i, const TBitmap32& picture)
    {
        Layer(i).WriteFrame(picture);
        ++setupWrites_[std::size_t(i)];
    }

    // The state the operation under test starts from.
    void Begin()
    {
        for (int i = 0; i < layer::kLayerCount; ++i) {
            TMemoryLayer& l = Layer(i);
            startWrite_[std::size_t(i)] = l.GetWriteIndex();
            auto& before = before_[std::size_t(i)];
            before.assign(l.SlotCount(), TBitmap32());
            for (int s = 0; s < l.SlotCount(); ++s)
                l.ReadSlot(std::uint8_t(s), before[std::size_t(s)]);
        }
    }

    // Layer i is to have been written exactly the pictures of expected, in
    // this order; Verify checks it once the scenario is done.
    void Expect(int i, std::vector<TBitmap32> expected) { expected_.emplace_back(i, std::move(expected)); }

    ::testing::AssertionResult Verify()
    {
        for (const auto& [i, pictures] : expected_)
            if (auto wrote = Wrote(i, pictures); !wrote)
                return wrote;
        return ::testing::AssertionSuccess();
    }

    // After a Verify that failed: whether it failed because the reader took
    // fewer pictures than expected on some layer (it stalled and had its
    // newest picture replaced), rather than on what the pictures hold.
    bool ReaderMissedPictures() const { return missed_; }

private:
    // With a reader: its dumps after those of the set-up. Without: the
    // pictures went into the ring as its writer's rule puts them with nobody
    // taking any (the slots up to the one before ReadIndex, then each further
    // picture in place of the newest), WriteIndex ends after the last slot
    // written, and the other slots hold what they held.
    ::testing::AssertionResult Wrote(int i, const std::vector<TBitmap32>& expected)
    {
        if (reader_ == Reader::None)
            return WroteIntoSlots(i, expected);
        if (!card_->Collect())
            return ::testing::AssertionFailure() << "the reader did not take every slot or did not stop";
        const auto& files = card_->Files(i);
        const std::size_t skip = setupWrites_[std::size_t(i)];
        if (files.size() != skip + expected.size()) {
            missed_ = files.size() < skip + expected.size();
            return ::testing::AssertionFailure() << "layer " << i << ": the reader took " << files.size() - skip
                                                 << " pictures, expected " << expected.size();
        }
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const auto picture = LoadPng(files[skip + k]);
            if (!picture)
                return ::testing::AssertionFailure() << files[skip + k] << " does not load";
            if (auto same = SamePicture(*picture, expected[k]); !same)
                return ::testing::AssertionFailure() << "layer " << i << ", picture " << k << ": " << same.message();
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult WroteIntoSlots(int i, const std::vector<TBitmap32>& expected)
    {
        TMemoryLayer& l = Layer(i);
        const int n = l.SlotCount();
        const int read = l.GetReadIndex();
        // The slot each picture lands in; the last picture of a slot stays.
        std::vector<int> last(std::size_t(n), -1);
        int write = startWrite_[std::size_t(i)];
        for (int k = 0; k < int(expected.size()); ++k) {
            if (write != read) {
                last[std::size_t(write)] = k;
                write = (write + 1) % n;
            } else {
                last[std::size_t((write + n - 1) % n)] = k;
            }
        }
        if (l.GetWriteIndex() != write)
            return ::testing::AssertionFailure() << "layer " << i << ": WriteIndex went from " << startWrite_[std::size_t(i)]
                                                 << " to " << int(l.GetWriteIndex()) << ", expected " << write << " after "
                                                 << expected.size() << " pictures";
        TBitmap32 slot;
        for (int s = 0; s < n; ++s) {
            l.ReadSlot(std::uint8_t(s), slot);
            const int k = last[std::size_t(s)];
            const TBitmap32& want = k >= 0 ? expected[std::size_t(k)] : before_[std::size_t(i)][std::size_t(s)];
            if (auto same = SamePicture(slot, want); !same)
                return ::testing::AssertionFailure() << "layer " << i << ", slot " << s << " ("
                                                     << (k >= 0 ? "picture " + std::to_string(k) : std::string("unwritten"))
                                                     << "): " << same.message();
            if (expected.empty())
                continue;   // a layer nothing was written to keeps its flags as they were
            const bool flagged = l.GetSlotFull(s) != 0;
            // Written and not yet taken: ReadIndex + 1 up to WriteIndex - 1
            // (WriteIndex == ReadIndex: every slot but ReadIndex's).
            const int at = (s - read + n) % n, end = write == read ? n : (write - read + n) % n;
            const bool pending = at >= 1 && at < end;
            if (flagged != pending)
                return ::testing::AssertionFailure() << "layer " << i << ", slot " << s << ": full flag " << flagged
                                                     << " with ReadIndex " << read << " and WriteIndex " << write;
        }
        return ::testing::AssertionSuccess();
    }

    TempRegistry registry_;
    SharedNamespace shm_;
    std::optional<CardDumps> card_;
    Reader reader_;
    int width_, height_;
    bool ok_ = true;
    std::array<std::size_t, layer::kLayerCount> setupWrites_{};
    std::array<int, layer::kLayerCount> startWrite_{};
    std::array<std::vector<TBitmap32>, layer::kLayerCount> before_;
    bool missed_ = false;
    std::vector<std::pair<int, std::vector<TBitmap32>>> expected_;
};

struct Format {
    int width = 7, height = 5;   // an odd number of rows: both fields, and a last odd row
    std::uint8_t aspect = 0;
};

// Runs scenario on a fresh rig, then checks the pictures it expects. Without
// a reader the outcome does not depend on timing and one run decides. With a
// reader, a run in which the reader took fewer pictures than expected is run
// again, up to three runs: a reader process that stalls for longer than the
// slot wait (160 ms, as on a heavily loaded machine) has its newest untaken
// picture replaced, as the link intends, and its dumps then miss pictures. Any
// other mismatch (a wrong pixel, a picture too many) fails at once; a fault
// of the fades that loses pictures shows in every run.
void RunScenario(Reader reader, Format format, const std::function<void(Rig&)>& scenario)
{
    constexpr int kReaderRuns = 3;
    for (int run = 1;; ++run) {
        Rig rig(reader, format.width, format.height, format.aspect);
        ASSERT_TRUE(rig.Ok());
        scenario(rig);
        if (::testing::Test::HasFatalFailure())
            return;
        const ::testing::AssertionResult verdict = rig.Verify();
        if (verdict)
            return;
        if (reader == Reader::None || !rig.ReaderMissedPictures() || run == kReaderRuns) {
            ADD_FAILURE() << verdict.message() << " (run " << run << ")";
            return;
        }
        std::printf("note: run %d with the %s reader: %s; running it again\n", run, ReaderName(reader).c_str(),
                    verdict.message());
    }
}

class FadeWithReader : public ::testing::TestWithParam<Reader> {};

std::string ParamName(const ::testing::TestParamInfo<Reader>& info) { return ReaderName(info.param); }

constexpr int kW = Format{}.width, kH = Format{}.height;

// --- the multipliers ---------------------------------------------------------

TEST(AlphaScaleTest, EveryMultiplierOfEveryStepCountIsTheRoundedQuotient)
{
    // A row longer than one block of the row loop and not a multiple of it:
    // every alpha, with colours that must pass unchanged.
    constexpr int kCount = 256 + 23;
    std::vector<Pixel32> src(kCount), dst(kCount);
    for (int x = 0; x < kCount; ++x)
        src[std::size_t(x)] = MakePixel(std::uint8_t(x * 3), std::uint8_t(x * 5 + 1), std::uint8_t(x * 7 + 2),
                                        std::uint8_t(x < 256 ? x : 255 - x));
    AlphaScale scale;
    for (int n = 0; n <= 255; ++n)
        for (int m = 1; m <= 2 * n + 1; ++m) {
            scale.Set(m, n);
            ASSERT_TRUE(scale.FactorExact()) << "m " << m << ", N " << n;
            for (int a = 0; a < 256; ++a)
                ASSERT_EQ(scale[std::uint8_t(a)], RefAlpha(a, m, n)) << "a " << a << ", m " << m << ", N " << n;
            scale.CopyRow(src.data(), dst.data(), kCount);
            for (int x = 0; x < kCount; ++x) {
                const Pixel32 p = src[std::size_t(x)];
                ASSERT_EQ(dst[std::size_t(x)], (p & 0x00FFFFFFu) | (Pixel32(RefAlpha(PixelA(p), m, n)) << 24))
                    << "x " << x << ", m " << m << ", N " << n;
            }
        }
    const AlphaScale unchanged;
    for (int a = 0; a < 256; ++a)
        EXPECT_EQ(unchanged[std::uint8_t(a)], a);
}

TEST(FadeStepsTest, LowEightBitsOfMixerSpeedReadAtEveryCall)
{
    TempRegistry registry;
    EXPECT_EQ(FadeSteps(), 0) << "no settings key";
    struct Row {
        std::int32_t stored;
        int steps;
    };
    for (const Row& row : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{25, 25}, Row{255, 255}, Row{256, 0}, Row{300, 44},
                           Row{-1, 255}, Row{std::int32_t(0x80000103u), 3}}) {
        SetMixerSpeed(row.stored);
        EXPECT_EQ(FadeSteps(), row.steps) << "MixerSpeed " << row.stored;
    }
    TNtRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kCardSettingsKey, false));
    ASSERT_TRUE(reg.WriteString("MixerSpeed", "5"));
    EXPECT_EQ(FadeSteps(), 0) << "a REG_SZ counts as missing";
}

// --- MixFrame ------------------------------------------------------------------

TEST_P(FadeWithReader, MixerSpeedGivesTheStepsOfMixFrame)
{
    struct Row {
        std::int32_t mixerSpeed;
        int steps;
    };
    for (const Row& row : {Row{1, 1}, Row{2, 2}, Row{256, 0}, Row{300, 44}}) {
        SCOPED_TRACE("MixerSpeed " + std::to_string(row.mixerSpeed));
        if (GetParam() == Reader::None && row.steps > 4)
            continue;   // each picture past the ring would wait out 160 ms: 89 of them
        RunScenario(GetParam(), {}, [&](Rig& rig) {
            SetMixerSpeed(row.mixerSpeed);
            const TBitmap32 before = Pattern(kW, kH, 1), after = Pattern(kW, kH, 2);
            rig.OnAir(0, before);
            rig.Begin();
            rig.Layer(0).MixFrame(after, -1);
            EXPECT_EQ(rig.Layer(0).GetActive(), 1);
            std::vector<TBitmap32> expected;
            AddFadeOut(expected, before, kW, kH, row.steps);
            AddFadeIn(expected, after, kW, kH, row.steps);
            rig.Expect(0, expected);
            for (int i = 1; i < layer::kLayerCount; ++i)
                rig.Expect(i, {});
        });
    }
}

TEST_P(FadeWithReader, FieldAlphasOfShortFades)
{
    struct Row {
        std::int32_t mixerSpeed;
        std::uint8_t oldAlpha, newAlpha;
        std::vector<std::pair<int, int>> alphas;   // odd rows, even rows of each picture written
    };
    const std::vector<Row> rows{
        {1, 255, 255, {{170, 85}, {85, 170}, {255, 255}}},
        {2, 1, 255, {{1, 1}, {0, 0}, {51, 102}, {153, 204}, {255, 255}}},
        {2, 1, 1, {{1, 1}, {0, 0}, {0, 0}, {1, 1}, {1, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("MixerSpeed " + std::to_string(row.mixerSpeed) + ", alpha " + std::to_string(row.oldAlpha) +
                     " to " + std::to_string(row.newAlpha));
        RunScenario(GetParam(), {}, [&](Rig& rig) {
            SetMixerSpeed(row.mixerSpeed);
            const Pixel32 oldColour = MakePixel(10, 20, 30, row.oldAlpha);
            const Pixel32 newColour = MakePixel(200, 100, 50, row.newAlpha);
            rig.OnAir(0, Uniform(kW, kH, oldColour));
            rig.Begin();
            rig.Layer(0).MixFrame(Uniform(kW, kH, newColour), -1);

            std::vector<TBitmap32> expected;
            const int out = int(row.mixerSpeed);   // fade-out pictures
            for (std::size_t k = 0; k < row.alphas.size(); ++k) {
                const Pixel32 rgb = (int(k) < out ? oldColour : newColour) & 0x00FFFFFFu;
                TBitmap32 b = Uniform(kW, kH, 0);   // column 0: alpha 0 stays 0, colour kept
                for (int y = 0; y < kH; ++y)
                    for (int x = 1; x < kW; ++x)
                        b.SetPixel(x, y,
                                   rgb | (Pixel32(y % 2 == 0 ? row.alphas[k].first : row.alphas[k].second) << 24));
                expected.push_back(b);
            }
            rig.Expect(0, expected);
        });
    }
}

TEST_P(FadeWithReader, MixFrameOnInactiveAndActiveLayers)
{
    struct Row {
        const char* what;
        bool active;
        std::int32_t mixerSpeed;
        int speed;   // the argument; below 0 reads MixerSpeed
        int steps;
    };
    const std::vector<Row> rows{
        {"inactive, MixerSpeed 2", false, 2, -1, 2},
        {"active, MixerSpeed 2", true, 2, -1, 2},
        {"inactive, Speed 3 over MixerSpeed 0", false, 0, 3, 3},
        {"active, Speed 1 over MixerSpeed 5", true, 5, 1, 1},
        {"active, Speed 258 is 2", true, 0, 258, 2},
        {"active, Speed 0 over MixerSpeed 3", true, 3, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RunScenario(GetParam(), {}, [&](Rig& rig) {
            SetMixerSpeed(row.mixerSpeed);
            const TBitmap32 before = Pattern(kW, kH, 3), after = Pattern(kW, kH, 4);
            if (row.active)
                rig.OnAir(0, before);
            rig.Begin();
            rig.Layer(0).MixFrame(after, row.speed);
            EXPECT_EQ(rig.Layer(0).GetActive(), 1);
            std::vector<TBitmap32> expected;
            if (row.active)
                AddFadeOut(expected, before, kW, kH, row.steps);
            AddFadeIn(expected, after, kW, kH, row.steps);
            rig.Expect(0, expected);
        });
    }
}

TEST_P(FadeWithReader, MixFrameReadsMixerSpeedAtEveryCall)
{
    RunScenario(GetParam(), {}, [&](Rig& rig) {
        const TBitmap32 first = Pattern(kW, kH, 5), second = Pattern(kW, kH, 6);
        rig.Begin();
        SetMixerSpeed(1);
        rig.Layer(2).MixFrame(first, -1);
        const TBitmap32 shown = rig.Shown(2);   // the newest picture written, with a reader or without
        SetMixerSpeed(2);
        rig.Layer(2).MixFrame(second, -1);
        std::vector<TBitmap32> expected;
        AddFadeIn(expected, first, kW, kH, 1);
        AddFadeOut(expected, shown, kW, kH, 2);
        AddFadeIn(expected, second, kW, kH, 2);
        rig.Expect(2, expected);
    });
}

TEST_P(FadeWithReader, MixerSpeedZeroReplacesAtOnce)
{
    RunScenario(GetParam(), {}, [&](Rig& rig) {
        SetMixerSpeed(0);
        const TBitmap32 before = Pattern(kW, kH, 7), after = Pattern(kW, kH, 8);
        rig.OnAir(1, before);
        rig.Begin();
        rig.Layer(1).MixFrame(after, -1);
        EXPECT_EQ(rig.Layer(1).GetActive(), 1);
        rig.Expect(1, {after});
    });
}

// Every byte of every slot of the layer outside its top-left w x h is value.
void ExpectOutsideCorner(TMemoryLayer& l, int w, int h, std::uint8_t value)
{
    for (int s = 0; s < l.SlotCount(); ++s) {
        const std::uint8_t* slot = l.SlotPointer(s);
        for (int y = 0; y < layer::kSlotHeight; ++y) {
            const std::uint8_t* row = slot + std::size_t(y) * layer::kSlotRowBytes;
            const std::size_t from = y < h ? std::size_t(w) * 4 : 0;
            ASSERT_TRUE(std::all_of(row + from, row + layer::kSlotRowBytes, [&](std::uint8_t b) { return b == value; }))
                << "slot " << s << ", row " << y;
        }
    }
}

TEST_P(FadeWithReader, SmallerPictureIsReadOnlyInsideItselfAndTheRestIsCleared)
{
    constexpr int w = 8, h = 6;
    RunScenario(GetParam(), {w, h}, [&](Rig& rig) {
        SetMixerSpeed(1);
        rig.FillSlots(0, 0x5A);   // the old content of every slot, inside the layer's area and outside it
        const TBitmap32 small = Pattern(5, 3, 9);
        rig.Begin();
        rig.Layer(0).MixFrame(small, -1);
        std::vector<TBitmap32> expected;
        AddFadeIn(expected, small, w, h, 1);   // zero-padded to the layer's 8 x 6
        rig.Expect(0, expected);
        ExpectOutsideCorner(rig.Layer(0), w, h, 0x5A);
    });
}

// --- the layer mutex ---------------------------------------------------------

TEST(MixFrameLockTest, LayerMutexIsHeldFromTheFirstPictureToTheLast)
{
    Rig rig(Reader::None, kW, kH);
    ASSERT_TRUE(rig.Ok());
    TMemoryLayer& l = rig.Layer(0);
    const TBitmap32 before = Pattern(kW, kH, 10), after = Pattern(kW, kH, 11);
    rig.OnAir(0, before);
    const int start = l.GetWriteIndex();
    // Without a reader the fade waits out its slots and its drain: the
    // second producer below asks for the mutex well inside it.
    std::thread fade([&] { l.MixFrame(after, 2); });
    ASSERT_TRUE(WaitFor([&] { return l.GetWriteIndex() != start; }));
    {
        NamedMutexLock lock(l.Mutex());
        // Granted only now: every picture of the fade is written, the last
        // is the new picture unchanged. Nobody reads: the ring is full, the
        // last picture in its newest slot.
        EXPECT_EQ(l.GetWriteIndex(), l.GetReadIndex());
        TBitmap32 last;
        l.ReadSlot(std::uint8_t((l.GetWriteIndex() + l.SlotCount() - 1) % l.SlotCount()), last);
        EXPECT_TRUE(SamePicture(last, after));
    }
    fade.join();
    EXPECT_EQ(l.GetActive(), 1);
}

// Holds one layer's mutex on a thread of its own and lets exactly one
// picture through at each Pass: release, wait for the layer's WriteIndex to
// move, take the mutex back.
class Gate {
public:
    explicit Gate(TMemoryLayer& layer) : layer_(layer), thread_([this] { Run(); })
    {
        WaitFor([&] { return held_.load(std::memory_order_acquire); });
    }
    ~Gate()
    {
        Stop();
        thread_.join();
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    bool Held() const { return held_.load(std::memory_order_acquire); }
    bool Pass()
    {
        const int want = requested_.fetch_add(1, std::memory_order_acq_rel) + 1;
        return WaitFor([&] { return passed_.load(std::memory_order_acquire) >= want; }, 10000);
    }
    void Stop() { stop_.store(true, std::memory_order_release); }

private:
    void Run()
    {
        layer_.Mutex().Acquire();
        held_.store(true, std::memory_order_release);
        int done = 0;
        while (!stop_.load(std::memory_order_acquire)) {
            if (requested_.load(std::memory_order_acquire) == done) {
                SleepMs(1);
                continue;
            }
            const std::uint8_t before = layer_.GetWriteIndex();
            layer_.Mutex().Release();
            WaitFor([&] { return layer_.GetWriteIndex() != before || stop_.load(std::memory_order_acquire); });
            layer_.Mutex().Acquire();
            passed_.store(++done, std::memory_order_release);
        }
        layer_.Mutex().Release();
    }

    TMemoryLayer& layer_;
    // Between this test's threads only: release stores, acquire loads.
    std::atomic<bool> held_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> requested_{0};
    std::atomic<int> passed_{0};
    std::thread thread_;
};

// --- FadeOutAllLayers --------------------------------------------------------

TEST_P(FadeWithReader, FadeOutAllLayersInterleavesTheActiveLayersStepByStep)
{
    constexpr int kSteps = 2;
    RunScenario(GetParam(), {}, [&](Rig& rig) {
        SetMixerSpeed(kSteps);
        const TBitmap32 shown0 = Pattern(kW, kH, 12), shown2 = Pattern(kW, kH, 13);
        rig.OnAir(0, shown0);
        rig.OnAir(2, shown2);
        rig.Begin();
        std::array<int, layer::kLayerCount> start{};
        for (int i = 0; i < layer::kLayerCount; ++i)
            start[std::size_t(i)] = rig.Layer(i).GetWriteIndex();
        auto count = [&](int i) {   // pictures written to layer i so far (fewer than SlotCount here)
            const int n = rig.Layer(i).SlotCount();
            return (rig.Layer(i).GetWriteIndex() - start[std::size_t(i)] + n) % n;
        };

        const std::array<int, 2> active{0, 2};
        std::optional<std::jthread> fade;   // joined after the gates have let go, however the block ends
        {
            Gate gate0(rig.Layer(0)), gate2(rig.Layer(2));
            ASSERT_TRUE(gate0.Held() && gate2.Held());
            const std::array<Gate*, 2> gates{&gate0, &gate2};
            fade.emplace([] { FadeOutAllLayers(); });
            for (int k = kSteps; k >= 1; --k) {
                const int done = kSteps - k;   // steps both layers have been through
                for (std::size_t g = 0; g < active.size(); ++g) {
                    SCOPED_TRACE("step " + std::to_string(k) + ", layer " + std::to_string(active[g]));
                    // Layers before this one have had this step's picture,
                    // the others not yet.
                    for (std::size_t o = 0; o < active.size(); ++o)
                        ASSERT_EQ(count(active[o]), o < g ? done + 1 : done) << "layer " << active[o];
                    ASSERT_TRUE(gates[g]->Pass()) << "no picture came through";
                    EXPECT_EQ(count(active[g]), done + 1);
                }
            }
            gate0.Stop();
            gate2.Stop();
        }
        fade.reset();
        for (int i = 0; i < layer::kLayerCount; ++i)
            EXPECT_EQ(rig.Layer(i).GetActive(), 0) << "layer " << i;
        std::vector<TBitmap32> expected0, expected2;
        AddFadeOut(expected0, shown0, kW, kH, kSteps);
        AddFadeOut(expected2, shown2, kW, kH, kSteps);
        rig.Expect(0, expected0);
        rig.Expect(1, {});
        rig.Expect(2, expected2);
        rig.Expect(3, {});
    });
}

TEST_P(FadeWithReader, FadeOutAllLayersWithoutActiveLayersWritesNothing)
{
    RunScenario(GetParam(), {}, [&](Rig& rig) {
        SetMixerSpeed(3);
        rig.Begin();
        FadeOutAllLayers();
        for (int i = 0; i < layer::kLayerCount; ++i) {
            EXPECT_EQ(rig.Layer(i).GetActive(), 0);
            rig.Expect(i, {});
        }
    });
}

TEST_P(FadeWithReader, FadeOutAllLayersAtMixerSpeedZeroWritesOneEmptySlotPerActiveLayer)
{
    RunScenario(GetParam(), {}, [&](Rig& rig) {
        SetMixerSpeed(256);
        rig.FillSlots(1, 0x77);
        rig.FillSlots(3, 0x77);
        rig.OnAir(1, Pattern(kW, kH, 14));
        rig.OnAir(3, Pattern(kW, kH, 15));
        rig.Begin();
        FadeOutAllLayers();
        TBitmap32 empty(kW, kH);
        empty.Clear(0);
        for (int i = 0; i < layer::kLayerCount; ++i) {
            EXPECT_EQ(rig.Layer(i).GetActive(), 0) << "layer " << i;
            const bool active = i == 1 || i == 3;
            rig.Expect(i, active ? std::vector<TBitmap32>{empty} : std::vector<TBitmap32>{});
            if (!active)
                continue;
            // The whole slot, not only the layer's corner.
            TMemoryLayer& l = rig.Layer(i);
            const std::uint8_t* slot = l.SlotPointer((l.GetWriteIndex() + l.SlotCount() - 1) % l.SlotCount());
            EXPECT_TRUE(std::all_of(slot, slot + layer::kSlotBytes, [](std::uint8_t b) { return b == 0; }))
                << "layer " << i;
        }
    });
}

TEST_P(FadeWithReader, SdLayerChangesOnlyTheTopLeftCornerOfItsSlots)
{
    constexpr int w = 720, h = 576;
    RunScenario(GetParam(), {w, h, 1}, [&](Rig& rig) {
        SetMixerSpeed(1);
        rig.FillSlots(0, 0xA5);
        const TBitmap32 before = Pattern(1920, 1080, 16);   // wider and taller than the layer
        const TBitmap32 after = Pattern(800, 600, 17);
        rig.OnAir(0, before);
        rig.Begin();
        rig.Layer(0).MixFrame(after, -1);
        const TBitmap32 shown = rig.Shown(0);
        FadeOutAllLayers();
        std::vector<TBitmap32> expected;
        AddFadeOut(expected, before, w, h, 1);
        AddFadeIn(expected, after, w, h, 1);
        AddFadeOut(expected, shown, w, h, 1);
        rig.Expect(0, expected);
        ExpectOutsideCorner(rig.Layer(0), w, h, 0xA5);
    });
}

INSTANTIATE_TEST_SUITE_P(Readers, FadeWithReader, ::testing::Values(Reader::None, Reader::Greedy, Reader::Paced),
                         ParamName);

// FadeOutAllLayers waits for the reader of each of the four layers in turn,
// active or not: with pictures still queued on one layer only, that layer's
// ring is empty when it returns. Two pictures: well inside one wait's 160 ms
// at 25 frames per second (never four: with every slot full the ring looks
// as drained as an empty one). A run counts when the pictures were still
// queued as the call began. A run that ends with pictures queued is run
// again (up to three runs) only when the call took at least that layer's
// whole wait, so the reader stalled past it; a call that returns sooner
// with pictures queued did not wait, and fails at once.
TEST(FadeOutDrainTest, ReturnsWhenTheReaderOfEveryLayerHasTakenAll)
{
    constexpr std::uint32_t kLayerWaitMs = layer::kCreatedSlotCount * 40;   // SlotCount x 40 ms
    for (int queued = 0; queued < layer::kLayerCount; ++queued) {
        SCOPED_TRACE("pictures queued on layer " + std::to_string(queued));
        bool drained = false;
        for (int run = 0, tries = 0; run < 3 && !drained && tries < 10; ++tries) {
            Rig rig(Reader::Paced, kW, kH);
            ASSERT_TRUE(rig.Ok());
            SetMixerSpeed(2);
            for (int p = 0; p < 2; ++p)
                rig.Queue(queued, Pattern(kW, kH, 20 + p));
            rig.Begin();
            if (AllTaken(rig.Layer(queued)))
                continue;   // the reader took them before the call: no evidence either way
            ++run;
            const std::uint32_t t0 = GetTickCount();
            FadeOutAllLayers();
            const std::uint32_t took = TickDiff(GetTickCount(), t0);
            drained = AllTaken(rig.Layer(queued));
            for (int i = 0; i < layer::kLayerCount; ++i)
                rig.Expect(i, {});
            EXPECT_TRUE(rig.Verify());
            if (!drained && took < kLayerWaitMs) {
                ADD_FAILURE() << "returned after " << took << " ms with pictures still queued (run " << run << ")";
                break;
            }
            if (!drained)
                std::printf("note: run %d: the reader stalled past the wait; running it again\n", run);
        }
        EXPECT_TRUE(drained);
    }
}

// The snapshot is a fade's only allocation: none for a fade-in, one for a
// fade-out, whatever the number of steps.
TEST(FadeAllocationTest, SnapshotIsTheOnlyAllocation)
{
    Rig rig(Reader::Greedy, kW, kH);
    ASSERT_TRUE(rig.Ok());
    TMemoryLayer& l = rig.Layer(0);
    const TBitmap32 a = Pattern(kW, kH, 30), b = Pattern(kW, kH, 31);
    auto allocationsOf = [&](const TBitmap32& picture, int steps) {
        tAllocations = 0;
        tCountAllocations = true;
        l.MixFrame(picture, steps);
        tCountAllocations = false;
        return tAllocations;
    };
    EXPECT_EQ(allocationsOf(a, 1), 0) << "fade-in of an inactive layer";
    EXPECT_EQ(allocationsOf(b, 1), 1) << "fade-out and fade-in, 1 step";
    EXPECT_EQ(allocationsOf(a, 6), 1) << "fade-out and fade-in, 6 steps";
}

}  // namespace
