/*
 * Runs the check command. It starts the plug-in host, then checks the server URL, the accounts,
 * the request configuration, the TLS files and the User-Agent in that order, all into one
 * CheckReport, and on request sends one probe. Each check adds lines for a person, inserts its
 * section into the report's JSON object, and records blockers or warnings. The probe is sent only
 * when no blocker was recorded before it and a usable account was found. The report is printed as
 * text or as compact JSON, and the exit code tells whether any blocker was found.
 */
#include "checkcommand.h"

#include "accountrule.h"
#include "configmgr.h"
#include "devicefiles.h"
#include "devicepaths.h"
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
#include "serverurlrule.h"
#include "settingskeys.h"
#include "settingslint.h"
#include "useragent.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cmath>

namespace {

// Collects the report: one JSON object, and the same for a person, line by line.
class CheckReport
{
public:
    // Lines for a person, printed in the order added and before every warning and blocker.
    void line(const QString &text) { m_lines.append(text); }
    // Any entry here makes blocked() true, which sets "ok" to false in the JSON and makes
    // runCheckCommand return ExitUsage.
    void blocker(const QString &text) { m_blockers.append(text); }
    // Something that works against the plug-in's use but does not stop it.
    void warning(const QString &text) { m_warnings.append(text); }
    // Each check inserts its section straight into this object; jsonText adds "ok", "blockers" and
    // "warnings" last and overwrites any keys of the same names.
    QJsonObject &json() { return m_json; }
    bool blocked() const { return !m_blockers.isEmpty(); }

    // Lines come first, then each warning, then each blocker, each with its prefix. The last line
    // gives the result with the count, e.g. 2 blockers give "(2 blockers)" and 1 gives "(1
    // blocker)".
    QString text() const
    {
        QString out = m_lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        for (const QString &warning : m_warnings)
            out += QStringLiteral("warning: ") + warning + QLatin1Char('\n');
        for (const QString &blocker : m_blockers)
            out += QStringLiteral("blocker: ") + blocker + QLatin1Char('\n');
        out += blocked() ? QStringLiteral("result: the plug-in cannot send requests (%1 blocker%2)\n")
                               .arg(m_blockers.size())
                               .arg(m_blockers.size() == 1 ? QString() : QStringLiteral("s"))
                         : QStringLiteral("result: the plug-in can send requests\n");
        return out;
    }

    // Not const: each call inserts "ok", "blockers" and "warnings" into m_json, so the object
    // still holds them afterwards.
    QString jsonText()
    {
        m_json.insert(QStringLiteral("ok"), !blocked());
        m_json.insert(QStringLiteral("blockers"), QJsonArray::fromStringList(m_blockers));
        m_json.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(m_warnings));
        return QString::fromUtf8(QJsonDocument(m_json).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
    }

private:
    QStringList m_lines;
    QStringList m_blockers;
    QStringList m_warnings;
    QJsonObject m_json;
};

// What stops the plug-in from serving: its service switches, then why its server-URL
// decision gives no URL (or one that does not parse), all in the plug-in's own words.
QStringList serverBlockers(ConfigMgr *config, const ServerUrlDecision &decision)
{
    // Service-switch refusals come first so they lead the list, then the decision's reasons.
    // unusable is appended only when it is not empty.
    QStringList blockers = serviceSwitchRefusals(config);
    blockers += decision.reasons;
    if (!decision.unusable.isEmpty())
        blockers.append(decision.unusable);
    return blockers;
}

// Reports the server URL the plug-in decides and what blocks it. If the host did not start,
// hostError is added only when no other reason was found, so it is not listed on top of the
// plug-in's own reasons.
void checkServer(ConfigMgr *config, bool hostStarted, const QString &hostError, CheckReport *report)
{
    // The plug-in counts as loaded when ProxyManager holds a URL function for PROXY_DEVICE_CRVN.
    // Without one, the line says the URL is unknown, but blockers are still listed.
    const bool pluginLoaded =
        static_cast<bool>(factory::getInstance<ProxyManager>()->urlFunc(PROXY_DEVICE_CRVN));
    const ServerUrlDecision decision = decideServerUrl(config);
    QStringList blockers = serverBlockers(config, decision);
    if (!hostStarted && blockers.isEmpty())
        blockers.append(hostError);
    QJsonObject server;
    // The JSON keeps the decided URL even when blockers make it unusable.
    server.insert(QStringLiteral("url"), decision.url);
    server.insert(QStringLiteral("blockers"), QJsonArray::fromStringList(blockers));
    report->json().insert(QStringLiteral("server"), server);
    if (!pluginLoaded)
        report->line(QStringLiteral("server URL: unknown (the plug-in is not loaded)"));
    else if (blockers.isEmpty())
        report->line(QStringLiteral("server URL: %1").arg(decision.url));
    else
        report->line(QStringLiteral("server URL: none (%1 blocker%2 below)")
                         .arg(blockers.size())
                         .arg(blockers.size() == 1 ? QString() : QStringLiteral("s")));
    for (const QString &blocker : blockers)
        report->blocker(blocker);
}

// The accounts that have a user, as the plug-in will take their requests: a key whose
// emptiness makes it refuse them is a blocker; one it sends empty is a warning. Returns
// the first account it does not refuse, or 0.
unsigned int checkAccounts(ConfigMgr *config, CheckReport *report)
{
    QJsonArray accounts;
    unsigned int firstUsable = 0;
    // Accounts are numbered from 1 to kAccountCount inclusive. Those with an empty user are
    // skipped and left out of the JSON.
    for (unsigned int n = 1; n <= SettingsKeys::kAccountCount; ++n) {
        const AccountCredentials credentials = accountCredentials(config, n);
        if (credentials.user.isEmpty())
            continue;
        const QString methodText =
            credentials.basic ? QStringLiteral("Basic") : QStringLiteral("SIP credentials");
        // The missing keys are both kinds of empty key; an account is "complete" only when neither
        // list holds any.
        const QStringList missing = credentials.refusing + credentials.sentEmpty;
        QJsonObject account;
        account.insert(QStringLiteral("account"), int(n));
        account.insert(QStringLiteral("user"), credentials.user);
        account.insert(QStringLiteral("method"), methodText);
        account.insert(QStringLiteral("complete"), missing.isEmpty());
        account.insert(QStringLiteral("refused"), credentials.refused());
        account.insert(QStringLiteral("missing"), QJsonArray::fromStringList(missing));
        accounts.append(account);
        // E.g. account 2 with Basic and nothing empty prints: account 2: user "x", Basic
        // ("Account2OvqAuthMethod" not 0), credentials complete.
        report->line(
            QStringLiteral("account %1: user \"%2\", %3 (\"Account%1OvqAuthMethod\" %4), credentials %5")
                .arg(n)
                .arg(credentials.user, methodText,
                     credentials.basic ? QStringLiteral("not 0") : QStringLiteral("0"),
                     missing.isEmpty()
                         ? QStringLiteral("complete")
                         : QStringLiteral("incomplete (empty: %1)").arg(missing.join(QStringLiteral(", ")))));
        for (const QString &key : credentials.refusing)
            report->blocker(
                QStringLiteral("account %1: \"%2\" is empty (%3): the plug-in refuses its requests")
                    .arg(n)
                    .arg(key, methodText));
        for (const QString &key : credentials.sentEmpty)
            report->warning(QStringLiteral("account %1: \"%2\" is empty (%3): sent as empty text, the server "
                                           "will most likely refuse it")
                                .arg(n)
                                .arg(key, methodText));
        // Keeps only the lowest-numbered account that is not refused. It stays 0 when every
        // account with a user is refused or none has a user, and runCheckCommand's probe is then
        // skipped.
        if (!credentials.refused() && firstUsable == 0)
            firstUsable = n;
    }
    report->json().insert(QStringLiteral("accounts"), accounts);
    // This blocker appears only when no account has a user at all; accounts that have a user get
    // their blockers from their own empty keys.
    if (accounts.isEmpty()) {
        report->line(QStringLiteral("accounts: none has a user"));
        report->blocker(
            QStringLiteral("no account has a user: set \"Account1OvqUser\" (and its credentials)"));
    }
    return firstUsable;
}

// The request configuration as the plug-in loads it: the check fails exactly when the
// plug-in refuses the file, with its reason.
void checkRequestConfig(CheckReport *report)
{
    RequestConfig requestConfig;
    // Loads the same path constant that probe loads, so the check sees the file the probe uses.
    const bool parsed = requestConfig.load(QLatin1String(DevicePaths::kRequestConfig));
    const QString path = requestConfig.filePath();
    QJsonObject json;
    json.insert(QStringLiteral("file"), path);
    json.insert(QStringLiteral("parsed"), parsed);
    // Duplicate names are recorded in the JSON even when the file fails to load.
    json.insert(QStringLiteral("duplicates"), QJsonArray::fromStringList(requestConfig.duplicateNames()));
    // On failure the same text becomes both the line and the blocker, and no entries are listed.
    if (!parsed) {
        json.insert(QStringLiteral("error"), requestConfig.errorText());
        report->json().insert(QStringLiteral("requestConfiguration"), json);
        report->line(QStringLiteral("request configuration \"%1\": not loaded: %2")
                         .arg(path, requestConfig.errorText()));
        report->blocker(QStringLiteral("request configuration \"%1\": not loaded: %2")
                            .arg(path, requestConfig.errorText()));
        return;
    }
    for (const QString &name : requestConfig.duplicateNames())
        report->warning(QStringLiteral("request configuration \"%1\": \"%2\" is given more than once: the "
                                       "first is used")
                            .arg(path, name));
    report->line(QStringLiteral("request configuration \"%1\": parsed").arg(path));
    // The width is the longest known request name. A negative field width in arg pads on the
    // right, so the names line up as a left-aligned column.
    int width = 0;
    for (const QString &name : RequestConfig::requestNames())
        width = std::max(width, static_cast<int>(name.size()));
    QJsonArray requests;
    // An entry with a problem is shown with that problem only, becomes a blocker, and skips the
    // member listing.
    for (const RequestConfig::Entry &entry : requestConfig.entries()) {
        const QStringList needs = entry.pathMembers;
        QJsonObject request;
        request.insert(QStringLiteral("name"), entry.name);
        request.insert(QStringLiteral("method"), entry.method);
        request.insert(QStringLiteral("path"), entry.path);
        request.insert(QStringLiteral("needs"), QJsonArray::fromStringList(needs));
        request.insert(QStringLiteral("optional"), QJsonArray::fromStringList(entry.otherMembers));
        if (!entry.problem.isEmpty())
            request.insert(QStringLiteral("problem"), entry.problem);
        requests.append(request);
        if (!entry.problem.isEmpty()) {
            report->line(QStringLiteral("  %1  %2").arg(entry.name, -width).arg(entry.problem));
            report->blocker(QStringLiteral("request configuration \"%1\": entry \"%2\": %3")
                                .arg(path, entry.name, entry.problem));
            continue;
        }
        // "-" stands for a path that needs no members.
        QString members = QStringLiteral("needs: %1")
                              .arg(needs.isEmpty() ? QStringLiteral("-") : needs.join(QStringLiteral(", ")));
        if (!entry.otherMembers.isEmpty())
            members += QStringLiteral("; optional: %1").arg(entry.otherMembers.join(QStringLiteral(", ")));
        // The method is padded on the right to 6 characters, e.g. "GET" becomes "GET" followed by
        // three spaces.
        report->line(QStringLiteral("  %1  %2  %3  (%4)")
                         .arg(entry.name, -width)
                         .arg(entry.method, -6)
                         .arg(entry.path, members));
    }
    json.insert(QStringLiteral("requests"), requests);
    report->json().insert(QStringLiteral("requestConfiguration"), json);
}

// Lists the trust-store files and the device certificate and key. Blockers arise only over HTTPS:
// an empty trust store while verification is on, or any problem with the device certificate.
void checkTls(ConfigMgr *config, const QString &serverUrl, CheckReport *report)
{
    const bool https = serverUrl.startsWith(QLatin1String("https://"));
    // "HttpVerifyPeer" counts as off when it is not set.
    const bool verifyPeer = config->get<bool>(SettingsKeys::kVerifyPeer, false);

    QJsonArray trustFiles;
    int loadedCertificates = 0;
    report->line(QStringLiteral("trust store (\"HttpVerifyPeer\" %1):").arg(verifyPeer ? 1 : 0));
    for (const DeviceFiles::TrustFile &file : DeviceFiles::trustStore()) {
        QJsonObject json;
        json.insert(QStringLiteral("path"), file.path);
        json.insert(QStringLiteral("loaded"), file.loaded);
        json.insert(QStringLiteral("certificates"), file.certificates);
        json.insert(QStringLiteral("reason"), file.reason);
        trustFiles.append(json);
        // Certificates are summed over every file, whether or not it is marked loaded.
        loadedCertificates += file.certificates;
        if (file.loaded)
            report->line(
                QStringLiteral("  %1: loaded, %2 certificate%3%4")
                    .arg(file.path)
                    .arg(file.certificates)
                    .arg(file.certificates == 1 ? QString() : QStringLiteral("s"))
                    .arg(file.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(file.reason)));
        else
            report->line(QStringLiteral("  %1: %2").arg(file.path, file.reason));
    }
    report->json().insert(QStringLiteral("trustStore"), trustFiles);
    // Over plain HTTP, or with verification off, an empty trust store is not a blocker.
    if (https && verifyPeer && loadedCertificates == 0)
        report->blocker(
            QStringLiteral("\"HttpVerifyPeer\" is 1 but the trust store holds no certificate: put the "
                           "server's authority into \"%1\" (*.pem)")
                .arg(DevicePaths::resolve(QLatin1String(DevicePaths::kExtraCaDir))));

    const DeviceFiles::DeviceCertificate device = DeviceFiles::deviceCertificate();
    QJsonObject json;
    json.insert(QStringLiteral("certificate"), device.certificatePath);
    json.insert(QStringLiteral("key"), device.keyPath);
    json.insert(QStringLiteral("certificatePresent"), device.certificatePresent);
    json.insert(QStringLiteral("keyPresent"), device.keyPresent);
    json.insert(QStringLiteral("matching"), device.matching);
    json.insert(QStringLiteral("expiry"),
                device.expiry.isValid() ? device.expiry.toUTC().toString(Qt::ISODate) : QString());
    json.insert(QStringLiteral("expired"), device.expired);
    report->json().insert(QStringLiteral("deviceCertificate"), json);

    // With neither file present no client certificate is offered, which is not treated as a
    // problem, so this returns without a blocker.
    if (!device.certificatePresent && !device.keyPresent) {
        report->line(
            QStringLiteral("device certificate: none (\"%1\" and \"%2\" absent: no client certificate "
                           "is presented)")
                .arg(device.certificatePath, device.keyPath));
        return;
    }
    QStringList problems;
    // For each file, being absent takes the place of any other problem with it.
    if (!device.certificatePresent)
        problems.append(QStringLiteral("\"%1\" is absent").arg(device.certificatePath));
    else if (!device.certificateProblem.isEmpty())
        problems.append(QStringLiteral("\"%1\": %2").arg(device.certificatePath, device.certificateProblem));
    if (!device.keyPresent)
        problems.append(QStringLiteral("\"%1\" is absent").arg(device.keyPath));
    else if (!device.keyProblem.isEmpty())
        problems.append(QStringLiteral("\"%1\": %2").arg(device.keyPath, device.keyProblem));
    // Whether the key matches is reported only when no other problem was found with either file.
    if (problems.isEmpty() && !device.matching)
        problems.append(QStringLiteral("the key \"%1\" does not belong to the certificate \"%2\"")
                            .arg(device.keyPath, device.certificatePath));
    // Expiry is reported in addition to any other problem.
    if (device.expired)
        problems.append(QStringLiteral("the certificate \"%1\" expired on %2")
                            .arg(device.certificatePath, device.expiry.toUTC().toString(Qt::ISODate)));
    if (problems.isEmpty()) {
        report->line(
            QStringLiteral("device certificate: \"%1\" with its key \"%2\", matching, expires %3")
                .arg(device.certificatePath, device.keyPath, device.expiry.toUTC().toString(Qt::ISODate)));
        return;
    }
    report->line(QStringLiteral("device certificate: %1").arg(problems.join(QStringLiteral("; "))));
    // Over plain HTTP the device certificate is never used.
    if (https) {
        for (const QString &problem : problems)
            report->blocker(QStringLiteral("device certificate: ") + problem);
    }
}

// Sends one get-call-logs request for the account through the host. On any code but 200 it adds a
// blocker carrying the failureHint text, built from the exchanges and plug-in lines seen during
// the request.
void probe(PluginHost &host, ConfigMgr *config, const CliArguments &arguments, unsigned int account,
           CheckReport *report)
{
    QJsonObject json;
    // Account 0 means no usable account, or a host that did not start, since runCheckCommand
    // passes 0 then.
    if (report->blocked() || account == 0) {
        json.insert(QStringLiteral("sent"), false);
        report->json().insert(QStringLiteral("probe"), json);
        report->line(QStringLiteral("probe: not sent (blockers below)"));
        return;
    }
    const OperationInfo *operation = findOperation(QStringLiteral("get-call-logs"));
    // The observer and the log watch are set up before the request is sent.
    ExchangeObserver observer(arguments.trace);
    const PluginLogWatch pluginLog;
    QJsonObject request;
    request.insert(QStringLiteral("accountIndex"), QString::number(account));
    // Waits 5 s beyond the plug-in's request timeout, e.g. a 30 s timeout gives 35000 ms.
    const int waitMs = (requestTimeoutSeconds() + 5) * 1000;
    const PluginHost::Exchange outcome =
        host.exchange(operation->requestKey(), request, arguments.seq, -1, waitMs);
    const double ms = static_cast<double>(outcome.elapsedUs) / 1000.0;
    json.insert(QStringLiteral("sent"), true);
    json.insert(QStringLiteral("account"), int(account));
    // The time is rounded to one decimal, e.g. 12.345 ms becomes 12.3.
    json.insert(QStringLiteral("ms"), std::round(ms * 10) / 10);
    if (outcome.kind != PluginHost::Exchange::Kind::Answered) {
        // Without an answer the JSON code is null.
        json.insert(QStringLiteral("code"), QJsonValue());
        report->json().insert(QStringLiteral("probe"), json);
        report->line(QStringLiteral("probe: get-call-logs for account %1: no response within %2 s")
                         .arg(account)
                         .arg(waitMs / 1000));
        report->blocker(QStringLiteral("probe: no response within %1 s").arg(waitMs / 1000));
        return;
    }
    const int code = outcome.response.code;
    json.insert(QStringLiteral("code"), code);
    report->json().insert(QStringLiteral("probe"), json);
    report->line(QStringLiteral("probe: get-call-logs for account %1: code %2 in %3 ms")
                     .arg(account)
                     .arg(code)
                     .arg(ms, 0, 'f', 1));
    // Any code but 200 becomes a blocker, whether or not a hint can be found for it.
    if (code != 200) {
        FailureContext context;
        context.code = code;
        context.account = QString::number(account);
        context.authMethod = accountCredentials(config, account).basic ? 1 : 0;
        context.serverUrl = factory::getInstance<ProxyManager>()->urlFunc(PROXY_DEVICE_CRVN)();
        RequestConfig requestConfig;
        // Reloads the request configuration to find the path of the request name; if no entry has
        // that name, requestPath stays empty.
        requestConfig.load(QLatin1String(DevicePaths::kRequestConfig));
        context.requestName = RequestConfig::requestNameFor(operation->name, request);
        if (const RequestConfig::Entry *entry = requestConfig.entry(context.requestName))
            context.requestPath = entry->path;
        context.configFile = requestConfig.filePath();
        context.exchanges = observer.exchanges();
        context.pluginLines = pluginLog.lines();
        context.timeoutSeconds = requestTimeoutSeconds();
        const QString hint = failureHint(context);
        // E.g. "probe: code 404: <hint>", or only "probe: code 404" when the hint is empty.
        report->blocker(QStringLiteral("probe: code %1%2")
                            .arg(code)
                            .arg(hint.isEmpty() ? QString() : QStringLiteral(": ") + hint));
    }
}

} // namespace

// Returns ExitUsage when any blocker was recorded, the probe's included, and ExitAnswered
// otherwise.
int runCheckCommand(const CliArguments &arguments)
{
    PluginHost host;
    QString hostError;
    const bool started = startHostWithSettingsCheck(&host, arguments, &hostError);
    // The host sets the root only once the settings are read; the file checks need it all the same.
    const HostOptions options = hostOptions(arguments);
    DevicePaths::setFallbackRoot(options.fallbackRoot);
    // The root is overridden only when one is given; otherwise the fallback root set above
    // applies.
    if (!options.root.isEmpty())
        DevicePaths::setRoot(options.root);

    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    CheckReport report;
    // Without the plug-in (or its settings) the host's error is the blocker to name.
    const bool pluginLoaded =
        static_cast<bool>(factory::getInstance<ProxyManager>()->urlFunc(PROXY_DEVICE_CRVN));
    if (!pluginLoaded && !hostError.isEmpty())
        report.blocker(hostError);
    // When the plug-in is not loaded, true is passed as hostStarted so that checkServer does not
    // add hostError a second time after the line above.
    checkServer(config, started || !pluginLoaded, hostError, &report);
    const unsigned int account = checkAccounts(config, &report);
    checkRequestConfig(&report);
    // Decides the server URL again, so checkTls can tell HTTPS from plain HTTP.
    checkTls(config, decideServerUrl(config).url, &report);
    const QString userAgent = composeUserAgent(config);
    report.json().insert(QStringLiteral("userAgent"), userAgent);
    report.line(userAgent.isEmpty()
                    ? QStringLiteral("User-Agent: none (\"DeviceNetworkHttpCustomUserAgent\" is empty)")
                    : QStringLiteral("User-Agent: %1").arg(userAgent));
    if (arguments.probe)
        probe(host, config, arguments, started ? account : 0, &report);

    QTextStream out(stdout);
    // The report goes to standard output as a whole, flushed before the exit code is returned.
    out << (arguments.checkJson ? report.jsonText() : report.text());
    out.flush();
    return report.blocked() ? ExitUsage : ExitAnswered;
}
