#pragma once
// TTimeLayer: the clock of a logo. Its bitmap shows the current time,
// formatted by FormatString and painted character by character in the look
// of its own TNewFontDialog; its settings live in the logo's TimeStream.
//
// Two kinds: the playout makes a non-editable one from the logo's
// TimeStream, has it render the time for every frame and blends its bitmap
// over the logo's picture at GetRect (BlendOnto); the "Logo Setup" editor
// makes an editable one, whose 100 ms timer keeps its clock running and
// which writes every change of place or size back into the TimeStream.
// Placing the layer in the editor's view (and its rubber band) belongs to
// the editor; this class keeps the layer's own data, its picture and its
// place in output pixels.
//
// Threads: a layer is used by one thread at a time, the one that owns it. The
// non-editable layer touches nothing shared but Qt's font database, which is
// thread-safe, so its owner may be the playout thread itself, rendering on
// its own picture with its own painter. The editable layer's timer belongs to
// the thread that made it (the user-interface thread) and needs its event
// loop.
//
// The time is formatted again only when it has left the tick of the
// format's step (TimeFormatStep: a second, a 40 ms frame with "FF", a
// millisecond with a millisecond code), so a render within one step costs
// nothing and allocates nothing. The picture is redrawn only when the
// formatted text changes (once a second for a format with seconds, 25
// times a second with "FF"), and after
// SaveToStream / LoadFromStream; outlines, masks, the digit cell and the cell
// height are kept between redraws and made anew when the look or the squeeze
// changes.

#include "clock/DateTime.h"
#include "clock/GlyphCache.h"
#include "clock/NewFontDialog.h"
#include "platform/Bitmap32.h"

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

class QTimer;

// A rectangle with floating-point edges: where a layer lies in output pixels.
struct TFloatRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const TFloatRect&) const = default;
};

class TTimeLayer {
public:
    // stream: the logo's TimeStream, not owned; may be null (nothing is then
    // read or written back). wide: the output layer is SD 16:9, text is
    // squeezed. editable: the editor's layer, with its 100 ms timer.
    // Reads the stream and renders `now`.
    TTimeLayer(QByteArray* stream, bool wide, bool editable, TDateTime now = NowDateTime());
    ~TTimeLayer();
    TTimeLayer(const TTimeLayer&) = delete;
    TTimeLayer& operator=(const TTimeLayer&) = delete;

    // Redraws the bitmap when the formatted text differs from the last one.
    // True when it drew.
    bool RenderTime(TDateTime time);

    // Moves and resizes the clock and writes the settings back into the
    // stream; the rectangle it has already does nothing. The size is taken
    // as 0 to 1920 x 1080; the picture is transparent until the next
    // RenderTime draws it.
    void SetBounds(const Rect32& rect);
    // The layer's edges, each rounded to the nearest integer.
    Rect32 GetRect() const;
    const TFloatRect& Location() const { return location_; }
    // The editor's frame moves the layer as its child: the edges as they are
    // given (not rounded); the picture keeps its size and nothing is written
    // back.
    void SetLocation(const TFloatRect& location);
    // The picture takes this size (0 to 1920 x 1080); the next RenderTime
    // draws it.
    void SetPictureSize(int width, int height);

    // The whole TimeStream: FontRecords, then the 58-byte trailer.
    void SaveToStream(QByteArray& stream);
    // A stream shorter than the trailer is not read: the layer keeps what it has.
    void LoadFromStream(QByteArrayView stream);

    // The editable layer's timer: RenderTime with the current date and time.
    void TimerTick();

    // The clock picture, straight alpha, meant to be blended.
    const TBitmap32& Bitmap() const { return bitmap_; }
    // Blends the clock picture over target at GetRect's top-left corner.
    void BlendOnto(TBitmap32& target) const;

    TNewFontDialog& FontDialog() { return fontDialog_; }
    const TNewFontDialog& FontDialog() const { return fontDialog_; }

    const QByteArray& FormatString() const { return formatString_; }
    // Cut to 49 bytes.
    void SetFormatString(QByteArrayView format);
    const QByteArray& LastText() const { return lastText_; }

    bool Wide() const { return wide_; }
    void SetWide(bool wide);
    bool Editable() const { return timer_ != nullptr; }
    // The editable layer's timer, for the editor (null otherwise).
    QTimer* Timer() const { return timer_.get(); }

    // Called after every redraw, so that views showing the picture repaint.
    std::function<void()> OnBitmapChanged;

    const TGlyphCache& Glyphs() const { return glyphs_; }

private:
    void Resize(int width, int height);
    void PaintBackground();
    // The next RenderTime formats the time again (after the format changed).
    void FormatChanged();
    // The next RenderTime redraws.
    void ForgetText();

    QByteArray* stream_ = nullptr;
    bool wide_ = false;
    QByteArray lastText_;
    QByteArray formatString_;
    // The format's step and countdown flag, and the tick the last text was
    // formatted at: within one tick the text cannot change, and RenderTime
    // does not format it again.
    int formatStep_ = 1000;
    bool countdown_ = false;
    std::int64_t lastTick_ = 0;
    bool tickValid_ = false;
    TNewFontDialog fontDialog_;
    TBitmap32 bitmap_;
    TFloatRect location_;
    TGlyphCache glyphs_;
    std::unique_ptr<QTimer> timer_;
};

// Where the clock puts each character of its text. widths[i] is the
// CharacterWidth of text[i]. The text is centred by its width, textWidth:
// 2 x BorderSize + ShadowSize (whatever the attributes) + the advances,
// DigitCell for a digit and the character's width for any other character;
// x0 = (bitmap width - that width) div 2 + BorderSize and
// y = (bitmap height - cell height) div 2, div rounding toward zero; a digit
// sits in the middle of a cell DigitCell wide, any other character takes its
// own width. Each rectangle runs from (x, y) to (bitmap width, y + cell height).
struct TTextLayout {
    int x0 = 0;
    int y = 0;
    int textWidth = 0;
    std::vector<Rect32> rects;
};
TTextLayout LayOutTimeText(QByteArrayView text, const std::vector<int>& widths, int digitCell, int cellHeight,
                           int bitmapWidth, int bitmapHeight, int borderSize, int shadowSize);
