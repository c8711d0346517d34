#include "support/CategoryLog.h"

#include <mutex>
#include <utility>

#include <QString>

namespace {

// The handler is process-wide, so what it keeps is too; one lock guards
// both (lines come from any thread that logs).
std::mutex& Mutex()
{
    static std::mutex m;
    return m;
}

std::string& Category()
{
    static std::string category;
    return category;
}

std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

void Handle(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard lock(Mutex());
    if (context.category && context.category == Category())
        Lines().push_back(text.toStdString());
}

}  // namespace

CategoryLog::CategoryLog(std::string category)
{
    {
        std::lock_guard lock(Mutex());
        Category() = std::move(category);
        Lines().clear();
    }
    previous_ = qInstallMessageHandler(&Handle);
}

CategoryLog::~CategoryLog() { qInstallMessageHandler(previous_); }

std::vector<std::string> CategoryLog::Take()
{
    std::lock_guard lock(Mutex());
    return std::exchange(Lines(), {});
}
