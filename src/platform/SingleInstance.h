#pragma once
// SingleInstance: an "only one runs" lock by name: the program's
// "PavrinLogoMutex", in place of a Windows named mutex that is only ever
// tested for existence, and the card-output stand-in's "PavrinControlPanel".
//
// Usage:
//     SingleInstance instance("PavrinLogoMutex");
//     if (instance.State() == SingleInstance::Held::Elsewhere)
//         ...   // another instance runs: ask it to come to the front, end
//     ...       // the lock is ours (or cannot be made) until `instance` goes
//
// It is an exclusive flock on the file <runtime folder>/<namespace><name>.lock:
// - the runtime folder is RuntimeFolder() (RuntimeFolder.h): $XDG_RUNTIME_DIR
//   when that is set to an absolute path, else the private folder in the
//   user's state folder; either is used only when it is a real folder (no
//   symbolic link) of ours that no one else may write into;
// - the namespace is PAVRIN_SHM_NAMESPACE, as for the shared objects, so a
//   test's instances keep to themselves;
// - the file is opened close-on-exec and without following links, so no
//   child program holds the lock and no link redirects it;
// - the system drops the lock when the process ends in any way (a crash,
//   SIGKILL), so the next start after one is a first instance again;
// - the file itself is never removed (removing a lock file races with the
//   next start opening it).
// The lock is never waited for; only "is it held" is asked.
//
// When the lock cannot be made (no usable folder, the file cannot be
// opened, the file system has no locks) the state is Unavailable, a warning
// is logged, and the caller runs without single-instance protection.
//
// Threads: made and destroyed on one thread; its state never changes.

#include <string>
#include <string_view>

class SingleInstance {
public:
    enum class Held {
        Here,         // the lock is ours: this is the first instance
        Elsewhere,    // another process holds it: an instance runs
        Unavailable,  // no lock could be made: run unprotected
    };

    explicit SingleInstance(std::string_view name);
    ~SingleInstance();   // releases the lock when held
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Held State() const { return state_; }
    const std::string& LockPath() const { return path_; }   // empty when no folder was usable

private:
    int fd_ = -1;
    Held state_ = Held::Unavailable;
    std::string path_;
};
