#pragma once
// A D-Bus session bus of one test program's own: a dbus-daemon started for
// it, its address put into DBUS_SESSION_BUS_ADDRESS (which the programs the
// tests start inherit). Window messages broadcast by other test programs
// running at the same time on the shared test session then never reach
// this program's filters. Make it before the QApplication, so that the
// first connection goes to it. When no daemon can be started, the session
// of the environment stays, with one line saying so.

#include "support/ChildProcess.h"

#include <memory>
#include <string>

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Ok() const { return !address_.empty(); }

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
    std::string old_;
    bool hadOld_ = false;
};
