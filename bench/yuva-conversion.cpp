// bench-yuva-conversion: the conversion of one full-HD decoded picture to
// B, G, R, A, our own converter (YuvaConverter, AVX2 where the processor has
// it, and its scalar form) against libswscale set up as ClipConverter sets
// it (bilinear, same size, BT.709 limited range in, full-range RGB out), for
// each format the converter serves, on one thread, in the same run.
//
// The picture: a luma gradient with noise, chroma and alpha that vary from
// pixel to pixel (as ProRes 4444's pictures of the decode benchmark). Each
// round converts once with each side in turn (alternating, so that a change
// of the machine's load falls on both); medians over the rounds.
//
// Figures per format: the median processor time of a frame of each side
// (this thread's, so that a busy machine's preemptions do not count), and
// swscale's / ours; beside it the same ratio of the wall times. The outputs are also compared: a difference is an
// error (exit 1).
//
//   bench-yuva-conversion [--runs N]      (default 50)
// Exit status: 0 the benchmark ran; 1 the outputs differ or libswscale could
// not be set up; 2 usage.

#include "BenchFigures.h"
#include "sources/YuvaConverter.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

struct Picture {
    std::vector<std::uint16_t> plane[4];
    int stride[4] = {};
    const std::uint8_t* data[4] = {};
};

Picture MakePicture(AVPixelFormat format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const int depth = desc->comp[0].depth;
    const int chromaWidth = (kWidth + (1 << desc->log2_chroma_w) - 1) >> desc->log2_chroma_w;
    const int top = (1 << depth) - 1;
    const int low = 16 << (depth - 8);
    const int lumaHigh = 235 << (depth - 8);
    std::mt19937 random(7);
    Picture p;
    for (int i = 0; i < 4; ++i) {
        const int w = i == 1 || i == 2 ? chromaWidth : kWidth;
        p.stride[i] = w * 2;
        p.plane[i].resize(std::size_t(w) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < w; ++x) {
                int v;
                if (i == 0)
                    v = low + (x + y) * (lumaHigh - low) / (kWidth + kHeight) + int(random() % 64) - 32;
                else if (i == 3)
                    v = ((x * 7 + y * 3) * 16) % (top + 1);
                else
                    v = (top + 1) / 2 + int((x * (i == 1 ? 5 : 3) + y * 2) % 1600) - 800;
                p.plane[i][std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                    std::uint16_t(std::min(std::max(v, 0), top));
            }
        p.data[i] = reinterpret_cast<const std::uint8_t*>(p.plane[i].data());
    }
    return p;
}

}   // namespace

int main(int argc, char** argv)
{
    int runs = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench-yuva-conversion [--runs N]\n");
            return 2;
        }
    }
    if (runs < 1) {
        std::fprintf(stderr, "bench-yuva-conversion: --runs must be at least 1\n");
        return 2;
    }
    std::printf("one %d x %d picture to BGRA, one thread, %d rounds, AVX2 %s\n", kWidth, kHeight, runs,
                YuvaConverter::HasAvx2() ? "available" : "not available (the scalar form twice)");
    std::printf("%-14s %12s %12s %12s %16s %12s\n", "format", "swscale ms", "ours ms", "scalar ms", "swscale / ours",
                "(wall)");
    bool failed = false;
    for (AVPixelFormat format : {AV_PIX_FMT_YUVA444P12LE, AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA422P12LE,
                                 AV_PIX_FMT_YUVA422P10LE}) {
        const Picture pic = MakePicture(format);
        std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(
            kWidth, kHeight, format, kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler) {
            std::fprintf(stderr, "bench-yuva-conversion: libswscale cannot convert %s\n", av_get_pix_fmt_name(format));
            return 1;
        }
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(AVCOL_SPC_BT709), 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        YuvaConverter ours;
        ours.Prepare(format, sws_getCoefficients(AVCOL_SPC_BT709), false);
        std::vector<std::uint32_t> a(std::size_t(kWidth) * kHeight), b(a.size()), c(a.size());
        std::vector<double> tSws, tOurs, tScalar, wSws, wOurs;
        using Clock = std::chrono::steady_clock;
        for (int r = 0; r <= runs; ++r) {   // round 0 warms up and is not counted
            std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(a.data()), nullptr, nullptr, nullptr};
            const int dstStride[4] = {kWidth * 4, 0, 0, 0};
            const auto w0 = Clock::now();
            const double c0 = bench::CpuMs(CLOCK_THREAD_CPUTIME_ID);
            sws_scale(scaler.get(), pic.data, pic.stride, 0, kHeight, dst, dstStride);
            const auto w1 = Clock::now();
            const double c1 = bench::CpuMs(CLOCK_THREAD_CPUTIME_ID);
            ours.Convert(pic.data, pic.stride, kWidth, kHeight, reinterpret_cast<std::uint8_t*>(b.data()), kWidth * 4);
            const auto w2 = Clock::now();
            const double c2 = bench::CpuMs(CLOCK_THREAD_CPUTIME_ID);
            ours.Convert(pic.data, pic.stride, kWidth, kHeight, reinterpret_cast<std::uint8_t*>(c.data()), kWidth * 4,
                         YuvaConverter::Path::Scalar);
            const double c3 = bench::CpuMs(CLOCK_THREAD_CPUTIME_ID);
            if (r > 0) {
                tSws.push_back(c1 - c0);
                tOurs.push_back(c2 - c1);
                tScalar.push_back(c3 - c2);
                wSws.push_back(bench::Ms(w1 - w0));
                wOurs.push_back(bench::Ms(w2 - w1));
            }
        }
        const bool same = a == b && a == c;
        failed = failed || !same;
        const double sws = bench::Median(tSws);
        const double own = bench::Median(tOurs);
        std::printf("%-14s %12.2f %12.2f %12.2f %16.2f %12.2f%s\n", av_get_pix_fmt_name(format), sws, own,
                    bench::Median(tScalar), sws / own, bench::Median(wSws) / bench::Median(wOurs),
                    same ? "" : "  OUTPUTS DIFFER");
    }
    return failed ? 1 : 0;
}
