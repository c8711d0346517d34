#include "ui/ButtonGlyphs.h"

#include "ui/PaintedPicture.h"

#include <functional>

#include <QPainter>
#include <QPixmap>

namespace {

const QColor kDisabledFace(128, 128, 128);
const QColor kDisabledLight(255, 255, 255);

// The glyph's shape is drawn by stroke with a pen of the given colour; the
// disabled image is the shape in grey over itself in white, one pixel down
// and right.
QIcon TwoImageGlyph(const QColor& colour, const std::function<void(QPainter&)>& stroke)
{
    const auto image = [&](const std::function<void(QPainter&)>& paint) {
        TBitmap32 picture = PaintPicture(kGlyphSize, kGlyphSize, MakePixel(0, 0, 0, 0), paint);
        return QPixmap::fromImage(picture.Image().copy());
    };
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
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    });
}
