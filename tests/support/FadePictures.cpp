#include "support/FadePictures.h"

#include <algorithm>
#include <cmath>

std::uint8_t RefAlpha(int a, int m, int n)
{
    if (a == 0)
        return 0;
    const double d = 1.0 / double(2 * n + 1);
    return std::uint8_t(std::nearbyint((double(a) * d) * double(m)));
}

TBitmap32 Faded(const TBitmap32& src, int w, int h, int mOdd, int mEven, int n)
{
    TBitmap32 out(w, h);
    out.Clear(0);
    for (int y = 0; y < std::min(h, src.Height()); ++y)
        for (int x = 0; x < std::min(w, src.Width()); ++x) {
            const Pixel32 p = src.PixelAt(x, y);
            const int m = y % 2 == 0 ? mOdd : mEven;
            out.SetPixel(x, y, (p & 0x00FFFFFFu) | (Pixel32(RefAlpha(PixelA(p), m, n)) << 24));
        }
    return out;
}

TBitmap32 Unchanged(const TBitmap32& src, int w, int h)
{
    const int n = 0;   // 2N + 1 = 1: multiplier 1 is the picture itself
    return Faded(src, w, h, 1, 1, n);
}

void AddFadeOut(std::vector<TBitmap32>& seq, const TBitmap32& src, int w, int h, int n)
{
    for (int k = n; k >= 1; --k)
        seq.push_back(Faded(src, w, h, 2 * k, 2 * k - 1, n));
}

void AddFadeIn(std::vector<TBitmap32>& seq, const TBitmap32& src, int w, int h, int n)
{
    for (int j = 1; j <= n; ++j)
        seq.push_back(Faded(src, w, h, 2 * j - 1, 2 * j, n));
    seq.push_back(Unchanged(src, w, h));
}

