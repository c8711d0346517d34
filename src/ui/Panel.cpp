/*
 * Implements a framed panel that keeps its background and caption colours in its own palette
 * roles. It paints the caption centred inside the frame. A left-button release inside the panel
 * becomes a call to OnClick.
 */
#include "ui/Panel.h"

#include <QMouseEvent>
#include <QPainter>

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
    // Two lowered bevels of one pixel each.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    // Without auto-fill the Window colour set by SetColor would not be painted, and the parent's
    // background would show through.
    setAutoFillBackground(true);
}

namespace {

void SetRole(QWidget& widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette p = widget.palette();
    p.setColor(role, colour);
    widget.setPalette(p);
}

}   // namespace

void TPanel::SetCaption(const QString& caption)
{
    caption_ = caption;
    // A caption change only schedules a repaint; paintEvent draws the text.
    update();
}

QColor TPanel::Color() const
{
    return palette().color(QPalette::Window);
}

void TPanel::SetColor(const QColor& colour)
{
    SetRole(*this, QPalette::Window, colour);
}

QColor TPanel::FontColor() const
{
    return palette().color(QPalette::WindowText);
}

void TPanel::SetFontColor(const QColor& colour)
{
    SetRole(*this, QPalette::WindowText, colour);
}

void TPanel::paintEvent(QPaintEvent* event)
{
    // The frame is drawn first. The caption is then drawn in contentsRect, which excludes the
    // two-pixel frame, so text never covers the bevels.
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(FontColor());
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

void TPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the panel, with another button, or with no OnClick set goes to QFrame's
    // default handling instead.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) {
        OnClick();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}
