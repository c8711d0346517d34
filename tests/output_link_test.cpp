// The layer table and the start-up handshake with the card-output program,
// against real shared memory and the real PavrinControlPanel.

#include "link/CardFormat.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "platform/SharedMemory.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include <QTemporaryDir>

namespace {

const QString kBase = QStringLiteral("PavrinMap");

void SetCardSettings(const char* format, const char* videoFormatName, bool aspect)
{
    TNtRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kCardSettingsKey, true));
    if (format) reg.WriteString("Format", format);
    if (videoFormatName) reg.WriteString("VideoFormatName", videoFormatName);
    reg.WriteBool("AspectRatio", aspect);
}

bool WaitForLayers(int count, int timeoutMs = 10000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int complete = 0;
        for (int n = 0; n < count; ++n) complete += TMemoryLayer::Open(kBase, n)->ErrorText().isEmpty();
        if (complete == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class OutputLinkTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        FreeMemoryLayers();
        ChildProcess::KillForeign(launched_);
    }
    TempRegistry registry;
    SharedNamespace shm;
    pid_t launched_ = 0;
};

TEST(CardFormatTest, SettingsNameTheFormatOfCreatedLayers)
{
    struct Case {
        const char* format;
        const char* name;
        bool aspect;
        int width, height, wantAspect;
    } cases[] = {
        {nullptr, nullptr, false, 720, 576, 0},    // no settings: SD 4:3
        {"1", "PAL 576i50", false, 1920, 1080, 0}, // Format 1 wins over the name
        {"0", "1080i50", false, 1920, 1080, 0},
        {"0", "720p50", false, 720, 576, 0},
        {"0", "720p50", true, 720, 576, 1},
        {"1", nullptr, true, 1920, 1080, 0},       // the 16:9 flag is for SD only
        {"x", "HD 1080p25", false, 1920, 1080, 0}, // not an integer counts as 0
        {"2", nullptr, false, 720, 576, 0},
    };
    for (const Case& c : cases) {
        TempRegistry registry;
        if (c.format || c.name || c.aspect) SetCardSettings(c.format, c.name, c.aspect);
        CardFormat f = ReadCardFormat();
        EXPECT_EQ(f.width, c.width) << c.format << " " << c.name;
        EXPECT_EQ(f.height, c.height) << c.format << " " << c.name;
        EXPECT_EQ(f.aspect, c.wantAspect) << c.format << " " << c.name;
    }
    // Format as a REG_DWORD 1 counts as missing: the name decides.
    TempRegistry registry;
    TNtRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kCardSettingsKey, true));
    reg.WriteInteger("Format", 1);
    EXPECT_EQ(ReadCardFormat().width, 720);
    reg.WriteString("VideoFormatName", "1080p25");
    EXPECT_EQ(ReadCardFormat().width, 1920);
}

TEST_F(OutputLinkTest, RunningCardOutputIsOpenedNotStarted)
{
    SetCardSettings("1", nullptr, false);
    ChildProcess card("PavrinControlPanel", {"--paused"});
    ASSERT_TRUE(card.Started());
    ASSERT_TRUE(WaitForLayers(4));

    HandshakeReport report = InitializeOutputLink();
    EXPECT_FALSE(report.launched);
    EXPECT_EQ(report.createdMask, 0);
    for (int n = 0; n < 4; ++n) {
        TMemoryLayer& l = *MemoryLayers()[n];
        EXPECT_TRUE(l.ErrorText().isEmpty()) << n;
        EXPECT_EQ(l.GetWidth(), 1920) << n;
    }
    EXPECT_EQ(card.Stop(SIGTERM), 0);
}

TEST_F(OutputLinkTest, MissingCardOutputCostsOneLaunchAndTwoSeconds)
{
    QTemporaryDir emptyPath;
    ScopedEnv path("PATH", emptyPath.path().toStdString());
    auto start = std::chrono::steady_clock::now();
    HandshakeReport report = CreateMemoryLayers();
    auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(report.launched);
    EXPECT_EQ(report.launchedPid, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(kCardOutputStartWaitMs));
    EXPECT_EQ(report.createdMask, 0xF);
    for (int n = 0; n < 4; ++n) {
        TMemoryLayer& l = *MemoryLayers()[n];
        ASSERT_TRUE(l.ErrorText().isEmpty()) << n << " " << l.ErrorText().toStdString();
        EXPECT_EQ(l.GetWidth(), 720);
        EXPECT_EQ(l.GetHeight(), 576);
        EXPECT_EQ(l.GetAspect(), 0);
        EXPECT_EQ(l.GetLayerName(), QString("Layer%1").arg(n));
    }
}

TEST_F(OutputLinkTest, CardOutputStartedByTheHandshakeMakesTheLayers)
{
    SetCardSettings("0", "1080i50", false);
    HandshakeReport report = CreateMemoryLayers();
    launched_ = report.launchedPid;
    EXPECT_TRUE(report.launched);
    ASSERT_GT(report.launchedPid, 0);
    // The card-output program had 2 s to make the layers; the table opened them.
    EXPECT_EQ(report.createdMask, 0);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(MemoryLayers()[n]->GetWidth(), 1920) << n;
}

TEST_F(OutputLinkTest, ExistingLayersAreOpenedAndTheRestCreatedInTheSettingsFormat)
{
    auto l0 = TMemoryLayer::Create(1920, 1080, 0, kBase, 0);
    auto l1 = TMemoryLayer::Create(1920, 1080, 0, kBase, 1);
    ASSERT_TRUE(l0->ErrorText().isEmpty());
    ASSERT_TRUE(l1->ErrorText().isEmpty());
    SetCardSettings("0", "PAL", true);

    HandshakeReport report = CreateMemoryLayers();
    EXPECT_FALSE(report.launched);
    EXPECT_EQ(report.createdMask, 0b1100);
    const int want[4][3] = {{1920, 1080, 0}, {1920, 1080, 0}, {720, 576, 1}, {720, 576, 1}};
    for (int n = 0; n < 4; ++n) {
        TMemoryLayer& l = *MemoryLayers()[n];
        EXPECT_TRUE(l.ErrorText().isEmpty()) << n;
        EXPECT_EQ(l.GetWidth(), want[n][0]) << n;
        EXPECT_EQ(l.GetHeight(), want[n][1]) << n;
        EXPECT_EQ(l.GetAspect(), want[n][2]) << n;
    }
    // A second run (a second instance) opens all four and creates nothing.
    EXPECT_EQ(CreateMemoryLayers().createdMask, 0);
}

// A layer whose creation fails (a link planted at its header's name is
// refused) is not counted as created: the report says it could not be made.
TEST_F(OutputLinkTest, ALayerThatCouldNotBeMadeIsNotCountedAsCreated)
{
    auto l0 = TMemoryLayer::Create(720, 576, 0, kBase, 0);
    ASSERT_TRUE(l0->ErrorText().isEmpty());
    QTemporaryDir dir;
    const std::string planted = SharedMemory::SystemPath("PavrinMap2Data");
    ASSERT_EQ(::symlink(dir.filePath("elsewhere").toLocal8Bit().constData(), planted.c_str()), 0);

    HandshakeReport report = CreateMemoryLayers();
    ::unlink(planted.c_str());
    EXPECT_FALSE(report.launched);
    EXPECT_EQ(report.createdMask, 0b1010);
    EXPECT_EQ(report.failedMask, 0b0100);
    EXPECT_FALSE(MemoryLayers()[2]->ErrorText().isEmpty());
    for (int n : {0, 1, 3}) EXPECT_TRUE(MemoryLayers()[n]->ErrorText().isEmpty()) << n;
}

}  // namespace
