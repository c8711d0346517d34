#pragma once
// The devices of the test session (scripts/with-session: its sound server's
// null output) as the tests that need them see them. Outside CI a test
// without its device skips, and the program says so in one line. Under
// CI=true a missing device is a failure: the test program ends at once with
// exit code 1, before any test could skip (ctest counts a skipped test as
// passed, so a skip there would hide that nothing was tested).

#include <string>

namespace session {

// True when the environment has CI=true.
bool InCi();

// present, when it is true. Otherwise, with missing saying what is absent:
// under CI=true prints one "FAILED: ..." line on standard error and ends the
// program (exit code 1); elsewhere prints one "SKIPPING: ..." line (once per
// text) and gives false, and the caller skips.
bool Require(bool present, const std::string& missing);

}  // namespace session
