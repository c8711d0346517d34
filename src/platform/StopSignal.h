#pragma once
// StopSignal: SIGINT and SIGTERM turned into a stop request that ordinary
// code can wait for: a flag, the signal's number and the read end of a
// self-pipe. The program and the card-output stand-in end their event loop
// on it, so their normal shut-down runs.
//
// The handler only stores the signal (a lock-free std::atomic<int>,
// release) and writes one byte to the non-blocking pipe, both
// async-signal-safe. The main thread watches ReadFd() (QuitEventLoopOnStop's
// QSocketNotifier) and drains it; any thread may test Requested() and
// Signal() (acquire).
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
    // The signal that asked for the stop (SIGINT or SIGTERM); 0 when none came.
    static int Signal();
    // "SIGINT", "SIGTERM", or "another signal".
    static const char* Name(int signal);
    // Read end of the pipe (non-blocking); -1 before Install().
    static int ReadFd();
    // Reads whatever bytes are waiting in the pipe.
    static void Drain();
    // Install(), then a notifier on the main thread's event loop (owned by
    // the application object, which must exist) that quits the loop when a
    // stop comes, also one that came before the loop runs. False when no
    // stop can be heard.
    static bool QuitEventLoopOnStop();
    // The same with handler in place of the quit; it runs on the main
    // thread, once per stop signal that comes.
    static bool CallOnStop(std::function<void()> handler);
};
