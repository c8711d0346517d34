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
// DesignFont, PointsToPixels and kDesignFace live in platform/DesignFont.h,
// which this header includes, so the windows that take them from here keep
// working.

#include "platform/DesignFont.h"

void SetUpProgramFonts();
