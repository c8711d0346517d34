#include "ui/MakerLogo.h"

#include "ui/PaintedPicture.h"
#include "ui/ProgramFonts.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

TBitmap32 MakeMakerLogo()
{
    return PaintPicture(kMakerLogoWidth, kMakerLogoHeight, 0, [](QPainter& p) {
        // The badge: deep blue, lighter at the top, with a thin light rim.
        const QRectF badge(1.5, 1.5, kMakerLogoWidth - 3.0, kMakerLogoHeight - 3.0);
        QLinearGradient face(badge.topLeft(), badge.bottomLeft());
        face.setColorAt(0.0, QColor(0x3A, 0x6E, 0xE0, 235));
        face.setColorAt(0.55, QColor(0x16, 0x37, 0x9A, 235));
        face.setColorAt(1.0, QColor(0x0A, 0x1A, 0x55, 235));
        p.setPen(QPen(QColor(0xB8, 0xD4, 0xFF, 210), 1.5));
        p.setBrush(face);
        p.drawRoundedRect(badge, 12, 12);

        // A gloss over the upper half.
        QPainterPath gloss;
        gloss.addRoundedRect(QRectF(4, 3.5, kMakerLogoWidth - 8.0, 19), 10, 10);
        QLinearGradient shine(0, 3.5, 0, 22.5);
        shine.setColorAt(0.0, QColor(255, 255, 255, 70));
        shine.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.fillPath(gloss, shine);

        // The on-air screen: a white frame on a stand with a red light inside.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawRoundedRect(QRectF(11, 10, 34, 24), 4, 4);
        p.drawLine(QPointF(22, 40), QPointF(34, 40));
        p.drawLine(QPointF(28, 34), QPointF(28, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0x3B, 0x30));
        p.drawEllipse(QPointF(28, 22), 5.5, 5.5);
        p.setBrush(QColor(255, 255, 255, 150));
        p.drawEllipse(QPointF(26.3, 20.3), 1.6, 1.6);

        // The name, and the product under it.
        // The product line is spread to the width of the name above it.
        const QString nameText = QStringLiteral("PAVRIN"), productText = QStringLiteral("LOGO PLAYOUT");
        QFont name = DesignFont(kDesignFace, 18, true);
        name.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
        const int nameWidth = std::min(QFontMetrics(name).horizontalAdvance(nameText), kMakerLogoWidth - 66);
        p.setFont(name);
        p.setPen(Qt::white);
        p.drawText(QPointF(56, 30), nameText);
        QFont product = DesignFont(kDesignFace, 7, true);
        const int plainWidth = QFontMetrics(product).horizontalAdvance(productText);
        product.setLetterSpacing(QFont::AbsoluteSpacing,
                                 std::max(0.0, double(nameWidth - plainWidth) / double(productText.size() - 1)));
        p.setFont(product);
        p.setPen(QColor(0xFF, 0xD7, 0x3A));
        p.drawText(QPointF(57, 42), productText);
    });
}
