#pragma once
// A program run by a test: started through PATH with the test's environment
// (plus the changes asked for), ended (SIGKILL) and reaped when the object
// goes, whatever the test did.

#include <string>
#include <vector>

#include <sys/types.h>

class ChildProcess {
public:
    struct Options {
        // "NAME=value" sets a variable for the child, "NAME" removes it.
        std::vector<std::string> env;
        // When set, the child's standard output and error go to this file
        // descriptor and its standard input reads /dev/null.
        int outputFd = -1;
        // When set as well, standard error goes here instead.
        int errorFd = -1;
    };

    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Sends signal and waits up to timeoutMs; the exit code, or -1 when it
    // did not end (then it is killed), or 128 + signal when a signal ended it.
    int Stop(int signal, int timeoutMs = 10000);
    // Waits up to timeoutMs for the program to end by itself.
    int Wait(int timeoutMs);
    bool Running();

    // Adopts a process started elsewhere (not our child: it is only killed).
    static void KillForeign(pid_t pid);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};
