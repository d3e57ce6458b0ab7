/*
 * Turns a FailureContext (the response code, the observed HTTP exchanges and the plug-in's warning
 * and error lines) into one line of advice for a person. failureHint first looks for reply-body
 * problems the plug-in reported, whatever the code, then picks a hint by the response code: 0 for
 * no HTTP answer, 4 for the time-out, 401 and 403 for credentials, 404 for a missing path. The
 * no-answer and 404 hints take the last finished exchange and look for an earlier exchange that
 * redirected to it, so a failing redirect target is blamed instead of the device's settings.
 * Plug-in lines are matched by substring, so these hints follow the plug-in's exact wording.
 */
#include "hints.h"

#include "requestoutcome.h"

#include "devicepaths.h"

#include <QDate>
#include <QFileInfo>

namespace {

// Returns a pointer into context.exchanges, so it stays usable only while the context and its list
// are unchanged; null when no exchange has finished.
const ExchangeObserver::Exchange *lastFinished(const FailureContext &context)
{
    // Walks backwards so that the latest finished exchange wins even when unfinished ones follow
    // it; totalMs of -1 marks an unfinished one.
    for (int i = context.exchanges.size() - 1; i >= 0; --i) {
        if (context.exchanges.at(i).totalMs >= 0)
            return &context.exchanges.at(i);
    }
    return nullptr;
}

// The exchange that redirected to `exchange`, or null when it is the first of its chain.
const ExchangeObserver::Exchange *redirectedFrom(const FailureContext &context,
                                                 const ExchangeObserver::Exchange *exchange)
{
    // Compares by address, so `exchange` must point into context.exchanges; the scan stops at it,
    // so only exchanges before it in the list can count as its origin.
    for (const ExchangeObserver::Exchange &earlier : context.exchanges) {
        if (&earlier == exchange)
            return nullptr;
        // The empty check keeps an exchange that was no redirect from matching an exchange whose
        // URL is empty.
        if (!earlier.redirectTarget.isEmpty() && earlier.redirectTarget == exchange->url)
            return &earlier;
    }
    return nullptr;
}

// The plug-in's line holding `text`, from `text` on; empty when none does.
QString pluginLine(const FailureContext &context, const QString &text)
{
    // The first matching line in list order wins. Example: the line "warn: body over the bound of
    // 100" searched for "body over the bound of" gives "body over the bound of 100".
    for (const QString &line : context.pluginLines) {
        const int at = line.indexOf(text);
        if (at >= 0)
            return line.mid(at);
    }
    return QString();
}

// The exchange's error text is searched case-insensitively, but the plug-in lines are searched
// with indexOf's default, which is case-sensitive; with a null exchange only the plug-in lines
// count.
bool mentions(const FailureContext &context, const ExchangeObserver::Exchange *exchange, const QString &text)
{
    return (exchange && exchange->errorText.contains(text, Qt::CaseInsensitive)) ||
           !pluginLine(context, text).isEmpty();
}

// The date this program was built, from __DATE__ ("Dec 13 2026", "Dec  3 2026").
QDate buildDate()
{
    // simplified() collapses the padded single-digit day ("Dec  3 2026" becomes "Dec 3 2026"), so
    // section 1 is the day and section 2 the year. The month is the abbreviation's offset divided
    // by 3, plus 1: "Dec" is at 33, so 33 / 3 + 1 = 12.
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const QString text = QStringLiteral(__DATE__).simplified();
    const int month = int(QString::fromLatin1(months).indexOf(text.left(3))) / 3 + 1;
    return QDate(text.section(QLatin1Char(' '), 2, 2).toInt(), month,
                 text.section(QLatin1Char(' '), 1, 1).toInt());
}

QString clockHint(const FailureContext &context, const QString &url)
{
    // An invalid context.now falls back to the current UTC time.
    const QDateTime now = context.now.isValid() ? context.now : QDateTime::currentDateTimeUtc();
    const QDate built = buildDate();
    // The build-date remark is added only when the device date is earlier than the build date,
    // which shows that the clock is behind; an invalid build date leaves it out.
    const QString behind =
        built.isValid() && now.date() < built
            ? QStringLiteral(", which is before this program was built (%1)").arg(built.toString(Qt::ISODate))
            : QString();
    return QStringLiteral("the certificate of %1 is not yet valid by the device clock (%2 UTC%3): set the "
                          "device's clock (a clock not set at boot starts in the past)")
        .arg(url, now.toUTC().toString(Qt::ISODate), behind);
}

QString clientCertificateHint(const QString &url)
{
    // Both paths go through DevicePaths::resolve, so they follow the --root and fallback root set
    // at start-up; "present" needs both files to exist.
    const QString certificate = DevicePaths::resolve(QLatin1String(DevicePaths::kDeviceCert));
    const QString key = DevicePaths::resolve(QLatin1String(DevicePaths::kDeviceKey));
    const bool present = QFileInfo::exists(certificate) && QFileInfo::exists(key);
    return QStringLiteral("%1 demands a client certificate: the device presents \"%2\" with its key \"%3\"%4")
        .arg(url, certificate, key,
             present ? QStringLiteral(" (present: check that the server trusts its issuer)")
                     : QStringLiteral(" (absent: put them there)"));
}

QString noAnswerHint(const FailureContext &context)
{
    // With no finished exchange, the URL falls back to the configured server URL, and only the
    // plug-in lines can give a cause.
    const ExchangeObserver::Exchange *exchange = lastFinished(context);
    const QString url = exchange ? exchange->url.toString() : context.serverUrl;
    if (exchange) {
        if (const ExchangeObserver::Exchange *origin = redirectedFrom(context, exchange))
            return QStringLiteral(
                       "no HTTP answer from %1 (%2), where %3 redirected the request: the redirect "
                       "target fails, not the device's server settings")
                .arg(url,
                     exchange->errorText.isEmpty() ? QStringLiteral("connection failed")
                                                   : exchange->errorText,
                     origin->url.toString());
    }
    // The clock and client-certificate checks come before the general TLS branch, so their more
    // specific advice wins when the error text or a plug-in line carries these phrases.
    if (mentions(context, exchange, QStringLiteral("not yet valid")))
        return clockHint(context, url);
    if (mentions(context, exchange, QStringLiteral("certificate required")))
        return clientCertificateHint(url);
    if (exchange && isTlsFailure(exchange->error)) {
        return QStringLiteral(
                   "no HTTP answer from %1: TLS failure (%2); check \"CvOvqServerType\", "
                   "\"HttpVerifyPeer\", \"DeviceSecurityHostnameVerifyEnable\" and the trust store "
                   "(%3*.pem, %4*.pem under the root)")
            .arg(url, exchange->errorText, QLatin1String(DevicePaths::kMakerCaDir).mid(1),
                 QLatin1String(DevicePaths::kExtraCaDir).mid(1));
    }
    // Default cause when there is no exchange, or when the error is neither of the two named cases
    // and carries no text.
    QString cause = QStringLiteral("connection failed");
    if (exchange) {
        switch (exchange->error) {
        case QNetworkReply::ConnectionRefusedError:
            cause = QStringLiteral("connection refused");
            break;
        case QNetworkReply::HostNotFoundError:
            cause = QStringLiteral("host not found");
            break;
        default:
            if (!exchange->errorText.isEmpty())
                cause = exchange->errorText;
            break;
        }
    }
    return QStringLiteral("no HTTP answer from %1: %2; check \"CvOvqServerAddress\", \"CvOvqServerPort\" and "
                          "\"CvOvqServerType\", and that the server runs")
        .arg(url, cause);
}

// A reply the plug-in did not take for what its body was, in the plug-in's words.
QString replyBodyHint(const FailureContext &context)
{
    // The checks run in this order, and the first phrase found decides; empty means no body
    // problem, so failureHint goes on to the code.
    const QString overBound = pluginLine(context, QStringLiteral("body over the bound of"));
    if (!overBound.isEmpty())
        return QStringLiteral("the reply was larger than the device takes (%1): raise \"CvOvqMaxReplyBytes\" "
                              "or ask for less")
            .arg(overBound);
    const QString overTotal = pluginLine(context, QStringLiteral("bodies over the total bound of"));
    if (!overTotal.isEmpty())
        return QStringLiteral("the replies held at once were larger than the device takes (%1): raise "
                              "\"CvOvqMaxTotalReplyBytes\" or ask for less")
            .arg(overTotal);
    // The parenthesis is taken from the line holding "body sent as", cut before " although": "body
    // sent as gzip although no encoding was asked for" gives "body sent as gzip".
    const QString encoding = pluginLine(context, QStringLiteral("although no encoding was asked for"));
    if (!encoding.isEmpty())
        return QStringLiteral("the server sent a body in an encoding the device did not ask for (%1): a "
                              "server or proxy setting, not one of the device")
            .arg(pluginLine(context, QStringLiteral("body sent as"))
                     .section(QStringLiteral(" although"), 0, 0));
    // "the gzip body does not inflate", "the deflate body is cut short"
    const QString broken = pluginLine(context, QStringLiteral("body does not inflate"));
    const QString cut = pluginLine(context, QStringLiteral("body is cut short"));
    if (!broken.isEmpty() || !cut.isEmpty()) {
        // A line with "ended: the " is preferred; mid(7) drops "ended: ", so "ended: the gzip body
        // is cut short" gives "the gzip body is cut short". Without such a line, the inflate line
        // is used, and failing that the cut-short line.
        const QString line = pluginLine(context, QStringLiteral("ended: the "));
        return QStringLiteral("the server's compressed reply is broken (%1): a server or proxy fault")
            .arg(line.isEmpty() ? (broken.isEmpty() ? cut : broken) : line.mid(7));
    }
    return QString();
}

// The settings that make up the account's credentials, for the method it uses.
QString credentialKeys(const FailureContext &context, const QString &n)
{
    // arg() replaces every %1, so an account of "2" gives "Account2OvqPwd" and
    // "Account2OvqAuthMethod".
    const QString basic =
        QStringLiteral("\"Account%1OvqPwd\" (Basic: \"Account%1OvqAuthMethod\" is not 0)").arg(n);
    const QString sip =
        QStringLiteral("\"SIPGroup%1AuthenticationName\" and \"SIPGroup%1AuthenticationPassword\" "
                       "(SIP credentials: \"Account%1OvqAuthMethod\" is 0)")
            .arg(n);
    // Method 0 names the SIP keys, a positive method names the Basic key, and -1 (unknown) names
    // both.
    if (context.authMethod == 0)
        return sip + QStringLiteral(", or the method");
    if (context.authMethod > 0)
        return basic + QStringLiteral(", or the method");
    return basic + QStringLiteral(" or ") + sip;
}

QString notFoundHint(const FailureContext &context)
{
    const ExchangeObserver::Exchange *exchange = lastFinished(context);
    if (exchange) {
        // A redirect origin is checked first, so a 404 from a redirect target is not blamed on the
        // request configuration.
        if (const ExchangeObserver::Exchange *origin = redirectedFrom(context, exchange))
            return QStringLiteral(
                       "the redirect target %1 has no such path (%2 redirected the request there): "
                       "the redirecting server is at fault, not the request configuration")
                .arg(exchange->url.toString(), origin->url.toString());
    }
    // Without a request name only the configuration file can be named.
    if (context.requestName.isEmpty())
        return QStringLiteral("the server has no such path: check the request configuration \"%1\"")
            .arg(context.configFile);
    return QStringLiteral(
               "the server has no such path: check the entry \"%1\" of \"%2\" and its \"url\" (%3)")
        .arg(context.requestName, context.configFile, context.requestPath);
}

} // namespace

QString failureHint(const FailureContext &context)
{
    // Body hints come before the switch, so they apply with any code, even 200.
    const QString body = replyBodyHint(context);
    if (!body.isEmpty())
        return body;
    // "<N>" stands in the key names when the request named no account.
    const QString n = context.account.isEmpty() ? QStringLiteral("<N>") : context.account;
    switch (context.code) {
    case 0:
        return noAnswerHint(context);
    case 4:
        // A request the requester cancelled gets no time-out hint.
        if (context.cancelled)
            return QString();
        return QStringLiteral("no answer: the request timed out after %1 s (\"PrivacyNetworkExpiredTime\")")
            .arg(context.timeoutSeconds);
    case 401:
        return QStringLiteral("the server did not accept the credentials of account %1: check %2")
            .arg(n, credentialKeys(context, n));
    case 403:
        return QStringLiteral(
                   "the server refused account %1 this request: check \"Account%1OvqUser\" (the user "
                   "the path names) and %2")
            .arg(n, credentialKeys(context, n));
    case 404:
        return notFoundHint(context);
    default:
        return QString();
    }
}
