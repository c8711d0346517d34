/*
 * Decides whether a test whose session device is missing fails the whole program or just skips,
 * going by the CI variable.
 */
#include "support/SessionDevices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace session {

bool InCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

bool Require(bool present, const std::string& missing)
{
    if (present)
        return true;
    if (InCi()) {
        std::fprintf(stderr, "FAILED: %s; under CI=true the tests that need it may not skip "
                             "(run them through scripts/with-session)\n", missing.c_str());
        // _Exit skips the flushing that exit does, so buffered output would otherwise be lost.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Said once per missing device, however many suites of the program ask.
    static std::mutex mutex;
    static std::set<std::string> said;
    const std::lock_guard lock(mutex);
    // insert's second is false for a text already reported, so later calls stay silent but still
    // return false.
    if (said.insert(missing).second)
        std::fprintf(stderr, "SKIPPING: %s; the tests that need it skip (run them through scripts/with-session)\n",
                     missing.c_str());
    return false;
}

}  // namespace session
