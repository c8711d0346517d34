#include "platform/SingleInstance.h"

#include "platform/Log.h"
#include "platform/RuntimeFolder.h"
#include "platform/SharedMemory.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstance::SingleInstance(std::string_view name)
{
    const std::string folder = RuntimeFolder();
    if (!folder.empty()) {
        // SystemName gives "/" + namespace + name.
        path_ = folder + SharedMemory::SystemName(name) + ".lock";
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            qCWarning(lcPlatform).noquote() << "cannot open the lock file" << path_.c_str() << ":"
                                            << SharedMemory::SystemMessage(errno).c_str();
    }
    if (fd_ >= 0) {
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            state_ = Held::Here;
            return;
        }
        if (errno == EWOULDBLOCK) {
            state_ = Held::Elsewhere;
            ::close(fd_);
            fd_ = -1;
            return;
        }
        qCWarning(lcPlatform).noquote() << "cannot lock" << path_.c_str() << ":"
                                        << SharedMemory::SystemMessage(errno).c_str();
        ::close(fd_);
        fd_ = -1;
    }
    qCWarning(lcPlatform).noquote() << "no single-instance lock" << std::string(name).c_str()
                                    << "could be made: running without that protection";
}

SingleInstance::~SingleInstance()
{
    if (fd_ >= 0) ::close(fd_);   // closing the only descriptor drops the lock
}
