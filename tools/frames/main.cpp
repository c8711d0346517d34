// pavrin-frames: runs one file through the path a logo takes, so that an
// operator can check a file before making a logo of it, and benchmarks and
// checks can use the decoding as a black box.
//
//   pavrin-frames [--squeeze] [--ring N] [--out DIR] FILE
//
// The file's extension chooses the source as it does for a logo
// (SourceKind.h; --help lists the extensions): an image sequence
// (TTGASource; a file without numbered neighbours is a sequence of one
// frame) or a clip (TAviSource, with its ".matte" clip when it has one) is
// run through the whole frame-source protocol: create, wait, take every
// frame, free. Any other file is a still picture, loaded as LoadGraphic
// loads it, with its matte and the squeeze. Prints the frame count, the
// size and the wall time of the protocol, and for a clip its own frame rate
// and length; --out writes the frames as DIR/frame00000.png, ... (the
// writing is not counted in the time) and, when standard error is a
// terminal and the work has taken over a second, shows how far it is.
//
// A file that a logo would show as the placeholder (no reader for its
// extension, damaged, a size over the readers' limits, or 0 frames) is
// reported in one line on standard error, and nothing else is printed.
// Exit status: 0 done; 1 no such file, a folder, an --out folder that cannot
// be made, or a frame that cannot be written; 2 usage; 3 the file would show
// the placeholder.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise: it
// shows no window, but the pictures' readers and writers need a GUI
// application.

#include "ProgramVersion.h"
#include "platform/Log.h"
#include "platform/RuntimeFolder.h"
#include "sources/AviSource.h"
#include "sources/PictureLoading.h"
#include "sources/SourceKind.h"
#include "sources/TGASource.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPlaceholder = 3;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "1 frame", "2 frames", "0 frames".
QString Count(long long n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

int Placeholder(const QString& file, const QString& why)
{
    std::fprintf(stderr, "pavrin-frames: %s would show the placeholder: %s\n", qPrintable(file), qPrintable(why));
    return kExitPlaceholder;
}

// The frames written into the --out folder, in order.
class FrameWriter {
public:
    explicit FrameWriter(const QString& dir) : dir_(dir) {}

    bool Active() const { return !dir_.isEmpty(); }
    // Writes the frame unless an earlier one failed; the time is counted.
    void Write(int index, const TBitmap32& frame)
    {
        if (!Active() || failed_)
            return;
        const auto start = Clock::now();
        const QString path = QDir(dir_).filePath(QStringLiteral("frame%1.png").arg(index, 5, 10, QLatin1Char('0')));
        // A read-only view of the pixels: saving copies nothing into them.
        const QImage image(reinterpret_cast<const uchar*>(frame.Bits()), frame.Width(), frame.Height(),
                           qsizetype(frame.Width()) * qsizetype(sizeof(Pixel32)), QImage::Format_ARGB32);
        if (!frame.Empty() && !image.save(path, "PNG")) {
            std::fprintf(stderr, "pavrin-frames: cannot write %s; no further frames are written\n", qPrintable(path));
            failed_ = true;
        } else {
            ++written_;
        }
        time_ += Clock::now() - start;
    }
    Clock::duration Time() const { return time_; }
    bool Failed() const { return failed_; }
    void Print() const
    {
        if (Active())
            std::printf("written: %s to %s in %.1f ms\n", qPrintable(Count(written_, "frame", "frames")),
                        qPrintable(dir_), Ms(time_));
    }

private:
    QString dir_;
    int written_ = 0;
    bool failed_ = false;
    Clock::duration time_{};
};

// "frame 12 of 250" on standard error while frames are written, when it is a
// terminal and the work has lasted over a second; rewritten in place at most
// ten times a second and cleared at the end.
class Progress {
public:
    Progress(bool wanted, Clock::time_point start, int total)
        : on_(wanted && ::isatty(STDERR_FILENO) == 1), start_(start), total_(total)
    {
    }
    ~Progress()
    {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Frame(int done)
    {
        if (!on_)
            return;
        const auto now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100)))
            return;
        std::fprintf(stderr, "\rpavrin-frames: frame %d of %d", done, total_);
        std::fflush(stderr);
        shown_ = true;
        last_ = now;
    }

private:
    bool on_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point last_;
    int total_;
};

// Runs a frame source through the protocol a logo button drives (create,
// wait, GetFrame of every frame, free) and prints what it gave. Each frame
// is read where the source keeps it (Current, valid until the next
// GetFrame), as the logo button reads a frame it does not keep: no copy.
// describe names the source while it still exists.
template <class Source>
int RunSource(std::unique_ptr<Source> source, const Clock::time_point start, const QString& file, const QString& out,
              const std::function<QStringList(const Source&)>& describe)
{
    if (!source->Failure().isEmpty() || source->FrameCount() <= 0)
        return Placeholder(file, source->Failure().isEmpty() ? QStringLiteral("it gives 0 frames") : source->Failure());

    FrameWriter writer(out);
    source->WaitFilled();
    const int count = source->FrameCount();
    {
        Progress progress(writer.Active(), start, count);
        for (int i = 0; i < count; ++i) {
            source->GetFrame(nullptr);
            writer.Write(i, source->Current());
            source->WaitFilled();
            progress.Frame(i + 1);
        }
    }
    const int width = source->Width(), height = source->Height();
    const QStringList description = describe(*source);
    source.reset();   // freeing the source (its loader stops) is part of the protocol
    const double ms = Ms(Clock::now() - start - writer.Time());

    std::printf("file: %s\n", qPrintable(file));
    for (const QString& line : description)
        std::printf("%s\n", qPrintable(line));
    std::printf("frames: %d\n", count);
    std::printf("size: %d x %d\n", width, height);
    std::printf("time: %.1f ms (%.1f frames/s)\n", ms, count * 1000.0 / ms);
    writer.Print();
    return writer.Failed() ? kExitFailed : kExitDone;
}

QString RingText(const TFrameSource& s)
{
    return QStringLiteral("ring of ") + Count(s.Ring() ? s.Ring()->Size() : 0, "entry", "entries");
}

int RunSequence(const QString& file, bool squeeze, int ring, const QString& out)
{
    const auto start = Clock::now();
    return RunSource<TTGASource>(std::make_unique<TTGASource>(file, squeeze, ring), start, file, out,
                                 [squeeze](const TTGASource& s) {
                                     return QStringList{QStringLiteral("source: image sequence (%1), %2, %3%4")
                                                            .arg(s.IsPNG() ? "PNG" : "TGA")
                                                            .arg(RingText(s))
                                                            .arg(Count(s.LoaderThreads(), "loader thread", "loader threads"))
                                                            .arg(squeeze ? ", squeezed" : "")};
                                 });
}

// "25 fps", "29.97 fps"; "an unknown frame rate".
QString RateText(const ClipRate& rate)
{
    if (!rate.Known())
        return QStringLiteral("an unknown frame rate");
    QString number = QString::number(rate.PerSecond(), 'f', 3);
    while (number.endsWith(QLatin1Char('0')))
        number.chop(1);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    return number + QStringLiteral(" fps");
}

QString DurationText(const ClipTime& duration)
{
    if (!duration.Valid() || duration.ticks <= 0)
        return QStringLiteral("an unknown length");
    const double seconds = double(duration.ticks) * double(duration.num) / double(duration.den);
    return QStringLiteral("%1 s").arg(seconds, 0, 'f', 3);
}

int RunClip(const QString& file, bool squeeze, int ring, const QString& out)
{
    const auto start = Clock::now();
    return RunSource<TAviSource>(std::make_unique<TAviSource>(file, squeeze, ring), start, file, out,
                                 [squeeze](const TAviSource& s) {
                                     const QString matte =
                                         s.MatteUsed()     ? QStringLiteral("matte ") + s.MatteName()
                                         : s.MatteWanted() ? QStringLiteral("matte %1 not usable, opaque").arg(s.MatteName())
                                                           : QStringLiteral("no matte");
                                     return QStringList{
                                         QStringLiteral("source: clip, %1, %2%3")
                                             .arg(RingText(s), matte, squeeze ? QStringLiteral(", squeezed") : QString()),
                                         QStringLiteral("clip: %1, %2, converted to %3 fps")
                                             .arg(RateText(s.SourceRate()), DurationText(s.Duration()))
                                             .arg(kClipFramesPerSecond)};
                                 });
}

int RunStill(const QString& file, bool squeeze, const QString& out)
{
    const auto start = Clock::now();
    TBitmap32 picture;
    QString why;
    if (!LoadPicture(file, picture, squeeze, &why))
        return Placeholder(file, why);
    const double ms = Ms(Clock::now() - start);
    std::printf("file: %s\n", qPrintable(file));
    std::printf("source: still picture%s\n", squeeze ? ", squeezed" : "");
    std::printf("frames: 1\n");
    std::printf("size: %d x %d\n", picture.Width(), picture.Height());
    std::printf("time: %.1f ms\n", ms);
    FrameWriter writer(out);
    writer.Write(0, picture);
    writer.Print();
    return writer.Failed() ? kExitFailed : kExitDone;
}

QString HelpDescription()
{
    return QStringLiteral(
               "Runs a picture, image-sequence or clip file through the path a logo takes and prints what a logo "
               "of it would show.\n"
               "\n"
               "The extension (any letter case) chooses the source:\n"
               "  stills:    %1\n"
               "  sequences: %2 (numbered files, e.g. logo0000.tga; a file without numbered neighbours is a "
               "sequence of 1 frame)\n"
               "  clips:     %3 (their frames are taken at %4 fps, whatever their own rate)\n"
               "\n"
               "Exit status:\n"
               "  0  done\n"
               "  1  no such file, a folder, an --out folder that cannot be made, or a frame that cannot be written\n"
               "  2  usage\n"
               "  3  the file would show the placeholder (no reader for its extension, a damaged file, a size\n"
               "     over the limits, or 0 frames); one line on standard error says why")
        .arg(StillExtensions().join(QLatin1Char(' ')), SequenceExtensions().join(QLatin1Char(' ')),
             ClipExtensions().join(QLatin1Char(' ')))
        .arg(kClipFramesPerSecond);
}

}   // namespace

int main(int argc, char** argv)
{
    InstallLogFormat();
    PrepareRuntimeFolder();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("pavrin-frames"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(programversion::kText));
    QCommandLineParser parser;
    parser.setApplicationDescription(HelpDescription());
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption squeezeOption(QStringLiteral("squeeze"), QStringLiteral("Squeeze by 0.703125 (an SD layer with 16:9)."));
    const QCommandLineOption ringOption(QStringLiteral("ring"),
                                        QStringLiteral("Ring entries of a sequence or clip, 1 to 255 (default 8)."),
                                        QStringLiteral("N"), QStringLiteral("8"));
    const QCommandLineOption outOption(QStringLiteral("out"),
                                       QStringLiteral("Write the frames as PNG files into DIR (made when missing); on a "
                                                      "terminal, show progress once the work lasts over a second."),
                                       QStringLiteral("DIR"));
    parser.addOptions({squeezeOption, ringOption, outOption});
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The picture, the first file of a sequence, or the clip."));
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "pavrin-frames: %s (see --help)\n", qPrintable(parser.errorText()));
        return kExitUsage;
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return kExitDone;
    }
    if (parser.isSet(versionOption)) parser.showVersion();

    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) {
        std::fprintf(stderr, "pavrin-frames: give exactly one file (see --help)\n");
        return kExitUsage;
    }
    bool ringOk = false;
    const int ring = parser.value(ringOption).toInt(&ringOk);
    if (!ringOk || ring < 1 || ring > 255) {
        std::fprintf(stderr, "pavrin-frames: --ring takes a whole number from 1 to 255, not \"%s\"\n",
                     qPrintable(parser.value(ringOption)));
        return kExitUsage;
    }
    const QString file = files.first();
    const QFileInfo info(file);
    if (info.isDir()) {
        std::fprintf(stderr, "pavrin-frames: %s is a folder, not a file\n", qPrintable(file));
        return kExitFailed;
    }
    if (!info.exists()) {
        std::fprintf(stderr, "pavrin-frames: no file named %s\n", qPrintable(file));
        return kExitFailed;
    }
    if (!info.isFile()) {
        std::fprintf(stderr, "pavrin-frames: %s is not a regular file\n", qPrintable(file));
        return kExitFailed;
    }
    const QString out = parser.value(outOption);
    if (parser.isSet(outOption) && (out.isEmpty() || !QDir().mkpath(out))) {
        std::fprintf(stderr, "pavrin-frames: cannot make the folder \"%s\"\n", qPrintable(out));
        return kExitFailed;
    }
    const bool squeeze = parser.isSet(squeezeOption);
    switch (SourceKindOf(file)) {
    case SourceKind::Sequence: return RunSequence(file, squeeze, ring, out);
    case SourceKind::Clip: return RunClip(file, squeeze, ring, out);
    case SourceKind::Still: break;
    }
    return RunStill(file, squeeze, out);
}
