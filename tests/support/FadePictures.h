#pragma once
// The pictures a field-wise fade writes, computed independently of the
// fades themselves (in double precision), for the tests of the output link.

#include "platform/Bitmap32.h"

#include <cstdint>
#include <vector>

// Alpha a of a row with field multiplier m of a fade of n steps:
// (a / (2n + 1)) * m rounded; alpha 0 stays 0.
std::uint8_t RefAlpha(int a, int m, int n);
// The layer-sized (w x h) picture a fade step writes from src: rows 1, 3,
// ... (y even) with mOdd, the others with mEven; outside src the layer's
// area is 0.
TBitmap32 Faded(const TBitmap32& src, int w, int h, int mOdd, int mEven, int n);
// src as written unchanged into a w x h layer.
TBitmap32 Unchanged(const TBitmap32& src, int w, int h);
// The n pictures of a fade-out of src, and the n + 1 of a fade-in.
void AddFadeOut(std::vector<TBitmap32>& seq, const TBitmap32& src, int w, int h, int n);
void AddFadeIn(std::vector<TBitmap32>& seq, const TBitmap32& src, int w, int h, int n);
