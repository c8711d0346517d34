#pragma once
// TColorImage: an image control of the colour picker. It owns a TBitmap32
// and shows its red, green and blue at the control's top-left corner, scale
// 1, through a Format_RGB32 view of the same pixels (the alpha byte plays
// no part in what shows). A bitmap larger than the control is clipped.
// Mouse presses and moves reach OnMouseDown and OnMouseMove with the
// buttons held and the point in the control.
//
// Threads: user-interface thread only.

#include "platform/Bitmap32.h"

#include <functional>

#include <QPoint>
#include <QWidget>

class TColorImage : public QWidget {
public:
    using MouseHandler = std::function<void(Qt::MouseButton button, Qt::MouseButtons held, QPoint at)>;

    TColorImage(QWidget* parent, const QRect& geometry, int bitmapWidth, int bitmapHeight);

    TBitmap32& Bitmap() { return bitmap_; }
    const TBitmap32& Bitmap() const { return bitmap_; }
    // The bitmap's pixels as they show: Format_RGB32 over them, no copy.
    QImage ShownImage();

    MouseHandler OnMouseDown;
    MouseHandler OnMouseMove;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    TBitmap32 bitmap_;
};

// TColorShape: a filled square without outline (a swatch of the picker): its
// brush colour and a tag. Every press reaches OnMouseDown; the context
// menu is its parent's (the shape does not take the request).
class TColorShape : public QWidget {
public:
    TColorShape(QWidget* parent, const QRect& geometry);

    QColor Brush() const { return brush_; }
    void SetBrush(const QColor& colour);
    int Tag = 0;

    std::function<void(Qt::MouseButton button)> OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor brush_;
};
