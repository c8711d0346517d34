/*
 * Installs a Qt message handler that keeps only messages of the pavrin.registry category, in a
 * process-wide vector under a mutex; other categories are dropped, not passed on to previous_. The
 * destructor puts the earlier handler back.
 */
#include "support/RegistryLog.h"

#include <mutex>
#include <utility>

#include <QString>

namespace {

std::mutex& Mutex()
{
    static std::mutex m;
    return m;
}

std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

void Handle(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    if (context.category && std::string(context.category) == "pavrin.registry") {
        std::lock_guard lock(Mutex());
        Lines().push_back(text.toStdString());
    }
}

}  // namespace

RegistryLog::RegistryLog() { previous_ = qInstallMessageHandler(&Handle); }

RegistryLog::~RegistryLog() { qInstallMessageHandler(previous_); }

std::vector<std::string> RegistryLog::Take()
{
    std::lock_guard lock(Mutex());
    // Swapping in an empty vector under the lock hands out every line so far without losing one
    // logged meanwhile.
    return std::exchange(Lines(), {});
}
