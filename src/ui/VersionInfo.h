#pragma once
// The program's version text, "Version 6.1" or "Version 6.1.4": the main
// window's caption and the About box show it.
//
// The version is the build's (ProgramVersion.h, made from the CMake project
// version): major, minor, release and build, 16 bits each. The text leaves
// the release out when it is 0 and never shows the build.
//
// GetVersionText keeps the text of its first successful call for the
// process's life; an empty result (a build without a version) is not kept,
// so every call tries again. Threads: user-interface thread only; the
// cached text has no lock.

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

struct FileVersion {
    std::uint16_t major = 0, minor = 0, release = 0, build = 0;
};

// "Version major.minor" when release is 0, else "Version major.minor.release".
QString FormatVersionText(const FileVersion& version);

// The version this program was built with; nothing for a build without one.
std::optional<FileVersion> BuiltFileVersion();

// A cached version text over a source of the version, which it asks until
// one call gives a version.
class VersionTextCache {
public:
    explicit VersionTextCache(std::function<std::optional<FileVersion>()> read);
    QString Text();
    void Clear() { text_.clear(); }

private:
    std::function<std::optional<FileVersion>()> read_;
    QString text_;
};

// The program's version text, from BuiltFileVersion.
QString GetVersionText();
