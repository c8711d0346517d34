#include "clock/TimeLayer.h"

#include "clock/GlyphMeasure.h"
#include "clock/GlyphPainter.h"
#include "clock/Gradient.h"
#include "clock/TimeFormatCodes.h"
#include "clock/TimeStream.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>

#include <QTimer>

namespace {

constexpr int kTimerIntervalMs = 100;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int Round(double v)
{
    return int(std::nearbyint(v));
}

}  // namespace

TTextLayout LayOutTimeText(QByteArrayView text, const std::vector<int>& widths, int digitCell, int cellHeight,
                           int bitmapWidth, int bitmapHeight, int borderSize, int shadowSize)
{
    TTextLayout layout;
    layout.textWidth = 2 * borderSize + shadowSize;
    for (qsizetype i = 0; i < text.size(); ++i)
        layout.textWidth += IsDigit(text[i]) ? digitCell : widths[std::size_t(i)];
    layout.y = (bitmapHeight - cellHeight) / 2;
    layout.x0 = (bitmapWidth - layout.textWidth) / 2 + borderSize;
    int x = layout.x0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        int advance = widths[std::size_t(i)];
        int offset = 0;
        if (IsDigit(text[i])) {
            offset = (digitCell - advance) / 2;
            advance = digitCell;
        }
        layout.rects.push_back({x + offset, layout.y, bitmapWidth, layout.y + cellHeight});
        x += advance;
    }
    return layout;
}

TTimeLayer::TTimeLayer(QByteArray* stream, bool wide, bool editable, TDateTime now)
    : stream_(stream), wide_(wide)
{
    fontDialog_.Options = fdTrueTypeOnly;
    if (stream_)
        LoadFromStream(*stream_);
    if (editable) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(kTimerIntervalMs);
        timer_->callOnTimeout([this] { TimerTick(); });
        timer_->start();
    }
    ForgetText();
    RenderTime(now);
}

TTimeLayer::~TTimeLayer()
{
    if (timer_)
        timer_->stop();
}

void TTimeLayer::SetFormatString(QByteArrayView format)
{
    formatString_ = format.first(std::min<qsizetype>(format.size(), kMaxFormatLength)).toByteArray();
    FormatChanged();
}

void TTimeLayer::FormatChanged()
{
    formatStep_ = TimeFormatStep(formatString_);
    countdown_ = TimeFormatCountdown(formatString_);
    tickValid_ = false;
}

void TTimeLayer::ForgetText()
{
    lastText_.clear();
    tickValid_ = false;
}

void TTimeLayer::SetWide(bool wide)
{
    if (wide == wide_)
        return;
    wide_ = wide;
    ForgetText();
}

void TTimeLayer::Resize(int width, int height)
{
    width = std::clamp(width, 0, kMaxClockWidth);
    height = std::clamp(height, 0, kMaxClockHeight);
    if (width == bitmap_.Width() && height == bitmap_.Height())
        return;
    bitmap_.SetSize(width, height);
    bitmap_.Clear(0);
}

void TTimeLayer::LoadFromStream(QByteArrayView stream)
{
    const std::optional<TTimeTrailer> trailer = ReadTimeTrailer(stream);
    if (!trailer) {
        if (!stream.isEmpty())
            qCWarning(lcClock) << "clock settings:" << stream.size() << "bytes are too few for a clock; not read";
        return;
    }
    fontDialog_.LoadFromStream(TimeStreamRecords(stream));
    Resize(trailer->width, trailer->height);
    location_ = {double(trailer->left), double(trailer->top), double(trailer->left + bitmap_.Width()),
                 double(trailer->top + bitmap_.Height())};
    formatString_ = trailer->format;
    FormatChanged();
    ForgetText();
}

void TTimeLayer::SaveToStream(QByteArray& stream)
{
    fontDialog_.SaveToStream(stream);
    const Rect32 r = GetRect();
    stream.append(WriteTimeTrailer({bitmap_.Width(), r.left, r.top, bitmap_.Height(), formatString_}));
    ForgetText();
}

Rect32 TTimeLayer::GetRect() const
{
    return {Round(location_.left), Round(location_.top), Round(location_.right), Round(location_.bottom)};
}

void TTimeLayer::SetBounds(const Rect32& rect)
{
    const Rect32 now = GetRect();
    if (rect.left == now.left && rect.top == now.top && rect.right == now.right && rect.bottom == now.bottom)
        return;
    Resize(rect.right - rect.left, rect.bottom - rect.top);
    location_ = {double(rect.left), double(rect.top), double(rect.left) + bitmap_.Width(),
                 double(rect.top) + bitmap_.Height()};
    if (stream_)
        SaveToStream(*stream_);
    else
        ForgetText();
}

void TTimeLayer::SetLocation(const TFloatRect& location)
{
    location_ = location;
}

void TTimeLayer::SetPictureSize(int width, int height)
{
    Resize(width, height);
    ForgetText();
}

void TTimeLayer::TimerTick()
{
    RenderTime(NowDateTime());
}

void TTimeLayer::BlendOnto(TBitmap32& target) const
{
    const Rect32 r = GetRect();
    target.DrawBlended(r.left, r.top, bitmap_);
}

void TTimeLayer::PaintBackground()
{
    // Clearing to 0 and blending the gradient over it gives the gradient's
    // own colour, or 0 where its alpha is 0.
    const TVerticalGradient g(fontDialog_.ColorBackgroundT.GetColor32(), fontDialog_.ColorBackgroundB.GetColor32(), 0,
                              bitmap_.Height());
    for (int y = 0; y < bitmap_.Height(); ++y) {
        const Pixel32 c = g.Row(y);
        Pixel32* row = bitmap_.ScanLine(y);
        std::fill(row, row + bitmap_.Width(), PixelA(c) == 0 ? Pixel32(0) : c);
    }
}

bool TTimeLayer::RenderTime(TDateTime time)
{
    const std::int64_t tick = TimeFormatTick(countdown_, time, formatStep_);
    if (tickValid_ && tick == lastTick_)
        return false;   // the same text as the last time
    lastTick_ = tick;
    tickValid_ = true;
    QByteArray text = FormatTime(formatString_, time);
    if (text == lastText_)
        return false;
    lastText_ = std::move(text);
    if (bitmap_.Empty())
        return false;

    PaintBackground();
    glyphs_.Prepare(fontDialog_, wide_);
    std::vector<const TGlyph*> glyphs;
    std::vector<int> widths;
    glyphs.reserve(std::size_t(lastText_.size()));
    widths.reserve(std::size_t(lastText_.size()));
    for (char c : std::as_const(lastText_)) {
        glyphs.push_back(&glyphs_.Glyph(CharToWideChar(c, fontDialog_)));
        widths.push_back(glyphs.back()->width);
    }
    const TTextLayout layout = LayOutTimeText(lastText_, widths, glyphs_.DigitCell(), glyphs_.CellHeight(),
                                              bitmap_.Width(), bitmap_.Height(), fontDialog_.BorderSize(),
                                              fontDialog_.ShadowSize());
    // Every shadow and outline lies under every face; each character's
    // shadow lies over the previous character's outline.
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        PaintCharacterShadow(bitmap_, layout.rects[i], *glyphs[i], fontDialog_);
        PaintCharacterBorder(bitmap_, layout.rects[i], *glyphs[i], fontDialog_);
    }
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        PaintCharacterFace(bitmap_, layout.rects[i], *glyphs[i], fontDialog_);
    if (OnBitmapChanged)
        OnBitmapChanged();
    return true;
}
