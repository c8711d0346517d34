/*
 * Two small picker widgets. TColorImage fills its rect with the Window colour and then draws its
 * bitmap through a QImage that wraps the pixels without copying. TColorShape fills its whole rect
 * with its brush. Both forward mouse presses to optional callbacks and paint no frame.
 */
#include "ui/ColorImage.h"

#include <QMouseEvent>
#include <QPainter>

TColorImage::TColorImage(QWidget* parent, const QRect& geometry, int bitmapWidth, int bitmapHeight)
    : QWidget(parent), bitmap_(bitmapWidth, bitmapHeight)
{
    setGeometry(geometry);
    // Each paint covers the whole rect, so Qt need not erase the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage TColorImage::ShownImage()
{
    if (bitmap_.Empty()) return {};
    // No copy is made: the image shares bitmap_'s pixels, which is why it is built anew for each
    // paint.
    return QImage(reinterpret_cast<uchar*>(bitmap_.Bits()), bitmap_.Width(), bitmap_.Height(),
                  qsizetype(bitmap_.Width()) * qsizetype(sizeof(Pixel32)), QImage::Format_RGB32);
}

void TColorImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QImage shown = ShownImage();
    if (!shown.isNull()) painter.drawImage(0, 0, shown);
}

void TColorImage::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown) OnMouseDown(event->button(), event->buttons(), event->position().toPoint());
}

void TColorImage::mouseMoveEvent(QMouseEvent* event)
{
    // A move passes NoButton as the button; the held buttons carry the state.
    if (OnMouseMove) OnMouseMove(Qt::NoButton, event->buttons(), event->position().toPoint());
}

TColorShape::TColorShape(QWidget* parent, const QRect& geometry) : QWidget(parent)
{
    setGeometry(geometry);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TColorShape::SetBrush(const QColor& colour)
{
    brush_ = colour;
    update();
}

void TColorShape::paintEvent(QPaintEvent*)
{
    // Every press calls the callback, whatever the button, including the right one.
    QPainter(this).fillRect(rect(), brush_);
}

void TColorShape::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown) OnMouseDown(event->button());
}
