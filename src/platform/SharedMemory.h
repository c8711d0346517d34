#pragma once
// SharedMemory: a named block of memory shared between processes (POSIX
// shm_open), standing in for a named file mapping.
//
// Names are given as the program knows them ("PavrinMap0", "PavrinMap0Data");
// the system object is "/" + name (under /dev/shm on Linux). A name must be
// non-empty, contain no '/' and be at most 254 characters. When the
// environment variable PAVRIN_SHM_NAMESPACE is set (no '/', at most 64
// characters) it goes between the "/" and the name, so that tests and a
// second installation on one machine keep their objects apart.
//
// Usage:
//     SharedMemory header = SharedMemory::CreateExclusive("PavrinMap0Data", 4096);
//     if (header.AlreadyExists())
//         header = SharedMemory::OpenExisting("PavrinMap0Data", 4096);
//     if (!header.IsValid())
//         errorText = "PavrinMap0Data: " + header.ErrorText();
//     else
//         std::memset(header.Data(), 0, header.Size());
//
// Lifetime: an object exists as long as a process keeps it open, as a named
// mapping did on the original platform. Every process holds a shared flock on
// each object for as long as it maps it; the last one to close it removes its
// name. An object that nobody holds (left by a process that crashed) counts as
// absent: OpenExisting removes it and reports NotFound, and CreateExclusive
// replaces it. A creator makes its object under a private name, holding its
// lock from the moment that name leads to it, and only then links it to the
// real name, so an opener never finds a fresh object unheld. Before it makes
// one, a creator removes every object of its namespace under a private name
// that nobody holds: one whose maker died while making it. The same-object check after every lock (the
// name still refers to the inode we hold) closes the race with a closer or
// stale-remover that unlinks the name between our open and our lock.
// A forked child that keeps running must not destroy objects it inherited:
// it shares their lock with its parent.
//
// Safety rules kept by both factories, so that a mapping handed out can be
// used without faulting or leaking to other users:
// - an object owned by another user is refused (ForeignOwner, EPERM, a text
//   naming its owner) and never mapped, locked or removed;
// - OpenExisting maps nothing when the object is smaller than asked (EINVAL);
// - objects this program creates have mode 0600 whatever the umask, and get
//   their memory reserved at creation (ENOSPC then, not SIGBUS later).
// A peer process of the same user can still shrink an object under us;
// StillWhole() lets the users check before each copy (see the layers).
//
// The factories do not log: a missing or existing object is an ordinary
// outcome on some paths. Callers report ErrorText() where it matters.
//
// The object owns one descriptor (with its lock) and one mapping; it is
// movable, not copyable. Its state never changes after the factory returns,
// so several threads may read Data()/Size() at once; the bytes themselves
// are the users' business (see the layer code for their ordering rules).

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

class SharedMemory {
public:
    // Why a factory failed. Error() holds the matching errno value.
    enum class Failure {
        None,           // valid mapping
        AlreadyExists,  // CreateExclusive: an object of that name exists (EEXIST)
        NotFound,       // OpenExisting: no object of that name (ENOENT)
        TooSmall,       // OpenExisting: the object is smaller than asked (EINVAL)
        ForeignOwner,   // the object belongs to another user (EPERM)
        Other,          // any other system error (bad name, no memory, ...)
    };

    SharedMemory() = default;   // an empty, invalid object (Failure::Other, EINVAL)
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates a new object of exactly `size` bytes, all zero, mode 0600.
    // Fails with Failure::AlreadyExists when a live object has the name (it
    // is left alone: open it with OpenExisting), with ForeignOwner when
    // another user's object has it. An object nobody holds is replaced.
    static SharedMemory CreateExclusive(std::string_view name, std::size_t size);

    // Opens an existing object and maps its first `size` bytes read/write.
    // A larger object is fine; a smaller one fails with Failure::TooSmall.
    // An object that nobody holds is removed and reported NotFound.
    static SharedMemory OpenExisting(std::string_view name, std::size_t size);

    // Removes the name at once, held or not (mappings already made stay
    // usable). Returns 0 or the errno value. For tests and tools: the
    // objects remove themselves when their last user closes them.
    static int Unlink(std::string_view name);

    // The folder that holds the objects ("/dev/shm"), and an object's path.
    static std::string Folder();
    static std::string SystemPath(std::string_view name);

    // The system object's name for a name: "/" + namespace + name.
    static std::string SystemName(std::string_view name);

    // The system's message text for an errno value (strerror_r: safe on
    // any thread).
    static std::string SystemMessage(int error);
    // "NAME (uid N)", or "uid N" for a user without a name.
    static std::string UserText(unsigned uid);

    // Leaves the mapping and the descriptor (with its lock) in place until the
    // process ends; the object becomes empty. For memory the kernel must still
    // reach when the process dies (a robust mutex that is held).
    void KeepMappedUntilExit() noexcept;

    // False when the object has become smaller than the mapping since it was
    // made (another process truncated it): touching the missing pages would
    // raise SIGBUS. One fstat; the object may still shrink right after it.
    bool StillWhole() const;
    // False when the name no longer leads to the object this one holds: it
    // was removed, or another object was made under it since (stat of the
    // name against fstat of the descriptor, device and inode).
    bool StillNamed() const;

    bool IsValid() const { return data_ != nullptr; }
    bool AlreadyExists() const { return failure_ == Failure::AlreadyExists; }
    Failure FailureKind() const { return failure_; }
    int Error() const { return error_; }                   // errno value; 0 when valid
    const std::string& ErrorText() const { return errorText_; }   // empty when valid
    // For the users' error texts: the system's message for Error(), but for
    // another user's object the text that names its owner.
    std::string FailureText() const;

    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    const std::string& Name() const { return name_; }        // as given, without the "/"

private:
    static SharedMemory Mapped(std::string_view name, int fd, void* data, std::size_t size);
    static SharedMemory MapLocked(std::string_view name, int fd, std::size_t size);
    static SharedMemory Failed(std::string_view name, Failure failure, int error, std::string text);
    void Reset() noexcept;

    std::string name_;
    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    Failure failure_ = Failure::Other;
    int error_ = EINVAL;
    std::string errorText_ = "not opened";
};
