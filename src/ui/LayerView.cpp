/*
 * Paints a cached background and then the layer list, and drags rubber bands with the mouse. A
 * press picks a band through BandAt and stores its handle, start rectangle and press point. Each
 * move drags that band by the offset since the press, and a left release ends the drag. Hovering
 * without a drag only updates the cursor.
 */
#include "ui/LayerView.h"

#include <QMouseEvent>
#include <QPainter>

TLayerView::TLayerView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events arrive without a button held, which the hover cursor needs.
    setMouseTracking(true);
}

void TLayerView::SetScale(double horizontal, double vertical)
{
    // An unchanged scale causes no repaint.
    if (scale_.x == horizontal && scale_.y == vertical) return;
    scale_ = {horizontal, vertical};
    update();
}

const TBitmap32& TLayerView::Background()
{
    // Rebuilt only when the size changes; Changed marks the cached image for redrawing.
    if (backgroundFor_ != size()) {
        backgroundFor_ = size();
        background_.SetSize(width(), height());
        background_.Clear(0);
        if (OnPaintStage) OnPaintStage(background_);
        backgroundImage_.Changed();
    }
    return background_;
}

void TLayerView::PaintTo(QPainter& painter)
{
    const QImage& background = backgroundImage_.For(Background(), size());
    if (!background.isNull()) {
        // Source mode replaces pixels, alpha included, and normal blending is then restored for
        // the layers.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, background);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    for (TViewLayer* layer : Layers)
        if (layer != nullptr && layer->Visible) layer->Paint(painter, scale_);
}

void TLayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintTo(painter);
}

void TLayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (OnResize) OnResize();
}

TRubberbandLayer* TLayerView::BandAt(QPointF p, TRubberbandLayer::Handle* handle) const
{
    // Reverse order finds the top band first.
    for (auto it = Layers.rbegin(); it != Layers.rend(); ++it) {
        auto* band = dynamic_cast<TRubberbandLayer*>(*it);
        if (band == nullptr || !band->Shown()) continue;
        const TRubberbandLayer::Handle h = band->HitTest(p, scale_);
        if (h == TRubberbandLayer::Handle::None) continue;
        *handle = h;
        return band;
    }
    *handle = TRubberbandLayer::Handle::None;
    return nullptr;
}

void TLayerView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    // BandAt always writes handle_, and returns null when no shown band is hit.
    dragged_ = BandAt(event->position(), &handle_);
    if (dragged_ == nullptr) return;
    dragStart_ = dragged_->Location();
    pressedAt_ = event->position();
}

void TLayerView::mouseMoveEvent(QMouseEvent* event)
{
    if (dragged_ == nullptr) {
        TRubberbandLayer::Handle handle;
        TRubberbandLayer* band = BandAt(event->position(), &handle);
        setCursor(band ? band->CursorFor(handle) : Qt::ArrowCursor);
        return;
    }
    // A band hidden during the drag (a play started) takes no more steps.
    if (!dragged_->Shown()) {
        dragged_ = nullptr;
        return;
    }
    // Each step starts again from the press: the start rectangle moved by the whole mouse offset
    // since the press, in layer units.
    dragged_->Drag(handle_, dragStart_, scale_.ToLayer(event->position() - pressedAt_));
    update();
}

void TLayerView::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left release ends the drag, matching the left press that started it.
    if (event->button() == Qt::LeftButton) dragged_ = nullptr;
}
