// The card-output stand-in (PavrinControlPanel) run as the separate process it
// is: each test starts the real binary with its own shared-object namespace
// and settings file, plays the program's side of the output link against it
// through real shared memory, and looks at what the stand-in took (its
// headers, PNG dumps, WAV file, stats lines and exit status).

#include "link/CardFormat.h"
#include "support/WaitFor.h"
#include "link/LayerHeader.h"
#include "link/MemoryLayer.h"
#include "platform/Bitmap32.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/SharedMemory.h"
#include "platform/Tick.h"
#include "support/LoggedProcess.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>

// Runs PavrinControlPanel as a child process and plays the program's writer side of the output
// link against it: random pictures go into TMemoryLayer rings and random PCM blocks into a shared
// audio mapping laid out by the audio:: offsets. The CardOutputTest fixture gives each test a
// SharedNamespace, a TempRegistry and a scratch folder, and tears them down only after the child
// is gone. A test writes its settings first with SetSz or SetDword, then calls Start or
// StartReady, then opens layers and writes. It waits for the rings or blocks to drain, stops the
// child with StopCleanly, and only then reads the stdout lines, PNG dumps and WAV file it left
// behind. environ is handed to posix_spawn so the child starts with the test's own environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {


// An unopened file leaves the stream failed, so a missing output file reads as an empty string
// rather than an error.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search restarts one character past each hit, so overlapping hits count: "aa" in "aaa" gives
// 2. An empty `what` matches at every position, giving text.size() + 1.
int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The stand-in as a child process, its standard output and error going to
// files of the test's folder.
class CardOutputProcess {
public:
    // argv[0] is the full program path. The argv pointers point into the strings of `all`, which
    // stay alive until posix_spawn has returned.
    CardOutputProcess(const fs::path& folder, const std::vector<std::string>& args)
        : out_(folder / "stdout.txt"), err_(folder / "stderr.txt")
    {
        const std::string program = std::string(PAVRIN_BIN_DIR) + "/PavrinControlPanel";
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        // posix_spawn needs a null-terminated array of mutable char pointers, hence the copy into
        // `all` and the trailing nullptr.
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file actions run in the child before exec, so only the child's descriptors 1 and 2
        // are redirected. O_TRUNC empties files left in a reused folder.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // On failure pid_ is set back to 0, so Started() is false and neither Signal nor the
        // destructor ever sends a signal.
        spawnError_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawnError_ != 0)
            pid_ = 0;
    }

    // Only a child that has not been reaped yet is killed. The blocking waitpid then collects it
    // so no zombie outlives the test.
    ~CardOutputProcess()
    {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    CardOutputProcess(const CardOutputProcess&) = delete;
    CardOutputProcess& operator=(const CardOutputProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    int SpawnError() const { return spawnError_; }
    std::string Out() const { return ReadAll(out_); }
    std::string Err() const { return ReadAll(err_); }

    // Polls without blocking. Once the exit has been reaped, status_ is set and this stays false
    // from then on.
    bool Running()
    {
        Reap(false);
        return pid_ > 0 && !status_;
    }

    // Waits until standard output holds `what` `count` times; false when the
    // child ended first or it never came.
    bool WaitForOut(const std::string& what, int count = 1)
    {
        // The predicate also gives up as soon as the child ends, so a dead child does not hold the
        // test for the whole patience limit. The second CountOf tells an exit without the text
        // apart from an exit after it.
        return WaitFor([&] { return CountOf(Out(), what) >= count || !Running(); }) && CountOf(Out(), what) >= count;
    }
    // Works like WaitForOut on standard error, but looks for one occurrence instead of a count.
    bool WaitForErr(const std::string& what)
    {
        return WaitFor([&] { return Err().find(what) != std::string::npos || !Running(); })
            && Err().find(what) != std::string::npos;
    }
    bool WaitReady() { return WaitForOut("ready"); }

    // Nothing is sent once the exit has been reaped, since the pid may then belong to another
    // process.
    void Signal(int sig)
    {
        if (pid_ > 0 && !status_)
            kill(pid_, sig);
    }

    // The raw wait status once the child has ended; nullopt when it did not
    // end within the patience limit.
    std::optional<int> WaitExit()
    {
        // The result of WaitFor is not needed: status_ is only set if the child was reaped within
        // the limit.
        WaitFor([&] { return !Running(); });
        return status_;
    }

    // Sends sig and expects a clean exit with code 0.
    void StopCleanly(int sig = SIGTERM)
    {
        // The ASSERTs return from StopCleanly alone, not from the calling test. The caller's later
        // checks still run, but the failure is recorded.
        Signal(sig);
        const std::optional<int> status = WaitExit();
        ASSERT_TRUE(status.has_value()) << "no exit after signal " << sig << "\n" << Err();
        // WTERMSIG is printed only for a signal death; a child that is still stopped or otherwise
        // not exited shows 0.
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0)
                                        << "\n" << Err();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << Err();
    }

private:
    // waitpid returns the pid only when the child has ended. It returns 0 under WNOHANG while the
    // child runs and -1 on error, and in both cases status_ stays empty.
    void Reap(bool block)
    {
        if (pid_ <= 0 || status_)
            return;
        int status = 0;
        if (waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_)
            status_ = status;
    }

    fs::path out_;
    fs::path err_;
    // 0 means the child never started; after that the pid stays as it was, even once the child has
    // been reaped.
    pid_t pid_ = 0;
    int spawnError_ = 0;
    // The raw waitpid status, set at most once, by Reap.
    std::optional<int> status_;
};

// A picture of random pixels, every alpha value included (straight alpha:
// colour under alpha 0 and 1 must survive as it is).
TBitmap32 RandomPicture(int width, int height, std::uint32_t seed)
{
    // Each 32-bit draw becomes a whole pixel word, so every channel, alpha included, takes any of
    // its 256 values. The tests give each frame a distinct seed so that frames taken out of order
    // show up as a pixel mismatch.
    TBitmap32 picture(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        Pixel32* row = picture.ScanLine(y);
        for (int x = 0; x < width; ++x)
            row[x] = Pixel32(random());
    }
    return picture;
}

// Only the low byte of each draw is kept. The same seed always gives the same bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes)
        b = std::uint8_t(random());
    return bytes;
}

// Writes one frame as a producer of the program does, but waits (without a
// time limit worth the name) for room in the ring instead of replacing the
// newest picture.
void WriteWhenFree(TMemoryLayer& layer, const TBitmap32& picture)
{
    // The wait happens before the mutex is taken, so the reader is never locked out while this
    // side waits. Example: with 4 slots and ReadIndex 1, the message names slot 2.
    ASSERT_TRUE(WaitFor([&] { return layer.HasRoom(); }))
        << "the reader never took slot " << (layer.GetReadIndex() + 1) % layer.SlotCount();
    NamedMutexLock lock(layer.Mutex());
    layer.WriteFrame(picture);
}

// The program's way: hold the mutex, wait at most SlotCount x 40 ms, write.
void WriteAsProgram(TMemoryLayer& layer, const TBitmap32& picture)
{
    // Unlike WriteWhenFree, this goes ahead and writes even if no slot came free within the wait.
    NamedMutexLock lock(layer.Mutex());
    layer.WaitFreeSlot();
    layer.WriteFrame(picture);
}

// Everything written has been taken: no flag set and the reader right behind
// the writer (R + 1 = W alone also holds for a ring that is full).
bool Drained(TMemoryLayer& layer)
{
    // Example: with 4 slots, ReadIndex 3 and WriteIndex 0, (3 + 1) % 4 == 0 holds, and with every
    // flag 0 the ring is drained.
    const int n = layer.SlotCount();
    for (int s = 0; s < n; ++s)
        if (layer.GetSlotFull(s) != 0)
            return false;
    return (layer.GetReadIndex() + 1) % n == layer.GetWriteIndex();
}

// Expects the PNG at path to hold exactly the pixels of expected (B,G,R,A
// words, straight alpha) and nothing more.
void ExpectPngHolds(const fs::path& path, const TBitmap32& expected)
{
    // The format must load as exactly Format_ARGB32, so a premultiplied or RGB32 PNG fails instead
    // of being quietly converted. Rows are compared as raw 32-bit words against Pixel32, which
    // makes the first differing pixel print in hex.
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(path.string()), "PNG")) << path;
    ASSERT_EQ(image.format(), QImage::Format_ARGB32) << path;
    ASSERT_EQ(image.width(), expected.Width()) << path;
    ASSERT_EQ(image.height(), expected.Height()) << path;
    for (int y = 0; y < expected.Height(); ++y) {
        const auto* row = reinterpret_cast<const Pixel32*>(image.constScanLine(y));
        const Pixel32* want = expected.ScanLine(y);
        const auto diff = std::mismatch(want, want + expected.Width(), row);
        ASSERT_EQ(diff.first, want + expected.Width())
            << path << ": pixel (" << (diff.first - want) << ", " << y << ") is " << std::hex << *diff.second
            << ", wrote " << *diff.first;
    }
}

// The error_code overload turns a missing folder into an empty list instead of an exception; the
// paused test relies on this. Sorting matches the sorted expected names.
std::vector<std::string> FilesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Six-digit zero padding makes name order equal frame order: DumpName(2, 7) is
// "layer2_000007.png", and it sorts before "layer2_000010.png".
std::string DumpName(int layer, int frame)
{
    char name[64];
    std::snprintf(name, sizeof name, "layer%d_%06d.png", layer, frame);
    return name;
}

// The parts of a WAV file the stand-in writes.
struct Wav {
    // ok is true only when every header check passed; why then stays empty.
    bool ok = false;
    std::string why;
    // The PCM bytes after the 44-byte header.
    std::vector<std::uint8_t> data;
};

// Little-endian: bytes 01 02 03 04 at `at` give 0x04030201. The caller keeps at + 4 within s.
std::uint32_t Get32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(s[at + std::size_t(i)]);
    return v;
}
// Little-endian, like Get32: bytes 34 12 give 0x1234.
std::uint16_t Get16(const std::string& s, std::size_t at)
{
    return std::uint16_t(std::uint8_t(s[at]) | (std::uint8_t(s[at + 1]) << 8));
}

// Accepts only the canonical 44-byte header with nothing but data after it. A truncated file or
// trailing bytes fail the size check.
Wav ReadWav(const fs::path& path)
{
    Wav wav;
    const std::string s = ReadAll(path);
    if (s.size() < 44) {
        wav.why = "shorter than a header";
        return wav;
    }
    // Reading this before the chunk names is safe because the file has at least 44 bytes by now.
    const std::uint32_t dataBytes = Get32(s, 40);
    if (s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0 || s.compare(12, 4, "fmt ") != 0 ||
        s.compare(36, 4, "data") != 0)
        wav.why = "chunk names";
    else if (Get32(s, 16) != 16 || Get16(s, 20) != 1 || Get16(s, 22) != 2 || Get32(s, 24) != 48000 ||
             Get32(s, 28) != 192000 || Get16(s, 32) != 4 || Get16(s, 34) != 16)
        wav.why = "format is not 48 kHz 16-bit stereo PCM";
    else if (Get32(s, 4) != 36 + dataBytes || s.size() != 44 + std::size_t(dataBytes))
        wav.why = "sizes in the header do not match the file";
    else {
        wav.ok = true;
        wav.data.assign(s.begin() + 44, s.end());
    }
    return wav;
}

// The audio memory as the program's writer makes and fills it.
class AudioWriter {
public:
    // Creates the mapping with the creation values: BlockCount, BlockSize,
    // all flags 0 then block 1's set, ReadIndex 1, WriteIndex 2.
    AudioWriter(std::uint8_t count = audio::kCreatedBlockCount, std::uint16_t size = audio::kCreatedBlockSize)
        : memory_(SharedMemory::CreateExclusive("PavrinAudioLayer0", audio::kMappingBytes))
    {
        // CreateExclusive fails if the mapping already exists. An invalid writer leaves everything
        // unwritten, and the tests stop on IsValid().
        if (!memory_.IsValid())
            return;
        Store(audio::kHeaderByte0, 0);
        Store(audio::kBlockCount, count);
        // The 16-bit block size goes in as one atomic store, not as two separate bytes.
        std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(Header() + audio::kBlockSize))
            .store(size, std::memory_order_release);
        // Flags are cleared up to kMaxBlocks, not only up to count, so no block beyond the
        // announced count carries a set flag.
        for (int i = 0; i < audio::kMaxBlocks; ++i)
            Store(audio::kBlockFull + std::size_t(i), 0);
        // Block 1 is flagged, with ReadIndex 1 and WriteIndex 2, so the first block WriteBlock
        // writes is block 2.
        Store(audio::kBlockFull + 1, 1);
        Store(audio::kReadIndex, 1);
        Store(audio::kWriteIndex, 2);
        Store(audio::kPlaying, 0);
    }

    bool IsValid() const { return memory_.IsValid(); }
    std::uint8_t* Header() const { return static_cast<std::uint8_t*>(memory_.Data()); }

    // The acquire load pairs with the release stores of the reader. Once a flag reads 0,
    // everything the reader did before clearing it is visible.
    std::uint8_t Load(std::size_t offset) const
    {
        return std::atomic_ref<std::uint8_t>(Header()[offset]).load(std::memory_order_acquire);
    }
    void Store(std::size_t offset, std::uint8_t value)
    {
        std::atomic_ref<std::uint8_t>(Header()[offset]).store(value, std::memory_order_release);
    }

    // Block `index` filled and flagged, without touching WriteIndex.
    void Fill(unsigned index, const std::vector<std::uint8_t>& bytes)
    {
        if (!bytes.empty())
            std::memcpy(Header() + audio::kHeaderBytes + std::size_t(index) * audio::kBlockStride, bytes.data(),
                        bytes.size());
        Store(audio::kBlockFull + index, 1);
    }

    // Waits for the block at WriteIndex to be free, writes it, publishes it.
    void WriteBlock(const std::vector<std::uint8_t>& bytes, unsigned count)
    {
        // Example with 4 blocks: after creation WriteIndex is 2, so the writes go to blocks 2, 3,
        // 0, 1 and so on, and WriteIndex is always left one past the block just published.
        const unsigned w = Load(audio::kWriteIndex) % count;
        ASSERT_TRUE(WaitFor([&] { return Load(audio::kBlockFull + w) == 0; })) << "block " << w << " never freed";
        Fill(w, bytes);
        Store(audio::kWriteIndex, std::uint8_t((w + 1) % count));
    }

    // Every flag below count must be 0, the one set at creation included, and ReadIndex must sit
    // one behind WriteIndex modulo count.
    bool Drained(unsigned count) const
    {
        for (unsigned i = 0; i < count; ++i)
            if (Load(audio::kBlockFull + i) != 0)
                return false;
        return (Load(audio::kReadIndex) + 1) % count == Load(audio::kWriteIndex) % count;
    }

private:
    SharedMemory memory_;
};

// Each test: its own shared-object namespace and settings file (both
// inherited by the child), a scratch folder, and every shared object of the
// link removed at the end.
class CardOutputTest : public ::testing::Test {
protected:
    // Overwrite 0 keeps a QT_QPA_PLATFORM that is already set. Otherwise the child, which gets
    // this environment, runs on the offscreen platform.
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        namespace_.emplace();
        registry_.emplace();
        // The scratch folder for the child's outputs is the TempRegistry's folder.
        folder_ = fs::path(registry_->Folder().toStdString());
    }

    // The child goes first, so it has been killed and reaped before its settings and shared
    // objects are removed. The resets run in reverse of SetUp's order.
    void TearDown() override
    {
        child_.reset();
        registry_.reset();
        namespace_.reset();   // unlinks the layers and the audio memory
    }

    // The key is opened with creation allowed, so the first setting of a test makes it. A failed
    // ASSERT leaves only this helper.
    void SetSz(const char* name, const char* value)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Pavrin\\DecklinkCard"), true));
        ASSERT_TRUE(reg.WriteString(QString::fromUtf8(name), QString::fromUtf8(value)));
    }
    // Writes an integer value under the same key as SetSz.
    void SetDword(const char* name, std::int32_t value)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Pavrin\\DecklinkCard"), true));
        ASSERT_TRUE(reg.WriteInteger(QString::fromUtf8(name), value));
    }

    // emplace destroys any earlier child first, and that kills it if it still runs. The returned
    // reference lasts until the next Start or TearDown. EXPECT rather than ASSERT lets the test go
    // on and report its later failures too.
    CardOutputProcess& Start(const std::vector<std::string>& args)
    {
        child_.emplace(folder_, args);
        EXPECT_TRUE(child_->Started()) << "cannot start PavrinControlPanel: " << std::strerror(child_->SpawnError());
        return *child_;
    }

    // Starts the stand-in and waits for its ready line.
    CardOutputProcess& StartReady(const std::vector<std::string>& args)
    {
        CardOutputProcess& child = Start(args);
        EXPECT_TRUE(child.WaitReady()) << child.Err();
        return child;
    }

    // The layer is returned even when incomplete. Callers that need it whole ASSERT on Complete()
    // themselves.
    static std::unique_ptr<TMemoryLayer> OpenLayer(int n)
    {
        auto l = TMemoryLayer::Open(QString::fromLatin1(layer::kBaseName), n);
        EXPECT_TRUE(l->Complete()) << "layer " << n << ": " << l->ErrorText().toStdString();
        return l;
    }

    // Writes bytes into a layer header directly, as a damaged peer would.
    static void PokeHeader(int n, std::size_t offset, std::uint8_t value)
    {
        SharedMemory header = SharedMemory::OpenExisting(std::string(layer::kBaseName) + std::to_string(n) + "Data",
                                                         layer::kHeaderBytes);
        ASSERT_TRUE(header.IsValid()) << header.ErrorText();
        std::atomic_ref<std::uint8_t>(static_cast<std::uint8_t*>(header.Data())[offset])
            .store(value, std::memory_order_release);
    }
    // Low byte first, in two separate stores, so a reader may briefly see a half-written value.
    // Example: 0x1234 puts 0x34 at offset and 0x12 at offset + 1.
    static void PokeHeader16(int n, std::size_t offset, std::uint16_t value)
    {
        PokeHeader(n, offset, std::uint8_t(value));
        PokeHeader(n, offset + 1, std::uint8_t(value >> 8));
    }

    fs::path Path(const char* name) const { return folder_ / name; }

    // These members are destroyed in reverse of declaration, child_ first, which matches the order
    // TearDown uses.
    std::optional<SharedNamespace> namespace_;
    std::optional<TempRegistry> registry_;
    fs::path folder_;
    std::optional<CardOutputProcess> child_;
};

// ---------------------------------------------------------------------------
// Started first: the layers it creates, in the settings' format.

struct Setting {
    const char* name;
    const char* text;    // a REG_SZ when set
    int dword = -1;      // a REG_DWORD when not negative
};

// The defaults are what a layer shows when the settings leave the audio device and the names of
// layer 2 unset.
struct FormatCase {
    const char* label;
    std::vector<Setting> settings;
    CardFormat format;
    std::string audioDevice = "Default DirectSound Device";
    QString layerName2 = QStringLiteral("Layer2");
    QString shortName2 = QStringLiteral("L2");
};
// gtest prints the label instead of the raw bytes of the case.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

class StartedFirstTest : public CardOutputTest, public ::testing::WithParamInterface<FormatCase> {};

// Settings are written before the child starts, since the child takes its format from them at
// start.
TEST_P(StartedFirstTest, CreatesFourLayersInTheSettingsFormat)
{
    const FormatCase& c = GetParam();
    for (const Setting& s : c.settings) {
        // A non-negative dword selects an integer value and leaves text unused; that is how a case
        // can carry a nullptr text.
        if (s.dword >= 0)
            SetDword(s.name, s.dword);
        else
            SetSz(s.name, s.text);
    }
    // The program's own layer table takes the same decision from the same settings.
    EXPECT_EQ(ReadCardFormat(), c.format);

    // --paused keeps the child from taking anything while the headers are read.
    CardOutputProcess& child = StartReady({"--paused"});
    EXPECT_NE(child.Out().find("ready layer0=created layer1=created layer2=created layer3=created"), std::string::npos)
        << child.Out();
    for (int n = 0; n < layer::kLayerCount; ++n) {
        SCOPED_TRACE("layer " + std::to_string(n));
        auto l = OpenLayer(n);
        ASSERT_TRUE(l->Complete());
        EXPECT_EQ(l->GetWidth(), c.format.width);
        EXPECT_EQ(l->GetHeight(), c.format.height);
        EXPECT_EQ(l->GetAspect(), c.format.aspect);
        EXPECT_EQ(l->GetSlotCount(), layer::kCreatedSlotCount);
        EXPECT_EQ(l->GetAudioDevice(), c.audioDevice);
        // Only layer 2 has names from the case. The others must carry the generated ones, such as
        // "Layer0" and "L3".
        EXPECT_EQ(l->GetLayerName(), n == 2 ? c.layerName2 : QStringLiteral("Layer%1").arg(n));
        EXPECT_EQ(l->GetShortName(), n == 2 ? c.shortName2 : QStringLiteral("L%1").arg(n));
    }
    child.StopCleanly();
}

// The cases expect HD only from Format "1" or a format name containing 1080. A 720p name, a Format
// that is not an integer and a Format stored as a dword all give 720x576, and AspectRatio only
// counts on SD.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartedFirstTest,
    ::testing::Values(
        FormatCase{"NoSettings", {}, {720, 576, 0}},
        FormatCase{"FormatOne", {{"Format", "1"}}, {1920, 1080, 0}},
        FormatCase{"FormatOneWinsOverA576Name", {{"Format", "1"}, {"VideoFormatName", "576i50"}}, {1920, 1080, 0}},
        FormatCase{"FormatNameWith1080", {{"Format", "0"}, {"VideoFormatName", "1080i50"}}, {1920, 1080, 0}},
        FormatCase{"FormatName720p", {{"VideoFormatName", "720p50"}}, {720, 576, 0}},
        FormatCase{"FormatNotAnInteger", {{"Format", "1x"}}, {720, 576, 0}},
        FormatCase{"FormatAsDwordCountsAsMissing", {{"Format", nullptr, 1}}, {720, 576, 0}},
        FormatCase{"AspectRatioOnSd", {{"AspectRatio", nullptr, 1}}, {720, 576, 1}},
        FormatCase{"AspectRatioIgnoredOnHd", {{"Format", "1"}, {"AspectRatio", nullptr, 1}}, {1920, 1080, 0}},
        FormatCase{"AudioDeviceAndNames",
                   {{"AudioDevice", "Card Out 2"}, {"LayerName2", "Graphics"}, {"ShortLayerName2", "GFX"}},
                   {720, 576, 0},
                   "Card Out 2",
                   QStringLiteral("Graphics"),
                   QStringLiteral("GFX")}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Layers that exist are opened as they are; missing ones are not made.

struct ExistingCase {
    const char* label;
    int madeByProgram;   // layers 0 .. madeByProgram-1 exist before the start
};
void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.label; }

class ExistingLayersTest : public CardOutputTest, public ::testing::WithParamInterface<ExistingCase> {};

// The settings say HD with device "Card Out", while the program's layers are SD, aspect 1 and
// "Program Device". Layers that exist must keep their own values, and missing ones must stay
// missing.
TEST_P(ExistingLayersTest, OpensThemAsTheyAre)
{
    const ExistingCase& c = GetParam();
    SetSz("Format", "1");
    SetSz("AudioDevice", "Card Out");
    std::vector<std::unique_ptr<TMemoryLayer>> made;
    for (int n = 0; n < c.madeByProgram; ++n) {
        // The program's handles are kept in `made` so its layers exist for the whole run and their
        // headers can be read back afterwards.
        made.push_back(TMemoryLayer::Create(720, 576, 1, QString::fromLatin1(layer::kBaseName), n));
        ASSERT_TRUE(made.back()->Complete());
        made.back()->SetAudioDevice("Program Device");
    }

    CardOutputProcess& child = StartReady({"--paused"});
    for (int n = 0; n < layer::kLayerCount; ++n) {
        SCOPED_TRACE("layer " + std::to_string(n));
        const bool exists = n < c.madeByProgram;
        const std::string word = "layer" + std::to_string(n) + (exists ? "=opened" : "=missing");
        EXPECT_NE(child.Out().find(word), std::string::npos) << child.Out();
        if (exists) {
            EXPECT_EQ(made[std::size_t(n)]->GetWidth(), 720);
            EXPECT_EQ(made[std::size_t(n)]->GetAspect(), 1);
            EXPECT_EQ(made[std::size_t(n)]->GetAudioDevice(), "Program Device");
        } else {
            // A header mapping that fails to open shows that the child did not create this layer.
            const SharedMemory header = SharedMemory::OpenExisting(
                std::string(layer::kBaseName) + std::to_string(n) + "Data", layer::kHeaderBytes);
            EXPECT_FALSE(header.IsValid()) << "the stand-in made a layer the program did not";
        }
    }
    child.StopCleanly();
}

INSTANTIATE_TEST_SUITE_P(Layers, ExistingLayersTest,
                         ::testing::Values(ExistingCase{"AllFour", 4}, ExistingCase{"OnlyTwo", 2}),
                         [](const ::testing::TestParamInfo<ExistingCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Frames: byte for byte and in order into the dump.

struct DumpCase {
    const char* label;
    const char* format;   // the Format setting
    // The pixel size the test writes; it matches the layers that Format gives.
    int width, height;
    int framesLayer0;
    int framesLayer2;
    // The dump interval handed to --dump-every.
    int every;
};
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.label; }

class FrameDumpTest : public CardOutputTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(FrameDumpTest, FramesArriveByteForByteInOrder)
{
    const DumpCase& c = GetParam();
    SetSz("Format", c.format);
    const fs::path dump = Path("dump");
    // --greedy makes the child take frames as they come rather than at its pace.
    CardOutputProcess& child =
        StartReady({"--greedy", "--dump", dump.string(), "--dump-every", std::to_string(c.every)});
    auto layer0 = OpenLayer(0);
    auto layer2 = OpenLayer(2);
    ASSERT_TRUE(layer0->Complete() && layer2->Complete());

    std::vector<TBitmap32> written0;
    std::vector<TBitmap32> written2;
    // Writes alternate between the two layers, so both rings are busy at once. Seeds 1000 + i and
    // 2000 + i keep every picture distinct.
    for (int i = 0; i < std::max(c.framesLayer0, c.framesLayer2); ++i) {
        if (i < c.framesLayer0) {
            written0.push_back(RandomPicture(c.width, c.height, 1000u + std::uint32_t(i)));
            WriteWhenFree(*layer0, written0.back());
        }
        if (i < c.framesLayer2) {
            written2.push_back(RandomPicture(c.width, c.height, 2000u + std::uint32_t(i)));
            WriteWhenFree(*layer2, written2.back());
        }
    }
    // Waiting until both rings are drained before stopping ensures every frame written was taken,
    // not left in a slot.
    ASSERT_TRUE(WaitFor([&] { return Drained(*layer0) && Drained(*layer2); })) << child.Err();
    for (int s = 0; s < layer::kCreatedSlotCount; ++s) {
        EXPECT_EQ(layer0->GetSlotFull(s), 0) << "slot " << s;
        EXPECT_EQ(layer2->GetSlotFull(s), 0) << "slot " << s;
    }
    child.StopCleanly();

    // Example: HdEveryThird expects layer 0 frames 0, 3 and 6 and layer 2 frame 0, four files in
    // all. SdEveryFrame expects 10 + 6 = 16.
    std::vector<std::string> expected;
    for (int i = 0; i < c.framesLayer0; i += c.every)
        expected.push_back(DumpName(0, i));
    for (int i = 0; i < c.framesLayer2; i += c.every)
        expected.push_back(DumpName(2, i));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(FilesIn(dump), expected);
    for (int i = 0; i < c.framesLayer0; i += c.every)
        ExpectPngHolds(dump / DumpName(0, i), written0[std::size_t(i)]);
    for (int i = 0; i < c.framesLayer2; i += c.every)
        ExpectPngHolds(dump / DumpName(2, i), written2[std::size_t(i)]);
}

INSTANTIATE_TEST_SUITE_P(Dumps, FrameDumpTest,
                         ::testing::Values(DumpCase{"SdEveryFrame", "0", 720, 576, 10, 6, 1},
                                           DumpCase{"HdEveryThird", "1", 1920, 1080, 7, 2, 3}),
                         [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.label); });

// --frames 3 must end the run with exit code 0 without any signal, and the dump must hold exactly
// frames 0 to 2 of layer 1.
TEST_F(CardOutputTest, FrameLimitEndsTheRunByItself)
{
    const fs::path dump = Path("dump");
    CardOutputProcess& child = StartReady({"--greedy", "--frames", "3", "--dump", dump.string()});
    auto layer1 = OpenLayer(1);
    for (int i = 0; i < 3; ++i)
        WriteWhenFree(*layer1, RandomPicture(720, 576, std::uint32_t(i)));
    const std::optional<int> status = child.WaitExit();
    ASSERT_TRUE(status.has_value()) << "still running after its three frames";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(FilesIn(dump), (std::vector<std::string>{DumpName(1, 0), DumpName(1, 1), DumpName(1, 2)}));
}

TEST_F(CardOutputTest, PausedTakesAndClearsNothing)
{
    const fs::path dump = Path("dump");
    CardOutputProcess& child = StartReady({"--paused", "--stats", "--dump", dump.string()});
    auto layer0 = OpenLayer(0);
    for (int i = 0; i < 3; ++i)
        WriteWhenFree(*layer0, RandomPicture(720, 576, std::uint32_t(i)));   // slots 2, 3 and 0
    // Two stats lines show the child has gone on running after the writes without taking anything.
    ASSERT_TRUE(child.WaitForOut("stats ", 2)) << child.Err();
    child.StopCleanly();

    // Slot 1, which the reader shows, is never written: the writer cleared
    // the flag it had since creation.
    EXPECT_EQ(layer0->GetReadIndex(), 1);
    for (int s = 0; s < layer::kCreatedSlotCount; ++s)
        EXPECT_EQ(layer0->GetSlotFull(s), s == 1 ? 0 : 1) << "slot " << s;
    EXPECT_TRUE(FilesIn(dump).empty());
    // The totals must be zero on every layer and on audio.
    EXPECT_NE(child.Out().find("total layer0 taken=0 missed=0 layer1 taken=0 missed=0 layer2 taken=0 missed=0 "
                               "layer3 taken=0 missed=0 audio taken=0"),
              std::string::npos)
        << child.Out();
}

// The stats lines of the paced reader count one turn per active layer and
// frame; an inactive layer (nothing on air) misses nothing.
TEST_F(CardOutputTest, PacedStatsCountTakenAndMissedTurnsOfActiveLayers)
{
    // Without --greedy the reader runs paced, which is the mode whose turns are counted.
    CardOutputProcess& child = StartReady({"--stats"});
    auto layer1 = OpenLayer(1);
    auto layer3 = OpenLayer(3);
    layer1->SetActive(1);   // active, but nothing comes
    layer3->SetActive(1);
    for (int i = 0; i < 5; ++i)
        WriteWhenFree(*layer3, RandomPicture(720, 576, std::uint32_t(i)));
    ASSERT_TRUE(WaitFor([&] { return Drained(*layer3); }));
    child.StopCleanly();

    // The total line: layer 3 took exactly the five frames; every other turn
    // of the active layers was missed, so both had the same number of turns.
    const std::string out = child.Out();
    // Only the total line is parsed, from "total " to its newline.
    const auto at = out.find("total ");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream line(out.substr(at, out.find('\n', at) - at));
    std::string word;
    std::vector<long long> taken, missed;
    // Parsing stops at the "audio" word, so the audio count is not collected. rfind with position
    // 0 is a prefix test.
    while (line >> word && word != "audio") {
        if (word.rfind("taken=", 0) == 0)
            taken.push_back(std::stoll(word.substr(6)));
        else if (word.rfind("missed=", 0) == 0)
            missed.push_back(std::stoll(word.substr(7)));
    }
    ASSERT_EQ(taken.size(), 4u) << out;
    ASSERT_EQ(missed.size(), 4u) << out;
    EXPECT_EQ(taken, (std::vector<long long>{0, 0, 0, 5})) << out;
    EXPECT_EQ(missed[0], 0) << out;
    EXPECT_EQ(missed[2], 0) << out;
    EXPECT_GT(missed[1], 0) << out;
    // Example: if layer 3 had 40 turns, taken 5 and missed 35, then layer 1 must show 0 taken and
    // 40 missed.
    EXPECT_EQ(taken[1] + missed[1], taken[3] + missed[3]) << out;
}

// ---------------------------------------------------------------------------
// What ends the start: another stand-in, an output it cannot make, no display.

TEST_F(CardOutputTest, SecondOneInTheNamespaceEndsAtOnceSayingOneRuns)
{
    // The first child holds the lock of this namespace for the whole test.
    CardOutputProcess& first = StartReady({"--paused"});
    fs::create_directories(Path("second"));
    const fs::path wav = Path("second.wav");
    // The second child gets its own folder, so its output files do not overwrite the first one's.
    CardOutputProcess second(Path("second"), {"--greedy", "--audio-out", wav.string()});
    const std::optional<int> status = second.WaitExit();
    ASSERT_TRUE(status.has_value() && WIFEXITED(*status)) << second.Err();
    EXPECT_EQ(WEXITSTATUS(*status), 3) << second.Err();
    EXPECT_NE(second.Err().find("another PavrinControlPanel runs (lock "), std::string::npos) << second.Err();
    EXPECT_EQ(second.Out().find("ready"), std::string::npos) << second.Out();
    EXPECT_FALSE(fs::exists(wav)) << "the second one made an output";
    EXPECT_TRUE(first.Running());
    {
        // The block ends with `other` destroyed, once the third child has been stopped.
        SharedNamespace other;   // another namespace has a stand-in of its own
        LoggedProcess third(std::string(PAVRIN_BIN_DIR) + "/PavrinControlPanel", {"--paused"});
        EXPECT_TRUE(third.WaitForOutput("ready layer0=created")) << third.Output();
        EXPECT_EQ(third.Stop(SIGTERM), 0);
    }
    // A new child in the same namespace must start once the first has exited, so the lock must go
    // when its holder ends.
    first.StopCleanly();
    fs::create_directories(Path("next"));
    CardOutputProcess next(Path("next"), {"--paused"});
    EXPECT_TRUE(next.WaitReady()) << "the lock outlived the first one: " << next.Err();
    next.StopCleanly();
}

// `file` is a regular file, so a dump folder at it or below it cannot exist. The audio cases use a
// directory and a path whose parent is missing.
TEST_F(CardOutputTest, AnOutputItCannotMakeEndsTheStart)
{
    const fs::path file = Path("file");
    std::ofstream(file) << "x";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--dump", file.string()}, "the dump folder " + file.string() + " is not a folder"},
        {{"--dump", (file / "sub").string()}, "cannot make the dump folder " + (file / "sub").string() + ": "},
        {{"--audio-out", folder_.string()}, "cannot create the audio file " + folder_.string() + ": Is a directory"},
        {{"--audio-out", (folder_ / "missing" / "out.wav").string()},
         "cannot create the audio file " + (folder_ / "missing" / "out.wav").string() + ": No such file"},
    };
    for (const Case& c : cases) {
        LoggedProcess run(std::string(PAVRIN_BIN_DIR) + "/PavrinControlPanel", c.args);
        // Exit code 2 with no ready line and no layer 0 header means the output was checked before
        // any layer was made.
        EXPECT_EQ(run.Wait(20000), 2) << run.Output();
        EXPECT_NE(run.Output().find("PavrinControlPanel: " + c.says), std::string::npos) << run.Output();
        EXPECT_EQ(run.Output().find("ready"), std::string::npos) << run.Output();
        EXPECT_FALSE(SharedMemory::OpenExisting(std::string(layer::kBaseName) + "0Data", layer::kHeaderBytes).IsValid())
            << "layers were made";
    }
}

TEST_F(CardOutputTest, WindowWithoutADisplaySaysWhatToDo)
{
    // The variables that tell Qt where to show a window.
    const std::vector<std::string> noDisplay = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    struct Case {
        std::vector<std::string> args, env;
        const char* says;
        bool remedies;
    } cases[] = {
        {{"--window"}, noDisplay, "PavrinControlPanel: no display", true},
        {{"--window"}, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY=:" + std::to_string(900 + ::getpid() % 90)},
         "PavrinControlPanel: no display", true},
        {{"--window", "--no-such-option"}, noDisplay, "Unknown option 'no-such-option'", false},   // usage first
    };
    for (const Case& c : cases) {
        LoggedProcess run(std::string(PAVRIN_BIN_DIR) + "/PavrinControlPanel", c.args, c.env);
        EXPECT_EQ(run.Wait(20000), 2) << run.Output();
        const std::string out = run.Output();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("ready"), std::string::npos) << out;
        // Each remedy must appear exactly when the case expects remedies.
        for (const char* remedy : {"DISPLAY", "scripts/run", "QT_QPA_PLATFORM=offscreen"})
            EXPECT_EQ(out.find(remedy) != std::string::npos, c.remedies) << remedy << "\n" << out;
    }
    // A plain --window run with no display must print exactly one line.
    LoggedProcess bare(std::string(PAVRIN_BIN_DIR) + "/PavrinControlPanel", {"--window"}, noDisplay);
    EXPECT_EQ(bare.Wait(20000), 2);
    EXPECT_EQ(CountOf(bare.Output(), "\n"), 1) << "one line: " << bare.Output();
}

// ---------------------------------------------------------------------------
// A damaged header.

TEST_F(CardOutputTest, SurvivesAHostileHeaderItFindsAtStart)
{
    // All four layers exist before the start, as SD with aspect 0.
    std::vector<std::unique_ptr<TMemoryLayer>> made;
    for (int n = 0; n < layer::kLayerCount; ++n)
        made.push_back(TMemoryLayer::Create(720, 576, 0, QString::fromLatin1(layer::kBaseName), n));
    // Only layer 0 is damaged: an impossible width, 200 slots and ReadIndex 250.
    PokeHeader16(0, layer::kWidth, 65535);
    PokeHeader(0, layer::kSlotCount, 200);   // 200 slots: far more than the mapping holds
    PokeHeader(0, layer::kReadIndex, 250);

    const fs::path dump = Path("dump");
    CardOutputProcess& child = StartReady({"--greedy", "--dump", dump.string()});
    EXPECT_NE(child.Out().find("layer0=missing layer1=opened layer2=opened layer3=opened"), std::string::npos)
        << child.Out();
    // The others still work.
    const TBitmap32 picture = RandomPicture(720, 576, 7);
    // Layer 1 was never touched, so its frame must reach the dump as written.
    WriteWhenFree(*made[1], picture);
    ASSERT_TRUE(WaitFor([&] { return Drained(*made[1]); })) << child.Err();
    child.StopCleanly();
    ExpectPngHolds(dump / DumpName(1, 0), picture);
}

TEST_F(CardOutputTest, SurvivesAHeaderDamagedWhileItRuns)
{
    const fs::path dump = Path("dump");
    CardOutputProcess& child = StartReady({"--greedy", "--dump", dump.string()});
    // The damage comes after the start, so the child has already opened this layer with the header
    // intact.
    auto layer0 = OpenLayer(0);   // opened before the damage: 4 slots
    PokeHeader16(0, layer::kWidth, 65535);
    PokeHeader(0, layer::kSlotCount, 200);
    PokeHeader(0, layer::kReadIndex, 250);

    const TBitmap32 picture = RandomPicture(720, 576, 11);
    // WriteAsProgram writes even when no slot comes free, so six writes into 4 slots do not hang
    // the test.
    for (int i = 0; i < 6; ++i)
        WriteAsProgram(*layer0, picture);
    // The second dump file shows that at least two pictures were taken after the damage.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dump / DumpName(0, 1)); })) << child.Err();
    EXPECT_TRUE(child.Running()) << child.Err();
    child.StopCleanly();

    // The damaged ReadIndex may leave the new header's own flag (the slot
    // it showed, all zero: nothing on air) ahead of the reader, which the
    // writer's step for a stopped reader then brings it to: that empty
    // slot may come first, once. The next picture is the one written,
    // clamped to the slot: 1920 pixels wide, the written 720 on the left
    // and the zero bytes of the slot beyond.
    QImage first;
    ASSERT_TRUE(first.load(QString::fromStdString((dump / DumpName(0, 0)).string())));
    // The first dump counts as empty when it equals an all-zero image of the same size.
    const bool firstEmpty = first.convertToFormat(QImage::Format_ARGB32) == [&] {
        QImage none(first.size(), QImage::Format_ARGB32);
        none.fill(0);
        return none;
    }();
    // The expected picture starts as all zero bytes, with the written 720-pixel picture drawn at
    // the top left.
    TBitmap32 expected(1920, 576);
    expected.Clear(0);
    expected.Draw(0, 0, picture);
    ExpectPngHolds(dump / DumpName(0, firstEmpty ? 1 : 0), expected);
}

// ---------------------------------------------------------------------------
// Sound.

struct AudioCase {
    const char* label;
    bool greedy;
    // The number of blocks written.
    int blocks;
};
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.label; }

class AudioTest : public CardOutputTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioTest, BlocksArriveInTheWavInOrder)
{
    const AudioCase& c = GetParam();
    const fs::path wavPath = Path("out.wav");
    std::vector<std::string> args{"--audio-out", wavPath.string()};
    if (c.greedy)
        args.push_back("--greedy");
    CardOutputProcess& child = StartReady(args);

    // Made after the stand-in started: it finds the memory on a later try.
    AudioWriter writer;
    ASSERT_TRUE(writer.IsValid());
    std::vector<std::uint8_t> all;
    for (int i = 0; i < c.blocks; ++i) {
        // Each block has a distinct seed, and `all` holds them in write order. The WAV data must
        // equal it exactly: Greedy writes 10 blocks of kCreatedBlockSize bytes, Paced 3.
        const auto block = RandomBytes(audio::kCreatedBlockSize, 500u + std::uint32_t(i));
        writer.WriteBlock(block, audio::kCreatedBlockCount);
        all.insert(all.end(), block.begin(), block.end());
    }
    // Waiting until the mapping is drained before the stop ensures every block was taken before
    // the WAV is closed.
    ASSERT_TRUE(WaitFor([&] { return writer.Drained(audio::kCreatedBlockCount); })) << child.Err();
    child.StopCleanly();

    const Wav wav = ReadWav(wavPath);
    ASSERT_TRUE(wav.ok) << wav.why;
    ASSERT_EQ(wav.data.size(), all.size());
    EXPECT_TRUE(wav.data == all) << "the PCM differs from the blocks written";
}

INSTANTIATE_TEST_SUITE_P(Modes, AudioTest,
                         ::testing::Values(AudioCase{"Greedy", true, 10}, AudioCase{"Paced", false, 3}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.label); });

struct AudioHeaderCase {
    const char* label;
    std::uint8_t count;
    std::uint16_t size;
    bool sound;   // within the layout: the block is taken
};
void PrintTo(const AudioHeaderCase& c, std::ostream* os) { *os << c.label; }

class AudioHeaderTest : public CardOutputTest, public ::testing::WithParamInterface<AudioHeaderCase> {};

// Here the writer exists before the child starts, so the child meets the given header at once.
TEST_P(AudioHeaderTest, ReadsOnlyAHeaderWithinTheLayout)
{
    const AudioHeaderCase& c = GetParam();
    AudioWriter writer(c.count, c.size);
    ASSERT_TRUE(writer.IsValid());
    // The block after ReadIndex 1, as the reader computes it for a sound count.
    const unsigned next = c.count > 0 ? 2u % c.count : 2u;
    // The copy is clamped to what remains of the mapping from block next on, so Fill never writes
    // past its end. This matters for the 40000-byte and 32768-byte cases.
    const std::size_t bytes = std::min<std::size_t>(c.size, audio::kMappingBytes - audio::kHeaderBytes -
                                                                 std::size_t(next) * audio::kBlockStride);
    const auto block = RandomBytes(bytes, 99);
    writer.Fill(next, block);

    const fs::path wavPath = Path("out.wav");
    CardOutputProcess& child = StartReady({"--greedy", "--audio-out", wavPath.string()});
    if (c.sound) {
        // For a header within the layout, the reader clears the flag of block next once it has
        // taken it.
        ASSERT_TRUE(WaitFor([&] { return writer.Load(audio::kBlockFull + next) == 0; })) << child.Err();
    } else {
        // A header beyond the layout must be reported, must leave the flag and ReadIndex as they
        // were, and must not end the run.
        ASSERT_TRUE(child.WaitForErr("beyond the layout")) << child.Err();
        EXPECT_EQ(writer.Load(audio::kBlockFull + next), 1);
        EXPECT_EQ(writer.Load(audio::kReadIndex), 1);
        EXPECT_TRUE(child.Running());
    }
    child.StopCleanly();

    const Wav wav = ReadWav(wavPath);
    ASSERT_TRUE(wav.ok) << wav.why;
    // The WAV must be well formed either way, holding the one block or nothing.
    if (c.sound)
        EXPECT_TRUE(wav.data == block);
    else
        EXPECT_TRUE(wav.data.empty());
}

// With 8 blocks, a block size of 32512 still fits and 32768 does not. The rejected cases are a
// count of 0, 9 or 200 blocks, empty blocks and a block over its stride.
INSTANTIATE_TEST_SUITE_P(
    Headers, AudioHeaderTest,
    ::testing::Values(AudioHeaderCase{"NoBlocks", 0, 30720, false}, AudioHeaderCase{"NineBlocks", 9, 1024, false},
                      AudioHeaderCase{"TwoHundredBlocks", 200, 30720, false},
                      AudioHeaderCase{"EmptyBlocks", 4, 0, false},
                      AudioHeaderCase{"BlockOverItsStride", 4, 40000, false},
                      AudioHeaderCase{"LastBlockPastTheEnd", 8, 32768, false},
                      AudioHeaderCase{"EightBlocksThatFit", 8, 32512, true},
                      AudioHeaderCase{"ThreeOddBlocks", 3, 20000, true}),
    [](const ::testing::TestParamInfo<AudioHeaderCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Ending.

struct StopCase {
    const char* label;
    int signal;
    bool window;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class StopTest : public CardOutputTest, public ::testing::WithParamInterface<StopCase> {};

// A paced run with stats and audio output, plus --window for one case. It takes one audio block
// and one frame on an active layer before the stop.
TEST_P(StopTest, EndsWithExitCodeZeroAndFlushesItsOutputs)
{
    const StopCase& c = GetParam();
    const fs::path wavPath = Path("out.wav");
    std::vector<std::string> args{"--stats", "--audio-out", wavPath.string()};
    if (c.window)
        args.push_back("--window");
    CardOutputProcess& child = StartReady(args);
    AudioWriter writer;
    ASSERT_TRUE(writer.IsValid());
    const auto block = RandomBytes(audio::kCreatedBlockSize, 3);
    writer.WriteBlock(block, audio::kCreatedBlockCount);
    auto layer0 = OpenLayer(0);
    layer0->SetActive(1);
    WriteWhenFree(*layer0, RandomPicture(720, 576, 5));
    // Both the audio and the frame must be taken before the signal, so the totals and the WAV show
    // what the exit flushed.
    ASSERT_TRUE(WaitFor([&] { return writer.Drained(audio::kCreatedBlockCount) && Drained(*layer0); }))
        << child.Err();

    // Each case stops with its own signal, and each must end with code 0.
    child.StopCleanly(c.signal);
    EXPECT_NE(child.Out().find("total layer0 taken=1 "), std::string::npos) << child.Out();
    const Wav wav = ReadWav(wavPath);
    ASSERT_TRUE(wav.ok) << wav.why;
    // The WAV must hold exactly the one block, so it was completed on that signal.
    EXPECT_TRUE(wav.data == block);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest,
                         ::testing::Values(StopCase{"Sigterm", SIGTERM, false}, StopCase{"Sigint", SIGINT, false},
                                           StopCase{"SigtermWithWindow", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.label); });

}  // namespace
