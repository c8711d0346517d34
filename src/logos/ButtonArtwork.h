#pragma once
// The fixed pictures of a logo button: the STOP sign and the ON AIR sign
// (91 x 81, opaque, on blue) and the clock mark (60 x 20, 12:00:00 in green
// on dark blue).

#include "platform/Bitmap32.h"

TBitmap32 MakeStopPicture(int width, int height);
TBitmap32 MakeOnAirPicture(int width, int height);
TBitmap32 MakeClockPicture(int width, int height);
