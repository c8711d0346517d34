// bench-decoding: our frame sources against the ffmpeg tool, whole process
// against whole process, both started cold (a fresh process for every run)
// on the same files, in the same run.
//
// Fixtures, made in a temporary folder (or in --keep DIR, and reused from
// there on the next run):
//   png     100 full-HD RGBA PNG files with varying alpha (f0000.png ...)
//   tga     the same pictures as run-length 32-bit Targa files
//   qtrle   10 s of 1080p at 25 fps, QuickTime Animation, ARGB, varying alpha
//   h264    the same length, H.264 (libx264, preset medium), 4:2:0, BT.709
//   prores  the same length, ProRes 4444 (prores_ks), 12-bit, varying alpha,
//           BT.709
// The clips are ffmpeg's testsrc2 (moving colour bars, a gradient, noise),
// the alpha a moving diagonal ramp in 16 steps.
//
// For each fixture, with one untimed run of each side first (it checks that
// both give every frame at 1920 x 1080 and brings the files into the page
// cache), then N rounds, each running in turn:
//   ours:    pavrin-frames FILE (a sequence's first file), output discarded
//   base:    with --baseline, another pavrin-frames (an older build) the same way
//   ffmpeg:  ffmpeg -v error -i FILE -pix_fmt bgra -f null -
//            (a sequence: -i DIR/f%04d.png or .tga)
//   decode:  ffmpeg -v error -i FILE -f null -, the decoders alone (no
//            conversion): the limit of any program built on them
// Each child's wall time, processor time and peak resident memory are its
// own (wait4; ChildLauncher.h). Medians over the rounds. All of it twice: on
// every processor (skipped below 8) and with the children bound to the
// first two (as taskset -c 0,1 does).
//
// Figures and targets, per fixture and processor count:
//   speed   ffmpeg's wall time / ours: at least 1.2 on 8 processors (or
//           more), at least 1.0 on 2
//   limit   our wall time / the decode alone: at most 1.10 on 8 processors
//           (or more); given without a target on 2
//   CPU     our processor seconds / ffmpeg's: at most 1.1
//   memory  our peak resident memory at most ffmpeg's plus the ring's frames
//           (8 x width x height x 4 bytes); the difference is also given in
//           full-HD frames
//   base    with --baseline: its wall time, processor time and memory, and
//           our wall time / its (no target)
// Beside them, our warm time: the protocol pavrin-frames runs (make the
// source with a ring of 8, wait, take every frame, free it) inside this
// process, bound to the pass's processors; one warm-up, then the median of N.
//
//   bench-decoding [--runs N] [--only png|tga|qtrle|h264|prores]...
//                  [--cores all|2|both] [--keep DIR] [--baseline PROGRAM]
// --runs: rounds per fixture (default 5); --only: these fixtures (repeatable,
// or a comma list); --cores: which passes (default both); --baseline: a
// second pavrin-frames to compare with in the same rounds.
// pavrin-frames is taken from this program's own folder.
// Exit status: 0 the benchmark ran (a target not met is reported, not an
// error); 1 a run or a fixture failed, or the ffmpeg tool or pavrin-frames is
// missing; 2 usage.

#include "BenchFigures.h"
#include "ChildLauncher.h"
#include "SequenceFixtures.h"
#include "sources/AviSource.h"
#include "sources/ClipTime.h"
#include "sources/TGASource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using bench::ChildLauncher;
using bench::Median;
using bench::Ms;
using Clock = std::chrono::steady_clock;

constexpr int kRing = 8;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kSequenceFrames = 100;
constexpr int kClipSeconds = 10;
constexpr int kClipFrames = kClipSeconds * kClipFramesPerSecond;
constexpr double kFrameBytes = double(kWidth) * kHeight * 4;
constexpr double kSpeedTargetAll = 1.2, kSpeedTargetTwo = 1.0, kCpuTarget = 1.1, kLimitTarget = 1.10;
constexpr int kChildLimitSeconds = 600;

enum class Kind { Sequence, Clip };

struct Fixture {
    const char* key;     // the name --only takes
    const char* title;
    Kind kind;
    bench::SequenceFormat format;        // sequences
    std::vector<std::string> encode;     // clips: ffmpeg's arguments between the inputs and the file
    bool alpha;                          // clips: the alpha input and graph come first
};

// The alpha plane of the clips with alpha: a diagonal ramp of 16 steps that
// moves with the frame number, made small by geq and enlarged without
// smoothing (the steps stay sharp, so run-length coding still finds runs),
// merged into testsrc2's picture.
const std::string kAlphaGraph =
    "[1:v]format=gray,geq=lum='mod(trunc((X+Y+N*1.5)/8)*16,256)',scale=1920:1080:flags=neighbor[alpha];"
    "[0:v]format=rgba[picture];[picture][alpha]alphamerge";
// RGB to limited-range BT.709 luma and chroma, labelled so on every frame and
// in the stream, so that both sides convert back with the same matrix.
const std::string kToBt709 = "scale=out_color_matrix=bt709:out_range=tv";
const std::string kLabelBt709 = "setparams=range=tv:colorspace=bt709:color_primaries=bt709:color_trc=bt709";
const std::vector<std::string> kTagsBt709{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                          "-movflags", "+write_colr"};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Fixture> AllFixtures()
{
    using bench::SequenceFormat;
    return {
        {"png", "100 PNG files", Kind::Sequence, SequenceFormat::Png, {}, false},
        {"tga", "100 RLE TGA files", Kind::Sequence, SequenceFormat::Tga, {}, false},
        {"qtrle", "QuickTime Animation", Kind::Clip, SequenceFormat::Png,
         {"-filter_complex", kAlphaGraph + ",format=argb", "-c:v", "qtrle", "-pix_fmt", "argb"}, true},
        {"h264", "H.264 4:2:0", Kind::Clip, SequenceFormat::Png,
         Joined({"-vf", kToBt709 + ",format=yuv420p," + kLabelBt709, "-c:v", "libx264", "-preset", "medium", "-pix_fmt",
                 "yuv420p"},
                kTagsBt709),
         false},
        {"prores", "ProRes 4444", Kind::Clip, SequenceFormat::Png,
         Joined({"-filter_complex", kAlphaGraph + "," + kToBt709 + ",format=yuva444p12le," + kLabelBt709, "-c:v",
                 "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p12le"},
                kTagsBt709),
         true},
    };
}

std::string Str(const QString& s) { return s.toStdString(); }

// Where a fixture lives in root: a sequence's folder, or the clip.
QString FixturePath(const Fixture& f, const QString& root)
{
    const QString name = QString::fromLatin1(f.key);
    return QDir(root).filePath(f.kind == Kind::Clip ? name + QStringLiteral(".mov") : name);
}

// The file pavrin-frames is given: a sequence's first file, or the clip.
QString OursFile(const Fixture& f, const QString& root)
{
    return f.kind == Kind::Sequence ? bench::SequenceFile(FixturePath(f, root), 0, f.format) : FixturePath(f, root);
}

QString FfmpegInput(const Fixture& f, const QString& root)
{
    return f.kind == Kind::Sequence ? bench::SequencePattern(FixturePath(f, root), f.format) : FixturePath(f, root);
}

int ExpectedFrames(const Fixture& f) { return f.kind == Kind::Sequence ? kSequenceFrames : kClipFrames; }

// The first lines of a child's standard error, joined, for a failure line.
std::string FirstLines(const QString& path, int lines = 3)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::string text;
    for (int i = 0; i < lines && !file.atEnd(); ++i) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty())
            text += (text.empty() ? "" : " / ") + line.toStdString();
    }
    return text;
}

// What the tools share: the launcher, the programs, a folder for the
// children's output.
struct Tools {
    ChildLauncher& launcher;
    std::string ffmpeg;
    std::string frames;   // pavrin-frames
    std::string baseline;   // --baseline, or empty
    QString logs;

    QString Log(const char* name) const { return QDir(logs).filePath(QString::fromLatin1(name)); }

    // Runs argv; empty when it succeeded, else what went wrong with the
    // first lines of its standard error.
    std::string RunQuietly(const std::vector<std::string>& argv) const
    {
        ChildLauncher::Request request;
        request.argv = argv;
        request.err = Str(Log("make.err"));
        request.limitSeconds = kChildLimitSeconds;
        const ChildLauncher::Result r = launcher.Run(request);
        if (r.Succeeded())
            return {};
        const std::string lines = FirstLines(Log("make.err"));
        return r.Words() + (lines.empty() ? "" : ": " + lines);
    }
};

// Makes the fixture in root unless it is there: written under a ".part"
// name and renamed when complete, so a broken-off run leaves nothing that a
// later one would take as made. Empty when it is there, else why not.
std::string MakeFixture(const Fixture& f, const QString& root, const Tools& tools, bool* reused)
{
    const QString path = FixturePath(f, root);
    *reused = QFileInfo::exists(path);
    if (*reused)
        return {};
    if (f.kind == Kind::Sequence) {
        const QString part = path + QStringLiteral(".part");
        QDir(part).removeRecursively();
        if (!QDir().mkpath(part) || !bench::WriteSequence(part, kSequenceFrames, f.format))
            return "cannot write the files in " + Str(part);
        if (!QDir().rename(part, path))
            return "cannot rename " + Str(part);
        return {};
    }
    const QString part = QDir(root).filePath(QString::fromLatin1(f.key) + QStringLiteral(".part.mov"));
    const std::string source = "testsrc2=s=1920x1080:r=25:d=" + std::to_string(kClipSeconds);
    std::vector<std::string> argv{tools.ffmpeg, "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", source};
    if (f.alpha)
        argv = Joined(argv, {"-f", "lavfi", "-i", "color=c=black:s=240x135:r=25:d=" + std::to_string(kClipSeconds)});
    argv = Joined(argv, f.encode);
    argv.push_back(Str(part));
    if (std::string why = tools.RunQuietly(argv); !why.empty())
        return "ffmpeg could not make it: " + why;
    QFile::remove(path);
    if (!QFile::rename(part, path))
        return "cannot rename " + Str(part);
    return {};
}

// A pass: the children's processors (empty: all of this process's).
struct Pass {
    std::string name;       // "8 CPUs", "2 CPUs (0,1)"
    int processors;
    std::vector<int> cpus;
    double speedTarget;
    bool limitTarget;   // ours / the decode alone is held to kLimitTarget
};

// The figures of one side, one entry per run.
struct Side {
    std::vector<double> wallMs, cpuSeconds, peakMiB;
    void Add(const ChildLauncher::Result& r)
    {
        wallMs.push_back(r.wallMs);
        cpuSeconds.push_back(r.cpuSeconds);
        peakMiB.push_back(double(r.peakKiB) / 1024.0);
    }
};

// One fixture on one pass: the medians, or why it failed.
struct Line {
    std::string fixture;
    const Pass* pass = nullptr;
    std::string failure;   // empty: it ran
    std::string load;      // the load average after its runs
    double oursMs = 0, ffMs = 0, oursCpu = 0, ffCpu = 0, oursMiB = 0, ffMiB = 0, warmMs = 0;
    double decMs = 0, decCpu = 0, decMiB = 0;
    double baseMs = 0, baseCpu = 0, baseMiB = 0;   // with --baseline
    double speed = 0, limit = 0, cpu = 0, extraFrames = 0;
    bool speedMet = false, limitMet = false, cpuMet = false, memoryMet = false;
};

std::vector<std::string> OursArgv(const std::string& program, const Fixture& f, const QString& root)
{
    return {program, Str(OursFile(f, root))};
}

// ffmpeg's decode to BGRA, or with decodeOnly its decode alone.
std::vector<std::string> FfmpegArgv(const Tools& tools, const Fixture& f, const QString& root, bool decodeOnly = false,
                                     const std::optional<QString>& progress = std::nullopt)
{
    std::vector<std::string> argv{tools.ffmpeg, "-v", "error"};
    if (progress)
        argv = Joined(argv, {"-progress", Str(*progress)});
    argv = Joined(argv, {"-i", Str(FfmpegInput(f, root))});
    if (!decodeOnly)
        argv = Joined(argv, {"-pix_fmt", "bgra"});
    return Joined(argv, {"-f", "null", "-"});
}

// Runs one child of a pass; empty when it succeeded, else the failure.
std::string RunChild(const Tools& tools, const Pass& pass, const std::vector<std::string>& argv, const char* who,
                     ChildLauncher::Result* result, const QString& out = QStringLiteral("/dev/null"))
{
    ChildLauncher::Request request;
    request.argv = argv;
    request.cpus = pass.cpus;
    request.out = Str(out);
    request.err = Str(tools.Log("run.err"));
    request.limitSeconds = kChildLimitSeconds;
    *result = tools.launcher.Run(request);
    if (result->Succeeded())
        return {};
    const std::string lines = FirstLines(tools.Log("run.err"));
    return std::string(who) + ": " + result->Words() + (lines.empty() ? "" : ": " + lines);
}

// The value after "key" on the last line of a file that starts with it.
std::optional<long> LastValue(const QString& path, const QByteArray& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<long> value;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith(key)) {
            bool ok = false;
            const long v = line.mid(key.size()).trimmed().toLong(&ok);
            if (ok)
                value = v;
        }
    }
    return value;
}

// The untimed first run of each side: both must give every frame, ours at
// the full size. Empty when they do.
std::string CheckRuns(const Tools& tools, const Pass& pass, const Fixture& f, const QString& root)
{
    const int expected = ExpectedFrames(f);
    ChildLauncher::Result r;
    const QString oursOut = tools.Log("ours.out");
    for (const std::string& program : {tools.frames, tools.baseline}) {
        if (program.empty())
            continue;
        if (std::string why = RunChild(tools, pass, OursArgv(program, f, root), program.c_str(), &r, oursOut);
            !why.empty())
            return why;
        const std::optional<long> frames = LastValue(oursOut, "frames:");
        if (frames != expected)
            return program + " gave " + (frames ? std::to_string(*frames) : std::string("no count of")) +
                   " frames, not " + std::to_string(expected);
        QFile out(oursOut);
        const QByteArray size = "size: " + QByteArray::number(kWidth) + " x " + QByteArray::number(kHeight) + "\n";
        if (!out.open(QIODevice::ReadOnly) || !out.readAll().contains(size))
            return program + " did not give " + std::to_string(kWidth) + " x " + std::to_string(kHeight);
    }
    for (const bool decodeOnly : {false, true}) {
        const QString progress = tools.Log("ffmpeg.progress");
        QFile::remove(progress);
        if (std::string why = RunChild(tools, pass, FfmpegArgv(tools, f, root, decodeOnly, progress), "ffmpeg", &r);
            !why.empty())
            return why;
        const std::optional<long> ffFrames = LastValue(progress, "frame=");
        if (ffFrames != expected)
            return "ffmpeg read " + (ffFrames ? std::to_string(*ffFrames) : std::string("an unknown count of")) +
                   " frames, not " + std::to_string(expected);
    }
    return {};
}

// While it lives, this thread (and the threads it starts) runs on the given
// processors; none given: unchanged.
class ScopedAffinity {
public:
    explicit ScopedAffinity(const std::vector<int>& cpus)
    {
        if (cpus.empty() || sched_getaffinity(0, sizeof old_, &old_) != 0)
            return;
        const cpu_set_t set = bench::CpuSetOf(cpus);
        applied_ = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~ScopedAffinity()
    {
        if (applied_)
            sched_setaffinity(0, sizeof old_, &old_);
    }
    ScopedAffinity(const ScopedAffinity&) = delete;
    ScopedAffinity& operator=(const ScopedAffinity&) = delete;

private:
    cpu_set_t old_{};
    bool applied_ = false;
};

// The protocol pavrin-frames runs on a sequence or clip (RunSource in
// tools/frames/main.cpp) in this process: make the source, wait, FrameCount
// times GetFrame and wait, each frame read where the source keeps it
// (Current, no copy), free the source. Its wall time in ms, from before the
// source is made to after it is freed; NaN (and why) when it gives no frames
// or another count.
template <class Source>
double WarmProtocolMs(const QString& file, int expected, std::string* why)
{
    const auto start = Clock::now();
    auto source = std::make_unique<Source>(file, false, kRing);
    if (!source->Failure().isEmpty() || source->FrameCount() != expected) {
        *why = "the source gives " + std::to_string(source->FrameCount()) + " frames" +
               (source->Failure().isEmpty() ? std::string() : ": " + Str(source->Failure()));
        return NAN;
    }
    source->WaitFilled();
    const int count = source->FrameCount();
    for (int i = 0; i < count; ++i) {
        source->GetFrame(nullptr);
        if (source->Current().Width() != kWidth) {
            *why = "frame " + std::to_string(i) + " is not " + std::to_string(kWidth) + " wide";
            return NAN;
        }
        source->WaitFilled();
    }
    source.reset();
    return Ms(Clock::now() - start);
}

// Our warm time on a pass: one warm-up, then the median of runs; NaN (and
// why) when a run failed.
double WarmMs(const Fixture& f, const QString& root, const Pass& pass, int runs, std::string* why)
{
    const ScopedAffinity affinity(pass.cpus);
    const QString file = OursFile(f, root);
    std::vector<double> ms;
    for (int i = 0; i <= runs; ++i) {
        const double t = f.kind == Kind::Sequence ? WarmProtocolMs<TTGASource>(file, ExpectedFrames(f), why)
                                                  : WarmProtocolMs<TAviSource>(file, ExpectedFrames(f), why);
        if (std::isnan(t))
            return NAN;
        if (i > 0)
            ms.push_back(t);
    }
    return Median(ms);
}

Line Measure(const Tools& tools, const Pass& pass, const Fixture& f, const QString& root, int runs)
{
    Line line;
    line.fixture = f.key;
    line.pass = &pass;
    if (std::string why = CheckRuns(tools, pass, f, root); !why.empty()) {
        line.failure = "check run: " + why;
        return line;
    }
    Side ours, base, ff, dec;
    struct Turn {
        std::vector<std::string> argv;
        const char* who;
        Side* side;
    };
    std::vector<Turn> turns{{OursArgv(tools.frames, f, root), "pavrin-frames", &ours}};
    if (!tools.baseline.empty())
        turns.push_back({OursArgv(tools.baseline, f, root), "the baseline", &base});
    turns.push_back({FfmpegArgv(tools, f, root), "ffmpeg", &ff});
    turns.push_back({FfmpegArgv(tools, f, root, true), "ffmpeg decode only", &dec});
    for (int i = 0; i < runs; ++i)
        for (const Turn& turn : turns) {
            ChildLauncher::Result r;
            if (std::string why = RunChild(tools, pass, turn.argv, turn.who, &r); !why.empty()) {
                line.failure = "run " + std::to_string(i + 1) + ": " + why;
                return line;
            }
            turn.side->Add(r);
        }
    std::string why;
    line.warmMs = WarmMs(f, root, pass, runs, &why);
    if (std::isnan(line.warmMs)) {
        line.failure = "warm run in this process: " + why;
        return line;
    }
    line.oursMs = Median(ours.wallMs);
    line.ffMs = Median(ff.wallMs);
    line.oursCpu = Median(ours.cpuSeconds);
    line.ffCpu = Median(ff.cpuSeconds);
    line.oursMiB = Median(ours.peakMiB);
    line.ffMiB = Median(ff.peakMiB);
    line.load = bench::LoadAverages();
    line.decMs = Median(dec.wallMs);
    line.decCpu = Median(dec.cpuSeconds);
    line.decMiB = Median(dec.peakMiB);
    if (!base.wallMs.empty()) {
        line.baseMs = Median(base.wallMs);
        line.baseCpu = Median(base.cpuSeconds);
        line.baseMiB = Median(base.peakMiB);
    }
    line.speed = line.ffMs / line.oursMs;
    line.limit = line.oursMs / line.decMs;
    line.limitMet = !pass.limitTarget || line.limit <= kLimitTarget;
    line.cpu = line.oursCpu / line.ffCpu;
    line.extraFrames = (line.oursMiB - line.ffMiB) * 1024.0 * 1024.0 / kFrameBytes;
    line.speedMet = line.speed >= pass.speedTarget;
    line.cpuMet = line.cpu <= kCpuTarget;
    line.memoryMet = line.extraFrames <= kRing;
    return line;
}

// "1.05 (<= 1.10 met)", or without a target "1.31 (no target)".
std::string LimitWords(const Line& l)
{
    char text[48];
    if (l.pass->limitTarget)
        std::snprintf(text, sizeof text, "%.2f (<= %.2f %s)", l.limit, kLimitTarget, bench::Verdict(l.limitMet));
    else
        std::snprintf(text, sizeof text, "%.2f (no target)", l.limit);
    return text;
}

void PrintLine(const Line& l)
{
    if (!l.failure.empty()) {
        std::printf("%-7s %-13s FAILED: %s\n", l.fixture.c_str(), l.pass->name.c_str(), l.failure.c_str());
        std::fflush(stdout);
        return;
    }
    std::printf("%-7s %-13s ours %6.0f ms %6.2f s CPU %5.0f MiB | ffmpeg %6.0f ms %6.2f s CPU %5.0f MiB | "
                "decode only %6.0f ms %6.2f s CPU %5.0f MiB\n",
                l.fixture.c_str(), l.pass->name.c_str(), l.oursMs, l.oursCpu, l.oursMiB, l.ffMs, l.ffCpu, l.ffMiB,
                l.decMs, l.decCpu, l.decMiB);
    std::printf("%-7s %-13s speed %.2f (>= %.1f %s), ours / decode only %s, CPU %.2f (<= %.1f %s), "
                "memory %+.0f MiB = %+.1f frames (<= +%d %s) | warm %.0f ms | load %s\n",
                "", "", l.speed, l.pass->speedTarget, bench::Verdict(l.speedMet), LimitWords(l).c_str(), l.cpu,
                kCpuTarget, bench::Verdict(l.cpuMet), l.oursMiB - l.ffMiB, l.extraFrames, kRing,
                bench::Verdict(l.memoryMet), l.warmMs, l.load.c_str());
    if (l.baseMs > 0)
        std::printf("%-7s %-13s baseline %6.0f ms %6.2f s CPU %5.0f MiB | ours / baseline %.2f\n", "", "", l.baseMs,
                    l.baseCpu, l.baseMiB, l.oursMs / l.baseMs);
    std::fflush(stdout);
}

void PrintSummary(const std::vector<Line>& lines)
{
    std::printf("\nsummary (medians; speed = ffmpeg's wall time / ours, limit = ours / ffmpeg's decode alone,\n"
                "CPU = our processor time / ffmpeg's, memory = our peak RSS - ffmpeg's in full-HD frames,\n"
                "target at most the ring's %d)\n",
                kRing);
    std::printf("%-7s %-13s %8s %10s %9s %8s %-8s %6s %-8s %6s %-8s %8s %-8s %8s %8s\n", "fixture", "processors",
                "ours ms", "ffmpeg ms", "decode ms", "speed", "", "limit", "", "CPU", "", "memory", "", "warm ms",
                "base ms");
    int met = 0, notMet = 0, failed = 0;
    for (const Line& l : lines) {
        if (!l.failure.empty()) {
            std::printf("%-7s %-13s FAILED\n", l.fixture.c_str(), l.pass->name.c_str());
            ++failed;
            continue;
        }
        std::printf("%-7s %-13s %8.0f %10.0f %9.0f %8.2f %-8s %6.2f %-8s %6.2f %-8s %+8.1f %-8s %8.0f %8.0f\n",
                    l.fixture.c_str(), l.pass->name.c_str(), l.oursMs, l.ffMs, l.decMs, l.speed,
                    bench::Verdict(l.speedMet), l.limit, l.pass->limitTarget ? bench::Verdict(l.limitMet) : "",
                    l.cpu, bench::Verdict(l.cpuMet), l.extraFrames, bench::Verdict(l.memoryMet), l.warmMs, l.baseMs);
        for (bool m : {l.speedMet, l.cpuMet, l.memoryMet})
            ++(m ? met : notMet);
        if (l.pass->limitTarget)
            ++(l.limitMet ? met : notMet);
    }
    std::printf("targets: %d met, %d not met", met, notMet);
    if (failed > 0)
        std::printf("; %d fixture run%s FAILED", failed, failed == 1 ? "" : "s");
    std::printf("\n");
}

struct Options {
    int runs = 5;
    std::set<std::string> only;
    bool all = true, two = true;
    QString keep;
    std::string baseline;
};

void Usage(std::FILE* to)
{
    std::fprintf(to, "usage: bench-decoding [--runs N] [--only png|tga|qtrle|h264|prores]... "
                         "[--cores all|2|both] [--keep DIR] [--baseline PROGRAM]\n");
}

// False (after a line on standard error) for a command line it does not take.
bool ParseOptions(int argc, char** argv, const std::vector<Fixture>& fixtures, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "bench-decoding: %s needs a value\n", option.c_str());
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--runs") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > 1000) {
                std::fprintf(stderr, "bench-decoding: --runs takes a whole number from 1 to 1000\n");
                return false;
            }
            o->runs = int(n);
        } else if (option == "--only") {
            for (std::size_t start = 0; start <= value.size();) {
                const std::size_t comma = std::min(value.find(',', start), value.size());
                const std::string key = value.substr(start, comma - start);
                bool known = false;
                for (const Fixture& f : fixtures)
                    known = known || key == f.key;
                if (!known) {
                    std::fprintf(stderr, "bench-decoding: no fixture named \"%s\"\n", key.c_str());
                    return false;
                }
                o->only.insert(key);
                start = comma + 1;
            }
        } else if (option == "--cores") {
            if (value != "all" && value != "2" && value != "both") {
                std::fprintf(stderr, "bench-decoding: --cores takes all, 2 or both\n");
                return false;
            }
            o->all = value != "2";
            o->two = value != "all";
        } else if (option == "--keep") {
            o->keep = QString::fromLocal8Bit(value.c_str());
        } else if (option == "--baseline") {
            const QFileInfo program(QString::fromLocal8Bit(value.c_str()));
            if (!program.isFile() || !program.isExecutable()) {
                std::fprintf(stderr, "bench-decoding: --baseline %s is no program\n", value.c_str());
                return false;
            }
            o->baseline = Str(program.absoluteFilePath());
        } else {
            std::fprintf(stderr, "bench-decoding: unknown option %s\n", option.c_str());
            return false;
        }
    }
    return true;
}

// pavrin-frames in this program's own folder; empty when it is not there.
std::string FramesBesideMe()
{
    const QString me = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QFileInfo frames(QFileInfo(me).dir(), QStringLiteral("pavrin-frames"));
    return frames.isFile() && frames.isExecutable() ? Str(frames.absoluteFilePath()) : std::string();
}

}   // namespace

int main(int argc, char** argv)
{
    // First, while this process is small and has no other thread.
    ChildLauncher launcher;
    QCoreApplication app(argc, argv);
    const auto started = Clock::now();
    const std::vector<Fixture> fixtures = AllFixtures();
    Options options;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        }
    if (!ParseOptions(argc, argv, fixtures, &options)) {
        Usage(stderr);
        return 2;
    }
    if (!launcher.Valid()) {
        std::printf("decoding: cannot start the launcher of the child processes\n");
        return 1;
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::printf("decoding: the ffmpeg tool is needed (not found on PATH)\n");
        return 1;
    }
    const std::string frames = FramesBesideMe();
    if (frames.empty()) {
        std::printf("decoding: pavrin-frames is needed beside this program (build the target pavrin-frames)\n");
        return 1;
    }
    QTemporaryDir logs, temporary;
    if (!logs.isValid() || (options.keep.isEmpty() && !temporary.isValid()) ||
        (!options.keep.isEmpty() && !QDir().mkpath(options.keep))) {
        std::printf("decoding: cannot make the fixtures' folder\n");
        return 1;
    }
    const QString root = options.keep.isEmpty() ? temporary.path() : QFileInfo(options.keep).absoluteFilePath();
    const Tools tools{launcher, Str(ffmpeg), frames, options.baseline, logs.path()};

    const std::vector<int> allowed = bench::AllowedCpus();
    const int processors = bench::Processors();
    std::printf("decoding: load average at the start %s; %d processors; %d rounds per fixture\n",
                bench::LoadAverages().c_str(), processors, options.runs);
    std::printf("ours: %s FILE; ffmpeg: %s -v error -i FILE -pix_fmt bgra -f null -; decode only: the same "
                "without -pix_fmt bgra\n",
                frames.c_str(), tools.ffmpeg.c_str());
    if (!tools.baseline.empty())
        std::printf("baseline: %s FILE\n", tools.baseline.c_str());
    {
        ChildLauncher::Request request;
        request.argv = {"/bin/true"};
        const ChildLauncher::Result r = launcher.Run(request);
        if (r.Succeeded())
            std::printf("the floor of the children's peak memory (/bin/true): %.1f MiB\n", double(r.peakKiB) / 1024.0);
    }

    bool failed = false;
    std::vector<const Fixture*> chosen;
    const auto makeStart = Clock::now();
    for (const Fixture& f : fixtures) {
        if (!options.only.empty() && !options.only.count(f.key))
            continue;
        bool reused = false;
        const auto t0 = Clock::now();
        if (std::string why = MakeFixture(f, root, tools, &reused); !why.empty()) {
            std::printf("%-7s FAILED: the fixture: %s\n", f.key, why.c_str());
            failed = true;
            continue;
        }
        char how[48] = "kept from an earlier run";
        if (!reused)
            std::snprintf(how, sizeof how, "made in %.1f s", Ms(Clock::now() - t0) / 1e3);
        std::printf("%-7s %s: %s (%s)\n", f.key, f.title, qPrintable(FixturePath(f, root)), how);
        chosen.push_back(&f);
    }
    std::printf("fixtures ready in %.1f s\n", Ms(Clock::now() - makeStart) / 1e3);
    std::fflush(stdout);

    std::vector<Pass> passes;
    if (options.all) {
        if (processors >= 8)
            passes.push_back({std::to_string(processors) + " CPUs", processors, {}, kSpeedTargetAll, true});
        else
            std::printf("the pass on all processors needs 8; this process may use %d: skipped\n", processors);
    }
    if (options.two) {
        if (allowed.size() >= 2)
            passes.push_back({"2 CPUs (" + std::to_string(allowed[0]) + "," + std::to_string(allowed[1]) + ")", 2,
                              {allowed[0], allowed[1]}, kSpeedTargetTwo, false});
        else
            std::printf("the pass on 2 processors needs 2; this process may use %d: skipped\n", processors);
    }

    std::vector<Line> lines;
    for (const Pass& pass : passes) {
        std::printf("\n%s:\n", pass.name.c_str());
        for (const Fixture* f : chosen) {
            lines.push_back(Measure(tools, pass, *f, root, options.runs));
            PrintLine(lines.back());
            failed = failed || !lines.back().failure.empty();
        }
    }
    PrintSummary(lines);
    std::printf("load average at the end %s; the benchmark took %.0f s\n", bench::LoadAverages().c_str(),
                Ms(Clock::now() - started) / 1e3);
    return failed ? 1 : 0;
}
