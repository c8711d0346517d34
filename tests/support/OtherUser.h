#pragma once
// A second user of the machine, for tests of files that someone else owns or
// of what an ordinary user may not do: made with useradd when the tests run
// as root; none otherwise (the test then skips with a line).

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct OtherUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;

    // The account the tests use, made when it is missing; none unless root.
    static std::optional<OtherUser> Get();
    // The command line that runs program with args as this user (setpriv).
    std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& args) const;
};
