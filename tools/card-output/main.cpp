// PavrinControlPanel: a stand-in for the card-output program. It makes (or
// opens) the four video layers, reads their frame slots and the shared audio
// memory the way the card-output program does, and can show, dump and record
// what it takes. The program starts it when it finds no layers; the tests
// and benchmarks of the output link use it as their reader.
//
// Threads: the main thread runs the Qt event loop (the preview window, the
// stop-signal notifier); one reader thread, started here and joined before
// exit, runs CardOutput::Run and owns the layers and every output.
//
// One runs per namespace of shared objects (PAVRIN_SHM_NAMESPACE): the lock
// "PavrinControlPanel" (SingleInstance) is taken after the command line is
// checked and before any output or layer is made; a second one ends at once.
//
// Exit status: 0 stopped (a limit, SIGTERM, SIGINT, SIGHUP or SIGQUIT, the
// window closed);
// 2 wrong arguments, an output it cannot make, or no display for --window;
// 3 another PavrinControlPanel runs in this namespace.
//
// Standard output carries machine-readable lines:
//   ready layer0=created layer1=created layer2=opened layer3=missing
//   stats layer0 taken=25 missed=0 ... layer3 taken=0 missed=0 audio taken=6 missed=0   (--stats, each second)
//   total layer0 taken=... audio taken=... missed=...                                 (--stats, at exit)

#include "ProgramVersion.h"
#include "CardLayers.h"
#include "CardOutput.h"
#include "CardOutputOptions.h"
#include "FrameDumper.h"
#include "PreviewFrames.h"
#include "PreviewWindow.h"
#include "WavWriter.h"

#include "platform/DisplayCheck.h"
#include "platform/Log.h"
#include "platform/RuntimeFolder.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignal.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

constexpr const char* kProgram = "PavrinControlPanel";
constexpr int kUsageExitCode = 2;
constexpr int kOutputExitCode = 2;
constexpr int kRunsAlreadyExitCode = 3;

[[noreturn]] void Fail(const QString& message, int code = kUsageExitCode)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, qPrintable(message));
    std::exit(code);
}

// The outputs asked for, made (or checked) before anything else starts, so
// that one it cannot make ends the start instead of a silent run.
void PrepareOutputs(const CardOutputOptions& options)
{
    if (!options.dumpDir.isEmpty()) {
        const QString why = FrameDumper::MakeFolder(options.dumpDir);
        if (!why.isEmpty())
            Fail(why, kOutputExitCode);
    }
    if (!options.audioOut.isEmpty()) {
        const QString why = WavWriter::CheckCreatable(options.audioOut);
        if (!why.isEmpty())
            Fail(why, kOutputExitCode);
    }
}

CardOutputOptions ParseOptions(const QCoreApplication& app, bool& window)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the card-output program: creates or opens the video layers PavrinMap0..3 and reads\n"
        "their frame slots (and the audio memory PavrinAudioLayer0) as the card-output program does.\n"
        "One runs per PAVRIN_SHM_NAMESPACE.\n"
        "Exit status: 0 stopped (a limit, SIGTERM, SIGINT, SIGHUP, SIGQUIT, the window closed); 2 wrong arguments, an output\n"
        "(--dump, --audio-out) it cannot make, or no display for --window; 3 another PavrinControlPanel runs."));
    parser.addHelpOption();
    parser.addVersionOption();
    AddWindowSystemOptions(parser);   // -platform and the like, for the QApplication of --window
    const QCommandLineOption greedy(QStringLiteral("greedy"),
                                    QStringLiteral("Take slots and audio blocks as fast as they fill (no 25 fps pacing)."));
    const QCommandLineOption paused(QStringLiteral("paused"),
                                    QStringLiteral("Take nothing (the layers are still created or opened)."));
    const QCommandLineOption windowOption(QStringLiteral("window"),
                                          QStringLiteral("Show the composited layers in a window."));
    const QCommandLineOption dump(QStringLiteral("dump"),
                                  QStringLiteral("Write the frames taken as DIR/layer<N>_<frame>.png."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption dumpEvery(QStringLiteral("dump-every"),
                                       QStringLiteral("Dump only every Nth frame of each layer (default 1)."),
                                       QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption audioOut(QStringLiteral("audio-out"),
                                      QStringLiteral("Write the sound taken as a WAV file (48 kHz, 16-bit, stereo)."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption stats(QStringLiteral("stats"),
                                   QStringLiteral("Print the frames taken and missed per layer once a second."));
    const QCommandLineOption frames(QStringLiteral("frames"),
                                    QStringLiteral("Exit after N frames taken in total."), QStringLiteral("N"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Exit after S seconds."),
                                     QStringLiteral("S"));
    parser.addOptions({greedy, paused, windowOption, dump, dumpEvery, audioOut, stats, frames, seconds});
    if (!parser.parse(app.arguments()))
        Fail(parser.errorText() + QStringLiteral(" (see --help)"));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    if (!parser.positionalArguments().isEmpty())
        Fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    if (parser.isSet(greedy) && parser.isSet(paused))
        Fail(QStringLiteral("--greedy and --paused exclude each other"));

    CardOutputOptions options;
    options.mode = parser.isSet(paused) ? ReadMode::Paused : parser.isSet(greedy) ? ReadMode::Greedy : ReadMode::Paced;
    window = parser.isSet(windowOption);
    options.dumpDir = parser.value(dump);
    bool ok = false;
    options.dumpEvery = parser.value(dumpEvery).toInt(&ok);
    if (!ok || options.dumpEvery < 1)
        Fail(QStringLiteral("--dump-every needs a whole number of at least 1"));
    options.audioOut = parser.value(audioOut);
    options.stats = parser.isSet(stats);
    if (parser.isSet(frames)) {
        options.frameLimit = parser.value(frames).toLongLong(&ok);
        if (!ok || options.frameLimit < 1)
            Fail(QStringLiteral("--frames needs a whole number of at least 1"));
    }
    if (parser.isSet(seconds)) {
        options.secondsLimit = parser.value(seconds).toDouble(&ok);
        if (!ok || !(options.secondsLimit > 0) || options.secondsLimit > 1e9)
            Fail(QStringLiteral("--seconds needs a positive number"));
    }
    return options;
}

void PrintReady(const CardLayers& layers)
{
    std::fputs("ready", stdout);
    for (std::size_t i = 0; i < layers.origin.size(); ++i)
        std::printf(" layer%zu=%s", i, CardLayers::OriginName(layers.origin[i]));
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    InstallLogFormat();
    PrepareRuntimeFolder();

    bool window = false;
    CardOutputOptions options;
    {
        // The command line is checked before a display is needed.
        const QCoreApplication parsing(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(programversion::kText));
        options = ParseOptions(parsing, window);
    }

    const SingleInstance instance(kProgram);
    if (instance.State() == SingleInstance::Held::Elsewhere) {
        std::fprintf(stderr, "%s: another %s runs (lock %s); this one ends\n", kProgram, kProgram,
                     instance.LockPath().c_str());
        return kRunsAlreadyExitCode;
    }
    PrepareOutputs(options);

    std::unique_ptr<QCoreApplication> app;
    if (window) {
        if (!DisplayConfigured(argc, argv))
            return ReportNoDisplay(kProgram);
        const DisplayStartGuard guard(kProgram);
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    StopSignal::QuitEventLoopOnStop();

    CardLayers layers = CardLayers::Attach();
    PrintReady(layers);

    PreviewFrames previewFrames;
    std::optional<PreviewWindow> preview;
    CardOutput output(std::move(layers), options, window ? &previewFrames : nullptr);
    if (window) {
        preview.emplace(previewFrames);
        preview->show();
    }

    QCoreApplication* const application = app.get();
    std::jthread reader([&output, application](std::stop_token stop) {
        output.Run(stop);
        // A limit reached, or the stop asked for below: end the event loop.
        QMetaObject::invokeMethod(application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });

    if (!StopSignal::Requested())
        app->exec();
    reader.request_stop();
    reader.join();
    return 0;
}
