#include "corvaneclient.h"

#include "corvaneclient_p.h"
#include "httpreqcommon.h"
#include "logcategories.h"
#include "logtext.h"
#include "redirectpolicy.h"
#include "replyoutcome.h"
#include "requestbuilder.h"
#include "settingskeys.h"

#include "configmgr.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

using namespace corvaneclient;

namespace {

// The body as the requester gets it: UTF-8 up to the first NUL byte.
QString bodyText(const QByteArray &body)
{
    const void *nul = std::memchr(body.constData(), '\0', std::size_t(body.size()));
    const int size = nul ? int(static_cast<const char *>(nul) - body.constData()) : body.size();
    return QString::fromUtf8(body.constData(), size);
}

// "seq: 7 ,code: 200" on the client's trace stream.
void traceReply(unsigned int seq, int httpStatus)
{
    if (!corvaneClientLog().isDebugEnabled())
        return;
    char line[48];
    const int size = std::snprintf(line, sizeof line, "seq: %u ,code: %d", seq, httpStatus);
    writeDebugLine(corvaneClientLog(), QString::fromLatin1(line, size));
}

void sendRefusal(const HttpMessage &msg)
{
    InFlightRequest(msg, RequestSecrets()).answer(500, QString());
}

} // namespace

void CorvaneClient::sendReqest(const HttpMessage &msg)
{
    RequestSettings settings;
    settings.baseUrl = generateRealUrl();
    settings.userAgent = userAgent;
    if (type == PROXY_HTTPS) {
        settings.tls = &sslConfiguration();
        settings.http2 = http2Allowed();
    }
    settings.config = config;
    BuiltRequest built = buildRequest(msg, settings);
    if (!built.sendable) {
        sendRefusal(msg);
        return;
    }

    const QNetworkReply *reply = send(&built.request, msg, std::move(built.secrets));
    if (debugOn())
        logger("")->debug(QStringLiteral("send :%1,data:%2").arg(msg.url, msg.body) +
                          (reply ? QString() : QStringLiteral(", but failed")));
    if (!reply)
        sendRefusal(msg);
}

QNetworkReply *CorvaneClient::send(QNetworkRequest *request, const HttpMessage &msg)
{
    return send(request, msg, RequestSecrets());
}

QNetworkReply *CorvaneClient::send(QNetworkRequest *request, const HttpMessage &msg, RequestSecrets secrets)
{
    auto inFlight = std::make_unique<Request>(msg, std::move(secrets));
    inFlight->origin = request->url();
    QNetworkReply *reply = issue(*inFlight, request, manager);
    if (!reply)
        return nullptr;
    // Each request under a sequence number has an entry and a deadline of its own; the
    // sequence number's one timer runs for the first of them.
    requests.emplace(msg.seq, std::move(inFlight));
    armTimer(msg.seq);
    return reply;
}

QNetworkReply *CorvaneClient::issue(Request &request, QNetworkRequest *network,
                                    QNetworkAccessManager *connections)
{
    network->setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Qt would inflate a body by itself, all it has read in one go: the decoder does it
    // within the bounds instead. A request that names its encodings keeps them.
    if (!network->hasRawHeader(kAcceptEncoding))
        network->setRawHeader(kAcceptEncoding, kAskedEncodings);

    connectWatch.watch(network);
    QNetworkReply *reply = issueRequest(connections, network, request.message);
    if (!reply)
        return nullptr;
    if (request.message.op == HttpHelperCommon::MethodPut ||
        request.message.op == HttpHelperCommon::MethodPost)
        uploadNoDelay.watch(reply, QUrl(generateRealUrl()));

    replyBudget.setLimit(ReplyBudget::configuredMax(config));
    request.attach(reply, configuredReplyMax(config), &replyBudget);
    const qint64 tick = qint64(1000) * config->get<int>(SettingsKeys::kRequestTimeout, 30);
    request.deadline = steadyMs() + std::max<qint64>(tick, 0);

    Request *watched = &request;
    connect(
        reply, &QNetworkReply::metaDataChanged, watched, [this, watched] { readBody(watched, true); },
        Qt::DirectConnection);
    connect(
        reply, &QNetworkReply::readyRead, watched, [this, watched] { readBody(watched, false); },
        Qt::DirectConnection);
    connect(reply, &QNetworkReply::downloadProgress, watched, [this, watched](qint64 received, qint64 total) {
        // Qt tells the complete download again when the reply finishes: the timer is set once.
        if (received != total || watched->deadline < 0)
            return;
        watched->deadline = -1;
        armTimer(watched->message.seq);
    });
    return reply;
}

void CorvaneClient::readBody(Request *request, bool headOnly)
{
    if (headOnly ? request->readHead() : request->collect())
        return;
    const auto entry = entryOf(request);
    if (entry != requests.end())
        endForBody(entry);
}

void CorvaneClient::endForBody(RequestTable::iterator entry)
{
    Request &request = *entry->second;
    if (errorsOn())
        logger("")->error(QStringLiteral("ReplySizeGuard: reply for seq:%1,hash:%2 ended: %3")
                              .arg(QString::number(request.message.seq), request.replyKey(),
                                   request.decoder().failureText()));
    // A failed exchange with no answer.
    end(entry, Ending::Answer, 0, QString());
}

void CorvaneClient::onReply(QNetworkReply *reply)
{
    if (!reply) {
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::onReply: but reply is nullptr"));
        return;
    }
    const unsigned int seq = reply->request().attribute(SeqAttribute).toUInt();
    const auto entry = entryOf(reply, seq);
    if (entry == requests.end()) {
        // Ended already: answered when it was cancelled, timed out or passed a bound.
        traceReply(seq, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        reply->deleteLater();
        return;
    }
    Request &request = *entry->second;
    // Bytes that came with the end of the reply count too.
    if (request.collect() && reply->error() == QNetworkReply::NoError)
        request.decoder().finish();
    if (request.decoder().endsReply()) {
        endForBody(entry);
        return;
    }
    if (redirected(reply, seq))
        return;

    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString key = request.replyKey();
    traceReply(seq, httpStatus);

    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        // Ended by the network layer while still in the table.
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::onReply: request canceled for seq:%1,hash:%2")
                                  .arg(QString::number(seq), key));
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::onReply: delete map for seq:%1,hash:%2")
                                  .arg(QString::number(seq), key));
        end(entry, Ending::Answer, 4, QString());
        return;
    }

    const QByteArray body = request.decoder().takeBody();
    const Outcome outcome = outcomeOf(error, reply->errorString(), httpStatus, request.decoder());
    if (!outcome.failure.isEmpty() && errorsOn()) {
        // Server text goes into the line without the request's secrets and as one line.
        const QStringList secrets = request.secretForms();
        logger("")->error(QStringLiteral("CorvaneClient::onReply: recieve error num:%1, error string:%2, "
                                         "http code:%3, server reply:%4")
                              .arg(QString::number(static_cast<int>(outcome.shown)),
                                   logText(outcome.failure, secrets), QString::number(httpStatus),
                                   logText(QString::fromUtf8(body), secrets)));
    }
    // Connections of the chain's own go with it; the client's are all dropped.
    const bool shared = request.ownConnections() == nullptr;
    end(entry, Ending::Answer, outcome.status, bodyText(body));
    if (outcome.interim && shared)
        dropConnections(false);
}

bool CorvaneClient::redirected(QNetworkReply *reply, unsigned int seq)
{
    const auto entry = entryOf(reply, seq);
    Request *request = entry == requests.end() ? nullptr : entry->second.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const RedirectDecision decision =
        decideRedirect(status, reply->error(), reply->url(), reply->rawHeader("Location"),
                       request ? request->hops : 0, request ? request->message.op : 0);
    if (!decision.redirect)
        return false;
    if (decision.target.isValid() && debugOn())
        logger("")->debug(QStringLiteral("CRVN redirect to :%1")
                              .arg(logText(decision.target.toString(QUrl::RemovePassword),
                                           request ? request->secretForms() : QStringList())));
    // A request that was cancelled or timed out while its redirect arrived ends as it finished.
    if (!request)
        return false;
    if (!decision.follow()) {
        const QByteArray location = reply->rawHeader("Location").trimmed();
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::redirected: redirect to %1 not followed for "
                                             "seq:%2,hash:%3: %4")
                                  .arg(logText(location.isEmpty() || !decision.target.isValid()
                                                   ? QString::fromUtf8(location)
                                                   : decision.target.toString(QUrl::RemovePassword),
                                               request->secretForms()),
                                       QString::number(seq), request->replyKey(), decision.refusal));
        return false;
    }

    const QUrl &target = decision.target;
    QNetworkRequest follow = reply->request();
    follow.setUrl(target);
    // Credentials never leave the server they were meant for.
    if (!sameOrigin(request->origin, target))
        follow.setRawHeader(kAuthorization, QByteArray());
    if (target.scheme() == QLatin1String("https"))
        follow.setSslConfiguration(sslConfiguration());
    HttpMessage message = request->message;
    if (decision.op != message.op && decision.dropsBody()) {
        // See Other: the follow-up fetches the answer with GET, without the body.
        message.op = decision.op;
        message.body.clear();
        message.parts.clear();
        follow.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        follow.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
        follow.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArray());
        follow.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, QVariant());
    }
    // Once the chain has left its origin, it runs on connections of its own.
    QNetworkAccessManager *connections = request->ownConnections();
    if (!connections && !sameOrigin(request->origin, target)) {
        connections = makeOwnConnections();
        request->setOwnConnections(connections);
    }
    if (!connections)
        connections = manager;

    std::swap(request->message, message);
    if (!issue(*request, &follow, connections)) {
        std::swap(request->message, message);
        return false;
    }
    // A password in the target's user info is as secret as the request's own.
    if (!target.password().isEmpty())
        request->secrets.urlPasswords.append(target.password());
    ++request->hops;
    armTimer(seq);
    return true;
}
