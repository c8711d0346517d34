#include "sources/PictureLoading.h"

#include "platform/Log.h"
#include "sources/FileNames.h"
#include "sources/PictureFile.h"
#include "sources/PictureLimits.h"
#include "sources/Squeeze.h"

#include <new>

#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

namespace {

constexpr Pixel32 kWhite = 0xFFFFFFFFu;

void SetOpaque(TBitmap32& picture)
{
    Pixel32* p = picture.Bits();
    for (std::size_t i = 0, n = std::size_t(picture.Width()) * std::size_t(picture.Height()); i < n; ++i)
        p[i] |= 0xFF000000u;
}

// The placeholder's font: the bold of the pictures' default face, Tahoma,
// 8 points (11 pixels) as on a 96-dpi screen. Tahoma comes with the Wine
// fonts, which fontconfig does not list, so it is registered with Qt once;
// without it a free sans-serif face of the same size stands in.
QFont PlaceholderFont()
{
    static const QString family = [] {
        const QString tahoma = QStringLiteral("Tahoma");
        if (QFontDatabase::hasFamily(tahoma))
            return tahoma;
        const char* files[] = {"/usr/share/wine/fonts/tahomabd.ttf", "/usr/share/wine/fonts/tahoma.ttf"};
        bool registered = false;
        for (const char* file : files)
            registered = QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0 || registered;
        if (registered && QFontDatabase::hasFamily(tahoma))
            return tahoma;
        for (const char* other : {"Liberation Sans", "DejaVu Sans"})
            if (QFontDatabase::hasFamily(QString::fromLatin1(other)))
                return QString::fromLatin1(other);
        qCInfo(lcSources) << "no Tahoma or free sans-serif face for the placeholder text; using the default face";
        return QString();
    }();
    QFont font;
    if (!family.isEmpty())
        font.setFamily(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void DrawPlaceholderOrNothing(TBitmap32& dst, const QString& fileName)
{
    try {
        DrawPlaceholder(dst, fileName);
    } catch (const std::bad_alloc&) {
        qCWarning(lcSources).noquote() << QStringLiteral("out of memory even for the placeholder of %1").arg(fileName);
        TBitmap32().Swap(dst);
    }
}

}   // namespace

TBitmap32 LoadGraphic(const QString& fileName, bool squeeze)
{
    TBitmap32 picture;
    LoadGraphicInto(fileName, picture, squeeze);
    return picture;
}

bool LoadPicture(const QString& fileName, TBitmap32& dst, bool squeeze, QString* why)
{
    if (!QFileInfo::exists(fileName))
        return PictureError(why, QStringLiteral("does not exist"));
    try {
        DecodedPicture work;
        if (!ReadPictureFile(fileName, work, why))
            return false;
        if (!work.ownAlpha)
            ApplyMatte(work.bitmap, fileName);
        if (squeeze)
            SqueezeBitmap(work.bitmap);
        // Dst ends as an exact copy of the work picture, alpha included.
        dst.Swap(work.bitmap);
        return true;
    } catch (const std::bad_alloc&) {
        return PictureError(why, QStringLiteral("out of memory"));
    }
}

void LoadGraphicInto(const QString& fileName, TBitmap32& dst, bool squeeze)
{
    QString why;
    if (LoadPicture(fileName, dst, squeeze, &why))
        return;
    qCWarning(lcSources).noquote() << QStringLiteral("cannot load picture %1: %2; showing the placeholder").arg(fileName, why);
    DrawPlaceholderOrNothing(dst, fileName);
}

bool ApplyMatteFrom(TBitmap32& picture, const TBitmap32& matte)
{
    if (matte.Width() != picture.Width() || matte.Height() != picture.Height())
        return false;
    Pixel32* p = picture.Bits();
    const Pixel32* m = matte.Bits();
    for (std::size_t i = 0, n = std::size_t(picture.Width()) * std::size_t(picture.Height()); i < n; ++i) {
        const unsigned a = (61u * PixelR(m[i]) + 174u * PixelG(m[i]) + 21u * PixelB(m[i])) >> 8;
        p[i] = (p[i] & 0x00FFFFFFu) | (Pixel32(a) << 24);
    }
    return true;
}

void ApplyMatte(TBitmap32& picture, const QString& fileName)
{
    const QString matteName = MatteFileName(fileName);
    if (!QFileInfo::exists(matteName)) {
        SetOpaque(picture);
        return;
    }
    DecodedPicture matte;
    QString error;
    if (!ReadPictureFile(matteName, matte, &error)) {
        qCWarning(lcSources).noquote()
            << QStringLiteral("cannot read matte %1: %2; the picture is opaque").arg(matteName, error);
        SetOpaque(picture);
        return;
    }
    if (!ApplyMatteFrom(picture, matte.bitmap)) {
        qCInfo(lcSources).noquote() << QStringLiteral("matte %1 is %2 x %3, its picture %4 x %5; the picture is opaque")
                                        .arg(matteName).arg(matte.bitmap.Width()).arg(matte.bitmap.Height())
                                        .arg(picture.Width()).arg(picture.Height());
        SetOpaque(picture);
    }
}

void DrawPlaceholder(TBitmap32& dst, const QString& fileName)
{
    constexpr int n = kPlaceholderSize;
    dst.SetSize(n, n);
    dst.Clear(0);
    // A white border two pixels wide: two one-pixel outlines.
    for (int inset = 0; inset < 2; ++inset) {
        dst.FillRect(Rect32{inset, inset, n - inset, inset + 1}, kWhite);
        dst.FillRect(Rect32{inset, n - 1 - inset, n - inset, n - inset}, kWhite);
        dst.FillRect(Rect32{inset, inset, inset + 1, n - inset}, kWhite);
        dst.FillRect(Rect32{n - 1 - inset, inset, n - inset, n - inset}, kWhite);
    }
    dst.FillRect(Rect32{0, 0, n, 16}, kWhite);
    // Hatch lines two pixels wide and 8 apart: x + y = 8i or 8i + 1, i = 1 to 60.
    for (int y = 0; y < n; ++y) {
        Pixel32* row = dst.ScanLine(y);
        for (int x = 0; x < n; ++x) {
            const int s = x + y;
            if (s >= 8 && s <= 8 * 60 + 1 && (s % 8 == 0 || s % 8 == 1))
                row[x] = kWhite;
        }
    }

    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qCWarning(lcSources).noquote()
            << QStringLiteral("no QGuiApplication: the placeholder of %1 is drawn without its text").arg(fileName);
        return;
    }
    QImage image = dst.Image();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QFont font = PlaceholderFont();
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 0, 255));
    // The text's cell starts at (1, 1); what passes the right edge is cut.
    painter.drawText(QPoint(1, 1 + QFontMetrics(font).ascent()), PlaceholderText(fileName));
}

void TileBitmap(const TBitmap32& tile, TBitmap32& dst)
{
    if (tile.Empty() || dst.Empty())
        return;
    // One more than the whole tiles that fit, so the edges get cut tiles.
    for (int r = 0; r <= dst.Height() / tile.Height(); ++r)
        for (int c = 0; c <= dst.Width() / tile.Width(); ++c)
            dst.Draw(c * tile.Width(), r * tile.Height(), tile);
}

QString MatteFileName(const QString& fileName)
{
    const QString extension = FileExtension(fileName);
    return fileName.left(fileName.size() - extension.size()) + QStringLiteral(".matte") + extension;
}

QString PlaceholderText(const QString& fileName)
{
    return QStringLiteral(" Cannot load image! ") + FileNameWithoutFolder(fileName);
}
