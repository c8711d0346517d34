#include "ui/ViewLayers.h"

#include <QPainter>

#include <cmath>

const QImage& TDrawCache::For(const TBitmap32& picture, QSize size)
{
    if (dirty_ || size != size_) {
        dirty_ = false;
        size_ = size;
        if (picture.Empty() || size.isEmpty()) {
            image_ = QImage();
        } else {
            // A read-only view of the pixels, scaled (nearest neighbour) and
            // premultiplied once.
            const QImage straight(reinterpret_cast<const uchar*>(picture.Bits()), picture.Width(), picture.Height(),
                                  qsizetype(picture.Width()) * 4, QImage::Format_ARGB32);
            const QImage scaled =
                size == straight.size() ? straight : straight.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            image_ = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
    }
    return image_;
}

namespace {

// The picture at the view's scale, its corner and size on whole pixels of
// the view.
void DrawScaled(QPainter& painter, const QRectF& target, TDrawCache& cache, const TBitmap32& picture, bool blend)
{
    const QSize size(int(std::nearbyint(target.width())), int(std::nearbyint(target.height())));
    if (size.isEmpty()) return;
    const QImage& image = cache.For(picture, size);
    if (image.isNull()) return;
    painter.setCompositionMode(blend ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(int(std::nearbyint(target.left())), int(std::nearbyint(target.top()))), image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

}   // namespace

void TBitmapLayer::Paint(QPainter& painter, const TViewScale& scale)
{
    DrawScaled(painter, scale.ToView(location_), cache_, bitmap_, Blend);
}

void TClockLayer::Paint(QPainter& painter, const TViewScale& scale)
{
    // The picture stretched over the location, as any bitmap layer.
    DrawScaled(painter, scale.ToView(clock_.Location()), cache_, clock_.Bitmap(), true);
}
