/*
 * Draws a selection frame over a view, with optional size handles. It finds which handle or body a
 * view point hits, gives each hit its cursor and applies a drag to the frame. The frame is kept in
 * location_ and converted with TViewScale::ToView for painting and hit-testing, while Drag works
 * in the units of its start rectangle and delta. SetLocation also moves ChildLayer when there is
 * one. A drag calls OnUserChange after the frame has moved.
 */
#include "ui/RubberbandLayer.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

using Handle = TRubberbandLayer::Handle;

// The eight size handles and their places on the frame (0: left or top
// edge, 1: middle, 2: right or bottom edge).
struct HandlePlace {
    Handle handle;
    int column, row;
};
// HitTest checks the handles in this order. On a small frame where handles overlap, the earlier
// entry wins; for example, TopLeft is found before Top.
constexpr std::array<HandlePlace, 8> kHandles = {{
    {Handle::TopLeft, 0, 0},
    {Handle::Top, 1, 0},
    {Handle::TopRight, 2, 0},
    {Handle::Left, 0, 1},
    {Handle::Right, 2, 1},
    {Handle::BottomLeft, 0, 2},
    {Handle::Bottom, 1, 2},
    {Handle::BottomRight, 2, 2},
}};

QPointF HandleCentre(const QRectF& frame, const HandlePlace& place)
{
    // Indexed by HandlePlace::column and row: 0 gives the left or top edge, 1 the centre, 2 the
    // right or bottom edge.
    const double xs[] = {frame.left(), frame.center().x(), frame.right()};
    const double ys[] = {frame.top(), frame.center().y(), frame.bottom()};
    return {xs[place.column], ys[place.row]};
}

QRectF HandleRect(QPointF centre)
{
    // The handle square is centred on its point, reaching half its size to each side.
    constexpr double half = TRubberbandLayer::kHandleSize / 2.0;
    return {centre.x() - half, centre.y() - half, double(TRubberbandLayer::kHandleSize),
            double(TRubberbandLayer::kHandleSize)};
}

}   // namespace

void TRubberbandLayer::SetLocation(const TFloatRect& location)
{
    location_ = location;
    // The child layer is kept on exactly the same rectangle as the frame.
    if (ChildLayer) ChildLayer->SetLocation(location);
}

void TRubberbandLayer::Paint(QPainter& painter, const TViewScale& scale)
{
    const QRectF r = scale.ToView(location_);
    // Snaps the frame to pixel centres. For example, left 10.3 and width 20.6 give a line from
    // 10.5 to 30.5, covering 21 pixel columns, which is round(20.6). The max keeps the size
    // non-negative for frames under one pixel.
    const QRectF line(std::floor(r.left()) + 0.5, std::floor(r.top()) + 0.5, std::max(0.0, std::round(r.width()) - 1),
                      std::max(0.0, std::round(r.height()) - 1));
    // Anti-aliasing is turned off so the one-pixel (cosmetic, width 0) lines stay crisp on the
    // snapped coordinates.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    QPen white(Qt::white, 0);
    painter.setPen(white);
    painter.drawRect(line);
    // A black line dashed 2 on, 2 off over the solid white one gives alternating black and white,
    // which shows on any background.
    QPen black(Qt::black, 0);
    black.setDashPattern({2, 2});
    painter.setPen(black);
    painter.drawRect(line);
    if (!SizeHandles) return;
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(QColor(255, 255, 255, 160));
    // The handles are centred on the snapped line, so they sit exactly on the drawn frame.
    for (const HandlePlace& place : kHandles) painter.drawRect(HandleRect(HandleCentre(line, place)));
    painter.setBrush(Qt::NoBrush);
}

TRubberbandLayer::Handle TRubberbandLayer::HitTest(QPointF p, const TViewScale& scale) const
{
    const QRectF r = scale.ToView(location_);
    // Hit-testing uses the unsnapped view rectangle, while painting uses the snapped line.
    if (SizeHandles)
        for (const HandlePlace& place : kHandles)
            if (HandleRect(HandleCentre(r, place)).contains(p)) return place.handle;
    return r.contains(p) ? Handle::Move : Handle::None;
}

Qt::CursorShape TRubberbandLayer::CursorFor(Handle handle) const
{
    switch (handle) {
    case Handle::None: return Qt::ArrowCursor;
    case Handle::Move: return MoveCursor;
    case Handle::Left:
    case Handle::Right: return Qt::SizeHorCursor;
    case Handle::Top:
    case Handle::Bottom: return Qt::SizeVerCursor;
    case Handle::TopLeft:
    case Handle::BottomRight: return Qt::SizeFDiagCursor;
    case Handle::TopRight:
    case Handle::BottomLeft: return Qt::SizeBDiagCursor;
    }
    // Reached only for a value outside the enumerators listed above.
    return Qt::ArrowCursor;
}

void TRubberbandLayer::Drag(Handle handle, const TFloatRect& start, QPointF delta)
{
    TFloatRect r = start;
    const double dx = delta.x(), dy = delta.y();
    // Each corner handle sets two of these flags, for example TopLeft sets left and top; each edge
    // handle sets one.
    const bool left = handle == Handle::Left || handle == Handle::TopLeft || handle == Handle::BottomLeft;
    const bool right = handle == Handle::Right || handle == Handle::TopRight || handle == Handle::BottomRight;
    const bool top = handle == Handle::Top || handle == Handle::TopLeft || handle == Handle::TopRight;
    const bool bottom = handle == Handle::Bottom || handle == Handle::BottomLeft || handle == Handle::BottomRight;
    switch (handle) {
    case Handle::None: return;
    case Handle::Move:
        // A move shifts all four edges by the same delta, so the size is kept.
        r = {start.left + dx, start.top + dy, start.right + dx, start.bottom + dy};
        break;
    default:
        // Without size handles, only a move can change the frame.
        if (!SizeHandles) return;
        // An edge stops at the one opposite it.
        if (left) r.left = std::min(start.left + dx, start.right);
        if (right) r.right = std::max(start.right + dx, start.left);
        if (top) r.top = std::min(start.top + dy, start.bottom);
        if (bottom) r.bottom = std::max(start.bottom + dy, start.top);
        break;
    }
    SetLocation(r);
    // OnUserChange is called only from a drag that changed the location, not from SetLocation
    // itself.
    if (OnUserChange) OnUserChange(*this);
}
