#pragma once
// The glyphs of the program's bitmap buttons, drawn by the program: each a
// 16 x 16 icon of two images, the normal one and the one shown while the
// button is disabled (grey, embossed), on a transparent background.
//   TickGlyph   a green tick (OK)
//   CrossGlyph  a red cross (Cancel)

#include <QIcon>

inline constexpr int kGlyphSize = 16;

QIcon TickGlyph();
QIcon CrossGlyph();
