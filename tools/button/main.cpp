// pavrin-button: makes one logo button as the main window does at start-up
// (on layer 0, Tag N, caption "Logo" + (N + 1)), reads its subkey
// \Software\Pavrin\Pavrin Logo v5.0\Logo<N>, waits for its decode and prints
// what the button then holds, on one line:
//
//   Caption=Logo1 Layer=0 GPI=0 X=0 Y=0 PreviewFrame=0 FrameCount=30 Kept=0,29 HeldBytes=16588800 OnAir=0
//
//   pavrin-button N [--picture FILE] [--save] [--play [--stop-after MS]]
//
// --play then takes the logo on air on its layer as the main window does (the
// working pictures are made from the layers first) and prints the line once
// the play's OnDone has run; --stop-after runs the stop path MS ms after the
// play started. SIGINT, SIGTERM, SIGHUP and SIGQUIT stop a running play the same way.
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
// enough memory, a failed decode), or a play was asked and the decode did
// not finish, or the play was dropped (an animation whose frames do not all
// fit in memory); 2 usage.

#include "ProgramVersion.h"
#include "link/CardFormat.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "platform/Log.h"
#include "platform/RuntimeFolder.h"
#include "platform/StopSignal.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>
#include <QTimer>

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
    QCoreApplication::setApplicationVersion(QString::fromLatin1(programversion::kText));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("N"), QStringLiteral("the logo's place in the grid (subkey Logo<N>)"));
    const QCommandLineOption pictureOption(QStringLiteral("picture"), QStringLiteral("write the button picture"),
                                           QStringLiteral("FILE"));
    const QCommandLineOption saveOption(QStringLiteral("save"), QStringLiteral("save the button to its subkey"));
    const QCommandLineOption playOption(QStringLiteral("play"), QStringLiteral("take the logo on air after its decode"));
    const QCommandLineOption stopAfterOption(QStringLiteral("stop-after"),
                                             QStringLiteral("stop the play after MS milliseconds"), QStringLiteral("MS"));
    parser.addOption(pictureOption);
    parser.addOption(saveOption);
    parser.addOption(playOption);
    parser.addOption(stopAfterOption);
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "pavrin-button: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    bool numberOk = false;
    const QStringList args = parser.positionalArguments();
    const int n = args.size() == 1 ? args[0].toInt(&numberOk) : -1;
    bool stopAfterOk = true;
    const int stopAfter = parser.isSet(stopAfterOption) ? parser.value(stopAfterOption).toInt(&stopAfterOk) : -1;
    const bool play = parser.isSet(playOption);
    if (!numberOk || n < 0 || !stopAfterOk || (parser.isSet(stopAfterOption) && (stopAfter < 0 || !play))) {
        std::fprintf(stderr, "usage: pavrin-button N [--picture FILE] [--save] [--play [--stop-after MS]]\n");
        return 2;
    }
    StopSignal::QuitEventLoopOnStop();

    EnsureSettingsKey();
    OpenLayers();
    CreateOutputBitmaps();
    int status = 0;
    {
        QWidget owner;
        TLogoFrame button(&owner, MemoryLayers()[0].get());
        button.Tag = n;
        button.SetCaption(QStringLiteral("Logo%1").arg(n + 1));
        button.OnWarning = [](const QString& text) { std::fprintf(stderr, "pavrin-button: %s\n", qPrintable(text)); };
        bool ended = false;
        bool decoded = false;
        if (button.LoadFromRegistry(kLogoSettingsKey, [&](const LoadResult& result) {
                // Anything but a finished decode is a failure of the tool.
                if (result.status != LoadStatus::Decoded) {
                    std::fprintf(stderr, "pavrin-button: the decode did not finish (%s)\n", LoadStatusName(result.status));
                    status = 1;
                } else {
                    decoded = true;
                }
                ended = true;
                app.quit();
            })) {
            if (!ended && !StopSignal::Requested()) app.exec();
        } else {
            std::fprintf(stderr, "pavrin-button: no subkey %s\n", qPrintable(button.SubkeyPath()));
            status = 1;
        }

        if (play && decoded && !StopSignal::Requested()) {
            bool done = false;
            QTimer stopTimer;
            stopTimer.setSingleShot(true);
            QObject::connect(&stopTimer, &QTimer::timeout, &button, [&] { button.StopImageClick(); });
            button.StopImage()->show();
            button.Play([&](TLogoFrame*) {
                done = true;
                app.quit();
            });
            if (!done) {
                if (stopAfter >= 0) stopTimer.start(stopAfter);
                if (!StopSignal::Requested()) app.exec();
                // A signal ends the loop: the stop path, which returns after OnDone.
                if (!done) button.StopImageClick();
            }
            const auto frames = button.Frames();
            if (frames->Count() >= 2 && int(frames->Kept().size()) < frames->Count()) {
                std::fprintf(stderr, "pavrin-button: the play was dropped: the frames are not all in memory\n");
                status = 1;
            }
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
    FreeOutputBitmaps();
    FreeMemoryLayers();
    return status;
}
