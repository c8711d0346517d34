#include "platform/StopSignal.h"

#include "platform/Log.h"
#include "platform/SharedMemory.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <functional>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free store");
int pipeFds[2] = {-1, -1};   // written once by Install(), before any handler can run
// Whether the first Install set both handlers; written and read by the
// main thread only (Install runs there, before any other thread starts).
bool handlersInstalled = false;

// The signals that end the program as its own close does, and those that
// only get a line (the shell's user signals; nothing here is asked of them).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSaidSignals[] = {SIGUSR1, SIGUSR2};

bool IsStopSignal(int signal)
{
    return std::find(std::begin(kStopSignals), std::end(kStopSignals), signal) != std::end(kStopSignals);
}

// The signal's number goes into the pipe, one byte per signal (every
// number here is below 128).
void Announce(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);   // a full pipe already wakes the reader
}

extern "C" void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    stopSignal.store(signal, std::memory_order_release);
    Announce(signal);
    errno = savedErrno;
}

extern "C" void OnSaidSignal(int signal)
{
    const int savedErrno = errno;
    Announce(signal);
    errno = savedErrno;
}

bool SetHandler(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(signal, &action, nullptr) == 0)
        return true;
    qCWarning(lcPlatform).noquote() << "cannot install the handler of" << StopSignal::Name(signal) << ":"
                                    << QString::fromStdString(SharedMemory::SystemMessage(errno));
    return false;
}

}  // namespace

bool StopSignal::Install()
{
    if (pipeFds[0] >= 0)
        return handlersInstalled;
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform).noquote() << "cannot create the stop pipe:"
                                        << QString::fromStdString(SharedMemory::SystemMessage(errno));
        pipeFds[0] = pipeFds[1] = -1;
        return false;
    }
    bool ok = true;
    for (int sig : kStopSignals)
        ok = SetHandler(sig, OnStopSignal) && ok;
    for (int sig : kSaidSignals)
        ok = SetHandler(sig, OnSaidSignal) && ok;
    // A reader that went away (a pipe or socket) is an error of the write
    // to it, not the end of the program.
    ok = SetHandler(SIGPIPE, SIG_IGN) && ok;
    handlersInstalled = ok;
    return ok;
}

bool StopSignal::Requested()
{
    return Signal() != 0;
}

int StopSignal::Signal()
{
    return stopSignal.load(std::memory_order_acquire);
}

const char* StopSignal::Name(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGUSR2:
        return "SIGUSR2";
    case SIGPIPE:
        return "SIGPIPE";
    default:
        return "another signal";
    }
}

int StopSignal::ReadFd()
{
    return pipeFds[0];
}

bool StopSignal::Drain()
{
    bool stop = false;
    char buffer[64];
    ssize_t n = 0;
    while (pipeFds[0] >= 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const int signal = buffer[i];
            if (IsStopSignal(signal))
                stop = true;
            else
                qCInfo(lcPlatform).noquote() << Name(signal) << "ignored: it asks nothing of this program";
        }
    }
    return stop;
}

bool StopSignal::QuitEventLoopOnStop()
{
    return CallOnStop([] { QCoreApplication::quit(); });
}

bool StopSignal::CallOnStop(std::function<void()> handler)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!Install() || app == nullptr)
        return false;
    // A notifier on a pipe that already holds a byte fires as soon as the
    // loop runs, so a stop that came during the start-up still ends it.
    QSocketNotifier* notifier =
        std::make_unique<QSocketNotifier>(ReadFd(), QSocketNotifier::Read, app).release();   // the application owns it
    QObject::connect(notifier, &QSocketNotifier::activated, app, [handler = std::move(handler)] {
        if (Drain())
            handler();
    });
    return true;
}
