// pavrin-frames as an engineer runs it: the built tool on files the tests
// make. Its exit codes and words: a file that would show the placeholder
// (exit 3, one line saying why), usage errors (2), a folder or a missing
// file (1); the extensions --help lists; counts that agree in number; a
// clip's own rate and length; FFmpeg's messages in the log's category; the
// progress of --out, on a terminal only.

#include "sources/SourceKind.h"
#include "support/ChildProcess.h"
#include "support/PictureFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The tool's path is fixed when the tests are built: PAVRIN_BIN_DIR is a string-literal macro
// joined to the file name, so the built tool must sit in that folder.
const QString kTool = QStringLiteral(PAVRIN_BIN_DIR "/pavrin-frames");

// The outcome of one run of the tool; code stays -1 when the tool crashed or did not exit
// normally, so a crash can never pass for exit code 0.
struct ToolRun {
    int code = -1;
    QString out;
    QString err;
};

// Each test gets its own temporary folder, removed with the fixture, and all files, clips and
// output folders of that test live in it.
class FramesToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runtime folder is made owner-only because Qt expects XDG_RUNTIME_DIR to have those
        // permissions and warns on standard error otherwise, which would break the tests that
        // compare standard error whole.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("runtime")));
        QFile::setPermissions(Path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Only joins the name to the test's folder; the file need not exist.
    QString Path(const QString& name) const { return dir_.filePath(name); }

    // A failed write is recorded but does not stop the test, and the path is returned either way,
    // so a later step fails with the file's name in the trace.
    QString Write(const QString& name, const QByteArray& bytes) const
    {
        EXPECT_TRUE(fixtures::WriteFile(Path(name), bytes)) << qPrintable(name);
        return Path(name);
    }

    // The environment of every run: a runtime folder of its own, the log
    // rules given (none: Qt's defaults).
    std::vector<std::string> Env(const QString& logRules = {}, const QString& pattern = {}) const
    {
        // Each entry is either "NAME=value", which sets a variable, or a bare "NAME", which Tool
        // removes from the inherited environment; so an empty rule or pattern clears whatever the
        // test runner's own environment had, leaving Qt's defaults.
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + Path(QStringLiteral("runtime")).toStdString(),
                                     "QT_QPA_PLATFORM=offscreen"};
        env.push_back(logRules.isEmpty() ? std::string("QT_LOGGING_RULES")
                                         : "QT_LOGGING_RULES=" + logRules.toStdString());
        env.push_back(pattern.isEmpty() ? std::string("QT_MESSAGE_PATTERN")
                                        : "QT_MESSAGE_PATTERN=" + pattern.toStdString());
        return env;
    }

    // Runs the built tool with the system environment changed by env, waiting up to two minutes;
    // if it has not finished by then, the expectation fails and the QProcess destructor kills it.
    ToolRun Tool(const QStringList& args, const std::vector<std::string>& env) const
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const std::string& change : env) {
            const QString c = QString::fromStdString(change);
            // Splitting at the first '=' keeps values that contain '=' intact:
            // "QT_LOGGING_RULES=pavrin.*=false" sets QT_LOGGING_RULES to "pavrin.*=false".
            const qsizetype eq = c.indexOf(QLatin1Char('='));
            if (eq < 0)
                e.remove(c);
            else
                e.insert(c.left(eq), c.mid(eq + 1));
        }
        p.setProcessEnvironment(e);
        p.start(kTool, args);
        EXPECT_TRUE(p.waitForFinished(120000)) << qPrintable(args.join(QLatin1Char(' ')));
        ToolRun r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // With the program's own log off: only what the tool itself says.
    ToolRun Quiet(const QStringList& args) const { return Tool(args, Env(QStringLiteral("pavrin.*=false"))); }

    // Tests that need clips skip, rather than fail, when no ffmpeg is found on PATH.
    static bool HaveFfmpeg() { return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty(); }

    // A clip made by the ffmpeg tool from its test pattern.
    QString Clip(const QString& name, const QString& rate, const QString& seconds, const QStringList& codec) const
    {
        // ffmpeg's lavfi test source makes a 64 x 36 picture at the given rate and length; the
        // rate is passed as text, so a fraction such as "30000/1001" works, and -y lets an
        // existing file be overwritten.
        QStringList args{"-v", "error", "-y", "-f", "lavfi",
                         "-i", QStringLiteral("testsrc=size=64x36:rate=%1:duration=%2").arg(rate, seconds)};
        // The codec options go before the output path, so that ffmpeg applies them to that output.
        args << codec << Path(name);
        EXPECT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), args), 0) << qPrintable(name);
        return Path(name);
    }

    QTemporaryDir dir_;
};

// --- what would show the placeholder -----------------------------------------------

QByteArray BmpWithWidth(int width)
{
    // A valid 4 x 4 BMP whose header width, a little-endian 32-bit field at byte 18, is then
    // overwritten, so the header claims a size the pixel data does not have.
    QByteArray bmp = fixtures::WriteBmp(fixtures::Pattern(4, 4, false));
    for (int i = 0; i < 4; ++i)
        bmp[18 + i] = char(std::uint8_t(width >> (8 * i)));
    return bmp;
}

// As for the BMP, but a TGA header holds its width as a little-endian 16-bit field at bytes 12 and
// 13: 20000 gives 0x20 then 0x4E.
QByteArray TgaWithWidth(int width)
{
    QByteArray tga = fixtures::WriteTga(fixtures::Pattern(4, 4, false));
    tga[12] = char(std::uint8_t(width));
    tga[13] = char(std::uint8_t(width >> 8));
    return tga;
}

// Names ending in digits, such as "damaged0000.png", are taken as the first file of a sequence,
// which is why their reason begins "its first file cannot be decoded"; an empty reason checks only
// the verdict prefix.
TEST_F(FramesToolTest, AFileThatWouldShowThePlaceholderExits3WithOneLineSayingWhy)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;   // the start of what the line says after the file's name
    };
    const Case cases[] = {
        {"logo.xyz", "some bytes", "no picture reader for the extension \".xyz\""},
        {"logo", "some bytes", "the name has no extension"},
        {"damaged.bmp", QByteArray("BM") + QByteArray(60, '\xFF'), ""},
        {"wide.bmp", BmpWithWidth(20000), "picture size 20000 x 4 exceeds"},
        {"damaged0000.png", "not a PNG at all", "its first file cannot be decoded: "},
        {"wide0000.tga", TgaWithWidth(20000), "its first file cannot be decoded: picture size 20000 x 4 exceeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = Write(QString::fromLatin1(c.name), c.bytes);
        const ToolRun r = Quiet({file});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.out, QString());
        const QString verdict = QStringLiteral("pavrin-frames: %1 would show the placeholder: ").arg(file);
        EXPECT_TRUE(r.err.startsWith(verdict + QLatin1String(c.reason))) << qPrintable(r.err);
        // Exactly one newline that is also the last character means standard error holds a single
        // line.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << qPrintable(r.err);
        EXPECT_TRUE(r.err.endsWith(QLatin1Char('\n')));
        // Longer than the verdict plus its newline means at least one character of reason follows,
        // even for the cases whose reason is empty.
        EXPECT_GT(r.err.size(), verdict.size() + 1) << "a reason is given";
    }
}

// Two clips that open badly: a valid raw AVI cut to its first 200 bytes, and one only 0.02 s long
// at 50 fps.
TEST_F(FramesToolTest, AClipWithoutFramesExits3WithOneLineSayingWhy)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "the ffmpeg tool is needed to make the clips";
    const QString whole = Clip(QStringLiteral("whole.avi"), QStringLiteral("25"), QStringLiteral("1"),
                               {"-c:v", "rawvideo", "-pix_fmt", "bgr24"});
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // read(200) keeps only the start of the file, so the cut clip has part of its header and no
    // pictures.
    const QString cut = Write(QStringLiteral("cut.avi"), in.read(200));   // the header cut short
    struct Case {
        QString file;
        const char* reason;
    };
    const Case cases[] = {
        {cut, "cannot be opened as a media file"},
        {Clip(QStringLiteral("short.avi"), QStringLiteral("50"), QStringLiteral("0.02"),
              {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}),
         "is shorter than 0.02 s, so it gives 0 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.file));
        const ToolRun r = Quiet({c.file});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.out, QString());
        // Only the start of the line is compared, so the tool may add detail after the reason.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("pavrin-frames: %1 would show the placeholder: %2")
                                         .arg(c.file, QLatin1String(c.reason))))
            << qPrintable(r.err);
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << qPrintable(r.err);
    }
}

// --- usage, folders and missing files -------------------------------------------------

TEST_F(FramesToolTest, UsageErrorsExit2AndFoldersAndMissingFilesExit1)
{
    // A valid still used as input; given to --out it is also a path that exists as a file, so no
    // folder can be made there.
    const QString still = Write(QStringLiteral("still.bmp"), fixtures::WriteBmp(fixtures::Pattern(4, 3, false)));
    struct Case {
        QStringList args;
        int code;
        QString err;   // the whole of standard error
    };
    // %1 is filled with the argument exactly as given, so "eight" and "-1" appear in the message
    // unchanged.
    const QString ringError = QStringLiteral("pavrin-frames: --ring takes a whole number from 1 to 255, not \"%1\"\n");
    // Standard error is compared whole, which relies on Quiet switching the program's own log off;
    // no files and two files both give the same usage message.
    const Case cases[] = {
        {{"--ring", "0", still}, 2, ringError.arg("0")},
        {{"--ring", "256", still}, 2, ringError.arg("256")},
        {{"--ring", "-1", still}, 2, ringError.arg("-1")},
        {{"--ring", "eight", still}, 2, ringError.arg("eight")},
        {{"--bogus", still}, 2, QStringLiteral("pavrin-frames: Unknown option 'bogus'. (see --help)\n")},
        {{}, 2, QStringLiteral("pavrin-frames: give exactly one file (see --help)\n")},
        {{still, still}, 2, QStringLiteral("pavrin-frames: give exactly one file (see --help)\n")},
        {{"--out", still, still}, 1, QStringLiteral("pavrin-frames: cannot make the folder \"%1\"\n").arg(still)},
        {{dir_.path()}, 1, QStringLiteral("pavrin-frames: %1 is a folder, not a file\n").arg(dir_.path())},
        {{Path("missing.png")}, 1, QStringLiteral("pavrin-frames: no file named %1\n").arg(Path("missing.png"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(QLatin1Char(' '))));
        const ToolRun r = Quiet(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, QString());
    }
    // The ends of the range are taken.
    for (const char* ring : {"1", "255"}) {
        SCOPED_TRACE(ring);
        const ToolRun r = Quiet({"--ring", ring, still});
        EXPECT_EQ(r.code, 0) << qPrintable(r.err);
    }
}

// Besides the tool's --help, this calls the source-kind functions directly in the test process, so
// the help text and the classification are checked against the same tables.
TEST_F(FramesToolTest, HelpListsTheExtensionsOfEachSourceFromTheLoadersTables)
{
    const ToolRun r = Quiet({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, QString());
    const QStringList stills = StillExtensions();
    // The tables themselves: every reader's extension is a still, a
    // sequence's or a clip's, and the two frame sources' are the known ones.
    EXPECT_EQ(SequenceExtensions(), (QStringList{".tga", ".png"}));
    EXPECT_EQ(ClipExtensions(), (QStringList{".avi", ".mov"}));
    EXPECT_TRUE(stills.contains(".jpg") && stills.contains(".bmp") && stills.contains(".psd"));
    EXPECT_FALSE(stills.contains(".png") || stills.contains(".tga"));
    // The stills line must match whole, ending in a newline; the sequences and clips lines are
    // checked only up to their opening parenthesis.
    EXPECT_TRUE(r.out.contains(QStringLiteral("  stills:    ") + stills.join(' ') + '\n')) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains(QStringLiteral("  sequences: .tga .png ("))) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains(QStringLiteral("  clips:     .avi .mov ("))) << qPrintable(r.out);
    // And the tool goes by them: a ".TGA" is a sequence, a ".Mov" a clip, a ".tiff" a still.
    EXPECT_EQ(SourceKindOf("/a/logo0001.TGA"), SourceKind::Sequence);
    EXPECT_EQ(SourceKindOf("/a.avi/logo.Mov"), SourceKind::Clip);
    EXPECT_EQ(SourceKindOf("/a.mov/logo.tiff"), SourceKind::Still);
    EXPECT_EQ(SourceKindOf("/a.mov/logo"), SourceKind::Still);
}

// --- what it prints --------------------------------------------------------------

TEST_F(FramesToolTest, CountsAgreeInNumber)
{
    // The two PNGs named pair0000 and pair0001 form a two-frame sequence that the tool is given by
    // its first name.
    const QString still = Write(QStringLiteral("still.bmp"), fixtures::WriteBmp(fixtures::Pattern(6, 4, false)));
    const QString one = Write(QStringLiteral("single.png"), fixtures::WritePng(fixtures::Pattern(6, 4)));
    const QString two = Write(QStringLiteral("pair0000.png"), fixtures::WritePng(fixtures::Pattern(6, 4)));
    Write(QStringLiteral("pair0001.png"), fixtures::WritePng(fixtures::Pattern(6, 4)));
    struct Case {
        QStringList args;
        QStringList lines;   // each appears as a whole line
        int written;         // frame files expected in the out folder
    };
    const Case cases[] = {
        {{still}, {"source: still picture", "frames: 1", "size: 6 x 4"}, 0},
        {{"--out", Path("o1"), still}, {"frames: 1", "written: 1 frame to " + Path("o1") + " in "}, 1},
        {{"--ring", "1", "--out", Path("o2"), one},
         {"source: image sequence (PNG), ring of 1 entry, 1 loader thread", "frames: 1",
          "written: 1 frame to " + Path("o2") + " in "},
         1},
        {{"--ring", "2", "--out", Path("o3"), two},
         {"frames: 2", "written: 2 frames to " + Path("o3") + " in "}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(' ')));
        const ToolRun r = Quiet(c.args);
        ASSERT_EQ(r.code, 0) << qPrintable(r.err);
        const QStringList lines = r.out.split('\n');
        for (const QString& want : c.lines) {
            // A wanted line ending in " in " is matched as a prefix, because a time follows it;
            // any other must equal a whole line.
            const bool whole = !want.endsWith(QStringLiteral(" in "));
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
                return whole ? l == want : l.startsWith(want);
            })) << qPrintable(want) << "\nin:\n" << qPrintable(r.out);
        }
        if (c.written > 0) {
            // The output folder is the argument after --out, and only files in it are counted.
            EXPECT_EQ(QDir(c.args[c.args.indexOf("--out") + 1]).entryList(QDir::Files).size(), c.written);
        }
    }
}

// The expected counts are the clip's length times 25, rounded down: 1.000 s gives 25, 1.001 s
// gives 25.025 and so 25, and 0.5 s gives 12.5 and so 12.
TEST_F(FramesToolTest, AClipSaysItsOwnRateAndLengthAndThatItIsConvertedTo25Fps)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "the ffmpeg tool is needed to make the clips";
    const QStringList raw{"-c:v", "rawvideo", "-pix_fmt", "bgr24"};
    struct Case {
        QString clip;
        const char* line;
        const char* frames;
    };
    const Case cases[] = {
        {Clip("thirty.avi", "30", "1", raw), "clip: 30 fps, 1.000 s, converted to 25 fps", "frames: 25"},
        {Clip("ntsc.avi", "30000/1001", "1.001", raw), "clip: 29.97 fps, 1.001 s, converted to 25 fps", "frames: 25"},
        {Clip("half.avi", "24", "0.5", raw), "clip: 24 fps, 0.500 s, converted to 25 fps", "frames: 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.clip));
        const ToolRun r = Quiet({c.clip});
        ASSERT_EQ(r.code, 0) << qPrintable(r.err);
        const QStringList lines = r.out.split('\n');
        EXPECT_TRUE(lines.contains(QLatin1String(c.line))) << qPrintable(r.out);
        EXPECT_TRUE(lines.contains(QLatin1String(c.frames))) << qPrintable(r.out);
        EXPECT_TRUE(lines.contains(QStringLiteral("source: clip, ring of 8 entries, no matte"))) << qPrintable(r.out);
    }
}

// A clip of MPEG-4 pictures with a key picture every 5 frames, part of it overwritten so that the
// decoder reports errors while the tool still exits 0.
TEST_F(FramesToolTest, FfmpegMessagesGoThroughTheSourcesCategory)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "the ffmpeg tool is needed to make the clips";
    // MPEG-4 pictures with a stretch of their data overwritten: the decoder
    // complains, and conceals.
    const QString clip = Clip(QStringLiteral("damaged.avi"), QStringLiteral("30"), QStringLiteral("1"),
                              {"-c:v", "mpeg4", "-g", "5"});
    QFile f(clip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The overwritten span starts at the middle and is 3000 bytes long; a file over 9000 bytes
    // keeps the span inside the file, with undamaged data on both sides.
    ASSERT_GT(bytes.size(), 9000);
    for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i)
        bytes[i] = '\x55';
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();

    // The message pattern puts each log line's category in angle brackets, so any line on standard
    // error that does not start with '<' was written outside Qt's logging.
    const ToolRun r = Tool({clip}, Env({}, QStringLiteral("<%{category}> %{message}")));
    EXPECT_EQ(r.code, 0) << qPrintable(r.err);
    int fromFfmpeg = 0;
    // Skipping empty parts drops the empty piece after the final newline.
    for (const QString& line : r.err.split('\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.startsWith('<')) << "a line outside the log: " << qPrintable(line);
        if (line.startsWith(QStringLiteral("<pavrin.sources> ffmpeg ")))
            ++fromFfmpeg;
    }
    EXPECT_GT(fromFfmpeg, 0) << qPrintable(r.err);
}

// --- progress ----------------------------------------------------------------------

// Runs the tool with its standard output and error on a terminal (a pty);
// everything it wrote there.
std::string RunOnTerminal(const QStringList& args, const std::vector<std::string>& env, int* code)
{
    // The tool gets the slave side of a pseudo-terminal as its output, so it sees a terminal; the
    // test reads what it wrote from the master side.
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pty";
        return {};
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv;
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    // The child is given the environment changes and the slave descriptor.
    ChildProcess child(kTool.toStdString(), argv, ChildProcess::Options{env, slave});
    ::close(slave);
    // The parent's copy of the slave must be closed first: only when every slave descriptor is
    // closed does reading the master fail once the tool ends; otherwise the loop would run until
    // its two-minute deadline.
    std::string text;
    // Polling for 100 ms at a time lets the deadline be checked even when the tool writes nothing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;   // EIO: the tool has ended and closed the terminal
            text.append(buffer, std::size_t(n));
        }
    }
    ::close(master);
    *code = child.Wait(10000);
    return text;
}

// The milliseconds the tool reports: the protocol's time and the writing's.
double ReportedWork(const std::string& output)
{
    const QString text = QString::fromStdString(output);
    const auto time = QRegularExpression(QStringLiteral("time: ([0-9.]+) ms")).match(text);
    // The '.' does not match a newline here, so the time is taken from the same line as
    // "written:".
    const auto writing = QRegularExpression(QStringLiteral("written: .* in ([0-9.]+) ms")).match(text);
    if (!time.hasMatch() || !writing.hasMatch())
        return -1;
    return time.captured(1).toDouble() + writing.captured(1).toDouble();
}

// The twenty names are links to one 1920 x 1080 PNG, so the sequence costs one picture's space
// while the tool decodes and writes twenty frames.
TEST_F(FramesToolTest, OutShowsProgressOnATerminalOnceTheWorkLastsOverASecond)
{
    // Twenty full-HD frames (one file under twenty names): writing them as
    // PNG takes a few seconds, which the progress is for.
    const QString picture = Write(QStringLiteral("picture.png"), fixtures::WritePng(fixtures::Pattern(1920, 1080, false)));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(QFile::link(picture, Path(QStringLiteral("frames%1.png").arg(i, 2, 10, QLatin1Char('0')))));
    const QString first = Path(QStringLiteral("frames00.png"));
    const std::string progress = "pavrin-frames: frame ";

    int code = -1;
    const std::string onTerminal = RunOnTerminal({"--out", Path("terminal"), first}, Env(), &code);
    EXPECT_EQ(code, 0) << onTerminal;
    const double work = ReportedWork(onTerminal);
    ASSERT_GT(work, 0) << onTerminal;
    // Whether the work took over a second is the tool's own clock's say;
    // close to the second either answer is right.
    if (work > 1100) {
        EXPECT_NE(onTerminal.find(progress), std::string::npos) << onTerminal;
        EXPECT_NE(onTerminal.find(" of 20"), std::string::npos) << onTerminal;
    } else if (work < 900) {
        EXPECT_EQ(onTerminal.find(progress), std::string::npos) << onTerminal;
    }

    // Not on a terminal: never.
    const ToolRun piped = Tool({"--out", Path("piped"), first}, Env());
    EXPECT_EQ(piped.code, 0) << qPrintable(piped.err);
    EXPECT_FALSE(piped.err.contains(QString::fromStdString(progress))) << qPrintable(piped.err);
    EXPECT_FALSE(piped.err.contains('\r'));
    EXPECT_TRUE(piped.out.contains(QStringLiteral("written: 20 frames to "))) << qPrintable(piped.out);
}

}   // namespace
