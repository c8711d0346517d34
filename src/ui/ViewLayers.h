#pragma once
// The layers of the editor's view (LayerView.h), in place of the bitmap
// layers of the original image view. A layer lies at a location in pixels
// of the layer picture (floating-point edges) and is drawn at the view's
// scale: TBitmapLayer shows a picture of its own, TClockLayer the picture
// of a TTimeLayer; the rubber band (RubberbandLayer.h) is the third kind.
//
// Pictures are straight-alpha TBitmap32s; each layer keeps a copy at its
// size in the view, premultiplied, made again only after Changed() or a
// change of that size, so a repaint (a drag, the clock's tick, an expose)
// scales and converts nothing.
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

// A straight-alpha picture as a layer draws it: scaled to its size in the
// view (nearest neighbour) and premultiplied, made again only after a change
// of the picture or of that size.
class TDrawCache {
public:
    void Changed() { dirty_ = true; }
    const QImage& For(const TBitmap32& picture, QSize size);

private:
    QImage image_;
    QSize size_;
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
