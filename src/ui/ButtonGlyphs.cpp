/*
 * Draws the button glyphs as vector strokes into 16 x 16 transparent bitmaps and makes each one
 * into a two-state QIcon. Each public function supplies only a colour and a stroke lambda.
 * TwoImageGlyph wraps the stroke in a 2.5-pixel round-capped pen and paints it once in that colour
 * for the Normal image. For the Disabled image it paints the stroke twice: first in white, shifted
 * one pixel down and right, then in grey on top.
 */
#include "ui/ButtonGlyphs.h"

#include "ui/PaintedPicture.h"

#include <functional>

#include <QPainter>
#include <QPixmap>

namespace {

// These are the disabled image's colours: the grey face and the white light beneath it.
const QColor kDisabledFace(128, 128, 128);
const QColor kDisabledLight(255, 255, 255);

// The glyph's shape is drawn by stroke with a pen of the given colour; the
// disabled image is the shape in grey over itself in white, one pixel down
// and right.
QIcon TwoImageGlyph(const QColor& colour, const std::function<void(QPainter&)>& stroke)
{
    // Paints onto a fully transparent picture, then copies its pixels into the pixmap so the
    // pixmap no longer depends on the picture's buffer.
    const auto image = [&](const std::function<void(QPainter&)>& paint) {
        TBitmap32 picture = PaintPicture(kGlyphSize, kGlyphSize, MakePixel(0, 0, 0, 0), paint);
        return QPixmap::fromImage(picture.Image().copy());
    };
    // save and restore keep the translation and the pen from carrying over into the next drawn
    // call. This matters in the disabled image, where the white pass moves the origin by (1, 1).
    const auto drawn = [&](QPainter& p, const QColor& c, QPointF offset) {
        p.save();
        p.translate(offset);
        p.setPen(QPen(c, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        stroke(p);
        p.restore();
    };
    QIcon icon;
    icon.addPixmap(image([&](QPainter& p) { drawn(p, colour, {0, 0}); }), QIcon::Normal);
    icon.addPixmap(image([&](QPainter& p) {
                       // White is drawn first so that the grey drawn after covers it, leaving
                       // white showing only along the lower-right edge.
                       drawn(p, kDisabledLight, {1, 1});
                       drawn(p, kDisabledFace, {0, 0});
                   }),
                   QIcon::Disabled);
    return icon;
}

}  // namespace

QIcon TickGlyph()
{
    return TwoImageGlyph(QColor(0, 128, 0), [](QPainter& p) {
        const QPointF tick[] = {{2.5, 8.5}, {6, 12}, {13.5, 3.5}};
        p.drawPolyline(tick, 3);
    });
}

QIcon CrossGlyph()
{
    return TwoImageGlyph(QColor(200, 0, 0), [](QPainter& p) {
        // The diagonals span 3.5 to 12.5 on both axes. This leaves room for half the 2.5-pixel pen
        // plus the one-pixel disabled shift: 12.5 + 1.25 + 1 = 14.75, which is under 16.
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    });
}

QIcon StopGlyph()
{
    return TwoImageGlyph(QColor(160, 0, 0), [](QPainter& p) { p.drawRect(QRectF(3.5, 3.5, 9, 9)); });
}

QIcon CloseGlyph()
{
    return TwoImageGlyph(QColor(0, 0, 128), [](QPainter& p) {
        // The door's open side faces right. The arrow's shaft starts inside the door at x 6.5, and
        // both the shaft and the head end at x 14.
        const QPointF door[] = {{9.5, 2.5}, {2.5, 2.5}, {2.5, 13.5}, {9.5, 13.5}};
        p.drawPolyline(door, 4);
        p.drawLine(QPointF(6.5, 8), QPointF(14, 8));
        const QPointF head[] = {{11, 5}, {14, 8}, {11, 11}};
        p.drawPolyline(head, 3);
    });
}

QIcon OpenGlyph()
{
    return TwoImageGlyph(QColor(160, 120, 0), [](QPainter& p) {
        const QPointF folder[] = {{1.5, 13.5}, {1.5, 3.5}, {6, 3.5}, {7.5, 5.5}, {12.5, 5.5}, {12.5, 7.5}};
        p.drawPolyline(folder, 6);
        // The front is a closed polyline drawn over the back outline; the two share the
        // bottom-left corner (1.5, 13.5).
        const QPointF front[] = {{1.5, 13.5}, {4.5, 7.5}, {14.5, 7.5}, {11.5, 13.5}, {1.5, 13.5}};
        p.drawPolyline(front, 5);
    });
}

QIcon OffsetGlyph()
{
    return TwoImageGlyph(QColor(64, 64, 64), [](QPainter& p) {
        p.drawRect(QRectF(6.5, 6.5, 7, 7));
        p.drawRect(QRectF(2.5, 2.5, 7, 7));
    });
}

QIcon DropGlyph()
{
    return TwoImageGlyph(QColor(64, 64, 64), [](QPainter& p) {
        p.drawRect(QRectF(2.5, 2.5, 7, 7));
        // Three diagonals join the front square's corners to the back edges, which the final
        // polyline draws, giving the extruded look.
        p.drawLine(QPointF(9.5, 2.5), QPointF(13.5, 6.5));
        p.drawLine(QPointF(9.5, 9.5), QPointF(13.5, 13.5));
        p.drawLine(QPointF(2.5, 9.5), QPointF(6.5, 13.5));
        const QPointF edge[] = {{13.5, 6.5}, {13.5, 13.5}, {6.5, 13.5}};
        p.drawPolyline(edge, 3);
    });
}
