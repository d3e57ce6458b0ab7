#include "corvaneclient.h"

#include "corvaneclient_p.h"
#include "logtext.h"
#include "oneshotbody.h"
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
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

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

// A body shorter than its Content-Length. Qt decodes nothing (the request names its own
// encodings), so the length is the length of the bytes received, unless the size guard
// inflated them; it finds a cut compressed body itself.
bool bodyCutShort(const QNetworkReply *reply, const QByteArray &body)
{
    if (ReplySizeGuard::inflates(reply))
        return false;
    bool known = false;
    const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
    return known && body.size() < declared;
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How a finished reply ends for its requester.
struct Outcome
{
    int status = 200;
    // Empty on success; otherwise the failure, as the error line names it.
    QString failure;
    QNetworkReply::NetworkError shown = QNetworkReply::NoError;
    // The reply stopped at an interim (1xx) status: the rest of its answer is still on its connection.
    bool interim = false;
};

// Only a 2xx answer, whole and as sent, is success. A redirect that was not followed
// answers with its own status.
Outcome outcomeOf(const QNetworkReply *reply, const QByteArray &body, int httpStatus)
{
    Outcome outcome;
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError) {
        // Only an HTTP error answer names the failure by its status; a transport failure after
        // a 2xx or 3xx status line (a connection cut in the body) is no answer at all.
        outcome.status = httpStatus >= 400 ? httpStatus : 0;
        // A body that may reach the server only once is not re-sent (Qt's text: "Unknown error").
        outcome.failure = error == QNetworkReply::ContentReSendError
                              ? QStringLiteral("connection closed without an answer; not sent again")
                              : reply->errorString();
        outcome.shown = error;
        return outcome;
    }
    outcome.status = 0;
    outcome.shown = QNetworkReply::ProtocolFailure;
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    if (bodyCutShort(reply, body)) {
        // Qt can finish a reply whose connection was reset in the body without an error.
        outcome.shown = QNetworkReply::RemoteHostClosedError;
        outcome.failure = QStringLiteral("body cut short at %1 of %2 bytes")
                              .arg(body.size())
                              .arg(QString::fromLatin1(reply->rawHeader("Content-Length")));
    } else if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0 &&
               !ReplySizeGuard::inflates(reply)) {
        outcome.failure = QStringLiteral("body sent as \"%1\" although no encoding was asked for")
                              .arg(QString::fromLatin1(encoding));
    } else if (httpStatus >= 200 && httpStatus <= 299) {
        outcome.status = 200;
        outcome.shown = QNetworkReply::NoError;
    } else if (httpStatus >= 300 && httpStatus <= 399) {
        // The redirect was not followed; redirected() said why.
        outcome.status = httpStatus;
        outcome.shown = QNetworkReply::NoError;
    } else if (httpStatus >= 100 && httpStatus <= 199) {
        outcome.failure = QStringLiteral("interim status %1 and no final answer").arg(httpStatus);
        outcome.interim = true;
    } else {
        outcome.failure = QStringLiteral("status %1 is not an HTTP status").arg(httpStatus);
    }
    return outcome;
}

QStringList secretsOf(const QNetworkRequest &request)
{
    return request.attribute(SecretsAttribute).toStringList();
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
    // An empty target would resolve to the request's own URL and send it again.
    const QByteArray location = reply->rawHeader("Location").trimmed();
    if (location.isEmpty() || reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull())
        return QStringLiteral("no target");
    if (!QUrl(QString::fromUtf8(location), QUrl::StrictMode).isValid())
        return QStringLiteral("the target does not parse");
    const QUrl target = redirectTarget(reply);
    const QString scheme = target.scheme();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("not an http or https target");
    if (target.host().isEmpty())
        return QStringLiteral("the target names no host");
    if (reply->url().scheme() == QLatin1String("https") && scheme == QLatin1String("http"))
        return QStringLiteral("https to http");
    if (reply->request().attribute(HopsAttribute).toInt() >= MaxRedirects)
        return QStringLiteral("more than %1 redirects").arg(MaxRedirects);
    return QString();
}

} // namespace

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
    for (const auto &pair : msg.query) {
        appendQueryPart(&text, pair.first);
        text += QLatin1Char('=');
        appendQueryPart(&text, pair.second);
        text += QLatin1Char('&');
    }
    text.chop(1);

    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        if (errorsOn())
            logger("")->error(QStringLiteral("URL is not valid :%1").arg(logText(urlForLog(text))));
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
    if (type == PROXY_HTTPS) {
        request.setSslConfiguration(sslConfiguration());
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2Allowed());
    }
    // Per-request trace lines are built only when someone reads them.
    if (traceOn())
        qDebug().noquote() << "url:" << logText(urlForLog(text)) << ",ua:" << userAgent;
    request.setAttribute(SeqAttribute, msg.seq);
    request.setAttribute(HashAttribute, msg.hash);

    if (config->get<int>(accountKey("Account%1OvqAuthMethod", msg.accountIndex), 0) != 0) {
        QString user = msg.username;
        QString password = msg.password;
        if (user.isEmpty()) {
            user = config->get<QString>(accountKey("Account%1OvqUser", msg.accountIndex), QString());
            password = config->get<QString>(accountKey("Account%1OvqPwd", msg.accountIndex), QString());
        }
        const QByteArray credential = (user + QLatin1Char(':') + password).toUtf8().toBase64();
        request.setRawHeader(kAuthorization, QByteArrayLiteral("Basic ") + credential);
        request.setAttribute(SecretsAttribute, requestSecrets(request.rawHeader(kAuthorization), credential,
                                                              password, url.password()));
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
        const QByteArray credential = (ovqUser + QLatin1Char(':') + sipPassword).toUtf8().toBase64();
        request.setRawHeader(kAuthorization, QByteArrayLiteral("HexmoorSIP basic=\"") + credential +
                                                 QByteArrayLiteral("\", sipUser=\"") +
                                                 sipName.toUtf8().toBase64() + '"');
        request.setAttribute(SecretsAttribute, requestSecrets(request.rawHeader(kAuthorization), credential,
                                                              sipPassword, url.password()));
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
    connectWatch.watch(request);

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
            // Qt would post the body again on a connection closed without an answer.
            auto once = std::make_unique<OneShotBody>(body);
            request->setHeader(QNetworkRequest::ContentLengthHeader, body.size());
            request->setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            reply = manager->post(*request, once.get());
            // The body lives as long as its reply.
            once.release()->setParent(reply);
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

    // Each request under a sequence number has an entry and a deadline of its own; the
    // sequence number's one timer runs for the first of them.
    const unsigned int seq = msg.seq;
    const qint64 tick = qint64(1000) * config->get<int>("PrivacyNetworkExpiredTime", 30);
    requests.emplace(seq, Request{reply, msg, steadyMs() + std::max<qint64>(tick, 0)});
    armTimer(seq);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, seq, reply](qint64 received, qint64 total) {
        if (received != total)
            return;
        const auto entry = entryOf(reply, seq);
        if (entry == requests.end())
            return;
        entry->second.deadline = -1;
        armTimer(seq);
    });
    return reply;
}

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
        const auto entry = entryOf(reply, seq);
        if (entry != requests.end()) {
            requests.erase(entry);
            armTimer(seq);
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
        const auto entry = entryOf(reply, seq);
        if (entry != requests.end()) {
            if (errorsOn())
                logger("")->error(QStringLiteral("CorvaneClient::onReply: delete map for seq:%1,hash:%2")
                                      .arg(QString::number(seq), key));
            requests.erase(entry);
            armTimer(seq);
        }
        sendReply(key, seq, 4, QString());
        return;
    }

    const QByteArray body = ReplySizeGuard::takeBody(reply);
    const Outcome outcome = outcomeOf(reply, body, httpStatus);
    if (!outcome.failure.isEmpty() && errorsOn()) {
        // Server text goes into the line without the request's secrets and as one line.
        const QStringList secrets = secretsOf(reply->request());
        logger("")->error(QStringLiteral("CorvaneClient::onReply: recieve error num:%1, error string:%2, "
                                         "http code:%3, server reply:%4")
                              .arg(QString::number(static_cast<int>(outcome.shown)),
                                   logText(outcome.failure, secrets), QString::number(httpStatus),
                                   logText(QString::fromUtf8(body), secrets)));
    }
    reply->deleteLater();
    const auto entry = entryOf(reply, seq);
    if (entry != requests.end()) {
        requests.erase(entry);
        armTimer(seq);
    }
    sendReply(key, seq, outcome.status, bodyText(body));
    if (outcome.interim)
        dropConnections();
}

bool CorvaneClient::redirected(QNetworkReply *reply, unsigned int seq)
{
    // Only a whole 3xx answer is a redirect; whether it is followed is decided below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 300 || status > 399)
        return false;
    const bool hasTarget = !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull();
    const QUrl target = hasTarget ? redirectTarget(reply) : QUrl();
    const QStringList secrets = secretsOf(reply->request());
    if (hasTarget && debugOn())
        logger("")->debug(QStringLiteral("CRVN redirect to :%1")
                              .arg(logText(target.toString(QUrl::RemovePassword), secrets)));

    // A request that was cancelled or timed out while its redirect arrived ends as it finished.
    const auto entry = entryOf(reply, seq);
    if (entry == requests.end())
        return false;
    const QString refusal = redirectRefusal(reply);
    if (!refusal.isEmpty()) {
        const QByteArray location = reply->rawHeader("Location").trimmed();
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::redirected: redirect to %1 not followed for "
                                             "seq:%2,hash:%3: %4")
                                  .arg(logText(location.isEmpty() || !target.isValid()
                                                   ? QString::fromUtf8(location)
                                                   : target.toString(QUrl::RemovePassword),
                                               secrets),
                                       QString::number(seq), replyKey(reply->request()), refusal));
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
    // A password in the target's user info is as secret as the request's own.
    if (!target.password().isEmpty())
        follow.setAttribute(SecretsAttribute, secrets + requestSecrets(QByteArray(), QByteArray(), QString(),
                                                                       target.password()));

    const HttpMessage message = entry->second.message;
    requests.erase(entry);
    reply->deleteLater();
    if (target.scheme() == QLatin1String("https"))
        follow.setSslConfiguration(sslConfiguration());
    if (send(&follow, message))
        return true;
    armTimer(seq);
    return false;
}

void CorvaneClient::onReqCanceled(const QString &target, unsigned int seq)
{
    if (target != QLatin1String("crvn_client"))
        return;
    abandon(seq);
}

CorvaneClient::RequestTable::iterator CorvaneClient::entryOf(const QNetworkReply *reply, unsigned int seq)
{
    const auto range = requests.equal_range(seq);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.reply == reply)
            return it;
    }
    return requests.end();
}

void CorvaneClient::armTimer(unsigned int seq)
{
    qint64 first = -1;
    const auto range = requests.equal_range(seq);
    for (auto it = range.first; it != range.second; ++it) {
        const qint64 deadline = it->second.deadline;
        if (it->second.reply && deadline >= 0 && (first < 0 || deadline < first))
            first = deadline;
    }
    // The timer's name is made here directly, without the slots' text round trip.
    TimerManager *timers = factory::getInstance<TimerManager>();
    if (first < 0)
        timers->stopTimer(timerKey(seq), TimerId(RequestTimeoutTimer));
    else
        timers->startTimer(timerKey(seq), TimerId(RequestTimeoutTimer),
                           std::max<qint64>(first - steadyMs(), 0), 0);
}

bool CorvaneClient::abandon(unsigned int seq, bool onlyDue)
{
    const auto range = requests.equal_range(seq);
    const qint64 now = steadyMs();
    // Requests whose download is complete come last: their time no longer runs.
    const auto dueAt = [](const Request &request) {
        return request.deadline < 0 ? std::numeric_limits<qint64>::max() : request.deadline;
    };
    std::vector<QPointer<QNetworkReply>> ended;
    auto first = range.second;
    for (auto it = range.first; it != range.second;) {
        if (!it->second.reply) {
            ++it;
            continue;
        }
        if (!onlyDue || dueAt(it->second) <= now) {
            ended.emplace_back(std::exchange(it->second.reply, nullptr));
            it = requests.erase(it);
            continue;
        }
        if (first == range.second || dueAt(it->second) < dueAt(first->second))
            first = it;
        ++it;
    }
    // An expiry that came before any deadline (sent by hand, or early) ends the request due first.
    if (ended.empty() && first != range.second) {
        ended.emplace_back(std::exchange(first->second.reply, nullptr));
        requests.erase(first);
    }
    if (ended.empty())
        return false;
    armTimer(seq);
    // Out of the table before abort(): abort() runs onReply inside the call.
    for (const QPointer<QNetworkReply> &reply : ended) {
        if (reply)
            reply->abort();
    }
    return true;
}

void CorvaneClient::dropConnections()
{
    // Clearing the cache strands the requests running on the cached connections until their
    // time-out: end them now, as a time-out would.
    std::vector<unsigned int> running;
    for (const auto &entry : requests)
        running.push_back(entry.first);
    for (const unsigned int seq : running)
        abandon(seq);
    manager->clearAccessCache();
}
