// Logo buttons with long captions: what one button load costs when its
// caption is N characters long. A load reads the logo's subkey, sets the
// caption (which draws the button) and ends its decode with a second draw.
// For each N: the median of the load from the store to its end, and of one
// DrawButton alone. Target: a caption of 1,000,000 characters loads in
// under 50 ms.
// Options: --lengths N,N,... (default 1000,8000,100000,1000000),
// --runs N (default 5).

#include "BenchFigures.h"
#include "LogoBench.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "support/LogoRig.h"
#include "support/TempRegistry.h"

#include <QApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using bench::Ms;

const QString kBase = QStringLiteral("\\Software\\Pavrin\\Pavrin Logo v5.0");

// Words and spaces, as an operator's caption has them.
QString Caption(int length)
{
    const QString words = QStringLiteral("Evening news and weather ");
    QString text;
    text.reserve(length);
    while (text.size() < length) text += words;
    text.truncate(length);
    return text;
}

}   // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> lengths = {1000, 8000, 100000, 1000000};
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--lengths") {
            lengths.clear();
            for (const QString& n : QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(',')))
                if (n.toInt() > 0) lengths.push_back(n.toInt());
        }
    }
    TempRegistry registry;
    LayerRig layers;
    QWidget owner;
    std::printf("one button load with a caption of N characters, median of %d runs:\n", runs);
    bool met = true;
    for (int length : lengths) {
        const QString caption = Caption(length);
        TNtRegistry reg;
        if (!reg.OpenKey(kBase + QStringLiteral("\\Logo0"), true) || !reg.WriteString(QStringLiteral("Caption"), caption)) {
            std::fprintf(stderr, "bench-captions: cannot write the caption\n");
            return 1;
        }
        reg.CloseKey();
        std::vector<double> load, draw;
        for (int run = 0; run < runs; ++run) {
            TLogoFrame button(&owner, MemoryLayers()[0].get());
            const auto t0 = Clock::now();
            bool ended = false;
            button.LoadFromRegistry(kBase, [&](const LoadResult&) { ended = true; });
            RunEventsUntil([&] { return ended; });
            load.push_back(Ms(Clock::now() - t0));
            const auto t1 = Clock::now();
            button.DrawButton();
            draw.push_back(Ms(Clock::now() - t1));
        }
        const double l = bench::Median(load), d = bench::Median(draw);
        const bool target = length == 1000000;
        if (target) met = met && l < 50;
        std::printf("  N = %8d  load %10.2f ms  DrawButton %10.2f ms%s\n", length, l, d,
                    target ? (l < 50 ? "  (target < 50 ms: met)" : "  (target < 50 ms: NOT met)") : "");
    }
    return met ? 0 : 1;
}
