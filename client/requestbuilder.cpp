/*
 * Turns one HttpMessage into a network request and then sends it. buildRequest puts together the
 * full URL from the base URL, the path and a percent-encoded query. It sets the User-Agent and the
 * message's headers with control characters removed, the TLS configuration, the sequence and hash
 * attributes, and last the account's Authorization. It also records in the BuiltRequest every
 * secret the request carries. issueRequest then sends the built request by the message's method,
 * and it may still add Content-Type or Content-Length headers to the request it is given, which is
 * why the request is passed by pointer.
 */
#include "requestbuilder.h"

#include "corvaneclient_p.h"
#include "oneshotbody.h"

#include "accountrule.h"
#include "configmgr.h"
#include "httpreqcommon.h"
#include "logcategories.h"

#include <QDebug>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <memory>

namespace corvaneclient {

namespace {

// One boundary serves both setBoundary on the multipart body and the Content-Type header, so the
// separators in the body and the boundary the header announces are the same text.
const QByteArray kBoundary = QByteArrayLiteral("---------------------------boundaryZZ3541311");

// toPercentEncoding returns ASCII only, so the Latin-1 view appends it unchanged.
void appendQueryPart(QString *text, const QString &part)
{
    // Unreserved characters stay; "&", "=", "#", "+", "?" and spaces cannot split the query.
    *text += QLatin1String(QUrl::toPercentEncoding(part));
}

// Header text without control characters (tab excepted): Qt sends raw headers as they
// are, so a CR or LF from a setting or the request configuration would start header lines
// of its own, and NUL and the like would reach the wire.
QByteArray headerText(const QString &text)
{
    // Tab is kept; CR, LF, NUL, DEL and the rest of Unicode category Cc are dropped.
    const auto isControl = [](QChar c) {
        return c != QLatin1Char('\t') && c.category() == QChar::Other_Control;
    };
    // The common case returns without a copy; only a value that holds a control character is
    // rebuilt.
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text.toUtf8();
    // For example "a\r\nb" becomes "ab": each control character is removed, never replaced.
    QString clean;
    clean.reserve(text.size());
    std::copy_if(text.cbegin(), text.cend(), std::back_inserter(clean),
                 [&isControl](QChar c) { return !isControl(c); });
    return clean.toUtf8();
}

// The scan compares each name case-insensitively, because the map's own ordering is case-sensitive
// and a find() for "Content-Type" would miss "content-type".
bool hasContentType(const std::map<QString, QString> &header)
{
    for (const auto &pair : header) {
        if (pair.first.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString fullUrl(const HttpMessage &msg, const QString &baseUrl)
{
    QString text = baseUrl + msg.url + QLatin1Char('?');
    for (const auto &pair : msg.query) {
        appendQueryPart(&text, pair.first);
        text += QLatin1Char('=');
        appendQueryPart(&text, pair.second);
        text += QLatin1Char('&');
    }
    text.chop(1);
    return text;
}

// Sets the account's "Authorization"; false when its credentials are incomplete (logged).
bool authorize(const HttpMessage &msg, ConfigMgr *config, BuiltRequest *built)
{
    QNetworkRequest &request = built->request;
    RequestSecrets &secrets = built->secrets;
    // A password in the URL's user info is recorded as a secret whatever scheme follows, so log
    // lines can hide it too.
    const QString urlPassword = request.url().password();
    if (!urlPassword.isEmpty())
        secrets.urlPasswords.append(urlPassword);

    // The account rule decides the scheme and which empty keys refuse the request.
    const AccountCredentials account = accountCredentials(config, msg.accountIndex);
    // Basic: the message's own username and password win together; only when that username is
    // empty are both taken from the account. For example user "u" and password "p" give "Basic
    // dTpw".
    if (account.basic) {
        QString user = msg.username;
        QString password = msg.password;
        if (user.isEmpty()) {
            user = account.user;
            password = account.password;
        }
        const QByteArray credential = (user + QLatin1Char(':') + password).toUtf8().toBase64();
        request.setRawHeader(kAuthorization, QByteArrayLiteral("Basic ") + credential);
        // The full header value, the bare base64 credential and the plain password are each kept,
        // so a log line can mask any of the three forms.
        secrets.authorization = request.rawHeader(kAuthorization);
        secrets.credential = credential;
        secrets.password = password;
        return true;
    }

    // The refusal log shows only whether the SIP password is set, never its value.
    if (account.refused()) {
        if (errorsOn())
            logger("")->error(QStringLiteral("do not send :'%1',data:'%2' failed. since ovq user:'%3',sip "
                                             "name:'%4',sip pwd:'%5' is empty.")
                                  .arg(msg.url, msg.body, account.user, account.sipName,
                                       account.sipPassword.isEmpty() ? QStringLiteral("<empty>")
                                                                     : QStringLiteral("<set>")));
        // The request keeps its URL and headers but has no Authorization; the false result becomes
        // built.sendable.
        return false;
    }
    // The other scheme encodes the account user with the SIP password, and the SIP name
    // separately, in base64 inside one header value.
    const QByteArray credential = (account.user + QLatin1Char(':') + account.sipPassword).toUtf8().toBase64();
    request.setRawHeader(kAuthorization, QByteArrayLiteral("HexmoorSIP basic=\"") + credential +
                                             QByteArrayLiteral("\", sipUser=\"") +
                                             account.sipName.toUtf8().toBase64() + '"');
    secrets.authorization = request.rawHeader(kAuthorization);
    secrets.credential = credential;
    secrets.password = account.sipPassword;
    return true;
}

} // namespace

// On an unparsable URL the default BuiltRequest comes back: an empty request with sendable false.
// Authorization is done last, once the URL and all attributes are in place.
BuiltRequest buildRequest(const HttpMessage &msg, const RequestSettings &settings)
{
    BuiltRequest built;
    const QString text = fullUrl(msg, settings.baseUrl);
    // TolerantMode repairs some malformed input instead of refusing it; only a URL that still does
    // not parse is refused.
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        if (errorsOn())
            logger("")->error(QStringLiteral("URL is not valid :%1").arg(logText(urlForLog(text))));
        return built;
    }

    QNetworkRequest &request = built.request;
    request.setUrl(url);
    // The settings' User-Agent is set first, so a message header of the same name, set later by
    // setRawHeader, replaces it.
    if (!settings.userAgent.isEmpty())
        request.setRawHeader(QByteArrayLiteral("User-Agent"), headerText(settings.userAgent));
    for (const auto &pair : msg.header) {
        // A name that is not a token is skipped, and it is logged percent-encoded (spaces and
        // colons kept) so it cannot break the log line.
        if (!isHttpHeaderName(pair.first)) {
            if (errorsOn())
                logger("")->error(
                    QStringLiteral("sendReqest: header \"%1\" of seq:%2 not sent: its name is not "
                                   "a token")
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(pair.first, " :")),
                             QString::number(msg.seq)));
            continue;
        }
        request.setRawHeader(pair.first.toLatin1(), headerText(pair.second));
    }
    // TLS and the HTTP/2 choice apply only when the client has a TLS configuration; plain requests
    // keep Qt's default for HTTP/2.
    if (settings.tls) {
        request.setSslConfiguration(*settings.tls);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, settings.http2);
    }
    // Per-request trace lines are built only when someone reads them (the category's gate).
    if (corvaneClientLog().isDebugEnabled()) {
        // Without a User-Agent the line ends at ",ua:".
        writeDebugLine(corvaneClientLog(),
                       QLatin1String("url: ") + logText(urlForLog(text)) +
                           QLatin1String(settings.userAgent.isEmpty() ? " ,ua:" : " ,ua: ") +
                           settings.userAgent);
    }
    // The attributes travel with the request and can be read back later from the reply's
    // request().
    request.setAttribute(SeqAttribute, msg.seq);
    request.setAttribute(HashAttribute, msg.hash);

    // authorize runs last and alone decides sendable.
    built.sendable = authorize(msg, settings.config, &built);
    return built;
}

QNetworkReply *issueRequest(QNetworkAccessManager *manager, QNetworkRequest *request, const HttpMessage &msg)
{
    QNetworkReply *reply = nullptr;
    // The body is converted to UTF-8 once; for POST its byte count, not its character count,
    // becomes Content-Length.
    const QByteArray body = msg.body.toUtf8();
    switch (msg.op) {
    case HttpHelperCommon::MethodGet:
        reply = manager->get(*request);
        break;
    case HttpHelperCommon::MethodPut:
        // The JSON type is set only when the body parses as JSON; an empty body gives a null
        // document and no Content-Type.
        if (!QJsonDocument::fromJson(body).isNull())
            request->setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = manager->put(*request, body);
        break;
    case HttpHelperCommon::MethodPost:
        // Decided on the message, not on the request: a redirected multipart request
        // already carries the multipart content type.
        if (!body.isEmpty() || hasContentType(msg.header)) {
            // Qt would post the body again on a connection closed without an answer.
            auto once = std::make_unique<OneShotBody>(body);
            // The length is given up front because, with buffering off, Qt reads the body straight
            // from the device instead of copying it first. A POST with a Content-Type header but
            // an empty body also takes this path, with length 0.
            request->setHeader(QNetworkRequest::ContentLengthHeader, body.size());
            request->setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            reply = manager->post(*request, once.get());
            // The body lives as long as its reply.
            once.release()->setParent(reply);
        } else if (!msg.parts.isEmpty()) {
            // A partType outside Qt's enum range falls back to form-data.
            const bool knownType =
                msg.partType >= QHttpMultiPart::MixedType && msg.partType <= QHttpMultiPart::AlternativeType;
            auto multipart = std::make_unique<QHttpMultiPart>(
                knownType ? QHttpMultiPart::ContentType(msg.partType) : QHttpMultiPart::FormDataType);
            // The shared boundary must be set before the Content-Type header below names it.
            multipart->setBoundary(kBoundary);
            for (const QHttpPart &part : msg.parts)
                multipart->append(part);
            request->setRawHeader(QByteArrayLiteral("Content-Type"),
                                  QByteArrayLiteral("multipart/form-data; boundary=") + kBoundary);
            reply = manager->post(*request, multipart.get());
            // The body lives as long as its reply.
            multipart.release()->setParent(reply);
        }
        // A POST with no body, no Content-Type and no parts sends nothing, and the reply stays
        // null.
        break;
    case HttpHelperCommon::MethodDelete:
        reply = manager->deleteResource(*request);
        break;
    // Any other method sends nothing and gives null.
    default:
        break;
    }
    return reply;
}

} // namespace corvaneclient
