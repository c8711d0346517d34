/*
 * Builds the colour picker's bitmaps with integer arithmetic: the palette for one component or the
 * checker for alpha, the strip with one colour per row, the vertical gradient preview, and the
 * alpha view, which blends that gradient over a patch of the checker. The marker's pixel offsets
 * are computed once from a stroke table and reused by XorMarker. Because XorMarker uses
 * exclusive-or, a second call at the same point undoes the first. Pixels carry alpha 0, except in
 * the gradient, which interpolates alpha too.
 */
#include "ui/ColorPixels.h"

#include "clock/Color32.h"
#include "platform/Rounding.h"
#include "sources/PictureLoading.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Makes a pixel with alpha 0, as the palette, checker and strip use; the arguments are truncated
// to bytes.
constexpr Pixel32 Rgb0(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return MakePixel(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 0);
}

// The strokes, each from its first point towards its second; the second
// point is where the pen stops, not drawn. A 2-pixel pen at a point covers
// that pixel and the ones up and to the left of it.
struct Stroke {
    int x0, y0, x1, y1;
};
constexpr Stroke kStrokes[] = {
    {0, -4, 0, -3}, {-1, -2, 1, -2}, {0, 4, 0, 3}, {-1, 2, 1, 2},
    {-4, 0, -3, 0}, {-2, -1, -2, 1}, {4, 0, 3, 0}, {2, -1, 2, 1},
};

std::vector<MarkerOffset> MakeMarkerPixels()
{
    constexpr int kReach = 6;
    // kReach 6 gives enough room: strokes reach ±4 and the pen covers one more pixel up and left,
    // so the indices stay within 0 to 12.
    std::array<std::array<bool, 2 * kReach + 1>, 2 * kReach + 1> covered{};
    for (const Stroke& s : kStrokes) {
        // Each axis step is -1, 0 or 1. Every stroke is axis-aligned, so x and y reach the end
        // together and the loop stops. For example, {-1, -2, 1, -2} visits x -1 and 0 and covers x
        // -2 to 0 on rows -3 and -2.
        const int sx = s.x1 > s.x0 ? 1 : s.x1 < s.x0 ? -1 : 0;
        const int sy = s.y1 > s.y0 ? 1 : s.y1 < s.y0 ? -1 : 0;
        for (int x = s.x0, y = s.y0; x != s.x1 || y != s.y1; x += sx, y += sy)
            for (int py = y - 1; py <= y; ++py)
                for (int px = x - 1; px <= x; ++px)
                    covered[std::size_t(py + kReach)][std::size_t(px + kReach)] = true;
    }
    // Offsets are collected from the grid row by row, so each appears once however many strokes
    // covered it.
    std::vector<MarkerOffset> pixels;
    for (int dy = -kReach; dy <= kReach; ++dy)
        for (int dx = -kReach; dx <= kReach; ++dx)
            if (covered[std::size_t(dy + kReach)][std::size_t(dx + kReach)]) pixels.push_back({dx, dy});
    return pixels;
}

}  // namespace

TBitmap32 AlphaFillPicture()
{
    TBitmap32 fill(kAlphaFillSize, kAlphaFillSize);
    for (int y = 0; y < kAlphaFillSize; ++y)
        for (int x = 0; x < kAlphaFillSize; ++x) {
            // The parity of x / 8 + y / 8 picks the square: (0, 0) and (8, 8) are light, (8, 0) is
            // dark.
            const std::uint8_t grey = (x / 8 + y / 8) % 2 == 0 ? kCheckerLight : kCheckerDark;
            fill.SetPixel(x, y, Rgb0(grey, grey, grey));
        }
    return fill;
}

void CreateRGB(int component, TBitmap32& bitmap, std::uint8_t value)
{
    bitmap.SetSize(kPaletteSize, kPaletteSize);
    if (component == ccAlpha) {
        TileBitmap(AlphaFillPicture(), bitmap);
        return;
    }
    // Each row is a column part that every row shares, or-ed with the row's
    // own part, built straight into the bitmap's row.
    std::array<Pixel32, kPaletteSize> columns;
    // Column x goes into green (shift 8) for red, and into red (shift 16) for green and blue,
    // following the B, G, R, A byte order. For example, x = 3 with blue gives 0x030000, which is
    // red 3.
    const int columnShift = component == ccRed ? 8 : 16;
    for (std::uint32_t x = 0; x < std::uint32_t(kPaletteSize); ++x)
        columns[x] = x << columnShift;
    for (int y = 0; y < kPaletteSize; ++y) {
        const std::uint32_t v = value, down = std::uint32_t(255 - y);
        // This is the row's part. For red, value goes in red and 255 - y in blue; for example, y =
        // 10 gives blue 245.
        const Pixel32 own = component == ccRed ? Rgb0(v, 0, down) : component == ccGreen ? Rgb0(0, v, down) : Rgb0(0, down, v);
        Pixel32* row = bitmap.ScanLine(y);
        for (int x = 0; x < kPaletteSize; ++x)
            row[x] = columns[std::size_t(x)] | own;
    }
}

Pixel32 StripPixel(int component, int row, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    const std::uint32_t down = std::uint32_t(255 - row);
    switch (component) {
    case ccRed: return Rgb0(down, g, b);
    case ccGreen: return Rgb0(r, down, b);
    case ccBlue: return Rgb0(r, g, down);
    default: return Rgb0(down, down, down);
    }
}

void FillStrip(TBitmap32& strip, int component, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Only the shown columns are written; any column beyond them keeps what it holds.
    const int columns = std::min(strip.Width(), kStripShownWidth);
    for (int y = 0; y < strip.Height(); ++y)
        std::fill_n(strip.ScanLine(y), columns, StripPixel(component, y, r, g, b));
}

std::uint8_t InterpolateByte(std::uint8_t from, std::uint8_t to, int row, int rows)
{
    // n / rows equals from + (to - from) * row / rows. For example, from 0, to 255, row 1, rows 2
    // gives n = 255 and q = 128, since 127.5 rounds to the even 128.
    const std::int64_t n = (std::int64_t(to) - from) * row + std::int64_t(from) * rows;
    // 32-bit division where it is exact in 32 bits (every picture here).
    constexpr std::int64_t kNarrow = std::int64_t(1) << 30;
    const std::int64_t q = n > -kNarrow && n < kNarrow && rows < kNarrow
                               ? RoundDivEvenIn<std::int32_t>(std::int32_t(n), std::int32_t(rows))
                               : RoundDivEven(n, rows);
    // q wraps modulo 256, and the sign fix makes a negative remainder wrap upward: -1 gives 255.
    const std::int64_t v = q % 256;
    return std::uint8_t(v < 0 ? v + 256 : v);
}

Pixel32 GradientPixel(const TColor32& top, const TColor32& bottom, int row, int rows)
{
    return MakePixel(InterpolateByte(top.R, bottom.R, row, rows), InterpolateByte(top.G, bottom.G, row, rows),
                     InterpolateByte(top.B, bottom.B, row, rows), InterpolateByte(top.A, bottom.A, row, rows));
}

void FillPreview(TBitmap32& preview, const TColor32& top, const TColor32& bottom)
{
    for (int y = 0; y < preview.Height(); ++y)
        std::fill_n(preview.ScanLine(y), preview.Width(), GradientPixel(top, bottom, y, preview.Height()));
}

Pixel32 BlendOver(Pixel32 back, Pixel32 fore)
{
    const std::uint32_t a = PixelA(fore);
    // A fully transparent or fully opaque fore returns at once without blending.
    if (a == 0) return back;
    if (a == 255) return fore;
    // Over an opaque background the program's blend gives each channel as
    // (Fore x a + Back x (255 - a) + 127) div 255; the view keeps alpha 0.
    return BlendPixel(fore, back | kOpaqueBlack) & kRgbMask;
}

void ComposeAlphaView(TBitmap32& view, const TBitmap32& pattern, const TColor32& top, const TColor32& bottom)
{
    const Rect32& r = kAlphaViewRect;
    // The view is 157 x 88, the preview's height, so gradient row y pairs with view row y.
    view.SetSize(r.Width(), r.Height());
    for (int y = 0; y < r.Height(); ++y) {
        const Pixel32 fore = GradientPixel(top, bottom, y, r.Height());
        // pattern must reach at least column 207 and row 172; this reads from row 84 + y, starting
        // at column 50.
        const Pixel32* back = pattern.ScanLine(r.top + y) + r.left;
        Pixel32* row = view.ScanLine(y);
        for (int x = 0; x < r.Width(); ++x)
            row[x] = BlendOver(back[x], fore);
    }
}

std::span<const MarkerOffset> MarkerPixels()
{
    // The offsets are built on the first call and kept for the rest of the program; the span
    // points into this vector.
    static const std::vector<MarkerOffset> pixels = MakeMarkerPixels();
    return pixels;
}

void XorMarker(TBitmap32& palette, int x, int y)
{
    for (const MarkerOffset& o : MarkerPixels()) {
        const int px = x + o.dx, py = y + o.dy;
        // Pixels off the picture are skipped, so a marker near an edge is clipped rather than
        // wrapped to the other side.
        if (px < 0 || py < 0 || px >= palette.Width() || py >= palette.Height()) continue;
        // Only red, green and blue flip; the alpha byte is left as it is.
        palette.ScanLine(py)[px] ^= kRgbMask;
    }
}
