// A layer's objects as outside input while it runs: cut short by another
// process, a header that turns bad, and objects that another user made.

#include "link/AudioLayer.h"
#include "link/LayerHeader.h"
#include "link/MemoryLayer.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "support/SharedNamespace.h"
#include "support/SoundFixtures.h"
#include "support/TempRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using sound::LogCapture;

const QString kBase = QString::fromLatin1(layer::kBaseName);
constexpr uid_t kNobody = 65534;

std::string Object(int n, const char* suffix = "")
{
    return std::string(layer::kBaseName) + std::to_string(n) + suffix;
}

void Truncate(const std::string& name, off_t size)
{
    const int fd = ::open(SharedMemory::SystemPath(name).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

int CountLines(const LogCapture& log, const QString& text)
{
    int n = 0;
    for (const QString& line : log.Lines()) n += line.contains(text);
    return n;
}

class LayerTrustTest : public ::testing::Test {
protected:
    TempRegistry registry;
    SharedNamespace shm;
};

TEST_F(LayerTrustTest, ALayerCutShortUnderItIsDroppedOnceAndNeverTouchedAgain)
{
    struct Case {
        const char* suffix;   // which object is cut short
    } cases[] = {{""}, {"Data"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        LogCapture log;
        auto writer = TMemoryLayer::Create(1920, 1080, 0, kBase, 0);
        ASSERT_TRUE(writer->Complete()) << writer->ErrorText().toStdString();
        TBitmap32 picture(1920, 1080);
        writer->WriteFrame(picture);

        Truncate(Object(0, c.suffix), 0);
        // Each of these would fault on the lost pages; none may.
        writer->WaitFreeSlot();
        writer->WriteFrame(picture);
        writer->FillFrame(0xFF00FF00u);
        TBitmap32 read;
        writer->ReadSlot(0, read);
        EXPECT_TRUE(writer->IsSlotEmpty(1));
        writer->MixFrame(picture, 2);
        writer->WaitDrained();
        EXPECT_FALSE(writer->Complete());
        EXPECT_EQ(writer->GetWidth(), 0);
        EXPECT_EQ(CountLines(log, QStringLiteral("layer 0 dropped")), 1) << log.Lines().join('\n').toStdString();
        writer.reset();
        SharedNamespace::UnlinkAll();
    }
}

// The audio memory cut short under it: every accessor answers as for no
// memory at all, none touches the lost pages, and one line says so.
TEST_F(LayerTrustTest, TheAudioMemoryCutShortUnderItIsDroppedOnceAndNeverTouchedAgain)
{
    LogCapture log;
    TAudioLayer audio(QString::fromLatin1(audio::kBaseName), 0, audio::kCreatedBlockSize, audio::kCreatedBlockCount);
    ASSERT_TRUE(audio.HasView()) << audio.ErrorText().toStdString();
    Truncate(std::string(audio::kBaseName) + "0", 0);
    EXPECT_EQ(audio.GetReadIndex(), 0);
    EXPECT_EQ(audio.GetWriteIndex(), 0);
    EXPECT_EQ(audio.GetBlockFull(1), 0);
    EXPECT_EQ(audio.GetBlockCount(), 0);
    EXPECT_EQ(audio.GetBlockSize(), 0);
    EXPECT_EQ(audio.BlockAddress(0), nullptr);
    audio.SetBlockFull(0, 1);
    audio.SetWriteIndex(1);
    audio.SetPlaying(1);
    audio.SetHeaderByte0(1);
    audio.SetBlockCount(4);
    audio.SetBlockSize(100);
    const std::vector<std::uint8_t> block(100, 7);
    audio.WriteBlock(block);
    audio.WaitDrained();
    EXPECT_FALSE(audio.HasView());
    EXPECT_EQ(CountLines(log, QStringLiteral("dropped: made smaller")), 1) << log.Lines().join('\n').toStdString();
}

// Holds a thread inside whatever it was doing when the signal came: for a
// thread in a system call, right after the call returns.
std::atomic<bool> heldInSignal{false};
std::atomic<bool> letGo{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void HoldThread(int)
{
    heldInSignal.store(true, std::memory_order_release);
    while (!letGo.load(std::memory_order_acquire)) {
    }
}

// One thread reads the audio memory while another finds it cut short and
// drops it. The reader is held right after its check of the view (its
// fstat), which is where a signal reaches a thread that spends its time in
// that call; a reader that looks the view up again after the check finds it
// gone and reads through a null pointer. The memory keeps its header page,
// so a reader that uses the view its check gave reads it safely.
TEST_F(LayerTrustTest, TheAudioMemoryDroppedByAnotherThreadBetweenAReadersCheckAndItsReadIsReadSafely)
{
    struct sigaction hold {}, previous {};
    hold.sa_handler = HoldThread;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(::sigaction(SIGRTMIN, &hold, &previous), 0);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        TAudioLayer audio(QString::fromLatin1(audio::kBaseName), 0, audio::kCreatedBlockSize, audio::kCreatedBlockCount);
        ASSERT_TRUE(audio.HasView()) << audio.ErrorText().toStdString();
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        std::thread reader([&] {
            while (!stop.load(std::memory_order_acquire)) {
                audio.GetBlockCount();
                audio.GetBlockFull(1);
                reads.fetch_add(1, std::memory_order_release);
            }
        });
        while (reads.load(std::memory_order_acquire) < 100) {
        }
        heldInSignal.store(false);
        letGo.store(false);
        ASSERT_EQ(::pthread_kill(reader.native_handle(), SIGRTMIN), 0);
        while (!heldInSignal.load(std::memory_order_acquire)) {
        }
        Truncate(std::string(audio::kBaseName) + "0", 4096);
        EXPECT_FALSE(audio.HasView());
        letGo.store(true, std::memory_order_release);
        stop.store(true, std::memory_order_release);
        reader.join();
        SharedNamespace::UnlinkAll();
    }
    ::sigaction(SIGRTMIN, &previous, nullptr);
}

TEST_F(LayerTrustTest, AHeaderThatTurnsBadIsClampedWithOneLineAtItsStartAndOneAtItsEnd)
{
    auto producer = TMemoryLayer::Create(1920, 1080, 0, kBase, 0);
    ASSERT_TRUE(producer->Complete());
    auto peer = TMemoryLayer::Open(kBase, 0);   // plays the card-output program
    ASSERT_TRUE(peer->Complete());
    TBitmap32 picture(1920, 1080);
    auto writeSome = [&] {
        for (int i = 0; i < 12; ++i) {
            producer->WriteFrame(picture);
            for (int s = 0; s < 4; ++s) peer->SetSlotFull(s, 0);
        }
    };

    struct Case {
        const char* what;
        void (*spoil)(TMemoryLayer&);
    } cases[] = {
        {"65535 x 65535", [](TMemoryLayer& l) { l.SetWidth(65535), l.SetHeight(65535); }},
        {"SlotCount 200", [](TMemoryLayer& l) { l.SetHeaderByte(0, 0), l.SetSlotCount(200); }},
        {"wild indexes", [](TMemoryLayer&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        writeSome();
        if (std::string(c.what) == "wild indexes") {
            // The indexes have no setter that lets them out of range.
            SharedMemory header = SharedMemory::OpenExisting(Object(0, "Data"), layer::kHeaderBytes);
            ASSERT_TRUE(header.IsValid());
            static_cast<std::uint8_t*>(header.Data())[layer::kReadIndex] = 250;
            static_cast<std::uint8_t*>(header.Data())[layer::kWriteIndex] = 251;
        } else {
            c.spoil(*peer);
        }
        writeSome();
        EXPECT_EQ(CountLines(log, QStringLiteral("header is out of range")), 1) << log.Lines().join('\n').toStdString();
        // This peer clears flags and never moves ReadIndex on, as a reader
        // stopped between its last two steps; the writer takes that step for
        // it, which brings wild indexes back in range itself.
        if (std::string(c.what) == "wild indexes")
            EXPECT_LE(CountLines(log, QStringLiteral("header is in range again")), 1);
        else
            EXPECT_EQ(CountLines(log, QStringLiteral("header is in range again")), 0);

        peer->SetWidth(1920);
        peer->SetHeight(1080);
        peer->SetSlotCount(4);
        peer->SetReadIndex(1);
        peer->SetWriteIndex(2);
        writeSome();
        EXPECT_EQ(CountLines(log, QStringLiteral("header is out of range")), 1);
        EXPECT_EQ(CountLines(log, QStringLiteral("header is in range again")), 1) << log.Lines().join('\n').toStdString();
    }
}

// Another user's object under one of a layer's names refuses the whole
// layer, naming the object and its owner: a layer is never half taken over.
TEST_F(LayerTrustTest, AnotherUsersObjectRefusesTheWholeLayerAndNamesItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make objects as another user";
    struct Case {
        const char* suffix;
        std::size_t size;
        bool openSeesIt;   // else an open stops at the missing header first
    } cases[] = {{"Mutex", 48, true}, {"Data", layer::kHeaderBytes, true}, {"", 4 * layer::kSlotBytes, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("squatted: ") + Object(0, c.suffix));
        const std::string squatted = Object(0, c.suffix);
        const pid_t pid = fork();
        if (pid == 0) {
            if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
                _exit(2);
            SharedMemory made = SharedMemory::CreateExclusive(squatted, c.size);
            _exit(made.IsValid() ? 0 : 3);   // left behind, held by nobody
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        for (const bool create : {true, false}) {
            SCOPED_TRACE(create ? "Create" : "Open");
            auto l = create ? TMemoryLayer::Create(1920, 1080, 0, kBase, 0) : TMemoryLayer::Open(kBase, 0);
            EXPECT_FALSE(l->Complete());
            const std::string want = create || c.openSeesIt
                ? squatted + ": object owned by another user nobody (uid 65534)"
                : Object(0, "Data") + ": " + SharedMemory::SystemMessage(ENOENT);
            EXPECT_EQ(l->ErrorText().toStdString(), want);
            EXPECT_FALSE(NamedMutexLock(l->Mutex()).OwnsLock());
            l->WriteFrame(TBitmap32(16, 16));   // does nothing, touches nothing
            l.reset();
            // Nothing of ours stays behind, and the other user's object stays.
            for (const char* s : {"", "Data", "Mutex"})
                EXPECT_EQ(std::filesystem::exists(SharedMemory::SystemPath(Object(0, s))), std::string(s) == c.suffix) << s;
        }
        SharedNamespace::UnlinkAll();
    }
}

}  // namespace
