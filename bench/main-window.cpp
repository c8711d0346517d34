// The main window, measured on the built program (pavrin-logo, found
// through PATH) run offscreen against the greedy card-output stand-in, with
// a settings store and a namespace of shared objects of the bench's own.
// Every figure stands beside a baseline measured in the same run.
// 1. Start-up, from the program's launch to the time stamps of its log lines
//    "main window made with N logos" and "all logos decoded", and its peak
//    memory (VmHWM, read just before SIGTERM; the program must then exit 0):
//    - with a grid of 50 logos made here: 30 stills (15 full-HD corner logos,
//      15 SD pictures with pixels everywhere), 10 sequences of ten SD PNGs and
//      10 one-second SD clips (5 MPEG-4 AVIs, 5 QuickTime Animation MOVs
//      with alpha), every other one with LoadToMemory 0;
//    - with an empty grid (LogoCount 0);
//    - the same 50 decodes one after another in this process (a button's
//      LoadFrames waited for, then the next).
//    Targets: "window made" at most 300 ms after the empty grid's; "all
//    decoded" less the empty grid's at most 1.25 x the sum of the one-by-one
//    decodes. Medians of --runs runs, each kind once per run.
// 2. GPI latency, from BroadcastMessage to the layer's next slot written (a
//    watcher thread polls layer 0's WriteIndex every 100 us), for a still in
//    memory with MixerSpeed 0 and for a ten-frame sequence, in turn, each
//    take from idle and a quiet layer: after the still "Logo Off" (GPI
//    command 255 input 255), so that it is not on air when taken again; after
//    the sequence the stop of the running logo (255 input 0). The baseline:
//    this bench run again as a bare message filter (--bare-filter) that
//    writes one picture into layer 0 under its mutex on every "GPIMessage".
//    The first takes of each kind, one per slot of the ring, are not
//    counted: they hold the page faults of a first write into a slot.
//    Target: the median excess over the baseline at most 10 ms; the 99th
//    percentile is quoted.
// Options: --part 1|2 (0, the default: both), --runs N (start-ups of each
// kind, default 3), --samples N (takes of each kind, default 50).
// Run it in a D-Bus session with build/bin on PATH:
//   QT_QPA_PLATFORM=offscreen PATH=$PWD/build/bin:$PATH scripts/with-session build/bin/bench-main-window
// Exit status: 0 every figure measured (each verdict says whether its target
// was met), 1 something could not be measured (a line says what).

#include "BenchFigures.h"
#include "LogoBench.h"
#include "SlotWatcher.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "logos/LogoFrame.h"
#include "platform/StopSignal.h"
#include "platform/WindowMessages.h"
#include "support/LoggedProcess.h"
#include "support/PictureFixtures.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"
#include "ui/GpiCommandText.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using bench::LoadAverages;
using bench::Median;
using bench::Percentile;
using bench::SlotWatcher;
using bench::Verdict;

using Clock = std::chrono::steady_clock;

using bench::Ms;

constexpr char kProgram[] = "pavrin-logo";
constexpr int kSdWidth = 720, kSdHeight = 576;
// How long a line of the program's log or a written slot is waited for
// before the bench gives up on it; nothing is timed with these.
constexpr int kWindowLimitMs = 60000;
constexpr int kDecodedLimitMs = 180000;
constexpr int kGpiLineLimitMs = 5000;
constexpr int kSlotLimitMs = 2000;

void Fail(const std::string& why) { std::printf("main-window: %s\n", why.c_str()); }

// The last lines of a log, indented, for an error report.
std::string Tail(const std::string& log, int lines = 15)
{
    std::size_t at = log.size();
    for (int n = 0; n <= lines && at != std::string::npos && at > 0; ++n)
        at = log.rfind('\n', at - 1);
    std::string tail = at == std::string::npos || at == 0 ? log : log.substr(at + 1);
    std::string out;
    std::istringstream in(tail);
    for (std::string line; std::getline(in, line);)
        out += "     | " + line + "\n";
    return out.empty() ? "     | (nothing)\n" : out;
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// ---- the logos ------------------------------------------------------------------------

struct LogoSpec {
    QString file;
    bool inMemory = true;
    int frames = 1;        // the logo's frame count once decoded
    int kind = 0;          // index into kKinds
    std::uint8_t gpi = 0;
};

constexpr const char* kKinds[] = {"full-HD stills", "SD stills", "sequences", "clips"};
constexpr int kKindCount = 4;

bool RunFfmpeg(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The 50 logos of figure 1, written into dir, every other one in this
// order with LoadToMemory 0 (25 of them); empty when a file could not be
// made (a line says which).
std::vector<LogoSpec> MakeStartUpLogos(const QString& dir)
{
    std::vector<LogoSpec> logos;
    auto add = [&](const QString& file, int frames, int kind) {
        if (file.isEmpty())
            return false;
        logos.push_back({file, logos.size() % 2 == 0, frames, kind});
        return true;
    };
    for (int i = 0; i < 30; ++i) {
        const bool hd = i < 15;
        const QString name = QStringLiteral("%1-still-%2-").arg(hd ? "hd" : "sd").arg(i);
        if (!add(hd ? bench::WriteLogoFrames(dir, name, 1, false)
                    : bench::WriteLogoFrames(dir, name, 1, true, kSdWidth, kSdHeight),
                 1, hd ? 0 : 1)) {
            Fail("cannot write the still PNGs into " + dir.toStdString());
            return {};
        }
    }
    for (int i = 0; i < 10; ++i)
        if (!add(bench::WriteLogoFrames(dir, QStringLiteral("sequence-%1-").arg(i), 10, true, kSdWidth, kSdHeight),
                 10, 2)) {
            Fail("cannot write the sequence PNGs into " + dir.toStdString());
            return {};
        }
    for (int i = 0; i < 10; ++i) {
        const bool avi = i % 2 == 0;
        const QString clip = QDir(dir).filePath(QStringLiteral("clip-%1.%2").arg(i).arg(avi ? "avi" : "mov"));
        const QStringList codec = avi ? QStringList{"-vf", "format=yuv420p", "-c:v", "mpeg4", "-q:v", "3"}
                                      : QStringList{"-vf", "format=argb", "-c:v", "qtrle"};
        QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                         QStringLiteral("testsrc2=s=%1x%2:r=25:d=1").arg(kSdWidth).arg(kSdHeight)};
        args << codec << clip;
        if (!RunFfmpeg(args) || !add(clip, 25, 3)) {
            Fail("the ffmpeg tool did not make " + clip.toStdString());
            return {};
        }
    }
    return logos;
}

// The grid into the process's settings store: LogoCount and one subkey per
// logo, each written by a button as the program's editor does. False (a
// line says why) when the store did not take them.
bool WriteGrid(const std::vector<LogoSpec>& logos)
{
    WriteRegistryValue(kLogoSettingsKey, QStringLiteral("LogoCount"), std::int32_t(logos.size()));
    const RegistryVariant count = ReadRegistryValue(kLogoSettingsKey, QStringLiteral("LogoCount"), std::int32_t(-1));
    if (std::get<std::int32_t>(count) != std::int32_t(logos.size())) {
        Fail("the settings store " + RegistryStore::StorePath().toStdString() + " did not take LogoCount");
        return false;
    }
    QWidget owner;
    for (std::size_t i = 0; i < logos.size(); ++i) {
        TLogoFrame button(&owner, nullptr);
        button.Tag = int(i);
        button.SetCaption(QStringLiteral("Logo %1").arg(i));
        button.SetFileName(logos[i].file);
        button.LoadToMemory = logos[i].inMemory;
        button.SetGPI(logos[i].gpi);
        if (!button.SaveToRegistry()) {
            Fail("logo " + std::to_string(i) + " could not be saved into the settings store");
            return false;
        }
    }
    return true;
}

// ---- the program ----------------------------------------------------------------------

// Wall-clock milliseconds since the epoch, as the log's time stamps count.
double WallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One run of the program on a store, its log read as it runs.
class ProgramRun {
public:
    explicit ProgramRun(const QString& store)
        : launched_(WallMs()),
          process_(kProgram, {},
                   {"PAVRIN_REGISTRY=" + store.toStdString(), "QT_QPA_PLATFORM=offscreen",
                    "QT_LOGGING_RULES=pavrin.*.info=true", "QT_MESSAGE_PATTERN"})
    {
        if (!process_.Started())
            Fail(std::string("cannot start ") + kProgram + ": is build/bin on PATH?");
    }

    bool Started() const { return process_.Started(); }
    LoggedProcess& Process() { return process_; }

    // Waits for text in the log; false, with a line saying what did not
    // come and how the log ends, when it does not come within limitMs or
    // the program ends first.
    bool Await(const std::string& text, int limitMs)
    {
        if (process_.WaitForOutput(text, limitMs))
            return true;
        const bool ended = !process_.Running();
        Fail(std::string(kProgram) + ": \"" + text + "\" " +
             (ended ? "never came: the program ended (exit code " + std::to_string(process_.Wait(0)) + ")"
                    : "did not come within " + std::to_string(limitMs / 1000) + " s") +
             "; its log ends:\n" + Tail(process_.Output()));
        return false;
    }

    // Milliseconds from the launch to the time stamp of the first log line
    // holding text (to the stamp's millisecond); NaN, with a line, when
    // there is none or it has no stamp.
    double MsTo(const std::string& text) const
    {
        const std::string log = process_.Output();
        const auto at = log.find(text);
        if (at == std::string::npos) {
            Fail(std::string(kProgram) + ": no line \"" + text + "\"");
            return NAN;
        }
        const auto begin = log.rfind('\n', at);
        const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
        const QDateTime stamp = QDateTime::fromString(QString::fromStdString(log.substr(start, 23)),
                                                      QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        if (!stamp.isValid()) {
            Fail(std::string(kProgram) + ": the line \"" + text + "\" has no time stamp");
            return NAN;
        }
        return double(stamp.toMSecsSinceEpoch()) - launched_;
    }

    // The peak resident set (VmHWM) in MB; NaN when it cannot be read.
    double PeakMb() const
    {
        std::ifstream in("/proc/" + std::to_string(process_.Pid()) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::atof(line.c_str() + 6) / 1024.0;
        return NAN;
    }

    // SIGTERM; true when the program then exits 0, else a line says how it ended.
    bool Stop()
    {
        const int rc = process_.Stop(SIGTERM, 20000);
        if (rc == 0)
            return true;
        Fail(std::string(kProgram) + (rc == -1 ? " did not end within 20 s of SIGTERM" : " ended with exit code " +
                                                                                          std::to_string(rc)) +
             " after SIGTERM; its log ends:\n" + Tail(process_.Output()));
        return false;
    }

    // The program's warnings and criticals, for the report.
    std::vector<std::string> Complaints() const
    {
        std::vector<std::string> lines;
        std::istringstream in(process_.Output());
        for (std::string line; std::getline(in, line);)
            if (line.find(" warning pavrin.") != std::string::npos || line.find(" critical pavrin.") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

private:
    double launched_;
    LoggedProcess process_;
};

// ---- 1. start-up ----------------------------------------------------------------------

struct StartUp {
    double madeMs = NAN, decodedMs = NAN, peakMb = NAN;
};

// One start of the program on store, whose grid holds `logos` logos; none
// when a line did not come or the program did not end cleanly.
std::optional<StartUp> StartOnce(const QString& store, int logos)
{
    ProgramRun run(store);
    if (!run.Started() || !run.Await("main window made with ", kWindowLimitMs))
        return std::nullopt;
    const std::string made = "main window made with " + std::to_string(logos) + " logos";
    if (!run.Await(made, 1000) || !run.Await("all logos decoded", kDecodedLimitMs))
        return std::nullopt;
    StartUp s;
    s.peakMb = run.PeakMb();
    if (!run.Stop())
        return std::nullopt;
    s.madeMs = run.MsTo(made);
    s.decodedMs = run.MsTo("all logos decoded");
    if (std::isnan(s.madeMs) || std::isnan(s.decodedMs) || std::isnan(s.peakMb))
        return std::nullopt;
    const auto complaints = run.Complaints();
    for (std::size_t i = 0; i < complaints.size() && i < 5; ++i)
        std::printf("   note, the program's log: %s\n", complaints[i].c_str());
    if (complaints.size() > 5)
        std::printf("   note: %zu more warnings in the program's log\n", complaints.size() - 5);
    return s;
}

struct OneByOne {
    double totalMs = 0;
    double kindMs[kKindCount] = {};
    double heldMb = 0;   // the pixels the 50 decoded logos hold
};

// The 50 decodes one after another on this process's decode worker, each
// button kept until the last is done, as the program keeps them; none when
// a decode did not give the logo's frames.
std::optional<OneByOne> DecodeOneByOne(const std::vector<LogoSpec>& logos, TMemoryLayer& layer)
{
    OneByOne o;
    QWidget owner;
    std::vector<std::unique_ptr<TLogoFrame>> buttons;
    for (const LogoSpec& logo : logos) {
        auto button = std::make_unique<TLogoFrame>(&owner, &layer);
        button->SetFileName(logo.file);
        button->LoadToMemory = logo.inMemory;
        const auto t0 = Clock::now();
        const std::optional<LoadResult> r = bench::LoadWithin(*button, logo.inMemory, kDecodedLimitMs);
        const double ms = Ms(Clock::now() - t0);
        if (!r) {
            Fail("in-process decode of " + logo.file.toStdString() + " did not end within " +
                 std::to_string(kDecodedLimitMs / 1000) + " s");
            return std::nullopt;
        }
        if (r->status != LoadStatus::Decoded || r->frameCount != logo.frames) {
            Fail("in-process decode of " + logo.file.toStdString() + " gave status " + std::to_string(int(r->status)) +
                 " and " + std::to_string(r->frameCount) + " frames, not " + std::to_string(logo.frames));
            return std::nullopt;
        }
        o.totalMs += ms;
        o.kindMs[logo.kind] += ms;
        o.heldMb += double(button->Frames()->HeldBytes()) / (1024.0 * 1024.0);
        buttons.push_back(std::move(button));
    }
    return o;
}

bool StartUpFigures(const std::vector<LogoSpec>& logos, const QString& emptyStore, const QString& fullStore,
                    TMemoryLayer& layer, int runs)
{
    const int n = int(logos.size());
    std::vector<double> made0, decoded0, peak0, made, decoded, peak, serial;
    std::vector<OneByOne> serialRuns;
    for (int run = 1; run <= runs; ++run) {
        const auto empty = StartOnce(emptyStore, 0);
        if (!empty)
            return false;
        const auto full = StartOnce(fullStore, n);
        if (!full)
            return false;
        const auto one = DecodeOneByOne(logos, layer);
        if (!one)
            return false;
        std::printf("   run %d: empty grid made %.0f ms, decoded %.0f ms, VmHWM %.1f MB; %d logos made %.0f ms, "
                    "decoded %.0f ms, VmHWM %.1f MB; one by one %.0f ms\n",
                    run, empty->madeMs, empty->decodedMs, empty->peakMb, n, full->madeMs, full->decodedMs,
                    full->peakMb, one->totalMs);
        std::fflush(stdout);
        made0.push_back(empty->madeMs);
        decoded0.push_back(empty->decodedMs);
        peak0.push_back(empty->peakMb);
        made.push_back(full->madeMs);
        decoded.push_back(full->decodedMs);
        peak.push_back(full->peakMb);
        serial.push_back(one->totalMs);
        serialRuns.push_back(*one);
    }
    const double made0Ms = Median(made0), madeMs = Median(made), decoded0Ms = Median(decoded0),
                 decodedMs = Median(decoded), serialMs = Median(serial);
    // The kinds' shares of the run whose total is the median.
    const OneByOne& mid = *std::find_if(serialRuns.begin(), serialRuns.end(),
                                        [&](const OneByOne& o) { return o.totalMs == serialMs; });
    const double madeExcess = madeMs - made0Ms, decodedExcess = decodedMs - decoded0Ms;
    const double ratio = decodedExcess / serialMs;
    std::printf("\n1. start-up from the program's launch, median of %d runs:\n"
                "   empty grid:  window made %.0f ms, all decoded %.0f ms, VmHWM %.1f MB\n"
                "   %d logos:    window made %.0f ms, all decoded %.0f ms, VmHWM %.1f MB\n"
                "   the same %d decodes one by one in one process: %.0f ms (%s %.0f, %s %.0f, %s %.0f, %s %.0f);\n"
                "   their frames hold %.1f MB of pixels\n"
                "   window made: %.0f ms after the empty grid's  (target <= 300 ms: %s)\n"
                "   all decoded: %.0f ms after the empty grid's, %.3f x the one-by-one decodes  (target <= 1.25: %s)\n"
                "   peak memory: %.1f MB above the empty grid's\n",
                runs, made0Ms, decoded0Ms, Median(peak0), n, madeMs, decodedMs, Median(peak), n, serialMs, kKinds[0],
                mid.kindMs[0], kKinds[1], mid.kindMs[1], kKinds[2], mid.kindMs[2], kKinds[3], mid.kindMs[3], mid.heldMb,
                madeExcess, Verdict(madeExcess <= 300), decodedExcess, ratio, Verdict(ratio <= 1.25),
                Median(peak) - Median(peak0));
    return true;
}

// ---- 2. GPI latency -------------------------------------------------------------------

std::uint32_t GpiWord(int command, int input) { return std::uint32_t(command) << 16 | std::uint32_t(input); }

// Waits until the layer's WriteIndex has not moved for quietMs (2 ms polls,
// at most 5 s); false when it kept moving.
bool WaitQuiet(const TMemoryLayer& layer, int quietMs = 80)
{
    int last = layer.GetWriteIndex();
    auto still = Clock::now();
    for (const auto t0 = still; Ms(Clock::now() - t0) < 5000;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int now = layer.GetWriteIndex();
        if (now != last) {
            last = now;
            still = Clock::now();
        } else if (Ms(Clock::now() - still) >= quietMs) {
            return true;
        }
    }
    return false;
}

// One take: milliseconds from the broadcast to the next slot written on
// layer; NaN when the message was not posted or no slot came within 2 s.
double TakeLatency(TMemoryLayer& layer, unsigned gpi, std::uint32_t word)
{
    bench::WaitAllTaken(layer);   // a free slot: the writer waits for nothing
    SlotWatcher watcher(layer, std::chrono::microseconds(100));
    const auto t0 = Clock::now();
    if (!BroadcastMessage(gpi, word, 0))
        return NAN;
    while (watcher.Count() < 1 && Ms(Clock::now() - t0) < kSlotLimitMs)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto& writes = watcher.Stop();
    return writes.empty() ? NAN : Ms(writes.front().at - t0);
}

struct Latency {
    double median = NAN, p99 = NAN;
};

// The figures of a kind's samples; none (a line says so) when a take wrote nothing.
std::optional<Latency> Figures(const std::vector<double>& samples, const char* what)
{
    const auto missing = std::count_if(samples.begin(), samples.end(), [](double x) { return std::isnan(x); });
    if (samples.empty() || missing > 0) {
        Fail(std::string(what) + ": " + std::to_string(missing) + " of " + std::to_string(samples.size()) +
             " takes wrote no slot within 2 s; not measured");
        return std::nullopt;
    }
    return Latency{Median(samples), Percentile(samples, 99)};
}

// The baseline: a bare filter process that writes one picture on every
// message; the latencies of `samples` takes.
std::optional<Latency> BareFilterLatency(TMemoryLayer& layer, unsigned gpi, int samples)
{
    char self[4096] = {};
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) {
        Fail("cannot find this bench's own file to run the bare filter");
        return std::nullopt;
    }
    LoggedProcess filter(std::string(self, std::size_t(len)), {"--bare-filter"});
    if (!filter.WaitForOutput("bare filter ready", 20000)) {
        Fail("the bare filter did not start; it wrote:\n" + Tail(filter.Output()));
        return std::nullopt;
    }
    std::vector<double> t;
    for (int i = -layer.SlotCount(); i < samples; ++i) {
        const double ms = TakeLatency(layer, gpi, GpiWord(0, 0));
        if (i >= 0)
            t.push_back(ms);
        WaitQuiet(layer, 20);
    }
    const int rc = filter.Stop(SIGTERM);
    if (rc != 0) {
        Fail("the bare filter ended with " + std::to_string(rc) + "; it wrote:\n" + Tail(filter.Output()));
        return std::nullopt;
    }
    return Figures(t, "the bare filter");
}

// Waits for the program's answer to GPI command / input past the `before`
// answers it gave earlier; true when it carried it out, else (also when no
// answer came) a line says what happened.
bool CarriedOut(ProgramRun& run, int command, int input, std::size_t before)
{
    const std::string head = GpiCommandText(std::uint8_t(command), std::uint8_t(input)).toStdString() + " ";
    for (const auto t0 = Clock::now(); Ms(Clock::now() - t0) < kGpiLineLimitMs;) {
        const std::string log = run.Process().Output();
        if (Count(log, head) > before) {
            std::size_t at = 0;
            for (std::size_t k = 0; k <= before; ++k)
                at = log.find(head, k == 0 ? 0 : at + 1);
            if (log.compare(at + head.size(), 11, "carried out") == 0)
                return true;
            Fail(std::string(kProgram) + ": " + log.substr(at, log.find('\n', at) - at));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Fail(std::string(kProgram) + ": no answer to \"" + head + "\" within 5 s; its log ends:\n" +
         Tail(run.Process().Output()));
    return false;
}

struct ProgramLatencies {
    std::vector<double> still, sequence;
};

// The program's takes, still and sequence in turn, each from idle and a
// quiet layer: after the still "Logo Off" (GPI command 255 input 255), so
// that it is not on air when it is taken again; after the sequence the stop
// of the running logo (255 input 0).
std::optional<ProgramLatencies> ProgramLatency(const QString& store, TMemoryLayer& layer, unsigned gpi, int samples)
{
    ProgramRun run(store);
    if (!run.Started() || !run.Await("main window made with 2 logos", kWindowLimitMs)
        || !run.Await("all logos decoded", kDecodedLimitMs))
        return std::nullopt;
    ProgramLatencies l;
    std::size_t takes[2] = {0, 0}, ends[2] = {0, 0};
    bool ok = WaitQuiet(layer);
    for (int i = -layer.SlotCount(); ok && i < samples; ++i)
        for (int input = 0; ok && input < 2; ++input) {
            const double ms = TakeLatency(layer, gpi, GpiWord(0, input));
            if (i >= 0)
                (input == 0 ? l.still : l.sequence).push_back(ms);
            ok = CarriedOut(run, 0, input, takes[input]++);
            const int end = input == 0 ? 255 : 0;
            ok = ok && BroadcastMessage(gpi, GpiWord(255, end), 0) && CarriedOut(run, 255, end, ends[input]++);
            ok = ok && WaitQuiet(layer);
        }
    if (!run.Stop() || !ok)
        return std::nullopt;
    return l;
}

bool GpiFigures(const QString& store, TMemoryLayer& layer, int samples)
{
    const unsigned gpi = RegisterWindowMessage(QStringLiteral("GPIMessage"));
    std::printf("\n2. GPI latency, from BroadcastMessage to the layer's next slot written, %d takes each:\n", samples);
    std::fflush(stdout);
    const auto bare = BareFilterLatency(layer, gpi, samples);
    if (!bare)
        return false;
    std::printf("   %-41s median %.2f ms, p99 %.2f ms\n", "bare filter (one WriteFrame on receipt):", bare->median,
                bare->p99);
    std::fflush(stdout);
    const auto program = ProgramLatency(store, layer, gpi, samples);
    if (!program)
        return false;
    const auto still = Figures(program->still, "the still");
    const auto sequence = Figures(program->sequence, "the sequence");
    if (!still || !sequence)
        return false;
    for (const auto& [name, l] : {std::pair{"still in memory, MixerSpeed 0:", *still},
                                  std::pair{"ten-frame sequence:", *sequence}}) {
        const double excess = l.median - bare->median;
        std::printf("   %-41s median %.2f ms, p99 %.2f ms; median excess %.2f ms  (target <= 10 ms: %s)\n", name,
                    l.median, l.p99, excess, Verdict(excess <= 10));
    }
    return true;
}

// ---- the bare filter (--bare-filter) --------------------------------------------------

// A process of its own that hears "GPIMessage" and writes one picture into
// layer 0 under the layer mutex for each; ends on SIGTERM with 0.
int RunBareFilter(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!StopSignal::QuitEventLoopOnStop())
        return 1;
    const std::unique_ptr<TMemoryLayer> layer = bench::WaitForLayer0();
    if (!layer) {
        std::printf("bare filter: layer 0 does not open\n");
        return 1;
    }
    const unsigned gpi = RegisterWindowMessage(QStringLiteral("GPIMessage"));
    const TBitmap32 picture = fixtures::Pattern(layer->CopyWidth(), layer->CopyHeight());
    WindowMessageFilter filter;
    if (!filter.Listening()) {
        std::printf("bare filter: not listening on the session bus\n");
        return 1;
    }
    filter.OnMessage = [&](const WindowMessage& m) {
        if (m.message != gpi)
            return;
        NamedMutexLock lock(layer->Mutex());
        layer->WaitFreeSlot();
        layer->WriteFrame(picture);
        layer->SetActive(1);
    };
    std::printf("bare filter ready\n");
    std::fflush(stdout);
    const int rc = app.exec();
    layer->SetActive(0);
    return rc;
}

}   // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--bare-filter") == 0)
            return RunBareFilter(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);   // the buttons the bench writes and decodes with
    int part = 0, runs = 3, samples = 50;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (std::strcmp(argv[i], "--part") == 0 && value)
            part = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--runs") == 0 && value)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--samples") == 0 && value)
            samples = std::max(1, std::atoi(argv[++i]));
        else {
            std::printf("usage: bench-main-window [--part 1|2] [--runs N] [--samples N]\n");
            return 1;
        }
    }
    if (part < 0 || part > 2) {
        std::printf("usage: bench-main-window [--part 1|2] [--runs N] [--samples N]\n");
        return 1;
    }
    const auto begun = Clock::now();
    std::printf("main-window: %d processors; load averages %s\n", bench::Processors(), LoadAverages().c_str());
    if (!WindowMessagesAvailable()) {
        Fail("no D-Bus session bus: run the bench under scripts/with-session");
        return 1;
    }
    if (QStandardPaths::findExecutable(QString::fromLatin1(kProgram)).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("PavrinControlPanel")).isEmpty()) {
        Fail(std::string(kProgram) + " and PavrinControlPanel must be on PATH (PATH=$PWD/build/bin:$PATH)");
        return 1;
    }

    SharedNamespace shm;        // the layers, the program's lock and the stand-in's, all the bench's own
    TempRegistry cardStore;     // the stand-in's settings
    LoggedProcess card("PavrinControlPanel", {"--greedy"});
    if (!card.WaitForOutput("ready ", 20000)) {
        Fail("the card-output stand-in did not start; it wrote:\n" + Tail(card.Output()));
        return 1;
    }
    const std::unique_ptr<TMemoryLayer> layer = bench::WaitForLayer0();
    if (!layer) {
        Fail("layer 0 of the stand-in does not open");
        return 1;
    }
    std::printf("main-window: layer 0 is %d x %d\n", layer->CopyWidth(), layer->CopyHeight());

    QTemporaryDir files;
    bool measured = true;
    if (part == 0 || part == 1) {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
            Fail("the ffmpeg tool is needed to make the clips");
            return 1;
        }
        std::printf("main-window: writing 50 logos: 15 full-HD and 15 SD stills, 10 sequences of ten SD PNGs, "
                    "10 one-second SD clips...\n");
        std::fflush(stdout);
        const std::vector<LogoSpec> logos = MakeStartUpLogos(files.path());
        TempRegistry emptyStore;
        const bool emptyWritten = !logos.empty() && WriteGrid({});
        TempRegistry fullStore;
        if (!emptyWritten || !WriteGrid(logos))
            return 1;
        std::printf("\n1. start-ups, %d runs (each: empty grid, %zu logos, the decodes one by one):\n", runs,
                    logos.size());
        std::fflush(stdout);
        measured = StartUpFigures(logos, emptyStore.Path(), fullStore.Path(), *layer, runs);
    }
    if (measured && (part == 0 || part == 2)) {
        TempRegistry gpiStore;
        WriteRegistryValue(kCardSettingsKey, QStringLiteral("MixerSpeed"), std::int32_t(0));
        const QString still = bench::WriteLogoFrames(files.path(), QStringLiteral("gpi-still-"), 1, true,
                                                     layer->CopyWidth(), layer->CopyHeight());
        const QString sequence = bench::WriteLogoFrames(files.path(), QStringLiteral("gpi-sequence-"), 10, true,
                                                        layer->CopyWidth(), layer->CopyHeight());
        if (still.isEmpty() || sequence.isEmpty()) {
            Fail("cannot write the PNGs of the GPI logos");
            return 1;
        }
        if (!WriteGrid({{still, true, 1, 1, 1}, {sequence, true, 10, 2, 2}}))
            return 1;
        measured = GpiFigures(gpiStore.Path(), *layer, samples);
    }
    const int cardRc = card.Stop(SIGTERM);
    if (cardRc != 0)
        Fail("the card-output stand-in ended with " + std::to_string(cardRc));
    std::printf("\nmain-window: %.0f s; load averages %s%s\n", Ms(Clock::now() - begun) / 1000,
                LoadAverages().c_str(), measured ? "" : "; NOT MEASURED: see the lines above");
    return measured ? 0 : 1;
}
