// One video layer on real shared memory: creation, opening, the ring of slots,
// names and registry write-back, waits, and headers a peer may have damaged.

#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "platform/Tick.h"
#include "support/CategoryLog.h"
#include "support/TempRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace layer;

namespace {

// Registry key that layer names are written back to, but only when the key already exists: no case
// expects Create or a setter to make it, so tests make it themselves with MakeCardKey.
const QString kCardKey = QStringLiteral("Software\\Pavrin\\DecklinkCard");
// Audio device name a created layer puts in its header: 26 single-byte characters, matching the
// length byte and the copy built in CreationWritesEveryHeaderByte.
constexpr const char* kDevice = "Default DirectSound Device";

// Removes every object of layers 0 to 3 of a base name, however the test ends.
struct Unlinker {
    // Each object is named base + layer number + suffix: "" for the frames, "Data" for the header,
    // "Mutex" for the third, as Obj builds them.
    std::string base;
    ~Unlinker()
    {
        // Goes over all kLayerCount numbers and all three suffixes whether or not the test made
        // them, and ignores whatever Unlink returns.
        for (int n = 0; n < kLayerCount; ++n)
            for (const char* suffix : {"", "Data", "Mutex"})
                SharedMemory::Unlink(base + std::to_string(n) + suffix);
    }
};

// The process id and a counter that outlives each fixture keep names apart across test processes
// and across tests in one process; e.g. pid 4242 and third call give "TestMap4242x3L", whose layer
// 0 header is "TestMap4242x3L0Data".
std::string NextBase()
{
    static int counter = 0;
    return "TestMap" + std::to_string(getpid()) + "x" + std::to_string(++counter) + "L";
}

// Little-endian: 1920 = 0x0780 is stored as 0x80 then 0x07.
void Put16(std::uint8_t* p, std::size_t at, std::uint16_t v)
{
    p[at] = std::uint8_t(v);
    p[at + 1] = std::uint8_t(v >> 8);
}

// Writes only the UTF-16 code units, two bytes each and little-endian, with no length and no
// terminator; callers set the length field separately.
void PutUnits(std::uint8_t* p, std::size_t at, const QString& s)
{
    for (int i = 0; i < s.size(); ++i)
        Put16(p, at + 2 * std::size_t(i), s[i].unicode());
}

// Takes a copy, so a header can be compared before and after a call that might change it.
std::vector<std::uint8_t> Bytes(const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    return {b, b + n};
}

// Objects as the card-output program leaves them: a header (1920 x 1080, the
// given SlotCount byte, an audio device) and a frame object of frameSlots
// slots; either may be left out.
struct Raw {
    // Raw holds both mappings; the looping tests assign Raw() to drop them before unlinking the
    // names for the next case.
    SharedMemory header, frames;
    std::uint8_t* H() const { return static_cast<std::uint8_t*>(header.Data()); }
    // Slot i starts i * kSlotBytes into the frame object; there is no bound check, so i must be
    // below the slots it was made with.
    std::uint8_t* Slot(int i) const { return static_cast<std::uint8_t*>(frames.Data()) + std::size_t(i) * kSlotBytes; }
};

// ReadIndex 1 and WriteIndex 2 match what Create writes, and the device name is 8 single bytes;
// frameSlots 0 leaves out the frame object and withHeader false the header, the cases
// IncompleteLayerIsNeverTouched needs.
Raw MakeRaw(const std::string& name, std::uint8_t slotCountByte, int frameSlots, bool withHeader = true)
{
    Raw raw;
    if (withHeader) {
        // CreateExclusive is used so a name left over from an earlier case shows up as an invalid
        // mapping here.
        raw.header = SharedMemory::CreateExclusive(name + "Data", kHeaderBytes);
        EXPECT_TRUE(raw.header.IsValid()) << raw.header.ErrorText();
        std::uint8_t* h = raw.H();
        Put16(h, kWidth, 1920);
        Put16(h, kHeight, 1080);
        h[kReadIndex] = 1;
        h[kWriteIndex] = 2;
        h[kSlotCount] = slotCountByte;
        h[kAudioDeviceLength] = 8;
        std::memcpy(h + kAudioDeviceChars, "Card Out", 8);
    }
    if (frameSlots > 0) {
        raw.frames = SharedMemory::CreateExclusive(name, std::size_t(frameSlots) * kSlotBytes);
        EXPECT_TRUE(raw.frames.IsValid()) << raw.frames.ErrorText();
    }
    return raw;
}

// Opening with the create flag leaves the key existing but with no values.
void MakeCardKey()
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kCardKey, true));
}

bool CardKeyExists() { return TRegistry().KeyExists(kCardKey); }

// nullopt means the key itself is missing, so a test can tell "no key" apart from "key without
// this value".
std::optional<QString> CardValue(const QString& name)
{
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(kCardKey))
        return std::nullopt;
    return reg.ReadString(name);
}

// Pixel (x, y) of the test pictures; never equal to a 0xA5 fill.
Pixel32 Pattern(int x, int y) { return 0x80000000u | (Pixel32(y) << 16) | Pixel32(x); }

// Every pixel encodes its own coordinates, so a pixel copied to the wrong place or left unchanged
// is caught.
TBitmap32 PatternBitmap(int w, int h)
{
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Pattern(x, y));
    return b;
}

// Rows are kSlotRowBytes apart whatever the layer width, at 4 bytes a pixel; memcpy reads the
// pixel without an unaligned pointer cast.
Pixel32 SlotPixel(const std::uint8_t* slot, int x, int y)
{
    Pixel32 p;
    std::memcpy(&p, slot + std::size_t(y) * kSlotRowBytes + std::size_t(x) * 4, 4);
    return p;
}

// Every frame operation and wait, with indices far beyond any slot count.
void Writes(TMemoryLayer& l, const TBitmap32& big)
{
    // Indices 0, 250 and 255 and slot pointers up to 255000 go far past any slot count; results
    // are thrown away, since the point is that each call stays inside the mappings the callers
    // then check.
    TBitmap32 back;
    for (std::uint8_t i : {std::uint8_t(0), std::uint8_t(250), std::uint8_t(255)}) {
        l.ReadSlot(i, back);
        EXPECT_LE(back.Width(), kSlotWidth);
        EXPECT_LE(back.Height(), kSlotHeight);
        (void)l.IsSlotEmpty(i);
        (void)l.GetSlotFull(i);
        (void)l.SlotPointer(i * 1000);
    }
    // Neither wait has a reader here; both rely on giving up at their limit, as
    // WaitsGiveUpWithoutAReaderAndWriteNothing shows.
    l.WaitFreeSlot();
    l.WriteFrame(big);
    l.FillFrame(0x12345678u);
    l.WaitDrained();
}

// Every header setter.
void Setters(TMemoryLayer& l)
{
    // Values differ from what MakeRaw leaves, so any write through an incomplete layer would show
    // in the byte comparison that follows.
    l.SetActive(1);
    l.SetSlotFull(250, 1);
    l.SetReadIndex(250);
    l.SetWriteIndex(250);
    l.SetWidth(1);
    l.SetHeight(1);
    l.SetAspect(1);
    l.SetSlotCount(4);
    l.SetShortName("XY");
    l.SetLayerName("Changed");
    l.SetAudioDevice("Other");
    l.SetText("Text");
    l.SetHeaderByte(kHeaderByte27, 7);
    l.SetHeaderValue12(~0ull);
}

// Members are built in declaration order, so base exists before qbase and unlinker copy it;
// unlinker is destroyed first and removes this test's objects.
class MemoryLayerTest : public ::testing::Test {
protected:
    std::string Obj(int n, const char* suffix = "") const { return base + std::to_string(n) + suffix; }
    // Defaults give a 1920 x 1080 layer with aspect 0, the size of a full slot.
    std::unique_ptr<TMemoryLayer> Create(int n, std::uint16_t w = 1920, std::uint16_t h = 1080, std::uint8_t aspect = 0)
    {
        return TMemoryLayer::Create(w, h, aspect, qbase, n);
    }
    std::unique_ptr<TMemoryLayer> Open(int n) { return TMemoryLayer::Open(qbase, n); }

    TempRegistry registry;
    const std::string base = NextBase();
    const QString qbase = QString::fromStdString(base);
    Unlinker unlinker{base};
};

// Three cases: no key leaves the defaults "Layer0"/"L0" unwritten; a bare key gets the defaults
// written back; stored values are cut on the way in, to 29 units for the name and 4 for the short
// name ("Studio" becomes "Stud").
TEST_F(MemoryLayerTest, CreationWritesEveryHeaderByte)
{
    enum class Reg { None, KeyOnly, Values };
    struct Case {
        int number;
        std::uint16_t w, h;
        std::uint8_t aspect;
        Reg reg;
        QString name, shortName;   // as stored (and written back when the key exists)
    } cases[] = {
        {0, 1920, 1080, 0, Reg::None, "Layer0", "L0"},
        {3, 720, 576, 1, Reg::KeyOnly, "Layer3", "L3"},
        {1, 720, 576, 0, Reg::Values, "A layer name of more than twe", "Stud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        TempRegistry own;
        if (c.reg != Reg::None)
            MakeCardKey();
        if (c.reg == Reg::Values) {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(kCardKey, false));
            reg.WriteString("LayerName1", "A layer name of more than twenty-nine characters");
            reg.WriteString("ShortLayerName1", "Studio");
        }
        auto l = Create(c.number, c.w, c.h, c.aspect);
        ASSERT_TRUE(l->ErrorText().isEmpty()) << l->ErrorText().toStdString();
        ASSERT_TRUE(l->Complete());

        // Starts from zeros, so every header byte not set below must be zero after creation.
        std::vector<std::uint8_t> want(kHeaderBytes, 0);
        std::uint8_t* p = want.data();
        p[2] = 1;   // SlotFull of slot 1
        p[kReadIndex] = 1;
        p[kWriteIndex] = 2;
        p[kHeaderByte8] = 1;
        p[kHeaderByte10] = 1;
        Put16(p, kWidth, c.w);
        Put16(p, kHeight, c.h);
        p[kAspect] = c.aspect;
        p[kHeaderByte27] = 255;
        p[kHeaderByte28] = 246;
        p[kHeaderByte29] = 1;
        Put16(p, kShortNameLength, std::uint16_t(c.shortName.size()));
        PutUnits(p, kShortNameChars, c.shortName);
        Put16(p, kNameLength, std::uint16_t(c.name.size()));
        PutUnits(p, kNameChars, c.name);
        // A created layer always records four slots, whatever SlotCount a header might have held.
        p[kSlotCount] = 4;
        p[kAudioDeviceLength] = 26;
        std::memcpy(p + kAudioDeviceChars, kDevice, 26);

        SharedMemory header = SharedMemory::OpenExisting(Obj(c.number, "Data"), kHeaderBytes);
        ASSERT_TRUE(header.IsValid());
        const auto got = Bytes(header.Data(), kHeaderBytes);
        for (std::size_t i = 0; i < kHeaderBytes; ++i)
            EXPECT_EQ(int(got[i]), int(want[i])) << "header byte " << i;

        // 33,177,600 = 4 slots x 1920 x 1080 x 4 bytes: the frame object is sized for full slots
        // even for the 720 x 576 cases.
        EXPECT_EQ(std::filesystem::file_size(SharedMemory::SystemPath(Obj(c.number))), 33'177'600u);
        EXPECT_TRUE(std::filesystem::exists(SharedMemory::SystemPath(Obj(c.number, "Mutex"))));
        EXPECT_EQ(l->GetLayerName(), c.name);
        EXPECT_EQ(l->GetShortName(), c.shortName);
        EXPECT_EQ(l->GetAudioDevice(), kDevice);
        // The key exists afterwards only if the case made it, so creation never makes the key.
        EXPECT_EQ(CardKeyExists(), c.reg != Reg::None);
        if (c.reg != Reg::None) {
            EXPECT_EQ(CardValue("LayerName" + QString::number(c.number)), c.name);
            EXPECT_EQ(CardValue("ShortLayerName" + QString::number(c.number)), c.shortName);
        }
    }
}

// When the frame object already exists, Create behaves as Open: the size and aspect passed are
// ignored, the header and slot contents stay as found, and only a SlotCount of 0 is rewritten to
// 4.
TEST_F(MemoryLayerTest, CreateOverExistingFramesIsOpen)
{
    struct Case {
        bool create;
        std::uint8_t slotByte;
        int frameSlots;
        std::uint8_t wantSlots;
    } cases[] = {{true, 6, 6, 6}, {false, 6, 6, 6}, {true, 0, 4, 4}, {false, 0, 4, 4}};
    MakeCardKey();
    for (int n = 0; n < 4; ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(n);
        Raw raw = MakeRaw(Obj(n), c.slotByte, c.frameSlots);
        Put16(raw.H(), kWidth, 720);
        raw.H()[kReadIndex] = 4;
        // Fills the last slot so that any clearing of existing frames would show.
        std::memset(raw.Slot(c.frameSlots - 1), 0x5A, kSlotBytes);
        auto header = Bytes(raw.H(), kHeaderBytes);
        header[kSlotCount] = c.wantSlots;   // the only change: a 0 is written back as 4

        auto l = c.create ? Create(n, 1920, 1080, 1) : Open(n);
        ASSERT_TRUE(l->ErrorText().isEmpty()) << l->ErrorText().toStdString();
        EXPECT_EQ(l->SlotCount(), c.wantSlots);
        EXPECT_EQ(Bytes(raw.H(), kHeaderBytes), header);
        const std::uint8_t* last = raw.Slot(c.frameSlots - 1);
        EXPECT_TRUE(std::all_of(last, last + kSlotBytes, [](std::uint8_t b) { return b == 0x5A; }));
        EXPECT_EQ(l->GetWidth(), 720);
        // ReadIndex 4 is reported modulo the slot count: 4 with six slots, 0 with four.
        EXPECT_EQ(l->GetReadIndex(), 4 % c.wantSlots);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kCardKey));
    // No case writes names back, although the key exists throughout.
    EXPECT_TRUE(reg.GetValueNames().isEmpty());
}

// With 4 slots the full flag of slot i is byte 1 + i; with 5 or 6 it is byte 101 + i; the index is
// first reduced modulo the count, so index 8 of 6 gives slot 2 and byte 103, index 7 of 4 gives
// byte 4.
TEST_F(MemoryLayerTest, FullFlagOffsetsFollowSlotCount)
{
    struct Case {
        int count, index;
        std::size_t byte;
    } cases[] = {{6, 5, 106}, {6, 0, 101}, {6, 8, 103}, {5, 4, 105}, {4, 3, 4}, {4, 0, 1}, {4, 7, 4}};
    // n is never advanced: every case reuses layer 0's names, which is why each one is unlinked at
    // its end.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " slots, index " << c.index);
        Raw raw = MakeRaw(Obj(n), std::uint8_t(c.count), c.count);
        auto l = Open(n);
        ASSERT_TRUE(l->Complete());
        auto want = Bytes(raw.H(), kHeaderBytes);
        want[c.byte] = 1;
        l->SetSlotFull(c.index, 1);
        EXPECT_EQ(Bytes(raw.H(), kHeaderBytes), want);
        EXPECT_EQ(l->GetSlotFull(c.index), 1);
        EXPECT_EQ(l->GetSlotFull(c.index + c.count), 1);
        // The layer and both mappings go before the names are unlinked, so the next case can
        // create them exclusively with a different slot count.
        l.reset();
        raw = Raw();
        SharedMemory::Unlink(Obj(n));
        SharedMemory::Unlink(Obj(n, "Data"));
    }
}

// Writing into the last slot sets that slot's flag (byte 4 for 4 slots, 106 for 6) and wraps
// WriteIndex to 0.
TEST_F(MemoryLayerTest, WriteAtLastSlotWrapsTheIndex)
{
    struct Case {
        int count;
        std::size_t flagByte;
    } cases[] = {{4, 4}, {6, 106}};
    for (int n = 0; n < 2; ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.count);
        Raw raw = MakeRaw(Obj(n), std::uint8_t(c.count), c.count);
        auto l = Open(n);
        l->SetWriteIndex(std::uint8_t(c.count - 1));
        l->WriteFrame(PatternBitmap(8, 2));
        EXPECT_EQ(l->GetWriteIndex(), 0);
        EXPECT_EQ(raw.H()[kWriteIndex], 0);
        EXPECT_EQ(raw.H()[c.flagByte], 1);
        EXPECT_EQ(SlotPixel(raw.Slot(c.count - 1), 7, 1), Pattern(7, 1));
    }
}

// The copied area is the smaller of picture and layer in each direction, e.g. 2000 x 1200 on 720 x
// 576 copies 720 x 576; the rest of the slot keeps its fill, and an empty picture still marks the
// slot full and moves on.
TEST_F(MemoryLayerTest, WriteFrameCopiesOnlyTheCornerThatFits)
{
    struct Case {
        std::uint16_t lw, lh;
        int bw, bh, cw, ch;
    } cases[] = {
        {720, 576, 2000, 1200, 720, 576},
        {1920, 1080, 100, 50, 100, 50},
        {1920, 1080, 2000, 1200, 1920, 1080},
        {720, 576, 0, 0, 0, 0},
    };
    for (int n = 0; n < 4; ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh << " on " << c.lw << "x" << c.lh);
        auto l = Create(n, c.lw, c.lh);
        const std::uint8_t index = l->GetWriteIndex();
        std::uint8_t* slot = l->SlotPointer(index);
        std::memset(slot, 0xA5, kSlotBytes);
        l->WriteFrame(PatternBitmap(c.bw, c.bh));

        int wrong = 0;
        for (int y = 0; y < kSlotHeight; ++y)
            for (int x = 0; x < kSlotWidth; ++x)
                wrong += SlotPixel(slot, x, y) != (x < c.cw && y < c.ch ? Pattern(x, y) : 0xA5A5A5A5u);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(l->GetSlotFull(index), 1);
        // A created layer has four slots, so the index wraps at 4.
        EXPECT_EQ(l->GetWriteIndex(), (index + 1) % 4);

        TBitmap32 back;
        // ReadSlot returns a bitmap of the layer's size, not the size of the picture that was
        // written.
        l->ReadSlot(index, back);
        ASSERT_EQ(back.Width(), c.lw);
        ASSERT_EQ(back.Height(), c.lh);
        wrong = 0;
        for (int y = 0; y < c.lh; ++y)
            for (int x = 0; x < c.lw; ++x)
                wrong += back.PixelAt(x, y) != SlotPixel(slot, x, y);
        EXPECT_EQ(wrong, 0);
    }
}

// Unlike WriteFrame, FillFrame sets pixels outside the 720 x 576 layer too, up to (1919, 1079).
TEST_F(MemoryLayerTest, FillFrameFillsTheWholeSlot)
{
    auto l = Create(0, 720, 576);
    const std::uint8_t index = l->GetWriteIndex();
    l->FillFrame(0x01020304u);
    const std::uint8_t* slot = l->SlotPointer(index);
    for (auto [x, y] : {std::pair{0, 0}, {719, 575}, {720, 0}, {1919, 1079}})
        EXPECT_EQ(SlotPixel(slot, x, y), 0x01020304u) << x << "," << y;
    EXPECT_EQ(l->GetSlotFull(index), 1);
    EXPECT_EQ(l->GetWriteIndex(), (index + 1) % 4);
}

// Only the layer's 720 x 576 corner is examined, and any of a pixel's four bytes counts; byte 3 at
// (0, 0) makes the slot non-empty, the same byte at (1919, 1079) does not.
TEST_F(MemoryLayerTest, IsSlotEmptyLooksOnlyAtTheLayersCorner)
{
    struct Case {
        int x, y, byte;   // the one non-zero byte, or x < 0 for none
        bool empty;
    } cases[] = {{-1, 0, 0, true}, {0, 0, 3, false}, {719, 575, 0, false}, {720, 0, 0, true}, {0, 576, 0, true}, {1919, 1079, 3, true}};
    auto l = Create(0, 720, 576);
    std::uint8_t* slot = l->SlotPointer(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        std::memset(slot, 0, kSlotBytes);
        if (c.x >= 0)
            slot[std::size_t(c.y) * kSlotRowBytes + std::size_t(c.x) * 4 + std::size_t(c.byte)] = 1;
        EXPECT_EQ(l->IsSlotEmpty(1), c.empty);
        EXPECT_EQ(l->IsSlotEmpty(5), c.empty);   // the same slot, modulo 4
    }
}

// Stored lengths are clamped: 0 falls back to "L2"/"Layer2", 9 gives a short name of 4 units and a
// 9-unit name, 40 gives 4 and kNameMax units.
TEST_F(MemoryLayerTest, NamesAreCutAndFallBack)
{
    Raw raw = MakeRaw(Obj(2), 4, 4);
    auto l = Open(2);
    struct Read {
        std::uint16_t length;
        QString units, shortWant, nameWant;
    } reads[] = {
        {0, "ABCDEFGHI", "L2", "Layer2"},
        {9, "ABCDEFGHI", "ABCD", "ABCDEFGHI"},
        {3, "ABCDEFGHI", "ABC", "ABC"},
        {40, QString(40, 'n'), "nnnn", QString(29, 'n')},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.length);
        Put16(raw.H(), kShortNameLength, r.length);
        PutUnits(raw.H(), kShortNameChars, r.units.left(4));
        Put16(raw.H(), kNameLength, r.length);
        PutUnits(raw.H(), kNameChars, r.units.left(kNameMax));
        EXPECT_EQ(l->GetShortName(), r.shortWant);
        EXPECT_EQ(l->GetLayerName(), r.nameWant);
    }

    const QString forty = "0123456789012345678901234567890123456789";
    // Setters cut the name to kNameMax and write back only when the key exists; they never create
    // it.
    for (bool keyExists : {false, true}) {
        SCOPED_TRACE(keyExists);
        if (keyExists)
            MakeCardKey();
        PutUnits(raw.H(), kShortNameChars, "WXYZ");
        l->SetLayerName(forty);
        l->SetShortName("AB");
        // Only the low byte is checked; kNameMax fits in it.
        EXPECT_EQ(raw.H()[kNameLength], kNameMax);
        EXPECT_EQ(l->GetLayerName(), forty.left(kNameMax));
        EXPECT_EQ(raw.H()[kShortNameLength], 2);
        EXPECT_EQ(raw.H()[kShortNameChars + 4], 'Y');   // units beyond the length keep theirs
        EXPECT_EQ(CardKeyExists(), keyExists);
        EXPECT_EQ(CardValue("LayerName2"), keyExists ? std::optional(forty.left(kNameMax)) : std::nullopt);
        EXPECT_EQ(CardValue("ShortLayerName2"), keyExists ? std::optional<QString>("AB") : std::nullopt);
    }
    // An empty short name falls back to "L2", and that default is written back too.
    l->SetShortName("");
    EXPECT_EQ(l->GetShortName(), "L2");
    EXPECT_EQ(CardValue("ShortLayerName2"), "L2");
    l->SetShortName("Longer");
    // Written-back short names are cut to 4 units, as stored ones are.
    EXPECT_EQ(CardValue("ShortLayerName2"), "Long");
}

TEST_F(MemoryLayerTest, WaitsGiveUpWithoutAReaderAndWriteNothing)
{
    // The state set up is a full ring: WriteIndex equals ReadIndex 1, slot 1 empty and slots 2, 3
    // and 0 waiting.
    auto l = Create(0);
    // Full: slots 2, 3 and 0 wait for a reader that takes nothing.
    l->SetWriteIndex(1);
    l->SetSlotFull(1, 0);
    for (int s : {2, 3, 0}) l->SetSlotFull(s, 1);
    l->SetReadIndex(1);
    const auto before = Bytes(l->SlotPointer(0), kSlotBytes);
    l->WaitFreeSlot();   // nobody takes slot 2: gives up
    l->WaitDrained();    // nobody advances ReadIndex: gives up
    for (int s : {2, 3, 0}) EXPECT_EQ(l->GetSlotFull(s), 1);
    EXPECT_EQ(l->GetReadIndex(), 1);
    EXPECT_EQ(l->GetWriteIndex(), 1);
    EXPECT_EQ(Bytes(l->SlotPointer(0), kSlotBytes), before);

    // A reader that cleared slot 2's flag and stopped before it moved on:
    // the drain that runs out moves it on, to the pictures after it.
    l->SetSlotFull(2, 0);
    l->WaitDrained();
    EXPECT_EQ(l->GetReadIndex(), 2);
    EXPECT_EQ(l->GetSlotFull(3), 1);
    EXPECT_EQ(l->GetWriteIndex(), 1);
}

// The writer's wait ends when the reader has taken a slot of a full ring,
// never before: the picture the reader takes is whole, and the next picture
// goes into the slot the reader showed before it.
TEST_F(MemoryLayerTest, WriteWaitsUntilTheReaderHasTakenASlot)
{
    // Two views of the same objects: l writes pictures, card reads them.
    auto l = Create(0, 8, 2);
    auto card = Open(0);   // the card-output program's view of the layer
    ASSERT_TRUE(card->Complete());
    const TBitmap32 first = PatternBitmap(8, 2);
    TBitmap32 filler(8, 2), second(8, 2);
    filler.Clear(0x55667788u);
    second.Clear(0x11223344u);

    l->WriteFrame(first);    // slot 2; ReadIndex 1 since creation
    l->WriteFrame(filler);   // slot 3
    l->WriteFrame(filler);   // slot 0: full, WriteIndex 1 = ReadIndex
    ASSERT_FALSE(l->HasRoom());

    // Between this test's threads only: release stores, acquire loads.
    std::atomic<bool> writing{false}, freed{false};
    TBitmap32 taken;
    std::thread reader([&] {
        while (!writing.load(std::memory_order_acquire))
            std::this_thread::yield();
        // Sleeping makes the writer enter WaitFreeSlot while the ring is still full, so the wait
        // is actually exercised.
        SleepMs(10);   // the writer finds the ring still full
        card->ReadSlot(2, taken);
        freed.store(true, std::memory_order_release);   // before the flag and index the writer waits for
        card->SetSlotFull(2, 0);
        card->SetReadIndex(2);
    });
    writing.store(true, std::memory_order_release);
    l->WaitFreeSlot();
    const bool freedBeforeWrite = freed.load(std::memory_order_acquire);
    // This picture goes into slot 1, at WriteIndex 1, which then moves to 2.
    l->WriteFrame(second);
    reader.join();

    EXPECT_TRUE(freedBeforeWrite) << "the wait ended while the reader still held the slot";
    ASSERT_EQ(taken.Width(), 8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(taken.PixelAt(x, y), Pattern(x, y)) << "the reader took a picture overwritten at " << x << "," << y;
    EXPECT_EQ(l->GetSlotFull(1), 1);
    EXPECT_EQ(l->GetWriteIndex(), 2);
    EXPECT_EQ(SlotPixel(l->SlotPointer(1), 0, 0), 0x11223344u);
    EXPECT_EQ(SlotPixel(l->SlotPointer(0), 0, 0), 0x55667788u) << "the newest picture not taken stays";
}

// A reader that stops taking slots is said once, when the first wait runs to
// its limit, and once when it takes them again: never a line a picture.
TEST_F(MemoryLayerTest, AReaderThatStopsAndComesBackIsSaidOnceEach)
{
    auto l = Create(0, 8, 2);
    auto card = Open(0);
    ASSERT_TRUE(card->Complete());
    TBitmap32 picture(8, 2);
    picture.Clear(0x11223344u);
    // The reader takes the oldest waiting picture, as the card-output
    // program does.
    const auto take = [&] {
        // E.g. ReadIndex 1 with 4 slots takes slot 2 if its flag is set, otherwise nothing.
        const std::uint8_t next = std::uint8_t((card->GetReadIndex() + 1) % card->SlotCount());
        if (!card->GetSlotFull(next)) return;
        card->SetSlotFull(next, 0);
        card->SetReadIndex(next);
    };
    const auto count = [](const std::vector<std::string>& lines, const char* words) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(words) != std::string::npos; });
    };
    const char* stalled = "took no picture for";
    const char* back = "takes pictures again";

    CategoryLog log("pavrin.link");
    // A second round shows that both messages are said again after the reader comes back, not just
    // the first time ever.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 6; ++i) {   // three fill the ring, three wait to the limit
            l->WaitFreeSlot();
            l->WriteFrame(picture);
        }
        // Each Take is counted as the lines of one phase: filling and stalling, then keeping up.
        auto lines = CategoryLog::Take();
        EXPECT_EQ(count(lines, stalled), 1);
        EXPECT_EQ(count(lines, back), 0);
        for (int i = 0; i < 6; ++i) {   // the reader is back and keeps up
            take();
            l->WaitFreeSlot();
            l->WriteFrame(picture);
        }
        lines = CategoryLog::Take();
        EXPECT_EQ(count(lines, stalled), 0);
        EXPECT_EQ(count(lines, back), 1);
        // Four takes empty the four-slot ring, so the next round starts from an empty ring.
        for (int i = 0; i < 4; ++i) take();   // empty again for the next round
    }
}

// SetSlotCount writes the header byte that GetSlotCount reads, but the ring in use stays at the
// four slots the object holds: 6 and 255 do not fit, and 0 is no ring.
TEST_F(MemoryLayerTest, SlotCountThatDoesNotFitIsNotAdopted)
{
    auto l = Create(0);
    for (std::uint8_t count : {std::uint8_t(6), std::uint8_t(0), std::uint8_t(255)}) {
        l->SetSlotCount(count);
        EXPECT_EQ(l->GetSlotCount(), count);
        EXPECT_EQ(l->SlotCount(), 4);
    }
}

// Headers a peer may have written: a complete layer clamps the copy size and indices and writes
// only bytes kSlotFullLow to kWriteIndex; a SlotCount larger than the four-slot object fails with
// EINVAL and writes nothing.
TEST_F(MemoryLayerTest, HostileHeadersStayInsideTheMappings)
{
    struct Case {
        const char* what;
        std::uint8_t slotByte;
        std::uint16_t w, h;
        std::uint8_t readIndex, writeIndex;
        bool complete;
    } cases[] = {
        {"size 65535", 4, 65535, 65535, 1, 2, true},
        {"indices 250", 4, 720, 576, 250, 250, true},
        {"SlotCount 200", 200, 1920, 1080, 1, 2, false},
        {"SlotCount 255", 255, 1920, 1080, 1, 2, false},
        {"SlotCount 5", 5, 1920, 1080, 1, 2, false},
    };
    const TBitmap32 big = PatternBitmap(2000, 1200);
    for (int n = 0; n < 5; ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.what);
        // Names are reused modulo kLayerCount, hence the unlinks at the end of each case.
        const int k = n % kLayerCount;
        Raw raw = MakeRaw(Obj(k), c.slotByte, 4);   // the object holds 4 slots
        Put16(raw.H(), kWidth, c.w);
        Put16(raw.H(), kHeight, c.h);
        raw.H()[kReadIndex] = c.readIndex;
        raw.H()[kWriteIndex] = c.writeIndex;
        const auto before = Bytes(raw.H(), kHeaderBytes);

        auto l = Open(k);
        ASSERT_EQ(l->Complete(), c.complete) << l->ErrorText().toStdString();
        if (c.complete) {
            EXPECT_EQ(l->CopyWidth(), std::min<int>(c.w, kSlotWidth));
            EXPECT_EQ(l->CopyHeight(), std::min<int>(c.h, kSlotHeight));
            EXPECT_LT(l->GetReadIndex(), 4);
            Writes(*l, big);
            EXPECT_LT(raw.H()[kWriteIndex], 4);
            const auto after = Bytes(raw.H(), kHeaderBytes);
            for (std::size_t i = 0; i < kHeaderBytes; ++i)
                if (i < kSlotFullLow || i > kWriteIndex) {
                    EXPECT_EQ(after[i], before[i]) << "header byte " << i;
                }
        } else {
            EXPECT_EQ(l->ErrorText(), QString::fromStdString(Obj(k) + ": " + SharedMemory::SystemMessage(EINVAL)));
            Writes(*l, big);
            Setters(*l);
            EXPECT_EQ(Bytes(raw.H(), kHeaderBytes), before);
            // Even a refused layer still reads the audio device from the header it found.
            EXPECT_EQ(l->GetAudioDevice(), "Card Out");
        }
        l.reset();
        raw = Raw();
        SharedMemory::Unlink(Obj(k));
        SharedMemory::Unlink(Obj(k, "Data"));
    }
}

// Three refusals: Create over an existing header fails on "Data" with EEXIST, Open with a header
// but no frames fails on the frame object with ENOENT, and Open with nothing fails on the header
// first.
TEST_F(MemoryLayerTest, IncompleteLayerIsNeverTouched)
{
    struct Case {
        bool create, header;
        std::string error;   // after the mapping name
        std::string device;
    } cases[] = {
        {true, true, "Data: " + SharedMemory::SystemMessage(EEXIST), ""},
        {false, true, ": " + SharedMemory::SystemMessage(ENOENT), "Card Out"},
        {false, false, "Data: " + SharedMemory::SystemMessage(ENOENT), ""},
    };
    const TBitmap32 big = PatternBitmap(2000, 1200);
    MakeCardKey();
    for (int n = 0; n < 3; ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(n);
        Raw raw = MakeRaw(Obj(n), 0, 0, c.header);
        const auto before = c.header ? Bytes(raw.H(), kHeaderBytes) : std::vector<std::uint8_t>();

        auto l = c.create ? Create(n) : Open(n);
        EXPECT_FALSE(l->Complete());
        EXPECT_EQ(l->ErrorText().toStdString(), Obj(n) + c.error);
        Writes(*l, big);
        Setters(*l);
        if (c.header) {
            EXPECT_EQ(Bytes(raw.H(), kHeaderBytes), before);   // SlotCount 0 not even written back
        }
        EXPECT_EQ(l->GetAudioDevice(), c.device);
        EXPECT_EQ(l->GetShortName(), "L" + QString::number(n));
        EXPECT_EQ(l->GetLayerName(), "Layer" + QString::number(n));
        // Every getter of a refused layer returns zero or a default, whatever the header holds.
        EXPECT_EQ(l->GetWidth() + l->GetHeight() + l->GetActive() + l->GetSlotCount() + l->GetWriteIndex(), 0);
        EXPECT_EQ(l->SlotPointer(0), nullptr);
        EXPECT_TRUE(l->IsSlotEmpty(0));
        if (c.create) {   // a refused layer keeps nothing: the frame object Create made went again
            EXPECT_EQ(SharedMemory::OpenExisting(Obj(n), kCreatedSlotCount * kSlotBytes).FailureKind(),
                      SharedMemory::Failure::NotFound);
        }
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kCardKey));
    // No refused layer writes names back, although the key exists.
    EXPECT_TRUE(reg.GetValueNames().isEmpty());
}

}  // namespace
