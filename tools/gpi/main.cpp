// pavrin-gpi: a GPI source on the command line. Posts the window message
// "GPIMessage" to every Pavrin Logo running in this D-Bus session.
//
//   pavrin-gpi COMMAND INPUT
//
// wParam = (COMMAND << 16) | INPUT, lParam = 0; COMMAND and INPUT are 0 to
// 65535 (decimal, or hexadecimal with 0x). The program reads the low byte of
// each. Input i (0 to 31) takes the logo whose GPI number, the one its button
// shows, is i + 1:
//   pavrin-gpi 0 3       input 3: take on air the logo with GPI number 4
//   pavrin-gpi 255 0     stop the running logo
//   pavrin-gpi 255 255   "Logo Off"
//
// Standard output gets one line per message posted:
//   posted GPIMessage wParam=0x00ff0000 lParam=0 time=123456 pid=4242
// (time: the message time, this process's millisecond tick when it posted).
// Exit status: 0 posted, 1 not posted (no session bus, or the bus refused
// it; standard error says which and how to reach the program's bus), 2 wrong
// arguments.

#include "ProgramVersion.h"
#include "platform/Log.h"
#include "platform/RuntimeFolder.h"
#include "platform/WindowMessages.h"

#include <cstdio>

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

bool ParseNumber(const QString& text, std::uint32_t& value)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 0);
    if (!ok || v > 0xFFFF) return false;
    value = v;
    return true;
}

// The program hears GPI messages on the session bus it was started with.
constexpr const char* kReachTheBus =
    "Pavrin Logo hears GPI messages only on the D-Bus session bus it runs on: run pavrin-gpi in that session, or "
    "set DBUS_SESSION_BUS_ADDRESS to that bus's address (scripts/run prints the export line for it)";

}  // namespace

int main(int argc, char** argv)
{
    InstallLogFormat();
    PrepareRuntimeFolder();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pavrin-gpi"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(programversion::kText));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Posts \"GPIMessage\" to every running Pavrin Logo: wParam = (COMMAND << 16) | INPUT.\n"
        "  COMMAND 0, INPUT 0..31   take on air the logo with GPI number INPUT + 1\n"
        "                           (input 0 is GPI 1, input 3 is GPI 4, input 31 is GPI 32)\n"
        "  COMMAND 255, INPUT 0     stop the running logo\n"
        "  COMMAND 255, INPUT 255   Logo Off"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("0 to 65535"));
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("0 to 65535"));
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "pavrin-gpi: %s (see --help)\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();

    const QStringList args = parser.positionalArguments();
    std::uint32_t command = 0, input = 0;
    if (args.size() != 2 || !ParseNumber(args[0], command) || !ParseNumber(args[1], input)) {
        std::fputs("pavrin-gpi: give COMMAND and INPUT, each 0 to 65535 (see --help)\n", stderr);
        return 2;
    }

    if (!WindowMessagesAvailable()) {
        std::fprintf(stderr, "pavrin-gpi: nothing was posted: no session bus could be reached. %s\n", kReachTheBus);
        return 1;
    }
    const unsigned gpi = RegisterWindowMessage(QStringLiteral("GPIMessage"));
    const std::uint32_t wParam = (command << 16) | input;
    const std::optional<std::uint32_t> time = BroadcastMessage(gpi, wParam, 0);
    if (!time) {
        std::fprintf(stderr, "pavrin-gpi: nothing was posted: the session bus did not take the message. %s\n",
                     kReachTheBus);
        return 1;
    }
    std::printf("posted GPIMessage wParam=0x%08x lParam=0 time=%u pid=%d\n", unsigned(wParam), unsigned(*time),
                int(::getpid()));
    return 0;
}
