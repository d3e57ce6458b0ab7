#include "hints.h"

#include "devicepaths.h"

namespace {

bool isTlsFailure(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::SslHandshakeFailedError;
}

QString noAnswerHint(const FailureContext &context)
{
    const QString url = context.exchange ? context.exchange->url.toString() : context.serverUrl;
    if (context.exchange && isTlsFailure(context.exchange->error)) {
        return QStringLiteral(
                   "no HTTP answer from %1: TLS failure (%2); check \"CvOvqServerType\", "
                   "\"HttpVerifyPeer\", \"DeviceSecurityHostnameVerifyEnable\" and the trust store "
                   "(%3*.pem, %4*.pem under the root)")
            .arg(url, context.exchange->errorText, QLatin1String(DevicePaths::kMakerCaDir).mid(1),
                 QLatin1String(DevicePaths::kExtraCaDir).mid(1));
    }
    QString cause = QStringLiteral("connection failed");
    if (context.exchange) {
        switch (context.exchange->error) {
        case QNetworkReply::ConnectionRefusedError:
            cause = QStringLiteral("connection refused");
            break;
        case QNetworkReply::HostNotFoundError:
            cause = QStringLiteral("host not found");
            break;
        default:
            if (!context.exchange->errorText.isEmpty())
                cause = context.exchange->errorText;
            break;
        }
    }
    return QStringLiteral("no HTTP answer from %1: %2; check \"CvOvqServerAddress\", \"CvOvqServerPort\" and "
                          "\"CvOvqServerType\", and that the server runs")
        .arg(url, cause);
}

// The settings that make up the account's credentials, for the method it uses.
QString credentialKeys(const FailureContext &context, const QString &n)
{
    const QString basic =
        QStringLiteral("\"Account%1OvqPwd\" (Basic: \"Account%1OvqAuthMethod\" is not 0)").arg(n);
    const QString sip =
        QStringLiteral("\"SIPGroup%1AuthenticationName\" and \"SIPGroup%1AuthenticationPassword\" "
                       "(SIP credentials: \"Account%1OvqAuthMethod\" is 0)")
            .arg(n);
    if (context.authMethod == 0)
        return sip + QStringLiteral(", or the method");
    if (context.authMethod > 0)
        return basic + QStringLiteral(", or the method");
    return basic + QStringLiteral(" or ") + sip;
}

} // namespace

QString failureHint(const FailureContext &context)
{
    const QString n = context.account.isEmpty() ? QStringLiteral("<N>") : context.account;
    switch (context.code) {
    case 0:
        return noAnswerHint(context);
    case 401:
        return QStringLiteral("the server did not accept the credentials of account %1: check %2")
            .arg(n, credentialKeys(context, n));
    case 403:
        return QStringLiteral(
                   "the server refused account %1 this request: check \"Account%1OvqUser\" (the user "
                   "the path names) and %2")
            .arg(n, credentialKeys(context, n));
    case 404:
        if (context.requestName.isEmpty())
            return QStringLiteral("the server has no such path: check the request configuration \"%1\"")
                .arg(context.configFile);
        return QStringLiteral("the server has no such path: check the entry \"%1\" of \"%2\" and its \"url\" "
                              "(%3)")
            .arg(context.requestName, context.configFile, context.requestPath);
    default:
        return QString();
    }
}
