// The program's start: the single-instance lock in-process, and the real
// program started twice on the session bus of scripts/with-session, each
// test with settings, shared objects and a runtime folder of its own.

#include "ProgramVersion.h"
#include "platform/Registry.h"
#include "platform/RuntimeFolder.h"
#include "platform/SharedMemory.h"
#include "platform/SingleInstance.h"
#include "platform/WindowMessages.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/LoggedProcess.h"
#include "support/ProgramEnv.h"
#include "support/SessionDevices.h"
#include "support/SharedNamespace.h"
#include "support/SmallFileSystem.h"
#include "support/TempRegistry.h"
#include "support/WidgetTests.h"
#include "support/WaitFor.h"
#include "ui/LogoForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>

namespace {

const std::string kBin = PAVRIN_BIN_DIR;
const std::string kProgram = kBin + "/pavrin-logo";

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

TEST_F(SingleInstanceTest, WithoutAnAbsoluteRuntimeFolderTheLockGoesIntoTheStateFolder)
{
    // The fallback lies in the user's own state folder: $XDG_STATE_HOME
    // when absolute, else ~/.local/state; its missing parents are made too.
    const std::string base = runtime.path().toStdString();
    struct Case {
        std::optional<std::string> runtimeDir, stateHome, home;
        std::string folder;
    } cases[] = {
        {std::nullopt, base + "/state", base + "/home", base + "/state/pavrin"},
        {std::string("run"), base + "/state", base + "/home", base + "/state/pavrin"},
        {std::string(""), std::string("relative"), base + "/home", base + "/home/.local/state/pavrin"},
        {std::nullopt, std::nullopt, base + "/home", base + "/home/.local/state/pavrin"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtimeDir), state("XDG_STATE_HOME", c.stateHome), home("HOME", c.home);
        EXPECT_EQ(RuntimeFolder(), c.folder);
        {
            SingleInstance lock("PavrinLogoMutex");
            ASSERT_EQ(lock.State(), SingleInstance::Held::Here) << c.folder;
            EXPECT_EQ(lock.LockPath(), c.folder + "/" + shm.Prefix() + "PavrinLogoMutex.lock");
            SingleInstance second("PavrinLogoMutex");
            EXPECT_EQ(second.State(), SingleInstance::Held::Elsewhere);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(c.folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.folder;
    }
    // An own fallback folder of a looser mode is made private; a link in its
    // place, or a lock path that is a link, leaves the program unprotected.
    ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv state("XDG_STATE_HOME", base + "/loose");
    ASSERT_EQ(::mkdir((base + "/loose").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((base + "/loose/pavrin").c_str(), 0755), 0);
    EXPECT_EQ(SingleInstance("PavrinLogoMutex").State(), SingleInstance::Held::Here);
    struct stat st {};
    ASSERT_EQ(::lstat((base + "/loose/pavrin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::symlink((base + "/elsewhere").c_str(), (base + "/loose/pavrin/" + shm.Prefix() + "OtherMutex.lock").c_str()), 0);
    EXPECT_EQ(SingleInstance("OtherMutex").State(), SingleInstance::Held::Unavailable);
    ScopedEnv linked("XDG_STATE_HOME", base + "/linked");
    ASSERT_EQ(::mkdir((base + "/linked").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((base + "/loose/pavrin").c_str(), (base + "/linked/pavrin").c_str()), 0);
    EXPECT_EQ(RuntimeFolder(), "");
    EXPECT_EQ(SingleInstance("PavrinLogoMutex").State(), SingleInstance::Held::Unavailable);
    EXPECT_NE(::lstat((base + "/elsewhere").c_str(), &st), 0);   // no link was followed
}

// A second user of the machine, made for the test (root only).
class SecondUser {
public:
    SecondUser()
    {
        if (::geteuid() != 0) return;
        if (::getpwnam(kName) == nullptr) {
            made_ = std::system("useradd --system --no-create-home --shell /usr/sbin/nologin pavrin-squatter "
                                ">/dev/null 2>&1") == 0;
        }
        if (const passwd* pw = ::getpwnam(kName)) {
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
        }
    }
    ~SecondUser()
    {
        if (made_) [[maybe_unused]] const int rc = std::system("userdel pavrin-squatter >/dev/null 2>&1");
    }
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;
    bool Exists() const { return uid_ != 0; }
    // Makes folder as this user would (owned by them, mode 0777).
    bool MakeFolder(const std::string& folder) const
    {
        return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0
            && ::chown(folder.c_str(), uid_, gid_) == 0;
    }

private:
    static constexpr const char* kName = "pavrin-squatter";
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(SingleInstanceTest, AFolderAnotherUserMadeFirstNeitherStopsNorTakesTheLock)
{
    SecondUser squatter;
    if (!squatter.Exists()) GTEST_SKIP() << "needs root to make a second user (useradd)";
    const std::string base = runtime.path().toStdString();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);   // the other user may look in, as in /tmp
    ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);

    // The folder under /tmp that the fallback once was, made first by the
    // other user: it is not used, and the lock works.
    const std::string oldPlace = "/tmp/pavrin-" + std::to_string(::geteuid());
    struct stat st {};
    const bool madeOldPlace = ::lstat(oldPlace.c_str(), &st) != 0 && squatter.MakeFolder(oldPlace);
    ScopedEnv state("XDG_STATE_HOME", base + "/state");
    {
        SingleInstance lock("PavrinLogoMutex");
        EXPECT_EQ(lock.State(), SingleInstance::Held::Here);
        EXPECT_EQ(lock.LockPath().rfind(base + "/state/pavrin/", 0), 0u) << lock.LockPath();
    }
    if (madeOldPlace) ::rmdir(oldPlace.c_str());

    // The state folder's pavrin folder, made by the other user where they
    // could (a state home others may write into): refused, nothing made in it.
    const std::string shared = base + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_TRUE(squatter.MakeFolder(shared + "/pavrin"));
    ScopedEnv sharedState("XDG_STATE_HOME", shared);
    EXPECT_EQ(RuntimeFolder(), "");
    SingleInstance lock("PavrinLogoMutex");
    EXPECT_EQ(lock.State(), SingleInstance::Held::Unavailable);
    EXPECT_NE(::lstat((shared + "/pavrin/" + shm.Prefix() + "PavrinLogoMutex.lock").c_str(), &st), 0);
    ASSERT_EQ(::lstat((shared + "/pavrin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "another user's folder is never changed";
}

// ---- the program ----

// A card-output program that makes nothing, first on PATH while it lives:
// the handshake starts it, and the program then makes the layers itself.
class IdleCardOutput {
public:
    IdleCardOutput()
    {
        const std::string script = bin_.filePath(QStringLiteral("PavrinControlPanel")).toStdString();
        std::ofstream(script) << "#!/bin/sh\nexit 0\n";
        ::chmod(script.c_str(), 0700);
    }
    QString Folder() const { return bin_.path(); }

private:
    QTemporaryDir bin_;
    ScopedEnv path_{"PATH", bin_.path().toStdString() + ":" + std::getenv("PATH")};
};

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
    ProgramEnv env{kBin};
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

// A first start with no card-output program is the ordinary way in: one
// plain line says so, and neither the program nor the card-output program it
// starts warns about the layer objects that are not there yet.
TEST_F(ProgramStartTest, AFirstStartSaysOnceThatItStartsTheCardOutputProgram)
{
    auto program = StartProgram();
    ASSERT_TRUE(program->WaitForOutput("main window shown", 30000)) << program->Output();
    NoteLaunchedCardOutput(program->Output());
    ASSERT_GT(launchedCardOutput_, 0) << program->Output();
    EXPECT_EQ(program->Stop(SIGTERM), 0);
    const std::string out = program->Output();
    const std::regex said(R"((^|\n)[-0-9]+ [:.0-9]+ info pavrin\.link: no card-output program runs yet; starting PavrinControlPanel\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), said), std::sregex_iterator()), 1) << out;
    // Neither the program nor the card-output program warns of it (a debug
    // line may name the missing object).
    EXPECT_FALSE(std::regex_search(out, std::regex(R"(warning [^\n]*PavrinMap0)"))) << out;
    EXPECT_EQ(Count(out, "unusable"), 0u) << out;
    EXPECT_NE(out.find("card-output program started, pid"), std::string::npos) << out;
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
    const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + env.runtime.path().toStdString() + "/none",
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

// Start and end in the log: what started, each layer's format, and why it
// ended; each line with its time, level and category unless
// QT_MESSAGE_PATTERN says otherwise.
TEST_F(ProgramStartTest, LogsItsStartAndItsEndBySignal)
{
    auto card = StartCardOutput();
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} info pavrin\.ui: )";
    struct Case {
        int signal;
        const char* name;
        std::vector<std::string> env;
        std::string prefix;   // what each of the program's lines starts with
    } cases[] = {
        {SIGTERM, "SIGTERM", {}, stamp},
        {SIGINT, "SIGINT", {}, stamp},
        {SIGTERM, "SIGTERM", {"QT_MESSAGE_PATTERN=%{category}|%{message}"}, R"(pavrin\.ui\|)"},
    };
    for (const Case& c : cases) {
        auto program = StartProgram(c.env);
        ASSERT_TRUE(program->WaitForOutput("main window shown")) << program->Output();
        EXPECT_EQ(program->Stop(c.signal), 0) << c.name << program->Output();
        const std::string out = program->Output();
        for (const std::string& line :
             {"pavrin-logo " + std::string(programversion::kText) + " starts, pid " + std::to_string(program->Pid()) + " ; settings file " +
                  registry.Path().toStdString(),
              std::string("output link ready: card-output program not started ; layers created: none"),
              std::string("layer 0 opened: 720 x 576 aspect 0 , 4 slots"),
              std::string("layer 3 opened: 720 x 576 aspect 0 , 4 slots"),
              "pavrin-logo ends: stopped by " + std::string(c.name) + " ; exit code 0"}) {
            std::string pattern;
            for (char ch : line) pattern += std::isalnum(static_cast<unsigned char>(ch)) || ch == ' ' ? std::string(1, ch) : std::string("\\") + ch;
            EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)" + c.prefix + pattern + "\n")))
                << "missing: " << line << "\n" << out;
        }
        EXPECT_LT(out.find("main window shown"), out.find("pavrin-logo ends"));
    }
    EXPECT_TRUE(card->Running());
}

TEST_F(ProgramStartTest, WithoutADisplayItSaysWhatToDoAndStartsNothing)
{
    const std::vector<std::string> noDisplay = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    struct Case {
        std::vector<std::string> args, env;
        int code;
        const char* says;
    } cases[] = {
        {{}, noDisplay, 2, "no display"},
        {{}, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY=:" + std::to_string(900 + ::getpid() % 90)}, 2,
         "no display"},
        {{"--no-such-option"}, noDisplay, 1, "Unknown option 'no-such-option'"},   // usage comes first
        {{"file.png"}, noDisplay, 1, "unexpected argument file.png"},
    };
    for (const Case& c : cases) {
        LoggedProcess run(kProgram, c.args, c.env);
        EXPECT_EQ(run.Wait(20000), c.code) << run.Output();
        const std::string out = run.Output();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        if (c.code == 2) {
            for (const char* remedy : {"DISPLAY", "scripts/run", "QT_QPA_PLATFORM=offscreen"})
                EXPECT_NE(out.find(remedy), std::string::npos) << remedy << "\n" << out;
            EXPECT_EQ(Count(out, "pavrin-logo: no display"), 1u) << out;
        } else {
            EXPECT_EQ(out.find("no display"), std::string::npos) << out;
            EXPECT_EQ(Count(out, "\n"), 1u) << out;
        }
        EXPECT_EQ(out.find("output link"), std::string::npos) << out;
    }
    LoggedProcess bare(kProgram, {}, noDisplay);
    EXPECT_EQ(bare.Wait(20000), 2);
    EXPECT_EQ(Count(bare.Output(), "\n"), 1u) << "one line: " << bare.Output();
}

TEST_F(ProgramStartTest, WithoutARuntimeFolderItUsesAPrivateOneAndQtStaysQuiet)
{
    auto card = StartCardOutput();
    const std::string state = env.runtime.path().toStdString() + "/state";
    auto program = StartProgram({"XDG_RUNTIME_DIR", "XDG_STATE_HOME=" + state});
    ASSERT_TRUE(program->WaitForOutput("main window shown")) << program->Output();
    EXPECT_EQ(program->Stop(SIGTERM), 0);
    const std::string out = program->Output();
    EXPECT_EQ(out.find("XDG_RUNTIME_DIR"), std::string::npos) << out;
    EXPECT_NE(out.find("first instance (lock " + state + "/pavrin/" + shm.Prefix() + "PavrinLogoMutex.lock )"),
              std::string::npos)
        << out;
}

// A store on a full file system is read all the same: its logos come back
// and the layers the program creates take the card settings' HD format;
// nothing is written beside it or into it.
TEST_F(ProgramStartTest, AStoreOnAFullFileSystemGivesItsLogosAndItsFormat)
{
    SmallFileSystem fs(512 * 1024);
    if (!session::Require(fs.Mounted(), "a small tmpfs of the test's own (" + fs.Why() + ")"))
        GTEST_SKIP() << fs.Why();
    const std::string store = fs.Path() + "/registry.db";
    ScopedEnv storeEnv("PAVRIN_REGISTRY", store);
    {
        RegistryStore::ReopenShared();
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Pavrin\\DecklinkCard"), true));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("Format"), QStringLiteral("1")));
        const QString logos = QStringLiteral("\\Software\\Pavrin\\Pavrin Logo v5.0");
        ASSERT_TRUE(reg.OpenKey(logos, true));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("LogoCount"), 2));
        for (const char* logo : {"Logo0", "Logo1"}) {
            ASSERT_TRUE(reg.OpenKey(logos + "\\" + logo, true));
            ASSERT_TRUE(reg.WriteString(QStringLiteral("Caption"), QString::fromLatin1(logo)));
        }
        reg.CloseKey();
        RegistryStore::ReopenShared();
    }
    ASSERT_TRUE(fs.Fill());
    const std::string before = ReadFile(store);
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(fs.Path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto files = listing();

    const IdleCardOutput idle;   // no card-output program comes: the program makes the layers
    auto program = StartProgram();
    ASSERT_TRUE(program->WaitForOutput("main window shown", 30000)) << program->Output();
    ASSERT_TRUE(program->WaitForOutput("main window made with", 30000)) << program->Output();
    EXPECT_EQ(program->Stop(SIGTERM), 0) << program->Output();
    const std::string out = program->Output();
    EXPECT_NE(out.find("layers created: 0 1 2 3"), std::string::npos) << out;
    EXPECT_NE(out.find("layer 0 created: 1920 x 1080 aspect 0"), std::string::npos) << out;
    EXPECT_NE(out.find("main window made with 2 logos"), std::string::npos) << out;
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
    EXPECT_EQ(listing(), files);
    EXPECT_EQ(ReadFile(store), before);
}

// The handshake's line says what happened to each layer: one whose
// creation was refused (a link at its header's name) is not among the
// layers created, and its own line says why it is not usable.
TEST_F(ProgramStartTest, ALayerThatCouldNotBeMadeIsSaidSo)
{
    const IdleCardOutput idle;
    const std::string planted = SharedMemory::SystemPath("PavrinMap2Data");
    ASSERT_EQ(::symlink((idle.Folder() + QStringLiteral("/elsewhere")).toLocal8Bit().constData(), planted.c_str()), 0);
    auto program = StartProgram();
    const bool shown = program->WaitForOutput("main window shown", 30000);
    ::unlink(planted.c_str());
    ASSERT_TRUE(shown) << program->Output();
    EXPECT_EQ(program->Stop(SIGTERM), 0);
    const std::string out = program->Output();
    EXPECT_NE(out.find("; layers created: 0 1 3 ; could not be made: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("layer 2 not usable: it could not be made: PavrinMap2Data: "), std::string::npos) << out;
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
    return RunWidgetTests(argc, argv);
}
