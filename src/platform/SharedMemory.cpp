#include "platform/SharedMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxNameLength = 254;   // NAME_MAX less the leading "/"
// glibc's shm_open keeps its objects here; we name the files ourselves so
// that a creator can link a finished object into place.
constexpr const char* kFolder = "/dev/shm";
// How often an open or a create starts again after losing a race with a
// closer that removed the name; each round costs a few system calls.
constexpr int kRaceRounds = 100;

bool ValidName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxNameLength
        && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

// PAVRIN_SHM_NAMESPACE, when set, is put before every name, so that test
// runs and a second site on one machine keep their objects apart. A value
// with a "/" is ignored.
std::string Namespace()
{
    const char* ns = std::getenv("PAVRIN_SHM_NAMESPACE");
    if (!ns || std::strchr(ns, '/') || std::strlen(ns) > 64) return {};
    return ns;
}

// strerror_r comes in a GNU flavour (returns the text) and a POSIX one
// (fills the buffer); these two overloads take either.
[[maybe_unused]] std::string MessageFrom(const char* text, const char*) { return text; }
[[maybe_unused]] std::string MessageFrom(int rc, const char* buffer)
{
    return rc == 0 ? std::string(buffer) : std::string("Unknown error");
}

// "object owned by another user NAME (uid N)", for the refusal of another
// user's object.
std::string OwnerText(uid_t uid)
{
    return "object owned by another user " + SharedMemory::UserText(uid);
}

int Flock(int fd, int operation)
{
    int rc;
    do
        rc = flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// True when `path` still names the object open on `fd`.
bool NamesSameObject(int fd, const std::string& path)
{
    struct stat held {}, named {};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode)
        && held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

// Called holding nothing on fd. When no process holds the object open on
// fd, removes its name (if it still names it) and returns true: the object
// counts as absent. Returns false when somebody holds it.
bool RemoveIfUnheld(int fd, const std::string& path)
{
    if (Flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    if (NamesSameObject(fd, path))
        ::unlink(path.c_str());
    return true;
}

// Gives up this process's hold on fd and closes it; the last holder
// removes the name. Converting our shared lock to an exclusive one succeeds
// only when no other descriptor holds the object. (Linux drops the shared
// lock when the conversion fails, which does not matter on the way out.)
// Returns true when it removed the name.
bool ReleaseHold(int fd, const std::string& path)
{
    const bool last = Flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesSameObject(fd, path);
    if (last)
        ::unlink(path.c_str());
    ::close(fd);
    return last;
}

enum class Probe { Absent, Live, Foreign, Failed };

struct ProbeResult {
    Probe kind = Probe::Failed;
    int error = 0;
    std::string text;
};

// What stands under a name that a create found taken: an object another
// user owns, a live one, or one that nobody holds (then removed: Absent).
ProbeResult ProbeExisting(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        struct stat st {};
        if (e == ENOENT) return {Probe::Absent, 0, {}};
        if (e == EACCES && lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid())
            return {Probe::Foreign, EPERM, OwnerText(st.st_uid)};
        return {Probe::Failed, e, SharedMemory::SystemMessage(e)};
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {Probe::Failed, EEXIST, SharedMemory::SystemMessage(EEXIST)};
    }
    if (st.st_uid != geteuid()) {
        ::close(fd);
        return {Probe::Foreign, EPERM, OwnerText(st.st_uid)};
    }
    if (RemoveIfUnheld(fd, path)) {
        ::close(fd);
        return {Probe::Absent, 0, {}};
    }
    // Held: by live users, or for an instant by a closer that is removing
    // it. Wait for our own shared hold and look again.
    if (Flock(fd, LOCK_SH) != 0 || !NamesSameObject(fd, path)) {
        ::close(fd);
        return {Probe::Absent, 0, {}};
    }
    // If its users left meanwhile, the name went with our hold: take it.
    if (ReleaseHold(fd, path))
        return {Probe::Absent, 0, {}};
    return {Probe::Live, EEXIST, SharedMemory::SystemMessage(EEXIST)};
}

// What the private names of objects being made begin with.
std::string PrivatePrefix()
{
    return Namespace() + ".pavrin-new-";
}

// A private name for an object being made, unique within this machine.
std::string PrivatePath()
{
    static std::atomic<unsigned> counter {0};
    return std::string(kFolder) + "/" + PrivatePrefix() + std::to_string(getpid()) + "-"
        + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// Removes every object of our namespace being made under a private name
// whose maker is gone. A maker holds its lock on the object from its first
// step, so an object that nobody holds was left by a maker that died (or
// is, for an instant, one whose maker has not taken its lock yet: that
// maker finds its name gone and starts again). Another user's objects are
// left alone.
void RemoveUnheldPrivateObjects()
{
    DIR* folder = ::opendir(kFolder);
    if (folder == nullptr)
        return;
    const std::string prefix = PrivatePrefix();
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        const std::string path = std::string(kFolder) + "/" + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
            RemoveIfUnheld(fd, path);
        ::close(fd);
    }
    ::closedir(folder);
}

// Makes a new object under a private name, held (shared lock) from the
// moment the name leads to it; -1 and errno on failure.
int MakePrivateObject(std::string* made)
{
    for (int round = 0; round <= kRaceRounds; ++round) {
        *made = PrivatePath();
        const int fd = ::open(made->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (Flock(fd, LOCK_SH) != 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(made->c_str());
            errno = e;
            return -1;
        }
        if (NamesSameObject(fd, *made))
            return fd;
        ::close(fd);   // removed as unheld before we held it: again, under a new name
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

std::string SharedMemory::SystemName(std::string_view name)
{
    std::string path = "/" + Namespace();
    path += name;
    return path;
}

std::string SharedMemory::UserText(unsigned uid)
{
    passwd entry {};
    passwd* found = nullptr;
    char buffer[1024];
    const std::string number = "uid " + std::to_string(uid);
    if (getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (" + number + ")";
    return number;
}

std::string SharedMemory::Folder()
{
    return kFolder;
}

std::string SharedMemory::SystemPath(std::string_view name)
{
    return kFolder + SystemName(name);
}

std::string SharedMemory::SystemMessage(int error)
{
    char buffer[256] = {};
    return MessageFrom(strerror_r(error, buffer, sizeof buffer), buffer);
}

SharedMemory SharedMemory::Failed(std::string_view name, Failure failure, int error, std::string text)
{
    SharedMemory m;
    m.name_ = std::string(name);
    m.failure_ = failure;
    m.error_ = error;
    m.errorText_ = std::move(text);
    return m;
}

SharedMemory SharedMemory::Mapped(std::string_view name, int fd, void* data, std::size_t size)
{
    SharedMemory m;
    m.name_ = std::string(name);
    m.fd_ = fd;
    m.data_ = data;
    m.size_ = size;
    m.failure_ = Failure::None;
    m.error_ = 0;
    m.errorText_.clear();
    return m;
}

// Maps the first `size` bytes of the object on fd, which we hold; on failure
// the hold is given up and fd closed.
SharedMemory SharedMemory::MapLocked(std::string_view name, int fd, std::size_t size)
{
    const std::string path = SystemPath(name);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        const int e = errno;
        ReleaseHold(fd, path);
        return Failed(name, Failure::Other, e, SystemMessage(e));
    }
    return Mapped(name, fd, data, size);
}

SharedMemory SharedMemory::CreateExclusive(std::string_view name, std::size_t size)
{
    if (!ValidName(name))
        return Failed(name, Failure::Other, EINVAL, "invalid shared memory name");
    if (size == 0)
        return Failed(name, Failure::Other, EINVAL, "shared memory size 0");

    const std::string path = SystemPath(name);
    RemoveUnheldPrivateObjects();
    std::string made;
    const int fd = MakePrivateObject(&made);
    if (fd < 0) {
        const int e = errno;
        return Failed(name, Failure::Other, e, SystemMessage(e));
    }

    // Until it is linked into place the object has only its private name;
    // on any failure that name goes and the object with our descriptor.
    auto fail = [&](Failure failure, int e, std::string text) {
        ::close(fd);
        ::unlink(made.c_str());
        return Failed(name, failure, e, std::move(text));
    };

    // The umask may have taken bits off the 0600 given to open.
    if (fchmod(fd, 0600) != 0)
        return fail(Failure::Other, errno, SystemMessage(errno));
    if (ftruncate(fd, off_t(size)) != 0)
        return fail(Failure::Other, errno, SystemMessage(errno));
    // Reserve the pages now: a full /dev/shm then fails here with ENOSPC
    // instead of raising SIGBUS at the first write into the mapping. A file
    // system that cannot reserve is used as it is.
    if (const int rc = posix_fallocate(fd, 0, off_t(size)); rc != 0 && rc != EOPNOTSUPP && rc != EINVAL)
        return fail(Failure::Other, rc, SystemMessage(rc));

    for (int round = 0;; ++round) {
        if (::link(made.c_str(), path.c_str()) == 0)
            break;
        const int e = errno;
        if (e != EEXIST || round == kRaceRounds)
            return fail(e == EEXIST ? Failure::AlreadyExists : Failure::Other, e, SystemMessage(e));
        const ProbeResult probe = ProbeExisting(path);
        switch (probe.kind) {
        case Probe::Absent:
            continue;   // gone, or left by a process that ended: take the name
        case Probe::Live:
            return fail(Failure::AlreadyExists, EEXIST, SystemMessage(EEXIST));
        case Probe::Foreign:
            return fail(Failure::ForeignOwner, probe.error, probe.text);
        case Probe::Failed:
            return fail(Failure::Other, probe.error, probe.text);
        }
    }
    // Hold it through its real name from now on, so that /proc and tools
    // such as fuser show the object by that name; nobody can remove it
    // meanwhile, since our first hold stays until the second is taken.
    const int named = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (named < 0 || Flock(named, LOCK_SH) != 0 || !NamesSameObject(named, path)) {
        const int e = named < 0 ? errno : EAGAIN;
        if (named >= 0) ::close(named);
        ::unlink(path.c_str());
        return fail(Failure::Other, e, SystemMessage(e));
    }
    ::close(fd);
    ::unlink(made.c_str());
    return MapLocked(name, named, size);
}

SharedMemory SharedMemory::OpenExisting(std::string_view name, std::size_t size)
{
    if (!ValidName(name))
        return Failed(name, Failure::Other, EINVAL, "invalid shared memory name");
    if (size == 0)
        return Failed(name, Failure::Other, EINVAL, "shared memory size 0");

    const std::string path = SystemPath(name);
    for (int round = 0; round <= kRaceRounds; ++round) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            struct stat st {};
            if (e == ENOENT)
                return Failed(name, Failure::NotFound, e, SystemMessage(e));
            if (e == EACCES && lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid())
                return Failed(name, Failure::ForeignOwner, EPERM, OwnerText(st.st_uid));
            return Failed(name, Failure::Other, e, SystemMessage(e));
        }

        struct stat st {};
        if (fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            return Failed(name, Failure::Other, e, SystemMessage(e));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return Failed(name, Failure::Other, EINVAL, "not a shared memory object");
        }
        // Another user's object is neither locked nor removed.
        if (st.st_uid != geteuid()) {
            ::close(fd);
            return Failed(name, Failure::ForeignOwner, EPERM, OwnerText(st.st_uid));
        }
        if (RemoveIfUnheld(fd, path)) {
            ::close(fd);
            return Failed(name, Failure::NotFound, ENOENT, SystemMessage(ENOENT));
        }
        if (Flock(fd, LOCK_SH) != 0) {
            const int e = errno;
            ::close(fd);
            return Failed(name, Failure::Other, e, SystemMessage(e));
        }
        if (!NamesSameObject(fd, path)) {
            ::close(fd);   // removed (or replaced) while we waited: look again
            continue;
        }
        // The size as it is now that we hold it.
        if (fstat(fd, &st) != 0 || st.st_size < 0 || std::size_t(st.st_size) < size) {
            ReleaseHold(fd, path);
            return Failed(name, Failure::TooSmall, EINVAL, "mapping smaller than " + std::to_string(size) + " bytes");
        }
        return MapLocked(name, fd, size);
    }
    return Failed(name, Failure::Other, EAGAIN, "the object kept changing while it was opened");
}

int SharedMemory::Unlink(std::string_view name)
{
    if (!ValidName(name))
        return EINVAL;
    return ::unlink(SystemPath(name).c_str()) == 0 ? 0 : errno;
}

std::string SharedMemory::FailureText() const
{
    return failure_ == Failure::ForeignOwner ? errorText_ : SystemMessage(error_);
}

bool SharedMemory::StillNamed() const
{
    return fd_ >= 0 && NamesSameObject(fd_, SystemPath(name_));
}

bool SharedMemory::StillWhole() const
{
    if (data_ == nullptr || fd_ < 0)
        return data_ != nullptr;
    struct stat st {};
    return fstat(fd_, &st) == 0 && st.st_size >= 0 && std::size_t(st.st_size) >= size_;
}

SharedMemory::~SharedMemory()
{
    Reset();
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      failure_(std::exchange(other.failure_, Failure::Other)),
      error_(std::exchange(other.error_, EINVAL)),
      errorText_(std::exchange(other.errorText_, "not opened"))
{
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept
{
    if (this != &other) {
        Reset();
        name_ = std::move(other.name_);
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        failure_ = std::exchange(other.failure_, Failure::Other);
        error_ = std::exchange(other.error_, EINVAL);
        errorText_ = std::exchange(other.errorText_, "not opened");
    }
    return *this;
}

void SharedMemory::KeepMappedUntilExit() noexcept
{
    data_ = nullptr;   // deliberately not unmapped
    fd_ = -1;          // nor closed: the hold keeps the object for the others
    Reset();
}

void SharedMemory::Reset() noexcept
{
    if (data_ != nullptr)
        munmap(data_, size_);
    if (fd_ >= 0)
        ReleaseHold(fd_, SystemPath(name_));
    data_ = nullptr;
    fd_ = -1;
    size_ = 0;
}
