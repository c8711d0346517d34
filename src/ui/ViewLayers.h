#pragma once
// The layers of the editor's view (LayerView.h), in place of the bitmap
// layers of the original image view. A layer lies at a location in pixels
// of the layer picture (floating-point edges) and is drawn at the view's
// scale: TBitmapLayer shows a picture of its own, TClockLayer the picture
// of a TTimeLayer; the rubber band (RubberbandLayer.h) is the third kind.
//
// Pictures are straight-alpha TBitmap32s; each layer keeps a premultiplied
// copy for drawing, made again only after Changed(), so a repaint converts
// nothing.
//
// Threads: user-interface thread only.

#include "clock/TimeLayer.h"
#include "platform/Bitmap32.h"

#include <QImage>
#include <QRectF>

class QPainter;

// The view's scale: a layer pixel (x, y) is drawn at (x * sx, y * sy).
struct TViewScale {
    double x = 1, y = 1;
    QRectF ToView(const TFloatRect& r) const { return {r.left * x, r.top * y, (r.right - r.left) * x, (r.bottom - r.top) * y}; }
    QPointF ToLayer(QPointF p) const { return {p.x() / x, p.y() / y}; }
};

class TViewLayer {
public:
    virtual ~TViewLayer() = default;
    // Visible: drawn. MouseEvents: takes the mouse (rubber bands).
    bool Visible = true;
    bool MouseEvents = false;

    virtual TFloatRect Location() const = 0;
    virtual void SetLocation(const TFloatRect& location) = 0;
    virtual void Paint(QPainter& painter, const TViewScale& scale) = 0;
};

// The premultiplied copy of a straight-alpha picture, made when asked after
// a change.
class TDrawCache {
public:
    void Changed() { dirty_ = true; }
    const QImage& For(const TBitmap32& picture);

private:
    QImage image_;
    bool dirty_ = true;
};

// A picture of its own at a location; drawn blended (straight-alpha
// source-over) when Blend is set, else copied.
class TBitmapLayer : public TViewLayer {
public:
    TBitmap32& Bitmap() { return bitmap_; }
    const TBitmap32& Bitmap() const { return bitmap_; }
    // After any change of Bitmap()'s pixels.
    void Changed() { cache_.Changed(); }
    bool Blend = false;

    TFloatRect Location() const override { return location_; }
    void SetLocation(const TFloatRect& location) override { location_ = location; }
    void Paint(QPainter& painter, const TViewScale& scale) override;

private:
    TBitmap32 bitmap_;
    TFloatRect location_;
    TDrawCache cache_;
};

// The picture of a clock layer at its location, blended. The clock keeps
// its own picture and place; Changed() after each redraw.
class TClockLayer : public TViewLayer {
public:
    explicit TClockLayer(TTimeLayer& clock) : clock_(clock) {}
    void Changed() { cache_.Changed(); }

    TFloatRect Location() const override { return clock_.Location(); }
    void SetLocation(const TFloatRect& location) override { clock_.SetLocation(location); }
    void Paint(QPainter& painter, const TViewScale& scale) override;

private:
    TTimeLayer& clock_;
    TDrawCache cache_;
};
