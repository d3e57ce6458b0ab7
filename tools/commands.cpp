#include "commands.h"

#include "demorun.h"
#include "exitcodes.h"
#include "installlayout.h"
#include "operations.h"
#include "requestrunner.h"
#include "responseprinter.h"

#include <QTextStream>

#include <cmath>
#include <cstdio>

void reportError(const QString &message)
{
    const QByteArray line = (QStringLiteral("corvane: ") + message + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

PluginHost::Options hostOptions(const CliArguments &arguments)
{
    PluginHost::Options options;
    options.pluginPath =
        arguments.pluginPath.isEmpty() ? InstallLayout::defaultPluginPath() : arguments.pluginPath;
    options.root = arguments.root;
    options.fallbackRoot = InstallLayout::defaultDeviceRoot();
    options.configFile =
        arguments.configFileSet ? arguments.configFile : qEnvironmentVariable("CORVANE_CONFIG");
    options.settings = arguments.settings;
    return options;
}

int runOperationsCommand()
{
    QTextStream out(stdout);
    int width = 0;
    for (const OperationInfo &info : operationTable())
        width = std::max(width, info.name.size());
    out << QStringLiteral("%1  %2  %3\n")
               .arg(QStringLiteral("operation"), -width)
               .arg(QStringLiteral("request key"), -16)
               .arg(QStringLiteral("what"));
    for (const OperationInfo &info : operationTable()) {
        out << QStringLiteral("%1  %2  %3\n")
                   .arg(info.name, -width)
                   .arg(QString::fromStdString(info.requestKey()), -16)
                   .arg(info.description);
    }
    out << QStringLiteral("%1  %2  %3\n")
               .arg(QStringLiteral("(--cancel-after)"), -width)
               .arg(QString::fromStdString(kCancelKey), -16)
               .arg(QStringLiteral("cancel a running request by its sequence number"));
    return ExitAnswered;
}

int runRequestCommand(const CliArguments &arguments)
{
    const QString operationName = arguments.commandArguments.value(0);
    const OperationInfo *operation = findOperation(operationName);
    if (!operation) {
        reportError(QStringLiteral("unknown operation \"%1\" (see corvane operations)").arg(operationName));
        return ExitUsage;
    }
    QJsonObject request;
    QString error;
    if (!buildRequestObject(arguments, &request, &error)) {
        reportError(error);
        return ExitUsage;
    }

    PluginHost host;
    if (!host.start(hostOptions(arguments), &error)) {
        reportError(error);
        return ExitUsage;
    }
    const double waitSeconds =
        arguments.waitSeconds > 0 ? arguments.waitSeconds : PluginHost::requestTimeoutSeconds() + 5.0;
    const int waitMs = static_cast<int>(std::lround(std::min(std::max(waitSeconds, 0.001), 86400.0) * 1000));

    const RequestRunner::Outcome outcome =
        RequestRunner::run(operation->requestKey(), request, arguments.seq, arguments.cancelAfterMs, waitMs);
    switch (outcome.kind) {
    case RequestRunner::Outcome::Kind::NoHandler:
        reportError(QStringLiteral("the plug-in serves no request \"%1\" (key %2)")
                        .arg(operation->name, QString::fromStdString(operation->requestKey())));
        return ExitUsage;
    case RequestRunner::Outcome::Kind::TimedOut:
        reportError(QStringLiteral("no response within %1 s").arg(waitMs / 1000.0));
        return ExitNoAnswer;
    case RequestRunner::Outcome::Kind::Answered:
        break;
    }
    QTextStream out(stdout);
    if (arguments.pretty)
        out << responsePrettyText(outcome.response);
    else
        writeResponseJsonLine(out, outcome.response);
    out.flush();
    if (!outcome.response.valid) {
        reportError(
            QStringLiteral("request refused before sending: check \"accountIndex\" (--account) and that "
                           "\"Account<N>OvqUser\" is set for it"));
        return ExitRefused;
    }
    return ExitAnswered;
}

int runDemoCommand(const CliArguments &arguments)
{
    if (arguments.configFileSet) {
        reportError(QStringLiteral("demo makes its own settings; --config is not used (--setting is)"));
        return ExitUsage;
    }
    DemoRun demo(arguments);
    return demo.run();
}
