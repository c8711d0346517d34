/*
 * Runs a piece of work and turns any exception it throws into text, so nothing escapes FailureOf.
 */
#include "platform/FailureText.h"

#include <exception>

std::optional<QString> FailureOf(const std::function<void()>& work)
{
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}
