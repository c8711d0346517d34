#pragma once
// The program's one logging facility: Qt categorised logging. Every "clear log
// line" of the program goes through one of these categories, so an operator
// can turn a subsystem's messages on or off with QT_LOGGING_RULES.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRegistry)   // pavrin.registry: the settings store
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)   // pavrin.platform: shared memory, mutexes, processes
Q_DECLARE_LOGGING_CATEGORY(lcLink)       // pavrin.link: the output link and sound
Q_DECLARE_LOGGING_CATEGORY(lcSources)    // pavrin.sources: pictures, sequences, clips
Q_DECLARE_LOGGING_CATEGORY(lcClock)      // pavrin.clock: the clock text
Q_DECLARE_LOGGING_CATEGORY(lcLogos)      // pavrin.logos: logo buttons and playout
Q_DECLARE_LOGGING_CATEGORY(lcUi)         // pavrin.ui: windows, dialogs, messages

// The form of every log line unless QT_MESSAGE_PATTERN says otherwise: local
// time with milliseconds, the level and the category, e.g.
//   2026-12-16 12:08:03.042 warning pavrin.link: layer 1 is not usable: ...
inline constexpr const char* kLogPattern = "%{time yyyy-MM-dd hh:mm:ss.zzz} %{type} %{category}: %{message}";

// Every program's main calls this first, before anything can log. Sets
// kLogPattern as the message pattern; QT_MESSAGE_PATTERN, when set, still
// takes precedence (Qt's rule). Installs the handler through which every
// message goes: it writes each control character of the message out (\n,
// \t, \xNN; the line and paragraph separators as \u2028, \u2029), so that
// no text from the settings, a file or a message can break a line or
// write one of its own; then Qt's handler writes the line.
void InstallLogFormat();
