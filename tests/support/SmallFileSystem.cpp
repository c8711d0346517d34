#include "support/SmallFileSystem.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Gives the calling thread a mount namespace of its own, once, with its
// mounts private where they can be reached from "/"; empty, or why it
// could not. In a chroot or a build root "/" need not be a mount point
// (EINVAL): the folder the tmpfs goes on is then made a private mount of
// its own (see SmallFileSystem's constructor).
std::string OwnMountNamespace(bool* rootPrivate)
{
    thread_local bool privateRoot = false;
    thread_local std::string why = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a mount namespace: ") + std::strerror(errno);
        // Mounts made here must not reach the namespace it came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            privateRoot = true;
            return std::string();
        }
        if (errno != EINVAL)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        return std::string();
    }();
    *rootPrivate = privateRoot;
    return why;
}

}  // namespace

SmallFileSystem::SmallFileSystem(std::size_t bytes)
{
    bool rootPrivate = false;
    why_ = OwnMountNamespace(&rootPrivate);
    if (!why_.empty()) return;
    const std::string path = Path();
    if (!rootPrivate) {
        // "/" is no mount point: the folder becomes one, bound onto itself,
        // and private, so the tmpfs on it stays in this namespace. (Only the
        // bare bind can show outside, where the file system the folder lies
        // on is shared with the outer namespace; it goes with this object.)
        if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::string("cannot bind the folder onto itself: ") + std::strerror(errno);
            return;
        }
        bound_ = true;
        if (::mount(nullptr, path.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("cannot make the folder's mount private: ") + std::strerror(errno);
            return;
        }
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted_) ::umount2(Path().c_str(), MNT_DETACH);
    if (bound_) ::umount2(Path().c_str(), MNT_DETACH);
}

bool SmallFileSystem::Fill()
{
    const std::string filler = Path() + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, '\x5a');
    int error = 0;
    for (std::size_t size = block.size(); size > 0;) {
        if (::write(fd, block.data(), size) >= 0) continue;
        error = errno;
        if (error != ENOSPC) break;
        size /= 2;   // the last pages: smaller and smaller pieces
    }
    ::close(fd);
    return error == ENOSPC;
}
