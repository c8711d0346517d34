#pragma once
// A small tmpfs of the test's own, that the test can fill up. It is mounted
// in a mount namespace of the calling thread's own (made on first use), so
// only that thread and the programs it starts see it, and it goes with the
// process however the test ends. Needs the right to mount (root); "/" need
// not be a mount point (a chroot, a build root).

#include <cstddef>
#include <string>

#include <QTemporaryDir>

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    // Why it is not mounted; empty when it is.
    const std::string& Why() const { return why_; }
    // The folder where it is mounted.
    std::string Path() const { return dir_.path().toStdString(); }
    // Fills what is left with one file ("filler"); true when not one more
    // byte could be written.
    bool Fill();

private:
    QTemporaryDir dir_;
    bool bound_ = false;   // the folder bound onto itself (no mount point at "/")
    bool mounted_ = false;
    std::string why_;
};
