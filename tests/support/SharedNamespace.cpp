/*
 * Gives each instance a prefix of the process id and a process-wide count, for example "t1234_0_",
 * and puts it in PAVRIN_SHM_NAMESPACE. On destruction it unlinks the named layer and audio
 * objects, then removes any file still left in the shared-memory folder under that prefix, and
 * only then restores the variable.
 */
#include "support/SharedNamespace.h"

#include "link/LayerHeader.h"
#include "platform/SharedMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

SharedNamespace::SharedNamespace()
{
    static std::atomic<int> counter{0};
    // The counter keeps two instances in one process apart; relaxed order suffices since only
    // distinct values matter.
    prefix_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + "_";
    if (const char* old = std::getenv("PAVRIN_SHM_NAMESPACE")) {
        hadOld_ = true;
        old_ = old;
    }
    ::setenv("PAVRIN_SHM_NAMESPACE", prefix_.c_str(), 1);
}

SharedNamespace::~SharedNamespace()
{
    UnlinkAll();
    // Removes the files directly, catching objects that UnlinkAll does not name.
    for (const std::string& name : Objects()) ::unlink((SharedMemory::Folder() + "/" + name).c_str());
    if (hadOld_)
        ::setenv("PAVRIN_SHM_NAMESPACE", old_.c_str(), 1);
    else
        ::unsetenv("PAVRIN_SHM_NAMESPACE");
}

void SharedNamespace::UnlinkAll()
{
    // Each layer n has three objects: base plus n, with "Data" and with "Mutex"; audio only has
    // index 0.
    for (int n = 0; n < layer::kLayerCount; ++n) {
        const std::string base = layer::kBaseName + std::to_string(n);
        for (const char* suffix : {"", "Data", "Mutex"}) SharedMemory::Unlink(base + suffix);
    }
    SharedMemory::Unlink(std::string(audio::kBaseName) + "0");
    SharedMemory::Unlink(std::string(audio::kBaseName) + "0Mutex");
}

std::vector<std::string> SharedNamespace::Objects(const std::string& what) const
{
    std::vector<std::string> found;
    std::error_code ec;
    // With ec, a folder that cannot be opened yields an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(SharedMemory::Folder(), ec)) {
        const std::string name = entry.path().filename().string();
        // A prefix test; an empty what matches every object of the namespace.
        if (name.rfind(prefix_ + what, 0) == 0) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}
