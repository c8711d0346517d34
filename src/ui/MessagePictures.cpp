/*
 * Draws the warning box's two pictures with PaintPicture onto their opaque background colours, in
 * the pixel coordinates of their 50 x 50 and 54 x 50 bitmaps. It also turns a picture into a
 * QImage in which every pixel of one key colour is transparent. TransparentPicture takes that key
 * from the bottom-left pixel, so both drawings keep that corner as plain background.
 */
#include "ui/MessagePictures.h"

#include "ui/PaintedPicture.h"

#include <QPainter>
#include <QPainterPath>

TBitmap32 MakeInformationPicture()
{
    return PaintPicture(kInformationPictureWidth, kInformationPictureHeight, kInformationBackground, [](QPainter& p) {
        // The bubble with its tail at the bottom left, the corner pixels
        // left as background.
        QPainterPath bubble;
        bubble.addEllipse(QRectF(4, 3, 42, 36));
        QPainterPath tail;
        tail.moveTo(12, 30);
        tail.lineTo(7, 45);
        tail.lineTo(24, 36);
        tail.closeSubpath();
        // The tail is merged into the ellipse so that the pen strokes a single outline, with no
        // seam where the tail meets the bubble.
        bubble = bubble.united(tail);
        p.setPen(QPen(QColor(40, 100, 190), 1.5));
        p.setBrush(QColor(170, 215, 250));
        p.drawPath(bubble);
        // The letter i: a dot and a stem.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 60, 200));
        p.drawEllipse(QPointF(25, 11.5), 3.2, 3.2);
        p.drawRoundedRect(QRectF(22, 17, 6, 16), 1.5, 1.5);
    });
}

TBitmap32 MakeStopPicture()
{
    return PaintPicture(kStopPictureWidth, kStopPictureHeight, kStopBackground, [](QPainter& p) {
        p.setPen(QPen(QColor(140, 0, 0), 1.5));
        p.setBrush(QColor(220, 20, 20));
        // The square spans x 4 to 50 and y 2 to 48, so the bottom-left pixel (0, 49) stays
        // kStopBackground and becomes the transparent key.
        p.drawRoundedRect(QRectF(4, 2, 46, 46), 5, 5);
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 14), QPointF(38, 36));
        p.drawLine(QPointF(38, 14), QPointF(16, 36));
    });
}

QImage TransparentPicture(const TBitmap32& picture)
{
    QImage image(picture.Width(), picture.Height(), QImage::Format_ARGB32);
    if (picture.Empty()) return image;
    // For the information picture this is pixel (0, 49), outside the bubble and its tail, so the
    // key is kInformationBackground. Anti-aliased edge pixels are blended with the pen colour,
    // differ from the key and stay opaque.
    const Pixel32 key = picture.PixelAt(0, picture.Height() - 1);
    for (int y = 0; y < picture.Height(); ++y) {
        const Pixel32* row = picture.ScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < picture.Width(); ++x)
            out[x] = row[x] == key ? 0u : row[x];
    }
    return image;
}
