// The version text: its form from the four numbers, its cache, and the
// version the build gives every program.

#include "ProgramVersion.h"
#include "support/LoggedProcess.h"
#include "ui/VersionInfo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

// The cases show the form: major and minor always appear, the third number only when it is not
// zero, and the build number never; {6,1,0,160} gives "Version 6.1", {0,0,1,0} gives "Version
// 0.0.1".
TEST(VersionInfoTest, TextOfTheFourNumbers)
{
    const struct {
        FileVersion version;
        const char* text;
    } cases[] = {
        {{6, 1, 4, 160}, "Version 6.1.4"},       {{6, 1, 0, 160}, "Version 6.1"},
        {{6, 0, 0, 0}, "Version 6.0"},           {{0, 0, 0, 0}, "Version 0.0"},
        {{0, 0, 1, 0}, "Version 0.0.1"},         {{65535, 65535, 65535, 65535}, "Version 65535.65535.65535"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatVersionText(c.version).toStdString(), c.text);
}

TEST(VersionInfoTest, CacheKeepsTheFirstTextButNoEmptyOne)
{
    // Counting the reader's calls shows when the cache asks its source and when it answers from
    // what it kept.
    int reads = 0;
    std::optional<FileVersion> source;   // none at first
    VersionTextCache cache([&] {
        ++reads;
        return source;
    });
    EXPECT_EQ(cache.Text(), QString());
    EXPECT_EQ(cache.Text(), QString());
    EXPECT_EQ(reads, 2);   // an empty text is not kept: every call asks again
    // Once the source has a version, the next Text call reads it and keeps "Version 6.1.4".
    source = FileVersion{6, 1, 4, 160};
    EXPECT_EQ(cache.Text(), QStringLiteral("Version 6.1.4"));
    source = FileVersion{7, 0, 0, 0};
    EXPECT_EQ(cache.Text(), QStringLiteral("Version 6.1.4"));
    EXPECT_EQ(reads, 3);   // asked once for the kept text
    cache.Clear();
    EXPECT_EQ(cache.Text(), QStringLiteral("Version 7.0"));
}

TEST(VersionInfoTest, TheBuildsVersion)
{
    ASSERT_TRUE(programversion::kKnown);
    const std::optional<FileVersion> built = BuiltFileVersion();
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->major, 6);
    EXPECT_EQ(built->minor, 1);
    EXPECT_EQ(built->release, 4);
    EXPECT_EQ(built->build, 160);
    EXPECT_STREQ(programversion::kText, "6.1.4.160");
    EXPECT_EQ(GetVersionText(), QStringLiteral("Version 6.1.4"));
    EXPECT_EQ(GetVersionText(), QStringLiteral("Version 6.1.4"));
}

// Every program says the same version.
TEST(VersionInfoTest, ProgramsSayTheBuildsVersion)
{
    // Each program is run with --version and must end with 0 and print its own name followed by
    // all four numbers.
    for (const char* program : {"pavrin-logo", "pavrin-gpi"}) {
        LoggedProcess run(std::string(PAVRIN_BIN_DIR) + "/" + program, {"--version"},
                          {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
        ASSERT_TRUE(run.Started()) << program;
        EXPECT_EQ(run.Wait(20000), 0) << program << run.Output();
        EXPECT_NE(run.Output().find(std::string(program) + " 6.1.4.160"), std::string::npos) << run.Output();
    }
}

}  // namespace
