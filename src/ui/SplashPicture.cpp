/*
 * Paints the splash picture as a pure function of the caption. PaintPicture fills a 500 x 300
 * bitmap with the translucent background and runs the lambda, which draws the centred caption over
 * its shadow and then the note. The maker's logo is then blended over the result.
 */
#include "ui/SplashPicture.h"

#include "ui/CanvasText.h"
#include "ui/MakerLogo.h"
#include "ui/PaintedPicture.h"
#include "ui/ProgramFonts.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr Pixel32 kBackground = 0xA0000000u;   // black, alpha 160
constexpr int kCaptionTop = 64;
constexpr int kShadowOffset = 4;
constexpr int kNoteLeft = 32, kNoteTop = 248;
constexpr int kLogoLeft = 300, kLogoTop = 220;

// Text whose cell has its top-left corner at (x, top).
void TextAt(QPainter& p, int x, int top, const QString& text, QRgb color)
{
    p.setPen(QColor::fromRgba(color));
    DrawCanvasText(p, {x, top}, text);
}

}  // namespace

QFont SplashCaptionFont()
{
    return DesignFont(kDesignFace, 40, true, true);
}

QFont SplashNoteFont()
{
    return DesignFont(kDesignFace, 20, true, true);
}

TBitmap32 MakeSplashPicture(const QString& caption)
{
    TBitmap32 picture = PaintPicture(kSplashWidth, kSplashHeight, kBackground, [&caption](QPainter& p) {
        p.setFont(SplashCaptionFont());
        const int w = QFontMetrics(p.font()).horizontalAdvance(caption);
        // Caption and shadow are centred together: with w = 300, x = (500 - 304) / 2 = 98, and the
        // shadow lands at (102, 68).
        const int x = (kSplashWidth - (w + kShadowOffset)) / 2;
        TextAt(p, x + kShadowOffset, kCaptionTop + kShadowOffset, caption, 0xFF000000u);
        TextAt(p, x, kCaptionTop, caption, 0xFFFFFF00u);
        p.setFont(SplashNoteFont());
        TextAt(p, kNoteLeft, kNoteTop, QStringLiteral("Loading..."), 0xFFFFFFFFu);
    });
    picture.DrawBlended(kLogoLeft, kLogoTop, MakeMakerLogo());
    return picture;
}
