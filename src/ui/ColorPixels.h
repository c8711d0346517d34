#pragma once
// The colour picker's pictures, pixel by pixel, as pure functions: the
// palette of the pressed component, the checker under the alpha view, the
// strip beside the palette, the gradient preview, the alpha view and the
// palette's marker. Pixels are Pixel32 (B, G, R, A in memory); the pictures
// show red, green and blue only. Palette, checker and strip pixels are made
// with alpha 0, the preview's with the interpolated alpha.
//
// Threads: any; nothing here keeps state.

#include "platform/Bitmap32.h"

#include <cstdint>
#include <span>

class TColor32;

// The pressed speed button: the component the palette and the strip show.
enum TColorComponent : int { ccRed = 0, ccGreen = 1, ccBlue = 2, ccAlpha = 3 };

inline constexpr Pixel32 kRgbMask = 0x00FFFFFFu;      // the R, G and B bytes of a pixel
inline constexpr int kPaletteSize = 256;            // palette and AlphaPattern, square
inline constexpr int kStripWidth = 15;              // the strip's bitmap
inline constexpr int kStripShownWidth = 14;         // the columns the strip shows and that are drawn
inline constexpr int kStripHeight = 256;
inline constexpr int kPreviewWidth = 43, kPreviewHeight = 88;
inline constexpr int kAlphaFillSize = 16;           // the checker picture, four 8 x 8 squares
inline constexpr std::uint8_t kCheckerLight = 108, kCheckerDark = 64;
// The alpha view: palette columns 50 to 206 and rows 84 to 171, both ends
// included (right and bottom exclusive here).
inline constexpr Rect32 kAlphaViewRect{50, 84, kPaletteSize - 50 + 1, 84 + kPreviewHeight};

// The 16 x 16 checker: grey 108 at top-left and bottom-right, grey 64 at
// top-right and bottom-left.
TBitmap32 AlphaFillPicture();

// Makes bitmap 256 x 256 and fills it: components 0 to 2 with value as the
// fixed component (red: (value, x, 255 - y); green: (x, value, 255 - y);
// blue: (x, 255 - y, value)); component 3 tiles the checker from the
// top-left corner. Built a row at a time.
void CreateRGB(int component, TBitmap32& bitmap, std::uint8_t value);

// One row of the strip (row 0 at the top), the same in every column: the
// pressed component runs 255 - row (all three for alpha), the others keep
// the live values.
Pixel32 StripPixel(int component, int row, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The strip's drawn columns (kStripShownWidth) of every row of strip.
void FillStrip(TBitmap32& strip, int component, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// (to - from) * row / rows + from in exact integer arithmetic, rounded with
// halves to even, modulo 256; rows > 0.
std::uint8_t InterpolateByte(std::uint8_t from, std::uint8_t to, int row, int rows);
// Each of red, green, blue and alpha interpolated from top to bottom.
Pixel32 GradientPixel(const TColor32& top, const TColor32& bottom, int row, int rows);
// Every row y of preview (its own size) is GradientPixel for y of its height.
void FillPreview(TBitmap32& preview, const TColor32& top, const TColor32& bottom);

// fore over back by fore's alpha a: a = 0 gives back, a = 255 gives fore;
// otherwise each of red, green and blue is (fore * a + back * (255 - a))
// rounded (exact: n / 255 is never a half), and the alpha is 0.
Pixel32 BlendOver(Pixel32 back, Pixel32 fore);
// The alpha view (kAlphaViewRect's size): pattern's pixels of that
// rectangle as the back, the gradient's row y - 84 of 88 as the fore.
void ComposeAlphaView(TBitmap32& view, const TBitmap32& pattern, const TColor32& top, const TColor32& bottom);

// The marker: an open cross around (x, y), the eight short strokes of a
// 2-pixel pen (a vertical and a horizontal stroke at distance 3 to 4 on each
// side, a bar across each axis at distance 2). Its pixels, as offsets from
// (x, y), each once.
struct MarkerOffset {
    int dx, dy;
};
std::span<const MarkerOffset> MarkerPixels();
// Exclusive-or of the marker's pixels at (x, y) with white in red, green
// and blue, clipped to the picture; twice at one place restores it.
void XorMarker(TBitmap32& palette, int x, int y);
