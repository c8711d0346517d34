/*
 * Tests TBitmap32, a picture of 32-bit pixels, against models built inside the tests. The areas
 * covered are size and emptiness rules, clipped copy and blend at every edge and at the int
 * extremes, and rectangle fill. They also cover the per-pixel blend formula, stretching, a QImage
 * view that shares the pixel memory, and huge-page allocation of large pictures. Inputs come from
 * Pattern or Clear, so a pixel written to the wrong place differs from what is expected there. The
 * huge-page checks read /proc and /sys, and they are skipped when transparent huge pages are set
 * to never.
 */
#include "platform/Bitmap32.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A picture whose every pixel is different, so a misplaced copy shows.
TBitmap32 Pattern(int w, int h, std::uint8_t tag)
{
    // The first channel holds the tag, so pixels of a tag-200 source never equal pixels of a
    // tag-10 base. The next two hold x and y, and the last mixes both, truncated to 8 bits (for
    // example, x 5 and y 4 gives 368, stored as 112).
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, MakePixel(tag, std::uint8_t(x), std::uint8_t(y), std::uint8_t(x * 60 + y * 17)));
    return b;
}

// A half-open test [lo, hi) done in 64 bits, so coordinates derived from INT_MIN or INT_MAX
// positions compare without overflow. It is always false when hi <= lo.
bool Inside(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v < hi; }

constexpr int kMin = INT_MIN, kMax = INT_MAX;

// Positions at and beyond every edge of a 6 x 5 picture for a 3 x 4 source.
const struct { int x, y; } kPositions[] = {
    {0, 0}, {2, 1}, {3, 1}, {4, 2}, {-1, 0}, {0, -2}, {-2, -3}, {5, 4}, {3, -1}, {-1, 3},
    {-3, 0}, {6, 0}, {0, 5}, {0, -4}, {-100, -100}, {kMin, kMin}, {kMax, kMax}, {kMin, 0}, {0, kMax},
};

// Besides plain cases there are rectangles of zero width ({3,0,3,4}), reversed rectangles
// ({2,2,1,1}), rectangles wholly outside the source ({-5,-5,-1,-1}) and rectangles at the int
// limits. The model clips each one to the 3 x 4 source.
const Rect32 kSrcRects[] = {
    {0, 0, 3, 4}, {1, 1, 3, 3}, {-2, -1, 2, 2}, {2, 3, 10, 10}, {kMin, kMin, kMax, kMax},
    {3, 0, 3, 4}, {2, 2, 1, 1}, {-5, -5, -1, -1}, {kMax - 1, 0, kMax, 4},
};

}   // namespace

TEST(Bitmap32, SizeRules)
{
    const Pixel32 c = MakePixel(1, 2, 3, 4);
    TBitmap32 b(4, 3);
    // Four bytes per pixel: 4 x 3 pixels give 48 bytes, and a new picture starts opaque black.
    EXPECT_EQ(b.ByteSize(), 4u * 3u * 4u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(b.Bits()[i], kOpaqueBlack);

    b.Clear(c);
    b.SetSize(4, 3);   // the size it has: pixels kept
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(b.Bits()[i], c);
    b.SetSize(3, 4);   // same pixel count, new size: black
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 4);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(b.Bits()[i], kOpaqueBlack);

    // Negative sizes clamp to zero on each axis independently, so -1 x 5 reports width 0 and
    // height 5. A zero on either axis leaves the picture empty, with no bytes and a null QImage.
    const struct { int w, h, wantW, wantH; } cases[] = {
        {0, 0, 0, 0}, {-1, 5, 0, 5}, {5, -1, 5, 0}, {-3, -3, 0, 0}, {kMin, kMin, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << " x " << k.h);
        TBitmap32 e(2, 2);
        e.SetSize(k.w, k.h);
        EXPECT_EQ(e.Width(), k.wantW);
        EXPECT_EQ(e.Height(), k.wantH);
        EXPECT_TRUE(e.Empty());
        EXPECT_EQ(e.ByteSize(), 0u);
        EXPECT_TRUE(e.Image().isNull());
        // Nothing on an empty picture touches memory.
        e.Clear(c);
        e.FillRect({kMin, kMin, kMax, kMax}, c);
        e.Draw(0, 0, b);
        e.DrawBlended(0, 0, b);
        e.StretchFrom({0, 0, 5, 5}, b);
        // Here b is the destination and the source is empty; the loop after this one checks that
        // b's 12 pixels are still the black left by SetSize(3, 4).
        b.Draw(0, 0, e);
        b.DrawBlended(0, 0, e);
        b.StretchFrom({0, 0, 3, 4}, e);
    }
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(b.Bits()[i], kOpaqueBlack);

    TBitmap32 other(1, 1);
    other.Clear(c);
    // Swap exchanges both size and pixels: b becomes 1 x 1 of colour c, and other takes the 3 x 4
    // black picture.
    b.Swap(other);
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.PixelAt(0, 0), c);
    EXPECT_EQ(other.Width(), 3);
    EXPECT_EQ(other.Height(), 4);
    EXPECT_EQ(other.PixelAt(2, 3), kOpaqueBlack);
}

// Draw (whole, and with a source rectangle) and DrawBlended against a
// per-pixel model, for every position and source rectangle of the tables.
TEST(Bitmap32, DrawClipsAtEveryEdge)
{
    const TBitmap32 src = Pattern(3, 4, 200);
    const TBitmap32 base = Pattern(6, 5, 10);
    for (const auto& p : kPositions) {
        for (const Rect32& r : kSrcRects) {
            SCOPED_TRACE(testing::Message() << "at " << p.x << "," << p.y << " rect " << r.left << ","
                                            << r.top << "," << r.right << "," << r.bottom);
            // The copies start from the same base pixels, and base itself stays unchanged for the
            // model to read.
            TBitmap32 copy = base, blended = base;
            copy.Draw(p.x, p.y, r, src);
            // Only the whole-source rectangle has a matching overload without a rectangle, so only
            // those cases also check Draw(x, y, src) and DrawBlended.
            const bool whole = r.left == 0 && r.top == 0 && r.right == 3 && r.bottom == 4;
            if (whole) {
                TBitmap32 plain = base;
                plain.Draw(p.x, p.y, src);
                ASSERT_EQ(std::memcmp(plain.Bits(), copy.Bits(), copy.ByteSize()), 0);
                blended.DrawBlended(p.x, p.y, src);
            }
            for (int y = 0; y < 5; ++y) {
                for (int x = 0; x < 6; ++x) {
                    // Model: destination (x, y) shows source (x - p.x + r.left, y - p.y + r.top),
                    // computed in 64 bits because p.x may be INT_MIN. For example, with p = {2,1}
                    // and r = {1,1,3,3}, destination (3,2) reads source (2,2).
                    const std::int64_t sx = std::int64_t(x) - p.x + r.left;
                    const std::int64_t sy = std::int64_t(y) - p.y + r.top;
                    // A pixel is covered only when the source point lies inside both r and the 3 x
                    // 4 source. For example, r = {-2,-1,2,2} clips to [0,2) x [0,2).
                    const bool covered = Inside(sx, std::max(r.left, 0), std::min(r.right, 3)) &&
                                         Inside(sy, std::max(r.top, 0), std::min(r.bottom, 4));
                    const Pixel32 was = base.PixelAt(x, y);
                    // The 0 is never compared; it only gives from a value when the pixel is not
                    // covered.
                    const Pixel32 from = covered ? src.PixelAt(int(sx), int(sy)) : 0;
                    ASSERT_EQ(copy.PixelAt(x, y), covered ? from : was) << x << "," << y;
                    if (whole) {
                        // A blended pixel is the source over the destination's original value,
                        // given by BlendPixel(source, destination).
                        ASSERT_EQ(blended.PixelAt(x, y), covered ? BlendPixel(from, was) : was) << x << "," << y;
                    }
                }
            }
        }
    }

    // Drawing a picture into itself, overlapping, reads each pixel before it is replaced.
    for (const auto& p : kPositions) {
        // The snapshot keeps the pixels as they were, so model reads an unchanged source. Drawing
        // self into self must match it whether the shift is up-left or down-right.
        TBitmap32 self = base, model = base;
        const TBitmap32 snapshot = base;
        // The rectangle {1,1,6,5} ends exactly at the far edges of the 6 x 5 picture.
        self.Draw(p.x, p.y, {1, 1, 6, 5}, self);
        model.Draw(p.x, p.y, {1, 1, 6, 5}, snapshot);
        ASSERT_EQ(std::memcmp(self.Bits(), model.Bits(), self.ByteSize()), 0) << p.x << "," << p.y;
        self = base;
        model = base;
        self.DrawBlended(p.x, p.y, self);
        model.DrawBlended(p.x, p.y, snapshot);
        ASSERT_EQ(std::memcmp(self.Bits(), model.Bits(), self.ByteSize()), 0) << p.x << "," << p.y;
    }
}

TEST(Bitmap32, FillRectClips)
{
    // The list includes empty rectangles ({2,2,2,3} and the reversed {3,3,1,1}), rectangles just
    // off the picture ({5,0,9,4} and {-9,-9,0,0}), and bounds at the int limits.
    const Rect32 rects[] = {
        {1, 1, 3, 2}, {-2, -2, 2, 2}, {3, 2, 10, 10}, {kMin, kMin, kMax, kMax}, {2, 2, 2, 3},
        {3, 3, 1, 1}, {5, 0, 9, 4}, {-9, -9, 0, 0}, {0, 3, 5, kMax}, {kMin, 1, 1, 2},
    };
    const Pixel32 c = MakePixel(9, 8, 7, 6);
    const TBitmap32 base = Pattern(5, 4, 1);
    for (const Rect32& r : rects) {
        TBitmap32 b = base;
        b.FillRect(r, c);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // A pixel changes only inside the half-open rectangle; every other pixel keeps its
                // base value.
                const bool in = Inside(x, r.left, r.right) && Inside(y, r.top, r.bottom);
                ASSERT_EQ(b.PixelAt(x, y), in ? c : base.PixelAt(x, y))
                    << r.left << "," << r.top << "," << r.right << "," << r.bottom << " at " << x << "," << y;
            }
    }
}

TEST(Bitmap32, BlendPixel)
{
    const struct { Pixel32 src, dst, want; const char* what; } cases[] = {
        {MakePixel(10, 20, 30, 255), MakePixel(200, 100, 50, 128), MakePixel(10, 20, 30, 255), "opaque over half"},
        {MakePixel(10, 20, 30, 255), MakePixel(1, 2, 3, 0), MakePixel(10, 20, 30, 255), "opaque over transparent"},
        {MakePixel(10, 20, 30, 0), MakePixel(200, 100, 50, 128), MakePixel(200, 100, 50, 128), "transparent over half"},
        {MakePixel(10, 20, 30, 0), MakePixel(7, 8, 9, 0), MakePixel(7, 8, 9, 0), "transparent over transparent"},
        {MakePixel(10, 20, 30, 0), MakePixel(7, 8, 9, 255), MakePixel(7, 8, 9, 255), "transparent over opaque"},
        // 200*128/255 = 100.39, 100*128/255 = 50.20, 200*127/255 = 99.61
        {MakePixel(200, 100, 0, 128), MakePixel(0, 0, 200, 255), MakePixel(100, 50, 100, 255), "half over opaque"},
        // 255*254/255 = 254
        {MakePixel(0, 0, 0, 1), MakePixel(255, 255, 255, 255), MakePixel(254, 254, 254, 255), "faint over white"},
        // t = 128*127 = 16256, 255*outA = 32640 + 16256 = 48896: outA = 191.75,
        // R = 255*128*255/48896 = 170.22, B = 255*16256/48896 = 84.78
        {MakePixel(255, 0, 0, 128), MakePixel(0, 0, 255, 128), MakePixel(170, 0, 85, 192), "half over half"},
        {MakePixel(255, 0, 0, 128), MakePixel(0, 255, 0, 0), MakePixel(255, 0, 0, 128), "half over transparent"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(BlendPixel(k.src, k.dst), k.want) << k.what;

    // Every pair of alphas, against the formula in real numbers: each channel
    // is the nearest integer to the exact value.
    const std::uint8_t colours[][2] = {{0, 255}, {255, 0}, {1, 254}, {128, 127}, {200, 37}, {90, 90}};
    // Exhaustive over all 65536 alpha pairs, with six colour pairs for each.
    for (int sA = 0; sA < 256; ++sA)
        for (int dA = 0; dA < 256; ++dA) {
            // This is source-over alpha on a 0..255 scale. For example, sA = 128 and dA = 128 give
            // 128 + 128 * 127 / 255 = 191.75.
            const double outA = sA + dA * (255.0 - sA) / 255.0;
            for (const auto& c : colours) {
                // The blue channel is 255 - c[0], so each pixel mixes extreme and middle values
                // across its channels.
                const Pixel32 s = MakePixel(c[0], c[1], 255 - c[0], std::uint8_t(sA));
                const Pixel32 d = MakePixel(c[1], c[0], c[1], std::uint8_t(dA));
                const Pixel32 got = BlendPixel(s, d);
                // A fully transparent source must return the destination unchanged, colour
                // included. The formula below would divide by an outA of zero when dA is 0 too.
                if (sA == 0) {
                    ASSERT_EQ(got, d);
                    continue;
                }
                // Within 0.5 means the nearest integer, with either neighbour allowed at an exact
                // tie.
                ASSERT_LE(std::abs(PixelA(got) - outA), 0.5 + 1e-9) << sA << " " << dA;
                // Shifts 0, 8 and 16 cover the three colour channels; alpha, at shift 24, is
                // checked above.
                for (int shift = 0; shift < 24; shift += 8) {
                    const double sc = (s >> shift) & 255, dc = (d >> shift) & 255;
                    // Straight (not premultiplied) colour: the source channel weighted by sA, plus
                    // the destination weighted by its share left over, all divided by outA.
                    const double exact = (sc * sA + dc * dA * (255.0 - sA) / 255.0) / outA;
                    ASSERT_LE(std::abs(((got >> shift) & 255) - exact), 0.5 + 1e-9)
                        << sA << " " << dA << " shift " << shift;
                }
            }
        }
}

TEST(Bitmap32, StretchSmallCases)
{
    // Hand-computed samples: 2 -> 4 (centres at -0.25, 0.25, 0.75, 1.25,
    // clamped at both ends) and 4 -> 2 (centres at 0.5 and 2.5; 227.5 rounds to even).
    const struct { std::vector<std::uint8_t> src; std::vector<std::uint8_t> want; } cases[] = {
        {{0, 255}, {0, 64, 191, 255}},
        {{0, 100, 200, 255}, {50, 228}},
        {{7}, {7, 7, 7}},
    };
    // Every channel, alpha included, holds the same grey, so the colours and alpha are checked
    // with the same weights.
    for (const auto& k : cases) {
        TBitmap32 src(int(k.src.size()), 1), dst(int(k.want.size()), 1);
        for (std::size_t i = 0; i < k.src.size(); ++i)
            src.SetPixel(int(i), 0, MakePixel(k.src[i], k.src[i], k.src[i], k.src[i]));
        // For {0, 255} stretched to four pixels, the centre at 0.25 lies a quarter of the way from
        // 0 to 255: 63.75, which rounds to 64.
        dst.StretchFrom({0, 0, dst.Width(), 1}, src);
        for (std::size_t i = 0; i < k.want.size(); ++i)
            EXPECT_EQ(dst.PixelAt(int(i), 0), MakePixel(k.want[i], k.want[i], k.want[i], k.want[i])) << i;
    }

    // The same size is an exact copy.
    const TBitmap32 pattern = Pattern(7, 5, 33);
    TBitmap32 same(7, 5);
    same.StretchFrom({0, 0, 7, 5}, pattern);
    EXPECT_EQ(std::memcmp(same.Bits(), pattern.Bits(), same.ByteSize()), 0);

    // A clipped stretch gives the part of the unclipped one it covers, and
    // rectangles far outside or huge stay within the picture.
    TBitmap32 full(20, 9), part(12, 6);
    full.StretchFrom({0, 0, 20, 9}, pattern);
    part.StretchFrom({-5, -2, 15, 7}, pattern);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(part.PixelAt(x, y), x + 5 < 20 && y + 2 < 9 ? full.PixelAt(x + 5, y + 2) : kOpaqueBlack)
                << x << "," << y;
    // With a uniform source every sample is u whatever the scale, so the test checks only which
    // pixels get written.
    TBitmap32 uniformSrc(3, 3), b(4, 4);
    const Pixel32 u = MakePixel(1, 2, 3, 4);
    uniformSrc.Clear(u);
    // The rectangles cover the int extremes, a rectangle far to the right, one wholly above the
    // picture, one ending at the top-left corner, one just right of the picture and a reversed
    // one. Only their half-open overlap with the picture may change.
    for (const Rect32& r : {Rect32{kMin, kMin, kMax, kMax}, Rect32{kMax - 2, 0, kMax, 4}, Rect32{0, kMin, 4, kMin + 3},
                            Rect32{-1, -1, 0, 0}, Rect32{4, 0, 8, 4}, Rect32{3, 3, 1, 1}}) {
        // Each rectangle is checked against black, so the picture is reset each round.
        b.Clear(kOpaqueBlack);
        b.StretchFrom(r, uniformSrc);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(b.PixelAt(x, y), Inside(x, r.left, r.right) && Inside(y, r.top, r.bottom) ? u : kOpaqueBlack);
    }
}

// The 16:9 squeeze: 720 wide to 506 wide.
TEST(Bitmap32, StretchSqueeze720To506)
{
    constexpr int kW = 720, kH = 3, kOut = 506;
    TBitmap32 src(kW, kH), dst(kOut, kH);
    const Rect32 all{0, 0, kOut, kH};

    const Pixel32 uniform = MakePixel(12, 34, 56, 78);
    src.Clear(uniform);
    // A uniform source must come out unchanged at every pixel, so the sample weights add up with
    // no drift.
    dst.StretchFrom(all, src);
    for (int i = 0; i < kOut * kH; ++i)
        ASSERT_EQ(dst.Bits()[i], uniform) << i;

    // Horizontal gradient: R and A rise, G falls, B steps.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // v rises from 0 at x = 0 to 255 at x = 719; blue switches from 0 to 255 at x = 360.
            const auto v = std::uint8_t(std::nearbyint(x * 255.0 / (kW - 1)));
            src.SetPixel(x, y, MakePixel(v, 255 - v, x < kW / 2 ? 0 : 255, v));
        }
    dst.StretchFrom(all, src);
    for (int y = 0; y < kH; ++y) {
        // The first and last destination pixels equal the source's end pixels, as sampling clamps
        // at both ends.
        EXPECT_EQ(dst.PixelAt(0, y), src.PixelAt(0, y));
        EXPECT_EQ(dst.PixelAt(kOut - 1, y), src.PixelAt(kW - 1, y));
        for (int x = 1; x < kOut; ++x) {
            // Neighbouring outputs must be monotonic like the input. A must equal R because both
            // are built from v and mixed with the same weights.
            const Pixel32 a = dst.PixelAt(x - 1, y), b = dst.PixelAt(x, y);
            ASSERT_LE(PixelR(a), PixelR(b)) << x;
            ASSERT_GE(PixelG(a), PixelG(b)) << x;
            ASSERT_LE(PixelB(a), PixelB(b)) << x;
            ASSERT_EQ(PixelA(b), PixelR(b)) << x;
        }
    }

    // Transparent red next to opaque blue: the straight channels are mixed
    // with the same weights as alpha, so red does not vanish where alpha is
    // low (it would if the colours were premultiplied first). The edge lies
    // between source pixels 358 and 359, which destination pixel 252 samples
    // at 358.79.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            src.SetPixel(x, y, x < 359 ? MakePixel(255, 0, 0, 0) : MakePixel(0, 0, 255, 255));
    dst.StretchFrom(all, src);
    int mixed = 0;
    for (int x = 0; x < kOut; ++x) {
        // Each row is identical, so checking row 1 covers them all.
        const Pixel32 p = dst.PixelAt(x, 1);
        // On both sides B equals A (0 on the red side, 255 on the blue side), so equal weights
        // keep them equal. R and B are complements, so their sum stays near 255.
        ASSERT_EQ(PixelB(p), PixelA(p)) << x;
        ASSERT_NEAR(PixelR(p) + PixelB(p), 255, 1) << x;
        ASSERT_EQ(PixelG(p), 0) << x;
        if (PixelA(p) > 0 && PixelA(p) < 255) {
            ++mixed;
            EXPECT_GT(PixelR(p), 0) << x;
        }
    }
    // The edge must produce at least one partly transparent pixel.
    EXPECT_GE(mixed, 1);
    EXPECT_EQ(dst.PixelAt(0, 0), MakePixel(255, 0, 0, 0));
    EXPECT_EQ(dst.PixelAt(kOut - 1, 0), MakePixel(0, 0, 255, 255));
}

TEST(Bitmap32, ImageViewPaintsIntoThePixels)
{
    TBitmap32 b(8, 6);
    const Pixel32 ground = MakePixel(1, 2, 3, 4);
    b.Clear(ground);
    // The image is a view onto the picture's own memory, 8 pixels x 4 bytes per row. The address
    // is checked again after painting.
    QImage img = b.Image();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    EXPECT_EQ(img.bytesPerLine(), 8 * 4);
    EXPECT_EQ(img.constBits(), reinterpret_cast<const uchar*>(b.Bits()));
    {
        QPainter painter(&img);
        // Source mode writes the colour as given rather than blending it over the ground, whose
        // alpha is 4.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(2, 1, 3, 4), QColor(10, 20, 30));
    }
    EXPECT_EQ(img.constBits(), reinterpret_cast<const uchar*>(b.Bits()));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool in = x >= 2 && x < 5 && y >= 1 && y < 5;
            ASSERT_EQ(b.PixelAt(x, y), in ? MakePixel(10, 20, 30) : ground) << x << "," << y;
        }
    // Bytes are B, G, R, A in memory.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(b.ScanLine(1) + 2);
    EXPECT_EQ(bytes[0], 30);
    EXPECT_EQ(bytes[1], 20);
    EXPECT_EQ(bytes[2], 10);
    EXPECT_EQ(bytes[3], 255);
}

// The flags of the mapping that holds `address`, from /proc/self/smaps.
std::string MappingFlags(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        // Mapping header lines start with a hex range "from-to" and have a space before any colon.
        // Field lines such as "Anonymous:" can begin with hex letters, but their colon comes
        // before their first space, so they are rejected.
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            // Remembers whether the mapping being read holds the address; its field lines follow.
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    // Returns empty when the address lies in no mapping or the file can't be read, so a search for
    // " hg" finds nothing.
    return {};
}

// A picture of full-HD size or more asks for huge pages (fewer page faults
// when a logo's hundreds of frames are first written); a small one does not.
TEST(TBitmap32Test, LargePicturesAskForHugePages)
{
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(setting, modes);
    // The active mode is the bracketed one; an empty line means the setting file could not be
    // read.
    if (modes.empty() || modes.find("[never]") != std::string::npos)
        GTEST_SKIP() << "transparent huge pages are off on this machine";
    const TBitmap32 large(1920, 1080);
    const std::string flags = MappingFlags(large.ScanLine(540));
    // " hg" in VmFlags marks memory advised for huge pages.
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
    const TBitmap32 small(64, 64);
    // 64 x 64 x 4 bytes is 16 KiB, too small to ask for huge pages.
    EXPECT_EQ(MappingFlags(small.Bits()).find(" hg"), std::string::npos);
}

// A large picture starts on a 2 MiB boundary and every huge page it spans
// is advised, its first and last rows too.
TEST(TBitmap32Test, LargePicturesStartOnAHugePage)
{
    // 3595 x 3723 is an odd size, so the pixels end partway into a huge page.
    for (const auto& size : {std::pair{1920, 1080}, std::pair{1024, 1024}, std::pair{3595, 3723}}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        const TBitmap32 large(size.first, size.second);
        // 2 << 20 is 2 MiB.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.Bits()) % (std::uintptr_t(2) << 20), 0u);
        EXPECT_EQ(large.PixelAt(0, 0), kOpaqueBlack);
        EXPECT_EQ(large.PixelAt(size.first - 1, size.second - 1), kOpaqueBlack);
        std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        std::getline(setting, modes);
        // Alignment and the black start are checked even when huge pages are off; only the flag
        // checks are skipped.
        if (modes.empty() || modes.find("[never]") != std::string::npos)
            continue;
        EXPECT_NE(MappingFlags(large.Bits()).find(" hg"), std::string::npos);
        // The last pixel's address checks that the final huge page the picture spans is advised
        // too.
        EXPECT_NE(MappingFlags(large.ScanLine(size.second - 1) + size.first - 1).find(" hg"), std::string::npos);
    }
}

// A picture sized for overwriting keeps the size rules of SetSize; only the
// pixels of a new size are left to the caller.
TEST(TBitmap32Test, SizeForOverwriteKeepsTheSizeRules)
{
    for (const auto& size : {std::pair{7, 3}, std::pair{1920, 1080}}) {
        TBitmap32 b;
        b.SetSizeForOverwrite(size.first, size.second, size.first > 100);
        ASSERT_EQ(b.Width(), size.first);
        ASSERT_EQ(b.Height(), size.second);
        // After SetSizeForOverwrite the test writes every pixel before reading any.
        b.Clear(MakePixel(1, 2, 3, 4));
        b.SetSizeForOverwrite(size.first, size.second);   // the same size: pixels kept
        EXPECT_EQ(b.PixelAt(size.first - 1, size.second - 1), MakePixel(1, 2, 3, 4));
        b.SetSize(size.first, size.second);
        EXPECT_EQ(b.PixelAt(0, 0), MakePixel(1, 2, 3, 4));
        // A negative width empties the picture, as SetSize does.
        b.SetSizeForOverwrite(-4, 9);
        EXPECT_TRUE(b.Empty());
        // Starting from empty, this is a new size, so every pixel starts opaque black.
        b.SetSize(size.first, size.second);   // a new size: opaque black
        EXPECT_EQ(b.PixelAt(size.first - 1, size.second - 1), kOpaqueBlack);
    }
}
