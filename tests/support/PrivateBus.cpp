/*
 * Starts a dbus-daemon of this program's own and points DBUS_SESSION_BUS_ADDRESS at it, keeping
 * the earlier value so the destructor can put it back. The daemon's stdout goes into a pipe whose
 * single address line is read here. Any failure leaves address_ empty, so Ok() is false and the
 * environment is not touched.
 */
#include "support/PrivateBus.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PrivateBus::PrivateBus()
{
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        old_ = old;
        hadOld_ = true;
    }
    int fds[2];
    // Without a pipe nothing is started; old_ was still recorded, but with Ok() false the
    // destructor leaves it unused.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Its warnings (an fd limit it may not raise) go nowhere: only the address is read.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildProcess::Options options;
    options.outputFd = fds[1];
    options.errorFd = quiet;
    daemon_ = std::make_unique<ChildProcess>("dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address"},
                                             options);
    ::close(fds[1]);
    if (quiet >= 0) ::close(quiet);
    // The daemon prints its address once it listens: one line.
    std::string line;
    while (daemon_->Started() && line.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        // Each chunk is waited for at most 10 seconds; a timeout or poll error ends the loop with
        // whatever partial line was read.
        if (::poll(&p, 1, 10000) <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, std::size_t(n));
    }
    ::close(fds[0]);
    const auto end = line.find('\n');
    // Only a complete line starting with "unix:" is taken as an address; anything else drops the
    // daemon.
    if (end == std::string::npos || line.rfind("unix:", 0) != 0) {
        std::fprintf(stderr, "PrivateBus: no dbus-daemon of our own; the environment's session bus is used\n");
        daemon_.reset();
        return;
    }
    address_ = line.substr(0, end);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus()
{
    // The variable is restored only when the constructor set it.
    if (!Ok()) return;
    if (hadOld_) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
