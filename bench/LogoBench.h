#pragma once
// What the logo-button benchmarks share: full-HD PNG series written to disk
// (several files at once), a button's LoadFrames waited for on this
// thread's event loop, and the bare TTGASource protocol that a decode of a
// series runs, as the baseline of a button's decode.

#include "BenchFigures.h"
#include "logos/LogoFrame.h"
#include "logos/LogoDecoding.h"
#include "sources/TGASource.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace bench {

constexpr int kLogoWidth = 1920, kLogoHeight = 1080;

// Frame i of a series: transparent, with a 320 x 180 logo near the top-right
// corner; or (full) colour and alpha everywhere, so nothing can be cropped.
inline QImage LogoBenchPicture(int i, bool full)
{
    QImage image(kLogoWidth, kLogoHeight, QImage::Format_ARGB32);
    image.fill(0);
    for (int y = full ? 0 : 60; y < (full ? kLogoHeight : 240); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = full ? 0 : 1540; x < (full ? kLogoWidth : 1860); ++x)
            row[x] = full ? qRgba((x / 8 + i) & 255, y / 5, 64, 160 + (y & 63))
                          : qRgba((x + i * 3) & 255, (y * 2) & 255, (x ^ y) & 255, 128 + ((x + y + i) & 127));
    }
    return image;
}

// Writes name0000.png ... of LogoBenchPicture into dir, one writer thread
// per processor; the path of file 0, empty when a file could not be written.
// A smaller width x height takes the top-left part of each picture.
inline QString WriteLogoFrames(const QString& dir, const QString& name, int count, bool full,
                               int width = kLogoWidth, int height = kLogoHeight)
{
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < bench::Processors(); ++t)
        writers.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                if (!LogoBenchPicture(i, full).copy(0, 0, width, height).save(
                        QDir(dir).filePath(name + QStringLiteral("%1.png").arg(i, 4, 10, QLatin1Char('0'))), "PNG"))
                    ok = false;
        });
    for (std::thread& t : writers)
        t.join();
    return ok ? QDir(dir).filePath(name + QStringLiteral("0000.png")) : QString();
}

// LoadFrames on this thread's event loop until it ends or limitMs have
// passed; none when it did not end in time.
inline std::optional<LoadResult> LoadWithin(TLogoFrame& button, bool all, int limitMs)
{
    using Clock = std::chrono::steady_clock;
    std::optional<LoadResult> result;
    button.LoadFrames(nullptr, all, [&](const LoadResult& r) { result = r; });
    for (const auto t0 = Clock::now(); !result && Clock::now() - t0 < std::chrono::milliseconds(limitMs);)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return result;
}

// LoadFrames to its end on this thread's event loop.
inline LoadResult LoadToEnd(TLogoFrame& button, bool all)
{
    return *LoadWithin(button, all, std::numeric_limits<int>::max());
}

// The whole TTGASource protocol on the series of file, as a decode runs it:
// the source made on the decode's ring, every frame's pixels taken, the
// source freed (its loaders joined). Its length in ms.
inline double TgaProtocolMs(const QString& file)
{
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    {
        TTGASource source(file, false, kDecodeRingSize);
        source.WaitFilled();
        TBitmap32 target(source.Width(), source.Height());
        for (int i = 0; i < source.FrameCount(); ++i) {
            source.GetFrame(&target);
            if (i + 1 < source.FrameCount())
                source.WaitFilled();
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace bench
