#pragma once
// A namespace of shared objects of its own for one test: sets
// PAVRIN_SHM_NAMESPACE to a unique prefix, so the program's fixed names
// ("PavrinMap0", "PavrinAudioLayer0", ...) do not meet those of other tests
// or of a running program. Child processes inherit it. On destruction it
// unlinks every object of that namespace.

#include <string>
#include <vector>

class SharedNamespace {
public:
    SharedNamespace();
    ~SharedNamespace();
    SharedNamespace(const SharedNamespace&) = delete;
    SharedNamespace& operator=(const SharedNamespace&) = delete;

    const std::string& Prefix() const { return prefix_; }
    // The names in the shared-memory folder that begin with the prefix and
    // then with what, sorted.
    std::vector<std::string> Objects(const std::string& what = {}) const;
    // Unlinks the objects of the four layers and of the audio memory.
    static void UnlinkAll();

private:
    std::string prefix_;
    std::string old_;
    bool hadOld_ = false;
};
