#include "ui/ProgramFonts.h"

#include "platform/Log.h"

#include <cmath>

#include <QFontDatabase>
#include <QGuiApplication>

namespace {
constexpr const char* kWineFonts[] = {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};
}  // namespace

void SetUpProgramFonts()
{
    QFont font = QGuiApplication::font();
    font.setStyleStrategy(QFont::PreferAntialias);
    QGuiApplication::setFont(font);

    if (QFontDatabase::hasFamily(kDesignFace)) return;
    for (const char* file : kWineFonts)
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0)
            qCDebug(lcUi) << "font file" << file << "not there";
    if (!QFontDatabase::hasFamily(kDesignFace))
        qCInfo(lcUi).noquote() << "no" << kDesignFace << "face: the windows use a similar one";
}

int PointsToPixels(int points)
{
    return int(std::nearbyint(points * 96.0 / 72.0));
}

QFont DesignFont(const QString& face, int points, bool bold, bool italic)
{
    return DesignPixelFont(face, PointsToPixels(points), bold, italic);
}

QFont DesignPixelFont(const QString& face, int pixels, bool bold, bool italic)
{
    QFont font(face);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
