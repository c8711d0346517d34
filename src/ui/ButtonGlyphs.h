#pragma once
// The glyphs of the program's caption-less bitmap buttons, drawn by the
// program on a transparent ground: a green tick (OK) and a red cross
// (Cancel), kGlyphSize pixels square.
//
// Threads: user-interface thread only (they are pixmaps).

#include <QIcon>

inline constexpr int kGlyphSize = 16;

QIcon TickGlyph();
QIcon CrossGlyph();
