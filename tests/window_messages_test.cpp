// Registered window messages on the session bus: registration, a broadcast
// reaching a filter, and "GPIMessage" posted by pavrin-gpi and by dbus-send
// as other programs do. Runs on the session bus of scripts/with-session;
// other tests may post on that bus at the same time, so every check picks
// its own messages by the sender's process id (or a token in its place).

#include "platform/Tick.h"
#include "platform/WindowMessages.h"
#include "support/LoggedProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

namespace {

const std::string kBin = PAVRIN_BIN_DIR;

// Token "process ids" for messages posted with dbus-send: far above any
// real pid, different per run of the test program.
std::uint32_t NextToken()
{
    static std::atomic<std::uint32_t> next{0x70000000u + (std::uint32_t(::getpid()) << 8)};
    return next.fetch_add(1);
}

// Collects what a filter receives.
class Receiver {
public:
    Receiver()
    {
        filter.OnMessage = [this](const WindowMessage& m) { received.push_back(m); };
    }

    // Runs the event loop until a message from that sender came, at most
    // timeoutMs; the message, or nothing.
    std::optional<WindowMessage> WaitFrom(std::uint32_t sender, int timeoutMs = 10000)
    {
        for (int waited = 0;; waited += 5) {
            QCoreApplication::processEvents();
            for (const WindowMessage& m : received)
                if (m.senderPid == sender) return m;
            if (waited >= timeoutMs) return std::nullopt;
            QThread::msleep(5);
        }
    }

    bool AnyFrom(std::uint32_t sender) const
    {
        for (const WindowMessage& m : received)
            if (m.senderPid == sender) return true;
        return false;
    }

    WindowMessageFilter filter;
    std::vector<WindowMessage> received;
};

// Posts a signal with dbus-send, as a GPI program without our tools would.
// args are dbus-send's typed arguments (string:GPIMessage uint32:3 ...).
void DbusSend(const std::vector<std::string>& args)
{
    std::vector<std::string> all{"--session", "--type=signal", windowmessage::kPath,
                                 std::string(windowmessage::kInterface) + "." + windowmessage::kMember};
    all.insert(all.end(), args.begin(), args.end());
    LoggedProcess send("dbus-send", all);
    ASSERT_TRUE(send.Started());
    ASSERT_EQ(send.Wait(20000), 0) << send.Output();
}

TEST(WindowMessagesTest, NamesGiveOneNumberEachForTheProcess)
{
    const unsigned a = RegisterWindowMessage(QStringLiteral("Test.Alpha"));
    const unsigned b = RegisterWindowMessage(QStringLiteral("Test.Beta"));
    struct Case {
        const char* name;
        unsigned want;
    } cases[] = {
        {"Test.Alpha", a},
        {"test.alpha", a},   // without regard to case
        {"TEST.ALPHA", a},
        {"Test.Beta", b},
    };
    for (const Case& c : cases) EXPECT_EQ(RegisterWindowMessage(QString::fromLatin1(c.name)), c.want) << c.name;
    EXPECT_NE(a, b);
    for (unsigned n : {a, b}) {
        EXPECT_GE(n, 0xC000u);
        EXPECT_LE(n, 0xFFFFu);
    }
    EXPECT_EQ(RegisterWindowMessage(QString()), 0u);
    EXPECT_EQ(RegisteredMessageName(a), QStringLiteral("Test.Alpha"));   // the first spelling
    EXPECT_EQ(RegisteredMessageName(0), QString());
    EXPECT_EQ(RegisteredMessageName(0xBFFF), QString());
    EXPECT_EQ(RegisteredMessageName(0xFFFF), QString());
}

TEST(WindowMessagesTest, ThreadsRegisteringAtOnceAgreeOnTheNumbers)
{
    constexpr int kThreads = 4, kNames = 200;
    std::vector<std::map<int, unsigned>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kNames; ++i) {
                const int k = (t % 2) ? kNames - 1 - i : i;   // half of them from the other end
                seen[t][k] = RegisterWindowMessage(QStringLiteral("Test.Concurrent%1").arg(k));
            }
        });
    for (auto& th : threads) th.join();
    std::set<unsigned> distinct;
    for (int k = 0; k < kNames; ++k) {
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][k], seen[0][k]) << k;
        distinct.insert(seen[0][k]);
    }
    EXPECT_EQ(distinct.size(), std::size_t(kNames));
    EXPECT_EQ(distinct.count(0u), 0u);
}

TEST(WindowMessagesTest, BroadcastReachesTheSendersOwnFilterWithItsTime)
{
    ASSERT_TRUE(WindowMessagesAvailable()) << "needs a session bus (scripts/with-session)";
    Receiver receiver;
    ASSERT_TRUE(receiver.filter.Listening());
    const unsigned number = RegisterWindowMessage(QStringLiteral("Test.Own"));
    const std::uint32_t before = GetTickCount();
    const std::optional<std::uint32_t> time = BroadcastMessage(number, 0xFEDC1234u, -7);
    const std::uint32_t after = GetTickCount();
    ASSERT_TRUE(time);
    EXPECT_LE(TickDiff(*time, before), TickDiff(after, before));   // stamped while posting

    const std::optional<WindowMessage> m = receiver.WaitFrom(std::uint32_t(::getpid()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, number);
    EXPECT_EQ(m->wParam, 0xFEDC1234u);
    EXPECT_EQ(m->lParam, -7);
    EXPECT_EQ(m->time, *time);
}

TEST(WindowMessagesTest, UnregisteredNumberIsNotPosted)
{
    EXPECT_FALSE(BroadcastMessage(0xBEEF, 1, 2));
    EXPECT_FALSE(BroadcastMessage(0, 1, 2));
}

TEST(WindowMessagesTest, PavrinGpiPostsCommandAndInputWithItsTime)
{
    Receiver receiver;
    ASSERT_TRUE(receiver.filter.Listening());
    const unsigned gpi = RegisterWindowMessage(QStringLiteral("GPIMessage"));
    struct Case {
        const char* command;
        const char* input;
        std::uint32_t wParam;
    } cases[] = {
        {"0", "3", 0x00000003u},
        {"255", "0", 0x00FF0000u},       // stop
        {"255", "255", 0x00FF00FFu},     // Logo Off
        {"0x1234", "0xabcd", 0x1234ABCDu},
        {"65535", "65535", 0xFFFFFFFFu},
    };
    const std::regex line(R"(posted GPIMessage wParam=0x([0-9a-f]{8}) lParam=0 time=(\d+) pid=(\d+))");
    for (const Case& c : cases) {
        LoggedProcess tool(kBin + "/pavrin-gpi", {c.command, c.input});
        ASSERT_TRUE(tool.Started());
        ASSERT_EQ(tool.Wait(20000), 0) << tool.Output();
        std::smatch match;
        const std::string out = tool.Output();
        ASSERT_TRUE(std::regex_search(out, match, line)) << out;
        EXPECT_EQ(std::stoul(match[1], nullptr, 16), c.wParam);
        EXPECT_EQ(std::stol(match[3]), tool.Pid());

        const std::optional<WindowMessage> m = receiver.WaitFrom(std::uint32_t(tool.Pid()));
        ASSERT_TRUE(m) << c.command << " " << c.input;
        EXPECT_EQ(m->message, gpi);
        EXPECT_EQ(m->wParam, c.wParam);
        EXPECT_EQ(m->lParam, 0);
        EXPECT_EQ(m->time, std::uint32_t(std::stoul(match[2])));
    }
}

TEST(WindowMessagesTest, PavrinGpiRefusesWrongArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"1"}, {"1", "2", "3"}, {"65536", "0"}, {"0", "70000"}, {"-1", "0"}, {"take", "3"}, {"1.5", "2"},
    };
    for (const auto& args : cases) {
        LoggedProcess tool(kBin + "/pavrin-gpi", args);
        ASSERT_TRUE(tool.Started());
        EXPECT_EQ(tool.Wait(20000), 2) << tool.Output();
        EXPECT_EQ(tool.Output().find("posted"), std::string::npos) << tool.Output();
    }
}

// An input is named with the GPI number it takes: input i takes the logo
// with GPI number i + 1.
TEST(WindowMessagesTest, PavrinGpiHelpGivesTheGpiNumberOfAnInput)
{
    LoggedProcess tool(kBin + "/pavrin-gpi", {"--help"});
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Wait(20000), 0) << tool.Output();
    const std::string out = tool.Output();
    for (const char* words : {"COMMAND 0, INPUT 0..31   take on air the logo with GPI number INPUT + 1",
                              "input 0 is GPI 1, input 3 is GPI 4, input 31 is GPI 32"})
        EXPECT_NE(out.find(words), std::string::npos) << words << "\n" << out;
    EXPECT_EQ(out.find("bound to that GPI input"), std::string::npos) << out;
}

TEST(WindowMessagesTest, DbusSendPostsGpiMessageAsTheReadmeSays)
{
    Receiver receiver;
    ASSERT_TRUE(receiver.filter.Listening());
    const unsigned gpi = RegisterWindowMessage(QStringLiteral("GPIMessage"));
    struct Case {
        const char* name;
        std::uint32_t wParam;
        std::uint32_t time;
    } cases[] = {
        {"GPIMessage", (0u << 16) | 7u, 1000u},
        {"GPIMessage", (255u << 16) | 255u, 0xFFFFFFFFu},   // the tick's last value before it wraps
        {"gpimessage", (255u << 16) | 0u, 1u},             // names ignore case
    };
    for (const Case& c : cases) {
        const std::uint32_t token = NextToken();
        DbusSend({std::string("string:") + c.name, "uint32:" + std::to_string(c.wParam), "int32:0",
                  "uint32:" + std::to_string(c.time), "uint32:" + std::to_string(token)});
        const std::optional<WindowMessage> m = receiver.WaitFrom(token);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->message, gpi);
        EXPECT_EQ(m->wParam, c.wParam);
        EXPECT_EQ(m->lParam, 0);
        EXPECT_EQ(m->time, c.time);
    }
}

// The dbus-send command line of README.md ("GPI messages"), run as written
// by a shell: $$ in it is that shell's pid.
TEST(WindowMessagesTest, TheReadmeCommandLineWorks)
{
    std::ifstream readme(std::filesystem::path(__FILE__).parent_path().parent_path() / "README.md");
    ASSERT_TRUE(readme) << "README.md not found beside tests/";
    std::string line, command;
    bool in = false;
    while (std::getline(readme, line)) {
        if (!in && line.rfind("    dbus-send ", 0) != 0) continue;
        in = true;
        command += line.substr(4);
        if (command.empty() || command.back() != '\\') break;
        command.pop_back();
    }
    ASSERT_NE(command.find("string:GPIMessage"), std::string::npos) << command;

    Receiver receiver;
    ASSERT_TRUE(receiver.filter.Listening());
    const unsigned gpi = RegisterWindowMessage(QStringLiteral("GPIMessage"));
    LoggedProcess shell("bash", {"-c", command});
    ASSERT_TRUE(shell.Started());
    ASSERT_EQ(shell.Wait(20000), 0) << command << "\n" << shell.Output();
    const std::optional<WindowMessage> m = receiver.WaitFrom(std::uint32_t(shell.Pid()));
    ASSERT_TRUE(m) << command;
    EXPECT_EQ(m->message, gpi);
    EXPECT_EQ(m->wParam, 3u);   // command 0, input 3
    EXPECT_EQ(m->lParam, 0);
    EXPECT_NE(m->time, 0u);
}

TEST(WindowMessagesTest, MalformedAndForeignMessagesAreDropped)
{
    Receiver receiver;
    ASSERT_TRUE(receiver.filter.Listening());
    RegisterWindowMessage(QStringLiteral("GPIMessage"));
    const std::uint32_t foreign = NextToken(), wrongType = NextToken(), extra = NextToken();
    // A name this process never registered.
    DbusSend({"string:NotRegisteredHere", "uint32:3", "int32:0", "uint32:5", "uint32:" + std::to_string(foreign)});
    // wParam as a string.
    DbusSend({"string:GPIMessage", "string:3", "int32:0", "uint32:5", "uint32:" + std::to_string(wrongType)});
    // No pid.
    DbusSend({"string:GPIMessage", "uint32:3", "int32:0", "uint32:5"});
    // One argument too many.
    DbusSend({"string:GPIMessage", "uint32:3", "int32:0", "uint32:5", "uint32:" + std::to_string(extra), "uint32:9"});
    // Nothing at all.
    DbusSend({});

    // A good one after them: when it has come, the others would have too.
    const std::uint32_t sentinel = NextToken();
    DbusSend({"string:GPIMessage", "uint32:3", "int32:0", "uint32:5", "uint32:" + std::to_string(sentinel)});
    ASSERT_TRUE(receiver.WaitFrom(sentinel));
    EXPECT_FALSE(receiver.AnyFrom(foreign));
    EXPECT_FALSE(receiver.AnyFrom(wrongType));
    EXPECT_FALSE(receiver.AnyFrom(extra));
    EXPECT_FALSE(receiver.AnyFrom(0));
}

TEST(WindowMessagesTest, WithoutASessionBusTheToolSaysSoOnce)
{
    char dir[] = "/tmp/pavrin-nobus.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    LoggedProcess tool(kBin + "/pavrin-gpi", {"0", "1"},
                       {std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=") + dir + "/none", "DISPLAY"});
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Wait(20000), 1) << tool.Output();
    const std::string out = tool.Output();
    const std::string warning = "no D-Bus session bus";
    ASSERT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << out;
    // The library's warning, in the default form (time, level, category) ...
    EXPECT_TRUE(std::regex_search(
        out, std::regex(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} warning pavrin\.ui: no D-Bus session bus)")))
        << out;
    // ... then the tool's own words: nothing went out, and how to reach the bus.
    EXPECT_NE(out.find("pavrin-gpi: nothing was posted: no session bus could be reached."), std::string::npos)
        << out;
    EXPECT_NE(out.find("set DBUS_SESSION_BUS_ADDRESS to that bus's address (scripts/run prints the export line"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("posted GPIMessage"), std::string::npos) << out;
    ::rmdir(dir);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
