// pavrin-logo: the operator's program. Puts logos, clips and a clock into the
// graphics layers that the card-output program keys over the programme.
//
//   pavrin-logo [--help] [--version] [Qt options such as -platform offscreen]
//
// Exit status: 0 ended (the main window closed, SIGTERM, SIGINT, SIGHUP or
// SIGQUIT, or another instance runs and was asked to come to the front); 1 wrong
// arguments; 2 no display.

#include "ProgramVersion.h"
#include "platform/DisplayCheck.h"
#include "platform/Log.h"
#include "platform/RuntimeFolder.h"
#include "ui/ProgramStart.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

void Describe()
{
    QCoreApplication::setApplicationName(QStringLiteral("pavrin-logo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(programversion::kText));
}

void AddOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Pavrin Logo: takes station logos, animated logos, clips with sound and a clock on air in the\n"
        "graphics layers of the card-output program (PavrinControlPanel), which it starts when needed.\n"
        "A second start brings the running program to the front."));
    parser.addHelpOption();
    parser.addVersionOption();
}

constexpr int kUsageExitCode = 1;

// The command line checked before a display is needed: the program's own
// options and those the QApplication takes for itself; no arguments.
int CheckUsage(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);   // -platform, as Qt writes it
    AddOptions(parser);
    AddWindowSystemOptions(parser);
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "pavrin-logo: %s (see --help)\n", qPrintable(parser.errorText()));
        return kUsageExitCode;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "pavrin-logo: unexpected argument %s (see --help)\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return kUsageExitCode;
    }
    return 0;
}

// --help and --version are answered before anything else starts, without
// a connection to the window system.
bool AsksForHelpOrVersion(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) return false;
        for (const char* flag : {"-h", "--help", "-?", "-v", "--version"})
            if (std::strcmp(a, flag) == 0) return true;
    }
    return false;
}

void AnswerHelpOrVersion(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Describe();
    QCommandLineParser parser;
    AddOptions(parser);
    parser.parse(app.arguments());   // options meant for Qt are unknown here; that is fine
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    parser.showHelp(0);
}

}  // namespace

int main(int argc, char** argv)
{
    InstallLogFormat();
    PrepareRuntimeFolder();
    if (AsksForHelpOrVersion(argc, argv)) AnswerHelpOrVersion(argc, argv);
    if (const int rc = CheckUsage(argc, argv); rc != 0) return rc;
    if (!DisplayConfigured(argc, argv)) return ReportNoDisplay("pavrin-logo");

    std::optional<DisplayStartGuard> guard(std::in_place, "pavrin-logo");
    QApplication app(argc, argv);
    guard.reset();
    Describe();
    return RunProgram();
}
