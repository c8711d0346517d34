#pragma once
// The splash picture: what the splash window shows while the main window is
// made and the saved logos load. A pure function of the caption (and of the
// fonts installed), so it can be checked pixel by pixel without a screen.
//
// 500 x 300, straight alpha:
// - every pixel black at alpha 160 (0xA0000000);
// - the caption in Tahoma 40 pt bold italic, its text cell's (CanvasText.h:
//   the baseline the face's Windows ascent, 53 px, below the top) top-left
//   corner at (x, 64) with x = (500 - (w + 4)) / 2 (w the caption's width; the division
//   truncates), opaque yellow over an opaque black copy of itself at
//   (x + 4, 68), its shadow; a caption wider than 496 pixels gives a
//   negative x and is clipped at both edges;
// - "Loading..." in Tahoma 20 pt bold italic, opaque white, its cell at
//   (32, 248);
// - the maker's logo (MakerLogo.h) blended by its alpha at (300, 220).
// Text is anti-aliased and composed source-over: inside a glyph the pixel is
// the text's colour at alpha 255, at its edges between that and what lies
// under it.

#include "platform/Bitmap32.h"

#include <QFont>
#include <QString>

inline constexpr int kSplashWidth = 500;
inline constexpr int kSplashHeight = 300;

TBitmap32 MakeSplashPicture(const QString& caption);

// The two fonts of the picture.
QFont SplashCaptionFont();   // 40 pt
QFont SplashNoteFont();      // 20 pt ("Loading...")
