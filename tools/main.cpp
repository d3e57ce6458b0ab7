// corvane: the command-line host of the CorVane plug-in.

#include "cliarguments.h"
#include "commands.h"
#include "exitcodes.h"
#include "logsetup.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const CliParseResult parsed = parseCli(arguments);
    if (!parsed.error.isEmpty()) {
        reportError(parsed.error + QStringLiteral(" (see corvane --help)"));
        return ExitUsage;
    }
    const CliArguments &cli = parsed.arguments;
    QTextStream out(stdout);
    if (cli.help) {
        out << usageText();
        return ExitAnswered;
    }
    if (cli.version) {
        out << QStringLiteral("corvane %1\n").arg(QCoreApplication::applicationVersion());
        return ExitAnswered;
    }

    installLogging(cli.logLevel);
    if (cli.command == QLatin1String("operations"))
        return runOperationsCommand();
    if (cli.command == QLatin1String("demo"))
        return runDemoCommand(cli);
    return runRequestCommand(cli);
}
