/*
 * Converts a size in points to a pixel height at 96 pixels per inch, and builds antialiased fonts
 * of that exact height.
 */
#include "platform/DesignFont.h"

#include <cmath>

int PointsToPixels(int points)
{
    // Points times 4/3 never ends in .5, so there is no tie to break: 10 pt gives 13.33, rounded
    // to 13.
    return int(std::nearbyint(points * 96.0 / 72.0));
}

QFont PixelFont(const QString& face, int pixels, bool bold, bool italic)
{
    QFont font(face);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont DesignFont(const QString& face, int points, bool bold, bool italic)
{
    return PixelFont(face, PointsToPixels(points), bold, italic);
}
