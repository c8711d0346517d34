// The program's start: the single-instance lock in-process, and the real
// program started twice on the session bus of scripts/with-session, each
// test with settings, shared objects and a runtime folder of its own.

#include "platform/Registry.h"
#include "platform/SingleInstance.h"
#include "platform/WindowMessages.h"
#include "support/ChildProcess.h"
#include "support/LoggedProcess.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"
#include "support/WaitFor.h"
#include "ui/LogoForm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>

namespace {

const std::string kBin = PAVRIN_BIN_DIR;
const std::string kProgram = kBin + "/pavrin-logo";

// An environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- the lock itself ----

class SingleInstanceTest : public ::testing::Test {
protected:
    SharedNamespace shm;   // a lock name of the test's own
    QTemporaryDir runtime;
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().toStdString()};
};

TEST_F(SingleInstanceTest, SecondLockSeesTheFirstUntilItGoes)
{
    auto first = std::make_unique<SingleInstance>("PavrinLogoMutex");
    ASSERT_EQ(first->State(), SingleInstance::Held::Here);
    EXPECT_EQ(first->LockPath(), runtime.path().toStdString() + "/" + shm.Prefix() + "PavrinLogoMutex.lock");
    struct stat st {};
    ASSERT_EQ(::stat(first->LockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        SingleInstance second("PavrinLogoMutex");
        EXPECT_EQ(second.State(), SingleInstance::Held::Elsewhere);
        SingleInstance other("SomeOtherMutex");
        EXPECT_EQ(other.State(), SingleInstance::Held::Here);
    }
    first.reset();
    SingleInstance third("PavrinLogoMutex");
    EXPECT_EQ(third.State(), SingleInstance::Held::Here);
}

TEST_F(SingleInstanceTest, ChildProgramsDoNotHoldTheLock)
{
    auto lock = std::make_unique<SingleInstance>("PavrinLogoMutex");
    ASSERT_EQ(lock->State(), SingleInstance::Held::Here);
    // A plain posix_spawn child inherits every descriptor not marked close-on-exec.
    ChildProcess child("sleep", {"30"});
    ASSERT_TRUE(child.Started());
    // posix_spawn returns once the child has its new program, but the kernel
    // closes the close-on-exec descriptors a moment later: wait for that.
    const std::string fds = "/proc/" + std::to_string(child.Pid()) + "/fd";
    ASSERT_TRUE(WaitFor([&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(fds, ec))
            if (std::filesystem::read_symlink(entry.path(), ec).string() == lock->LockPath())
                return false;
        return true;
    }));
    lock.reset();
    SingleInstance next("PavrinLogoMutex");
    EXPECT_EQ(next.State(), SingleInstance::Held::Here);
}

TEST_F(SingleInstanceTest, UnusableRuntimeFoldersLeaveTheProgramUnprotected)
{
    const std::string base = runtime.path().toStdString();
    const std::string open = base + "/open", missing = base + "/missing", taken = base + "/taken",
                      linked = base + "/linked";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);   // others could swap the file
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((taken + "/" + shm.Prefix() + "PavrinLogoMutex.lock").c_str(), 0700), 0);   // a folder in the way
    ASSERT_EQ(::mkdir(linked.c_str(), 0700), 0);
    ASSERT_EQ(::symlink((base + "/elsewhere").c_str(), (linked + "/" + shm.Prefix() + "PavrinLogoMutex.lock").c_str()), 0);
    ASSERT_EQ(::symlink(base.c_str(), (base + "/alias").c_str()), 0);
    for (const std::string& folder : {open, missing, taken, linked, base + "/alias"}) {
        ScopedEnv env("XDG_RUNTIME_DIR", folder);
        SingleInstance lock("PavrinLogoMutex");
        EXPECT_EQ(lock.State(), SingleInstance::Held::Unavailable) << folder;
    }
    struct stat st {};
    EXPECT_NE(::lstat((base + "/elsewhere").c_str(), &st), 0);   // the link was not followed
}

TEST_F(SingleInstanceTest, WithoutAnAbsoluteRuntimeFolderTheLockGoesUnderTmp)
{
    const std::string fallback = "/tmp/pavrin-" + std::to_string(::geteuid());
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("run"),
                                                     std::optional<std::string>("")}) {
        ScopedEnv env("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(SingleInstance::RuntimeFolder(), fallback);
        {
            SingleInstance lock("PavrinLogoMutex");
            ASSERT_EQ(lock.State(), SingleInstance::Held::Here);
            EXPECT_EQ(lock.LockPath(), fallback + "/" + shm.Prefix() + "PavrinLogoMutex.lock");
            SingleInstance second("PavrinLogoMutex");
            EXPECT_EQ(second.State(), SingleInstance::Held::Elsewhere);
            ::unlink(lock.LockPath().c_str());
        }
        struct stat st {};
        ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// ---- the program ----

class ProgramStartTest : public ::testing::Test {
protected:
    void TearDown() override { ChildProcess::KillForeign(launchedCardOutput_); }

    // Starts the card-output stand-in and waits until it has made the layers.
    std::unique_ptr<LoggedProcess> StartCardOutput()
    {
        auto card = std::make_unique<LoggedProcess>(kBin + "/PavrinControlPanel", std::vector<std::string>{"--paused"});
        EXPECT_TRUE(card->WaitForOutput("ready layer0=")) << card->Output();
        return card;
    }

    std::unique_ptr<LoggedProcess> StartProgram(const std::vector<std::string>& env = {})
    {
        return std::make_unique<LoggedProcess>(kProgram, std::vector<std::string>{}, env);
    }

    // The pid of a card-output program that a program's handshake started.
    void NoteLaunchedCardOutput(const std::string& output)
    {
        std::smatch m;
        if (std::regex_search(output, m, std::regex(R"(card-output program started, pid (\d+))")))
            launchedCardOutput_ = std::stoi(m[1]);
    }

    TempRegistry registry;
    SharedNamespace shm;
    QTemporaryDir runtime;
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().toStdString()};
    ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
    ScopedEnv path{"PATH", kBin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    ScopedEnv rules{"QT_LOGGING_RULES", "pavrin.*.info=true"};
    pid_t launchedCardOutput_ = 0;
};

TEST_F(ProgramStartTest, SecondStartRaisesTheFirstAndEndsWithoutAWindow)
{
    auto card = StartCardOutput();
    auto first = StartProgram();
    ASSERT_TRUE(first->WaitForOutput("main window shown")) << first->Output();
    EXPECT_NE(first->Output().find("first instance"), std::string::npos) << first->Output();

    auto second = StartProgram();
    EXPECT_EQ(second->Wait(30000), 0) << second->Output();
    const std::string out = second->Output();
    // It ran every module start-up, the handshake among them, and found the
    // layers of the card-output program: it created nothing and started nothing.
    const auto handshake = out.find("output link ready: card-output program not started ; layers created: none");
    const auto asked = out.find("another instance runs: asking it to come to the front");
    ASSERT_NE(handshake, std::string::npos) << out;
    ASSERT_NE(asked, std::string::npos) << out;
    EXPECT_LT(handshake, asked);
    EXPECT_EQ(out.find("first instance"), std::string::npos) << out;
    EXPECT_EQ(out.find("main window"), std::string::npos) << out;

    EXPECT_TRUE(first->WaitForOutput("another start (process " + std::to_string(second->Pid()) +
                                     " ) brought the main window to the front"))
        << first->Output();
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(card->Running());
}

TEST_F(ProgramStartTest, AfterTheFirstIsKilledTheNextStartIsAFirstInstance)
{
    // No card-output program runs: the first start's handshake launches one,
    // which outlives it; neither it nor the dead program may keep the lock.
    auto first = StartProgram();
    ASSERT_TRUE(first->WaitForOutput("main window shown")) << first->Output();
    NoteLaunchedCardOutput(first->Output());
    ASSERT_GT(launchedCardOutput_, 0) << first->Output();
    EXPECT_EQ(first->Stop(SIGKILL), 128 + SIGKILL);
    ASSERT_EQ(::kill(launchedCardOutput_, 0), 0) << "the launched card-output program should still run";

    auto next = StartProgram();
    ASSERT_TRUE(next->WaitForOutput("main window shown")) << next->Output();
    const std::string out = next->Output();
    EXPECT_NE(out.find("first instance"), std::string::npos) << out;
    EXPECT_EQ(out.find("another instance runs"), std::string::npos) << out;
    EXPECT_NE(out.find("card-output program not started"), std::string::npos) << out;
}

TEST_F(ProgramStartTest, SettingsKeyExistsBeforeTheHandshakeRuns)
{
    // A card-output program of the test's own that only notes whether the
    // settings key existed when the handshake started it.
    QTemporaryDir fakeBin;
    const std::string probe = fakeBin.filePath(QStringLiteral("probe")).toStdString();
    const std::string script = fakeBin.filePath(QStringLiteral("PavrinControlPanel")).toStdString();
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n"
               "pavrin-reg list '\\Software\\Pavrin' >/dev/null 2>&1\n"
               "echo \"key=$?\" > '" << probe << "'\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    ScopedEnv fakePath("PATH", fakeBin.path().toStdString() + ":" + std::getenv("PATH"));
    ASSERT_FALSE(TRegistry().KeyExists(QStringLiteral("\\Software\\Pavrin")));

    auto program = StartProgram();
    ASSERT_TRUE(program->WaitForOutput("main window shown", 30000)) << program->Output();
    EXPECT_EQ(ReadFile(probe), "key=0\n");
    const std::string out = program->Output();
    EXPECT_NE(out.find("card-output program started, pid"), std::string::npos) << out;
    EXPECT_NE(out.find("layers created: 0 1 2 3"), std::string::npos) << out;
    EXPECT_LT(out.find("output link ready"), out.find("first instance"));
}

TEST_F(ProgramStartTest, WithoutASessionBusTheProgramRunsAloneAndSaysSoOnce)
{
    auto card = StartCardOutput();
    const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime.path().toStdString() + "/none",
                                            "DISPLAY"};
    auto first = StartProgram(noBus);
    ASSERT_TRUE(first->WaitForOutput("main window shown")) << first->Output();
    // A second start without a bus still sees the lock and ends; it cannot ask.
    auto second = StartProgram(noBus);
    EXPECT_EQ(second->Wait(30000), 0) << second->Output();
    EXPECT_NE(second->Output().find("another instance runs"), std::string::npos) << second->Output();
    EXPECT_EQ(Count(first->Output(), "no D-Bus session bus"), 1u) << first->Output();
    EXPECT_EQ(Count(second->Output(), "no D-Bus session bus"), 1u) << second->Output();
    EXPECT_TRUE(first->Running());
}

TEST_F(ProgramStartTest, HelpAndVersionStartNothing)
{
    struct Case {
        const char* option;
        const char* says;
    } cases[] = {{"--version", "pavrin-logo 6.1.4.160"}, {"-v", "pavrin-logo 6.1.4.160"}, {"--help", "--version"},
                 {"-h", "--help"}};
    for (const Case& c : cases) {
        // No display and no layers: nothing may be started for these.
        LoggedProcess run(kProgram, {c.option}, {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(run.Wait(20000), 0) << c.option << run.Output();
        EXPECT_NE(run.Output().find(c.says), std::string::npos) << c.option << run.Output();
        EXPECT_EQ(run.Output().find("output link"), std::string::npos) << run.Output();
    }
    LoggedProcess wrong(kProgram, {"--no-such-option"});
    EXPECT_NE(wrong.Wait(20000), 0);
    LoggedProcess extra(kProgram, {"file.png"});
    EXPECT_NE(extra.Wait(20000), 0);
    EXPECT_EQ(extra.Output().find("output link"), std::string::npos) << extra.Output();
}

// ---- the main window's answer, in this process ----

TEST(LogoFormTest, InstanceMessageRestoresTheMinimisedWindow)
{
    ASSERT_TRUE(WindowMessagesAvailable()) << "needs a session bus (scripts/with-session)";
    InstanceMessage = RegisterWindowMessage(QStringLiteral("PavrinLogo"));
    TLogoForm form;
    EXPECT_TRUE(form.isVisible());
    form.showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.isMinimized());

    ASSERT_TRUE(BroadcastMessage(InstanceMessage, 0, 0));
    for (int waited = 0; form.isMinimized() && waited < 10000; waited += 5) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
}

}  // namespace

// A QApplication of the test's own for the in-process window (offscreen);
// the programs the tests start get their platform from the fixture.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
