#pragma once
// The colour picker's fourteen custom colours, which last for the program's
// run: made once at start-up (after the output link, before "GPIMessage" is
// registered) and freed at shut-down, on the main thread. Every opening of
// the picker offers them and its commits write them back; they are stored
// nowhere else.
//
// Entry n is swatch n: white, aqua, fuchsia, blue, yellow, lime, red,
// silver, grey, teal, purple, navy, green (alpha 255 each) and transparent
// black (all four bytes 0). They have no change handler.
//
// Threads: user-interface thread only.

#include <array>

class TColor32;

inline constexpr int kCustomColorCount = 14;

void CreateCustomColors();
void FreeCustomColors();

// Entry n (0 to 13) of the colours made by CreateCustomColors; they must
// exist.
TColor32& CustomColor(int n);
