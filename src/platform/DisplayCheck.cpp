/*
 * Decides, before the application exists, whether a window system is configured, and turns Qt's
 * fatal platform-plugin failure into one line and an exit code. The guard keeps the program name
 * and the handler it replaced in two atomics, which GuardHandler reads on whichever thread logs.
 */
#include "platform/DisplayCheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <QCommandLineParser>
#include <QStringList>

namespace {

// The guard's state: written by its constructor and destructor on the main
// thread, read by the handler, which Qt calls on the thread that logs
// (release stores, acquire loads).
std::atomic<const char*> guardedProgram {nullptr};
std::atomic<QtMessageHandler> previousHandler {nullptr};

// An environment variable counts only when present and non-empty, so DISPLAY set to nothing gives
// false.
bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

void GuardHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* program = guardedProgram.load(std::memory_order_acquire);
    // Only a fatal platform-plugin message while a guard lives ends the process here; _exit runs
    // no exit handlers, so every output stream is flushed first.
    if (type == QtFatalMsg && program != nullptr && message.contains(QLatin1String("platform plugin"))) {
        ReportNoDisplay(program);
        std::fflush(nullptr);
        ::_exit(kNoDisplayExitCode);
    }
    // Every other message goes on to the handler that was installed before the guard.
    if (const QtMessageHandler previous = previousHandler.load(std::memory_order_acquire))
        previous(type, context, message);
}

}  // namespace

bool DisplayConfigured(int argc, char** argv)
{
    if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i) {
        // Arguments after "--" are not options, so the scan stops there.
        if (std::strcmp(argv[i], "--") == 0)
            break;
        // One- or two-dash spelling, with the name either in the next argument or after "=".
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0
            || std::strncmp(argv[i], "-platform=", 10) == 0 || std::strncmp(argv[i], "--platform=", 11) == 0)
            return true;
    }
    return false;
}

int ReportNoDisplay(const char* program)
{
    std::fprintf(stderr,
                 "%s: no display: set DISPLAY to a running X server, start it through scripts/run (which starts "
                 "a virtual display), or run it with QT_QPA_PLATFORM=offscreen\n",
                 program);
    return kNoDisplayExitCode;
}

void AddWindowSystemOptions(QCommandLineParser& parser)
{
    // Options a QApplication takes that need a value; declaring them lets the parser accept them
    // instead of reporting them as unknown.
    const auto valued = {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "qwindowgeometry",
                         "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "style", "stylesheet",
                         "session", "name"};
    const auto flags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const char* name : valued) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

DisplayStartGuard::DisplayStartGuard(const char* program)
{
    guardedProgram.store(program, std::memory_order_release);
    // The name is stored before the handler is installed, so the handler never finds a null
    // program while the guard is being built.
    previousHandler.store(qInstallMessageHandler(GuardHandler), std::memory_order_release);
}

DisplayStartGuard::~DisplayStartGuard()
{
    // The replaced handler is restored before the state is cleared, so GuardHandler stops
    // receiving messages before its state goes.
    qInstallMessageHandler(previousHandler.load(std::memory_order_acquire));
    guardedProgram.store(nullptr, std::memory_order_release);
    previousHandler.store(nullptr, std::memory_order_release);
}
