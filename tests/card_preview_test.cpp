// scripts/run's first step before the program: the card-output stand-in
// with its preview window when no card-output program runs
// (scripts/card-preview.sh, run here as scripts/run sources it), and what a
// new user then sees: a still taken on air shows in the preview window, on
// an X display of the test's own. Settings, shared objects, runtime folder
// and bus are the test's own; the program runs offscreen. The programs are
// found through PATH, the build's first, as scripts/run finds them.

#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "platform/Registry.h"
#include "platform/SingleInstance.h"
#include "support/ChildProcess.h"
#include "support/LoggedProcess.h"
#include "support/PrivateBus.h"
#include "support/ProgramEnv.h"
#include "support/SessionDevices.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"
#include "support/VirtualDisplay.h"
#include "support/WaitFor.h"
#include "support/WidgetTests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include <QImage>
#include <QTemporaryDir>

namespace {

const std::string kBin = PAVRIN_BIN_DIR;
const std::string kScript = std::string(PAVRIN_SOURCE_DIR) + "/scripts/card-preview.sh";
const std::string kStarting =
    "run: no card-output program runs; starting its stand-in with a preview window (PavrinControlPanel --window; "
    "PAVRIN_NO_PREVIEW=1 leaves it out)";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Whether a process that is not our child has ended (gone, or a zombie
// that its new parent has not reaped yet).
bool Ended(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// What start_card_preview said, and the stand-in it started (0: none).
struct PreviewStart {
    std::string said;   // its lines that begin with "run:"
    pid_t pid = 0;
};

PreviewStart StartPreview(const std::vector<std::string>& env = {})
{
    LoggedProcess shell("bash", {"-c", "set -euo pipefail; source \"$0\"; start_card_preview; "
                                       "echo \"preview_pid=${preview_pid}\"",
                                 kScript},
                        env);
    EXPECT_EQ(shell.Wait(20000), 0) << shell.Output();
    PreviewStart start;
    std::istringstream lines(shell.Output());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("run:", 0) == 0) start.said += line + "\n";
        if (line.rfind("preview_pid=", 0) == 0 && line.size() > 12) start.pid = std::stoi(line.substr(12));
    }
    return start;
}

class CardPreviewTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (pid_t pid : started_) ChildProcess::KillForeign(pid);
    }
    PreviewStart Start(const std::vector<std::string>& env = {})
    {
        PreviewStart start = StartPreview(env);
        if (start.pid > 0) started_.push_back(start.pid);
        return start;
    }

    TempRegistry registry;
    SharedNamespace shm;
    ProgramEnv env{kBin};
    std::vector<pid_t> started_;
};

TEST_F(CardPreviewTest, StartsTheStandInWithItsWindowOnlyWhenNoCardOutputProgramRuns)
{
    enum class Before { Nothing, StandInRuns, StandInEnded };
    struct Case {
        const char* what;
        Before before;
        std::vector<std::string> env;
        bool starts;
        bool program;   // the program is started on its layers too
    } cases[] = {
        {"nothing runs", Before::Nothing, {}, true, true},
        {"PAVRIN_NO_PREVIEW=1", Before::Nothing, {"PAVRIN_NO_PREVIEW=1"}, false, false},
        {"PAVRIN_NO_PREVIEW=0 is not 1", Before::Nothing, {"PAVRIN_NO_PREVIEW=0"}, true, false},
        {"a stand-in runs", Before::StandInRuns, {}, false, false},
        {"a stand-in ran and ended: its lock file stays, unlocked", Before::StandInEnded, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedNamespace own;   // no layers, no lock of another case
        std::optional<LoggedProcess> card;
        if (c.before != Before::Nothing) {
            card.emplace("PavrinControlPanel", std::vector<std::string>{"--paused"});
            ASSERT_TRUE(card->WaitForOutput("ready layer0=")) << card->Output();
            if (c.before == Before::StandInEnded) { ASSERT_EQ(card->Stop(SIGTERM), 0) << card->Output(); }
        }
        const PreviewStart start = Start(c.env);
        if (!c.starts) {
            EXPECT_EQ(start.said, "");
            EXPECT_EQ(start.pid, 0);
            if (card && c.before == Before::StandInRuns) { EXPECT_TRUE(card->Running()) << "the stand-in that ran"; }
            continue;
        }
        EXPECT_EQ(start.said, kStarting + "\n") << "one line";
        ASSERT_GT(start.pid, 0);
        std::string command = ReadFile("/proc/" + std::to_string(start.pid) + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        EXPECT_EQ(command, "PavrinControlPanel --window ");
        EXPECT_EQ(SingleInstance("PavrinControlPanel").State(), SingleInstance::Held::Elsewhere)
            << "it runs as the card-output program";

        if (c.program) {
            // The program opens the stand-in's layers: it creates none and starts nothing.
            LoggedProcess program("pavrin-logo", {});
            ASSERT_TRUE(program.WaitForOutput("main window shown")) << program.Output();
            EXPECT_NE(program.Output().find("output link ready: card-output program not started ; layers created: none"),
                      std::string::npos)
                << program.Output();
            EXPECT_EQ(program.Stop(SIGTERM), 0) << program.Output();
        }
        ::kill(start.pid, SIGTERM);
        EXPECT_TRUE(WaitFor([&] { return Ended(start.pid); })) << "the stand-in ends on SIGTERM";
    }
}

// Counts the pixels of the still's colour on the screen.
int StillPixels(const VirtualDisplay& display)
{
    const QImage screen = display.Grab(QRect(0, 0, 1920, 1080));
    int n = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb p = screen.pixel(x, y);
            n += qRed(p) >= 250 && qGreen(p) >= 120 && qGreen(p) <= 136 && qBlue(p) <= 8;
        }
    return n;
}

// A new user's first start: the preview shows the card's picture, and a still
// taken on air appears in it.
TEST_F(CardPreviewTest, AStillTakenOnAirShowsInThePreviewWindow)
{
    VirtualDisplay display;
    if (!session::Require(display.Ok(), display.Why())) GTEST_SKIP();
    QTemporaryDir files;
    const QString picture = files.path() + QStringLiteral("/orange.png");
    QImage still(200, 150, QImage::Format_ARGB32);
    still.fill(QColor(255, 128, 0));   // a colour the preview's test picture has not
    ASSERT_TRUE(still.save(picture, "PNG"));
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kLogoSettingsKey, true));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("LogoCount"), 1));
        ASSERT_TRUE(reg.OpenKey(kLogoSettingsKey + QStringLiteral("\\Logo0"), true));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("Caption"), QStringLiteral("Orange")));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("FirstLogoFile"), picture));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("X"), 100));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Y"), 80));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Layer"), 0));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("GPI"), 1));
    }

    const PreviewStart start = Start({"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Name(), "WAYLAND_DISPLAY"});
    ASSERT_EQ(start.said, kStarting + "\n");
    ASSERT_GT(start.pid, 0);
    LoggedProcess program("pavrin-logo", {});
    ASSERT_TRUE(program.WaitForOutput("all logos decoded")) << program.Output();
    // The preview window shows the card's picture, without the still.
    int shown = 0;
    EXPECT_TRUE(WaitFor([&] {
        const QImage screen = display.Grab(QRect(0, 0, 1920, 1080));
        shown = 0;
        for (int y = 0; y < screen.height(); y += 4)
            for (int x = 0; x < screen.width(); x += 4) shown += (screen.pixel(x, y) & 0xFFFFFF) != 0;
        return shown > 10000;
    }, kPatienceMs, 50)) << "no window on the screen: " << shown << " lit pixels in 16";
    EXPECT_EQ(StillPixels(display), 0);

    LoggedProcess gpi("pavrin-gpi", {"0", "0"});
    ASSERT_EQ(gpi.Wait(20000), 0) << gpi.Output();
    ASSERT_TRUE(program.WaitForOutput("GPI command 0 input 0 (GPI 1) carried out: taking")) << program.Output();
    int pixels = 0;
    // At the preview's scale the 200 x 150 still covers some 30000 pixels.
    EXPECT_TRUE(WaitFor([&] { return (pixels = StillPixels(display)) > 20000; }, 20000, 50))
        << pixels << " pixels of the still";
    EXPECT_EQ(program.Stop(SIGTERM), 0) << program.Output();
}

// A layer that another program holds (here this test, as a card-output
// program of another kind would) has a reader: no second one is started,
// and the script says why.
TEST_F(CardPreviewTest, NoPreviewWhereAnotherProgramHoldsTheLayers)
{
    const std::unique_ptr<TMemoryLayer> held = TMemoryLayer::Create(720, 576, 0, "PavrinMap", 0);
    ASSERT_TRUE(held->ErrorText().isEmpty());
    const PreviewStart start = Start();
    EXPECT_EQ(start.pid, 0);
    EXPECT_EQ(start.said, "run: a card-output program reads the layers (layer 0: its objects are held by process "
                              + std::to_string(::getpid()) + "); no preview is started\n");
    EXPECT_NE(SingleInstance("PavrinControlPanel").State(), SingleInstance::Held::Elsewhere) << "no stand-in started";
}

}  // namespace

int main(int argc, char** argv)
{
    // A bus of this program's own: its GPI message reaches only its program.
    PrivateBus bus;
    return RunWidgetTests(argc, argv);
}
