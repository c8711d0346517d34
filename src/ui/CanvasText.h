#pragma once
// Text measures as the designs of the windows count them: the height of a
// line of text is the font's Windows cell height, the ascent and descent of
// its OS/2 table's usWinAscent and usWinDescent at the font's pixel size,
// each rounded (16 px for 13 px Tahoma). Qt's own line height may be
// smaller: a face that asks for its typographic metrics (Tahoma does) gets
// those (13 px for 13 px Tahoma). Without an OS/2 table, Qt's height.

#include <QFont>

int CanvasTextHeight(const QFont& font);
