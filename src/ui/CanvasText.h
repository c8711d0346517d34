#pragma once
// Text measures and placement as the designs of the windows count them. A
// line of text is a cell: its height is the font's Windows cell height, the
// ascent and descent of its OS/2 table's usWinAscent and usWinDescent at
// the font's pixel size, each rounded (16 px for 13 px Tahoma: 13 + 3), and
// its baseline lies the Windows ascent below the cell's top. Qt's own
// measures may be smaller: a face that asks for its typographic metrics
// (Tahoma does) gets those (ascent 10, height 13 for 13 px Tahoma), and Qt
// puts its baseline that much lower than the top it is given. Without an
// OS/2 table, Qt's measures.
//
// DrawCanvasText draws one line whose cell has its top-left corner at the
// given point, in the painter's font and pen.

#include <QFont>
#include <QPoint>
#include <QString>

class QPainter;

int CanvasTextAscent(const QFont& font);
int CanvasTextHeight(const QFont& font);

void DrawCanvasText(QPainter& painter, QPoint cellTopLeft, const QString& text);
