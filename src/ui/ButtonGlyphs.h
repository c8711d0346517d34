#pragma once
// The glyphs of the program's bitmap buttons, drawn by the program: each a
// 16 x 16 icon of two images, the normal one and the one shown while the
// button is disabled (grey, embossed), on a transparent background.
//   TickGlyph   a green tick (OK)
//   CrossGlyph  a red cross (Cancel)
//   StopGlyph   a dark red square (the editor's Stop)
//   CloseGlyph  a door with an arrow out of it (the editor's close button)
//   OpenGlyph   an open folder (the file pickers)
//   OffsetGlyph, DropGlyph  a square with its shadow, offset or extruded

#include <QIcon>

inline constexpr int kGlyphSize = 16;

QIcon TickGlyph();
QIcon CrossGlyph();
QIcon StopGlyph();
QIcon CloseGlyph();
QIcon OpenGlyph();
QIcon OffsetGlyph();
QIcon DropGlyph();
