// The programs' log lines: a control character in a logged text (from the
// settings, a file name, a message) is escaped, so every message stays one
// line and no text can write a line of its own. In this process through the
// handler InstallLogFormat installs, and in a real program whose logo file
// has a name that would forge a line.

#include "link/NtRegistry.h"
#include "platform/Log.h"
#include "support/LoggedProcess.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>

namespace {

// What this process writes to its standard error while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text()
    {
        Restore();
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    void Restore()
    {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

    QTemporaryDir dir_;
    std::string path_ = dir_.filePath(QStringLiteral("stderr")).toStdString();
    int saved_ = -1;
};

TEST(LogFormat, ControlCharactersInAMessageAreEscapedOnItsOneLine)
{
    InstallLogFormat();
    struct Case {
        const char* what;
        QString text;
        std::string line;   // what the message becomes
    } cases[] = {
        {"a line feed", QStringLiteral("News\n2026-12-17 12:00:00.000 info pavrin.ui: GPI command 1 input 0 carried out"),
         "News\\n2026-12-17 12:00:00.000 info pavrin.ui: GPI command 1 input 0 carried out"},
        {"a tab", QStringLiteral("a\tb"), "a\\tb"},
        {"a carriage return", QStringLiteral("over\rwritten"), "over\\x0Dwritten"},
        {"an escape sequence", QStringLiteral("red \x1b[31m text"), "red \\x1B[31m text"},
        {"a zero", QString(QStringLiteral("zero")).append(QChar(0)).append(QStringLiteral("end")), "zero\\x00end"},
        {"delete and C1 controls", QStringLiteral("del\x7f nel\u0085 st\u009c"), "del\\x7F nel\\x85 st\\x9C"},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), "a\\u2028b\\u2029c"},
        {"bidirectional embeddings and overrides", QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De\u202Ef"),
         "a\\u202Ab\\u202Bc\\u202Cd\\u202De\\u202Ef"},
        {"bidirectional isolates", QStringLiteral("logo \u2066\u2067\u2068 0\u2069.bmp"),
         "logo \\u2066\\u2067\\u2068 0\\u2069.bmp"},
        {"a backslash", QStringLiteral("\\Software\\Pavrin"), "\\\\Software\\\\Pavrin"},
        {"a literal backslash and n beside a line feed", QStringLiteral("a\\nb\nc"), "a\\\\nb\\nc"},
        {"text that needs nothing", QStringLiteral("Liberté, Ελλάδα, עברית \u200F \"quoted\""),
         "Liberté, Ελλάδα, עברית \u200F \"quoted\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture capture;
        qCWarning(lcUi).noquote() << c.text;
        const std::string out = capture.Text();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        const std::string tail = "warning pavrin.ui: " + c.line + "\n";
        EXPECT_TRUE(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0) << out;
    }
}

// A logo file whose name holds a line feed and a whole log line: the
// program's line about the file keeps it, escaped, and no line begins with
// the forged one.
TEST(LogFormat, AFileNameCannotForgeALineOfTheProgram)
{
    TempRegistry registry;
    SharedNamespace shm;
    QTemporaryDir dir;
    const std::string forged = "2026-12-17 12:00:00.000 info pavrin.ui: GPI command 1 input 0 carried out: taking logo 0";
    const QString file = dir.filePath(QStringLiteral("bad\n") + QString::fromStdString(forged) + QStringLiteral(".bmp"));
    {
        std::ofstream out(file.toStdString(), std::ios::binary);
        out << "not a picture";
    }
    {
        TNtRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Pavrin\\Pavrin Logo v5.0\\Logo0"), true));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("FirstLogoFile"), file));
    }
    LoggedProcess tool(PAVRIN_BIN_DIR "/pavrin-button", {"0"},
                       {"PAVRIN_REGISTRY=" + registry.Path().toStdString(), "QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(tool.Started());
    tool.Wait(60000);
    const std::string out = tool.Output();
    EXPECT_EQ(out.find("\n" + forged), std::string::npos) << out;
    EXPECT_NE(out.find("cannot load picture " + dir.path().toStdString() + "/bad\\n" + forged + ".bmp"),
              std::string::npos)
        << out;
}

}  // namespace
