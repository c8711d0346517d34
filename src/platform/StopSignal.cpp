#include "platform/StopSignal.h"

#include "platform/Log.h"
#include "platform/SharedMemory.h"

#include <atomic>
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

extern "C" void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    stopSignal.store(signal, std::memory_order_release);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);   // a full pipe already wakes the reader
    errno = savedErrno;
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
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int sig : {SIGINT, SIGTERM}) {
        if (sigaction(sig, &action, nullptr) != 0) {
            qCWarning(lcPlatform).noquote() << "cannot install the handler of" << Name(sig) << ":"
                                            << QString::fromStdString(SharedMemory::SystemMessage(errno));
            ok = false;
        }
    }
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
    default:
        return "another signal";
    }
}

int StopSignal::ReadFd()
{
    return pipeFds[0];
}

void StopSignal::Drain()
{
    char buffer[64];
    while (pipeFds[0] >= 0 && read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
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
        Drain();
        handler();
    });
    return true;
}
