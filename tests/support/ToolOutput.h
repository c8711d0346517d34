#pragma once
// A tool run by a test to its end (ffmpeg, ffprobe, pavrin-frames), with
// what it wrote to standard output and to standard error kept apart: for
// tools whose output is the result (frames, checksums, probed fields).
// Started through PATH with posix_spawn (ChildProcess.h), which
// ThreadSanitizer follows. QProcess is no use in a suite built with
// ThreadSanitizer: its vfork child runs Qt's code in the test's own memory,
// through ThreadSanitizer's interceptors, and leaves it with a wrong view of
// the test's locks, so that it reports races that are not there.

#include <QByteArray>
#include <QStringList>

#include <string>
#include <vector>

struct ToolOutput {
    int code = -1;   // the exit code; 128 + signal; -1 when it did not start or end in time
    QByteArray out;
    QByteArray err;
};

// env: "NAME=value" sets a variable for the tool, "NAME" removes it. A tool
// still running after timeoutMs is killed.
ToolOutput RunToEnd(const QString& program, const QStringList& args, const std::vector<std::string>& env = {},
                    int timeoutMs = 120000);
