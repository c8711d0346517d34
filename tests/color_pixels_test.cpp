// The colour picker's pictures as pure functions: the palettes and the
// checker, the strip, the interpolation with its halves, the blend and its
// two ends, the preview's gradient, the alpha view and the marker.

#include "clock/Color32.h"
#include "ui/ColorPixels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Channels held as ints, so comparisons and failure messages show numbers rather than bytes.
struct Rgb {
    int r, g, b;
};

Rgb RgbOf(Pixel32 p)
{
    return {PixelR(p), PixelG(p), PixelB(p)};
}

::testing::AssertionResult IsRgb0(Pixel32 p, Rgb want)
{
    const Rgb got = RgbOf(p);
    // Passes only when all three colour channels match and alpha is 0, since every picture checked
    // this way carries alpha 0; the failure message prints alpha too, so a stray alpha shows.
    if (got.r == want.r && got.g == want.g && got.b == want.b && PixelA(p) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", a "
                                         << int(PixelA(p)) << "), want (" << want.r << ", " << want.g << ", "
                                         << want.b << ", a 0)";
}

bool SamePixels(const TBitmap32& a, const TBitmap32& b)
{
    // Sizes are compared before memcmp, and && stops at the first mismatch, so memcmp reads
    // a.ByteSize() bytes of b only when both bitmaps have the same dimensions.
    return a.Width() == b.Width() && a.Height() == b.Height() && std::memcmp(a.Bits(), b.Bits(), a.ByteSize()) == 0;
}

void SetColour(TColor32& c, int r, int g, int b, int a)
{
    // Each int is narrowed to uint8_t, so a value outside 0 to 255 would wrap rather than clamp.
    c.SetRGBA(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(a));
}

TEST(ColorPixels, PalettesOfEachComponent)
{
    // Each case fixes a component and its value, then names one pixel of the 256 x 256 palette and
    // the colour expected there.
    struct Case {
        int component, value, x, y;
        Rgb want;
    } cases[] = {
        {ccRed, 77, 0, 0, {77, 0, 255}},     {ccRed, 77, 255, 255, {77, 255, 0}},   {ccRed, 0, 10, 200, {0, 10, 55}},
        {ccGreen, 9, 0, 0, {0, 9, 255}},     {ccGreen, 9, 128, 1, {128, 9, 254}},  {ccGreen, 255, 255, 255, {255, 255, 0}},
        {ccBlue, 200, 0, 0, {0, 255, 200}},  {ccBlue, 200, 37, 100, {37, 155, 200}}, {ccBlue, 1, 255, 255, {255, 0, 1}},
        {ccAlpha, 0, 0, 0, {108, 108, 108}}, {ccAlpha, 0, 7, 7, {108, 108, 108}},   {ccAlpha, 0, 8, 0, {64, 64, 64}},
        {ccAlpha, 0, 0, 8, {64, 64, 64}},    {ccAlpha, 0, 8, 8, {108, 108, 108}},   {ccAlpha, 0, 23, 17, {108, 108, 108}},
        {ccAlpha, 0, 255, 0, {64, 64, 64}},  {ccAlpha, 0, 255, 255, {108, 108, 108}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "component " << c.component << " value " << c.value << " at (" << c.x
                                          << ", " << c.y << ")");
        TBitmap32 palette(3, 3);   // made 256 x 256 whatever it was
        CreateRGB(c.component, palette, std::uint8_t(c.value));
        ASSERT_EQ(palette.Width(), 256);
        ASSERT_EQ(palette.Height(), 256);
        EXPECT_TRUE(IsRgb0(palette.PixelAt(c.x, c.y), c.want));
    }
    // Every pixel of every palette, and the checker's 8 x 8 squares.
    for (int component = 0; component < 4; ++component) {
        TBitmap32 palette;
        CreateRGB(component, palette, 99);
        int wrong = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // Squares of 8 pixels alternate by the parity of their column plus row index: (8,
                // 0) gives 1 + 0, odd, so 64; (8, 8) gives 2, even, so 108.
                const int grey = (x / 8 + y / 8) % 2 == 0 ? 108 : 64;
                // The fixed component keeps the given value, x runs along the next channel and 255
                // - y along the last, so the top row holds the highest value: red 77 at (0, 0)
                // gives (77, 0, 255).
                const Rgb want = component == ccRed     ? Rgb{99, x, 255 - y}
                                 : component == ccGreen ? Rgb{x, 99, 255 - y}
                                 : component == ccBlue  ? Rgb{x, 255 - y, 99}
                                                        : Rgb{grey, grey, grey};
                if (!IsRgb0(palette.PixelAt(x, y), want)) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "component " << component;
    }
    // The fill picture repeats the checker at 16 x 16, so each corner lies in a different 8 x 8
    // square: (15, 0) is in square (1, 0), odd, so 64.
    const TBitmap32 fill = AlphaFillPicture();
    ASSERT_EQ(fill.Width(), 16);
    ASSERT_EQ(fill.Height(), 16);
    EXPECT_TRUE(IsRgb0(fill.PixelAt(0, 0), {108, 108, 108}));
    EXPECT_TRUE(IsRgb0(fill.PixelAt(15, 0), {64, 64, 64}));
    EXPECT_TRUE(IsRgb0(fill.PixelAt(0, 15), {64, 64, 64}));
    EXPECT_TRUE(IsRgb0(fill.PixelAt(15, 15), {108, 108, 108}));
}

TEST(ColorPixels, StripRowsOfEachComponent)
{
    // The chosen component runs 255 - row while the other two keep 10, 20, 30; for alpha all three
    // become that grey, so row 128 gives 127.
    struct Case {
        int component, row;
        Rgb want;
    } cases[] = {
        {ccRed, 0, {255, 20, 30}},    {ccRed, 255, {0, 20, 30}},    {ccRed, 100, {155, 20, 30}},
        {ccGreen, 0, {10, 255, 30}},  {ccGreen, 255, {10, 0, 30}},  {ccGreen, 1, {10, 254, 30}},
        {ccBlue, 0, {10, 20, 255}},   {ccBlue, 255, {10, 20, 0}},   {ccBlue, 200, {10, 20, 55}},
        {ccAlpha, 0, {255, 255, 255}}, {ccAlpha, 255, {0, 0, 0}},   {ccAlpha, 128, {127, 127, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "component " << c.component << " row " << c.row);
        EXPECT_TRUE(IsRgb0(StripPixel(c.component, c.row, 10, 20, 30), c.want));
        TBitmap32 strip(kStripWidth, kStripHeight);
        // A fill with nonzero alpha marks every pixel, so any column FillStrip leaves alone keeps
        // it and stays distinguishable from the strip's alpha-0 pixels.
        strip.Clear(MakePixel(1, 2, 3, 4));
        FillStrip(strip, c.component, 10, 20, 30);
        for (int x = 0; x < kStripShownWidth; ++x)
            EXPECT_TRUE(IsRgb0(strip.PixelAt(x, c.row), c.want)) << "column " << x;
        EXPECT_EQ(strip.PixelAt(14, c.row), MakePixel(1, 2, 3, 4));   // the column the strip does not show
    }
}

TEST(ColorPixels, InterpolateByteIsExactWithHalvesToEven)
{
    // The result is from + (to - from) * row / rows, rounded half to even and taken modulo 256:
    // 255 to 0 at row 177 of 88 gives about -257.9, rounded to -258, which is 254 modulo 256.
    struct Case {
        int from, to, row, rows, want;
    } cases[] = {
        {0, 1, 44, 88, 0},      // 0.5 goes to the even 0
        {255, 0, 44, 88, 128},  // 127.5 goes to the even 128
        {0, 3, 44, 88, 2},      // 1.5
        {0, 5, 44, 88, 2},      // 2.5
        {0, 7, 44, 88, 4},      // 3.5
        {0, 255, 0, 88, 0},  {0, 255, 1, 88, 3},   {0, 255, 87, 88, 252},   // red 0 -> 255 over the preview
        {255, 0, 87, 88, 3}, {200, 200, 50, 88, 200}, {17, 90, 0, 88, 17},
        {0, 255, 88, 88, 255}, {0, 255, 176, 88, 254},   // past the last row: modulo 256 (510)
        {255, 0, 176, 88, 1},  {255, 0, 177, 88, 254},   // below 0: -255 and -257.9, modulo 256
    };
    // Cast to int so a failure prints a number, not a character.
    for (const Case& c : cases)
        EXPECT_EQ(int(InterpolateByte(std::uint8_t(c.from), std::uint8_t(c.to), c.row, c.rows)), c.want)
            << c.from << " -> " << c.to << " row " << c.row << " of " << c.rows;
}

TEST(ColorPixels, GradientAndPreview)
{
    TColor32 top, bottom;
    SetColour(top, 0, 255, 10, 0);
    SetColour(bottom, 255, 0, 10, 255);
    // Each of the four channels is interpolated on its own: at row 44 of 88 red 0 to 255 and green
    // 255 to 0 both land on 127.5, which rounds to the even 128, and blue stays 10.
    EXPECT_EQ(GradientPixel(top, bottom, 0, 88), MakePixel(0, 255, 10, 0));
    EXPECT_EQ(GradientPixel(top, bottom, 1, 88), MakePixel(3, 252, 10, 3));
    EXPECT_EQ(GradientPixel(top, bottom, 44, 88), MakePixel(128, 128, 10, 128));
    EXPECT_EQ(GradientPixel(top, bottom, 87, 88), MakePixel(252, 3, 10, 252));

    // Every column of a row is expected to equal that row's GradientPixel, with the gradient
    // spread over 88 rows.
    TBitmap32 preview(kPreviewWidth, kPreviewHeight);
    FillPreview(preview, top, bottom);
    for (int y : {0, 1, 44, 87})
        for (int x : {0, 21, 42})
            EXPECT_EQ(preview.PixelAt(x, y), GradientPixel(top, bottom, y, 88)) << x << ", " << y;
    // One colour: the same from top to bottom.
    FillPreview(preview, top, top);
    // With the same colour at both ends each channel interpolates between equal values, so
    // opposite corners match.
    EXPECT_EQ(preview.PixelAt(0, 0), preview.PixelAt(42, 87));
}

TEST(ColorPixels, BlendOverAndItsEnds)
{
    const Pixel32 grey = MakePixel(108, 108, 108, 0);
    // Each channel becomes back + (fore - back) * alpha / 255: red 108 + 147 * 128 / 255 = 181.8,
    // so 182; green 108 - 108 * 128 / 255 = 53.8, so 54.
    EXPECT_TRUE(IsRgb0(BlendOver(grey, MakePixel(255, 0, 0, 128)), {182, 54, 54}));
    EXPECT_TRUE(IsRgb0(BlendOver(MakePixel(64, 64, 64, 0), MakePixel(0, 0, 255, 1)), {64, 64, 65}));
    EXPECT_TRUE(IsRgb0(BlendOver(MakePixel(0, 0, 0, 0), MakePixel(255, 255, 255, 254)), {254, 254, 254}));
    // Alpha 0 gives the back and 255 the fore, each as it is.
    EXPECT_EQ(BlendOver(MakePixel(1, 2, 3, 4), MakePixel(200, 100, 50, 0)), MakePixel(1, 2, 3, 4));
    // At both ends the whole pixel is returned unchanged, alpha included, whereas between the ends
    // the result's alpha is 0.
    EXPECT_EQ(BlendOver(MakePixel(1, 2, 3, 4), MakePixel(200, 100, 50, 255)), MakePixel(200, 100, 50, 255));
}

TEST(ColorPixels, AlphaViewOverTheChecker)
{
    EXPECT_EQ(kAlphaViewRect.left, 50);
    EXPECT_EQ(kAlphaViewRect.top, 84);
    EXPECT_EQ(kAlphaViewRect.Width(), 157);   // columns 50 to 206
    EXPECT_EQ(kAlphaViewRect.Height(), 88);   // rows 84 to 171
    TBitmap32 pattern;
    CreateRGB(ccAlpha, pattern, 0);
    TColor32 top, bottom;
    SetColour(top, 255, 0, 0, 0);
    SetColour(bottom, 255, 0, 0, 255);
    TBitmap32 view;
    // The view is cut from the pattern at the rect's offset, so view pixel (x, y) sits over
    // pattern pixel (50 + x, 84 + y), and row y is blended with that row's GradientPixel.
    ComposeAlphaView(view, pattern, top, bottom);
    ASSERT_EQ(view.Width(), 157);
    ASSERT_EQ(view.Height(), 88);
    // Alpha 0 at the top: the bare checker; then the blend of each row.
    EXPECT_EQ(view.PixelAt(0, 0), pattern.PixelAt(50, 84));
    EXPECT_EQ(view.PixelAt(156, 0), pattern.PixelAt(206, 84));
    for (int y : {1, 44, 87})
        for (int x : {0, 6, 77, 156})
            EXPECT_EQ(view.PixelAt(x, y), BlendOver(pattern.PixelAt(50 + x, 84 + y), GradientPixel(top, bottom, y, 88)))
                << x << ", " << y;
    // (50, 128) is grey 108 under red at alpha 128 (row 44 of 88).
    EXPECT_TRUE(IsRgb0(view.PixelAt(0, 44), {182, 54, 54}));
}

// The marker's pixels as drawn, one row a line ('#': changed), around (0, 0).
std::string MarkerPicture()
{
    std::string picture;
    // A 13 x 13 grid centred on the marker's origin, one character per offset from -6 to 6.
    for (int dy = -6; dy <= 6; ++dy) {
        for (int dx = -6; dx <= 6; ++dx) {
            bool on = false;
            // A pixel is marked if any offset matches, so an offset listed twice still draws a
            // single '#'.
            for (const MarkerOffset& o : MarkerPixels())
                on = on || (o.dx == dx && o.dy == dy);
            picture += on ? '#' : '.';
        }
        picture += '\n';
    }
    return picture;
}

TEST(ColorPixels, MarkerIsAnOpenCrossAndTwiceRestores)
{
    // The centre (0, 0) and its neighbours stay '.', and the arms reach from -5 to +4 on each
    // axis.
    EXPECT_EQ(MarkerPicture(),
              ".............\n"
              ".....##......\n"
              ".....##......\n"
              "....###......\n"
              "...######....\n"
              ".####..####..\n"
              ".####..####..\n"
              "....###......\n"
              "....###......\n"
              ".....##......\n"
              ".....##......\n"
              ".............\n"
              ".............\n");

    TBitmap32 original;
    CreateRGB(ccRed, original, 123);
    original.SetPixel(128, 128, MakePixel(1, 2, 3, 200));   // an alpha byte the marker keeps
    // Centre, corners, a point near two edges and one far off the bitmap, so offsets falling
    // outside 0 to 255 must be skipped rather than written.
    for (auto [x, y] : {std::pair{0, 0}, {128, 128}, {255, 255}, {-100, -100}, {3, 254}}) {
        SCOPED_TRACE(::testing::Message() << "at (" << x << ", " << y << ")");
        TBitmap32 palette = original;
        XorMarker(palette, x, y);
        int changed = 0, inside = 0;
        for (const MarkerOffset& o : MarkerPixels()) {
            const int px = x + o.dx, py = y + o.dy;
            if (px < 0 || py < 0 || px > 255 || py > 255) continue;
            ++inside;
            // XOR with 0x00FFFFFF inverts the three lower bytes of each covered pixel and leaves
            // the top byte as it was.
            EXPECT_EQ(palette.PixelAt(px, py), original.PixelAt(px, py) ^ 0x00FFFFFFu);
        }
        for (int py = 0; py < 256; ++py)
            for (int px = 0; px < 256; ++px)
                changed += palette.PixelAt(px, py) != original.PixelAt(px, py);
        // Equality means no pixel outside the marker changed and each inside offset changed a
        // distinct pixel.
        EXPECT_EQ(changed, inside);
        XorMarker(palette, x, y);
        // XOR with the same mask twice gives back the original value, so a second call at the same
        // point restores the whole bitmap byte for byte.
        EXPECT_TRUE(SamePixels(palette, original));
    }
}

}  // namespace
