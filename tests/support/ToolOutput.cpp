#include "support/ToolOutput.h"

#include "support/ChildProcess.h"

#include <QFile>

#include <cstdlib>

#include <unistd.h>

namespace {

// An unnamed file for one of the tool's streams: made, opened and removed
// at once, read back through its descriptor.
class StreamFile {
public:
    StreamFile()
    {
        char path[] = "/tmp/pavrin-test-output.XXXXXX";
        fd_ = ::mkstemp(path);
        if (fd_ >= 0)
            ::unlink(path);
    }
    ~StreamFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    int Fd() const { return fd_; }
    QByteArray ReadAll() const
    {
        QFile f;
        if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0 || !f.open(fd_, QIODevice::ReadOnly, QFile::DontCloseHandle))
            return {};
        return f.readAll();
    }

private:
    int fd_ = -1;
};

}   // namespace

ToolOutput RunToEnd(const QString& program, const QStringList& args, const std::vector<std::string>& env, int timeoutMs)
{
    ToolOutput result;
    const StreamFile out, err;
    if (out.Fd() < 0 || err.Fd() < 0)
        return result;
    std::vector<std::string> argv;
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    {
        ChildProcess tool(program.toStdString(), argv, ChildProcess::Options{env, out.Fd(), err.Fd()});
        result.code = tool.Wait(timeoutMs);
    }   // killed and reaped here when it did not end
    result.out = out.ReadAll();
    result.err = err.ReadAll();
    return result;
}
