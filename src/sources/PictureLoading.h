#pragma once
// One picture file as one 32-bit picture for the playout: the general
// picture loader's result, with its alpha from a ".matte" companion when the
// file has none of its own, squeezed for a 16:9 standard-definition layer
// when asked, and a fixed placeholder for a file that cannot be loaded, so
// that a caller always gets a picture. Plus TileBitmap, which repeats a small
// picture over a larger one.
//
// All routines run on the calling thread and keep no state, apart from the
// placeholder's font, which is looked up (and registered with Qt when it
// has to be) once per process. The placeholder's text needs a running
// QGuiApplication; without one the placeholder is drawn without its text.

#include "platform/Bitmap32.h"

#include <QString>

constexpr int kPlaceholderSize = 240;

// The picture of the file as LoadGraphicInto gives it, without the
// placeholder and without a log line: false, dst unchanged and the reason
// in *why, when the file is missing or cannot be decoded.
bool LoadPicture(const QString& fileName, TBitmap32& dst, bool squeeze, QString* why);

// A new picture filled by LoadGraphicInto; never fails.
TBitmap32 LoadGraphic(const QString& fileName, bool squeeze);

// Dst := the picture of the file (squeezed width when squeeze), with the
// alpha of its matte (or opaque) unless it has alpha of its own; the
// unsqueezed placeholder when the file is missing or cannot be decoded.
void LoadGraphicInto(const QString& fileName, TBitmap32& dst, bool squeeze);

// Sets the alpha of picture from the matte of fileName, or to 255 when the
// matte is missing, cannot be read or has another size. Colour bytes stay.
void ApplyMatte(TBitmap32& picture, const QString& fileName);

// Alpha of each picture pixel := (61 R + 174 G + 21 B) >> 8 of the matte
// pixel at the same place; nothing when the sizes differ (false).
bool ApplyMatteFrom(TBitmap32& picture, const TBitmap32& matte);

// Dst := the 240 x 240 placeholder naming fileName without its folder.
void DrawPlaceholder(TBitmap32& dst, const QString& fileName);

// Repeats tile over dst from its top-left corner, the tiles at the right and
// bottom edges cut. An empty tile or an empty dst draws nothing.
void TileBitmap(const TBitmap32& tile, TBitmap32& dst);

// The matte's name: the extension replaced by ".matte" and the extension
// ("/logos/logo.png" gives "/logos/logo.matte.png").
QString MatteFileName(const QString& fileName);

// The placeholder's text: " Cannot load image! " and the name without its folder.
QString PlaceholderText(const QString& fileName);
