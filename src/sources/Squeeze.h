#pragma once
// The anamorphic squeeze of a 16:9 standard-definition layer: pictures are
// narrowed by 720/1024, their height unchanged.

#include "platform/Bitmap32.h"

constexpr double kSqueezeFactor = 0.703125;

// width x 0.703125 rounded to the nearest integer, halves to the even one
// (720 gives 506, 32 gives 22); never less than 1 for a width of at least 1.
int SqueezedWidth(int width);

// dst := a bilinear stretch of picture to the squeezed width, all four
// channels alike (an empty picture gives an empty dst). A dst that already
// has the squeezed size is written in place; otherwise it gets new pixels,
// and keeps its old ones when that allocation fails (std::bad_alloc).
// picture and dst are two pictures.
void SqueezeInto(const TBitmap32& picture, TBitmap32& dst);

// Replaces picture by its squeeze (SqueezeInto). May throw std::bad_alloc,
// and then leaves picture as it was.
void SqueezeBitmap(TBitmap32& picture);
