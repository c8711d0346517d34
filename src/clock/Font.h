#pragma once
// TFont: the font of the clock text as the settings hold it: the family name
// as stored (never the substitute it is drawn with), the size in points, the
// style bits, the character set and the font's colour. The pixel height of
// the em follows from the size at the screen's 96 pixels per inch.
//
// Setters store only a changed value and then call OnChange once, with the
// font as sender. No lock: the thread that owns the font uses it.

#include "clock/NotifyEvent.h"

#include <cstdint>

#include <QString>

// Style bits, the same values in the stored form and in the painter.
enum TFontStyle : std::uint8_t {
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8,
};
constexpr std::uint8_t kFontStyleMask = fsBold | fsItalic | fsUnderline | fsStrikeOut;

// The default colour of a font: the system colour "window text".
constexpr std::uint32_t kClWindowText = 0x80000008u;

// Character sets with a code page of their own.
constexpr std::uint8_t kBalticCharset = 186;
constexpr std::uint8_t kRussianCharset = 204;
constexpr std::uint8_t kDefaultCharset = 1;

// Sizes outside these points are clamped (stored settings are outside input).
constexpr int kMinFontSize = 1;
constexpr int kMaxFontSize = 1000;

class TFont {
public:
    TFont() = default;
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    const QString& Name() const { return name_; }
    // An empty name is ignored: a font always names a family.
    void SetName(const QString& name);

    int Size() const { return size_; }
    // Clamped to kMinFontSize..kMaxFontSize, with a log line when it is not
    // within them.
    void SetSize(int points);
    // Pixel height of the em: the size at 96 pixels per inch, rounded.
    int PixelHeight() const;

    std::uint8_t Style() const { return style_; }
    // Bits other than the four styles are dropped.
    void SetStyle(std::uint8_t style);
    bool Bold() const { return style_ & fsBold; }
    bool Italic() const { return style_ & fsItalic; }

    std::uint8_t Charset() const { return charset_; }
    void SetCharset(std::uint8_t charset);

    std::uint32_t Color() const { return color_; }
    void SetColor(std::uint32_t color);

    TNotifyEvent OnChange;

private:
    void Changed();

    QString name_ = QStringLiteral("Tahoma");
    int size_ = 8;
    std::uint8_t style_ = 0;
    std::uint8_t charset_ = kDefaultCharset;
    std::uint32_t color_ = kClWindowText;
};
