// Logo buttons: what a decoded logo holds, and what its decode costs.
// 1. Bytes held per logo of N = 25 and 100 full-HD frames: the set's own
//    count and the growth of the resident set, each against N x W x H x 4;
//    target: at most 1.02; with LoadToMemory off, two frames.
// 2. LoadFrames of 100 full-HD PNGs (the decode worker, the memory check,
//    the kept frames, the posted progress) against the bare TTGASource
//    protocol on the same files in the same run; target: at most 1.15x.
// 3. Frames stored cropped to their non-zero pixels: for a corner logo (a
//    320 x 180 picture in 1920 x 1080 frames, transparent elsewhere), held
//    bytes against whole frames; target: at most 0.05. (The tests show the
//    copies and the preview byte-identical to whole frames.)
// Figures 1 and 2 use frames with pixels everywhere (nothing to crop), 2 and
// 3 the corner logo.
// Options: --frames N (default 100), --runs N (default 3).

#include "BenchFigures.h"
#include "LogoBench.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

using bench::LoadToEnd;
using bench::TgaProtocolMs;
using bench::WriteLogoFrames;

using Clock = std::chrono::steady_clock;
constexpr int kW = bench::kLogoWidth, kH = bench::kLogoHeight;
constexpr std::uint64_t kFrameBytes = std::uint64_t(kW) * kH * 4;

using bench::Ms;

std::uint64_t ResidentBytes()
{
    std::ifstream in("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

}   // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Large blocks always straight from the system, so that the resident set
    // follows what is held: glibc otherwise raises its threshold once the
    // first large block is freed, and keeps later frames in its heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QApplication app(argc, argv);
    int frames = 100, runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--frames") frames = std::max(2, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    QTemporaryDir dir;
    std::printf("writing 2 x %d full-HD frames...\n", frames);
    const QString all = WriteLogoFrames(dir.path(), QStringLiteral("logo"), frames, true);
    const QString corner = WriteLogoFrames(dir.path(), QStringLiteral("corner"), frames, false);
    if (all.isEmpty() || corner.isEmpty()) {
        std::fprintf(stderr, "bench-logos: cannot write the frames\n");
        return 1;
    }
    QWidget owner;

    // 1. Bytes held.
    std::printf("\nbytes held per logo (against N x 1920 x 1080 x 4):\n");
    for (int n : {25, frames}) {
        TLogoFrame button(&owner, nullptr);
        button.SetCaption(QStringLiteral("Logo1"));
        // A sequence of n frames: the first n files of the series under another name.
        QTemporaryDir part;
        for (int i = 0; i < n; ++i)
            QFile::link(QDir(dir.path()).filePath(QStringLiteral("logo%1.png").arg(i, 4, 10, QLatin1Char('0'))),
                        QDir(part.path()).filePath(QStringLiteral("part%1.png").arg(i, 4, 10, QLatin1Char('0'))));
        button.SetFileName(QDir(part.path()).filePath(QStringLiteral("part0000.png")));
        const std::uint64_t before = ResidentBytes();
        const LoadResult r = LoadToEnd(button, true);
        const std::uint64_t holding = ResidentBytes();
        const std::size_t held = button.Frames()->HeldBytes();
        button.ClearFrames();
        const std::uint64_t grown = holding - std::min(holding, before);
        const double full = double(std::uint64_t(n) * kFrameBytes);
        std::printf("  N = %3d  LoadToMemory on : frames %d, held %.4f, resident growth %.4f  (target <= 1.02)\n", n,
                    r.frameCount, double(held) / full, double(grown) / full);
        button.SetPreviewFrame(n / 2);
        LoadToEnd(button, false);
        std::printf("  N = %3d  LoadToMemory off: frames kept %zu, held %.4f of one frame  (target 2)\n", n,
                    button.Frames()->Kept().size(), double(button.Frames()->HeldBytes()) / double(kFrameBytes));
    }

    // 2. LoadFrames against the bare protocol, alternating runs.
    for (const QString& file : {all, corner}) {
        std::vector<double> load, bare;
        for (int run = 0; run < runs; ++run) {
            bare.push_back(TgaProtocolMs(file));
            TLogoFrame button(&owner, nullptr);
            button.SetFileName(file);
            const auto t0 = Clock::now();
            LoadToEnd(button, true);
            load.push_back(Ms(Clock::now() - t0));
        }
        const double l = bench::Median(load), b = bench::Median(bare);
        std::printf("\n%d full-HD PNGs (%s), median of %d runs:\n  bare TTGASource protocol %.1f ms\n"
                    "  LoadFrames               %.1f ms\n  ratio %.3f  (target <= 1.15)\n",
                    frames, file == all ? "pixels everywhere" : "corner logo", runs, b, l, l / b);
    }

    // 3. Cropped frames of a corner logo.
    {
        TLogoFrame button(&owner, nullptr);
        button.SetFileName(corner);
        LoadToEnd(button, true);
        const auto set = button.Frames();
        std::printf("\ncorner logo, %d frames stored cropped: held %.4f of whole frames  (target <= 0.05)\n",
                    set->Count(), double(set->HeldBytes()) / double(std::uint64_t(set->Count()) * kFrameBytes));
    }
    return 0;
}
