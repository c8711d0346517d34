// Image sequences, each against its baseline in the same run:
// 1. ReadTGA of a run-length 32-bit 1920 x 1080 file against stb_image's TGA
//    decoder, each allocating the pixels of every picture; target: ours at
//    least as fast.
// 2. 100 full-HD RGBA PNG files through the whole TTGASource protocol
//    (create, wait, GetFrame of each frame, free) against a sequential
//    single-thread decode of the same files; target: at least 3 times faster
//    on 8 cores, and faster still on 2 (run it under `taskset -c 0,1`).
// bench-decoding compares the same sequences with the ffmpeg tool.
// Options: --frames N (default 100), --runs N (default 3).

#include "BenchFigures.h"
#include "SequenceFixtures.h"
#include "sources/PictureFile.h"
#include "sources/PictureReaders.h"
#include "sources/TGASource.h"
#include "sources/TargaReader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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

void BenchTarga(int runs)
{
    const QByteArray file = bench::EncodeRleTga(bench::LogoPicture(0));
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
        QFile f(bench::SequenceFile(dir, i, bench::SequenceFormat::Png));
        if (!f.open(QIODevice::ReadOnly))
            return NAN;
        if (!ReadPng(f.readAll(), picture, nullptr))
            return NAN;
    }
    return Ms(Clock::now() - t0);
}

void BenchSequence(int frames, int runs)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !bench::WriteSequence(dir.path(), frames, bench::SequenceFormat::Png)) {
        std::printf("2. cannot write the PNG files\n");
        return;
    }
    const QString first = bench::SequenceFile(dir.path(), 0, bench::SequenceFormat::Png);
    // One warm-up each, so that every file is in the page cache.
    RunSequential(dir.path(), frames);
    std::vector<double> oursMs, seqMs;
    int threads = 0;
    for (int r = 0; r < runs; ++r) {
        oursMs.push_back(RunProtocol(first, frames, &threads));
        seqMs.push_back(RunSequential(dir.path(), frames));
    }
    const int cpus = Processors();
    const double ours = Median(oursMs), seq = Median(seqMs);
    const double target = cpus >= 8 ? 3.0 : 1.0;
    std::printf("2. %d full-HD RGBA PNG files, %d processors, %d loader threads\n", frames, cpus, threads);
    std::printf("   TTGASource protocol %.0f ms (%.1f frames/s), sequential decode %.0f ms: speed-up %.2fx (target %s %.0fx) %s\n",
                ours, frames * 1000.0 / ours, seq, seq / ours, cpus >= 8 ? ">=" : ">", target,
                (cpus >= 8 ? seq / ours >= target : seq / ours > target) ? "MET" : "MISSED");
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
