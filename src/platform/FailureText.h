#pragma once
// FailureOf: runs a piece of work that may throw and turns what it threw
// into text for a log line or a warning: a std::exception's what() (in the
// locale's 8-bit encoding), "an unknown error" for anything else. Nothing
// escapes it.
//
//   if (const auto failure = FailureOf([&] { logo->Play(done); }))
//       TakeFailed(logo, *failure);
//
// Any thread.

#include <functional>
#include <optional>

#include <QString>

// Empty when work returned, else the text of what it threw.
std::optional<QString> FailureOf(const std::function<void()>& work);
