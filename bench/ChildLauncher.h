#pragma once
// ChildLauncher: runs programs as child processes, one at a time, and gives
// each child's own wall time, processor time (ru_utime + ru_stime) and peak
// resident memory (ru_maxrss), as wait4 reports them.
//
// The children are not forked by the benchmark itself but by a launcher
// process: Linux counts in a child's ru_maxrss the resident memory of the
// copy of its parent that the child is until its exec, so a child forked
// straight from a benchmark that holds a few hundred megabytes would report
// at least that. The launcher is forked when the ChildLauncher is made
// (make it first thing in main, while the process is small and has no other
// thread) and forks every child from itself; it stays a few megabytes.
//
// Processes and threads: the launcher is a single-threaded process owned by
// the ChildLauncher, which ends it by closing the request pipe and waits for
// it in its destructor. A request and its result go over two pipes, one
// request at a time; the object is used by the thread that made it. A child
// runs with standard input from /dev/null, standard output and error into
// the files the request names, the launcher's affinity unless the request
// gives processors, and is killed when it outlasts the request's limit.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace bench {

// The set of the given processors (numbers below CPU_SETSIZE).
inline cpu_set_t CpuSetOf(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        if (c >= 0 && c < CPU_SETSIZE)
            CPU_SET(c, &set);
    return set;
}

// The processors this thread may run on, in order.
inline std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

class ChildLauncher {
public:
    struct Request {
        std::vector<std::string> argv;   // argv[0]: the program's path
        std::vector<int> cpus;           // empty: the launcher's own affinity
        std::string out = "/dev/null";   // standard output, truncated
        std::string err = "/dev/null";   // standard error, truncated
        int limitSeconds = 600;
    };

    struct Result {
        bool started = false;   // false: the fork, the affinity, a file or the exec failed
        int failedStep = 0;     // when not started: a Step
        int error = 0;          // when not started: its errno
        bool exited = false;    // a normal exit, with code
        int code = 0;
        int signal = 0;         // when killed by a signal
        bool timedOut = false;  // outlasted the limit and was killed
        double wallMs = 0;      // from before the fork to after wait4
        double cpuSeconds = 0;  // ru_utime + ru_stime
        long peakKiB = 0;       // ru_maxrss

        bool Succeeded() const { return started && exited && code == 0 && !timedOut; }
        // "exit status 3", "killed by signal 9 after the limit of 600 s", ...
        std::string Words() const
        {
            if (!started)
                return std::string("could not ") + StepWords(failedStep) + ": " + std::strerror(error);
            if (timedOut)
                return "killed after the time limit";
            if (exited)
                return "exit status " + std::to_string(code);
            return "killed by signal " + std::to_string(signal);
        }
    };

    enum Step { kFork = 1, kAffinity, kOutput, kExec, kLauncher };

    ChildLauncher()
    {
        int requests[2], results[2];
        if (pipe2(requests, O_CLOEXEC) != 0)
            return;
        if (pipe2(results, O_CLOEXEC) != 0) {
            close(requests[0]);
            close(requests[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(requests[1]);
            close(results[0]);
            Serve(requests[0], results[1]);
        }
        close(requests[0]);
        close(results[1]);
        if (pid_ < 0) {
            close(requests[1]);
            close(results[0]);
            return;
        }
        requests_ = requests[1];
        results_ = results[0];
        // A launcher that died must give a failed run, not end this process
        // (set after the fork: the children must not inherit it).
        signal(SIGPIPE, SIG_IGN);
    }
    ~ChildLauncher()
    {
        if (pid_ <= 0)
            return;
        close(requests_);
        close(results_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ChildLauncher(const ChildLauncher&) = delete;
    ChildLauncher& operator=(const ChildLauncher&) = delete;

    bool Valid() const { return pid_ > 0; }

    Result Run(const Request& request)
    {
        std::vector<std::string> fields{std::to_string(request.limitSeconds), CpuList(request.cpus), request.out,
                                        request.err};
        fields.insert(fields.end(), request.argv.begin(), request.argv.end());
        Result result;
        Wire wire{};
        if (!Valid() || !WriteMessage(requests_, fields) || !ReadAll(results_, &wire, sizeof wire)) {
            result.failedStep = kLauncher;
            result.error = EPIPE;
            return result;
        }
        result.started = wire.started != 0;
        result.failedStep = wire.failedStep;
        result.error = wire.error;
        result.exited = wire.exited != 0;
        result.code = wire.code;
        result.signal = wire.signal;
        result.timedOut = wire.timedOut != 0;
        result.wallMs = wire.wallMs;
        result.cpuSeconds = wire.cpuSeconds;
        result.peakKiB = wire.peakKiB;
        return result;
    }

private:
    // The result as it crosses the pipe.
    struct Wire {
        std::int32_t started, failedStep, error, exited, code, signal, timedOut;
        double wallMs, cpuSeconds;
        std::int64_t peakKiB;
    };

    static const char* StepWords(int step)
    {
        switch (step) {
        case kFork: return "fork";
        case kAffinity: return "set the processors";
        case kOutput: return "open its output files";
        case kExec: return "start the program";
        default: return "reach the launcher";
        }
    }

    static std::string CpuList(const std::vector<int>& cpus)
    {
        std::string s;
        for (int c : cpus)
            s += (s.empty() ? "" : ",") + std::to_string(c);
        return s;
    }

    static std::vector<int> ParseCpuList(const std::string& s)
    {
        std::vector<int> cpus;
        const char* p = s.c_str();
        while (*p) {
            char* end = nullptr;
            cpus.push_back(int(std::strtol(p, &end, 10)));
            p = *end == ',' ? end + 1 : end + std::strlen(end);
        }
        return cpus;
    }

    // Moves size bytes through fd with as many calls of move (read or
    // write) as it takes; false at an error or the pipe's end.
    template <class Byte, class Move>
    static bool Whole(int fd, Byte* p, std::size_t size, Move move)
    {
        while (size > 0) {
            const ssize_t n = move(fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= std::size_t(n);
        }
        return true;
    }

    static bool WriteAll(int fd, const void* data, std::size_t size)
    {
        return Whole(fd, static_cast<const char*>(data), size,
                     [](int f, const char* p, std::size_t n) { return write(f, p, n); });
    }

    static bool ReadAll(int fd, void* data, std::size_t size)
    {
        return Whole(fd, static_cast<char*>(data), size, [](int f, char* p, std::size_t n) { return read(f, p, n); });
    }

    // A count, then each string as its length and its bytes.
    static bool WriteMessage(int fd, const std::vector<std::string>& fields)
    {
        std::string bytes;
        const auto put = [&bytes](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); };
        put(std::uint32_t(fields.size()));
        for (const std::string& f : fields) {
            put(std::uint32_t(f.size()));
            bytes += f;
        }
        return WriteAll(fd, bytes.data(), bytes.size());
    }

    static bool ReadMessage(int fd, std::vector<std::string>& fields)
    {
        std::uint32_t count = 0;
        if (!ReadAll(fd, &count, sizeof count) || count > 4096)
            return false;
        fields.assign(count, std::string());
        for (std::string& f : fields) {
            std::uint32_t size = 0;
            if (!ReadAll(fd, &size, sizeof size) || size > (1u << 20))
                return false;
            f.resize(size);
            if (size > 0 && !ReadAll(fd, f.data(), size))
                return false;
        }
        return true;
    }

    static double Seconds(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

    static timespec Now()
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }

    // The launcher's loop: one request after the other until the pipe closes.
    [[noreturn]] static void Serve(int requests, int results)
    {
        // SIGCHLD stays blocked here, so that sigtimedwait can wait for a
        // child with a limit; each child gets the old mask back.
        signal(SIGCHLD, SIG_DFL);
        sigset_t child, old;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        sigprocmask(SIG_BLOCK, &child, &old);
        std::vector<std::string> fields;
        while (ReadMessage(requests, fields) && fields.size() >= 5) {
            const Wire wire = Launch(fields, child, old);
            if (!WriteAll(results, &wire, sizeof wire))
                break;
        }
        _exit(0);
    }

    [[noreturn]] static void ChildFails(int report, std::int32_t step)
    {
        const std::int32_t words[2] = {step, errno};
        if (write(report, words, sizeof words) < 0) {
            // Nothing left to tell: the launcher sees a failed start anyway.
        }
        _exit(127);
    }

    static Wire Launch(const std::vector<std::string>& fields, const sigset_t& child, const sigset_t& old)
    {
        Wire wire{};
        const int limitSeconds = std::max(1, std::atoi(fields[0].c_str()));
        const std::vector<int> cpus = ParseCpuList(fields[1]);
        const cpu_set_t set = CpuSetOf(cpus);
        std::vector<char*> argv;
        for (std::size_t i = 4; i < fields.size(); ++i)
            argv.push_back(const_cast<char*>(fields[i].c_str()));
        argv.push_back(nullptr);

        // The child reports a failure before its exec through this pipe;
        // the exec closes it, so an empty read means the program runs.
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            wire.failedStep = kFork;
            wire.error = errno;
            return wire;
        }
        const timespec start = Now();
        const pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            if (!cpus.empty() && sched_setaffinity(0, sizeof set, &set) != 0)
                ChildFails(report[1], kAffinity);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(fields[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(fields[3].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                ChildFails(report[1], kOutput);
            close(in);
            close(out);
            close(err);
            execv(argv[0], argv.data());
            ChildFails(report[1], kExec);
        }
        close(report[1]);
        if (pid < 0) {
            close(report[0]);
            wire.failedStep = kFork;
            wire.error = errno;
            return wire;
        }
        std::int32_t words[2] = {0, 0};
        ssize_t n;
        while ((n = read(report[0], words, sizeof words)) < 0 && errno == EINTR) {
        }
        close(report[0]);
        wire.started = n == 0;
        if (!wire.started) {
            wire.failedStep = words[0];
            wire.error = words[1];
        }

        const double deadline = Seconds(start) + limitSeconds;
        int status = 0;
        rusage usage{};
        for (;;) {
            const pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR) {
                wire.started = 0;
                wire.failedStep = kLauncher;
                wire.error = errno;
                return wire;
            }
            const double left = deadline - Seconds(Now());
            if (left <= 0) {
                kill(pid, SIGKILL);
                while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
                }
                wire.timedOut = 1;
                break;
            }
            timespec wait{};
            wait.tv_sec = time_t(left);
            wait.tv_nsec = long((left - double(wait.tv_sec)) * 1e9);
            sigtimedwait(&child, nullptr, &wait);   // a child's end, or the limit
        }
        wire.wallMs = (Seconds(Now()) - Seconds(start)) * 1e3;
        wire.exited = WIFEXITED(status) ? 1 : 0;
        wire.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        wire.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        wire.cpuSeconds = Seconds({usage.ru_utime.tv_sec, long(usage.ru_utime.tv_usec) * 1000}) +
                          Seconds({usage.ru_stime.tv_sec, long(usage.ru_stime.tv_usec) * 1000});
        wire.peakKiB = usage.ru_maxrss;
        return wire;
    }

    pid_t pid_ = -1;
    int requests_ = -1;   // this process writes requests
    int results_ = -1;    // and reads the results
};

}  // namespace bench
