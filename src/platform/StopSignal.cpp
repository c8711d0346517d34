#include "StopSignal.h"

#include "platform/Log.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
int pipeFds[2] = {-1, -1};   // written once by Install(), before any handler can run

extern "C" void OnStopSignal(int)
{
    const int savedErrno = errno;
    stopRequested.store(true, std::memory_order_release);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);   // a full pipe already wakes the reader
    errno = savedErrno;
}

}  // namespace

bool StopSignal::Install()
{
    if (pipeFds[0] >= 0)
        return true;
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcLink).noquote() << "cannot create the stop pipe:"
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
            qCWarning(lcLink).noquote() << "cannot install the handler of signal" << sig << ":"
                                        << QString::fromStdString(SharedMemory::SystemMessage(errno));
            ok = false;
        }
    }
    return ok;
}

bool StopSignal::Requested()
{
    return stopRequested.load(std::memory_order_acquire);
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
