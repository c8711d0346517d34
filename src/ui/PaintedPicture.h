#pragma once
// PaintPicture: a picture the program draws itself (the splash, the maker's
// logo, the warning box's pictures): width x height, filled with fill, then
// painted by paint through a QPainter on its pixels, with anti-aliased edges
// and text. The pixels are straight alpha (QImage::Format_ARGB32).

#include "platform/Bitmap32.h"

#include <functional>

class QPainter;

TBitmap32 PaintPicture(int width, int height, Pixel32 fill, const std::function<void(QPainter&)>& paint);
