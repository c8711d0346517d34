// pavrin-logo: the operator's program. Puts logos, clips and a clock into the
// graphics layers that the card-output program keys over the programme.
//
//   pavrin-logo [--help] [--version] [Qt options such as -platform offscreen]

#include "ProgramVersion.h"
#include "ui/ProgramStart.h"

#include <cstdio>
#include <cstring>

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
    if (AsksForHelpOrVersion(argc, argv)) AnswerHelpOrVersion(argc, argv);

    QApplication app(argc, argv);
    Describe();
    QCommandLineParser parser;
    AddOptions(parser);
    parser.process(app);   // unknown options end the program here
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "pavrin-logo: unexpected argument %s (see --help)\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 1;
    }
    return RunProgram();
}
