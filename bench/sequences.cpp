// Image sequences, each against its baseline in the same run:
// 1. ReadTGA of a run-length 32-bit 1920 x 1080 file against stb_image's TGA
//    decoder, each allocating the pixels of every picture; target: ours at
//    least as fast.
// 2. 100 full-HD RGBA PNG files through the whole TTGASource protocol
//    (create, wait, GetFrame of each frame, free) against a sequential
//    single-thread decode of the same files; target: at least 3 times faster
//    on 8 cores, and faster still on 2 (run it under `taskset -c 0,1`).
// 3. Where the ffmpeg command-line tool is present, its decode of the same
//    files to BGRA; target: our protocol at or below ffmpeg's time.
// Options: --frames N (default 100), --runs N (default 3).

#include "BenchFigures.h"
#include "sources/PictureFile.h"
#include "sources/PictureReaders.h"
#include "sources/TGASource.h"
#include "sources/TargaReader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using bench::Median;
using bench::Processors;

using Clock = std::chrono::steady_clock;

using bench::Ms;

// A logo-like full-HD picture: mostly transparent, a translucent gradient
// band, a solid disc that moves with the frame number, fine stripes.
TBitmap32 LogoPicture(int frame)
{
    TBitmap32 p(1920, 1080);
    p.Clear(0);
    const int cx = 300 + (frame * 13) % 1300, cy = 540;
    for (int y = 0; y < 1080; ++y) {
        Pixel32* row = p.ScanLine(y);
        for (int x = 0; x < 1920; ++x) {
            if (y >= 760 && y < 1000 && x >= 120 && x < 1800)
                row[x] = MakePixel(std::uint8_t(x / 8), std::uint8_t(y / 5), std::uint8_t((x + y + frame) & 255), 200);
            const int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < 200 * 200)
                row[x] = MakePixel(230, 40, 40, 255);
            if (y >= 80 && y < 160 && x >= 1500 && x < 1860 && ((x / 3 + y / 3 + frame) & 1))
                row[x] = 0xFFFFFFFFu;
        }
    }
    return p;
}

// Run-length 32-bit Targa of a picture, bottom-up, rows packed on their own.
QByteArray EncodeRleTga(const TBitmap32& p)
{
    QByteArray out(18, '\0');
    out[2] = 10;
    out[12] = char(p.Width() & 0xFF);
    out[13] = char(p.Width() >> 8);
    out[14] = char(p.Height() & 0xFF);
    out[15] = char(p.Height() >> 8);
    out[16] = 32;
    out[17] = 8;
    for (int y = p.Height() - 1; y >= 0; --y) {
        const Pixel32* row = p.ScanLine(y);
        const int w = p.Width();
        int x = 0;
        while (x < w) {
            int run = 1;
            while (x + run < w && run < 128 && row[x + run] == row[x])
                ++run;
            if (run >= 2) {
                out.append(char(0x80 | (run - 1)));
                out.append(reinterpret_cast<const char*>(row + x), 4);
                x += run;
                continue;
            }
            int raw = 1;
            while (x + raw < w && raw < 128 && !(x + raw + 1 < w && row[x + raw] == row[x + raw + 1]))
                ++raw;
            out.append(char(raw - 1));
            out.append(reinterpret_cast<const char*>(row + x), 4 * raw);
            x += raw;
        }
    }
    return out;
}

void BenchTarga(int runs)
{
    const QByteArray file = EncodeRleTga(LogoPicture(0));
    TBitmap32 ours;
    QString error;
    if (!ReadTGA(file, ours, false, &error)) {
        std::printf("ReadTGA failed: %s\n", qPrintable(error));
        return;
    }
    // Both must give the same pixels (stb: R, G, B, A bytes, top row first).
    int w = 0, h = 0, n = 0;
    stbi_uc* check = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.constData()), int(file.size()), &w, &h, &n, 4);
    bool same = check && w == 1920 && h == 1080;
    for (int i = 0; same && i < w * h; ++i) {
        const stbi_uc* s = check + 4 * i;
        same = ours.Bits()[i] == MakePixel(s[0], s[1], s[2], s[3]);
    }
    stbi_image_free(check);

    // Both sides allocate alike: stb_image allocates the pixels of every
    // picture it decodes, so ours decodes into a bitmap made empty for each
    // call, whose pixels ReadTGA allocates inside the timing too. Each side's
    // pixels are freed outside it. How fast ours is when it reuses one
    // bitmap, as the loader threads of a sequence do, is printed beside.
    const int reps = 20 * runs;
    std::vector<double> oursMs, stbMs, reusedMs;
    for (int i = 0; i < reps; ++i) {
        {
            TBitmap32 fresh;
            const auto t0 = Clock::now();
            ReadTGA(file, fresh, false, nullptr);
            oursMs.push_back(Ms(Clock::now() - t0));
        }
        auto t0 = Clock::now();
        stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.constData()), int(file.size()), &w, &h, &n, 4);
        stbMs.push_back(Ms(Clock::now() - t0));
        stbi_image_free(pixels);
        t0 = Clock::now();
        ReadTGA(file, ours, false, nullptr);
        reusedMs.push_back(Ms(Clock::now() - t0));
    }
    const double a = Median(oursMs), b = Median(stbMs);
    std::printf("1. ReadTGA, run-length 32-bit 1920x1080 (%.1f MB file, pixels %s stb's)\n", file.size() / 1e6,
                same ? "equal to" : "DIFFER from");
    std::printf("   each allocating its pixels: ours %.2f ms, stb_image %.2f ms: stb/ours %.2fx (target >= 1.00) %s\n",
                a, b, b / a, b / a >= 1.0 ? "MET" : "MISSED");
    std::printf("   ours into a reused bitmap: %.2f ms\n", Median(reusedMs));
}

// Writes frames f0000.png ... of LogoPicture, several at once.
bool WritePngs(const QString& dir, int frames)
{
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < bench::Processors(); ++t)
        writers.emplace_back([&] {
            for (int i = next++; i < frames; i = next++) {
                TBitmap32 p = LogoPicture(i);
                if (!p.Image().save(QStringLiteral("%1/f%2.png").arg(dir).arg(i, 4, 10, QLatin1Char('0')), "PNG"))
                    ok = false;
            }
        });
    for (std::thread& t : writers)
        t.join();
    return ok;
}

// The whole protocol as the logo button runs it, every frame's pixels taken.
double RunProtocol(const QString& first, int expected, int* threads)
{
    const auto t0 = Clock::now();
    {
        TTGASource source(first, false, 8);
        *threads = source.LoaderThreads();
        if (source.FrameCount() != expected) {
            std::printf("   the source counted %d frames, not %d\n", source.FrameCount(), expected);
            return NAN;
        }
        source.WaitFilled();
        TBitmap32 target(source.Width(), source.Height());
        for (int i = 0; i < source.FrameCount(); ++i) {
            source.GetFrame(&target);
            source.WaitFilled();
        }
    }
    return Ms(Clock::now() - t0);
}

// The same files read and decoded one after the other on this thread, by
// the same PNG reader into one reused picture (its fastest single-thread use).
double RunSequential(const QString& dir, int frames)
{
    const auto t0 = Clock::now();
    DecodedPicture picture;
    for (int i = 0; i < frames; ++i) {
        QFile f(QStringLiteral("%1/f%2.png").arg(dir).arg(i, 4, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::ReadOnly))
            return NAN;
        if (!ReadPng(f.readAll(), picture, nullptr))
            return NAN;
    }
    return Ms(Clock::now() - t0);
}

double RunFfmpeg(const QString& ffmpeg, const QString& dir)
{
    const auto t0 = Clock::now();
    QProcess p;
    p.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), dir + QStringLiteral("/f%04d.png"),
                     QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-f"), QStringLiteral("null"),
                     QStringLiteral("-")});
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return NAN;
    return Ms(Clock::now() - t0);
}

void BenchSequence(int frames, int runs)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !WritePngs(dir.path(), frames)) {
        std::printf("2. cannot write the PNG files\n");
        return;
    }
    const QString first = dir.filePath(QStringLiteral("f0000.png"));
    // One warm-up each, so that every file is in the page cache.
    RunSequential(dir.path(), frames);
    std::vector<double> oursMs, seqMs, ffMs;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    int threads = 0;
    for (int r = 0; r < runs; ++r) {
        oursMs.push_back(RunProtocol(first, frames, &threads));
        seqMs.push_back(RunSequential(dir.path(), frames));
        if (!ffmpeg.isEmpty())
            ffMs.push_back(RunFfmpeg(ffmpeg, dir.path()));
    }
    const int cpus = Processors();
    const double ours = Median(oursMs), seq = Median(seqMs);
    const double target = cpus >= 8 ? 3.0 : 1.0;
    std::printf("2. %d full-HD RGBA PNG files, %d processors, %d loader threads\n", frames, cpus, threads);
    std::printf("   TTGASource protocol %.0f ms (%.1f frames/s), sequential decode %.0f ms: speed-up %.2fx (target %s %.0fx) %s\n",
                ours, frames * 1000.0 / ours, seq, seq / ours, cpus >= 8 ? ">=" : ">", target,
                (cpus >= 8 ? seq / ours >= target : seq / ours > target) ? "MET" : "MISSED");
    if (ffmpeg.isEmpty()) {
        std::printf("3. ffmpeg not found: skipped\n");
        return;
    }
    const double ff = Median(ffMs);
    std::printf("3. ffmpeg -pix_fmt bgra -f null: %.0f ms; ours/ffmpeg %.2f (target <= 1.00) %s\n", ff, ours / ff,
                ours <= ff ? "MET" : "MISSED");
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int frames = 100, runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(2, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    BenchTarga(runs);
    BenchSequence(frames, runs);
    return 0;
}
