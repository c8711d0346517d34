#pragma once
// The warning box's two pictures, drawn by the program, opaque, each on the
// background colour of the form it goes with:
//   MakeInformationPicture  50 x 50: a light-blue speech bubble with a blue
//                           letter i, on clMoneyGreen (192, 220, 192)
//   MakeStopPicture         54 x 50: a white cross on a red square, on
//                           (254, 201, 188)
// TransparentPicture shows a picture as a transparent picture control does:
// every pixel of the bottom-left pixel's colour is left out (alpha 0).

#include "platform/Bitmap32.h"

#include <QImage>

inline constexpr int kInformationPictureWidth = 50, kInformationPictureHeight = 50;
inline constexpr int kStopPictureWidth = 54, kStopPictureHeight = 50;
inline constexpr Pixel32 kInformationBackground = MakePixel(192, 220, 192);
inline constexpr Pixel32 kStopBackground = MakePixel(254, 201, 188);

TBitmap32 MakeInformationPicture();
TBitmap32 MakeStopPicture();

QImage TransparentPicture(const TBitmap32& picture);
