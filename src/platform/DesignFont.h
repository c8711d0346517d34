#pragma once
// Fonts as the program's windows and pictures are designed: a face, a size
// in points at the design resolution of 96 pixels per inch (12 pt = 16 px,
// 40 pt = 53 px), set on the font as a pixel height so that the result does
// not depend on the screen's resolution.

#include <QFont>
#include <QString>

// The face the windows are designed in.
inline const QString kDesignFace = QStringLiteral("Tahoma");

QFont DesignFont(const QString& face, int points, bool bold = false, bool italic = false);
// The pixel height of a size in points at 96 pixels per inch, rounded to
// the nearest pixel.
int PointsToPixels(int points);
// A font of exactly this pixel height.
QFont PixelFont(const QString& face, int pixels, bool bold = false, bool italic = false);
