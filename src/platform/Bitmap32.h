#pragma once
// TBitmap32: the program's 32-bit picture. Pixels are 32-bit words laid out
// B, G, R, A in memory (0xAARRGGBB as a little-endian word), straight
// (not premultiplied) alpha, rows contiguous with no padding.

#include <cstdint>
#include <vector>

#include <QImage>

#include "platform/PixelAllocator.h"

using Pixel32 = std::uint32_t;

constexpr Pixel32 kOpaqueBlack = 0xFF000000u;

constexpr Pixel32 MakePixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
{
    return (Pixel32(a) << 24) | (Pixel32(r) << 16) | (Pixel32(g) << 8) | Pixel32(b);
}
constexpr std::uint8_t PixelA(Pixel32 p) { return std::uint8_t(p >> 24); }
constexpr std::uint8_t PixelR(Pixel32 p) { return std::uint8_t(p >> 16); }
constexpr std::uint8_t PixelG(Pixel32 p) { return std::uint8_t(p >> 8); }
constexpr std::uint8_t PixelB(Pixel32 p) { return std::uint8_t(p); }

struct Rect32 {
    int left = 0, top = 0, right = 0, bottom = 0;   // right and bottom exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
};

class TBitmap32 {
public:
    TBitmap32() = default;
    TBitmap32(int width, int height) { SetSize(width, height); }

    // A new size fills the picture with opaque black; the size it already has
    // keeps the pixels. Negative sizes count as 0.
    void SetSize(int width, int height);
    // As SetSize, but a new size leaves the pixels unspecified: for a caller
    // that writes every pixel before any is read (a conversion, a whole
    // copy). With prefault the new pages are faulted in here, by this
    // thread, without writing them.
    void SetSizeForOverwrite(int width, int height, bool prefault = false);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }

    Pixel32* Bits() { return pixels_.data(); }
    const Pixel32* Bits() const { return pixels_.data(); }
    Pixel32* ScanLine(int y) { return pixels_.data() + std::size_t(y) * std::size_t(width_); }
    const Pixel32* ScanLine(int y) const { return pixels_.data() + std::size_t(y) * std::size_t(width_); }
    std::size_t ByteSize() const { return pixels_.size() * sizeof(Pixel32); }

    Pixel32 PixelAt(int x, int y) const { return ScanLine(y)[x]; }
    void SetPixel(int x, int y, Pixel32 c) { ScanLine(y)[x] = c; }

    // Every pixel := color.
    void Clear(Pixel32 color = kOpaqueBlack);
    // Pixels of r (clipped to the picture) := color; no blending.
    void FillRect(const Rect32& r, Pixel32 color);

    // Opaque copy: src's pixels, all four channels, replace this picture's at
    // (x, y). Clipped at every edge of both pictures; negative x, y allowed.
    // src may be this picture itself (here and in DrawBlended, StretchFrom).
    void Draw(int x, int y, const TBitmap32& src);
    // As Draw, of the part srcRect of src.
    void Draw(int x, int y, const Rect32& srcRect, const TBitmap32& src);

    // Straight-alpha source-over of src at (x, y), clipped like Draw.
    void DrawBlended(int x, int y, const TBitmap32& src);

    // Bilinear stretch of the whole of src into dst of this picture (clipped),
    // all four channels treated alike; no premultiplying.
    void StretchFrom(const Rect32& dst, const TBitmap32& src);

    // A QImage (Format_ARGB32) over these pixels, no copy; a null QImage when
    // the picture is empty. Valid until the next SetSize or Swap; painting into
    // it changes this picture (paint into the returned image itself: a copy of
    // it that is painted detaches from these pixels).
    QImage Image();

    void Swap(TBitmap32& other) noexcept;

private:
    // The new size with its pixels unset; false (nothing changed) when the
    // picture has that size already.
    bool Resize(int width, int height);

    int width_ = 0;
    int height_ = 0;
    std::vector<Pixel32, PixelAllocator<Pixel32>> pixels_;
};

// Straight-alpha source-over of one pixel: the single definition the clock and
// the previews use.
Pixel32 BlendPixel(Pixel32 src, Pixel32 dst);
