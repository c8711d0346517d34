#pragma once
// The program's fonts: anti-aliased text everywhere, and the face the
// windows are designed in ("Tahoma"), which a Linux system rarely has.
//
// SetUpProgramFonts, run once on the main thread once the application object
// exists (a second instance runs it too), makes anti-aliasing the default
// and, when fontconfig knows no "Tahoma", registers the free Tahoma faces of
// the Wine fonts package (/usr/share/wine/fonts, package fonts-wine) with
// Qt. Without them Qt's font matching picks a similar face.
//
// DesignFont gives a font as a window's design names it: a face, a size in
// points at the design resolution of 96 pixels per inch (40 pt = 53 px), and
// bold and italic. DesignPixelFont the same by its pixel height, as the
// dialogs' designs give it (13 px Tahoma is the dialogs' font).

#include <QFont>
#include <QString>

void SetUpProgramFonts();

inline const QString kDesignFace = QStringLiteral("Tahoma");

QFont DesignFont(const QString& face, int points, bool bold = false, bool italic = false);
QFont DesignPixelFont(const QString& face, int pixels, bool bold = false, bool italic = false);
// The pixel height of a size in points at 96 pixels per inch, rounded to
// the nearest pixel.
int PointsToPixels(int points);
