#include "logos/BitmapView.h"

#include <QMouseEvent>

#include <QPainter>

TBitmapView::TBitmapView(QWidget* parent, Pixel32 color) : QWidget(parent), color_(color)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TBitmapView::SetBlend(bool blend)
{
    blend_ = blend;
    update();
}

TBitmap32 TBitmapView::Composite() const
{
    TBitmap32 shown(width(), height());
    shown.Clear(color_);
    if (blend_)
        shown.DrawBlended(0, 0, bitmap_);
    else
        shown.Draw(0, 0, bitmap_);
    return shown;
}

void TBitmapView::paintEvent(QPaintEvent*)
{
    TBitmap32 shown = Composite();
    QPainter painter(this);
    if (!shown.Empty()) painter.drawImage(0, 0, shown.Image());
}

void TBitmapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) {
        OnClick();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
