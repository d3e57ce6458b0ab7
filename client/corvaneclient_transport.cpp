#include "corvaneclient.h"

#include "corvaneclient_p.h"
#include "replysizeguard.h"

#include "configmgr.h"
#include "factory.h"
#include "httphandler.h"
#include "msgfactory.h"
#include "timermanager.h"

#include <QDebug>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

using namespace corvaneclient;

namespace {

const QByteArray kBoundary = QByteArrayLiteral("---------------------------boundaryZZ3541311");
const QByteArray kAuthorization = QByteArrayLiteral("Authorization");

// `pattern` with its "%1" replaced by the account's index.
std::string accountKey(const char *pattern, quint32 accountIndex)
{
    std::string key(pattern);
    const std::size_t at = key.find("%1");
    if (at != std::string::npos)
        key.replace(at, 2, std::to_string(accountIndex));
    return key;
}

QString encodeQueryPart(const QString &text)
{
    // Unreserved characters stay; "&", "=", "#", "+", "?" and spaces cannot split the query.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Header text without control characters (tab excepted): Qt sends raw headers as they
// are, so a CR or LF from a setting or the request configuration would start header lines
// of its own, and NUL and the like would reach the wire.
QByteArray headerText(const QString &text)
{
    const auto isControl = [](QChar c) {
        return c != QLatin1Char('\t') && c.category() == QChar::Other_Control;
    };
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text.toUtf8();
    QString clean;
    clean.reserve(text.size());
    std::copy_if(text.cbegin(), text.cend(), std::back_inserter(clean),
                 [&isControl](QChar c) { return !isControl(c); });
    return clean.toUtf8();
}

// A body shorter than its Content-Length (when Qt did not decode it, which changes its size).
bool bodyCutShort(const QNetworkReply *reply, const QByteArray &body)
{
    bool known = false;
    const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
    return known && reply->rawHeader("Content-Encoding").isEmpty() && body.size() < declared;
}

// The body as the requester gets it: UTF-8 up to the first NUL byte.
QString bodyText(const QByteArray &body)
{
    const void *nul = std::memchr(body.constData(), '\0', std::size_t(body.size()));
    const int size = nul ? int(static_cast<const char *>(nul) - body.constData()) : body.size();
    return QString::fromUtf8(body.constData(), size);
}

bool traceOn()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

bool hasContentType(const std::map<QString, QString> &header)
{
    for (const auto &pair : header) {
        if (pair.first.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The one reply message every request gets.
void sendReply(const QString &key, unsigned int seq, int status, const QString &body)
{
    QList<QVariant> args{QVariant(seq), QVariant(status), QVariant(body)};
    MsgFactory::sendMsg(MsgObj(MSG_TYPE_REPLY, key.toStdString(), std::move(args), -1), std::string());
}

void sendRefusal(const HttpMessage &msg)
{
    sendReply(QStringLiteral("rsp") + msg.hash, msg.seq, 500, QString());
}

int defaultPort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && defaultPort(a) == defaultPort(b);
}

QUrl redirectTarget(const QNetworkReply *reply)
{
    return reply->url().resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
}

// Why the redirect of `reply` must not be followed; empty when it may be.
QString redirectRefusal(const QNetworkReply *reply)
{
    const QUrl target = redirectTarget(reply);
    const QString scheme = target.scheme();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("not an http or https target");
    if (reply->url().scheme() == QLatin1String("https") && scheme == QLatin1String("http"))
        return QStringLiteral("https to http");
    if (reply->request().attribute(HopsAttribute).toInt() >= MaxRedirects)
        return QStringLiteral("more than %1 redirects").arg(MaxRedirects);
    return QString();
}

} // namespace

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

CorvaneClient::~CorvaneClient()
{
    disconnect(factory::getInstance<HttpReqHandler>(), nullptr, this, nullptr);
    disconnect(factory::getInstance<TimerManager>(), nullptr, this, nullptr);
    if (manager)
        disconnect(manager, nullptr, this, nullptr);

    // finished no longer reaches onReply: these requests end without an answer.
    for (auto &entry : requests) {
        QNetworkReply *reply = std::exchange(entry.second.reply, nullptr);
        if (!reply)
            continue;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    requests.clear();

    delete manager;
    manager = nullptr;
}

void CorvaneClient::sendReqest(const HttpMessage &msg)
{
    QString text = generateRealUrl() + msg.url + QLatin1Char('?');
    for (const auto &pair : msg.query)
        text +=
            encodeQueryPart(pair.first) + QLatin1Char('=') + encodeQueryPart(pair.second) + QLatin1Char('&');
    text.chop(1);

    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        if (errorsOn())
            logger("")->error(QStringLiteral("URL is not valid :%1").arg(text));
        sendRefusal(msg);
        return;
    }

    QNetworkRequest request(url);
    if (!userAgent.isEmpty())
        request.setRawHeader(QByteArrayLiteral("User-Agent"), headerText(userAgent));
    for (const auto &pair : msg.header) {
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
    if (type == PROXY_HTTPS)
        request.setSslConfiguration(sslConfig);
    // Per-request trace lines are built only when someone reads them.
    if (traceOn())
        qDebug().noquote() << "url:" << text << ",ua:" << userAgent;
    request.setAttribute(SeqAttribute, QString::number(msg.seq));
    request.setAttribute(HashAttribute, msg.hash);

    if (config->get<int>(accountKey("Account%1OvqAuthMethod", msg.accountIndex), 0) != 0) {
        QString user = msg.username;
        QString password = msg.password;
        if (user.isEmpty()) {
            user = config->get<QString>(accountKey("Account%1OvqUser", msg.accountIndex), QString());
            password = config->get<QString>(accountKey("Account%1OvqPwd", msg.accountIndex), QString());
        }
        request.setRawHeader(kAuthorization, QByteArrayLiteral("Basic ") +
                                                 (user + QLatin1Char(':') + password).toUtf8().toBase64());
    } else {
        const QString ovqUser =
            config->get<QString>(accountKey("Account%1OvqUser", msg.accountIndex), QString());
        const QString sipName =
            config->get<QString>(accountKey("SIPGroup%1AuthenticationName", msg.accountIndex), QString());
        const QString sipPassword =
            config->get<QString>(accountKey("SIPGroup%1AuthenticationPassword", msg.accountIndex), QString());
        if (ovqUser.isEmpty() || sipName.isEmpty()) {
            if (errorsOn())
                logger("")->error(
                    QStringLiteral("do not send :'%1',data:'%2' failed. since ovq user:'%3',sip "
                                   "name:'%4',sip pwd:'%5' is empty.")
                        .arg(msg.url, msg.body, ovqUser, sipName,
                             sipPassword.isEmpty() ? QStringLiteral("<empty>") : QStringLiteral("<set>")));
            sendRefusal(msg);
            return;
        }
        request.setRawHeader(kAuthorization,
                             QByteArrayLiteral("HexmoorSIP basic=\"") +
                                 (ovqUser + QLatin1Char(':') + sipPassword).toUtf8().toBase64() +
                                 QByteArrayLiteral("\", sipUser=\"") + sipName.toUtf8().toBase64() + '"');
    }

    const QNetworkReply *reply = send(&request, msg);
    if (debugOn())
        logger("")->debug(QStringLiteral("send :%1,data:%2").arg(msg.url, msg.body) +
                          (reply ? QString() : QStringLiteral(", but failed")));
    if (!reply)
        sendRefusal(msg);
}

QNetworkReply *CorvaneClient::send(QNetworkRequest *request, const HttpMessage &msg)
{
    request->setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    ReplySizeGuard::askForEncodings(request);
    manager->setConfiguration(netConfig);

    QNetworkReply *reply = nullptr;
    const QByteArray body = msg.body.toUtf8();
    switch (msg.op) {
    case 2:
        reply = manager->get(*request);
        break;
    case 3:
        if (!QJsonDocument::fromJson(body).isNull())
            request->setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = manager->put(*request, body);
        break;
    case 4:
        // Decided on the message, not on the request: a redirected multipart request
        // already carries the multipart content type.
        if (!body.isEmpty() || hasContentType(msg.header)) {
            reply = manager->post(*request, body);
        } else if (!msg.parts.isEmpty()) {
            const bool knownType =
                msg.partType >= QHttpMultiPart::MixedType && msg.partType <= QHttpMultiPart::AlternativeType;
            auto multipart = std::make_unique<QHttpMultiPart>(
                knownType ? QHttpMultiPart::ContentType(msg.partType) : QHttpMultiPart::FormDataType);
            multipart->setBoundary(kBoundary);
            for (const QHttpPart &part : msg.parts)
                multipart->append(part);
            request->setRawHeader(QByteArrayLiteral("Content-Type"),
                                  QByteArrayLiteral("multipart/form-data; boundary=") + kBoundary);
            reply = manager->post(*request, multipart.get());
            // The body lives as long as its reply.
            multipart.release()->setParent(reply);
        }
        break;
    case 5:
        reply = manager->deleteResource(*request);
        break;
    default:
        break;
    }
    if (!reply)
        return nullptr;
    if (msg.op == 3 || msg.op == 4)
        uploadNoDelay.watch(reply, QUrl(generateRealUrl()));

    ReplySizeGuard::watch(reply, ReplySizeGuard::configuredMax(config));

    // The first request under a sequence number keeps the entry.
    requests.emplace(msg.seq, Request{reply, msg});

    const unsigned int seq = msg.seq;
    const qint64 tick = qint64(1000) * config->get<int>("PrivacyNetworkExpiredTime", 30);
    startTimer(QString::number(seq), TimerId(RequestTimeoutTimer), tick, 0);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, seq](qint64 received, qint64 total) {
        if (received == total)
            stopTimer(QString::number(seq));
    });
    return reply;
}

QT_WARNING_POP

void CorvaneClient::onReply(QNetworkReply *reply)
{
    if (!reply) {
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::onReply: but reply is nullptr"));
        return;
    }
    const unsigned int seq = reply->request().attribute(SeqAttribute).toUInt();
    if (ReplySizeGuard::tripped(reply)) {
        // Ended for passing the size bound (the guard logged why): a failed exchange with no answer.
        const auto entry = requests.find(seq);
        if (entry != requests.end() && entry->second.reply == reply) {
            stopTimer(QString::number(seq));
            requests.erase(entry);
        }
        reply->deleteLater();
        sendReply(replyKey(reply->request()), seq, 0, QString());
        return;
    }
    if (redirected(reply, seq))
        return;

    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString key = replyKey(reply->request());
    if (traceOn())
        qDebug() << "seq:" << seq << ",code:" << httpStatus;

    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::onReply: request canceled for seq:%1,hash:%2")
                                  .arg(QString::number(seq), key));
        reply->deleteLater();
        const auto entry = requests.find(seq);
        if (entry != requests.end()) {
            if (errorsOn())
                logger("")->error(QStringLiteral("CorvaneClient::onReply: delete map for seq:%1,hash:%2")
                                      .arg(QString::number(seq), key));
            requests.erase(entry);
        }
        sendReply(key, seq, 4, QString());
        return;
    }

    const QByteArray body = ReplySizeGuard::takeBody(reply);
    int status = 200;
    // Qt can finish a reply whose connection was reset in the body without an error.
    const bool cutShort = error == QNetworkReply::NoError && bodyCutShort(reply, body);
    if (error != QNetworkReply::NoError || cutShort) {
        // Only an HTTP error answer names the failure by its status; a transport failure after
        // a 2xx or 3xx status line (a connection cut in the body) is no answer at all.
        status = (!cutShort && httpStatus >= 400) ? httpStatus : 0;
        const QNetworkReply::NetworkError shown = cutShort ? QNetworkReply::RemoteHostClosedError : error;
        const QString errorText = cutShort ? QStringLiteral("body cut short at %1 of %2 bytes")
                                                 .arg(body.size())
                                                 .arg(QString::fromLatin1(reply->rawHeader("Content-Length")))
                                           : reply->errorString();
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::onReply: recieve error num:%1, error string:%2, "
                                             "http code:%3, server reply:%4")
                                  .arg(QString::number(static_cast<int>(shown)), errorText,
                                       QString::number(httpStatus), QString::fromUtf8(body)));
    } else if (!reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull() &&
               !redirectRefusal(reply).isEmpty()) {
        // A redirect we would not follow is no success.
        status = httpStatus;
    }
    reply->deleteLater();
    requests.erase(seq);
    sendReply(key, seq, status, bodyText(body));
}

bool CorvaneClient::redirected(QNetworkReply *reply, unsigned int seq)
{
    if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull())
        return false;
    const QUrl target = redirectTarget(reply);
    if (debugOn())
        logger("")->debug(QStringLiteral("CRVN redirect to :%1").arg(target.toString(QUrl::RemovePassword)));

    // A request that was cancelled or timed out while its redirect arrived ends as it finished.
    const auto entry = requests.find(seq);
    if (entry == requests.end() || entry->second.reply != reply)
        return false;
    const QString refusal = redirectRefusal(reply);
    if (!refusal.isEmpty()) {
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::redirected: redirect to %1 not followed for "
                                             "seq:%2,hash:%3: %4")
                                  .arg(target.toString(QUrl::RemovePassword), QString::number(seq),
                                       replyKey(reply->request()), refusal));
        return false;
    }

    QNetworkRequest follow = reply->request();
    follow.setUrl(target);
    follow.setAttribute(HopsAttribute, follow.attribute(HopsAttribute).toInt() + 1);
    QUrl origin = follow.attribute(OriginAttribute).toUrl();
    if (origin.isEmpty()) {
        origin = reply->request().url();
        follow.setAttribute(OriginAttribute, origin);
    }
    // Credentials never leave the server they were meant for.
    if (!sameOrigin(origin, target))
        follow.setRawHeader(kAuthorization, QByteArray());

    const HttpMessage message = entry->second.message;
    requests.erase(entry);
    reply->deleteLater();
    if (target.scheme() == QLatin1String("https"))
        follow.setSslConfiguration(sslConfig);
    return send(&follow, message) != nullptr;
}

void CorvaneClient::onReqCanceled(const QString &target, unsigned int seq)
{
    if (target != QLatin1String("crvn_client"))
        return;
    abandon(seq);
}

bool CorvaneClient::abandon(unsigned int seq)
{
    const auto entry = requests.find(seq);
    if (entry == requests.end() || !entry->second.reply)
        return false;
    stopTimer(QString::number(seq));
    // Out of the table before abort(): abort() runs onReply inside the call.
    QNetworkReply *reply = std::exchange(entry->second.reply, nullptr);
    requests.erase(entry);
    reply->abort();
    return true;
}
