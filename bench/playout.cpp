// Playing a logo on layer 0, each figure beside its baseline in the same run:
// 1. Take latency, from the call to the first slot written:
//    - a full-HD still with MixerSpeed 0 (the MixFrame path: the logo not on
//      air) against one WriteFrame of a full-HD picture; target: at most
//      50 ms in every run;
//    - a 100-frame full-HD PNG series not in memory (LoadFrames with all set,
//      then Play at once) against the bare TTGASource protocol on the same
//      files (made, every frame taken, freed); target: at most 1.5 s on 8
//      processors, and 1.2 x the protocol. The decode's share is printed.
// 2. Pacing of a looping logo for 250 frames against the 25-fps stand-in,
//    without and with a clock "hh:mm:ss.ff", beside a bare WaitFreeSlot +
//    WriteFrame loop on a thread of its own:
//    - frames late: the stand-in's "missed" for the layer, which counts only
//      while the layer is active: off before the first write, off again
//      after the last (the play ends cleared, LoopToEnd off); target 0;
//    - jitter: the 99th percentile of |interval - 40 ms| between slot
//      writes, from the first write the reader paced (the ring full);
//      target: at most 10 ms;
//    - rate: the least-squares slope of the same writes; target 25.0 +-
//      0.1 fps.
//    The process's processor time per frame at this pace is printed beside.
// 3. Processor time per played full-HD frame against the greedy stand-in:
//    the process's time over a play of 1.5 s (from the call to the end of
//    the stop path) / the frames the stand-in took, against the same for
//    the bare loop (one WriteFrame per frame); target: at most 2.5 x, 3 x
//    with the clock. Medians of --runs runs, interleaved.
// 4. "Append" over a running loop on the same layer (a 400 x 200 loop at
//    100,100; a 200 x 100 still at 1200,600), 100 trials against the greedy
//    and the 25-fps stand-in, at moments spread over the frame period:
//    - the user-interface thread's time inside the take (the window's Append
//      path: DrawFirstFrame, SetOnAir): p50, p99, largest; target: p99 at
//      most 45 ms with the 25-fps stand-in;
//    - from the command to the first slot written that holds the appended
//      picture: p50, p99, largest; target: p99 at most 80 ms (two frame
//      periods) with the 25-fps stand-in.
// How slot writes are seen: a watcher thread of the bench polls layer 0's
// WriteIndex every 100 us and stamps each advance, the moment the slot is
// published; the same for a play and for its baseline, late by at most one
// poll. Its own processor time is taken off the figures of 2; in 3 it does
// not run. Before each part every slot is written once, so no figure holds
// the page faults of a first write into a slot.
// Options: --frames N (frames played in 2, default 250), --runs N (default
// 5), --trials N (of 4, default 100), --part N (figure N only; 0, the
// default, all).

#include "BenchFigures.h"
#include "LogoBench.h"
#include "SlotWatcher.h"
#include "clock/NewFontDialog.h"
#include "clock/TimeStream.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/OutputBitmaps.h"
#include "support/LoggedProcess.h"
#include "support/LogoRig.h"
#include "support/TempRegistry.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::LoadAverages;
using bench::Median;
using bench::Percentile;
using bench::ProcessCpuMs;
using bench::SlotWatcher;
using bench::Verdict;
using bench::WaitAllTaken;

using Clock = std::chrono::steady_clock;

using bench::Ms;

// The stand-in card-output program (paced, or greedy) with its stats; the
// layers are this bench's, which it opens.
class StandIn {
public:
    struct Counts {
        long long taken = -1, missed = -1;
    };

    explicit StandIn(bool greedy)
        : process_("PavrinControlPanel", greedy ? std::vector<std::string>{"--greedy", "--stats"}
                                                : std::vector<std::string>{"--stats"})
    {
    }
    // Started, and reading: every slot of layer taken. When not, one line
    // says what is wrong.
    bool Ready(TMemoryLayer& layer)
    {
        if (!process_.WaitForOutput("ready ")) {
            std::printf("playout: the stand-in did not start: %s\n", process_.Output().c_str());
            return false;
        }
        WaitAllTaken(layer);
        if (AllTaken(layer))
            return true;
        std::printf("playout: the stand-in took no slot in 5 s (ReadIndex %d, WriteIndex %d, full flags %d%d%d%d)\n",
                    layer.GetReadIndex(), layer.GetWriteIndex(), layer.GetSlotFull(0), layer.GetSlotFull(1),
                    layer.GetSlotFull(2), layer.GetSlotFull(3));
        return false;
    }
    // Stops it; layer 0's counts of its last line, -1 when there is none.
    Counts Stop()
    {
        process_.Stop(SIGTERM);
        const std::string out = process_.Output();
        const auto at = out.rfind("total layer0 ");
        Counts c;
        if (at != std::string::npos)
            std::sscanf(out.c_str() + at, "total layer0 taken=%lld missed=%lld", &c.taken, &c.missed);
        return c;
    }

private:
    LoggedProcess process_;
};

// With no reader running: every slot taken, the reader's index right behind
// the writer's. A drain that gave up leaves pictures in the ring, and a
// stand-in that starts clears the full flag of the slot at ReadIndex, which
// on a full ring holds the newest picture: the next stand-in would wait for
// a slot that is not written until the writer has gone round once more.
void EmptyRing(TMemoryLayer& layer)
{
    for (int s = 0; s < layer.SlotCount(); ++s)
        layer.SetSlotFull(s, 0);
    layer.SetReadIndex(std::uint8_t((layer.GetWriteIndex() + layer.SlotCount() - 1) % layer.SlotCount()));
}

// Writes every slot once (cleared) while the layer is off, then waits until
// the reader has taken them: every slot's pages are mapped in this process,
// as they are in a program that has played before. A first write to a slot
// otherwise takes its page faults (tens of ms here).
void MapEverySlot(TMemoryLayer& layer)
{
    layer.SetActive(0);
    for (int s = 0; s < layer.SlotCount(); ++s) {
        NamedMutexLock lock(layer.Mutex());
        layer.WaitFreeSlot();
        layer.FillFrame(0);
    }
    WaitAllTaken(layer);
}

// One producer against a fresh stand-in: start(), the event loop, then
// stop(), which returns once the producer has ended (its last picture
// taken). Against the paced stand-in the loop runs until the watcher has
// seen `frames` slots written; against the greedy one for `seconds`, with
// no watcher.
struct Outcome {
    std::vector<SlotWatcher::Write> writes;   // all those seen, from start() on
    // The process's, from start() to the end of stop(), less the watcher's own.
    double cpuMs = 0;
    StandIn::Counts card;
};

bool RunAgainstStandIn(TMemoryLayer& layer, bool greedy, int frames, double seconds, const std::function<void()>& start,
                       const std::function<void()>& stop, Outcome& out)
{
    // The layer off before the stand-in starts, so that nothing counts as
    // missed before the first write.
    layer.SetActive(0);
    StandIn card(greedy);
    if (!card.Ready(layer))
        return false;
    MapEverySlot(layer);
    std::optional<SlotWatcher> watcher;
    if (!greedy)
        watcher.emplace(layer, std::chrono::microseconds(100));
    const double cpu0 = ProcessCpuMs();
    const auto t0 = Clock::now();
    start();
    const bool ran = RunEventsUntil([&] {
        return watcher ? watcher->Count() >= frames : Ms(Clock::now() - t0) >= seconds * 1000;
    });
    stop();
    out.cpuMs = ProcessCpuMs() - cpu0;
    // Off at once: the end's drain may give up just before the reader takes
    // the last picture (its limit is what a full ring takes to drain) and
    // leave the layer on, and what the stand-in counts after the last write
    // is no frame late.
    layer.SetActive(0);
    if (watcher) {
        out.writes = watcher->Stop();
        out.cpuMs -= watcher->CpuMs();
    }
    out.card = card.Stop();
    // The pictures of MapEverySlot were taken before start(): not the producer's.
    out.card.taken -= layer.SlotCount();
    EmptyRing(layer);
    if (!ran)
        std::printf("playout: only %d of %d frames written\n", watcher->Count(), frames);
    return ran && out.card.taken > 0;
}

// The baseline producer: a picture written, waited for with WaitFreeSlot
// under the layer mutex, on a thread of its own as a playout thread does,
// until stop is set (acquire load once a frame); then the drain, and the
// layer off.
void BareLoop(TMemoryLayer& layer, const TBitmap32& picture, const std::atomic<bool>& stop)
{
    while (!stop.load(std::memory_order_acquire)) {
        NamedMutexLock lock(layer.Mutex());
        layer.WaitFreeSlot();
        layer.WriteFrame(picture);
        layer.SetActive(1);
    }
    layer.WaitDrained();
    layer.SetActive(0);
}

// A producer of the figures 2 and 3: the bare loop, or the button's play
// (looping, ended by its stop path).
struct Producer {
    const char* name;
    std::function<void()> start, stop;
};

// thread and stop belong to the caller, and outlive the producer.
Producer BareProducer(TMemoryLayer& layer, const TBitmap32& picture, std::thread& thread, std::atomic<bool>& stop)
{
    return {"bare WaitFreeSlot + WriteFrame",
            [&layer, &picture, &thread, &stop] {
                stop.store(false, std::memory_order_release);
                thread = std::thread([&layer, &picture, &stop] { BareLoop(layer, picture, stop); });
            },
            [&thread, &stop] {
                stop.store(true, std::memory_order_release);
                thread.join();
            }};
}

Producer PlayProducer(TLogoFrame& button, bool clock)
{
    return {clock ? "play with clock \"hh:mm:ss.ff\"" : "play", [&button, clock] {
                button.SetTimeEnabled(clock);
                button.Play({});
            },
            [&button] { button.StopPlay(); }};
}

// A clock of the size an operator uses: 72 px digits with a border and a
// block shadow, in the top-right corner.
QByteArray ClockStream()
{
    TNewFontDialog d;
    d.Font.SetSize(54);
    d.SetAttributes({TAtributas::Border, TAtributas::Block});
    d.SetBorderSize(3);
    d.SetShadowSize(5);
    return d.SaveToStream() + WriteTimeTrailer({560, 1300, 40, 110, "hh:mm:ss.ff"});
}

// Whether every run saw its write (a run that did not is NaN).
bool AllSeen(const std::vector<double>& v, const char* what)
{
    if (std::none_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) return true;
    std::printf("playout: %s: a run saw no slot written; not measured\n", what);
    return false;
}

// 1a. The still against one WriteFrame, alternating; false when not measured.
bool StillLatency(TMemoryLayer& layer, TLogoFrame& still, const TBitmap32& picture, int runs)
{
    std::vector<double> bare, play;
    auto firstWrite = [&](const std::function<void()>& op) {
        WaitAllTaken(layer);   // a free slot: nothing is waited for
        SlotWatcher watcher(layer, std::chrono::microseconds(100));
        const auto t0 = Clock::now();
        op();
        RunEventsUntil([&] { return watcher.Count() >= 1; });
        const auto& w = watcher.Stop();
        return w.empty() ? NAN : Ms(w.front().at - t0);
    };
    for (int run = 0; run < 5 * runs; ++run) {
        bare.push_back(firstWrite([&] {
            NamedMutexLock lock(layer.Mutex());
            layer.WaitFreeSlot();
            layer.WriteFrame(picture);
        }));
        still.SetOnAir(false);   // the still fades in (MixFrame), with 0 steps
        play.push_back(firstWrite([&] { still.Play({}); }));
    }
    if (!AllSeen(bare, "one WriteFrame") || !AllSeen(play, "the still")) return false;
    const double b = Median(bare), p = Median(play), worst = *std::max_element(play.begin(), play.end());
    std::printf("\n1. take latency of a full-HD still, MixerSpeed 0, %d runs:\n"
                "   one WriteFrame median %.2f ms; Play median %.2f ms (%.2f x), largest %.2f ms  (target <= 50 ms, "
                "every run: %s)\n",
                5 * runs, b, p, p / b, worst, Verdict(worst <= 50));
    return true;
}

// 1b. The series not in memory against the bare protocol, alternating; the
// button of the last run, its frames all in memory, is returned.
std::unique_ptr<TLogoFrame> SeriesLatency(QWidget& owner, TMemoryLayer& layer, const QString& first, int frames,
                                          int runs)
{
    std::vector<double> bare, play, decoded, started;
    std::unique_ptr<TLogoFrame> button;
    for (int run = 0; run < runs; ++run) {
        bare.push_back(bench::TgaProtocolMs(first));
        button.reset();
        button = std::make_unique<TLogoFrame>(&owner, &layer);
        button->SetFileName(first);
        WaitAllTaken(layer);
        SlotWatcher watcher(layer, std::chrono::microseconds(100));
        Clock::time_point done{};
        const auto t0 = Clock::now();
        button->LoadFrames(nullptr, true, [&](const LoadResult&) { done = Clock::now(); });
        button->Play({});
        RunEventsUntil([&] { return watcher.Count() >= 1; });
        const auto& w = watcher.Stop();
        play.push_back(w.empty() ? NAN : Ms(w.front().at - t0));
        decoded.push_back(Ms(done - t0));
        started.push_back(w.empty() ? NAN : Ms(w.front().at - done));
        button->StopPlay();
    }
    if (!AllSeen(play, "the series")) return nullptr;
    const double b = Median(bare), p = Median(play);
    const int cpus = bench::Processors();
    std::printf("\n1. take latency of %d full-HD PNGs not in memory (LoadFrames, all, then Play), median of %d runs:\n"
                "   bare TTGASource protocol %.0f ms; LoadFrames + Play to the first slot %.0f ms\n"
                "   ratio %.3f  (target <= 1.2: %s); %.2f s  (target <= 1.5 s on 8 processors: %s)\n"
                "   of which: the decode to its done %.0f ms (%.3f x the protocol), from there to the first slot %.1f ms\n",
                frames, runs, b, p, p / b, Verdict(p / b <= 1.2), p / 1000,
                cpus >= 8 ? Verdict(p <= 1500) : "not judged on fewer processors", Median(decoded),
                Median(decoded) / b, Median(started));
    if (int(button->Frames()->Kept().size()) != frames) {
        std::printf("playout: the series kept %zu of %d frames\n", button->Frames()->Kept().size(), frames);
        return nullptr;
    }
    return button;
}

struct Pacing {
    long long late = 0;
    double jitterMs = NAN, medianOffMs = NAN, maxOffMs = NAN, fps = NAN, cpuPerFrameMs = NAN;
    // The first write the reader paced: the one after the first that left
    // the ring full (that one came as fast as the ring filled).
    int pacedFrom = -1;
};

Pacing PacingOf(const Outcome& o, int frames)
{
    Pacing p;
    p.late = o.card.missed;
    p.cpuPerFrameMs = o.card.taken > 0 ? o.cpuMs / double(o.card.taken) : NAN;
    const int n = std::min<int>(frames, int(o.writes.size()));
    for (int i = 0; i < n && p.pacedFrom < 0; ++i)
        if (o.writes[std::size_t(i)].ringFull)
            p.pacedFrom = i + 1;
    if (p.pacedFrom < 0 || n - p.pacedFrom < 3)
        return p;
    std::vector<double> off;
    for (int i = p.pacedFrom + 1; i < n; ++i)
        off.push_back(std::abs(Ms(o.writes[std::size_t(i)].at - o.writes[std::size_t(i - 1)].at) - 40.0));
    p.jitterMs = Percentile(off, 99);
    p.medianOffMs = Median(off);
    p.maxOffMs = *std::max_element(off.begin(), off.end());
    // The rate: the least-squares slope of the write times over their
    // numbers, which a late first or last write hardly moves.
    const Clock::time_point base = o.writes[std::size_t(p.pacedFrom)].at;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const int m = n - p.pacedFrom;
    for (int i = p.pacedFrom; i < n; ++i) {
        const double x = i - p.pacedFrom, y = Ms(o.writes[std::size_t(i)].at - base);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    p.fps = 1000.0 / ((m * sxy - sx * sy) / (m * sxx - sx * sx));
    return p;
}

// 2. The producers against the paced stand-in.
bool PacingFigures(TMemoryLayer& layer, const std::vector<Producer>& producers, int frames)
{
    std::printf("\n2. pacing of %d frames against the 25-fps stand-in (jitter and rate from the first write paced\n"
                "   by the reader, the ring full):\n", frames);
    for (const Producer& producer : producers) {
        Outcome o;
        if (!RunAgainstStandIn(layer, false, frames, 0, producer.start, producer.stop, o))
            return false;
        const Pacing p = PacingOf(o, frames);
        std::printf("   %-36s late %lld (target 0: %s), jitter p99 %.2f ms (target <= 10: %s), %.3f fps "
                    "(target 25.0 +- 0.1: %s)\n"
                    "   %-36s |interval - 40 ms| median %.2f, largest %.1f ms; paced from write %d on; %lld frames "
                    "taken; processor time %.2f ms per frame\n",
                    producer.name, p.late, Verdict(p.late == 0), p.jitterMs, Verdict(p.jitterMs <= 10), p.fps,
                    Verdict(std::abs(p.fps - 25.0) <= 0.1), "", p.medianOffMs, p.maxOffMs, p.pacedFrom + 1,
                    o.card.taken, p.cpuPerFrameMs);
    }
    return true;
}

// 3. The producers against the greedy stand-in, runs interleaved.
bool CpuFigures(TMemoryLayer& layer, const std::vector<Producer>& producers, double seconds, int runs)
{
    std::vector<std::vector<double>> perFrame(producers.size()), fps(producers.size());
    for (int run = 0; run < runs; ++run)
        for (std::size_t k = 0; k < producers.size(); ++k) {
            Outcome o;
            if (!RunAgainstStandIn(layer, true, 0, seconds, producers[k].start, producers[k].stop, o))
                return false;
            perFrame[k].push_back(o.cpuMs / double(o.card.taken));
            fps[k].push_back(double(o.card.taken) / seconds);
        }
    std::printf("\n3. processor time per full-HD frame against the greedy stand-in, plays of %.1f s, median of %d runs:\n",
                seconds, runs);
    const double bare = Median(perFrame[0]);
    for (std::size_t k = 0; k < producers.size(); ++k) {
        const double t = Median(perFrame[k]);
        std::printf("   %-36s %.2f ms per frame (about %.0f fps)", producers[k].name, t, Median(fps[k]));
        if (k == 0) {
            std::printf("\n");
            continue;
        }
        const double target = k == 1 ? 2.5 : 3.0;
        std::printf(": %.2f x  (target <= %.1f: %s)\n", t / bare, target, Verdict(t / bare <= target));
    }
    return true;
}

// The pixel at (x, y) of the slot written last; 0 while nothing was written.
Pixel32 NewestPixel(TMemoryLayer& layer, int x, int y)
{
    const int n = layer.SlotCount();
    const std::uint8_t* slot = layer.SlotPointer((layer.GetWriteIndex() + n - 1) % n);
    if (slot == nullptr) return 0;
    Pixel32 p;
    std::memcpy(&p, slot + std::size_t(y) * layer::kSlotRowBytes + std::size_t(x) * 4, sizeof p);
    return p;
}

// Polls the slot written last every 100 us until its pixel at (x, y) is
// (or is not) `mark`; the moment seen, or none after 2 s.
std::optional<Clock::time_point> WaitNewestPixel(TMemoryLayer& layer, int x, int y, Pixel32 mark, bool present)
{
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        if ((NewestPixel(layer, x, y) == mark) == present) return Clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return std::nullopt;
}

// 4. Append over a running loop, against the greedy and the paced stand-in.
bool AppendFigures(QWidget& owner, TMemoryLayer& layer, const QString& loopFirst, const QString& appendFile, int trials)
{
    constexpr int kAx = 1200, kAy = 600;
    std::printf("\n4. \"Append\" over a running loop on the same layer, %d trials:\n", trials);
    for (const bool greedy : {true, false}) {
        layer.SetActive(0);
        StandIn card(greedy);
        if (!card.Ready(layer)) return false;
        MapEverySlot(layer);
        TLogoFrame loop(&owner, &layer);
        loop.SetFileName(loopFirst);
        bench::LoadToEnd(loop, true);
        loop.X = 100;
        loop.Y = 100;
        loop.Loop = true;
        loop.LoopToEnd = false;
        TLogoFrame append(&owner, &layer);
        append.SetFileName(appendFile);
        bench::LoadToEnd(append, true);
        append.X = kAx;
        append.Y = kAy;
        append.Append = true;
        const Pixel32 mark = append.Frames()->Expanded(0).PixelAt(0, 0);
        loop.Play({});
        std::vector<double> stall, toSlot;
        std::uint32_t spread = 12345;
        bool ok = true;
        for (int t = 0; t < trials && ok; ++t) {
            spread = spread * 1103515245u + 12345u;
            std::this_thread::sleep_for(std::chrono::microseconds((spread >> 8) % 40000));
            const auto t0 = Clock::now();
            append.DrawFirstFrame();
            append.SetOnAir(true);
            stall.push_back(Ms(Clock::now() - t0));
            const auto seen = WaitNewestPixel(layer, kAx, kAy, mark, true);
            ok = seen.has_value();
            if (ok) toSlot.push_back(Ms(*seen - t0));
            // Back to the loop alone for the next trial.
            {
                OutputPicture& out = append.OutputBitmap();
                const std::lock_guard lock(out.lock);
                out.bitmap.FillRect({kAx, kAy, kAx + 200, kAy + 100}, 0);
            }
            append.SetOnAir(false);
            ok = ok && WaitNewestPixel(layer, kAx, kAy, mark, false).has_value();
        }
        loop.StopPlay();
        card.Stop();
        EmptyRing(layer);
        if (!ok) {
            std::printf("playout: the appended picture never reached a slot (trial %zu)\n", toSlot.size() + 1);
            return false;
        }
        const double stall99 = Percentile(stall, 99), slot99 = Percentile(toSlot, 99);
        std::printf("   %-8s stall in the take: p50 %.2f ms, p99 %.2f ms, largest %.2f ms%s\n"
                    "   %-8s to the first slot holding it: p50 %.1f ms, p99 %.1f ms, largest %.1f ms%s\n",
                    greedy ? "greedy:" : "25 fps:", Median(stall), stall99, *std::max_element(stall.begin(), stall.end()),
                    greedy ? "" : (std::string("  (target p99 <= 45 ms: ") + Verdict(stall99 <= 45) + ")").c_str(), "",
                    Median(toSlot), slot99, *std::max_element(toSlot.begin(), toSlot.end()),
                    greedy ? "" : (std::string("  (target p99 <= 80 ms: ") + Verdict(slot99 <= 80) + ")").c_str());
    }
    return true;
}

}   // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);   // the clock's fonts
    int frames = 250, runs = 5, part = 0, trials = 100;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(10, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--trials") == 0)
            trials = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--part") == 0)
            part = std::atoi(argv[++i]);
    }
    constexpr int kSeries = 100;
    constexpr double kGreedySeconds = 1.5;
    const auto begun = Clock::now();
    std::printf("playout: %d processors; load averages %s\n", bench::Processors(), LoadAverages().c_str());

    TempRegistry registry;
    WriteRegistryValue(kCardSettingsKey, QStringLiteral("MixerSpeed"), std::int32_t(0));
    LayerRig rig;   // the four layers in a namespace of their own, opened by the stand-in
    if (!rig.Ok()) {
        std::printf("playout: the layers could not be made\n");
        return 1;
    }
    TMemoryLayer& layer = *MemoryLayers()[0];
    CreateOutputBitmaps();

    QTemporaryDir dir;
    std::printf("playout: writing %d full-HD PNGs...\n", kSeries);
    const QString first = bench::WriteLogoFrames(dir.path(), QStringLiteral("logo"), kSeries, true);
    const QString stillFile = dir.filePath(QStringLiteral("still.png"));
    const QString loopFirst = bench::WriteLogoFrames(dir.path(), QStringLiteral("loop"), 10, true, 400, 200);
    const QString appendFile = dir.filePath(QStringLiteral("append.png"));
    QImage appendPicture(200, 100, QImage::Format_ARGB32);
    appendPicture.fill(qRgba(40, 200, 90, 255));
    if (first.isEmpty() || !QFile::copy(first, stillFile) || loopFirst.isEmpty() || !appendPicture.save(appendFile)) {
        std::printf("playout: cannot write the PNG files\n");
        return 1;
    }

    int status = 1;
    {
        QWidget owner;
        TLogoFrame still(&owner, &layer);
        still.SetFileName(stillFile);
        bench::LoadToEnd(still, true);
        const TBitmap32 picture = still.Frames()->Expanded(0);

        if (part == 4) {
            status = AppendFigures(owner, layer, loopFirst, appendFile, trials) ? 0 : 1;
            FreeOutputBitmaps();
            return status;
        }
        std::unique_ptr<TLogoFrame> button;
        if (part == 0 || part == 1) {
            StandIn card(false);
            if (!card.Ready(layer))
                return 1;
            MapEverySlot(layer);
            if (StillLatency(layer, still, picture, runs))
                button = SeriesLatency(owner, layer, first, kSeries, runs);
            card.Stop();
            EmptyRing(layer);
        } else {
            button = std::make_unique<TLogoFrame>(&owner, &layer);
            button->SetFileName(first);
            bench::LoadToEnd(*button, true);
        }
        if (button) {
            button->Loop = true;
            button->LoopToEnd = false;   // the end clears the picture and turns the layer off
            button->TimeStream = ClockStream();
            std::thread bareThread;
            std::atomic<bool> bareStop{false};
            const std::vector<Producer> producers{BareProducer(layer, picture, bareThread, bareStop),
                                                  PlayProducer(*button, false), PlayProducer(*button, true)};
            if ((part == 1 || part == 3 || PacingFigures(layer, producers, frames))
                && (part == 1 || part == 2 || CpuFigures(layer, producers, kGreedySeconds, runs))
                && (part != 0 || AppendFigures(owner, layer, loopFirst, appendFile, trials)))
                status = 0;
            button->SetTimeEnabled(false);
        }
    }
    FreeOutputBitmaps();
    std::printf("\nplayout: %.0f s; load averages %s\n", Ms(Clock::now() - begun) / 1000, LoadAverages().c_str());
    return status;
}
