#pragma once
// TBitmapView: a small control that shows a TBitmap32 at its top-left
// corner, scale 1, over the control's colour: copied as it is, or blended
// (straight-alpha source-over) when Blend is set. It stands where the
// logo button's image controls stood.

#include "platform/Bitmap32.h"

#include <QWidget>

#include <functional>

class TBitmapView : public QWidget {
public:
    explicit TBitmapView(QWidget* parent, Pixel32 color = kOpaqueBlack);

    TBitmap32& Bitmap() { return bitmap_; }
    const TBitmap32& Bitmap() const { return bitmap_; }
    Pixel32 Color() const { return color_; }
    bool Blend() const { return blend_; }
    void SetBlend(bool blend);

    // The control's picture as it shows: its size, its colour, the bitmap
    // over it.
    TBitmap32 Composite() const;

    // Called when the left button is pressed and released over the control.
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TBitmap32 bitmap_;
    Pixel32 color_;
    bool blend_ = false;
};
