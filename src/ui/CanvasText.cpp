#include "ui/CanvasText.h"

#include <cmath>

#include <QFontMetrics>
#include <QRawFont>
#include <QtEndian>

namespace {

std::uint16_t BigEndian16(const QByteArray& table, int offset)
{
    return qFromBigEndian<std::uint16_t>(reinterpret_cast<const uchar*>(table.constData()) + offset);
}

}  // namespace

int CanvasTextHeight(const QFont& font)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.isValid() ? raw.fontTable("OS/2") : QByteArray();
    const QByteArray head = raw.isValid() ? raw.fontTable("head") : QByteArray();
    constexpr int kWinAscent = 74, kWinDescent = 76, kUnitsPerEm = 18;
    if (os2.size() < kWinDescent + 2 || head.size() < kUnitsPerEm + 2) return QFontMetrics(font).height();
    const int unitsPerEm = BigEndian16(head, kUnitsPerEm);
    if (unitsPerEm == 0) return QFontMetrics(font).height();
    const double scale = raw.pixelSize() / unitsPerEm;
    return int(std::nearbyint(BigEndian16(os2, kWinAscent) * scale)) +
           int(std::nearbyint(BigEndian16(os2, kWinDescent) * scale));
}
