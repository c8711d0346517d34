// YuvaConverter against libswscale, converting as ClipConverter asks it
// (bilinear, same size, the matrix and range given, full-range RGB out):
// every pixel byte-equal, in the scalar and (where the processor has it) the
// AVX2 form. The pictures sweep every luma code against the codes of one
// chroma plane (every one at 10 bits, every 7th at 12 unless
// PAVRIN_FULL_SWEEP is set), the other chroma plane and the alpha running
// through their codes as well, so every legal Y/Cb/Cr/A value and the
// illegal ones around them are met; small pictures of odd sizes and padded rows check
// the edges.

#include "sources/YuvaConverter.h"

#include <gtest/gtest.h>

#include <QtGlobal>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

struct Case {
    AVPixelFormat format;
    int space;   // AVColorSpace
    bool fullRange;
};

std::string Name(const Case& c)
{
    return std::string(av_get_pix_fmt_name(c.format)) + " space " + std::to_string(c.space)
           + (c.fullRange ? " full" : " limited");
}

// A picture of 16-bit planes, rows padded by `pad` samples.
struct Planes {
    int width = 0;
    int height = 0;
    int chromaWidth = 0;
    std::vector<std::uint16_t> plane[4];
    int stride[4] = {};   // bytes

    Planes(int w, int h, bool chroma422, int pad)
        : width(w), height(h), chromaWidth(chroma422 ? (w + 1) / 2 : w)
    {
        for (int p = 0; p < 4; ++p) {
            const int samples = (p == 1 || p == 2 ? chromaWidth : width) + pad;
            plane[p].assign(std::size_t(samples) * std::size_t(h), 0);
            stride[p] = samples * 2;
        }
    }
    std::uint16_t& At(int p, int x, int y) { return plane[p][std::size_t(y) * std::size_t(stride[p] / 2) + std::size_t(x)]; }
    void Pointers(const std::uint8_t* out[4]) const
    {
        for (int p = 0; p < 4; ++p)
            out[p] = reinterpret_cast<const std::uint8_t*>(plane[p].data());
    }
};

class Reference {
public:
    Reference(const Case& c, int w, int h)
    {
        scaler_.reset(sws_getContext(w, h, c.format, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (scaler_)
            sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(c.space), c.fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    bool Ok() const { return bool(scaler_); }
    std::vector<std::uint32_t> Convert(const Planes& p)
    {
        std::vector<std::uint32_t> out(std::size_t(p.width) * std::size_t(p.height));
        const std::uint8_t* src[4];
        p.Pointers(src);
        std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr, nullptr};
        const int dstStride[4] = {p.width * 4, 0, 0, 0};
        sws_scale(scaler_.get(), src, p.stride, 0, p.height, dst, dstStride);
        return out;
    }

private:
    std::unique_ptr<SwsContext, ScalerFree> scaler_;
};

std::vector<YuvaConverter::Path> Paths()
{
    std::vector<YuvaConverter::Path> paths{YuvaConverter::Path::Scalar};
    if (YuvaConverter::HasAvx2())
        paths.push_back(YuvaConverter::Path::Avx2);
    return paths;
}

const char* PathName(YuvaConverter::Path p)
{
    return p == YuvaConverter::Path::Avx2 ? "AVX2" : "scalar";
}

// Compares every pixel; reports the first few that differ.
void ExpectEqual(const Case& c, const Planes& p, YuvaConverter::Path path, const std::vector<std::uint32_t>& want,
                 const std::vector<std::uint32_t>& got, const char* what)
{
    int reported = 0;
    std::size_t differing = 0;
    const bool chroma422 = p.chromaWidth != p.width;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(p.width) + std::size_t(x);
            if (want[i] == got[i])
                continue;
            ++differing;
            if (reported++ < 5) {
                const int cx = chroma422 ? x / 2 : x;
                Planes& q = const_cast<Planes&>(p);
                ADD_FAILURE() << Name(c) << " " << PathName(path) << " " << what << " at " << x << "," << y
                              << " Y " << q.At(0, x, y) << " Cb " << q.At(1, cx, y) << " Cr " << q.At(2, cx, y)
                              << " A " << q.At(3, x, y) << ": swscale " << std::hex << want[i] << ", ours " << got[i];
            }
        }
    EXPECT_EQ(differing, 0u) << Name(c) << " " << PathName(path) << " " << what;
}

void ConvertAndCompare(const Case& c, const Planes& p, const char* what)
{
    if (!YuvaConverter::Serves(c.format, p.width))
        return;   // left to libswscale
    Reference ref(c, p.width, p.height);
    ASSERT_TRUE(ref.Ok()) << Name(c);
    const std::vector<std::uint32_t> want = ref.Convert(p);
    YuvaConverter conv;
    ASSERT_TRUE(conv.Prepare(c.format, sws_getCoefficients(c.space), c.fullRange)) << Name(c);
    const std::uint8_t* src[4];
    p.Pointers(src);
    for (YuvaConverter::Path path : Paths()) {
        std::vector<std::uint32_t> got(want.size(), 0x5A5A5A5Au);
        conv.Convert(src, p.stride, p.width, p.height, reinterpret_cast<std::uint8_t*>(got.data()), p.width * 4, path);
        ExpectEqual(c, p, path, want, got, what);
    }
}

bool Is422(AVPixelFormat f)
{
    return f == AV_PIX_FMT_YUVA422P10LE || f == AV_PIX_FMT_YUVA422P12LE;
}

int Depth(AVPixelFormat f)
{
    return f == AV_PIX_FMT_YUVA444P10LE || f == AV_PIX_FMT_YUVA422P10LE ? 10 : 12;
}

const AVPixelFormat kFormats[] = {AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA444P12LE, AV_PIX_FMT_YUVA422P10LE,
                                  AV_PIX_FMT_YUVA422P12LE};

// The chroma codes a sweep takes: every one at 10 bits; at 12 bits every
// 7th unless PAVRIN_FULL_SWEEP is set (every one then; some ten seconds).
int ChromaStep(const Case& c)
{
    return Depth(c.format) == 10 || qEnvironmentVariableIsSet("PAVRIN_FULL_SWEEP") ? 1 : 7;
}

// The sweep: in each row every luma code once (at even and, in the next
// row, at odd places), one chroma plane at the row's code, the other and
// the alpha running through theirs. A 4:2:2 code takes three rows, so that
// it meets both of libswscale's paths (its last two rows differ).
void Sweep(const Case& c, int sweptPlane)
{
    const int codes = 1 << Depth(c.format);
    const int mask = codes - 1;
    const bool chroma422 = Is422(c.format);
    const int rowsPerCode = chroma422 ? 3 : 1;
    const int codesPerBand = chroma422 ? 1 : 256;
    const int step = ChromaStep(c);
    std::vector<int> taken;
    for (int code = 0; code < codes; code += step)
        taken.push_back(code);
    if (taken.back() != mask)
        taken.push_back(mask);
    for (std::size_t first = 0; first < taken.size(); first += std::size_t(codesPerBand)) {
        const int bandCodes = int(std::min<std::size_t>(std::size_t(codesPerBand), taken.size() - first));
        const int rows = bandCodes * rowsPerCode;
        Planes p(codes, rows, chroma422, 0);
        for (int r = 0; r < rows; ++r) {
            const int code = taken[first + std::size_t(r / rowsPerCode)];
            for (int x = 0; x < codes; ++x) {
                p.At(0, x, r) = std::uint16_t((x + r) & mask);
                p.At(3, x, r) = std::uint16_t((x * 13 + code * 7 + r) & mask);
            }
            for (int x = 0; x < p.chromaWidth; ++x) {
                const int other = (x * 37 + code * 11 + r * 5) & mask;
                p.At(1, x, r) = std::uint16_t(sweptPlane == 1 ? code : other);
                p.At(2, x, r) = std::uint16_t(sweptPlane == 2 ? code : other);
            }
        }
        ConvertAndCompare(c, p, sweptPlane == 1 ? "every Y x every Cb" : "every Y x every Cr");
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(YuvaConverterTest, EveryLumaCodeAgainstEveryChromaCodeIsSwscalesOwn)
{
    for (AVPixelFormat f : kFormats) {
        const Case c{f, AVCOL_SPC_BT709, false};   // ProRes 4444's own
        Sweep(c, 1);
        Sweep(c, 2);
    }
}

TEST(YuvaConverterTest, OtherMatricesAndFullRangeAreSwscalesOwn)
{
    // Coarser: every luma code against every 7th chroma code (29th at 12 bits).
    const int spaces[] = {AVCOL_SPC_BT470BG, AVCOL_SPC_BT709, AVCOL_SPC_SMPTE240M, AVCOL_SPC_BT2020_NCL};
    for (AVPixelFormat f : kFormats)
        for (int space : spaces)
            for (bool full : {false, true}) {
                const Case c{f, space, full};
                const int codes = 1 << Depth(f);
                const bool chroma422 = Is422(f);
                const int chromaStep = Depth(f) == 10 ? 7 : 29;
                const int rows = codes / chromaStep + 1;
                Planes p(codes, rows, chroma422, 0);
                for (int r = 0; r < rows; ++r) {
                    for (int x = 0; x < codes; ++x) {
                        p.At(0, x, r) = std::uint16_t(x);
                        p.At(3, x, r) = std::uint16_t((x * 29 + r) % codes);
                    }
                    for (int x = 0; x < p.chromaWidth; ++x) {
                        p.At(1, x, r) = std::uint16_t((r * chromaStep) % codes);
                        p.At(2, x, r) = std::uint16_t((x * 53 + r * 3) % codes);
                    }
                }
                ConvertAndCompare(c, p, "matrix sweep");
            }
}

TEST(YuvaConverterTest, OddSizesAndPaddedRowsAreSwscalesOwn)
{
    const int sizes[][2] = {{1, 1}, {2, 1}, {3, 5}, {7, 2}, {15, 3}, {17, 9}, {31, 4}, {33, 7}, {250, 3}, {1918, 2},
                            {1919, 3}, {1920, 5}};
    std::mt19937 random(41);
    for (AVPixelFormat f : kFormats)
        for (const auto& size : sizes)
            for (int pad : {0, 5}) {
                const Case c{f, AVCOL_SPC_BT709, false};
                const int codes = 1 << Depth(f);
                Planes p(size[0], size[1], Is422(f), pad);
                for (auto& plane : p.plane)
                    for (auto& s : plane)
                        s = std::uint16_t(random() % unsigned(codes));
                ConvertAndCompare(c, p, "odd size");
            }
}

TEST(YuvaConverterTest, ServesOnlyItsFourFormats)
{
    YuvaConverter conv;
    for (AVPixelFormat f : kFormats)
        EXPECT_TRUE(conv.Prepare(f, sws_getCoefficients(AVCOL_SPC_BT709), false)) << av_get_pix_fmt_name(f);
    for (AVPixelFormat f : {AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUVA444P16LE,
                            AV_PIX_FMT_YUVA444P10BE, AV_PIX_FMT_YUVA420P10LE, AV_PIX_FMT_YUVA444P, AV_PIX_FMT_BGRA})
        EXPECT_FALSE(conv.Prepare(f, sws_getCoefficients(AVCOL_SPC_BT709), false)) << av_get_pix_fmt_name(f);
    EXPECT_FALSE(conv.Prepare(AV_PIX_FMT_YUVA444P12LE, nullptr, false));
    // libswscale interpolates the chroma of an odd-width 4:2:2 picture.
    EXPECT_TRUE(YuvaConverter::Serves(AV_PIX_FMT_YUVA444P10LE, 1919));
    EXPECT_FALSE(YuvaConverter::Serves(AV_PIX_FMT_YUVA422P12LE, 1919));
    EXPECT_FALSE(YuvaConverter::Serves(AV_PIX_FMT_YUV422P10LE, 1920));
}

}   // namespace
