#include "logos/ButtonArtwork.h"

#include "platform/DesignFont.h"

#include <cmath>

#include <QPainter>
#include <QPolygonF>

namespace {

constexpr QRgb kBlue = 0xFF0000C0;
constexpr QRgb kDarkBlue = 0xFF000040;
constexpr QRgb kRed = 0xFFE00000;
constexpr QRgb kGreen = 0xFF00FF00;

TBitmap32 Base(int width, int height, QRgb color)
{
    TBitmap32 picture(width, height);
    picture.Clear(Pixel32(color));
    return picture;
}

void Text(TBitmap32& picture, const QString& text, QRgb color, int pixels)
{
    QImage image = picture.Image();
    if (image.isNull()) return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(PixelFont(QStringLiteral("Liberation Sans"), pixels, true));
    painter.setPen(QColor::fromRgba(color));
    painter.drawText(image.rect(), Qt::AlignCenter, text);
}

}   // namespace

TBitmap32 MakeStopPicture(int width, int height)
{
    TBitmap32 picture = Base(width, height, kBlue);
    QImage image = picture.Image();
    if (image.isNull()) return picture;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const double r = std::min(width, height) * 0.45;
        const QPointF c(width / 2.0, height / 2.0);
        QPolygonF octagon;
        for (int i = 0; i < 8; ++i) {
            const double a = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
            octagon << c + QPointF(r * std::cos(a), r * std::sin(a));
        }
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(QColor::fromRgba(kRed));
        painter.drawPolygon(octagon);
    }
    Text(picture, QStringLiteral("STOP"), 0xFFFFFFFF, 16);
    return picture;
}

TBitmap32 MakeOnAirPicture(int width, int height)
{
    TBitmap32 picture = Base(width, height, kBlue);
    Text(picture, QStringLiteral("ON\nAIR"), kRed, 24);
    return picture;
}

TBitmap32 MakeClockPicture(int width, int height)
{
    TBitmap32 picture = Base(width, height, kDarkBlue);
    Text(picture, QStringLiteral("12:00:00"), kGreen, 14);
    return picture;
}
