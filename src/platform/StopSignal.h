#pragma once
// StopSignal: SIGINT and SIGTERM turned into a stop request that ordinary
// code can wait for: a flag and the read end of a self-pipe.
//
// The handler only stores the flag (a lock-free std::atomic<bool>, release)
// and writes one byte to the non-blocking pipe, both async-signal-safe. The
// main thread watches ReadFd() (a QSocketNotifier) and drains it; any thread
// may test Requested() (acquire).
//
// The flag and the pipe are the process's one piece of signal state, made
// by Install() once, before other threads start, and kept until exit.

class StopSignal {
public:
    // Creates the pipe and installs both handlers. False (and a log line)
    // when the pipe or a handler cannot be set up.
    static bool Install();
    static bool Requested();
    // Read end of the pipe (non-blocking); -1 before Install().
    static int ReadFd();
    // Reads whatever bytes are waiting in the pipe.
    static void Drain();
};
