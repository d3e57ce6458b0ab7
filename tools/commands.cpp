/*
 * Implements the operations, request and demo commands of corvane; each returns a process exit
 * status. runRequestCommand resolves the operation and builds the request object, then starts the
 * plug-in host with a settings check. It refuses locally when a path member is missing, otherwise
 * runs one exchange while an observer and a plug-in log watch record it, and prints the response
 * record to standard output. The exit code comes from the facts it collects, with error lines and
 * a hint on standard error. runOperationsCommand prints a table from the operation table;
 * runDemoCommand hands off to DemoRun.
 */
#include "commands.h"

#include "accountrule.h"

#include "configmgr.h"
#include "demorun.h"
#include "devicepaths.h"
#include "errorreport.h"
#include "exchangeobserver.h"
#include "exitcodes.h"
#include "factory.h"
#include "hints.h"
#include "hostsetup.h"
#include "installlayout.h"
#include "operations.h"
#include "pluginhost.h"
#include "pluginlogwatch.h"
#include "proxymanager.h"
#include "requestconfig.h"
#include "requestoutcome.h"
#include "responseprinter.h"
#include "settingslint.h"

#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

// Names a JSON type for error text; Undefined, a missing member, falls through to the generic word
// "value".
QString jsonTypeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("value");
}

} // namespace

int runOperationsCommand()
{
    QTextStream out(stdout);
    // The first column is as wide as the longest operation name; a negative width in arg()
    // left-aligns by padding on the right. The key column is a fixed 16 characters, and longer
    // keys push the line out without being cut.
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
    // A last row lists the cancel key, which has no operation of its own and is used through
    // --cancel-after.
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
    // Any failure to start the host or pass the settings check ends with the usage status before
    // anything is sent.
    if (!startHostWithSettingsCheck(&host, arguments, &error)) {
        reportError(error);
        return ExitUsage;
    }
    RequestConfig requestConfig;
    // The resolved path is used only as FailureContext.configFile for the hint further down.
    const QString requestConfigPath = DevicePaths::resolve(QLatin1String(DevicePaths::kRequestConfig));
    requestConfig.load(QLatin1String(DevicePaths::kRequestConfig));
    const QString requestName = RequestConfig::requestNameFor(operation->name, request);
    const RequestConfig::Entry *entry = requestConfig.entry(requestName);
    if (entry) {
        // Each member the path needs must either come from the settings or hold a non-empty value.
        // toVariant().toString() lets a number count, so 5 becomes "5", while a missing member or
        // "" stops the command. Without a config entry, no member is checked.
        for (const QString &member : entry->pathMembers) {
            if (RequestConfig::filledFromSettings(member) ||
                !request.value(member).toVariant().toString().isEmpty())
                continue;
            reportError(QStringLiteral("%1 needs the member \"%2\" (--field %2=VALUE): the path of \"%3\" is "
                                       "\"%4\"; nothing was sent")
                            .arg(operation->name, member, requestName, entry->path));
            return ExitUsage;
        }
    }
    // The default is the plug-in's timeout plus 5 s, so 30 s gives 35 s. The wait is then clamped
    // to 0.001..86400 s and rounded to milliseconds: 35 s gives 35000 ms, and 0.0004 s gives 1 ms.
    const double waitSeconds =
        arguments.waitSeconds > 0 ? arguments.waitSeconds : requestTimeoutSeconds() + 5.0;
    const int waitMs = static_cast<int>(std::lround(std::min(std::max(waitSeconds, 0.001), 86400.0) * 1000));

    ExchangeObserver observer(arguments.trace);
    // The observer and the log watch are created before the exchange so they capture it; both are
    // read only after it returns.
    const PluginLogWatch pluginLog;
    const PluginHost::Exchange outcome =
        host.exchange(operation->requestKey(), request, arguments.seq, arguments.cancelAfterMs, waitMs);
    switch (outcome.kind) {
    case PluginHost::Exchange::Kind::NoHandler:
        reportError(QStringLiteral("the plug-in serves no request \"%1\" (key %2)")
                        .arg(operation->name, QString::fromStdString(operation->requestKey())));
        return ExitUsage;
    case PluginHost::Exchange::Kind::TimedOut:
        // Reports the rounded wait actually used, for example 35000 ms as 35.
        reportError(QStringLiteral("no response within %1 s").arg(waitMs / 1000.0));
        return ExitNoAnswer;
    case PluginHost::Exchange::Kind::Answered:
        break;
    }
    QTextStream out(stdout);
    if (arguments.pretty)
        out << responsePrettyText(outcome.response);
    else
        writeResponseJsonLine(out, outcome.response);
    // Flushed so the response reaches standard output before any error or hint lines below.
    out.flush();
    const QJsonValue accountIndex = request.value(QStringLiteral("accountIndex"));
    RequestFacts facts;
    facts.valid = outcome.response.valid;
    facts.code = outcome.response.code;
    facts.cancelSent = outcome.cancelSent;
    facts.exchangeSeen = !observer.exchanges().isEmpty();
    if (const ExchangeObserver::Exchange *last = observer.lastFinished())
        facts.lastError = last->error;
    facts.fail = arguments.fail;
    // Computed once from the facts and returned on every path below; the messages that follow do
    // not change it.
    const int exitCode = requestExitCode(facts);
    if (!outcome.response.valid) {
        // A non-string index, as in --json '{"accountIndex":1}', gets a message naming its JSON
        // type; a missing or text index gets the general message.
        if (!accountIndex.isUndefined() && !accountIndex.isString())
            reportError(
                QStringLiteral("request refused before sending: \"accountIndex\" must be text (\"1\", or "
                               "--account 1), not a JSON %1")
                    .arg(jsonTypeName(accountIndex)));
        else
            reportError(
                QStringLiteral("request refused before sending: check \"accountIndex\" (--account) and that "
                               "\"Account<N>OvqUser\" is set for it"));
        return exitCode;
    }
    if (requestEnd(facts) == RequestEnd::RefusedByPlugin) {
        reportError(
            QStringLiteral("request refused by the plug-in before sending (code %1, nothing reached the "
                           "server); its error line (log level 3 and above) names the cause")
                .arg(facts.code));
        return exitCode;
    }
    if (requestEnd(facts) == RequestEnd::TimedOut)
        reportError(QStringLiteral("the plug-in ended the request after \"PrivacyNetworkExpiredTime\" (%1 s) "
                                   "without an answer")
                        .arg(requestTimeoutSeconds()));
    FailureContext context;
    context.code = outcome.response.code;
    context.account = request.value(QStringLiteral("accountIndex")).toVariant().toString();
    // The scheme as the plug-in decides it; an index that is no number is account 0 there too.
    context.authMethod =
        accountCredentials(factory::getInstance<ConfigMgr>(), context.account.toUInt()).basic ? 1 : 0;
    // serverUrl stays empty when the proxy manager has no URL function for the device.
    if (const auto urlFunc = factory::getInstance<ProxyManager>()->urlFunc(PROXY_DEVICE_CRVN))
        context.serverUrl = urlFunc();
    context.requestName = requestName;
    context.requestPath = entry ? entry->path : QString();
    context.configFile = requestConfigPath;
    context.exchanges = observer.exchanges();
    context.pluginLines = pluginLog.lines();
    context.timeoutSeconds = requestTimeoutSeconds();
    context.cancelled = arguments.cancelAfterMs >= 0;
    // A hint is looked for only when the code is not 200, and is printed only if failureHint
    // returns text.
    if (context.code != 200) {
        const QString hint = failureHint(context);
        if (!hint.isEmpty())
            reportError(QStringLiteral("hint: ") + hint);
    }
    return exitCode;
}

int runDemoCommand(const CliArguments &arguments)
{
    // configFileSet is true even for an empty --config path, so any use of --config is refused.
    if (arguments.configFileSet) {
        reportError(QStringLiteral("demo makes its own settings; --config is not used (--setting is)"));
        return ExitUsage;
    }
    DemoRun demo(arguments);
    return demo.run();
}
