#include "ui/ViewLayers.h"

#include <QPainter>

const QImage& TDrawCache::For(const TBitmap32& picture)
{
    if (dirty_) {
        dirty_ = false;
        if (picture.Empty()) {
            image_ = QImage();
        } else {
            // A read-only view of the pixels, converted once.
            const QImage straight(reinterpret_cast<const uchar*>(picture.Bits()), picture.Width(), picture.Height(),
                                  qsizetype(picture.Width()) * 4, QImage::Format_ARGB32);
            image_ = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
    }
    return image_;
}

namespace {

void DrawScaled(QPainter& painter, const QRectF& target, const QImage& image, bool blend)
{
    if (image.isNull() || target.isEmpty()) return;
    painter.setCompositionMode(blend ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
    painter.drawImage(target, image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

}   // namespace

void TBitmapLayer::Paint(QPainter& painter, const TViewScale& scale)
{
    DrawScaled(painter, scale.ToView(location_), cache_.For(bitmap_), Blend);
}

void TClockLayer::Paint(QPainter& painter, const TViewScale& scale)
{
    // The picture stretched over the location, as any bitmap layer.
    DrawScaled(painter, scale.ToView(clock_.Location()), cache_.For(clock_.Bitmap()), true);
}
