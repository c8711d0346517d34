/*
 * Finds a folder for runtime files. It uses XDG_RUNTIME_DIR when that is an absolute path to a
 * private folder of this user; otherwise it falls back to the state folder, which is made with its
 * parents at mode 0700. PrepareRuntimeFolder exports that fallback as XDG_RUNTIME_DIR, so later
 * reads of the variable in this process find it. Failures log a warning and give an empty string
 * or false.
 */
#include "platform/RuntimeFolder.h"

#include "platform/Log.h"
#include "platform/SharedMemory.h"

#include <cerrno>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); Absolute(home))
        return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && Absolute(pw->pw_dir))
        return pw->pw_dir;
    return {};
}

void Warn(const char* what, const std::string& folder, int error)
{
    qCWarning(lcPlatform).noquote() << what << folder.c_str() << ":" << SharedMemory::SystemMessage(error).c_str();
}

// Makes folder and its missing parents, each new one mode 0700.
bool MakeFolders(const std::string& folder)
{
    // The search starts at index 1 so "/" itself is never made. EEXIST is accepted, so existing
    // parents pass. For "/a/b" it makes "/a", then "/a/b" once find gives npos and substr takes
    // the whole string.
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            Warn("cannot make the runtime folder", part, errno);
            return false;
        }
        if (at == std::string::npos)
            return true;
    }
}

// A real folder of ours that only we may write into. The fallback folder,
// ours, is also brought to mode 0700.
bool UsableFolder(const std::string& folder, bool own)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails the S_ISDIR test below.
    if (::lstat(folder.c_str(), &st) != 0) {
        Warn("runtime folder", folder, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        qCWarning(lcPlatform).noquote() << "runtime folder" << folder.c_str()
                                        << "is not a private folder of this user; not used";
        return false;
    }
    // Only the fallback folder is changed: a 0755 folder passes the write test above and is
    // brought to 0700 here.
    if (own && (st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        Warn("cannot make the runtime folder private", folder, errno);
        return false;
    }
    return true;
}

}  // namespace

std::string StateFolder()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); Absolute(state))
        return std::string(state) + "/pavrin";
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/state/pavrin";
}

std::string RuntimeFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); Absolute(runtime))
        return UsableFolder(runtime, false) ? std::string(runtime) : std::string();
    const std::string folder = StateFolder();
    if (folder.empty()) {
        qCWarning(lcPlatform) << "no runtime folder: neither XDG_RUNTIME_DIR nor a home folder is known";
        return {};
    }
    return MakeFolders(folder) && UsableFolder(folder, true) ? folder : std::string();
}

bool PrepareRuntimeFolder()
{
    // An absolute value already set is kept without any check.
    if (Absolute(std::getenv("XDG_RUNTIME_DIR")))
        return true;
    const std::string folder = RuntimeFolder();
    if (folder.empty())
        return false;
    return ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) == 0;
}
