#pragma once
// Before a program with windows makes its QApplication: is there a display,
// and if not, one line that says what to do instead of Qt's abort.
//
// Usage, at the top of main (after the usage errors have been answered):
//     if (!DisplayConfigured(argc, argv)) return ReportNoDisplay("pavrin-logo");
//     const DisplayStartGuard guard("pavrin-logo");
//     QApplication app(argc, argv);
//
// DisplayConfigured looks only at the environment and the command line: a
// platform named by QT_QPA_PLATFORM or -platform counts as configured, and
// so does a set DISPLAY or WAYLAND_DISPLAY. A display that is named but
// cannot be reached is caught by the guard: while it exists, the window
// system's fatal "no Qt platform plugin could be initialized" prints the
// same line and ends the process with kNoDisplayExitCode instead of
// aborting.
//
// AddWindowSystemOptions declares the options a QApplication takes for
// itself (-platform NAME, -display NAME, ...), hidden, so that a command
// line can be checked before the application exists.
//
// Threads: main thread, before the application object exists; the guard's
// message handler is the process's one while it lives.

class QCommandLineParser;

inline constexpr int kNoDisplayExitCode = 2;

bool DisplayConfigured(int argc, char** argv);

// Prints "<program>: no display: ..." with the remedies on standard error;
// returns kNoDisplayExitCode.
int ReportNoDisplay(const char* program);

void AddWindowSystemOptions(QCommandLineParser& parser);

class DisplayStartGuard {
public:
    explicit DisplayStartGuard(const char* program);
    ~DisplayStartGuard();   // the handler that was in place before comes back
    DisplayStartGuard(const DisplayStartGuard&) = delete;
    DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;
};
