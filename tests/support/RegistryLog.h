#pragma once
// The lines of the pavrin.registry category logged while it lives, for the
// tests of what the settings store says.

#include <QtGlobal>

#include <string>
#include <vector>

class RegistryLog {
public:
    RegistryLog();
    ~RegistryLog();
    RegistryLog(const RegistryLog&) = delete;
    RegistryLog& operator=(const RegistryLog&) = delete;

    // The lines so far, which are then forgotten.
    static std::vector<std::string> Take();

private:
    QtMessageHandler previous_ = nullptr;
};
