/*
 * Makes anti-aliasing the preferred style of the application font. When the design face is
 * missing, it registers the Tahoma files listed in kWineFonts, logs each file that fails and
 * reports whether the face is still missing.
 */
#include "ui/ProgramFonts.h"

#include "platform/Log.h"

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

    // A face that is already known needs no files, so none are added.
    if (QFontDatabase::hasFamily(kDesignFace)) return;
    for (const char* file : kWineFonts)
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0)
            qCDebug(lcUi) << "font file" << file << "not there";
    if (!QFontDatabase::hasFamily(kDesignFace))
        qCInfo(lcUi).noquote() << "no" << kDesignFace << "face: the windows use a similar one";
}
