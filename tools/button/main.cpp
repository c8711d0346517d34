// pavrin-button: makes one logo button as the main window does at start-up
// (on layer 0, Tag N, caption "Logo" + (N + 1)), reads its subkey
// \Software\Pavrin\Pavrin Logo v5.0\Logo<N>, waits for its decode and prints
// what the button then holds, on one line:
//
//   Caption=Logo1 Layer=0 GPI=0 X=0 Y=0 PreviewFrame=0 FrameCount=30 Kept=0,29 HeldBytes=16588800 OnAir=0
//
//   pavrin-button N [--picture FILE] [--save]
//
// --picture writes the 91 x 81 button picture as it shows (PNG); --save
// writes the button's subkey back. The four layers are opened, or created
// in the card-output settings' format when they do not exist (the
// card-output program is not started). Runs on Qt's offscreen platform
// unless QT_QPA_PLATFORM says otherwise.
//
// Exit status: 0 the subkey was read and decoded (and the picture written,
// the subkey saved, when asked); 1 the subkey does not exist (the line is
// printed for the button's defaults), the picture could not be written or
// the save failed, or the decode did not finish (a missing file, not
// enough memory, a failed decode); 2 usage.

#include "link/CardFormat.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/LogoFrame.h"
#include "platform/Log.h"
#include "platform/RuntimeFolder.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>

namespace {

void OpenLayers()
{
    const CardFormat format = ReadCardFormat();
    LayerTable& table = MemoryLayers();
    for (int n = 0; n < layer::kLayerCount; ++n)
        table[std::size_t(n)] = TMemoryLayer::Create(format.width, format.height, format.aspect,
                                                      QString::fromLatin1(layer::kBaseName), n);
}

QString KeptList(const FrameSet& frames)
{
    QStringList kept;
    for (int i : frames.Kept()) kept << QString::number(i);
    return kept.join(QLatin1Char(','));
}

const char* LoadStatusName(LoadStatus status)
{
    switch (status) {
    case LoadStatus::Decoded: return "decoded";
    case LoadStatus::FileMissing: return "the file is missing";
    case LoadStatus::OldKept: return "not enough memory, or the decode failed";
    case LoadStatus::Stopped: return "stopped";
    case LoadStatus::Dropped: return "dropped";
    }
    return "unknown";
}

}   // namespace

int main(int argc, char** argv)
{
    InstallLogFormat();
    PrepareRuntimeFolder();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loads one logo button from its subkey and prints what it holds."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("N"), QStringLiteral("the logo's place in the grid (subkey Logo<N>)"));
    const QCommandLineOption pictureOption(QStringLiteral("picture"), QStringLiteral("write the button picture"),
                                           QStringLiteral("FILE"));
    const QCommandLineOption saveOption(QStringLiteral("save"), QStringLiteral("save the button to its subkey"));
    parser.addOption(pictureOption);
    parser.addOption(saveOption);
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "pavrin-button: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    bool numberOk = false;
    const QStringList args = parser.positionalArguments();
    const int n = args.size() == 1 ? args[0].toInt(&numberOk) : -1;
    if (!numberOk || n < 0) {
        std::fprintf(stderr, "usage: pavrin-button N [--picture FILE] [--save]\n");
        return 2;
    }

    EnsureSettingsKey();
    OpenLayers();
    int status = 0;
    {
        QWidget owner;
        TLogoFrame button(&owner, MemoryLayers()[0].get());
        button.Tag = n;
        button.SetCaption(QStringLiteral("Logo%1").arg(n + 1));
        button.OnWarning = [](const QString& text) { std::fprintf(stderr, "pavrin-button: %s\n", qPrintable(text)); };
        bool ended = false;
        if (button.LoadFromRegistry(kLogoSettingsKey, [&](const LoadResult& result) {
                // Anything but a finished decode is a failure of the tool.
                if (result.status != LoadStatus::Decoded) {
                    std::fprintf(stderr, "pavrin-button: the decode did not finish (%s)\n", LoadStatusName(result.status));
                    status = 1;
                }
                ended = true;
                app.quit();
            })) {
            if (!ended) app.exec();
        } else {
            std::fprintf(stderr, "pavrin-button: no subkey %s\n", qPrintable(button.SubkeyPath()));
            status = 1;
        }

        const auto frames = button.Frames();
        std::printf("Caption=%s Layer=%d GPI=%d X=%d Y=%d PreviewFrame=%d FrameCount=%d Kept=%s HeldBytes=%zu OnAir=%d\n",
                    qPrintable(button.Caption()), button.Layer ? int(button.Layer->Number()) : 0, int(button.GPI()),
                    int(button.X), int(button.Y), int(button.PreviewFrame()), frames->Count(),
                    qPrintable(KeptList(*frames)), frames->HeldBytes(), button.OnAir() ? 1 : 0);

        if (parser.isSet(pictureOption)) {
            TBitmap32 shown = button.Image32()->Composite();
            const QString file = parser.value(pictureOption);
            if (!shown.Image().save(file, "PNG")) {
                std::fprintf(stderr, "pavrin-button: cannot write %s\n", qPrintable(file));
                status = 1;
            }
        }
        if (parser.isSet(saveOption) && !button.SaveToRegistry()) {
            std::fprintf(stderr, "pavrin-button: cannot save %s\n", qPrintable(button.SubkeyPath()));
            status = 1;
        }
    }
    FreeMemoryLayers();
    return status;
}
