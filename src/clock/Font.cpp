#include "clock/Font.h"

#include "platform/DesignFont.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>

void TFont::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TFont::SetName(const QString& name)
{
    if (name.isEmpty() || name == name_)
        return;
    name_ = name;
    Changed();
}

void TFont::SetSize(int points)
{
    const int clamped = std::clamp(points, kMinFontSize, kMaxFontSize);
    if (clamped != points)
        qCWarning(lcClock) << "font size" << points << "pt is out of range; using" << clamped << "pt";
    if (clamped == size_)
        return;
    size_ = clamped;
    Changed();
}

int TFont::PixelHeight() const
{
    return PointsToPixels(size_);
}

void TFont::SetStyle(std::uint8_t style)
{
    style &= kFontStyleMask;
    if (style == style_)
        return;
    style_ = style;
    Changed();
}

void TFont::SetCharset(std::uint8_t charset)
{
    if (charset == charset_)
        return;
    charset_ = charset;
    Changed();
}

void TFont::SetColor(std::uint32_t color)
{
    if (color == color_)
        return;
    color_ = color;
    Changed();
}
