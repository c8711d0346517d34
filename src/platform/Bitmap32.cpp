#include "platform/Bitmap32.h"

#include "platform/Rounding.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Every position and length is widened to 64 bits before it is added to or
// subtracted from another, so no argument, however large or negative, can
// overflow on the way to a clip.

namespace {

using i64 = std::int64_t;

constexpr std::uint32_t Channel(Pixel32 p, int shift) { return (p >> shift) & 0xFFu; }

// A copy of w x h pixels from src (at sx, sy) to this picture (at dx, dy),
// already clipped to both pictures.
struct CopyArea {
    int dx = 0, dy = 0, sx = 0, sy = 0, w = 0, h = 0;
};

// Clips the part [sl, sr) x [st, sb) of a srcW x srcH picture, placed with its
// corner (sl, st) at (x, y) of a dstW x dstH picture. False when nothing is left.
bool ClipCopy(i64 dstW, i64 dstH, i64 srcW, i64 srcH, i64 x, i64 y,
              i64 sl, i64 st, i64 sr, i64 sb, CopyArea& out)
{
    // The source part, clipped to the source picture; the placement follows
    // its corner.
    if (sl < 0) { x -= sl; sl = 0; }
    if (st < 0) { y -= st; st = 0; }
    sr = std::min(sr, srcW);
    sb = std::min(sb, srcH);
    // Then to the destination picture.
    if (x < 0) { sl -= x; x = 0; }
    if (y < 0) { st -= y; y = 0; }
    sr = std::min(sr, sl + (dstW - x));
    sb = std::min(sb, st + (dstH - y));
    if (sr <= sl || sb <= st)
        return false;
    out = {int(x), int(y), int(sl), int(st), int(sr - sl), int(sb - st)};
    return true;
}

bool ClipWhole(const TBitmap32& dst, const TBitmap32& src, int x, int y, CopyArea& out)
{
    return ClipCopy(dst.Width(), dst.Height(), src.Width(), src.Height(), x, y,
                    0, 0, src.Width(), src.Height(), out);
}

// One sample position of the stretch along one axis: source pixels i0 and i1
// and the weight of i1 in 1/kWeightOne (the weight of i0 is the rest).
constexpr int kWeightBits = 12;
constexpr std::uint32_t kWeightOne = 1u << kWeightBits;

struct Tap {
    int i0 = 0, i1 = 0;
    std::uint32_t w = 0;
};

// Sample positions for the destination pixels [from, to) of an axis whose
// destination rectangle starts at dstStart and is dstLen long, over a source
// of srcLen pixels. Pixel centres are mapped onto each other:
//   s = (d + 0.5) * srcLen / dstLen - 0.5, clamped to [0, srcLen - 1],
// computed exactly as the fraction ((2d + 1) * srcLen - dstLen) / (2 * dstLen);
// the fractional part becomes the weight, rounded halves to even.
std::vector<Tap> MapAxis(i64 dstStart, i64 dstLen, int srcLen, int from, int to)
{
    __extension__ using i128 = __int128;   // (2d + 1) * srcLen may not fit 64 bits
    std::vector<Tap> taps(std::size_t(to - from));
    const i128 den = i128(2) * dstLen;
    for (int p = from; p < to; ++p) {
        const i64 d = p - dstStart;   // 0 <= d < dstLen
        const i128 num = i128(2 * d + 1) * srcLen - dstLen;
        Tap& t = taps[std::size_t(p - from)];
        if (num <= 0)
            continue;   // left of the first centre: pixel 0 alone
        const i128 q = num / den;
        if (q >= srcLen - 1) {
            t.i0 = t.i1 = srcLen - 1;   // right of the last centre
            continue;
        }
        // The remainder is below den < 2^33, so the weight fits 64 bits.
        const i64 rem = i64(num % den);
        t.i0 = int(q);
        t.i1 = int(q) + 1;
        t.w = std::uint32_t(RoundDivEven(rem * i64(kWeightOne), i64(den)));
    }
    return taps;
}

}   // namespace

void TBitmap32::SetSize(int width, int height)
{
    if (Resize(width, height))
        Clear(kOpaqueBlack);
}

void TBitmap32::SetSizeForOverwrite(int width, int height, bool prefault)
{
    if (Resize(width, height) && prefault)
        pixel_memory::Prefault(pixels_.data(), ByteSize());
}

bool TBitmap32::Resize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_)
        return false;
    // Release first, so a large picture is never held twice. Should the
    // allocation fail (std::bad_alloc), the picture is left empty, never
    // with a size that has no pixels behind it.
    decltype(pixels_)().swap(pixels_);
    width_ = 0;
    height_ = 0;
    pixels_.resize(std::size_t(width) * std::size_t(height));   // pixels unset (PixelAllocator)
    width_ = width;
    height_ = height;
    return true;
}

void TBitmap32::Clear(Pixel32 color)
{
    std::fill(pixels_.begin(), pixels_.end(), color);
}

void TBitmap32::FillRect(const Rect32& r, Pixel32 color)
{
    const int left = std::max(r.left, 0);
    const int top = std::max(r.top, 0);
    const int right = std::min(r.right, width_);
    const int bottom = std::min(r.bottom, height_);
    if (right <= left || bottom <= top)
        return;
    for (int y = top; y < bottom; ++y) {
        Pixel32* row = ScanLine(y);
        std::fill(row + left, row + right, color);
    }
}

void TBitmap32::Draw(int x, int y, const TBitmap32& src)
{
    Draw(x, y, Rect32{0, 0, src.Width(), src.Height()}, src);
}

void TBitmap32::Draw(int x, int y, const Rect32& srcRect, const TBitmap32& src)
{
    CopyArea a;
    if (!ClipCopy(width_, height_, src.Width(), src.Height(), x, y,
                  srcRect.left, srcRect.top, srcRect.right, srcRect.bottom, a))
        return;
    const std::size_t rowBytes = std::size_t(a.w) * sizeof(Pixel32);
    if (&src == this && a.dy > a.sy) {
        // Copying within one picture downwards: go bottom up so no row is
        // overwritten before it has been read.
        for (int row = a.h - 1; row >= 0; --row)
            std::memmove(ScanLine(a.dy + row) + a.dx, src.ScanLine(a.sy + row) + a.sx, rowBytes);
        return;
    }
    for (int row = 0; row < a.h; ++row)
        std::memmove(ScanLine(a.dy + row) + a.dx, src.ScanLine(a.sy + row) + a.sx, rowBytes);
}

void TBitmap32::DrawBlended(int x, int y, const TBitmap32& src)
{
    if (&src == this) {
        const TBitmap32 copy = src;
        DrawBlended(x, y, copy);
        return;
    }
    CopyArea a;
    if (!ClipWhole(*this, src, x, y, a))
        return;
    for (int row = 0; row < a.h; ++row) {
        const Pixel32* s = src.ScanLine(a.sy + row) + a.sx;
        Pixel32* d = ScanLine(a.dy + row) + a.dx;
        for (int i = 0; i < a.w; ++i)
            d[i] = BlendPixel(s[i], d[i]);
    }
}

void TBitmap32::StretchFrom(const Rect32& dst, const TBitmap32& src)
{
    if (&src == this) {
        const TBitmap32 copy = src;
        StretchFrom(dst, copy);
        return;
    }
    const i64 dstW = i64(dst.right) - dst.left;
    const i64 dstH = i64(dst.bottom) - dst.top;
    if (dstW <= 0 || dstH <= 0 || src.Empty())
        return;
    const int left = std::max(dst.left, 0);
    const int top = std::max(dst.top, 0);
    const int right = std::min(dst.right, width_);
    const int bottom = std::min(dst.bottom, height_);
    if (right <= left || bottom <= top)
        return;

    const std::vector<Tap> cols = MapAxis(dst.left, dstW, src.Width(), left, right);
    const std::vector<Tap> rows = MapAxis(dst.top, dstH, src.Height(), top, bottom);

    // Each channel on its own: first across (c * kWeightOne, at most 2^20),
    // then down (at most 255 * 2^24, within 32 bits), then rounded back to
    // 8 bits, halves to even. Weights summing to one keep a uniform colour
    // exact, and a weight of 0 copies the source pixel unchanged.
    constexpr int kShift = 2 * kWeightBits;
    constexpr std::uint32_t kHalf = 1u << (kShift - 1);
    constexpr std::uint32_t kMask = (1u << kShift) - 1;
    for (int y = top; y < bottom; ++y) {
        const Tap& ty = rows[std::size_t(y - top)];
        const Pixel32* s0 = src.ScanLine(ty.i0);
        const Pixel32* s1 = src.ScanLine(ty.i1);
        Pixel32* out = ScanLine(y);
        for (int x = left; x < right; ++x) {
            const Tap& tx = cols[std::size_t(x - left)];
            const Pixel32 p00 = s0[tx.i0], p01 = s0[tx.i1];
            const Pixel32 p10 = s1[tx.i0], p11 = s1[tx.i1];
            Pixel32 result = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint32_t h0 = Channel(p00, shift) * (kWeightOne - tx.w) + Channel(p01, shift) * tx.w;
                const std::uint32_t h1 = Channel(p10, shift) * (kWeightOne - tx.w) + Channel(p11, shift) * tx.w;
                const std::uint32_t v = h0 * (kWeightOne - ty.w) + h1 * ty.w;
                std::uint32_t c = v >> kShift;
                const std::uint32_t rem = v & kMask;
                if (rem > kHalf || (rem == kHalf && (c & 1u) != 0))
                    ++c;
                result |= c << shift;
            }
            out[x] = result;
        }
    }
}

QImage TBitmap32::Image()
{
    if (Empty())
        return QImage();
    return QImage(reinterpret_cast<uchar*>(pixels_.data()), width_, height_,
                  qsizetype(width_) * qsizetype(sizeof(Pixel32)), QImage::Format_ARGB32);
}

void TBitmap32::Swap(TBitmap32& other) noexcept
{
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    pixels_.swap(other.pixels_);
}

// Straight-alpha source-over, computed exactly from
//   outA = sA + dA * (255 - sA) / 255
//   outC = (sC * sA + dC * dA * (255 - sA) / 255) / outA
// With t = dA * (255 - sA) and D = 255 * sA + t (that is 255 * outA before any
// rounding) this is outA = D / 255 and outC = (255 * sA * sC + t * dC) / D, each
// one integer division rounded to the nearest value, halves to even (D / 255
// never lands on a half, 255 being odd). Colours are taken from the exact outA,
// not from the rounded one.
// Special cases, which the formula also gives except for the first:
// - sA = 0 leaves dst exactly as it was, including the colour of a fully
//   transparent dst (where outA = 0 would otherwise give 0);
// - sA = 255, or dA = 0, gives src exactly;
// - dA = 255 gives outA = 255 and outC = (sC * sA + dC * (255 - sA)) / 255.
Pixel32 BlendPixel(Pixel32 src, Pixel32 dst)
{
    const std::uint32_t sA = src >> 24;
    if (sA == 255)
        return src;
    if (sA == 0)
        return dst;
    const std::uint32_t dA = dst >> 24;
    if (dA == 0)
        return src;
    const std::uint32_t inv = 255 - sA;
    if (dA == 255) {
        // The common case of a clock over a logo: red and blue side by side in
        // 16-bit lanes, then green. Each lane n = sC * sA + dC * (255 - sA) is
        // at most 255 * 255; (n + 128 + ((n + 128) >> 8)) >> 8 is n / 255
        // rounded to nearest for every such n, and no lane carries into the next.
        std::uint32_t rb = (src & 0x00FF00FFu) * sA + (dst & 0x00FF00FFu) * inv + 0x00800080u;
        rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
        std::uint32_t g = Channel(src, 8) * sA + Channel(dst, 8) * inv + 128;
        g = (g + (g >> 8)) >> 8;
        return 0xFF000000u | rb | (g << 8);
    }
    const std::uint32_t t = dA * inv;
    const std::uint32_t d = 255 * sA + t;   // 255 < d <= 255 * 255
    Pixel32 out = ((d + 127) / 255) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t n = 255 * sA * Channel(src, shift) + t * Channel(dst, shift);
        out |= std::uint32_t(RoundDivEven(n, d)) << shift;
    }
    return out;
}
