// The lifetime of the shared objects across real processes: the objects of
// the output link live as long as some process has them open, and what a
// killed process leaves behind counts as absent, so the next start of the
// program starts the card-output program again.

#include "link/AudioLayer.h"
#include "link/LayerHeader.h"
#include "link/MemoryLayer.h"
#include "platform/SharedMemory.h"
#include "support/ChildProcess.h"
#include "support/LoggedProcess.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>

namespace {

const std::string kBin = PAVRIN_BIN_DIR;
const QString kBase = QString::fromLatin1(layer::kBaseName);

// The three objects of layer n.
std::vector<std::string> LayerObjects(int n)
{
    const std::string base = std::string(layer::kBaseName) + std::to_string(n);
    return {base, base + "Data", base + "Mutex"};
}

std::vector<std::string> AllObjects()
{
    std::vector<std::string> names;
    for (int n = 0; n < layer::kLayerCount; ++n)
        for (const std::string& o : LayerObjects(n)) names.push_back(o);
    names.push_back(std::string(audio::kBaseName) + "0");
    names.push_back(std::string(audio::kBaseName) + "0Mutex");
    return names;
}

bool Exists(const std::string& name) { return std::filesystem::exists(SharedMemory::SystemPath(name)); }

std::string Env(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

class SharedLifetimeTest : public ::testing::Test {
protected:
    void TearDown() override { ChildProcess::KillForeign(launched_); }

    std::unique_ptr<LoggedProcess> StartCardOutput(const std::vector<std::string>& args = {"--paused"})
    {
        auto card = std::make_unique<LoggedProcess>(kBin + "/PavrinControlPanel", args);
        EXPECT_TRUE(card->WaitForOutput("ready layer0=")) << card->Output();
        return card;
    }

    TempRegistry registry;
    SharedNamespace shm;
    pid_t launched_ = 0;
};

TEST_F(SharedLifetimeTest, TheStandInsObjectsGoWithItUnlessSomebodyElseHoldsThem)
{
    struct Case {
        const char* what;
        bool holdLayer2;
    } cases[] = {{"nobody else holds anything", false}, {"the test holds layer 2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The program would make the audio memory when a sound plays; here
        // the test makes it and lets it go once the stand-in has opened it.
        auto audioLayer = std::make_unique<TAudioLayer>(QString::fromLatin1(audio::kBaseName), 0,
                                                       audio::kCreatedBlockSize, audio::kCreatedBlockCount);
        ASSERT_TRUE(audioLayer->ErrorText().isEmpty()) << audioLayer->ErrorText().toStdString();
        auto card = StartCardOutput({});
        ASSERT_TRUE(card->WaitForOutput("opened the audio memory")) << card->Output();
        audioLayer.reset();
        std::unique_ptr<TMemoryLayer> held;
        if (c.holdLayer2) {
            held = TMemoryLayer::Open(kBase, 2);
            ASSERT_TRUE(held->Complete()) << held->ErrorText().toStdString();
        }
        for (const std::string& name : AllObjects())
            EXPECT_TRUE(Exists(name) || name.find("AudioLayer0Mutex") != std::string::npos) << name;

        EXPECT_EQ(card->Stop(SIGTERM), 0) << card->Output();
        for (int n = 0; n < layer::kLayerCount; ++n)
            for (const std::string& name : LayerObjects(n))
                EXPECT_EQ(Exists(name), c.holdLayer2 && n == 2) << name;
        EXPECT_FALSE(Exists(std::string(audio::kBaseName) + "0"));
        if (held) {
            // The layer the test holds is whole and usable without its maker.
            EXPECT_EQ(held->GetWidth(), 720);
            held->WriteFrame(TBitmap32(720, 576));
            held.reset();
            for (const std::string& name : LayerObjects(2)) EXPECT_FALSE(Exists(name)) << name;
        }
    }
}

// A stand-in killed at any moment of its start, also while it makes a
// layer's objects under their private names, leaves nothing once the next
// one has run: whoever creates objects first removes those being made
// whose maker is gone.
TEST_F(SharedLifetimeTest, StandInsKilledWhileTheyStartLeaveNothingOnceTheNextOneRan)
{
    // The kills fall anywhere between the start and the stand-in's ready line.
    const auto t0 = std::chrono::steady_clock::now();
    auto first = StartCardOutput();
    const auto ready = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(first->Stop(SIGTERM), 0) << first->Output();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", ready after " << ready.count() << " us");
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, ready.count());
    for (int kill = 0; kill < 30; ++kill) {
        LoggedProcess card(kBin + "/PavrinControlPanel", {"--paused"});
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        card.Stop(SIGKILL);
    }
    std::printf("30 kills of the stand-in left %zu objects under a private name\n",
                shm.Objects(".pavrin-new-").size());

    auto next = StartCardOutput();
    EXPECT_EQ(next->Stop(SIGTERM), 0) << next->Output();
    EXPECT_EQ(shm.Objects(), std::vector<std::string>{});
}

TEST_F(SharedLifetimeTest, AfterTheStandInIsKilledTheNextProgramStartsItAgain)
{
    auto killed = StartCardOutput();
    EXPECT_EQ(killed->Stop(SIGKILL), 128 + SIGKILL);
    // A killed process leaves its objects behind, held by nobody.
    for (int n = 0; n < layer::kLayerCount; ++n)
        for (const std::string& name : LayerObjects(n)) EXPECT_TRUE(Exists(name)) << name;

    QTemporaryDir runtime;
    auto program = std::make_unique<LoggedProcess>(
        kBin + "/pavrin-logo", std::vector<std::string>{},
        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
                                 "QT_LOGGING_RULES=pavrin.*.info=true", "PATH=" + kBin + ":" + Env("PATH", "/usr/bin:/bin")});
    ASSERT_TRUE(program->WaitForOutput("main window shown", 30000)) << program->Output();
    const std::string out = program->Output();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(card-output program started, pid (\d+))"))) << out;
    launched_ = std::stoi(m[1]);
    EXPECT_NE(out.find("layers created: none"), std::string::npos) << out;

    // The new card-output program reads the layers: a picture written into
    // layer 0 is taken.
    std::unique_ptr<TMemoryLayer> layer0 = TMemoryLayer::Open(kBase, 0);
    ASSERT_TRUE(layer0->Complete()) << layer0->ErrorText().toStdString();
    layer0->WaitFreeSlot();
    const std::uint8_t slot = layer0->GetWriteIndex();
    layer0->WriteFrame(TBitmap32(layer0->CopyWidth(), layer0->CopyHeight()));
    EXPECT_TRUE(WaitFor([&] { return layer0->GetSlotFull(slot) == 0; }, 5000)) << "nobody took the picture";
    program->Stop(SIGTERM);
}

// A frame object that another process truncates no longer kills the
// stand-in at its next frame: the layer is dropped with one line.
TEST_F(SharedLifetimeTest, AStandInWhoseFrameObjectIsCutShortDropsTheLayerAndLivesOn)
{
    auto card = StartCardOutput({"--greedy"});
    {
        const int fd = ::open(SharedMemory::SystemPath(LayerObjects(1)[0]).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 4096), 0);
        ::close(fd);
    }
    ASSERT_TRUE(card->WaitForOutput("layer 1 dropped")) << card->Output();
    // Layer 0 still works: a picture written there is taken.
    std::unique_ptr<TMemoryLayer> layer0 = TMemoryLayer::Open(kBase, 0);
    ASSERT_TRUE(layer0->Complete());
    layer0->WaitFreeSlot();
    const std::uint8_t slot = layer0->GetWriteIndex();
    layer0->WriteFrame(TBitmap32(16, 16));
    EXPECT_TRUE(WaitFor([&] { return layer0->GetSlotFull(slot) == 0; }, 5000));
    EXPECT_TRUE(card->Running());
    EXPECT_EQ(card->Stop(SIGTERM), 0) << card->Output();
    const std::string out = card->Output();
    EXPECT_EQ(out.find("layer 1 dropped"), out.rfind("layer 1 dropped")) << "said more than once:\n" << out;
}

}  // namespace
