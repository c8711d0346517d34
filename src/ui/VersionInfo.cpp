/*
 * Formats the built version as text and caches it. GetVersionText keeps one VersionTextCache over
 * BuiltFileVersion, whose Text reuses a non-empty result and otherwise asks its source again.
 */
#include "ui/VersionInfo.h"

#include "ProgramVersion.h"

QString FormatVersionText(const FileVersion& v)
{
    // {6, 1, 0} gives "Version 6.1" and {6, 1, 4} gives "Version 6.1.4".
    if (v.release == 0) return QString::asprintf("Version %d.%d", int(v.major), int(v.minor));
    return QString::asprintf("Version %d.%d.%d", int(v.major), int(v.minor), int(v.release));
}

std::optional<FileVersion> BuiltFileVersion()
{
    if (!programversion::kKnown) return std::nullopt;
    return FileVersion{programversion::kMajor, programversion::kMinor, programversion::kRelease,
                       programversion::kBuild};
}

VersionTextCache::VersionTextCache(std::function<std::optional<FileVersion>()> read) : read_(std::move(read)) {}

QString VersionTextCache::Text()
{
    if (!text_.isEmpty()) return text_;
    if (const std::optional<FileVersion> version = read_ ? read_() : std::nullopt)
        text_ = FormatVersionText(*version);
    return text_;
}

QString GetVersionText()
{
    static VersionTextCache cache(BuiltFileVersion);
    return cache.Text();
}
