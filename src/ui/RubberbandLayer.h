#pragma once
// TRubberbandLayer: the frame with which the operator moves (and, with
// size handles, sizes) a layer of the editor's view. It has a location of
// its own; its child layer takes every new location with it. Drawn as a
// one-pixel frame line of alternating white and black dashes; its handles
// are 7 x 7 squares filled white at alpha 160 with a black edge.
//
// The operator drags the inside to move the frame, a handle to move that
// edge or corner (an edge never passes the one opposite it: the frame is
// never inverted). After each step of a drag OnUserChange runs; a location
// set by the program calls nothing.
//
// "Shown" is visible and taking the mouse, "hidden" neither.
//
// Threads: user-interface thread only.

#include "ui/ViewLayers.h"

#include <functional>

#include <Qt>

class TRubberbandLayer : public TViewLayer {
public:
    enum class Handle { None, Move, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
    static constexpr int kHandleSize = 7;   // pixels of the view

    TViewLayer* ChildLayer = nullptr;   // not owned
    // The eight size handles; without them the frame only moves.
    bool SizeHandles = false;
    // The cursor over the inside.
    Qt::CursorShape MoveCursor = Qt::SizeAllCursor;
    std::function<void(TRubberbandLayer&)> OnUserChange;

    void Show() { Visible = MouseEvents = true; }
    void Hide() { Visible = MouseEvents = false; }
    bool Shown() const { return Visible && MouseEvents; }

    TFloatRect Location() const override { return location_; }
    // The frame and its child move there.
    void SetLocation(const TFloatRect& location) override;
    void Paint(QPainter& painter, const TViewScale& scale) override;

    // What a press at p (view pixels) would take.
    Handle HitTest(QPointF p, const TViewScale& scale) const;
    Qt::CursorShape CursorFor(Handle handle) const;
    // One step of a drag of handle that began at start, the mouse now moved
    // by delta (layer pixels): the new location, then OnUserChange.
    void Drag(Handle handle, const TFloatRect& start, QPointF delta);

private:
    TFloatRect location_;
};
