#pragma once
// StopSignal: SIGINT, SIGTERM, SIGHUP (a closed terminal or ssh session)
// and SIGQUIT turned into a stop request that ordinary code can wait for: a
// flag, the signal's number and the read end of a self-pipe. The program and
// the card-output stand-in end their event loop on it, so their normal
// shut-down runs. SIGUSR1 and SIGUSR2 change nothing; each one gets a log
// line (pavrin.platform) when the pipe is drained. SIGPIPE is ignored: a
// write to a reader that went away fails as an error of that write.
//
// A stop handler stores the signal (a lock-free std::atomic<int>, release);
// every handler writes the signal's number as one byte to the non-blocking
// pipe, both async-signal-safe. The main thread watches ReadFd()
// (QuitEventLoopOnStop's QSocketNotifier) and drains it; any thread may test
// Requested() and Signal() (acquire).
//
// The signal number and the pipe are the process's one piece of signal
// state, made by Install() once, on the main thread before other threads
// start, and kept until exit.

#include <functional>

class StopSignal {
public:
    // Creates the pipe and installs both handlers. False (and a log line)
    // when the pipe or a handler cannot be set up.
    static bool Install();
    static bool Requested();
    // The signal that asked for the stop (SIGINT, SIGTERM, SIGHUP or
    // SIGQUIT); 0 when none came.
    static int Signal();
    // "SIGINT", "SIGTERM", ... for the signals handled here, or "another signal".
    static const char* Name(int signal);
    // Read end of the pipe (non-blocking); -1 before Install().
    static int ReadFd();
    // Reads whatever bytes are waiting in the pipe, logs a line for each
    // SIGUSR1 and SIGUSR2 among them, and tells whether a stop signal was.
    static bool Drain();
    // Install(), then a notifier on the main thread's event loop (owned by
    // the application object, which must exist) that quits the loop when a
    // stop comes, also one that came before the loop runs. False when no
    // stop can be heard.
    static bool QuitEventLoopOnStop();
    // The same with handler in place of the quit; it runs on the main
    // thread, once for each drain that finds a stop signal.
    static bool CallOnStop(std::function<void()> handler);
};
