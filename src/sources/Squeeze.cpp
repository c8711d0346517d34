#include "sources/Squeeze.h"

#include <algorithm>
#include <cmath>

int SqueezedWidth(int width)
{
    if (width <= 0)
        return 0;
    // 0.703125 = 45/64, so the product is exact and only the rounding matters.
    return std::max(1, int(std::nearbyint(double(width) * kSqueezeFactor)));
}

void SqueezeInto(const TBitmap32& picture, TBitmap32& dst)
{
    const int width = SqueezedWidth(picture.Width());
    const int height = picture.Empty() ? 0 : picture.Height();
    const Rect32 whole{0, 0, width, height};
    if (dst.Width() == width && dst.Height() == height) {
        dst.StretchFrom(whole, picture);
        return;
    }
    TBitmap32 squeezed(width, height);
    squeezed.StretchFrom(whole, picture);
    dst.Swap(squeezed);
}

void SqueezeBitmap(TBitmap32& picture)
{
    if (picture.Empty())
        return;
    TBitmap32 squeezed;
    SqueezeInto(picture, squeezed);
    picture.Swap(squeezed);
}
