/*
 * Fills a new bitmap with one colour, then lets a callback paint over it through an anti-aliasing
 * QPainter.
 */
#include "ui/PaintedPicture.h"

#include <QPainter>

TBitmap32 PaintPicture(int width, int height, Pixel32 fill, const std::function<void(QPainter&)>& paint)
{
    TBitmap32 picture(width, height);
    picture.Clear(fill);
    QImage image = picture.Image();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint(p);
    // The painter is ended before returning, so all painting has finished when the bitmap is
    // handed back.
    p.end();
    return picture;
}
