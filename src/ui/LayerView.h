#pragma once
// TLayerView: the editor's view of a layer picture, in place of the
// original's scrollable image view. It shows, at an explicit horizontal and
// vertical scale, a background that OnPaintStage paints (the checker), then
// its layers from bottom to top (ViewLayers.h, RubberbandLayer.h).
//
// Its own picture only fixes the coordinate space (PictureSize, W x H of
// the output layer) and is never drawn: it stays empty and transparent.
// The scale always fits that picture into the view (the editor's
// LogoResize), so the view never scrolls.
//
// The background depends only on the view's size: OnPaintStage paints it
// into a buffer of that size when the size changes, and a repaint copies
// that buffer, then draws each visible layer.
//
// Mouse: a press on a shown rubber band (the top one first) drags it;
// hovering shows the cursor of what a press would take.
//
// Threads: user-interface thread only.

#include "platform/Bitmap32.h"
#include "ui/RubberbandLayer.h"

#include <functional>
#include <vector>

#include <QWidget>

class TLayerView : public QWidget {
public:
    explicit TLayerView(QWidget* parent);

    // Bottom to top; not owned, each outlives the view's use of it.
    std::vector<TViewLayer*> Layers;
    // Paints the background into a buffer of the view's size.
    std::function<void(TBitmap32& buffer)> OnPaintStage;
    // After each change of the view's size.
    std::function<void()> OnResize;

    QSize PictureSize() const { return pictureSize_; }
    void SetPictureSize(QSize size) { pictureSize_ = size; }
    const TViewScale& Scale() const { return scale_; }
    void SetScale(double horizontal, double vertical);

    // The whole view as a repaint draws it.
    void PaintTo(QPainter& painter);
    // The background as OnPaintStage painted it for this size.
    const TBitmap32& Background();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The top shown rubber band under p, and what a press there takes.
    TRubberbandLayer* BandAt(QPointF p, TRubberbandLayer::Handle* handle) const;

    QSize pictureSize_;
    TViewScale scale_;
    TBitmap32 background_;
    TDrawCache backgroundImage_;   // the background as drawn, at the view's size
    QSize backgroundFor_;

    TRubberbandLayer* dragged_ = nullptr;
    TRubberbandLayer::Handle handle_ = TRubberbandLayer::Handle::None;
    TFloatRect dragStart_;
    QPointF pressedAt_;
};
