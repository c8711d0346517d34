// pavrin-maker-icon: writes the program's desktop icon, the maker's logo
// picture (the one the splash window and the About box show) centred at its
// own size on a transparent square of 192 x 192 pixels, as a PNG file.
//
//   pavrin-maker-icon FILE
//
// The build runs it to make the icon that `cmake --install` and the Debian
// package put into the icon theme; it is not installed itself. Runs on Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
// Exit status: 0 written; 1 the file could not be written; 2 usage.

#include "platform/Bitmap32.h"
#include "platform/Log.h"
#include "platform/RuntimeFolder.h"
#include "ui/MakerLogo.h"
#include "ui/ProgramFonts.h"

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstdio>

namespace {
constexpr int kIconSize = 192;   // a size of the hicolor theme that holds the whole picture
}  // namespace

int main(int argc, char** argv)
{
    InstallLogFormat();
    if (argc != 2) {
        std::fprintf(stderr, "usage: pavrin-maker-icon FILE\n");
        return 2;
    }
    PrepareRuntimeFolder();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    SetUpProgramFonts();

    TBitmap32 logo = MakeMakerLogo();
    TBitmap32 icon(kIconSize, kIconSize);
    icon.Clear(0);   // transparent
    icon.Draw((kIconSize - kMakerLogoWidth) / 2, (kIconSize - kMakerLogoHeight) / 2, logo);

    const QString file = QString::fromLocal8Bit(argv[1]);
    if (!icon.Image().save(file, "PNG")) {
        std::fprintf(stderr, "pavrin-maker-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
