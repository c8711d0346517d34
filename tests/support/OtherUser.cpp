/*
 * Finds or creates a fixed system account for tests that run as another user, and builds setpriv
 * arguments that run a program as that account.
 */
#include "support/OtherUser.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr const char* kName = "pavrin-other";

std::optional<OtherUser> Lookup()
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    // A 1024-byte buffer holds the entry's strings; any lookup error or a missing name gives no
    // user.
    if (::getpwnam_r(kName, &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::nullopt;
    return OtherUser{kName, found->pw_uid, found->pw_gid};
}

}  // namespace

std::optional<OtherUser> OtherUser::Get()
{
    if (::geteuid() != 0) return std::nullopt;
    if (auto user = Lookup()) return user;
    const std::string add = std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kName +
                            " >/dev/null 2>&1";
    if (std::system(add.c_str()) != 0 && !Lookup()) return std::nullopt;
    return Lookup();
}

std::vector<std::string> OtherUser::Command(const std::string& program, const std::vector<std::string>& args) const
{
    // Only setpriv's arguments: real and effective ids, no supplementary groups, then -- so that
    // args reach program without being read as options.
    std::vector<std::string> line{"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                  "--clear-groups", "--", program};
    line.insert(line.end(), args.begin(), args.end());
    return line;
}
