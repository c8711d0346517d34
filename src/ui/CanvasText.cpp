/*
 * Reads a face's Windows ascent and descent from its OS/2 table and scales them to the font's
 * pixel size using head's units per em. It falls back to QFontMetrics when a table is missing or
 * too short, or when units per em is zero. Each call recomputes the measures from the font's
 * tables.
 */
#include "ui/CanvasText.h"

#include <cmath>
#include <optional>

#include <QFontMetrics>
#include <QPainter>
#include <QRawFont>
#include <QtEndian>

namespace {

struct CellMetrics {
    int ascent, descent;
};

// Font tables store their fields big-endian. WindowsMetrics checks the table sizes first, so two
// bytes are always present at offset.
std::uint16_t BigEndian16(const QByteArray& table, int offset)
{
    return qFromBigEndian<std::uint16_t>(reinterpret_cast<const uchar*>(table.constData()) + offset);
}

// The face's Windows ascent and descent at the font's pixel size; none
// without an OS/2 table.
std::optional<CellMetrics> WindowsMetrics(const QFont& font)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.isValid() ? raw.fontTable("OS/2") : QByteArray();
    const QByteArray head = raw.isValid() ? raw.fontTable("head") : QByteArray();
    // These are the byte offsets of usWinAscent and usWinDescent in OS/2 and of unitsPerEm in
    // head.
    constexpr int kWinAscent = 74, kWinDescent = 76, kUnitsPerEm = 18;
    if (os2.size() < kWinDescent + 2 || head.size() < kUnitsPerEm + 2) return std::nullopt;
    const int unitsPerEm = BigEndian16(head, kUnitsPerEm);
    if (unitsPerEm == 0) return std::nullopt;
    // Font units become pixels through this scale. For example, 2048 units per em at 13 px gives
    // 13 / 2048 pixels per unit; each measure is then rounded to the nearest integer.
    const double scale = raw.pixelSize() / unitsPerEm;
    return CellMetrics{int(std::nearbyint(BigEndian16(os2, kWinAscent) * scale)),
                       int(std::nearbyint(BigEndian16(os2, kWinDescent) * scale))};
}

}  // namespace

int CanvasTextAscent(const QFont& font)
{
    const auto cell = WindowsMetrics(font);
    return cell ? cell->ascent : QFontMetrics(font).ascent();
}

int CanvasTextHeight(const QFont& font)
{
    const auto cell = WindowsMetrics(font);
    return cell ? cell->ascent + cell->descent : QFontMetrics(font).height();
}

void DrawCanvasText(QPainter& painter, QPoint cellTopLeft, const QString& text)
{
    // drawText takes a baseline point, so the ascent is added to the top of the cell.
    painter.drawText(QPointF(cellTopLeft.x(), cellTopLeft.y() + CanvasTextAscent(painter.font())), text);
}
