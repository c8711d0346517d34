// bench-decoding: our frame sources against the ffmpeg tool, whole process
// against whole process, both started cold (a fresh process for every run)
// on the same files, in the same run.
//
// Fixtures, made in a temporary folder (or in --keep DIR, and reused from
// there on the next run):
//   png     100 full-HD RGBA PNG files with varying alpha (f0000.png ...)
//   tga     the same pictures as run-length 32-bit Targa files
//   qtrle   6 s of 1080p at 25 fps, QuickTime Animation, ARGB, varying alpha
//   h264    the same length, H.264 (libx264, preset medium), 4:2:0, BT.709
//   prores  the same length, ProRes 4444 (prores_ks), 12-bit, varying alpha,
//           BT.709
//   still   one 1080p RGBA PNG, the first picture of the qtrle clip (a
//           still logo file goes the way of a one-file sequence)
// The clips are ffmpeg's testsrc2 (moving colour bars, a gradient, noise),
// the alpha a moving diagonal ramp in 16 steps.
//
// For each fixture, with one untimed run of each side first (it checks that
// both give every frame at 1920 x 1080 and brings the files into the page
// cache), then N rounds, each running in turn:
//   kept:    pavrin-button N on a logo of the fixture with "Load To Memory"
//            set: a TLogoFrame decode keeping every frame, the wait of a
//            take of a logo not kept in memory (N: the fixture's logo in a
//            settings store of the benchmark's own; the layers in a shared-
//            memory namespace of its own)
//   ring:    pavrin-frames FILE (a sequence's first file), output discarded:
//            the ring alone, nothing kept
//   base:    with --baseline, the older build's pavrin-button and
//            pavrin-frames the same way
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
//   kept    the kept wall time / the decode alone: ProRes at most 0.8,
//           H.264 1.1, QuickTime Animation 1.2, the still 1.2
//   ring    the ring's wall time / the decode alone: ProRes at most 0.75,
//           H.264 0.95, QuickTime Animation 1.0, the still 1.0; the
//           sequences at most 1.10 on 8 processors (or more)
//   speed   ffmpeg's wall time to BGRA / the ring's: ProRes at least 1.4,
//           H.264 and QuickTime Animation 1.2, the still none; the sequences
//           1.2 on 8 processors (or more) and 1.0 on 2
//   CPU     the ring's processor seconds / ffmpeg's: at most 1.1
//   memory  the ring's peak resident memory at most ffmpeg's plus the
//           ring's frames (8 x width x height x 4 bytes); the kept one at
//           most the decode alone's plus the frames kept plus 16 pictures;
//           the differences are also given in full-HD frames
//   base    with --baseline: the same figures of the older build
// Beside them, our warm time: the protocol pavrin-frames runs (make the
// source with a ring of 8, wait, take every frame, free it) inside this
// process, bound to the pass's processors; one warm-up, then the median of N.
//
//   bench-decoding [--runs N] [--only png|tga|qtrle|h264|prores|still]...
//                  [--cores all|2|both] [--keep DIR] [--baseline DIR]
// --runs: rounds per fixture (default 5); --only: these fixtures (repeatable,
// or a comma list); --cores: which passes (default both); --baseline: a
// folder holding an older build's pavrin-frames and pavrin-button (or that
// pavrin-frames alone), compared with in the same rounds.
// pavrin-frames and pavrin-button are taken from this program's own folder.
// Exit status: 0 the benchmark ran (a target not met is reported, not an
// error); 1 a run or a fixture failed, or the ffmpeg tool, pavrin-frames or
// pavrin-button is missing; 2 usage.

#include "BenchFigures.h"
#include "ChildLauncher.h"
#include "SequenceFixtures.h"
#include "sources/AviSource.h"
#include "sources/ClipTime.h"
#include "sources/TGASource.h"
#include "link/NtRegistry.h"
#include "platform/Registry.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"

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
constexpr int kClipSeconds = 6;
constexpr int kClipFrames = kClipSeconds * kClipFramesPerSecond;
constexpr double kFrameBytes = double(kWidth) * kHeight * 4;
constexpr double kSpeedTargetAll = 1.2, kSpeedTargetTwo = 1.0, kCpuTarget = 1.1, kLimitTarget = 1.10;
constexpr int kChildLimitSeconds = 600;
// What the kept decode may hold beyond its frames and the decoders' own.
constexpr int kKeptExtraPictures = 16;

enum class Kind { Sequence, Clip, Still };

// The targets of a fixture's ratios; NaN: none of its own (a sequence: the
// pass's targets of the ring; the kept decode: none).
struct Targets {
    double kept = NAN;    // kept / decode alone, at most
    double ring = NAN;    // ring / decode alone, at most
    double speed = NAN;   // ffmpeg to BGRA / ring, at least
};

struct Fixture {
    const char* key;     // the name --only takes
    const char* title;
    Kind kind;
    bench::SequenceFormat format;        // sequences
    std::vector<std::string> encode;     // clips and stills: ffmpeg's arguments between the inputs and the file
    bool alpha;                          // clips and stills: the alpha input and graph come first
    Targets targets;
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
        {"png", "100 PNG files", Kind::Sequence, SequenceFormat::Png, {}, false, {}},
        {"tga", "100 RLE TGA files", Kind::Sequence, SequenceFormat::Tga, {}, false, {}},
        {"qtrle", "QuickTime Animation", Kind::Clip, SequenceFormat::Png,
         {"-filter_complex", kAlphaGraph + ",format=argb", "-c:v", "qtrle", "-pix_fmt", "argb"}, true, {1.2, 1.0, 1.2}},
        {"h264", "H.264 4:2:0", Kind::Clip, SequenceFormat::Png,
         Joined({"-vf", kToBt709 + ",format=yuv420p," + kLabelBt709, "-c:v", "libx264", "-preset", "medium", "-pix_fmt",
                 "yuv420p"},
                kTagsBt709),
         false, {1.1, 0.95, 1.2}},
        {"prores", "ProRes 4444", Kind::Clip, SequenceFormat::Png,
         Joined({"-filter_complex", kAlphaGraph + "," + kToBt709 + ",format=yuva444p12le," + kLabelBt709, "-c:v",
                 "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p12le"},
                kTagsBt709),
         true, {0.8, 0.75, 1.4}},
        {"still", "a 1080p PNG still with alpha", Kind::Still, SequenceFormat::Png,
         {"-filter_complex", kAlphaGraph + ",format=rgba", "-frames:v", "1", "-update", "1", "-c:v", "png"}, true,
         {1.2, 1.0, NAN}},
    };
}

std::string Str(const QString& s) { return s.toStdString(); }

// Where a fixture lives in root: a sequence's folder, or the clip.
QString FixturePath(const Fixture& f, const QString& root)
{
    const QString name = QString::fromLatin1(f.key);
    switch (f.kind) {
    case Kind::Clip: return QDir(root).filePath(name + QStringLiteral(".mov"));
    case Kind::Still: return QDir(root).filePath(name + QStringLiteral(".png"));
    case Kind::Sequence: break;
    }
    return QDir(root).filePath(name);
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

int ExpectedFrames(const Fixture& f)
{
    switch (f.kind) {
    case Kind::Sequence: return kSequenceFrames;
    case Kind::Clip: return kClipFrames;
    case Kind::Still: break;
    }
    return 1;
}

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
    std::string button;   // pavrin-button
    std::string baseline;   // --baseline's pavrin-frames, or empty
    std::string baseButton;   // --baseline's pavrin-button, or empty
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
    const QString part = QDir(root).filePath(QString::fromLatin1(f.key) +
                                             (f.kind == Kind::Still ? QStringLiteral(".part.png") : QStringLiteral(".part.mov")));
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

// The medians of one side of a fixture's rounds.
struct Medians {
    double ms = 0, cpu = 0, mib = 0;
    static Medians Of(const Side& s)
    {
        if (s.wallMs.empty())
            return {};
        return {Median(s.wallMs), Median(s.cpuSeconds), Median(s.peakMiB)};
    }
};

// The ratios of one build (ours or the baseline) against ffmpeg's runs of
// the same rounds, and whether each meets its target.
struct Ratios {
    double kept = NAN, ring = NAN, speed = NAN, cpu = NAN;
    double ringExtraFrames = NAN, keptExtraFrames = NAN;   // beyond what the memory targets allow for
    bool keptMet = true, ringMet = true, speedMet = true, cpuMet = true, ringMemoryMet = true, keptMemoryMet = true;
};

// One fixture on one pass: the medians, or why it failed.
struct Line {
    const Fixture* fixture = nullptr;
    const Pass* pass = nullptr;
    std::string failure;   // empty: it ran
    std::string load;      // the load average after its runs
    Medians ring, kept, ff, dec, baseRing, baseKept;
    double warmMs = 0;
    Ratios ours, base;     // base: with --baseline
    // The targets in force for this fixture on this pass (NaN: none).
    Targets targets;
};

// The logo of a fixture in the benchmark's settings store: its place in
// the table of fixtures.
int LogoNumber(const Fixture& f)
{
    const std::vector<Fixture> all = AllFixtures();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (std::strcmp(all[i].key, f.key) == 0)
            return int(i);
    return 0;
}

// Writes the fixture's logo into the benchmark's settings store: its file,
// kept in memory, on layer 0. Empty when written, else why not.
std::string WriteLogo(const Fixture& f, const QString& root)
{
    TRegistry reg;
    const QString key = kLogoSettingsKey + QStringLiteral("\\Logo%1").arg(LogoNumber(f));
    if (!reg.OpenKey(key, true) || !reg.WriteString(QStringLiteral("FirstLogoFile"), OursFile(f, root)) ||
        !reg.WriteInteger(QStringLiteral("LoadToMemory"), 1) || !reg.WriteInteger(QStringLiteral("Layer"), 0))
        return "cannot write the logo " + Str(key) + " into the benchmark's settings store";
    return {};
}

std::vector<std::string> KeptArgv(const std::string& program, const Fixture& f)
{
    return {program, std::to_string(LogoNumber(f))};
}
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
// the full size, the kept decode every frame kept. Empty when they do.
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
    for (const std::string& program : {tools.button, tools.baseButton}) {
        if (program.empty())
            continue;
        if (std::string why = RunChild(tools, pass, KeptArgv(program, f), program.c_str(), &r, oursOut); !why.empty())
            return why;
        QFile out(oursOut);
        const QByteArray line = out.open(QIODevice::ReadOnly) ? out.readAll().trimmed() : QByteArray();
        QByteArray count, kept;
        for (const QByteArray& field : line.split(' ')) {
            if (field.startsWith("FrameCount="))
                count = field.mid(11);
            if (field.startsWith("Kept="))
                kept = field.mid(5);
        }
        const int keptCount = kept.isEmpty() ? 0 : int(kept.count(',')) + 1;
        if (count.toInt() != expected || keptCount != expected)
            return program + " held " + std::to_string(keptCount) + " of " + count.toStdString() +
                   " frames, not all " + std::to_string(expected) + ": " + line.toStdString();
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
        const double t = f.kind == Kind::Clip ? WarmProtocolMs<TAviSource>(file, ExpectedFrames(f), why)
                                              : WarmProtocolMs<TTGASource>(file, ExpectedFrames(f), why);
        if (std::isnan(t))
            return NAN;
        if (i > 0)
            ms.push_back(t);
    }
    return Median(ms);
}

// The ratios of one build's medians against ffmpeg's, with the targets.
Ratios RatiosOf(const Medians& ring, const Medians& kept, const Line& l, int frames)
{
    Ratios r;
    const Targets& t = l.targets;
    r.ring = ring.ms / l.dec.ms;
    r.speed = l.ff.ms / ring.ms;
    r.cpu = ring.cpu / l.ff.cpu;
    r.ringMet = std::isnan(t.ring) || r.ring <= t.ring;
    r.speedMet = std::isnan(t.speed) || r.speed >= t.speed;
    r.cpuMet = r.cpu <= kCpuTarget;
    r.ringExtraFrames = (ring.mib - l.ff.mib) * 1024.0 * 1024.0 / kFrameBytes;
    r.ringMemoryMet = r.ringExtraFrames <= kRing;
    if (kept.ms > 0) {
        r.kept = kept.ms / l.dec.ms;
        r.keptMet = std::isnan(t.kept) || r.kept <= t.kept;
        r.keptExtraFrames = (kept.mib - l.dec.mib) * 1024.0 * 1024.0 / kFrameBytes - frames;
        r.keptMemoryMet = r.keptExtraFrames <= kKeptExtraPictures;
    }
    return r;
}

Line Measure(const Tools& tools, const Pass& pass, const Fixture& f, const QString& root, int runs)
{
    Line line;
    line.fixture = &f;
    line.pass = &pass;
    line.targets = f.targets;
    if (f.kind == Kind::Sequence) {
        line.targets.speed = pass.speedTarget;
        line.targets.ring = pass.limitTarget ? kLimitTarget : NAN;
    }
    if (std::string why = CheckRuns(tools, pass, f, root); !why.empty()) {
        line.failure = "check run: " + why;
        return line;
    }
    Side ring, kept, baseRing, baseKept, ff, dec;
    struct Turn {
        std::vector<std::string> argv;
        const char* who;
        Side* side;
    };
    std::vector<Turn> turns{{KeptArgv(tools.button, f), "pavrin-button", &kept},
                            {OursArgv(tools.frames, f, root), "pavrin-frames", &ring}};
    if (!tools.baseButton.empty())
        turns.push_back({KeptArgv(tools.baseButton, f), "the baseline's pavrin-button", &baseKept});
    if (!tools.baseline.empty())
        turns.push_back({OursArgv(tools.baseline, f, root), "the baseline's pavrin-frames", &baseRing});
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
    line.load = bench::LoadAverages();
    line.ring = Medians::Of(ring);
    line.kept = Medians::Of(kept);
    line.baseRing = Medians::Of(baseRing);
    line.baseKept = Medians::Of(baseKept);
    line.ff = Medians::Of(ff);
    line.dec = Medians::Of(dec);
    line.ours = RatiosOf(line.ring, line.kept, line, ExpectedFrames(f));
    if (line.baseRing.ms > 0)
        line.base = RatiosOf(line.baseRing, line.baseKept, line, ExpectedFrames(f));
    return line;
}

// "1.05 (<= 1.10 met)", or without a target "1.31 (no target)".
std::string RatioWords(double value, double target, bool atMost, bool met)
{
    char text[48];
    if (std::isnan(value))
        std::snprintf(text, sizeof text, "-");
    else if (std::isnan(target))
        std::snprintf(text, sizeof text, "%.2f (no target)", value);
    else
        std::snprintf(text, sizeof text, "%.2f (%s %.2f %s)", value, atMost ? "<=" : ">=", target, bench::Verdict(met));
    return text;
}

void PrintRatios(const char* who, const Ratios& r, const Targets& t)
{
    std::printf("%-7s %-13s %s: kept / decode alone %s, ring / decode alone %s, ffmpeg to BGRA / ring %s,\n", "", "", who,
                RatioWords(r.kept, t.kept, true, r.keptMet).c_str(), RatioWords(r.ring, t.ring, true, r.ringMet).c_str(),
                RatioWords(r.speed, t.speed, false, r.speedMet).c_str());
    std::printf("%-7s %-13s %*s  CPU ring / ffmpeg %s, memory: ring %+.1f frames beyond ffmpeg's (<= +%d %s)", "", "",
                int(std::strlen(who)), "", RatioWords(r.cpu, kCpuTarget, true, r.cpuMet).c_str(), r.ringExtraFrames,
                kRing, bench::Verdict(r.ringMemoryMet));
    if (!std::isnan(r.keptExtraFrames))
        std::printf(", kept %+.1f pictures beyond the frames and the decode alone's (<= +%d %s)", r.keptExtraFrames,
                    kKeptExtraPictures, bench::Verdict(r.keptMemoryMet));
    std::printf("\n");
}

void PrintLine(const Line& l)
{
    const char* key = l.fixture->key;
    if (!l.failure.empty()) {
        std::printf("%-7s %-13s FAILED: %s\n", key, l.pass->name.c_str(), l.failure.c_str());
        std::fflush(stdout);
        return;
    }
    const auto side = [](const char* name, const Medians& m) {
        std::printf(" %s %6.0f ms %6.2f s CPU %5.0f MiB |", name, m.ms, m.cpu, m.mib);
    };
    std::printf("%-7s %-13s", key, l.pass->name.c_str());
    side("kept", l.kept);
    side("ring", l.ring);
    side("ffmpeg", l.ff);
    side("decode alone", l.dec);
    std::printf(" warm %.0f ms | load %s\n", l.warmMs, l.load.c_str());
    if (l.baseRing.ms > 0) {
        std::printf("%-7s %-13s", "", "baseline:");
        if (l.baseKept.ms > 0)
            side("kept", l.baseKept);
        side("ring", l.baseRing);
        std::printf("\n");
    }
    PrintRatios("ours", l.ours, l.targets);
    if (l.baseRing.ms > 0)
        PrintRatios("base", l.base, l.targets);
    std::fflush(stdout);
}

// "0.93 met", "1.31 NOT", "1.31" (no target), "-" (not measured).
std::string Cell(double value, double target, bool met)
{
    char text[24];
    if (std::isnan(value))
        return "-";
    std::snprintf(text, sizeof text, "%.2f%s", value, std::isnan(target) ? "" : met ? " met" : " NOT");
    return text;
}

void PrintSummary(const std::vector<Line>& lines)
{
    std::printf("\nsummary (medians of alternating rounds, ratios against ffmpeg in the same rounds;\n"
                "kept = pavrin-button keeping every frame / ffmpeg's decode alone, ring = pavrin-frames / the decode "
                "alone,\nspeed = ffmpeg to BGRA / pavrin-frames; \"base\": the --baseline build)\n");
    std::printf("%-7s %-13s %8s %8s %9s %9s  %-10s %-10s %-10s %-9s %-9s | %-10s %-10s %-10s\n", "fixture",
                "processors", "kept ms", "ring ms", "ffmpeg ms", "decode ms", "kept", "ring", "speed", "CPU", "memory",
                "base kept", "base ring", "base speed");
    int met = 0, notMet = 0, failed = 0;
    for (const Line& l : lines) {
        if (!l.failure.empty()) {
            std::printf("%-7s %-13s FAILED\n", l.fixture->key, l.pass->name.c_str());
            ++failed;
            continue;
        }
        const Ratios& o = l.ours;
        const Ratios& b = l.base;
        const Targets& t = l.targets;
        const bool memoryMet = o.ringMemoryMet && o.keptMemoryMet;
        std::printf("%-7s %-13s %8.0f %8.0f %9.0f %9.0f  %-10s %-10s %-10s %-9s %-9s | %-10s %-10s %-10s\n",
                    l.fixture->key, l.pass->name.c_str(), l.kept.ms, l.ring.ms, l.ff.ms, l.dec.ms,
                    Cell(o.kept, t.kept, o.keptMet).c_str(), Cell(o.ring, t.ring, o.ringMet).c_str(),
                    Cell(o.speed, t.speed, o.speedMet).c_str(), Cell(o.cpu, kCpuTarget, o.cpuMet).c_str(),
                    bench::Verdict(memoryMet), Cell(b.kept, t.kept, b.keptMet).c_str(),
                    Cell(b.ring, t.ring, b.ringMet).c_str(), Cell(b.speed, t.speed, b.speedMet).c_str());
        const auto count = [&](double target, bool m) {
            if (!std::isnan(target))
                ++(m ? met : notMet);
        };
        count(t.kept, o.keptMet);
        count(t.ring, o.ringMet);
        count(t.speed, o.speedMet);
        count(kCpuTarget, o.cpuMet);
        count(0, o.ringMemoryMet);
        count(0, o.keptMemoryMet);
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
    std::string baseline;     // pavrin-frames
    std::string baseButton;   // pavrin-button, when the folder has one
};

void Usage(std::FILE* to)
{
    std::fprintf(to, "usage: bench-decoding [--runs N] [--only png|tga|qtrle|h264|prores|still]... "
                         "[--cores all|2|both] [--keep DIR] [--baseline DIR]\n");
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
            const QFileInfo given(QString::fromLocal8Bit(value.c_str()));
            const auto program = [&](const char* name) {
                const QFileInfo p(given.isDir() ? QFileInfo(QDir(given.absoluteFilePath()), QString::fromLatin1(name))
                                                : given);
                return p.isFile() && p.isExecutable() ? Str(p.absoluteFilePath()) : std::string();
            };
            o->baseline = program("pavrin-frames");
            if (given.isDir())
                o->baseButton = program("pavrin-button");
            if (o->baseline.empty()) {
                std::fprintf(stderr, "bench-decoding: --baseline %s holds no pavrin-frames\n", value.c_str());
                return false;
            }
        } else {
            std::fprintf(stderr, "bench-decoding: unknown option %s\n", option.c_str());
            return false;
        }
    }
    return true;
}

// A tool in this program's own folder; empty when it is not there.
std::string BesideMe(const char* name)
{
    const QString me = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QFileInfo tool(QFileInfo(me).dir(), QString::fromLatin1(name));
    return tool.isFile() && tool.isExecutable() ? Str(tool.absoluteFilePath()) : std::string();
}

}   // namespace

int main(int argc, char** argv)
{
    // The kept decodes' settings store and layers are the benchmark's own;
    // the children inherit both from the launcher.
    const SharedNamespace layers;
    const TempRegistry store;
    // Then, while this process is small and has no other thread.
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
    const std::string frames = BesideMe("pavrin-frames");
    const std::string button = BesideMe("pavrin-button");
    if (frames.empty() || button.empty()) {
        std::printf("decoding: pavrin-frames and pavrin-button are needed beside this program (build those "
                    "targets)\n");
        return 1;
    }
    QTemporaryDir logs, temporary;
    if (!logs.isValid() || (options.keep.isEmpty() && !temporary.isValid()) ||
        (!options.keep.isEmpty() && !QDir().mkpath(options.keep))) {
        std::printf("decoding: cannot make the fixtures' folder\n");
        return 1;
    }
    const QString root = options.keep.isEmpty() ? temporary.path() : QFileInfo(options.keep).absoluteFilePath();
    const Tools tools{launcher, Str(ffmpeg), frames, button, options.baseline, options.baseButton, logs.path()};

    const std::vector<int> allowed = bench::AllowedCpus();
    const int processors = bench::Processors();
    std::printf("decoding: load average at the start %s; %d processors; %d rounds per fixture\n",
                bench::LoadAverages().c_str(), processors, options.runs);
    std::printf("kept: %s N; ring: %s FILE; ffmpeg: %s -v error -i FILE -pix_fmt bgra -f null -; decode alone: "
                "the same without -pix_fmt bgra\n",
                button.c_str(), frames.c_str(), tools.ffmpeg.c_str());
    if (!tools.baseline.empty())
        std::printf("baseline: %s N; %s FILE\n", tools.baseButton.empty() ? "-" : tools.baseButton.c_str(),
                    tools.baseline.c_str());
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
        if (std::string why = WriteLogo(f, root); !why.empty()) {
            std::printf("%-7s FAILED: %s\n", f.key, why.c_str());
            failed = true;
            continue;
        }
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
