#include "clock/GlyphPainter.h"

#include "platform/Rounding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Transparencies as fixed-point base-2 logarithms: a copy that lets through
// the fraction p of what lies under it adds -log2(p) * kLogOne. A single copy
// is capped at kLogCap (it lets through less than 1/4096, which no 8-bit
// alpha can tell from nothing), so that sums stay exact integers.
constexpr int kLogBits = 16;
constexpr std::int32_t kLogOne = 1 << kLogBits;
constexpr std::int32_t kLogCap = 12 * kLogOne;
// From this sum on the copies let through less than 1/510: alpha 255.
constexpr std::int32_t kLogOpaque = 9 * kLogOne;
constexpr int kAlphaBucketBits = 4;

// LogTransparency()[a][c]: a copy of brush alpha a and coverage c.
const std::vector<std::int32_t>& LogTransparency()
{
    static const std::vector<std::int32_t> table = [] {
        std::vector<std::int32_t> t(256 * 256);
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                const double covered = double(a) * c / (255.0 * 255.0);
                const double through = 1.0 - covered;
                std::int32_t v = kLogCap;
                if (through > 1.0 / 4096)
                    v = std::min<std::int32_t>(kLogCap, std::int32_t(std::nearbyint(-std::log2(through) * kLogOne)));
                t[std::size_t(a) * 256 + std::size_t(c)] = v;
            }
        }
        return t;
    }();
    return table;
}

// The alpha of copies whose logarithms sum to s (0 < s < kLogOpaque), by
// buckets of 2^kAlphaBucketBits, taken at the bucket's middle.
const std::vector<std::uint8_t>& AlphaOfLog()
{
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(std::size_t(kLogOpaque >> kAlphaBucketBits));
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double s = double((std::int64_t(i) << kAlphaBucketBits) + (1 << (kAlphaBucketBits - 1))) / kLogOne;
            t[i] = std::uint8_t(std::nearbyint(255.0 * (1.0 - std::exp2(-s))));
        }
        return t;
    }();
    return table;
}

std::uint8_t AlphaFromLog(std::int32_t s)
{
    if (s >= kLogOpaque)
        return 255;
    return AlphaOfLog()[std::size_t(s >> kAlphaBucketBits)];
}

// The alpha of one fill (coverage cf) and one stroke (coverage cs) in a
// brush of alpha a: 1 - (1 - a cf)(1 - a cs), exactly, in 8 bits.
std::uint8_t CopyAlpha(std::uint32_t a, std::uint32_t cf, std::uint32_t cs)
{
    constexpr std::uint64_t kOne = 255u * 255u;
    const std::uint64_t through = (kOne - a * cf) * (kOne - a * cs);
    return std::uint8_t(RoundDivEven(255 * (kOne * kOne - through), kOne * kOne));
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

Box Union(const TGlyphMask& a, const TGlyphMask* b)
{
    Box r{a.x, a.y, a.width, a.height};
    if (!b || b->Empty())
        return r;
    if (a.Empty())
        return {b->x, b->y, b->width, b->height};
    const int x0 = std::min(a.x, b->x), y0 = std::min(a.y, b->y);
    const int x1 = std::max(a.x + a.width, b->x + b->width), y1 = std::max(a.y + a.height, b->y + b->height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// One copy with its mask origin at (px, py).
void PaintOnce(TBitmap32& target, int px, int py, const TGlyphMask& fill, const TGlyphMask* stroke,
               const TVerticalGradient& brush)
{
    const Box b = Union(fill, stroke);
    const int x0 = std::max(px + b.x, 0), x1 = std::min(px + b.x + b.w, target.Width());
    const int y0 = std::max(py + b.y, 0), y1 = std::min(py + b.y + b.h, target.Height());
    for (int y = y0; y < y1; ++y) {
        const Pixel32 c = brush.Row(y);
        const std::uint32_t a = PixelA(c);
        if (a == 0)
            continue;
        const Pixel32 rgb = c & 0x00FFFFFFu;
        Pixel32* row = target.ScanLine(y);
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t cf = fill.At(x - px, y - py);
            const std::uint32_t cs = stroke ? stroke->At(x - px, y - py) : 0;
            if ((cf | cs) == 0)
                continue;
            const std::uint8_t alpha = CopyAlpha(a, cf, cs);
            if (alpha != 0)
                row[x] = BlendPixel(rgb | Pixel32(alpha) << 24, row[x]);
        }
    }
}

// Copies first..last (1 <= first < last) of one brush alpha: the sum of the
// copies' logarithms at (x, y) is the sum at (x - 1, y - 1), plus the copy
// that starts covering (x, y) and minus the one that stops.
void PaintBlock(TBitmap32& target, int px, int py, const TGlyphMask& fill, const TGlyphMask* stroke,
                int first, int last, const TVerticalGradient& brush, std::uint32_t a)
{
    const Box b = Union(fill, stroke);
    if (b.w <= 0 || b.h <= 0)
        return;
    const std::int32_t* q = LogTransparency().data() + std::size_t(a) * 256;
    std::vector<std::int32_t> logs(std::size_t(b.w) * std::size_t(b.h));
    for (int v = 0; v < b.h; ++v)
        for (int u = 0; u < b.w; ++u)
            logs[std::size_t(v) * std::size_t(b.w) + std::size_t(u)] =
                q[fill.At(b.x + u, b.y + v)] + (stroke ? q[stroke->At(b.x + u, b.y + v)] : 0);
    auto logAt = [&](int u, int v) -> std::int32_t {
        if (u < 0 || v < 0 || u >= b.w || v >= b.h)
            return 0;
        return logs[std::size_t(v) * std::size_t(b.w) + std::size_t(u)];
    };

    // The region the copies cover, relative to the mask's corner.
    const int w = b.w + last, h = b.h + last;
    const int ox = px + b.x, oy = py + b.y;   // the corner in the picture
    std::vector<std::int32_t> prev(std::size_t(w), 0), cur(std::size_t(w), 0);
    const int yEnd = std::min(h, target.Height() - oy);
    for (int v = 0; v < yEnd; ++v) {
        for (int u = 0; u < w; ++u) {
            const std::int32_t before = (u > 0 && v > 0) ? prev[std::size_t(u - 1)] : 0;
            cur[std::size_t(u)] = before + logAt(u - first, v - first) - logAt(u - 1 - last, v - 1 - last);
        }
        const int y = oy + v;
        if (y >= 0) {
            const Pixel32 rgb = brush.Row(y) & 0x00FFFFFFu;
            Pixel32* row = target.ScanLine(y);
            const int u0 = std::max(0, -ox), u1 = std::min(w, target.Width() - ox);
            for (int u = u0; u < u1; ++u) {
                const std::int32_t s = cur[std::size_t(u)];
                if (s <= 0)
                    continue;
                const std::uint8_t alpha = AlphaFromLog(s);
                if (alpha != 0)
                    row[ox + u] = BlendPixel(rgb | Pixel32(alpha) << 24, row[ox + u]);
            }
        }
        prev.swap(cur);
    }
}

// Copies first..last (first < last) of a brush whose alpha changes from row
// to row. At one pixel every copy still paints in the same colour and alpha,
// those of the pixel's row, so the pixel only needs to know which coverages
// its copies have: walking each diagonal, a count of the coverages in the
// window of copies is kept up to date, and the sum of their logarithms is
// kept for the row's alpha, counted afresh from the window's coverages
// whenever the alpha changes.
void PaintBlockFading(TBitmap32& target, int px, int py, const TGlyphMask& fill, const TGlyphMask* stroke,
                      int first, int last, const TVerticalGradient& brush)
{
    const Box b = Union(fill, stroke);
    if (b.w <= 0 || b.h <= 0)
        return;
    const std::int32_t* tables = LogTransparency().data();
    const int ox = px + b.x, oy = py + b.y;
    std::vector<Pixel32> rows(std::size_t(b.h + last));
    for (int v = 0; v < b.h + last; ++v)
        rows[std::size_t(v)] = brush.Row(oy + v);

    std::array<std::int32_t, 256> count{};
    std::vector<std::uint8_t> partial;   // the coverages 1 to 254 that count holds
    partial.reserve(64);
    auto add = [&](std::uint8_t c, int by) {
        if (c == 0)
            return;
        if (c != 255 && count[c] == 0)
            partial.push_back(c);
        count[c] += by;
        if (c != 255 && count[c] == 0)
            partial.erase(std::find(partial.begin(), partial.end(), c));
    };

    // Diagonals through the mask box, each from its first sample on the top
    // or left edge.
    for (int d = -(b.h - 1); d <= b.w - 1; ++d) {
        const int u0 = std::max(d, 0), v0 = std::max(-d, 0);
        const int len = std::min(b.w - u0, b.h - v0);
        count.fill(0);
        partial.clear();
        int alpha = -1;
        std::int64_t sum = 0;
        const std::int32_t* q = tables;
        for (int t = first; t <= len - 1 + last; ++t) {
            const int in = t - first, out = t - last - 1;
            if (in < len) {
                const std::uint8_t cf = fill.At(b.x + u0 + in, b.y + v0 + in);
                const std::uint8_t cs = stroke ? stroke->At(b.x + u0 + in, b.y + v0 + in) : 0;
                add(cf, 1);
                add(cs, 1);
                sum += q[cf] + q[cs];
            }
            if (out >= 0 && out < len) {
                const std::uint8_t cf = fill.At(b.x + u0 + out, b.y + v0 + out);
                const std::uint8_t cs = stroke ? stroke->At(b.x + u0 + out, b.y + v0 + out) : 0;
                add(cf, -1);
                add(cs, -1);
                sum -= q[cf] + q[cs];
            }
            const int x = ox + u0 + t, y = oy + v0 + t;
            if (x < 0 || y < 0 || x >= target.Width() || y >= target.Height())
                continue;
            const Pixel32 c = rows[std::size_t(v0 + t)];
            if (int(PixelA(c)) != alpha) {
                alpha = PixelA(c);
                q = tables + std::size_t(alpha) * 256;
                sum = std::int64_t(count[255]) * q[255];
                for (std::uint8_t p : partial)
                    sum += std::int64_t(count[p]) * q[p];
            }
            if (sum <= 0)
                continue;
            const std::uint8_t a = sum >= kLogOpaque ? 255 : AlphaFromLog(std::int32_t(sum));
            if (a != 0) {
                Pixel32& dst = target.ScanLine(y)[x];
                dst = BlendPixel((c & 0x00FFFFFFu) | Pixel32(a) << 24, dst);
            }
        }
    }
}

TVerticalGradient CharacterBrush(const Rect32& rect, const TColor32& top, const TColor32& bottom)
{
    return TVerticalGradient(top.GetColor32(), bottom.GetColor32(), rect.top - 1.0, double(rect.bottom) - rect.top + 1.0);
}

int FaceTop(const Rect32& rect, const TNewFontDialog& dialog)
{
    return rect.top + (dialog.Attributes().Contains(TAtributas::Border) ? dialog.BorderSize() : 0);
}

}  // namespace

void PaintGlyphCopies(TBitmap32& target, int x, int y, const TGlyphMask& fill, const TGlyphMask* stroke,
                      int first, int last, const TVerticalGradient& brush)
{
    if (target.Empty() || brush.Empty() || first > last || (fill.Empty() && (!stroke || stroke->Empty())))
        return;
    if (first == last) {
        PaintOnce(target, x + first, y + first, fill, stroke, brush);
        return;
    }
    if (brush.ConstantAlpha()) {
        const std::uint32_t a = PixelA(brush.Row(0));
        if (a != 0)
            PaintBlock(target, x, y, fill, stroke, first, last, brush, a);
        return;
    }
    PaintBlockFading(target, x, y, fill, stroke, first, last, brush);
}

void PaintCharacterShadow(TBitmap32& target, const Rect32& rect, const TGlyph& glyph, const TNewFontDialog& dialog)
{
    const TAtributai a = dialog.Attributes();
    const bool shadow = a.Contains(TAtributas::Shadow);
    if (!shadow && !a.Contains(TAtributas::Block))
        return;
    const int size = dialog.ShadowSize();
    if (size == 0)
        return;
    const TGlyphMask* stroke = a.Contains(TAtributas::Border) ? &glyph.shadowStroke : nullptr;
    PaintGlyphCopies(target, rect.left, FaceTop(rect, dialog), glyph.fill, stroke, shadow ? size : 1, size,
                     CharacterBrush(rect, dialog.ColorShadow, dialog.ColorShadowB));
}

void PaintCharacterBorder(TBitmap32& target, const Rect32& rect, const TGlyph& glyph, const TNewFontDialog& dialog)
{
    if (!dialog.Attributes().Contains(TAtributas::Border))
        return;
    PaintGlyphCopies(target, rect.left, rect.top + dialog.BorderSize(), glyph.fill, &glyph.borderStroke, 0, 0,
                     CharacterBrush(rect, dialog.ColorBorder, dialog.ColorBorderB));
}

void PaintCharacterFace(TBitmap32& target, const Rect32& rect, const TGlyph& glyph, const TNewFontDialog& dialog)
{
    PaintGlyphCopies(target, rect.left, FaceTop(rect, dialog), glyph.fill, nullptr, 0, 0,
                     CharacterBrush(rect, dialog.ColorForegroundT, dialog.ColorForegroundB));
}

namespace {

template <class Paint>
void DrawWithOwnCache(TBitmap32& target, const Rect32& rect, char16_t ch, const TNewFontDialog& dialog, bool squeeze,
                      Paint paint)
{
    TGlyphCache cache;
    cache.Prepare(dialog, squeeze);
    paint(target, rect, cache.Glyph(ch), dialog);
}

}  // namespace

void DrawCharacterShadow(TBitmap32& target, const Rect32& rect, char16_t ch, const TNewFontDialog& dialog, bool squeeze)
{
    DrawWithOwnCache(target, rect, ch, dialog, squeeze, PaintCharacterShadow);
}

void DrawCharacterBorder(TBitmap32& target, const Rect32& rect, char16_t ch, const TNewFontDialog& dialog, bool squeeze)
{
    DrawWithOwnCache(target, rect, ch, dialog, squeeze, PaintCharacterBorder);
}

void DrawCharacterFace(TBitmap32& target, const Rect32& rect, char16_t ch, const TNewFontDialog& dialog, bool squeeze)
{
    DrawWithOwnCache(target, rect, ch, dialog, squeeze, PaintCharacterFace);
}
