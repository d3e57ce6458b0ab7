// corvane: the command-line host of the CorVane plug-in.

#include "checkcommand.h"
#include "cliarguments.h"
#include "commands.h"
#include "completionwords.h"
#include "errorreport.h"
#include "exitcodes.h"
#include "logsetup.h"
#include "utf8arguments.h"
#include "versiontext.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));

    // Raw argv is checked before anything parses it; bad text ends the run with a usage error.
    const QString invalidText = invalidUtf8RequestArgument(argc, argv);
    if (!invalidText.isEmpty()) {
        reportError(invalidText);
        return ExitUsage;
    }
    QStringList arguments = QCoreApplication::arguments();
    // Drops the program name, so the command starts at index 0.
    arguments.removeFirst();
    // Handled before parseCli, so completion works on an incomplete command line.
    if (arguments.value(0) == QLatin1String("__complete")) {
        // Words for bash completion: no log lines may reach the terminal.
        installLogging(0);
        return runCompletionWords(arguments.mid(1));
    }
    const CliParseResult parsed = parseCli(arguments);
    if (!parsed.error.isEmpty()) {
        reportError(parsed.error + QStringLiteral(" (see corvane --help)"));
        return ExitUsage;
    }
    const CliArguments &cli = parsed.arguments;
    QTextStream out(stdout);
    // Help and version are answered before logging is installed and before any command runs, with
    // exit status 0.
    if (cli.help) {
        const QString commandHelp = commandUsageText(cli.command);
        out << (commandHelp.isEmpty() ? usageText() : commandHelp);
        return ExitAnswered;
    }
    if (cli.version) {
        out << versionText(cli);
        return ExitAnswered;
    }

    installLogging(cli.logLevel);
    if (cli.command == QLatin1String("operations"))
        return runOperationsCommand();
    if (cli.command == QLatin1String("check"))
        return runCheckCommand(cli);
    if (cli.command == QLatin1String("demo"))
        return runDemoCommand(cli);
    // Any command other than the three named above runs as a request.
    return runRequestCommand(cli);
}
